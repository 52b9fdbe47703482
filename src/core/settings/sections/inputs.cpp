// The `inputs` section: the live input console and its eight strips.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Describes a single input strip and the console that holds the strips, each as keys bound to
// members. The strip record is the same type that default_input_slots and default_input_voices
// fill, so its `name` is where defaults such as "Mic 1" and "Voice 1" end up. Both descriptions
// are built on first use and then shared.
template <>
const RecordDesc<InputSettings>& record_desc<InputSettings>() {
    using I = InputSettings;
    // `chain` holds the strip's own effects as the effect-slot records described in the `fx`
    // section, so a change to that record also changes what is stored for each strip.
    static const RecordDesc<I> d{"InputSettings",
                                 {
                                     field("used", &I::used),
                                     field("on", &I::on),
                                     field("name", &I::name),
                                     field("device", &I::device),
                                     field("channel", &I::channel),
                                     field("stereo", &I::stereo),
                                     field("trim_db", &I::trim_db),
                                     field("low_cut", &I::low_cut),
                                     field("eq", &I::eq),
                                     field("pan", &I::pan),
                                     field("fader", &I::fader),
                                     field("mute", &I::mute),
                                     field("cue", &I::cue),
                                     field("radio_only", &I::radio_only),
                                     field("chain", &I::chain),
                                 }};
    return d;
}

template <>
const RecordDesc<InputsSettings>& record_desc<InputsSettings>() {
    using I = InputsSettings;
    // `slots` and `voices` are separate keys, so the microphone and voice sets are stored side by
    // side.
    static const RecordDesc<I> d{"InputsSettings",
                                 {
                                     field("panel", &I::panel),
                                     field("panel_height", &I::panel_height),
                                     field("strips", &I::strips),
                                     field("slots", &I::slots),
                                     field("voices", &I::voices),
                                 }};
    return d;
}

}  // namespace ks_core::settings
