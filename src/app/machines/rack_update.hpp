#pragma once
// The rack's frame step on the UI thread: the first frame hands the rack
// to the engine, brings the settings into shape and sends all of them;
// every frame then writes the live settings into the shared block, reads
// the hit counters and follow-on reports back, applies the loads that have
// arrived and sends again what the command ring refused.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "app/machines/rack_state.hpp"

namespace kestruneplayer::machines {

// Asks the loader for a drum channel's sample (kind 0) or a loop slot's
// file (kind 1). A newer request for the same channel or slot makes this
// one's result be dropped.
void request_load(RackContext& ctx, std::uint8_t kind, std::size_t index,
                  const std::filesystem::path& path);

// Applies one of the loader's results: a load only while it is the newest
// request of its channel, slot or sound file (else dropped without a word).
void apply_loader_result(RackContext& ctx, LoaderResult result);

// The frame step; `dt` is the time since the last frame in seconds.
void update_rack(RackContext& ctx, float dt);

// Whether the rack wants the next frame: its panel is open and it runs, or
// a light is still fading.
bool rack_active(const RackContext& ctx);
// Whether something the full command ring refused waits for a later frame.
bool rack_waits_to_send(const RackContext& ctx);

// Sends loop slot s as the rack should hold it: its loaded loop with the
// slot's values, or no loop.
void send_loop_slot(RackContext& ctx, std::size_t slot);

// The beats a bar of a time-signature code (numerator x 100 + denominator):
// the numerator when it is 1 to 16 and the denominator 2, 4, 8 or 16, else 4.
std::uint32_t beats_per_bar(float code);

// The looper's launch quantum in beats: q below 4 counts beats, from 4 on
// quarter bars of the time signature in use.
float launch_quantum(float quantize, float time_signature_code);

}  // namespace kestruneplayer::machines
