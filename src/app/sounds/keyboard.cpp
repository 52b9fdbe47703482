/*
 * Sends the editor's key presses and releases to the command ring and its wheel positions to the
 * shared block. A release the ring refuses sets a bit in unsent.note_offs, one bit per note and
 * machine. send_pending_releases clears those bits as the ring takes them, and press_key clears
 * its own note's bit before playing it again.
 */
#include "app/sounds/keyboard.hpp"

#include <algorithm>
#include <cmath>

#include "app/machines/note_patterns.hpp"
#include "engine/machines/shared.hpp"

namespace kestruneplayer::sounds {

namespace command = ks_engine::machines::command;
namespace cell = ks_engine::machines::cell;

namespace {

bool push_note(machines::RackContext& ctx, std::size_t mi, std::uint8_t note, std::uint8_t velocity) {
    // Without a ring this counts as a refusal, so a release is then kept as pending.
    if (!ctx.state.commands) return false;
    return ctx.state.commands
        ->push(command::LiveNote{static_cast<std::uint8_t>(mi), note, velocity})
        .has_value();
}

std::size_t wheel_cell(NoteMachineKey m, std::size_t offset) {
    return cell::note_block(static_cast<std::size_t>(m)) + offset;
}

}  // namespace

void press_key(machines::RackContext& ctx, NoteMachineKey m, std::uint8_t note, std::uint8_t velocity) {
    const auto mi = static_cast<std::size_t>(m);
    // Keeps the indexes below inside the two machines and 128 notes that note_offs is walked with.
    if (mi >= 2 || note > 127) return;
    auto& pending = ctx.state.unsent.note_offs[mi];
    // A release of the same note still waiting goes first.
    if (pending[note]) {
        // If the old release is still refused, the press is dropped and not recorded. Played
        // first, the new note would be cut off by the release sent later.
        if (!push_note(ctx, mi, note, 0)) return;
        pending.reset(note);
    }
    (void)push_note(ctx, mi, note, velocity);
    note_machines::record_note(ctx, m, note, velocity);
}

void release_key(machines::RackContext& ctx, NoteMachineKey m, std::uint8_t note) {
    const auto mi = static_cast<std::size_t>(m);
    if (mi >= 2 || note > 127) return;
    // A bit, not a queue: releasing the same note twice while the ring is full leaves one release
    // to send.
    if (!push_note(ctx, mi, note, 0)) ctx.state.unsent.note_offs[mi].set(note);
    note_machines::record_note(ctx, m, note, 0);
}

void send_pending_releases(machines::RackContext& ctx) {
    for (std::size_t mi = 0; mi < 2; ++mi) {
        auto& pending = ctx.state.unsent.note_offs[mi];
        for (std::size_t n = 0; n < 128 && pending.any(); ++n) {
            if (!pending[n]) continue;
            // A refusal ends the whole pass; this bit and the later ones stay set for the next
            // call.
            if (!push_note(ctx, mi, static_cast<std::uint8_t>(n), 0)) return;
            pending.reset(n);
        }
    }
}

void set_pitch_bend(machines::RackContext& ctx, NoteMachineKey m, float value) {
    // The finite test comes first because std::clamp would let a NaN through. Seq is ignored here
    // and reads back as 0 below.
    if (!std::isfinite(value) || !ctx.state.shared || m == NoteMachineKey::Seq) return;
    ctx.state.shared->set_f32(wheel_cell(m, cell::PITCH_BEND), std::clamp(value, -1.0f, 1.0f));
}

void set_mod_wheel(machines::RackContext& ctx, NoteMachineKey m, float value) {
    if (!std::isfinite(value) || !ctx.state.shared || m == NoteMachineKey::Seq) return;
    ctx.state.shared->set_f32(wheel_cell(m, cell::MOD_WHEEL), std::clamp(value, 0.0f, 1.0f));
}

float mod_wheel(const machines::RackContext& ctx, NoteMachineKey m) {
    if (!ctx.state.shared || m == NoteMachineKey::Seq) return 0.0f;
    return ctx.state.shared->f32(wheel_cell(m, cell::MOD_WHEEL));
}

float pitch_bend(const machines::RackContext& ctx, NoteMachineKey m) {
    if (!ctx.state.shared || m == NoteMachineKey::Seq) return 0.0f;
    return ctx.state.shared->f32(wheel_cell(m, cell::PITCH_BEND));
}

}  // namespace kestruneplayer::sounds
