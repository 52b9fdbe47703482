#include "engine/render/state.hpp"

#include <cmath>

namespace ks_engine::render {

namespace {

// What a run of steady frames read from a voice's window needs.
struct SteadyRun {
    const interp::SincTable* table = nullptr;
    const FrameWindow* window = nullptr;
    const pool::StreamPool* track = nullptr;
    std::uint32_t stream = 0;
    double step = 0.0;
    double source_rate = 1.0;
    bool valid = false;
    bool loop_on = false;
    double loop_end = 0.0;
    float gain = 1.0f;        // the player's play and switch levels
    float track_gain = 1.0f;  // the track's
    float* left = nullptr;
    float* right = nullptr;
    double* positions = nullptr;
};

// Where a run stopped: every frame done; at a frame the window does not
// hold the short way (not rendered; its position is written); or after the
// frame that passed the loop's end or the track's (rendered without the
// gains, which render_normal's steps give it).
enum class RunStop { Done, Long, Moved };

// Frame `i` of the run, read as `x`, the position having moved on to `p`:
// times the gains, or, when `p` passed the loop's end or the track's, as
// read (render_normal's steps give it the gains), answering false.
[[gnu::always_inline]] inline bool store_frame(const SteadyRun& run, interp::StereoFrame x, double p,
                                               std::size_t i) noexcept {
    Frame f{};
    f.left += x.left * 1.0f;
    f.right += x.right * 1.0f;
    const pool::StreamEnd track_end = run.track->end_of(run.stream);
    if ((run.loop_on && p >= run.loop_end) ||
        (track_end.set && p >= static_cast<double>(track_end.frame))) {
        run.left[i] = f.left;
        run.right[i] = f.right;
        return false;
    }
    f.left *= run.gain;
    f.right *= run.gain;
    run.left[i] = f.left * run.track_gain;
    run.right[i] = f.right * run.track_gain;
    return true;
}

// Frames from `i` while each is steadily read from the window (see
// steady_reading_in_window) and moves neither past the loop nor past the
// track's end: the frame steady_frame gives, times the gains, in one pass
// with the reading inlined.
[[gnu::always_inline]] inline RunStop run_frames(const SteadyRun& run, double& position,
                                                 std::size_t& i, std::size_t n) noexcept {
    const interp::SincTable& table = *run.table;
    const FrameWindow& w = *run.window;
    const std::uint64_t taps = table.taps();
    const auto kernel = static_cast<std::int64_t>(std::min<std::uint64_t>(taps, MAX_KERNEL_TAPS));
    const auto half = static_cast<std::int64_t>(table.half());
    const bool exact = table.exact();
    const bool mirrored = table.mirrored();
    const std::int64_t start = w.start;
    const std::int64_t end = w.end;
    double p = position;
    RunStop stop = RunStop::Done;
    for (; i < n; ++i) {
        run.positions[i] = run.valid ? p / run.source_rate : NAN_F64;
        // Here the floor of the position is its truncation.
        if (!(p >= 0.0 && p < 4503599627370496.0)) {
            stop = RunStop::Long;
            break;
        }
        const auto whole = static_cast<std::int64_t>(p);
        const double fraction = p - static_cast<double>(whole);
        const std::int64_t first = whole - half + 1;
        if ((fraction == 0.0 && exact) || first < start || first + kernel > end) {
            stop = RunStop::Long;
            break;
        }
        const auto at = static_cast<std::size_t>(first & (FrameWindow::SPAN - 1));
        const float* wl = w.left.data() + at;
        const float* wr = w.right.data() + at;
        const interp::SincTable::Phase phase = interp::SincTable::unit_phase(fraction);
        // Each frame's phase lies far from the last one's in the table:
        // the rows two frames on are fetched while this one mixes.
        const double ahead = p + 2.0 * run.step;
        const double ahead_fraction = ahead - interp::floor_of(ahead);
        interp::StereoFrame x;
        if (mirrored) {
            // The rows above the middle one from their mirrors below it:
            // a block reads half the table.
            table.prefetch_mirrored(ahead_fraction);
            if (phase.row >= interp::SincTable::PHASES / 2) {
                const std::uint64_t below = interp::SincTable::PHASES - 1 - phase.row;
                const float* b = table.row(below).data();
                x = interp::detail::blend_taps<true>(b + taps, b, phase.blend, wl, wr, taps);
            } else {
                const float* a = table.row(phase.row).data();
                x = interp::detail::blend_taps(a, a + taps, phase.blend, wl, wr, taps);
            }
        } else {
            table.prefetch(ahead_fraction);
            const float* a = table.row(phase.row).data();
            x = interp::detail::blend_taps(a, a + taps, phase.blend, wl, wr, taps);
        }
        p += run.step;
        if (!store_frame(run, x, p, i)) {
            ++i;
            stop = RunStop::Moved;
            break;
        }
    }
    position = p;
    return stop;
}

[[gnu::target("avx2")]] RunStop run_frames_avx2(const SteadyRun& run, double& position,
                                                std::size_t& i, std::size_t n) noexcept {
    return run_frames(run, position, i, n);
}

RunStop run_frames_plain(const SteadyRun& run, double& position, std::size_t& i,
                         std::size_t n) noexcept {
    return run_frames(run, position, i, n);
}

// run_frames for a reading on the phase rows (see interp::PhaseRows, put
// on the position by prepare()): each frame applies one made row, and the
// position moves by whole frames and phases, so that it never drifts off
// the rows. The same frames, gains and stops as run_frames.
[[gnu::always_inline]] inline RunStop run_phased(const SteadyRun& run,
                                                 const interp::PhaseRows& rows,
                                                 double& position, std::size_t& i,
                                                 std::size_t n) noexcept {
    const FrameWindow& w = *run.window;
    const std::uint64_t taps = rows.taps();
    const auto kernel = static_cast<std::int64_t>(std::min<std::uint64_t>(taps, MAX_KERNEL_TAPS));
    const auto half = static_cast<std::int64_t>(taps / 2);
    const interp::PhaseRows::Ratio ratio = rows.ratio();
    const std::uint64_t q = ratio.phases;
    const auto step_whole = static_cast<std::int64_t>(ratio.whole);
    // The phase two frames on, whose row is fetched while this one mixes.
    const std::uint64_t ahead_part = (2 * ratio.part) % q;
    const std::int64_t start = w.start;
    const std::int64_t end = w.end;
    std::int64_t whole = rows.whole();
    std::uint64_t j = rows.phase();
    double p = static_cast<double>(whole) + rows.fraction(j);
    RunStop stop = RunStop::Done;
    for (; i < n; ++i) {
        run.positions[i] = run.valid ? p / run.source_rate : NAN_F64;
        const std::int64_t first = whole - half + 1;
        if (first < start || first + kernel > end) {
            stop = RunStop::Long;
            break;
        }
        const auto at = static_cast<std::size_t>(first & (FrameWindow::SPAN - 1));
        std::uint64_t ahead = j + ahead_part;
        if (ahead >= q) ahead -= q;
        const auto* bytes = reinterpret_cast<const char*>(rows.row(ahead));
        for (std::size_t b = 0; b < taps * sizeof(float); b += 64) __builtin_prefetch(bytes + b, 0, 3);
        const interp::StereoFrame x =
            interp::detail::apply_taps(rows.row(j), w.left.data() + at, w.right.data() + at, taps);
        whole += step_whole;
        j += ratio.part;
        if (j >= q) {
            j -= q;
            ++whole;
        }
        p = static_cast<double>(whole) + rows.fraction(j);
        if (!store_frame(run, x, p, i)) {
            ++i;
            stop = RunStop::Moved;
            break;
        }
    }
    position = p;
    return stop;
}

[[gnu::target("avx2")]] RunStop run_phased_avx2(const SteadyRun& run,
                                                const interp::PhaseRows& rows, double& position,
                                                std::size_t& i, std::size_t n) noexcept {
    return run_phased(run, rows, position, i, n);
}

RunStop run_phased_plain(const SteadyRun& run, const interp::PhaseRows& rows, double& position,
                         std::size_t& i, std::size_t n) noexcept {
    return run_phased(run, rows, position, i, n);
}

}  // namespace

void Renderer::State::restart_voice(Voice v, double position) {
    fade_out.reset();
    v.sv.position = position;
    v.sv.step = native_step(v) * speed;
    v.sv.fade = Fade::Steady;
    v.sv.fade_count = 0;
    v.sv.waiting = false;
    current = std::move(v);
    ks_primed = false;
    priming.reset();
}

void Renderer::State::start_voice(Voice v, double position) {
    shared->seek_target.store(NONE_F64, std::memory_order_relaxed);
    if (ks_active) {
        if (!ks_primed || (play_level <= 0.0f && play_target <= 0.0f)) {
            restart_voice(std::move(v), position);
        } else {
            pending_switch = PendingSwitch{std::move(v), position};
            switch_target = 0.0f;
        }
        return;
    }
    const double step = native_step(v);
    hand_over(current, fade_out, std::move(v), position, step, play_level);
}

void Renderer::State::pending_steps() {
    if (pending && blocks_ready(pools, pending->sv.source, pending_start)) {
        Voice v = std::move(*pending);
        pending.reset();
        const std::uint64_t id = v.id;
        start_voice(std::move(v), pending_start);
        if (playing) play_target = 1.0f;
        // The event can be taken before this block ends and publishes: it is
        // read with the started voice's position, not the last track's.
        if (const double h = heard_position(); std::isfinite(h))
            shared->play_position.store(h, std::memory_order_relaxed);
        push_event(RenderEventKind::Started, id);
    }
    if (pending_seek) {
        if (!current) {
            pending_seek.reset();
        } else if (play_target <= 0.0f && play_level > 0.0f && !ks_active) {
            // Still fading out after a pause or stop: jump once silent, so
            // the voice is left exactly at the target.
        } else if (blocks_ready(pools, current->sv.source, *pending_seek)) {
            const double target = *pending_seek;
            pending_seek.reset();
            if (loop_on && (target < loop_start || target >= loop_end)) loop_on = false;
            Voice copy = *current;
            start_voice(std::move(copy), target);
        }
    }
}

Frame Renderer::State::read_frame() {
    for (std::size_t k = 0; k < 6; ++k)
        stem_value[k] += (stem_target[k] - stem_value[k]) * stem_coef;
    // The stretcher makes the speed itself: its input is read at the
    // track's own pitch, and the speed glides per output frame instead.
    if (!ks_feeding) speed += (rate_cmd * bend - speed) * speed_coef;
    const double read_speed = ks_feeding ? 1.0 : speed;
    Frame f{};
    if (fade_out) {
        fade_out->sv.step = native_step(*fade_out) * read_speed;
        const Frame a = stream_frame(pools, fade_out->sv, fade_length, misses, stem_value);
        f.left += a.left;
        f.right += a.right;
        if (fade_out->sv.ended()) fade_out.reset();
    }
    if (!current) return f;
    current->sv.step = native_step(*current) * read_speed;
    const Frame b = stream_frame(pools, current->sv, fade_length, misses, stem_value);
    f.left += b.left;
    f.right += b.right;
    current_moved();
    return f;
}

void Renderer::State::current_moved() {
    if (loop_on && !current->sv.ended() && current->sv.position >= loop_end) {
        const double length = loop_end - loop_start;
        const double at = loop_start + std::fmod(current->sv.position - loop_end, length);
        Voice copy = *current;
        start_voice(std::move(copy), at);
    }
    if (!current) return;
    if (auto end = known_end(pools, *current); end && current->sv.position >= *end) {
        if (stop_at_end || !next) {
            current->sv.position = *end;
            playing = false;
            play_level = play_target = 0.0f;
            push_event(RenderEventKind::Ended, current->id);
        } else {
            const double over = current->sv.position - *end;
            Voice v = std::move(*next);
            next.reset();
            v.sv.position = over * static_cast<double>(v.source_rate) /
                            static_cast<double>(current->source_rate);
            v.sv.step = native_step(v);
            v.sv.fade = Fade::Steady;
            v.sv.fade_count = 0;
            v.sv.waiting = false;
            const std::uint64_t id = v.id;
            current = std::move(v);
            loop_on = false;
            push_event(RenderEventKind::Advanced, id);
        }
    }
}

double Renderer::State::heard_position() const {
    if (scratching) return platter.position;
    if (!current) return NAN_F64;
    if (priming) {
        return priming->start + static_cast<double>(priming->elapsed) * priming->step;
    }
    if (ks_active && ks_primed) return key_locked_position(key_locked_held(), 0.0);
    return current->sv.position;
}

bool Renderer::State::steady_player() const {
    if (!(play_level > 0.0f) || ramp(play_level, play_target, play_step) != play_level) return false;
    if (ramp(switch_level, switch_target, switch_step) != switch_level) return false;
    if (ks_feeding || fade_out || !current) return false;
    const StreamVoice& sv = current->sv;
    if (!sv.table || sv.waiting || sv.fade != Fade::Steady) return false;
    if (speed + (rate_cmd * bend - speed) * speed_coef != speed) return false;
    for (std::size_t k = 0; k < 6; ++k)
        if (stem_value[k] + (stem_target[k] - stem_value[k]) * stem_coef != stem_value[k])
            return false;
    return current->id == track_last_id &&
           track_gain + (current->gain - track_gain) * track_coef == track_gain;
}

std::size_t Renderer::State::render_steady(std::size_t n, std::uint64_t id0, float* l, float* r,
                                           double* pos) {
    // Every smoothed value stands where its next step would leave it, so a
    // frame here is the frame render_normal makes, without the steps.
    Voice& v = *current;
    v.sv.step = native_step(v) * speed;
    const bool valid = frame_position_valid(id0);
    const double source_rate = static_cast<double>(v.source_rate);
    const float g = play_level * switch_level;
    const float tg = track_gain;
    const pool::StreamPool& track = *pools.tracks[v.sv.source.slot];
    // A track without stems reads most frames straight from its window.
    const bool windowed = v.sv.source.stem_count == 0;
    const std::uint64_t key = window_key(v.sv.source);
    // The table's rows back into the caches in one run, where other work
    // took them and the block reads them: not for exact frames at a whole
    // step (an exact table there returns source frames and reads no row).
    const interp::SincTable& table = *v.sv.table;
    const bool whole_steps = v.sv.step == interp::floor_of(v.sv.step) &&
                             v.sv.position == interp::floor_of(v.sv.position);
    // A steady step of a few phases reads the rows made for them instead.
    const bool phased = windowed && phase_rows.prepare(table, v.sv.step, v.sv.position);
    if (phased) {
        if (caches_taken && 2 * n >= phase_rows.ratio().phases) phase_rows.fetch_rows();
    } else if (caches_taken && !(table.exact() && whole_steps) && table.worth_fetching(n)) {
        table.fetch_rows(table.mirrored());
    }
    SteadyRun run;
    run.table = &table;
    run.window = &v.sv.window;
    run.track = &track;
    run.stream = v.sv.source.stream;
    run.step = v.sv.step;
    run.source_rate = source_rate;
    run.valid = valid;
    run.loop_on = loop_on;
    run.loop_end = loop_end;
    run.gain = g;
    run.track_gain = tg;
    run.left = l;
    run.right = r;
    run.positions = pos;
    const bool avx2 = interp::uses_avx2();
    std::size_t i = 0;
    while (i < n) {
        if (windowed && v.sv.window.key == key) {
            double position = v.sv.position;
            RunStop stop;
            if (phased && phase_rows.prepare(table, run.step, position)) {
                stop = avx2 ? run_phased_avx2(run, phase_rows, position, i, n)
                            : run_phased_plain(run, phase_rows, position, i, n);
            } else {
                stop = avx2 ? run_frames_avx2(run, position, i, n)
                            : run_frames_plain(run, position, i, n);
            }
            v.sv.position = position;
            if (stop == RunStop::Done) break;
            if (stop == RunStop::Moved) {
                // The loop's jump or the track's end, as render_normal takes
                // them; the frames after it go the long way.
                current_moved();
                const float gain = play_level * switch_level;
                const float track_now = next_track_gain();
                l[i - 1] = l[i - 1] * gain * track_now;
                r[i - 1] = r[i - 1] * gain * track_now;
                return i;
            }
        } else {
            pos[i] = valid ? v.sv.position / source_rate : NAN_F64;
        }
        // A frame the window does not hold, or of a track with stems. A
        // missing frame: render_normal starts the wait with this frame.
        Frame b;
        if (!steady_frame(pools, v.sv, stem_value, b)) break;
        Frame f{};
        f.left += b.left;
        f.right += b.right;
        const pool::StreamEnd end = track.end_of(v.sv.source.stream);
        if ((loop_on && v.sv.position >= loop_end) ||
            (end.set && v.sv.position >= static_cast<double>(end.frame))) {
            current_moved();
            const float gain = play_level * switch_level;
            f.left *= gain;
            f.right *= gain;
            const float track_now = next_track_gain();
            l[i] = f.left * track_now;
            r[i] = f.right * track_now;
            return i + 1;
        }
        f.left *= g;
        f.right *= g;
        l[i] = f.left * tg;
        r[i] = f.right * tg;
        ++i;
    }
    return i;
}

void Renderer::State::render_normal(std::size_t n, std::uint64_t id0, float* l, float* r,
                                    double* pos) {
    std::size_t i = steady_player() ? render_steady(n, id0, l, r, pos) : 0;
    for (; i < n; ++i) {
        play_level = ramp(play_level, play_target, play_step);
        pos[i] = frame_position_valid(id0)
                     ? current->sv.position / static_cast<double>(current->source_rate)
                     : NAN_F64;
        switch_level = ramp(switch_level, switch_target, switch_step);
        Frame f{};
        if (play_level > 0.0f || play_target > 0.0f) {
            f = read_frame();
            const float g = play_level * switch_level;
            f.left *= g;
            f.right *= g;
        }
        const float tg = next_track_gain();
        l[i] = f.left * tg;
        r[i] = f.right * tg;
    }
}

void Renderer::State::render_player(std::size_t n, std::uint64_t id0) {
    // Key-lock switching.
    const bool wanted = key_lock_wanted();
    if (wanted != ks_active && !pending_switch) {
        if (play_level > 0.0f || play_target > 0.0f) {
            pending_switch = PendingSwitch{};
            switch_target = 0.0f;
        } else {
            set_key_lock_active(wanted);
        }
    }
    if (pending_switch && switch_level <= 0.0f) {
        PendingSwitch ps = std::move(*pending_switch);
        pending_switch.reset();
        if (ps.voice)
            restart_voice(std::move(*ps.voice), ps.position);
        else
            set_key_lock_active(key_lock_wanted());
        switch_target = 1.0f;
    }
    if (ks_active) {
        render_key_locked(n, id0);
        return;
    }
    render_normal(n, id0, pl.data(), pr.data(), positions.data());
}

}  // namespace ks_engine::render
