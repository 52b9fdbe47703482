/*
 * Plays the track from a moving platter instead of at its own playback speed, and joins that sound
 * to normal playback at both ends. On entry the block is rendered the normal way once and kept for
 * a crossfade; then each frame is read at the platter's position. When the platter has settled,
 * the voice restarts there. The scratch sound then fades out as a short tail or, with key lock,
 * plays on until the stretcher takes over. The stages share `scratching`, the platter, the two
 * scratch caches and the player buffers `pl` and `pr`.
 */
#include "engine/render/state.hpp"

namespace ks_engine::render {

// Reads one frame at a fractional track position by sinc interpolation over cached frames.
// `speed_units` is relative to normal speed and picks the table. No table, or a window wider than
// the cache, gives silence. `missed` is only ever set here, so the caller clears it and can gather
// misses over a whole block.
Frame Renderer::State::scratch_read(ScratchCache& cache, const Voice& v, double position,
                                    double speed_units, bool& missed) {
    const interp::SincTable* t1 = v.sv.table.get();
    const interp::SincTable* t2 = nullptr;
    float w2 = 0.0f;
    if (v.sv.scratch_bank) {
        const auto& limits = interp::SincBank::LIMITS;
        std::size_t k = 8;
        for (std::size_t i = 0; i < limits.size(); ++i) {
            if (limits[i] >= speed_units) {
                k = i;
                break;
            }
        }
        t1 = &v.sv.scratch_bank->table(k);
        // Over the top 6% of a table's speed range the next table is blended in, so that changing
        // speed does not switch tables audibly. With a limit of 2.0 the blend starts at 1.88, is
        // half and half at 1.94 and is complete at 2.0, where the next table takes over alone.
        if (k < 8 && speed_units > 0.94 * limits[k]) {
            t2 = &v.sv.scratch_bank->table(k + 1);
            w2 = static_cast<float>((speed_units - 0.94 * limits[k]) / (0.06 * limits[k]));
            w2 = std::clamp(w2, 0.0f, 1.0f);
        }
    }
    if (!t1) return {};
    const std::size_t half = std::max<std::size_t>(t1->half(), t2 ? t2->half() : 0);
    const std::int64_t base = static_cast<std::int64_t>(std::floor(position));
    // The window covers the larger of the two tables: with half = 16 and base = 100 it runs from
    // 85 to 116, 32 frames.
    const std::int64_t lo = base - static_cast<std::int64_t>(half) + 1;
    const std::int64_t hi = base + static_cast<std::int64_t>(half);  // inclusive
    const std::int64_t width = hi - lo + 1;
    if (width > static_cast<std::int64_t>(ScratchCache::SIZE)) return {};
    // Cached frames already have the stem gains mixed in, so a gain that has moved makes them all
    // stale. A miss also forces a refill, which retries the frames that were read as silence.
    bool refill = cache.missed || cache.voice_id != v.id;
    for (std::size_t k = 0; k < 6 && !refill; ++k)
        if (std::fabs(cache.gains[k] - stem_value[k]) > 1e-6f) refill = true;
    auto read_into = [&](std::int64_t frame) {
        // The cache is circular: frame 1030 sits in slot 6 and frame -1 in slot 1023. A window of
        // at most 1024 frames never uses a slot twice. Frames before the track's start are
        // silence, not misses.
        const std::size_t idx = static_cast<std::size_t>(frame) & (ScratchCache::SIZE - 1);
        if (frame < 0) {
            cache.left[idx] = cache.right[idx] = 0.0f;
            return;
        }
        auto f =
            read_track_frame(pools, v.sv.source, stem_value, static_cast<std::uint64_t>(frame));
        if (!f) {
            cache.missed = true;
            missed = true;
            cache.left[idx] = cache.right[idx] = 0.0f;
            return;
        }
        cache.left[idx] = f->left;
        cache.right[idx] = f->right;
    };
    if (refill || lo < cache.first - static_cast<std::int64_t>(ScratchCache::SIZE) ||
        hi >= cache.first + cache.count + static_cast<std::int64_t>(ScratchCache::SIZE)) {
        cache.missed = false;
        cache.gains = stem_value;
        cache.voice_id = v.id;
        for (std::int64_t f = lo; f <= hi; ++f) read_into(f);
        cache.first = lo;
        cache.count = width;
    } else {
        const std::int64_t old_lo = cache.first;
        const std::int64_t old_hi = cache.first + cache.count - 1;
        // Only frames outside the old window are read. Those in both windows are still in their
        // slots, because the new frames map to other ones.
        for (std::int64_t f = lo; f <= hi; ++f) {
            if (f < old_lo || f > old_hi) read_into(f);
        }
        cache.first = lo;
        cache.count = width;
    }
    float bl[512];
    float br[512];
    auto interp = [&](const interp::SincTable& t) {
        const std::size_t taps = std::min<std::size_t>(t.taps(), 512);
        const std::int64_t first = base - static_cast<std::int64_t>(t.half()) + 1;
        for (std::size_t k = 0; k < taps; ++k) {
            const std::size_t idx = static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) &
                                    (ScratchCache::SIZE - 1);
            bl[k] = cache.left[idx];
            br[k] = cache.right[idx];
        }
        return t.interpolate(position - static_cast<double>(base), {bl, taps}, {br, taps});
    };
    Frame f = interp(*t1);
    if (t2 && w2 > 0.0f) {
        const Frame g = interp(*t2);
        f.left = f.left * (1.0f - w2) + g.left * w2;
        f.right = f.right * (1.0f - w2) + g.right * w2;
    }
    return f;
}

// Starts a scratch on a brake request or on a jog event due in this block. That event stays in the
// list for render_scratch to apply at its own frame.
void Renderer::State::maybe_enter_scratch(std::size_t n) {
    if (scratching || !current) return;
    bool enter = brake_request;
    if (!enter) {
        while (jog_events.count > 0) {
            const scratch::JogEvent& e = jog_events.front();
            if (event_offset(e) >= static_cast<double>(n)) break;
            // A release with no scratch under way has nothing to let go of, so it is dropped.
            if (e.tag == 0 && !e.touch) {
                jog_events.pop_front();
                continue;
            }
            enter = true;
            break;
        }
    }
    if (!enter) return;
    // This block's normal output, for the entry crossfade.
    render_player(n, current->id);
    std::copy_n(pl.data(), n, normal_l.data());
    std::copy_n(pr.data(), n, normal_r.data());
    const double unit_v = unit();
    // The platter takes over at the speed being heard, in source frames per output frame: a 44100
    // Hz track on a 48000 Hz output at speed 1.0 gives 0.91875. A stopped player starts it from
    // rest.
    const double v = (brake_request || (playing && play_target > 0.0f)) ? speed * unit_v : 0.0;
    const double at = heard_position();
    platter.enter(at, v, rate_f, static_cast<double>(current->source_rate));
    tail_active = false;
    entry_counter = 0;
    entry_done = false;
    brake_request = false;
    scratching = true;
    scratch_cache.missed = true;
}

// Needs a current voice. Overwrites `pl` and `pr`, which is why the normal output was copied aside
// on entry.
void Renderer::State::render_scratch(std::size_t n) {
    const Voice& v = *current;
    const double unit_v = native_step(v);
    const double L = static_cast<double>(fade_length);
    bool missed = false;
    const float fade_step = 1.0f / std::max(0.01f * static_cast<float>(rate_f), 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        while (jog_events.count > 0) {
            const scratch::JogEvent& e = jog_events.front();
            const double off = event_offset(e);
            // Events apply at the frame they fall in: offset 10.7 acts before frame 10 is read.
            // Late ones, with a negative offset, act at frame 0, and those past the block wait.
            if (off >= static_cast<double>(n) || std::floor(off) > static_cast<double>(i)) break;
            platter.on_event(e, std::max(off, 0.0) + static_cast<double>(frame_counter));
            jog_events.pop_front();
        }
        for (std::size_t k = 0; k < 6; ++k)
            stem_value[k] += (stem_target[k] - stem_value[k]) * stem_coef;
        speed += (rate_cmd * bend - speed) * speed_coef;
        const double sp = std::fabs(platter.velocity) / unit_v;
        Frame f = scratch_read(scratch_cache, v, platter.position, sp, missed);
        const float tg = next_track_gain();
        scratch_fade = ramp(scratch_fade, scratch_fade_t, fade_step);
        // Below 8% of normal speed the sound fades with a smooth curve, since a still platter
        // would otherwise hold one sample value. At 4%, x is 0.5 and the gain is 0.5.
        const float x = static_cast<float>(std::min(sp / 0.08, 1.0));
        const float g = tg * (3.0f - 2.0f * x) * x * x * scratch_fade;
        f.left *= g;
        f.right *= g;
        if (!entry_done) {
            const double c = static_cast<double>(entry_counter + i);
            if (c < L) {
                const double s = std::pow(std::sin(std::numbers::pi / 2.0 * c / L), 2.0);
                f.left = static_cast<float>(f.left * s + normal_l[i] * (1.0 - s));
                f.right = static_cast<float>(f.right * s + normal_r[i] * (1.0 - s));
            }
        }
        pl[i] = f.left;
        pr[i] = f.right;
        positions[i] = NAN_F64;
        const double target = playing ? speed * unit_v : 0.0;
        // Spin-up and brake times are at least 3 ms, and a value that is not finite counts as 3
        // ms, so the divisions below stay finite.
        auto limit_time = [](float t) {
            double s = std::isfinite(t) ? static_cast<double>(t) : 0.003;
            return std::max(s, 0.003);
        };
        const double up = limit_time(shared->jog.spin_up.load(std::memory_order_relaxed));
        const double down = limit_time(shared->jog.brake.load(std::memory_order_relaxed));
        const double base = std::max(std::fabs(speed * unit_v), 1e-9);
        (void)platter.follow(static_cast<double>(i + frame_counter), target, base / (up * rate_f),
                             base / (down * rate_f));
        // At either end of the track only the outward velocity is cancelled, so the platter can
        // still be turned back.
        if (platter.position < 0.0) {
            platter.position = 0.0;
            if (platter.velocity < 0.0) platter.velocity = 0.0;
        }
        if (auto end = known_end(pools, v); end && platter.position > *end) {
            platter.position = *end;
            if (platter.velocity > 0.0) platter.velocity = 0.0;
        }
    }
    if (!entry_done) {
        entry_counter += n;
        if (static_cast<double>(entry_counter) >= L) entry_done = true;
    }
    if (missed) ++misses;
}

void Renderer::State::leave_scratch_check() {
    if (!scratching || !current) {
        if (!current) scratching = false;
        return;
    }
    // A new track ends the scratch even under the hand, while a seek waits for the release. The
    // fade itself runs in render_scratch, and a later call finds it at zero.
    if (pending || (pending_seek && !platter.touched())) scratch_fade_t = 0.0f;
    if (scratch_fade <= 0.0f) {
        scratch_fade = scratch_fade_t = 1.0f;
        ks_active = false;
        Voice v = *current;
        restart_voice(std::move(v), platter.position);
        play_level = 0.0f;
        play_target = playing ? 1.0f : 0.0f;
        scratching = false;
        return;
    }
    if (!entry_done || platter.touched()) return;
    const double target = playing ? speed * unit() : 0.0;
    const auto end = known_end(pools, *current);
    const bool at_end = end && platter.position >= *end;
    // The velocity must equal the target exactly. At the track's end the clamp in render_scratch
    // holds it at zero, so that case is let through separately.
    if (!((playing && at_end) || platter.velocity == target)) return;
    Voice v = *current;
    if (!playing) {
        ks_active = false;
        restart_voice(std::move(v), platter.position);
        play_level = play_target = 0.0f;
        scratching = false;
        return;
    }
    if (key_switch && stretcher && std::fabs(rate_cmd - 1.0) > 1e-4 && !at_end) {
        // Key-locked playback takes over once primed; the scratch sound
        // carries on meanwhile.
        restart_voice(std::move(v), platter.position);
        ks_active = true;
        handback = true;
        handback_done = 0;
        return;
    }
    ks_active = false;
    restart_voice(std::move(v), platter.position);
    start_release_tail();
    scratching = false;
}

// The voice starts at full level because release_tail does the fading. The tail runs on from the
// platter's last position at a constant velocity, through its own cache.
void Renderer::State::start_release_tail() {
    play_level = 1.0f;
    play_target = 1.0f;
    tail_active = true;
    tail_pos = platter.position;
    tail_step = platter.velocity;
    tail_done = 0;
    tail_cache.missed = true;
}

void Renderer::State::handback_step(std::size_t n) {
    if (!current) {
        handback = false;
        scratching = false;
        return;
    }
    if (platter.touched()) {
        // Grabbed again before the hand-back finished: back to scratching.
        handback = false;
        ks_active = false;
        ks_primed = false;
        priming.reset();
        return;
    }
    if (!ks_primed) {
        // 0 means not ready: the scratch sound stands for this block and priming goes on at the
        // next call. 2 gives up on key lock and goes to plain playback with a release tail.
        const int r = prime(n);
        if (r == 0) return;
        if (r == 2) {
            ks_active = false;
            handback = false;
            Voice v = *current;
            restart_voice(std::move(v), platter.position);
            start_release_tail();
            scratching = false;
            return;
        }
        play_level = play_target = 1.0f;
        switch_level = switch_target = 1.0f;
        handback_done = 0;
    }
    // The scratch output of this block, then the key-locked output over it.
    std::copy_n(pl.data(), n, normal_l.data());
    std::copy_n(pr.data(), n, normal_r.data());
    render_key_locked(n, current->id);
    const std::uint64_t L = fade_length;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = handback_done + i;
        double w = 1.0;
        // The stretcher's output counts only once its latency has passed. With a latency of 1000
        // and L = 192, w is 0 up to frame 999, 0.5 at 1096 and 1 from 1192.
        if (k < output_latency) {
            w = 0.0;
        } else if (k - output_latency < L) {
            const double x = static_cast<double>(k - output_latency) / static_cast<double>(L);
            w = std::pow(std::sin(std::numbers::pi / 2.0 * x), 2.0);
        }
        pl[i] = static_cast<float>(pl[i] * w + normal_l[i] * (1.0 - w));
        pr[i] = static_cast<float>(pr[i] * w + normal_r[i] * (1.0 - w));
        positions[i] = NAN_F64;
    }
    handback_done += n;
    if (handback_done >= output_latency + L) {
        handback = false;
        scratching = false;
    }
}

void Renderer::State::release_tail(std::size_t n) {
    if (!tail_active || !current) {
        tail_active = false;
        return;
    }
    const std::uint64_t L = fade_length;
    const double unit_v = native_step(*current);
    bool missed = false;
    for (std::size_t i = 0; i < n && tail_done < L; ++i, ++tail_done) {
        const double sp = std::fabs(tail_step) / unit_v;
        const Frame t = scratch_read(tail_cache, *current, tail_pos, sp, missed);
        const double w = std::pow(std::sin(std::numbers::pi / 2.0 * static_cast<double>(tail_done) /
                                           static_cast<double>(L)),
                                  2.0);
        const double x = std::min(sp / 0.08, 1.0);
        // scratch_read applies only the stem gains, so the low-speed fade and the track gain are
        // added here. `track_gain` is read as it stands, because next_track_gain would advance its
        // glide again.
        const double g = (3.0 - 2.0 * x) * x * x * track_gain;
        pl[i] = static_cast<float>(pl[i] * w + t.left * (1.0 - w) * g);
        pr[i] = static_cast<float>(pr[i] * w + t.right * (1.0 - w) * g);
        tail_pos += tail_step;
    }
    if (tail_done >= L) tail_active = false;
    if (missed) ++misses;
}

}  // namespace ks_engine::render
