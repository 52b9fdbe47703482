// The `playback` section: levels, filter, loudness, tempo, time signature,
// each playlist's play modes, and the player's platter.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

namespace {

// A time signature stored as text such as "7/8"; a text that is not one
// reads as 4/4 without an error.
struct TimeSigCodec {
    static constexpr bool plain = true;
    static ReadResult read(const toml::Value& v, Route r, TimeSig& out) {
        std::string text;
        auto res = detail::read_string(v, r, text, "a string");
        if (!res) return res;
        out = TimeSig::parse(text).value_or(TimeSig{});
        return {};
    }
    static std::optional<std::string> text(const TimeSig& t) { return toml_text::string(t.text()); }
};

}  // namespace

template <>
const RecordDesc<PlayModes>& record_desc<PlayModes>() {
    static const RecordDesc<PlayModes> d{"PlayModes",
                                         {
                                             field("stop_after", &PlayModes::stop_after),
                                             field("repeat", &PlayModes::repeat),
                                             field("random", &PlayModes::random),
                                             field("seed", &PlayModes::seed),
                                         }};
    return d;
}

template <>
const RecordDesc<PlaybackSettings>& record_desc<PlaybackSettings>() {
    using P = PlaybackSettings;
    static const RecordDesc<P> d{
        "PlaybackSettings",
        {
            field("volume_db", &P::volume_db),
            field("radio_db", &P::radio_db),
            field("deck_db", &P::deck_db),
            field("monitor_db", &P::monitor_db),
            field("cue_mix", &P::cue_mix),
            field("stop_after_each", &P::stop_after_each),
            field("modes", &P::modes),
            field("filter_slope", &P::filter_slope),
            field("filter_type", &P::filter_type),
            field("normalize", &P::normalize),
            field("target_lufs", &P::target_lufs),
            field("tempo", &P::tempo),
            field("tempo_range", &P::tempo_range),
            field("sync", &P::sync),
            field("keylock", &P::keylock),
            field("bpm_range", &P::bpm_range),
            field<TimeSigCodec>("time_sig", &P::time_sig),
            field("scratch", &P::scratch),
            field("jog", &P::jog),
        },
        // A playback table that leaves these two out takes other values than
        // the built-in section, which a missing table takes whole.
        [] {
            P p;
            p.filter_type = FilterType::HighPass;
            p.keylock = true;
            return p;
        }};
    return d;
}

}  // namespace ks_core::settings
