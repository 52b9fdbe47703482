/*
 * Turns mapped control input into DJ actions and reads the current positions of those controls
 * back. apply_dj_control takes a target, lets is_dj_control decide whether it belongs here, checks
 * the index and hands it to the deck, unit or clock handler. Each handler first serves controls
 * that need a value or a release, then drops everything that is not a press. dj_control_value goes
 * the other way and undoes the same scalings, so a change to a range here has to be made in both
 * directions.
 */
#include "app/dj/controls.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/dj/actions.hpp"
#include "core/settings/settings.hpp"

namespace kestruneplayer::dj {

namespace {

using ks_core::settings::ClockCtl;
using ks_core::settings::DeckCtlKind;
using ks_core::settings::FxCtlKind;
using ks_core::settings::MidiTarget;
using ks_core::settings::MidiTargetKind;

constexpr std::array<float, 5> TEMPO_RANGES{0.06f, 0.08f, 0.16f, 0.5f, 1.0f};
constexpr double GRID_STEP_S = 0.005;

bool is_jog_role(DeckCtlKind k) {
    return k == DeckCtlKind::JogTouch || k == DeckCtlKind::JogTurn || k == DeckCtlKind::JogBend;
}

// A release yields 0 rather than leaving the old direction, so a bend lasts only as long as its
// button is held.
std::int8_t held(ControlInput in, std::int8_t direction) { return in.pressed ? direction : 0; }

// The unit's knob n: the parameter it names, when the unit holds an effect.
std::optional<std::uint32_t> knob_parameter(const DjContext& c, std::size_t unit, std::size_t n) {
    // A result also vouches that the slot holds an effect: callers dereference it with no check of
    // their own. The saved knob list is checked separately, as it may be shorter than n.
    if (unit >= UNITS || !c.units.slots[unit].effect) return std::nullopt;
    const auto& saved = c.settings.dj.units;
    if (unit >= saved.size() || n >= saved[unit].knobs.size()) return std::nullopt;
    return saved[unit].knobs[n].id;
}

void deck_control(DjContext& c, std::size_t d, ks_core::settings::DeckCtl ctl, ControlInput in) {
    DeckState& deck = c.decks[d];
    auto& block = c.engine.shared().decks[d];
    // These roles come before the press test below because a bend must see its release and a fader
    // arrives as a value, not a press.
    switch (ctl.kind) {
        case DeckCtlKind::BendDown: deck.nudge_midi = held(in, -1); return;
        case DeckCtlKind::BendUp: deck.nudge_midi = held(in, 1); return;
        case DeckCtlKind::Tempo:
            // Maps 0..1 to a fader of -1..1: 0.75 becomes 0.5. dj_control_value maps it back, (0.5
            // + 1) / 2 = 0.75.
            if (in.value) set_tempo_fader(c, d, 2.0f * *in.value - 1.0f);
            return;
        case DeckCtlKind::StemVolume:
            if (in.value && ctl.stem < deck.stem_mix.size()) {
                deck.stem_mix[ctl.stem].volume = std::clamp(*in.value, 0.0f, 1.0f);
                apply_stem_mix(c, d);
            }
            return;
        default:
            break;
    }
    // From here on a release does nothing; without this test each toggle would flip twice per
    // button push.
    if (!in.pressed) return;
    switch (ctl.kind) {
        case DeckCtlKind::Play: play_pause(c, d); break;
        case DeckCtlKind::Cue: cue(c, d); break;
        case DeckCtlKind::Sync: sync(c, d); break;
        case DeckCtlKind::Master: clock_follow_deck(c, d); break;
        case DeckCtlKind::Keylock:
            // The shared control is a float used as a switch, on from 0.5 up.
            block.keylock.store(block.keylock.load() >= 0.5f ? 0.0f : 1.0f);
            break;
        case DeckCtlKind::KeyDown: shift_key(c, d, -1.0f); break;
        case DeckCtlKind::KeyUp: shift_key(c, d, 1.0f); break;
        case DeckCtlKind::KeyMatch: key_match(c, d); break;
        case DeckCtlKind::Loop: loop_button(c, d); break;
        case DeckCtlKind::LoopHalve: halve_loop(c, d); break;
        case DeckCtlKind::LoopDouble: double_loop(c, d); break;
        case DeckCtlKind::LoopIn: loop_in(c, d); break;
        case DeckCtlKind::LoopOut: loop_out(c, d); break;
        case DeckCtlKind::Reloop: reloop(c, d); break;
        case DeckCtlKind::JumpBack: beat_jump(c, d, -static_cast<double>(c.settings.dj.jump_beats)); break;
        case DeckCtlKind::JumpForward: beat_jump(c, d, static_cast<double>(c.settings.dj.jump_beats)); break;
        case DeckCtlKind::TempoRange:
            // The range lives in the settings, not in the deck, so a press on one deck's control
            // changes the one range that is stored.
            c.settings.dj.tempo_range = next_tempo_range(c.settings.dj.tempo_range);
            c.services.settings_changed();
            break;
        // Asks for stems when the deck has no stem set, and for leaving them when it has one.
        case DeckCtlKind::Stems: toggle_stems(c, d, !deck.stem_set.has_value()); break;
        case DeckCtlKind::StemMute:
            if (ctl.stem < deck.stem_mix.size()) {
                deck.stem_mix[ctl.stem].mute = !deck.stem_mix[ctl.stem].mute;
                apply_stem_mix(c, d);
            }
            break;
        case DeckCtlKind::StemSolo:
            if (ctl.stem < deck.stem_mix.size()) {
                deck.stem_mix[ctl.stem].solo = !deck.stem_mix[ctl.stem].solo;
                apply_stem_mix(c, d);
            }
            break;
        case DeckCtlKind::GridEarlier: shift_grid(c, d, -GRID_STEP_S); break;
        case DeckCtlKind::GridLater: shift_grid(c, d, GRID_STEP_S); break;
        case DeckCtlKind::GridDownbeat: set_downbeat(c, d); break;
        case DeckCtlKind::Flux: toggle_flux(c, d); break;
        default: break;
    }
}

void unit_control(DjContext& c, std::size_t u, ks_core::settings::FxCtl ctl, ControlInput in) {
    switch (ctl.kind) {
        case FxCtlKind::Mix:
            if (in.value) set_fx_unit_mix(c, u, std::clamp(*in.value, 0.0f, 1.0f));
            return;
        case FxCtlKind::Knob:
            if (in.value) {
                // A knob with no parameter behind it, or a unit without an effect, ignores the
                // turn.
                if (const auto id = knob_parameter(c, u, ctl.value))
                    c.units.slots[u].effect->set_param(*id, std::clamp(*in.value, 0.0f, 1.0f));
            }
            return;
        default:
            break;
    }
    if (!in.pressed) return;
    switch (ctl.kind) {
        // Reads the live switch, not a saved one, so the press reverses what the engine is set to
        // at that moment.
        case FxCtlKind::On: set_fx_unit_on(c, u, c.engine.shared().units[u].on.load() < 0.5f); break;
        case FxCtlKind::Learn: fx_unit_learn(c, u); break;
        case FxCtlKind::Send: set_fx_unit_route(c, u, false, 0); break;
        // Larger values are capped: 7 is routed as 4.
        case FxCtlKind::Insert: set_fx_unit_route(c, u, true, std::min<unsigned>(ctl.value, 4)); break;
        default: break;
    }
}

void clock_control(DjContext& c, std::int8_t& clock_bend, ClockCtl ctl, ControlInput in) {
    auto& sh = c.engine.shared();
    auto& dj = c.settings.dj;
    switch (ctl) {
        case ClockCtl::BendDown: clock_bend = held(in, -1); return;
        case ClockCtl::BendUp: clock_bend = held(in, 1); return;
        case ClockCtl::Bpm:
            // Spreads 0..1 over 60 to 180 BPM, so the middle gives 120.
            if (in.value) set_clock_bpm(c, 120.0f * std::clamp(*in.value, 0.0f, 1.0f) + 60.0f);
            return;
        default:
            break;
    }
    if (!in.pressed) return;
    switch (ctl) {
        case ClockCtl::Auto:
            // The live mode and the two saved flags change together, and both flags are cleared
            // here because Ext or Main may have set one of them.
            sh.clock_mode.store(0.0f);
            dj.clock_main = false;
            dj.clock_ext = false;
            c.services.settings_changed();
            break;
        case ClockCtl::Main: clock_main(c); break;
        case ClockCtl::Ext:
            sh.clock_mode.store(3.0f);
            dj.clock_main = false;
            dj.clock_ext = true;
            c.services.settings_changed();
            break;
        // Steps start from the live tempo, so they continue from wherever the clock stands now,
        // even outside the 60 to 180 of the fader.
        case ClockCtl::BpmDown: set_clock_bpm(c, sh.clock_bpm.load() - 0.1f); break;
        case ClockCtl::BpmUp: set_clock_bpm(c, sh.clock_bpm.load() + 0.1f); break;
        default: break;
    }
}

}  // namespace

// Steps through the list and wraps, 0.06 to 0.08 and 1.0 back to 0.06. The match is exact, so a
// range that is not in the list falls to 0.08.
float next_tempo_range(float range) {
    for (std::size_t i = 0; i < TEMPO_RANGES.size(); ++i)
        if (range == TEMPO_RANGES[i]) return TEMPO_RANGES[(i + 1) % TEMPO_RANGES.size()];
    return 0.08f;
}

// Jog roles are refused here, as are channel controls other than Repeat; apply_dj_control then
// returns false for them and changes nothing.
bool is_dj_control(const MidiTarget& t) {
    switch (t.kind) {
        case MidiTargetKind::DjDeck: return !is_jog_role(t.deck_ctl.kind);
        case MidiTargetKind::DjChannel: return t.channel_ctl.kind == ks_core::settings::ChannelCtlKind::Repeat;
        case MidiTargetKind::DjFx:
        case MidiTargetKind::DjClock: return true;
        default: return false;
    }
}

// The position of a control as 0..1. Targets without a readable position, such as buttons, give 0.
float dj_control_value(const DjContext& c, const MidiTarget& t) {
    const auto& sh = c.engine.shared();
    float v = 0.0f;
    switch (t.kind) {
        case MidiTargetKind::DjDeck:
            // A deck past the fourth reads its tempo fader at the centre.
            if (t.index >= DECKS) {
                if (t.deck_ctl.kind == DeckCtlKind::Tempo) v = 0.5f;
                break;
            }
            if (t.deck_ctl.kind == DeckCtlKind::Tempo)
                v = (c.decks[t.index].tempo_fader + 1.0f) / 2.0f;
            else if (t.deck_ctl.kind == DeckCtlKind::StemVolume && t.deck_ctl.stem < 6)
                v = c.decks[t.index].stem_mix[t.deck_ctl.stem].volume;
            break;
        case MidiTargetKind::DjFx:
            if (t.index >= UNITS) break;
            if (t.fx_ctl.kind == FxCtlKind::Mix) {
                v = sh.units[t.index].mix.load();
            } else if (t.fx_ctl.kind == FxCtlKind::Knob) {
                if (const auto id = knob_parameter(c, t.index, t.fx_ctl.value))
                    v = c.units.slots[t.index].effect->param_value(*id);
            }
            break;
        case MidiTargetKind::DjClock:
            if (t.clock_ctl == ClockCtl::Bpm) v = (sh.clock_bpm.load() - 60.0f) / 120.0f;
            break;
        default:
            break;
    }
    // The finite test has to come first, since clamp would let a NaN through. The clamp matters
    // for the clock: 200 BPM works out at about 1.17 and reads as 1.
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// True means the target belongs to this code, not that something changed: a deck or unit index out
// of range is still claimed, but ignored. The caller owns clock_bend and must keep it between
// calls, as only bend events write it.
bool apply_dj_control(DjContext& c, std::int8_t& clock_bend, const MidiTarget& t, ControlInput in) {
    if (!is_dj_control(t)) return false;
    switch (t.kind) {
        case MidiTargetKind::DjDeck:
            if (t.index < DECKS) deck_control(c, t.index, t.deck_ctl, in);
            break;
        case MidiTargetKind::DjChannel:
            // Follows the button both ways, so the release ends the repeat.
            if (t.index < DECKS) c.decks[t.index].repeat_midi = in.pressed;
            break;
        case MidiTargetKind::DjFx:
            if (t.index < UNITS) unit_control(c, t.index, t.fx_ctl, in);
            break;
        case MidiTargetKind::DjClock:
            clock_control(c, clock_bend, t.clock_ctl, in);
            break;
        default:
            break;
    }
    return true;
}

}  // namespace kestruneplayer::dj
