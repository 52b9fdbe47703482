/*
 * Plays one preview voice at a time and fades between voices. Commands record what is wanted, and
 * a load or seek waits until the block step finds its blocks ready and starts it. Each frame then
 * moves the level one step towards its target and adds the outgoing voice to the current one. The
 * block step has to run before the block's frames, and publishing comes after them.
 */
#include "engine/render/preview_voice.hpp"

#include <algorithm>
#include <cmath>

namespace ks_engine::render::detail {

void Preview::reset(std::uint32_t output_rate) {
    current.reset();
    fade_out.reset();
    pending.reset();
    pending_seek.reset();
    playing = false;
    level = target = 0.0f;
    rate = output_rate;
    // A full fade takes 10 ms: at 48000 the step is 1/480. The lower bound of 1 keeps a rate of
    // zero from dividing by zero.
    step = 1.0f / std::max(0.01f * static_cast<float>(output_rate), 1.0f);
    fade_length = fade_frames(output_rate);
}

void Preview::command(RtCommand::Preview& p) {
    switch (p.sub) {
        case 0:
            if (!p.voice) break;
            pending = voice_of(std::move(*p.voice), rate);
            pending_start = std::max(p.position, 0.0);
            // NaN and positive infinity pass through the max above, so they are caught here.
            if (!std::isfinite(pending_start)) pending_start = 0.0;
            pending_seek.reset();
            playing = false;
            target = 0.0f;
            break;
        case 1:
            playing = true;
            // While a load waits the target stays at zero, so the old voice is not raised again;
            // pre_step raises it once the new one starts.
            if (!pending) target = 1.0f;
            break;
        case 2:
            playing = false;
            target = 0.0f;
            break;
        case 3:
            playing = false;
            pending.reset();
            pending_seek.reset();
            target = 0.0f;
            if (current) {
                current->sv.fade = Fade::FadingOut;
                current->sv.fade_count = 0;
                fade_out = std::move(current);
                current.reset();
            }
            break;
        case 4:
            if (std::isfinite(p.position)) pending_seek = std::max(p.position, 0.0);
            break;
        default:
            break;
    }
}

void Preview::start(Voice v, double position) {
    if (status) status->seek_target.store(NONE_F64, std::memory_order_relaxed);
    // Source frames per output frame: 44100 into 48000 gives 0.91875. This local hides the level
    // step of the same name.
    const double step = static_cast<double>(v.source_rate) / static_cast<double>(rate);
    hand_over(current, fade_out, std::move(v), position, step, level);
}

void Preview::pre_step() {
    if (!attached()) return;
    if (pending && blocks_ready(pools, pending->sv.source, pending_start)) {
        Voice v = std::move(*pending);
        // A moved-from optional still holds a value; without the reset the load would start again
        // next block.
        pending.reset();
        start(std::move(v), pending_start);
        if (playing) target = 1.0f;
    }
    if (pending_seek) {
        if (!current) {
            pending_seek.reset();
        } else if (blocks_ready(pools, current->sv.source, *pending_seek)) {
            const double at = *pending_seek;
            pending_seek.reset();
            Voice copy = *current;
            start(std::move(copy), at);
        }
    }
}

std::pair<float, float> Preview::frame() {
    level = ramp(level, target, step);
    Frame out{};
    Frame faded{};
    if ((level > 0.0f || target > 0.0f || fade_out) && fade_out) {
        faded = stream_frame(pools, fade_out->sv, fade_length, misses, UNITY_GAINS);
        if (fade_out->sv.ended()) fade_out.reset();
    }
    // Once a pause has faded out, the stream is no longer read, so its position stands still.
    if ((level > 0.0f || target > 0.0f) && current) {
        out = stream_frame(pools, current->sv, fade_length, misses, UNITY_GAINS);
        if (auto end = known_end(pools, *current); end && current->sv.position >= *end) {
            current->sv.position = *end;
            playing = false;
            // The level is applied below, so the current voice is already silent in this frame.
            level = target = 0.0f;
        }
    }
    const float g = current ? current->gain : 1.0f;
    return {(out.left * level + faded.left) * g, (out.right * level + faded.right) * g};
}

void Preview::publish() {
    if (!attached()) return;
    status->focused_slot.store(current ? current->sv.source.slot : shared::Shared::NO_SLOT,
                               std::memory_order_relaxed);
    status->rendering_id.store(current ? current->id : 0, std::memory_order_relaxed);
    if (current) {
        status->play_position.store(current->sv.position, std::memory_order_relaxed);
        status->source_rate.store(current->source_rate, std::memory_order_relaxed);
    }
    status->playing.store(playing, std::memory_order_relaxed);
    std::uint32_t busy = 0;
    for (const auto* v : {&current, &fade_out, &pending}) {
        // One bit per slot: slots 0 and 3 give 9.
        if (*v) busy |= 1u << (*v)->sv.source.slot;
    }
    status->busy_streams.store(busy, std::memory_order_relaxed);
    misses = 0;
}

}  // namespace ks_engine::render::detail
