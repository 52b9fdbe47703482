// The MIDI input of a machine or a lane: `source` (a name, or a `source`
// table holding `port` for one named port) and `channel`.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<MidiInput>& record_desc<MidiInput>() {
    static const RecordDesc<MidiInput> d{"MidiInput",
                                         {
                                             field("source", &MidiInput::source),
                                             field("channel", &MidiInput::channel),
                                         }};
    return d;
}

}  // namespace ks_core::settings
