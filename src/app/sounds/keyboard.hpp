#pragma once
// The sound editor's keyboard and wheels on the rack: a key pressed plays
// its note (and is step-recorded), a key let go releases it. A release the
// full command ring refuses is kept and sent again each frame, so that no
// note is left sounding; the wheels write the machine's own cells of the
// shared block.

#include <cstdint>

#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/rack_settings.hpp"

namespace kestruneplayer::machines {
struct RackContext;
}

namespace kestruneplayer::sounds {

using ks_core::settings::NoteMachineKey;

void press_key(machines::RackContext& ctx, NoteMachineKey m, std::uint8_t note, std::uint8_t velocity);
void release_key(machines::RackContext& ctx, NoteMachineKey m, std::uint8_t note);
// The releases refused before, sent again (the frame update calls it).
void send_pending_releases(machines::RackContext& ctx);

// PITCH: -1..1 (it springs back to 0 by the caller); MOD: 0..1. A value
// that is not a number is not stored.
void set_pitch_bend(machines::RackContext& ctx, NoteMachineKey m, float value);
void set_mod_wheel(machines::RackContext& ctx, NoteMachineKey m, float value);
float mod_wheel(const machines::RackContext& ctx, NoteMachineKey m);
float pitch_bend(const machines::RackContext& ctx, NoteMachineKey m);

}  // namespace kestruneplayer::sounds
