#pragma once
// The drum machine's side in the application: what each of its ten
// channels plays (a sample file, a kit voice named in its settings, or the
// current kit's voice of its number), its forty patterns of digit rows sent
// to the rack whole, the edits of the current pattern and the forty drum
// presets. Every edit is sent at once; a send the command ring refuses is
// sent again by the frame update.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/machines/rack_state.hpp"
#include "core/settings/records/rack_settings.hpp"
#include "engine/machines/patterns.hpp"

namespace kestruneplayer::machines {

// The kit and voice a channel's `synth` names exactly ("909 SNARE": the
// text up to its first space is a kit's name, the rest a voice's); none
// for any other text.
std::optional<KitVoiceRef> named_kit_voice(std::string_view synth);

// The message of a pattern: its rows as levels 0-3 (digits above 3 read as
// 3, other characters as 0), shuffle 0..1, steps 1-128, 2, 4 or 8 steps a
// beat (else 4), repeats 1-16, a follow-on only below 40.
std::unique_ptr<ks_engine::machines::DrumPattern> drum_pattern_message(
    const ks_core::settings::PatternSettings& pattern);

// Chooses channel c's sound and label and sends it: its sample (loaded
// first, sent when it arrives), else the kit voice its `synth` names, else
// the current kit's voice of its own number.
void apply_drum_channel(RackContext& ctx, std::size_t channel);
// Sends what the channel plays now (state.drum_sounds); kept for the next
// frame while its kit is not made yet or the ring refuses it.
void send_drum_sound(RackContext& ctx, std::size_t channel);

void set_drum_voice(RackContext& ctx, std::size_t channel, std::string name);
void clear_drum_channel(RackContext& ctx, std::size_t channel);
// The kit becomes min(kit, 4); every channel forgets its sample and name.
void set_kit(RackContext& ctx, std::uint64_t kit);

// Sends pattern i (an index outside the list does nothing).
void send_drum_pattern(RackContext& ctx, std::size_t index);
// The level 0-3 of a step of the current pattern (0 outside it).
std::uint8_t drum_step(const RackContext& ctx, std::size_t row, std::size_t step);
// Writes min(level, 3) there and sends the pattern.
void set_drum_step(RackContext& ctx, std::size_t row, std::size_t step, std::uint8_t level);
void clear_drum_pattern(RackContext& ctx);
// The current pattern copied over the next one (39 over 0), which becomes
// current.
void copy_pattern_to_next(RackContext& ctx);
void set_pattern_resolution(RackContext& ctx, std::uint8_t per_beat);
void set_pattern_steps(RackContext& ctx, std::uint8_t steps);
// 0: no follow-on; else the follow-on is min(v, 40) - 1.
void set_pattern_then(RackContext& ctx, std::uint8_t v);
void set_pattern_repeats(RackContext& ctx, std::uint8_t repeats);
void set_pattern_shuffle(RackContext& ctx, float shuffle);

void load_drum_preset(RackContext& ctx, std::size_t slot);
void store_drum_preset(RackContext& ctx);

}  // namespace kestruneplayer::machines
