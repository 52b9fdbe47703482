/*
 * Turns a mapped MIDI target into one field of the settings and reads, sets or flips that field in
 * place. Continuous controls travel as 0..1: console_value maps the stored decibels, pan or fader
 * into that range and set_console_value maps it back, so the two scales must change together.
 * Switches go through press_console and console_lit instead. Nothing is kept between calls; the
 * writing functions only report whether a field changed.
 */
#include "app/midi/console_targets.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "app/midi/unit_values.hpp"
#include "core/settings/settings.hpp"

namespace kestruneplayer::midi {

using namespace ks_core::settings;

namespace {

constexpr std::size_t STRIPS = 2 * INPUT_STRIPS;

// Strips 0 to 3 record, 4 to 7 carry the radio guests' voices.
template <class S>
auto& strip_of(S& settings, std::size_t n) {
    // Both branches are lvalues of one type, so the result refers into the settings and a write
    // through it lands there. The caller keeps n below STRIPS; with four recording strips, n = 5
    // gives voices[1].
    return n < INPUT_STRIPS ? settings.inputs.slots[n] : settings.inputs.voices[n - INPUT_STRIPS];
}


template <class T>
bool store(T& field, T value) {
    // A control that repeats its position reports no change.
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

bool is_console_target(const MidiTarget& target) {
    return target.kind == MidiTargetKind::Strip || target.kind == MidiTargetKind::Lane;
}

float console_value(const Settings& settings, const MidiTarget& t) {
    if (t.kind == MidiTargetKind::Lane) {
        if (t.index >= PART_LANES || t.lane_ctl != LaneCtl::Volume) return 0.0f;
        return clamp01(settings.parts.lanes[t.index].volume);
    }
    if (t.kind != MidiTargetKind::Strip) return 0.0f;
    // Reading folds an index past the end onto the last strip, while the other functions refuse
    // such a strip.
    const InputSettings& s = strip_of(settings, std::min<std::size_t>(t.index, STRIPS - 1));
    switch (t.strip_ctl.kind) {
        // Offset and span mirror set_console_value: −9.5 dB gives 14.5 / 48, about 0.302.
        case StripCtlKind::Gain: return clamp01((s.trim_db + 24.0f) / 48.0f);
        case StripCtlKind::Eq: return clamp01((s.eq[std::min<std::size_t>(t.strip_ctl.band, 2)] + 15.0f) / 30.0f);
        case StripCtlKind::Pan: return clamp01((s.pan + 1.0f) * 0.5f);
        case StripCtlKind::Fader: return clamp01(s.fader);
        default: return 0.0f;
    }
}

bool set_console_value(Settings& settings, const MidiTarget& t, float value) {
    // std::clamp lets a NaN through, and a stored NaN would never compare equal in store, so it
    // becomes 0 first.
    const float v = std::isnan(value) ? 0.0f : clamp01(value);
    if (t.kind == MidiTargetKind::Lane) {
        if (t.index >= PART_LANES || t.lane_ctl != LaneCtl::Volume) return false;
        return store(settings.parts.lanes[t.index].volume, v);
    }
    if (t.kind != MidiTargetKind::Strip || t.index >= STRIPS) return false;
    InputSettings& s = strip_of(settings, t.index);
    switch (t.strip_ctl.kind) {
        // 96 steps over 48 dB make half decibels: 0.3 gives 28.8, rounded to 29, then 14.5 − 24 =
        // −9.5 dB.
        case StripCtlKind::Gain: return store(s.trim_db, round_half_away(96.0 * v) / 2.0f - 24.0f);
        case StripCtlKind::Eq:
            return store(s.eq[std::min<std::size_t>(t.strip_ctl.band, 2)],
                         round_half_away(60.0 * v) / 2.0f - 15.0f);
        case StripCtlKind::Pan: return store(s.pan, std::clamp(2.0f * v - 1.0f, -1.0f, 1.0f));
        case StripCtlKind::Fader: return store(s.fader, v);
        default: return false;
    }
}

bool press_console(Settings& settings, const MidiTarget& t) {
    if (t.kind == MidiTargetKind::Lane) {
        if (t.index >= PART_LANES) return false;
        LaneSettings& lane = settings.parts.lanes[t.index];
        switch (t.lane_ctl) {
            case LaneCtl::Mute: lane.mute = !lane.mute; return true;
            case LaneCtl::Solo: lane.solo = !lane.solo; return true;
            default: return false;
        }
    }
    if (t.kind != MidiTargetKind::Strip || t.index >= STRIPS) return false;
    InputSettings& s = strip_of(settings, t.index);
    // Only strips need to be in use; a lane flips without such a check.
    if (!s.used) return false;
    // Stays null for continuous controls and for a guest's On, which then count as no change.
    bool* flag = nullptr;
    switch (t.strip_ctl.kind) {
        case StripCtlKind::On:
            // The guests' strips 5 to 8 never record: theirs stays as it is.
            if (t.index < INPUT_STRIPS) flag = &s.on;
            break;
        case StripCtlKind::LowCut: flag = &s.low_cut; break;
        case StripCtlKind::Mute: flag = &s.mute; break;
        case StripCtlKind::Cue: flag = &s.cue; break;
        case StripCtlKind::AirOnly: flag = &s.radio_only; break;
        default: break;
    }
    if (!flag) return false;
    *flag = !*flag;
    return true;
}

std::optional<bool> console_lit(const Settings& settings, const MidiTarget& t) {
    if (t.kind == MidiTargetKind::Lane) {
        if (t.index >= PART_LANES) return std::nullopt;
        const LaneSettings& lane = settings.parts.lanes[t.index];
        switch (t.lane_ctl) {
            case LaneCtl::Mute: return lane.mute;
            case LaneCtl::Solo: return lane.solo;
            default: return std::nullopt;
        }
    }
    if (t.kind != MidiTargetKind::Strip || t.index >= STRIPS) return std::nullopt;
    // Reports the stored flag for an unused strip and for a guest's On too, though press_console
    // does not flip those.
    const InputSettings& s = strip_of(settings, t.index);
    switch (t.strip_ctl.kind) {
        case StripCtlKind::On: return s.on;
        case StripCtlKind::LowCut: return s.low_cut;
        case StripCtlKind::Mute: return s.mute;
        case StripCtlKind::Cue: return s.cue;
        case StripCtlKind::AirOnly: return s.radio_only;
        default: return std::nullopt;
    }
}

}  // namespace kestruneplayer::midi
