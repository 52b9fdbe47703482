/*
 * Carries one matched controller message through to the player, the playlists or the settings.
 * apply_midi_control reads where the target stands with target_value, lets carry() choose between
 * nothing, press, steps and value, and hands the result to release, press, a selection move or a
 * value setter. CarryState keeps the last value and the unspent part of a step for each target
 * between messages. target_value and apply_target_value hold opposite formulas for the same
 * quantities, so a scale changed in one has to change in the other. Code here that writes a
 * setting directly also raises settings_changed.
 */
#include "app/midi/carry.hpp"

#include <algorithm>
#include <cmath>

#include "app/midi/unit_values.hpp"
#include "app/midi/console_targets.hpp"
#include "app/player/cue.hpp"
#include "app/player/jumps.hpp"
#include "app/player/loops.hpp"
#include "control/midi/dispatch.hpp"
#include "core/settings/settings.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::midi {

using namespace ks_core::settings;
using A = playback::PlayerAction;
using ks_control::midi::Carry;
using ks_control::midi::MidiValue;
using ks_engine::engine::EngineCommand;

namespace {

// The low and high end of the tempo range a track is analysed again for.
constexpr double REANALYZE_LOW_BPM = 70.0;
constexpr double REANALYZE_HIGH_BPM = 180.0;

// Reduces a direction of any size to a single step: 4 gives 1, -3 gives -1, 0 stays 0.
int sign(int v) { return (v > 0) - (v < 0); }

// Targets the playlist side's actions carry out as they are.
std::optional<A> press_action(const MidiTarget& t) {
    using K = MidiTargetKind;
    switch (t.kind) {
        case K::PlayPause: return A::PlayPause{};
        case K::NextTrack: return A::NextTrack{};
        case K::PrevTrack: return A::PreviousTrack{};
        case K::PlaySelected: return A::PlaySelected{};
        case K::CueSelected: return A::CueSelected{};
        case K::ListUp: return A::MoveSelection{-1};
        case K::ListDown: return A::MoveSelection{1};
        case K::NewTab: return A::NewTab{};
        case K::Loop: return A::ToggleLoop{};
        case K::LoopHalve: return A::HalveLoop{};
        case K::LoopDouble: return A::DoubleLoop{};
        case K::LoopIn: return A::LoopIn{};
        case K::LoopOut: return A::LoopOut{};
        case K::Snap: return A::ToggleSnap{};
        case K::SaveLoop: return A::ExportLoop{};
        case K::BpmTap: return A::TapTempo{};
        case K::FilterOn: return A::ToggleFilter{};
        // The mapping counts in eighths, so 4 gives 0.5 and 32 gives 4.0; TimeLoop below takes its
        // number unscaled.
        case K::BeatLoop: return A::BeatLoop{t.value * 0.125};
        case K::TimeLoop: return A::TimeLoop{static_cast<double>(t.value)};
        // No action here means that press() goes on to its own switch.
        default: return std::nullopt;
    }
}

// Linear search by target equality; null means the target has no entry yet. The pointer leads into
// the vector's storage, so it must not be used after an emplace_back on the same list.
template <class V>
V* find(std::vector<std::pair<MidiTarget, V>>& list, const MidiTarget& t) {
    for (auto& [k, v] : list)
        if (k == t) return &v;
    return nullptr;
}

// L(v): a level of −60 to +6 dB.
float level_db(float v) { return std::clamp(66.0f * v - 60.0f, -60.0f, 6.0f); }
// The inverse, 0 at −60 dB and below.
float level_position(float db) {
    // Written as a negated comparison so that NaN also ends at 0. On this scale 0 dB sits at 60 /
    // 66, about 0.91, and -27 dB at 0.5.
    if (!(db > -60.0f)) return 0.0f;
    return std::clamp((db + 60.0f) / 66.0f, 0.0f, 1.0f);
}

// The player's tempo in percent from v: (2v − 1) × range, 0 inside 1 % of
// the range, in steps of `step` percent.
void set_player_tempo(MidiTargets& to, double v, double step) {
    // With a range of 8, v = 0.75 gives (1.5 − 1) × 8 = 4 percent. Setting a tempo this way also
    // switches sync off.
    auto& pb = to.playlists.services().settings.playback;
    const double range = pb.tempo_range;
    pb.tempo = static_cast<float>(ks_control::midi::player_tempo_from(v, range, step));
    pb.sync = false;
    to.playlists.services().settings_changed = true;
}

// One engine command carries both numbers, so a caller that moves one has to pass the other's
// present value along.
void set_headphones(MidiTargets& to, float db, float cue_mix) {
    auto& s = to.playlists.services();
    s.settings.playback.monitor_db = db;
    s.settings.playback.cue_mix = cue_mix;
    s.engine.send(EngineCommand::Headphones{db, cue_mix});
    s.settings_changed = true;
}

// The master filter's next kind, its knob where the new kind leaves the
// sound alone.
void next_filter_type(MidiTargets& to) {
    ks_engine::render::FilterSetting f = to.master.filter;
    // The cycle counts through the enumerator values and returns to HighPass after Dj, so it
    // depends on their order: a kind placed after Dj would not be reached from here.
    f.kind = f.kind == FilterType::Dj ? FilterType::HighPass
                                      : static_cast<FilterType>(static_cast<int>(f.kind) + 1);
    // Has to follow the change of kind, since the neutral knob position is asked for per kind. The
    // resonance is carried over unchanged.
    f.value = ks_engine::render::filter_neutral(f.kind);
    playback::set_master_filter(to.playlists, to.master, f);
}

// The current track, when one is loaded.
std::optional<std::int64_t> loaded(MidiTargets& to) {
    if (!to.playlists.current) return std::nullopt;
    return to.playlists.current->track_id;
}

// press_action gets the first say, and a target it knows never reaches the switch below. The
// switch holds the presses that need more than a plain action: the player's own operations,
// settings, tabs and services.
void press(MidiTargets& to, const MidiTarget& t) {
    using K = MidiTargetKind;
    auto& s = to.playlists.services();
    if (auto action = press_action(t)) {
        playback::do_action(to.playlists, to.master, *action);
        return;
    }
    switch (t.kind) {
        case K::PlayerSync: playback::toggle_sync(to.player); return;
        case K::PlayerKeylock:
            s.settings.playback.keylock = !s.settings.playback.keylock;
            s.settings_changed = true;
            return;
        // The bend lasts as long as the button is held: it stays in the player's state until
        // release() sets it back to 0.
        case K::PlayerBendDown: to.player.state.bend_midi = -1; return;
        case K::PlayerBendUp: to.player.state.bend_midi = 1; return;
        case K::StopAfterTrack:
        case K::RepeatPlaylist:
        case K::RandomPlaylist: {
            // The three switches act on one playlist; when there is none, the press does nothing.
            const auto playlist = to.playlists.play_mode_playlist();
            if (!playlist) return;
            const auto which = t.kind == K::StopAfterTrack ? playback::PlaySwitch::StopAfter
                               : t.kind == K::RepeatPlaylist ? playback::PlaySwitch::Repeat
                                                             : playback::PlaySwitch::Random;
            to.playlists.toggle_play_mode(*playlist, which);
            return;
        }
        case K::Cue: playback::cue(to.player, to.waves, to.cue_preview); return;
        case K::CuePlay: playback::cue_play(to.player, to.waves, to.cue_preview); return;
        case K::LoopMove:
            // A mapping without a direction would ask for a move of zero steps, so it is left out
            // here and in the two cases below.
            if (t.direction != 0) playback::shift_loop(to.player, sign(t.direction));
            return;
        case K::LoopNudge:
            // Index 0 passes false and any other index true, which picks the edge to move.
            if (t.direction != 0) playback::nudge_loop_edge(to.player, t.index != 0, sign(t.direction));
            return;
        case K::BeatJump:
            if (t.direction != 0) playback::beat_jump(to.player, sign(t.direction));
            return;
        case K::JumpSize: {
            auto& beats = s.settings.ui.jump_beats;
            const std::uint32_t next = playback::next_jump_size(beats, sign(t.direction));
            // An unchanged size leaves settings_changed alone.
            if (next == beats) return;
            beats = next;
            s.settings_changed = true;
            return;
        }
        case K::FilterType: next_filter_type(to); return;
        case K::EqOn: {
            // The switch is flipped on a copy and the whole record handed to set_master_eq;
            // settings.eq is not written here.
            EqSettings eq = s.settings.eq;
            eq.on = !eq.on;
            playback::set_master_eq(to.playlists, eq);
            return;
        }
        case K::CompOn:
        case K::LimitOn: {
            Dynamics d = s.settings.dynamics;
            // Refers into the copy d, so flipping the flag changes the record that is passed on
            // below.
            bool& flag = t.kind == K::CompOn ? d.comp_on : d.limit_on;
            flag = !flag;
            playback::set_dynamics(to.playlists, d);
            return;
        }
        case K::EqBand: {
            // Only the band's on switch answers a press; frequency, gain and Q arrive as values in
            // apply_target_value. The index comes from the mapping and is checked before it
            // reaches the array.
            if (t.band_ctl != EqBandCtl::On || t.index >= EQ_BANDS) return;
            EqSettings eq = s.settings.eq;
            eq.bands[t.index].on = !eq.bands[t.index].on;
            playback::set_master_eq(to.playlists, eq);
            return;
        }
        case K::NormOn:
            s.settings.playback.normalize = !s.settings.playback.normalize;
            s.settings_changed = true;
            // Takes no argument, so the new flag has to be in the settings before this call.
            to.playlists.apply_normalization();
            return;
        case K::Reanalyze:
            // Without a loaded track there is nothing to analyse and the press is ignored; the
            // tempo scaling below does the same.
            if (auto track = loaded(to))
                to.services.analyze_again(*track, REANALYZE_LOW_BPM, REANALYZE_HIGH_BPM);
            return;
        case K::BpmDouble:
        case K::BpmHalve:
            if (auto track = loaded(to)) to.services.scale_tempo(*track, t.kind == K::BpmDouble ? 2.0 : 0.5);
            return;
        case K::Tab:
            if (t.index < to.playlists.tabs.size()) to.playlists.active_tab = t.index;
            return;
        case K::PrevTab:
            if (to.playlists.active_tab > 0) --to.playlists.active_tab;
            return;
        case K::NextTab:
            // Compared as active + 1 < size because size() - 1 would wrap to a huge number on an
            // empty list. Both tab steps stop at the ends instead of going round.
            if (to.playlists.active_tab + 1 < to.playlists.tabs.size()) ++to.playlists.active_tab;
            return;
        case K::ShowPlaying: to.playlists.reveal_playing_row(); return;
        case K::PartsOn:
            s.settings.parts.on = !s.settings.parts.on;
            s.settings_changed = true;
            return;
        case K::Send: to.services.send_message(t.index); return;
        case K::Strip:
        case K::Lane:
            if (press_console(s.settings, t)) s.settings_changed = true;
            return;
        default: return;
    }
}

// Ends what a held button began; for other targets letting go has no effect.
void release(MidiTargets& to, const MidiTarget& t) {
    switch (t.kind) {
        case MidiTargetKind::Cue: playback::cue_released(to.player, to.waves, to.cue_preview); return;
        case MidiTargetKind::PlayerBendDown:
        case MidiTargetKind::PlayerBendUp: to.player.state.bend_midi = 0; return;
        default: return;
    }
}

// The list's row at the control's position becomes the only selected one.
void scroll_list_to(MidiTargets& to, float position) {
    to.playlists.select_visible_at(std::min(position, 1.0f));
}

}  // namespace

// The way back from a stored quantity to a control position. It is not an exact inverse, because
// apply_target_value rounds: 0.3 on CompThreshold is stored as -34 dB and reads back as 14 / 48,
// about 0.29.
float target_value(const Settings& settings, const playback::MasterControls& master, const MidiTarget& t) {
    using K = MidiTargetKind;
    const auto& pb = settings.playback;
    const auto& d = settings.dynamics;
    switch (t.kind) {
        case K::Cutoff: return master.filter.value;
        case K::Resonance: return master.filter.resonance;
        case K::Volume:
            // The master volume spans 60 dB and ends at 0 dB, unlike the levels below with 66 dB
            // up to +6: -30 dB gives 0.5. The negated test sends NaN to 0 as well.
            if (!(master.volume_db > -60.0f)) return 0.0f;
            return clamp01((master.volume_db + 60.0f) / 60.0f);
        case K::RadioLevel: return level_position(pb.radio_db);
        case K::MonitorLevel: return level_position(pb.monitor_db);
        case K::DeckLevel: return level_position(pb.deck_db);
        case K::CueMix: return pb.cue_mix;
        // The floor of 0.1 keeps a zero range from dividing by zero. A tempo of 4 in a range of 8
        // gives (0.5 + 1) × 0.5 = 0.75.
        case K::PlayerTempo: return (pb.tempo / std::max(pb.tempo_range, 0.1f) + 1.0f) * 0.5f;
        case K::CompThreshold: return (d.threshold_db + 48.0f) / 48.0f;
        // Logarithmic from 1 to 20: a ratio of 1 gives 0, about 4.47 gives 0.5 and 20 gives 1.
        case K::CompRatio: return static_cast<float>(std::log(d.ratio) / std::log(20.0));
        case K::CompGain: return d.makeup_db / 24.0f;
        case K::LimitCeiling: return (d.ceiling_db + 12.0f) / 12.0f;
        case K::EqBand: {
            if (t.index >= EQ_BANDS) return 0.0f;
            const EqBand& b = settings.eq.bands[t.index];
            switch (t.band_ctl) {
                case EqBandCtl::Freq:
                    // Logarithmic over a factor of 1000, from 20 to 20000, so about 632 sits in
                    // the middle. Raising lower frequencies to 20 keeps the logarithm from going
                    // below 0.
                    return clamp01(static_cast<float>(std::log(std::max(b.freq, 20.0f) / 20.0) / std::log(1000.0)));
                case EqBandCtl::Gain: return (b.gain_db + 18.0f) / 36.0f;
                case EqBandCtl::Q:
                    // The same shape over a factor of 180, from 0.1 to 18.
                    return clamp01(static_cast<float>(std::log(std::max(b.q, 0.1f) / 0.1) / std::log(180.0)));
                default: return 0.0f;
            }
        }
        case K::Strip:
        case K::Lane: return console_value(settings, t);
        default: return 0.0f;
    }
}

void apply_target_value(MidiTargets& to, const MidiTarget& t, float value) {
    using K = MidiTargetKind;
    // NaN is replaced before any formula sees it: comparisons with NaN are false, so a clamp alone
    // could let it through into the settings.
    const float v = std::isnan(value) ? 0.0f : clamp01(value);
    auto& s = to.playlists.services();
    auto& pb = s.settings.playback;
    // The four compressor and limiter cases edit d and break to the comparison at the end; the
    // other cases finish their own work and return.
    const Dynamics before = s.settings.dynamics;
    Dynamics d = before;
    switch (t.kind) {
        case K::Cutoff:
        case K::Resonance: {
            ks_engine::render::FilterSetting f = to.master.filter;
            (t.kind == K::Cutoff ? f.value : f.resonance) = v;
            playback::set_master_filter(to.playlists, to.master, f);
            return;
        }
        case K::Volume: playback::set_master_volume(to.playlists, to.master, 60.0f * v - 60.0f); return;
        case K::RadioLevel:
            pb.radio_db = level_db(v);
            s.engine.send(EngineCommand::RadioVolume{pb.radio_db});
            s.settings_changed = true;
            return;
        // The half that the control does not move is brought into its range before it goes out
        // with the new one; CueMix does the same with the level.
        case K::MonitorLevel: set_headphones(to, level_db(v), clamp01(pb.cue_mix)); return;
        case K::CueMix: set_headphones(to, std::clamp(pb.monitor_db, -60.0f, 6.0f), v); return;
        case K::DeckLevel:
            pb.deck_db = level_db(v);
            s.engine.send(EngineCommand::Level{pb.deck_db});
            s.settings_changed = true;
            return;
        // Whole percents here; apply_midi_control takes the finer step itself and does not come
        // through this case.
        case K::PlayerTempo: set_player_tempo(to, v, 1.0); return;
        case K::Strip:
        case K::Lane:
            if (set_console_value(s.settings, t, v)) s.settings_changed = true;
            return;
        case K::CompThreshold: d.threshold_db = round_half_away(48.0 * v - 48.0); break;
        // Steps of a tenth: v = 0.5 gives 44.7, rounded to 45, a ratio of 4.5.
        case K::CompRatio: d.ratio = round_half_away(10.0 * std::pow(20.0, v)) / 10.0f; break;
        case K::CompGain: d.makeup_db = round_half_away(48.0 * v) / 2.0f; break;
        // Half-decibel steps up from -12: v = 0.3 gives 7.2, rounded to 7, so 3.5 − 12 = -8.5 dB.
        case K::LimitCeiling: d.ceiling_db = round_half_away(24.0 * v) / 2.0f - 12.0f; break;
        case K::EqBand: {
            if (t.index >= EQ_BANDS) return;
            EqSettings eq = s.settings.eq;
            EqBand& b = eq.bands[t.index];
            const double bipolar = 2.0 * v - 1.0;
            switch (t.band_ctl) {
                case EqBandCtl::Freq: b.freq = round_half_away(20.0 * std::pow(1000.0, v)); break;
                // Tenths of a decibel within ±18: v = 0.65 is 0.3 on the bipolar scale, giving 54
                // / 10 = 5.4 dB, and v = 0.5 gives a flat band.
                case EqBandCtl::Gain: b.gain_db = round_half_away(180.0 * bipolar) / 10.0f; break;
                // Hundredths: v = 0.5 gives 134.2, rounded to 134, a Q of 1.34.
                case EqBandCtl::Q: b.q = round_half_away(10.0 * std::pow(180.0, v)) / 100.0f; break;
                default: return;
            }
            playback::set_master_eq(to.playlists, eq);
            return;
        }
        default: return;
    }
    // The dynamics: sent only when a value changed.
    if (d == before) return;
    playback::set_dynamics(to.playlists, d);
}

void apply_midi_control(MidiTargets& to, CarryState& state, const MidiMapping& mapping,
                        MidiValue value) {
    const MidiTarget& t = mapping.target;
    const Settings& settings = to.playlists.services().settings;
    const float* last = find(state.last_set, t);
    const Carry c = ks_control::midi::carry(mapping, value, last ? std::optional(*last) : std::nullopt,
                                            target_value(settings, to.master, t));
    switch (c.kind) {
        case Carry::Kind::Nothing:
            // Letting go of a button does its work here, so the end of CUE and of the bends
            // depends on carry() answering Nothing for it.
            if (!value.pressed()) release(to, t);
            return;
        case Carry::Kind::Press:
            press(to, t);
            return;
        case Carry::Kind::Steps: {
            double* rem = find(state.remainders, t);
            if (rem == nullptr) {
                state.remainders.emplace_back(t, 0.0);
                // Taken afresh from the vector, since the search gave null and the new entry is
                // the last one.
                rem = &state.remainders.back().second;
            }
            // The remainder stays in the state between messages, so movements smaller than a row
            // add up to one instead of being lost.
            const std::int32_t steps = ks_control::midi::accumulate_steps(*rem, c.movement);
            if (steps != 0 && t.kind == MidiTargetKind::ListScroll)
                playback::do_action(to.playlists, to.master, A::MoveSelection{steps});
            return;
        }
        case Carry::Kind::Value:
            // Keeps the value as the control gave it, before the setter rounds it; the next
            // message passes it to carry() beside the rounded value read back from the settings.
            if (float* l = find(state.last_set, t)) *l = c.value;
            else state.last_set.emplace_back(t, c.value);
            if (t.kind == MidiTargetKind::ListScroll) {
                // Only an absolute control places the selection by position; in another mode a
                // value for the list is recorded and moves nothing.
                if (mapping.mode == ControlMode::Absolute) scroll_list_to(to, c.value);
            } else if (t.kind == MidiTargetKind::PlayerTempo && value.tag() != 0) {
                // The 14-bit and step-driven tempo keeps its finer steps.
                set_player_tempo(to, c.value, 0.01);
            } else {
                apply_target_value(to, t, c.value);
            }
            return;
    }
}

}  // namespace kestruneplayer::midi
