/*
 * Makes MIDI targets at random for tests that write a target and compare what is read back.
 * random_target() picks a kind, then draws just the numbers and nested controls that this kind
 * holds, through small lambdas that do the same for the nested records. The caller owns the
 * generator and passes it by reference, so successive calls continue one sequence. A field that
 * the kind does not use has no place in the written text and would come back as 0, so a random
 * number left in it would break the comparison.
 */
#pragma once
// Random MIDI-learn targets with meaningful data, for seeded round trips.

#include <random>
#include <set>

#include "core/settings/records/midi_target.hpp"

namespace ks_test {

namespace midi_random {
namespace ks = ks_core::settings;
using K = ks::MidiTargetKind;
using ks::MidiTarget;

// Casts a number from 0 to n - 1, so the enumerators of E must run from 0 without gaps. n must be
// at least 1: it is unsigned, and 0 - 1 would wrap to the largest size_t.
template <class E>
inline E pick(std::mt19937& rng, std::size_t n) {
    return static_cast<E>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng));
}

inline std::uint8_t u8(std::mt19937& rng) {
    // Drawn as an int and then narrowed, since the standard does not allow uint8_t as the type of
    // uniform_int_distribution.
    return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
}

using R = ks::RackCtlKind;
// Rack controls that carry one number, kept in `value`. Step and Notes are absent because
// rack_ctl() fills them in branches of their own; a control in none of the three places keeps
// zeros.
inline const std::set<R> RACK_ONE_NUMBER{
    R::Pattern,          R::PatternBank,  R::Resolution,   R::DrumPreset,
    R::DrumPresetBank,   R::Page,         R::Velocity,     R::Pad,
    R::ChannelMute,      R::ChannelSolo,  R::ChannelPitch, R::ChannelDecay,
    R::ChannelPan,       R::ChannelLevel, R::LaunchOn,     R::LooperPreset,
    R::LooperPresetBank, R::Slot,         R::ColumnStop,   R::ColumnMute,
    R::ColumnLevel,      R::Kit,          R::ChannelSound, R::Scene,
    R::ColumnSolo};

}  // namespace midi_random

// A target with random, meaningful data: fields its kind does not use stay 0.
inline ks_core::settings::MidiTarget random_target(std::mt19937& rng) {
    using namespace midi_random;
    const K k = pick<K>(rng, ks::MIDI_TARGET_COUNT);
    auto deck_ctl = [&] {
        // The literal count must match the number of deck controls; the range test below relies on
        // the stem controls standing side by side in the enum.
        ks::DeckCtl c{pick<ks::DeckCtlKind>(rng, 31), 0};
        if (c.kind >= ks::DeckCtlKind::StemMute && c.kind <= ks::DeckCtlKind::StemVolume)
            c.stem = u8(rng);
        return c;
    };
    auto channel_ctl = [&] {
        using C = ks::ChannelCtlKind;
        ks::ChannelCtl c{pick<C>(rng, 16), 0};
        if (c.kind == C::Eq || c.kind == C::Kill || c.kind == C::Send || c.kind == C::Side)
            c.value = u8(rng);
        return c;
    };
    auto lane_part = [&] {
        using P = ks::LanePartKind;
        ks::LanePart p{pick<P>(rng, 9), 0};
        if (p.kind == P::Input || p.kind == P::Part || p.kind == P::DjUnit) p.index = u8(rng);
        return p;
    };
    auto rack_ctl = [&] {
        using R = ks::RackCtlKind;
        ks::RackCtl c{pick<R>(rng, 64), 0, 0, ks::NoteMachineKey::Bass, {}};
        if (c.kind == R::Step) {
            c.value = u8(rng);
            c.step = u8(rng);
        } else if (c.kind == R::Notes) {
            using N = ks::NoteCtlKind;
            // `value` and `step` stay 0 here: the number, if the note control has one, goes into
            // the nested record.
            c.machine = pick<ks::NoteMachineKey>(rng, 3);
            c.note.kind = pick<N>(rng, 22);
            if (c.note.kind == N::Pattern || c.note.kind == N::PatternBank ||
                c.note.kind == N::Preset || c.note.kind == N::PresetBank ||
                c.note.kind == N::Knob || c.note.kind == N::Page)
                c.note.value = u8(rng);
        } else if (RACK_ONE_NUMBER.contains(c.kind)) {
            c.value = u8(rng);
        }
        return c;
    };
    // Both ends are included, so the limits of int8_t and uint16_t can be drawn.
    std::uniform_int_distribution<int> i8(-128, 127);
    std::uniform_int_distribution<int> u16(0, 65535);
    switch (k) {
        case K::StemVolume:
        case K::FxSlot:
        case K::Tab:
        case K::StemMute:
        case K::StemSolo:
        case K::Send:
            return MidiTarget::of(k, u8(rng));
        case K::BeatLoop:
            return MidiTarget::beat_loop(static_cast<std::uint16_t>(u16(rng)));
        case K::TimeLoop:
            return MidiTarget::time_loop(static_cast<std::uint16_t>(u16(rng)));
        case K::LoopMove:
        case K::BeatJump:
        case K::JumpSize:
            return MidiTarget::with_direction(k, static_cast<std::int8_t>(i8(rng)));
        case K::LoopNudge:
            return MidiTarget::loop_nudge(u8(rng), static_cast<std::int8_t>(i8(rng)));
        case K::DjDeck:
            return MidiTarget::dj_deck(u8(rng), deck_ctl());
        case K::DjChannel:
            return MidiTarget::dj_channel(u8(rng), channel_ctl());
        case K::DjFx: {
            ks::FxCtl c{pick<ks::FxCtlKind>(rng, 6), 0};
            if (c.kind == ks::FxCtlKind::Knob || c.kind == ks::FxCtlKind::Insert) c.value = u8(rng);
            return MidiTarget::dj_fx(u8(rng), c);
        }
        case K::DjClock:
            return MidiTarget::dj_clock(pick<ks::ClockCtl>(rng, 8));
        case K::Strip: {
            ks::StripCtl c{pick<ks::StripCtlKind>(rng, 9), 0};
            if (c.kind == ks::StripCtlKind::Eq) c.band = u8(rng);
            return MidiTarget::strip(u8(rng), c);
        }
        case K::Lane:
            return MidiTarget::lane(u8(rng), pick<ks::LaneCtl>(rng, 3));
        case K::Rack:
            return MidiTarget::rack(rack_ctl());
        case K::EqBand:
            return MidiTarget::eq_band(u8(rng), pick<ks::EqBandCtl>(rng, 4));
        case K::FxBypass:
            return MidiTarget::fx_bypass(lane_part(), u8(rng));
        case K::Param:
            return MidiTarget::param(lane_part(), u8(rng), static_cast<std::uint16_t>(u16(rng)));
        case K::ParamPress:
            return MidiTarget::param_press(lane_part(), u8(rng),
                                           static_cast<std::uint16_t>(u16(rng)));
        case K::Roll: {
            ks::RollCtl c{pick<ks::RollCtlKind>(rng, 14), 0};
            if (c.kind == ks::RollCtlKind::Snap) c.value = u8(rng);
            return MidiTarget::roll(c);
        }
        // The remaining 58 of the 82 kinds are a name and nothing more.
        default:
            return MidiTarget::of(k);
    }
}

}  // namespace ks_test
