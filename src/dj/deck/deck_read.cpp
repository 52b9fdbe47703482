// The deck's block: controls, speed and key, the varispeed path with its two
// read heads, fetching frames from the pools, and the status written back.

#include "dj/deck/deck.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ks_dj::deck {

namespace {

// Bounds the two stack buffers in fetch_at, which clamps its tap count to this, so a frame is
// fetched without allocating.
constexpr std::size_t MAX_TAPS = 512;

float load(const std::atomic<float>& v) {
    return v.load(std::memory_order_relaxed);
}

// The cell keeps its last finite value when the new one is not. The test comes after the
// narrowing, since a large double can become infinite as a float.
template <typename T>
void store_if_finite(std::atomic<float>& cell, T value) {
    const float f = static_cast<float>(value);
    if (std::isfinite(f)) cell.store(f, std::memory_order_relaxed);
}

}  // namespace

// A limit belongs to the table below it: 1.02 gives 0, 1.03 gives 1, 1.3 gives 2. The readers of
// the stream's tables clamp the index to the last one they have.
int Deck::table_for_speed(double speed) const noexcept {
    if (speed <= 1.02) return 0;
    if (speed <= 1.224) return 1;
    if (speed <= 1.53) return 2;
    return 3;
}

BlockReport Deck::render(std::span<float> left, std::span<float> right, std::uint64_t start_time_ns,
                         std::uint64_t start_frame, double ns_per_frame) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), BLOCK});
    // The later paths return or break early and leave the rest of the block as it is, so it must
    // start as silence.
    std::fill_n(left.data(), n, 0.0f);
    std::fill_n(right.data(), n, 0.0f);

    // Controls.
    double target = sync_active_ ? sync_rate_
                                 : static_cast<double>(load(controls_.rate)) *
                                       static_cast<double>(load(controls_.nudge));
    // std::clamp lets a NaN through, and a NaN would then stay in speed_ for good, so this test
    // comes first.
    if (!std::isfinite(target)) target = 1.0;
    target = std::clamp(target, 0.25, 2.5);
    double shift = static_cast<double>(load(controls_.key_shift));
    if (!std::isfinite(shift)) shift = 0.0;
    shift = std::clamp(shift, -12.0, 12.0);
    const bool keylock_switch = switch_on(load(controls_.keylock));
    const bool asked = keylock_switch || std::fabs(shift) > 0.01;

    // Speed: a one-pole glide of 15 ms, once a block.
    speed_ += (target - speed_) *
              (1.0 - std::exp(-static_cast<double>(n) / (0.015 * static_cast<double>(rate_))));
    // The glide alone only nears its target: 72 frames at 48000 Hz cover 1 - exp(-72 / 720), about
    // 9.5 percent of the gap. Snapping ends it, so the step holds still and the stretcher is no
    // longer given a new speed each block.
    if (std::fabs(speed_ - target) < 0.000001) speed_ = target;

    // A silent deck with no fade action under way can change path at once. Otherwise
    // keylock_active_ stays, and the wish goes down to fade_action_step as asked_mode.
    if (silent() && fade_action_ == FadeAction::None) keylock_active_ = asked;

    // The pitch factor: the shift, times the speed without key lock.
    keylock_switch_ = keylock_switch;
    shift_ = shift;
    const double t = std::exp2(shift / 12.0) * (keylock_switch ? 1.0 : speed_);
    if (std::fabs(t - transpose_) > 0.00001) transpose_ = t;

    // Waits for silence, so a playing track is not replaced while heard. It runs before
    // beat_report, which then describes whatever stream is in place.
    if (silent() && !platter_active_) install_staged();

    // Taken before any audio is rendered, while position_ still stands where the last block left
    // it.
    const BlockReport report = beat_report();

    // Block clock and jog events.
    ns_per_frame_ = std::max(ns_per_frame, 0.001);
    // With the sample clock, time is counted in frames, on the same scale as the end time that
    // write_status stores for the jog.
    block_start_ns_ =
        controls_.jog.sample_clock.load(std::memory_order_relaxed)
            ? static_cast<std::uint64_t>(static_cast<double>(start_frame) * ns_per_frame_)
            : start_time_ns;
    controls_.jog.drain(events_);

    // Switching flux off during a scratch takes effect only once the platter is inactive, so the
    // return position survives until then.
    if (!switch_on(load(controls_.flux)) && !platter_active_) {
        flux_running_ = false;
        flux_return_ = false;
    }

    // Jog events are dropped here, so that none gathered without a track acts on the next one.
    if (!stream_ || !stretcher_) {
        events_.count = 0;
        platter_active_ = false;
        braking_ = false;
    } else if (platter_active_ || braking_ || scratch_due(n)) {
        if (!platter_active_) enter_scratch();
        render_scratch(left.data(), right.data(), n, asked);
    } else {
        render_normal(left.data(), right.data(), n, asked, false);
        mix_release_tail(left.data(), right.data(), n);
        // Moves on by the source frames that this block's speed covers, wherever the heads are. At
        // speed 1, a 44100 Hz track on a 48000 Hz deck gains 0.91875 per output frame.
        if (flux_running_ && playing_ && volume_.target > 0.0f) {
            flux_position_ += speed_ * (static_cast<double>(stream_->source_rate) / rate_f_) *
                              static_cast<double>(n);
        }
    }

    write_status(n, start_frame, ns_per_frame_);
    return report;
}

void Deck::render_normal(float* left, float* right, std::size_t n, bool asked_mode,
                         bool hold_seek) noexcept {
    if (!hold_seek) {
        flux_return_step();
        pending_seek_step();
        // A return ends only when no seek is left pending, so one that has to wait keeps the flux
        // running into the next block.
        if (flux_return_ && !seek_pending_) {
            flux_return_ = false;
            flux_running_ = false;
        }
    }
    fade_action_step(asked_mode);
    // Chosen by the mode in force, not by asked_mode: the two differ while a change waits for the
    // deck to fall silent.
    if (keylock_active_)
        render_keylock(left, right, n);
    else
        render_varispeed(left, right, n);
    end_of_stream_step();
}

void Deck::render_varispeed(float* left, float* right, std::size_t n) noexcept {
    const double r = static_cast<double>(stream_->source_rate) / rate_f_;
    const double step = speed_ * r;
    const int table = table_for_speed(speed_);
    last_table_ = table;
    if (levels_settled()) {
        // Steady levels: one gain for the block, and none read while silent.
        const float g = volume_.current * gain_ * fade_.current;
        // At zero volume nothing is read, so the head stands still and a paused deck keeps its
        // place.
        if (!(volume_.current == 0.0f && volume_.target == 0.0f)) {
            // read_run does the whole block or reports false before it writes output or moves the
            // head, so the loop below can start from the same position.
            if (read_run(step, table, left, right, n)) {
                for (std::size_t i = 0; i < n; ++i) {
                    left[i] *= g;
                    right[i] *= g;
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    const StereoFrame f = read_frame(step, table);
                    left[i] = f.left * g;
                    right[i] = f.right * g;
                }
            }
        }
        position_ = head_.position;
        // The history describes the stretcher's input. Emptying it makes stretch_position fall
        // back to the head's position.
        history_count_ = 0;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float vol = volume_.next();
        const float fd = fade_.next();
        // Stops the head at the frame where the fade-out ends instead of at the end of the block;
        // the remaining frames stay silent.
        if (volume_.current == 0.0f && volume_.target == 0.0f) break;
        gain_ += (gain_target_ - gain_) * gain_coef_;
        const StereoFrame f = read_frame(step, table);
        const float g = vol * gain_ * fd;
        left[i] = f.left * g;
        right[i] = f.right * g;
    }
    position_ = head_.position;
    history_count_ = 0;
}

// On success the output and the head's position match n calls of read_frame. Missing frames only
// give false here: read_head then decides about waiting and counts the dropout.
bool Deck::read_run(double step, int table, float* left, float* right, std::size_t n) noexcept {
    // Only the plain case: one steady head on a track without stems, no loop
    // end within the run, and every tap already in the pool. Anything else
    // goes frame by frame, as does this run when its window cannot be had.
    if (n == 0 || n > BLOCK || stream_->stems > 0 || old_head_.active || !head_.active ||
        head_.waiting || head_.state != HeadState::Steady || !std::isfinite(head_.position) ||
        !(step > 0.0))
        return false;
    const auto& tables = stream_->tables->tables;
    if (tables.empty()) return false;
    const auto& t =
        tables[std::min<std::size_t>(static_cast<std::size_t>(table), tables.size() - 1)];
    // The positions as the frame-by-frame reading steps them.
    std::array<double, BLOCK + 1> at;
    // Summed one step at a time, because at[0] + i * step would round differently and drift from
    // the slow path.
    at[0] = head_.position;
    for (std::size_t i = 0; i < n; ++i) at[i + 1] = at[i] + step;
    if (!std::isfinite(at[n])) return false;
    // Tests the position after the last frame, since read_frame wraps as soon as that reaches the
    // end. From 990 with step 1 and a loop end of 1000, a run of 10 is refused and one of 9 is
    // taken.
    if (loop_active_ && !(at[n] < loop_end_) && loop_end_ > loop_start_) return false;
    const auto half = static_cast<std::int64_t>(t.half());
    const auto taps = static_cast<std::int64_t>(t.taps());
    // The kernel starts half - 1 frames before the whole part of the position, and hi is one past
    // its last tap. With half 4 and taps 8, positions 100.5 to 109.5 need frames 97 up to, but not
    // including, 114.
    const std::int64_t lo = static_cast<std::int64_t>(std::floor(at[0])) - half + 1;
    const std::int64_t hi = static_cast<std::int64_t>(std::floor(at[n - 1])) - half + 1 + taps;
    FrameWindow& w = windows_[head_.window & 1];
    if (hi - lo > FrameWindow::SPAN / 2 || !window_run(w, lo, hi - lo)) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const double fl = std::floor(at[i]);
        const std::int64_t k = static_cast<std::int64_t>(fl);
        const double fraction = at[i] - fl;
        StereoFrame f;
        // On a whole frame an exact table needs no mixing, so the source frame passes unchanged.
        if (fraction == 0.0 && t.exact()) {
            const auto idx = static_cast<std::size_t>(k & (FrameWindow::SPAN - 1));
            f = {w.left[idx], w.right[idx]};
        } else {
            // The mask wraps only the first tap, also for negative frames. The taps are then read
            // in a row, which relies on the window holding frames past SPAN without a break.
            const auto idx = static_cast<std::size_t>((k - half + 1) & (FrameWindow::SPAN - 1));
            f = t.interpolate(fraction, {w.left.data() + idx, static_cast<std::size_t>(taps)},
                              {w.right.data() + idx, static_cast<std::size_t>(taps)});
            const double ahead = at[i] + 2.0 * step;
            t.prefetch(ahead - std::floor(ahead));
        }
        // The idle head adds its silence, as read_frame sums the two.
        left[i] = 0.0f + f.left;
        // Adding 0.0f turns a negative zero into a positive one, which keeps the two paths
        // identical to the bit.
        right[i] = 0.0f + f.right;
    }
    head_.position = at[n];
    return true;
}

// Makes one smoothing step per call, and read_frame calls it once per frame, so further calls
// would speed up the glide. A gain that is not finite counts as 1. The result in frame_gains_ is
// what fetch_at mixes the stems with.
void Deck::update_stem_gains() noexcept {
    for (std::size_t k = 0; k < STEM_GAINS; ++k) {
        float target = load(controls_.stem_gain[k]);
        target = std::isfinite(target) ? std::clamp(target, 0.0f, 4.0f) : 1.0f;
        stem_current_[k] += (target - stem_current_[k]) * stem_coef_;
        frame_gains_[k] = stem_current_[k];
    }
}

StereoFrame Deck::read_frame(double step, int table) noexcept {
    if (stream_->stems > 0) update_stem_gains();
    const StereoFrame a = read_head(old_head_, step, table);
    const StereoFrame b = read_head(head_, step, table);
    // Runs after both heads have been read, so the wrap applies from the next frame. The overshoot
    // is kept: in a loop from 1000 to 1010, position 1033 becomes 1000 + fmod(23, 10) = 1003. The
    // old head plays on past the loop end, fading out under the new one.
    if (loop_active_ && !head_.waiting && head_.position >= loop_end_ && loop_end_ > loop_start_) {
        const double p =
            loop_start_ + std::fmod(head_.position - loop_end_, loop_end_ - loop_start_);
        if (head_.active) hand_over_head();
        head_.state = HeadState::FadingIn;
        head_.counter = 0;
        head_.position = p;
        head_.active = true;
        head_.waiting = false;
    }
    return {a.left + b.left, a.right + b.right};
}

// A head goes from waiting to fading in to steady; one that fades out becomes inactive. A waiting
// head gives silence and keeps its position until the pool has the frames around it, then fades in
// rather than starting with a click.
StereoFrame Deck::read_head(ReadHead& h, double step, int table) noexcept {
    if (!h.active) return {};
    if (h.waiting) {
        const auto& tables = stream_->tables->tables;
        const auto& t =
            tables[std::min<std::size_t>(static_cast<std::size_t>(table), tables.size() - 1)];
        if (!ks_engine::render::window_ready(pools_, source_, h.position,
                                             static_cast<double>(t.half())))
            return {};
        h.waiting = false;
        h.state = HeadState::FadingIn;
        h.counter = 0;
    }
    // The window is filled without stem gains, which can change every frame, so tracks with stems
    // are mixed afresh each time.
    const auto f =
        stream_->stems == 0 ? fetch_windowed(h, table, step) : fetch_at(h.position, table);
    if (!f) {
        // An outgoing head that runs out of frames just ends. Any other waits at the missed
        // position, and the gap counts as one dropout however long it lasts.
        if (h.state == HeadState::FadingOut) {
            h.active = false;
        } else {
            h.waiting = true;
            ++dropouts_;
        }
        return {};
    }
    h.position += step;
    if (h.state == HeadState::Steady) return *f;
    const std::uint32_t length = std::max<std::uint32_t>(xfade_len_, 1);
    // Sine in and cosine out keep the summed power constant: at frame 50 of 100 both gains are
    // 0.707, and their squares add up to 1.
    const double quarter = std::numbers::pi / 2.0 / static_cast<double>(length);
    float gain = 1.0f;
    const std::uint32_t c = h.counter;
    if (h.state == HeadState::FadingIn) {
        gain = static_cast<float>(std::sin(static_cast<double>(c) * quarter));
        h.counter = c + 1;
        if (h.counter >= length) h.state = HeadState::Steady;
    } else if (h.state == HeadState::FadingOut) {
        gain = static_cast<float>(std::cos(static_cast<double>(c) * quarter));
        h.counter = c + 1;
        if (h.counter >= length) h.active = false;
    }
    return {f->left * gain, f->right * gain};
}

// Reads any position without touching a head or window, which prime_stretcher needs for its
// pre-roll. An empty result means the pool lacks the frames; a position that is not finite gives
// silence instead, so it is no dropout.
std::optional<StereoFrame> Deck::fetch_at(double position, int table) noexcept {
    const auto& tables = stream_->tables->tables;
    if (tables.empty() || !std::isfinite(position)) return StereoFrame{};
    const auto& t =
        tables[std::min<std::size_t>(static_cast<std::size_t>(table), tables.size() - 1)];
    const double fl = std::floor(position);
    const std::int64_t i = static_cast<std::int64_t>(fl);
    const double fraction = position - fl;
    if (fraction == 0.0 && t.exact()) {
        return ks_engine::render::read_track_frame(pools_, source_, frame_gains_,
                                                   static_cast<std::uint64_t>(i));
    }
    const std::size_t taps = std::min<std::size_t>(t.taps(), MAX_TAPS);
    float l[MAX_TAPS];
    float r[MAX_TAPS];
    std::fill_n(l, taps, 0.0f);
    std::fill_n(r, taps, 0.0f);
    // Unsigned arithmetic wraps near the start of the track: frame 2 with half 4 gives -1 modulo
    // 2^64, with no signed overflow.
    const std::uint64_t first =
        static_cast<std::uint64_t>(i) - static_cast<std::uint64_t>(t.half()) + 1;
    if (!ks_engine::render::add_track_frames(pools_, source_, frame_gains_, first, taps, l, r))
        return std::nullopt;
    return t.interpolate(fraction, {l, taps}, {r, taps});
}

// The new head takes the other window, so that two heads at distant places do not keep refilling
// one. Everything else in head_ is left as it was: the caller must set its position, state and
// counter.
void Deck::hand_over_head() noexcept {
    const std::uint8_t window = head_.window;
    old_head_ = head_;
    old_head_.state = HeadState::FadingOut;
    old_head_.counter = 0;
    head_.window = static_cast<std::uint8_t>(1 - window);
}

bool Deck::window_run(FrameWindow& w, std::int64_t lo, std::int64_t count) noexcept {
    // Pool and generation together tell this stream's frames from those of another pool or another
    // generation in the same pool.
    const std::uint64_t key =
        (static_cast<std::uint64_t>(stream_->pool) << 32) | stream_->generation;
    return ks_engine::render::fill_window(pools_, source_, key, w, lo, count);
}

std::optional<StereoFrame> Deck::fetch_windowed(ReadHead& h, int table, double step) noexcept {
    const auto& tables = stream_->tables->tables;
    if (tables.empty() || !std::isfinite(h.position)) return StereoFrame{};
    const auto& t =
        tables[std::min<std::size_t>(static_cast<std::size_t>(table), tables.size() - 1)];
    const double fl = std::floor(h.position);
    const std::int64_t i = static_cast<std::int64_t>(fl);
    const double fraction = h.position - fl;
    FrameWindow& w = windows_[h.window & 1];
    // A whole position asks for one frame only, so it can play even where its neighbours are not
    // in the pool.
    const bool single = fraction == 0.0 && t.exact();
    const std::int64_t taps = single ? 1 : static_cast<std::int64_t>(t.taps());
    const std::int64_t first = single ? i : i - static_cast<std::int64_t>(t.half()) + 1;
    if (!window_run(w, first, taps)) return std::nullopt;
    const std::size_t idx = static_cast<std::size_t>(first & (FrameWindow::SPAN - 1));
    if (single) return StereoFrame{w.left[idx], w.right[idx]};
    const StereoFrame f =
        t.interpolate(fraction, {w.left.data() + idx, static_cast<std::size_t>(taps)},
                      {w.right.data() + idx, static_cast<std::size_t>(taps)});
    // Each frame's phase lies far from the last one's in the table: the rows
    // two frames on are fetched while this one mixes.
    const double ahead = h.position + 2.0 * step;
    t.prefetch(ahead - std::floor(ahead));
    return f;
}

// A tempo map wins over a grid. Beats per frame use the deck's rate, as they count output frames:
// with beats of 0.5 s at speed 1 and 48000 Hz, the tempo is 120 and each frame adds 1 / 24000
// beat.
BlockReport Deck::beat_report() const noexcept {
    BlockReport b;
    if (!stream_ || stream_->source_rate == 0) return b;
    const double t = position_ / static_cast<double>(stream_->source_rate);
    b.moving = playing_ && volume_.target > 0.0f;
    const double rate = static_cast<double>(rate_);
    if (tempo_.map) {
        const double length = tempo_.map->beat_length_at(t);
        b.beat = tempo_.map->beat_at(t);
        b.has_beats = true;
        b.tempo = 60.0 / length * speed_;
        b.beats_per_frame = b.moving ? speed_ / (rate * length) : 0.0;
    } else if (tempo_.grid) {
        b.beat = (t - tempo_.grid->anchor) / tempo_.grid->period;
        b.has_beats = phase_valid_;
        b.tempo = 60.0 / tempo_.grid->period * speed_;
        b.beats_per_frame = b.moving ? speed_ / (rate * tempo_.grid->period) : 0.0;
    }
    return b;
}

void Deck::write_status(std::size_t n, std::uint64_t start_frame, double ns_per_frame) noexcept {
    const double end_ns = static_cast<double>(start_frame + n) * ns_per_frame;
    // As a double this limit is 2^64, which no longer fits; converting such a value, or a negative
    // one, would be undefined, so both ends are clamped.
    controls_.jog.clock.store(end_ns >= 18446744073709551615.0
                                  ? ~std::uint64_t{0}
                                  : static_cast<std::uint64_t>(std::max(end_ns, 0.0)),
                              std::memory_order_relaxed);
    frames_rendered_ += n;
    publish();
}

// The stores are relaxed and separate, so a reader can see values from two different blocks side
// by side.
void Deck::publish() noexcept {
    auto& s = state_;
    if (stream_) {
        s.focused_slot.store(stream_->pool, std::memory_order_relaxed);
        s.rendering_id.store(stream_->load_id, std::memory_order_relaxed);
        s.source_rate.store(stream_->source_rate, std::memory_order_relaxed);
        // This is where the head reads, whereas cell_.position below holds position_, which under
        // key lock is the place being heard.
        s.play_position.store(head_.position, std::memory_order_relaxed);
    } else {
        s.focused_slot.store(ks_engine::shared::Shared::NO_SLOT, std::memory_order_relaxed);
        s.rendering_id.store(0, std::memory_order_relaxed);
    }
    s.playing.store(playing_, std::memory_order_relaxed);
    s.scratching.store(platter_active_, std::memory_order_relaxed);
    s.reverse.store(platter_active_ && platter_.velocity < 0.0, std::memory_order_relaxed);
    s.return_position.store(flux_running_ ? flux_position_ : ks_engine::NONE_F64,
                            std::memory_order_relaxed);
    s.loop_start.store(loop_active_ ? loop_start_ : ks_engine::NONE_F64, std::memory_order_relaxed);
    s.loop_end.store(loop_active_ ? loop_end_ : ks_engine::NONE_F64, std::memory_order_relaxed);
    // One bit per pool: playing from 3 with 5 staged gives 8 + 32 = 40. The mask by 31 keeps the
    // shift within the word.
    std::uint32_t busy = 0;
    if (stream_) busy |= 1u << (stream_->pool & 31u);
    if (staged_) busy |= 1u << (staged_->pool & 31u);
    s.busy_streams.store(busy, std::memory_order_relaxed);

    cell_.stream_id.store(stream_ ? stream_->load_id : 0, std::memory_order_relaxed);
    cell_.position.store(position_, std::memory_order_relaxed);
    store_if_finite(cell_.speed, speed_);
    store_if_finite(cell_.rate_target,
                    sync_active_ ? sync_target_ : static_cast<double>(load(controls_.rate)));
    // The track's own tempo at this position, without the deck's speed that beat_report multiplies
    // in; 0 when there is neither map nor grid.
    double bpm = 0.0;
    if (stream_ && stream_->source_rate != 0) {
        const double t = position_ / static_cast<double>(stream_->source_rate);
        if (tempo_.map)
            bpm = 60.0 / tempo_.map->beat_length_at(t);
        else if (tempo_.grid)
            bpm = 60.0 / tempo_.grid->period;
    }
    store_if_finite(cell_.bpm, bpm);
    cell_.scratching.store(platter_active_ ? 1.0f : 0.0f, std::memory_order_relaxed);
    // The current level covers a fade-out still sounding, and the target a fade-in about to start.
    const bool audible = stream_ && (volume_.current > 0.0f || volume_.target > 0.0f ||
                                     braking_ || platter_active_);
    cell_.audible.store(audible ? 1.0f : 0.0f, std::memory_order_relaxed);
    // NaN marks that no flux is running, so this is stored directly: store_if_finite would keep
    // the old position.
    cell_.flux_position.store(
        flux_running_ ? flux_position_ : std::numeric_limits<double>::quiet_NaN(),
        std::memory_order_relaxed);
    // The shared count adds up over blocks, so the local one is cleared once handed over.
    if (dropouts_ != 0) {
        s.misses.fetch_add(dropouts_, std::memory_order_relaxed);
        dropouts_ = 0;
    }
}

}  // namespace ks_dj::deck
