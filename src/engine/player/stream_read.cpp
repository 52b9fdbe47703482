/*
 * Mixes the frames of a streamed track and its stems out of the block pools and resamples them for
 * a playing voice. Both voice readers, stream_frame and steady_frame, get their frame from
 * frame_at and move the position only after it succeeds. A stemless voice reads its kernel through
 * its FrameWindow, refilled by fill_window; a voice with stems mixes its taps anew for each frame.
 * Either way the samples come from add_track_frames, whose false travels up as a missing frame and
 * makes stream_frame wait or end the voice.
 */
#include "engine/player/stream_read.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ks_engine::render {

namespace {

// A slot outside the pool range falls back to pool 0, so the index stays inside the array.
const pool::StreamPool& track_pool(const pool::PoolSet& pools, const TrackSource& source) {
    return *pools.tracks[source.slot < pool::TRACK_POOLS ? source.slot : 0];
}

// The clamp keeps loops over k inside source.stems[k] and gains[k + 1].
std::size_t stems_of(const TrackSource& source) {
    return source.stem_count <= MAX_STEMS ? source.stem_count : MAX_STEMS;
}

// A position at or past a known end counts as ready because reads there give silence; without this
// a voice near the end would wait for a block that need not exist.
bool ready(const pool::StreamPool& p, std::uint32_t stream, double position) {
    const pool::StreamEnd end = p.end_of(stream);
    if (end.set && position >= static_cast<double>(end.frame)) return true;
    return p.slots.contains(stream, pool::block_of(position));
}

}  // namespace

bool add_track_frames(const pool::PoolSet& pools, const TrackSource& source,
                      const StemGains& gains, std::uint64_t first, std::size_t count, float* left,
                      float* right) noexcept {
    const std::size_t stems = stems_of(source);
    const pool::StreamPool& track = track_pool(pools, source);
    const pool::StreamEnd end = track.end_of(source.stream);
    // Without stems gains[0] is ignored and the track plays at unity.
    const float track_gain = stems == 0 ? 1.0f : gains[0];
    if (!track.slots.add_run(source.stream, end.set, end.frame, first, count, track_gain, left,
                             right)) {
        return false;
    }
    for (std::size_t k = 0; k < stems; ++k) {
        const pool::StreamPool& stem = *pools.stems[k];
        const pool::StreamEnd stem_end = stem.end_of(source.stems[k]);
        if (!stem.slots.add_run(source.stems[k], stem_end.set, stem_end.frame, first, count,
                                gains[k + 1], left, right)) {
            return false;
        }
    }
    return true;
}

namespace {

// floor(position) as a signed frame, NaN as 0, saturating.
std::int64_t whole_frame(double position) {
    // NaN fails both range comparisons below, and converting it to an integer would be undefined.
    if (std::isnan(position)) return 0;
    const double f = interp::floor_of(position);
    // As a double this literal rounds up to 2^63, one more than int64_t can hold, so >= is needed
    // to keep that value from the cast.
    if (f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
}

void end_voice(StreamVoice& voice) {
    voice.table.reset();
    voice.scratch_bank.reset();
}

}  // namespace

bool fill_window(const pool::PoolSet& pools, const TrackSource& source, std::uint64_t key,
                 FrameWindow& w, std::int64_t first, std::int64_t count) noexcept {
    const std::int64_t hi = first + count;
    // A window is reused only if `first` lies inside it. With [100, 420) held, asking from 90
    // empties it and refetches from 90, since frames are only ever appended at the end.
    if (w.key != key || first < w.start || first >= w.end) {
        w.key = key;
        w.start = w.end = first;
    }
    if (hi <= w.end) return true;
    // What is needed and a little more, never past the block that holds the
    // last needed frame (that block is there when the frame is).
    const std::int64_t last = hi - 1;
    const std::int64_t block_end =
        last < 0 ? hi : ((last >> pool::BLOCK_SHIFT) + 1) << pool::BLOCK_SHIFT;
    // The cap at first + SPAN keeps `first` itself from being overwritten, and n within the local
    // arrays, as w.end is never below `first` here.
    const std::int64_t to = std::max(hi, std::min({hi + 256, block_end, first + FrameWindow::SPAN}));
    const std::int64_t n = to - w.end;
    float l[FrameWindow::SPAN];
    float r[FrameWindow::SPAN];
    std::fill_n(l, n, 0.0f);
    std::fill_n(r, n, 0.0f);
    // On failure w.end has not moved, so the window still describes only frames it holds and a
    // later call retries the same run.
    if (!add_track_frames(pools, source, UNITY_GAINS, static_cast<std::uint64_t>(w.end),
                          static_cast<std::size_t>(n), l, r)) {
        return false;
    }
    for (std::int64_t k = 0; k < n; ++k) {
        // Storing each frame twice lets a kernel read straight across the wrap: frame 1030 goes to
        // 6 and 1030, so taps from frame 1000 on find it at 1030. The mask also suits negative
        // frames: -1 maps to 1023.
        const auto at = static_cast<std::size_t>((w.end + k) & (FrameWindow::SPAN - 1));
        w.left[at] = w.left[at + FrameWindow::SPAN] = l[k];
        w.right[at] = w.right[at + FrameWindow::SPAN] = r[k];
    }
    w.end = to;
    // Frames more than SPAN behind the new end have just been overwritten.
    w.start = std::max(w.start, w.end - FrameWindow::SPAN);
    return true;
}

std::optional<Frame> read_track_frame(const pool::PoolSet& pools, const TrackSource& source,
                                      const StemGains& gains, std::uint64_t frame) noexcept {
    // The pool reads add to the buffers, so these must start at zero.
    float left = 0.0f;
    float right = 0.0f;
    if (!add_track_frames(pools, source, gains, frame, 1, &left, &right)) return std::nullopt;
    return Frame{left, right};
}

bool blocks_ready(const pool::PoolSet& pools, const TrackSource& source, double position) noexcept {
    if (!ready(track_pool(pools, source), source.stream, position)) return false;
    for (std::size_t k = 0; k < stems_of(source); ++k) {
        if (!ready(*pools.stems[k], source.stems[k], position)) return false;
    }
    return true;
}

bool window_ready(const pool::PoolSet& pools, const TrackSource& source, double position,
                  double half) noexcept {
    // The second position matches the first tap frame_at reads, i - half + 1.
    return blocks_ready(pools, source, position) &&
           blocks_ready(pools, source, position - half + 1.0) &&
           blocks_ready(pools, source, position + half);
}

std::uint32_t fade_frames(std::uint32_t output_rate) noexcept {
    // 44100 gives 176.4, so 176 frames; a rate of 100 gives 0.4, which rounds to 0 and is raised
    // to 1.
    const double frames = std::round(0.004 * static_cast<double>(output_rate));
    return frames < 1.0 ? 1u : static_cast<std::uint32_t>(frames);
}

namespace {

// The voice's frame at its position, unfaded, without moving the voice
// (beyond the tap window it fills). False when a frame is missing.
[[gnu::always_inline]] inline bool frame_at(const pool::PoolSet& pools, StreamVoice& voice,
                                            const StemGains& gains, Frame& frame) noexcept {
    const interp::SincTable& table = *voice.table;
    const std::int64_t i = whole_frame(voice.position);
    const double fraction = voice.position - static_cast<double>(i);

    frame = {};
    // On a whole frame an exact table needs no kernel, so one resident frame is enough and the
    // window stays untouched.
    if (fraction == 0.0 && table.exact()) {
        return add_track_frames(pools, voice.source, gains, static_cast<std::uint64_t>(i), 1,
                                &frame.left, &frame.right);
    }
    if (voice.source.stem_count == 0) {
        // Consecutive frames share all their taps but a few: those come from
        // the window, the rest from the pool.
        const auto taps = static_cast<std::int64_t>(std::min<std::size_t>(table.taps(), MAX_KERNEL_TAPS));
        // With half 16 and position 100.25, i is 100, the fraction 0.25 and the first tap frame
        // 85.
        const std::int64_t first = i - static_cast<std::int64_t>(table.half()) + 1;
        const std::uint64_t key = window_key(voice.source);
        if (!fill_window(pools, voice.source, key, voice.window, first, taps)) return false;
        const auto at = static_cast<std::size_t>(first & (FrameWindow::SPAN - 1));
        const auto n = static_cast<std::size_t>(taps);
        frame = table.interpolate(fraction, {voice.window.left.data() + at, n},
                                  {voice.window.right.data() + at, n});
        // Each frame's phase lies far from the last one's in the table:
        // the rows two frames on are fetched while this one mixes.
        const double ahead = voice.position + 2.0 * voice.step;
        table.prefetch(ahead - interp::floor_of(ahead));
        return true;
    }
    // Gains arrive with each call, so taps mixed earlier could carry old ones; they are mixed
    // afresh here.
    const std::size_t taps = std::min<std::size_t>(table.taps(), MAX_KERNEL_TAPS);
    float left[MAX_KERNEL_TAPS];
    float right[MAX_KERNEL_TAPS];
    std::fill_n(left, taps, 0.0f);
    std::fill_n(right, taps, 0.0f);
    // Near the start this wraps: i = 3 with half 16 gives -12 as a signed value, and those twelve
    // frames before 0 add silence.
    const std::uint64_t first =
        static_cast<std::uint64_t>(i) - static_cast<std::uint64_t>(table.half()) + 1;
    if (!add_track_frames(pools, voice.source, gains, first, taps, left, right)) return false;
    frame = table.interpolate(fraction, {left, taps}, {right, taps});
    return true;
}

}  // namespace

// The voice must have a table, as frame_at dereferences it unchecked.
bool steady_frame(const pool::PoolSet& pools, StreamVoice& voice, const StemGains& gains,
                  Frame& out) noexcept {
    Frame frame;
    if (!frame_at(pools, voice, gains, frame)) return false;
    voice.position += voice.step;
    // The steady gain of stream_frame.
    out = {frame.left * 1.0f, frame.right * 1.0f};
    return true;
}

Frame stream_frame(const pool::PoolSet& pools, StreamVoice& voice, std::uint32_t fade_length,
                   std::uint32_t& misses, const StemGains& gains) noexcept {
    if (!voice.table) return {};
    // While waiting, the voice gives silence, keeps its position and counts no further misses.
    if (voice.waiting) {
        if (!window_ready(pools, voice.source, voice.position,
                          static_cast<double>(voice.table->half())))
            return {};
        voice.waiting = false;
        voice.fade = Fade::FadingIn;
        voice.fade_count = 0;
    }
    Frame frame{};
    const bool complete = frame_at(pools, voice, gains, frame);
    if (!complete) {
        // A voice already fading out ends at a missing frame instead of waiting to finish its
        // fade.
        if (voice.fade == Fade::FadingOut) {
            end_voice(voice);
        } else {
            voice.waiting = true;
            ++misses;
        }
        return {};
    }

    const std::uint32_t length = fade_length == 0 ? 1 : fade_length;
    float gain = 1.0f;
    // The fades are quarter sine waves. With length 4, fading in gives 0, 0.38, 0.71, 0.92 and
    // then steady 1; fading out gives 1, 0.92, 0.71, 0.38 and then the voice ends.
    const double quarter = std::numbers::pi / 2.0 / static_cast<double>(length);
    const std::uint32_t n = voice.fade_count;
    if (voice.fade == Fade::FadingIn) {
        gain = static_cast<float>(std::sin(static_cast<double>(n) * quarter));
        voice.fade_count = n + 1;
        if (n + 1 >= length) voice.fade = Fade::Steady;
    } else if (voice.fade == Fade::FadingOut) {
        gain = static_cast<float>(std::cos(static_cast<double>(n) * quarter));
        voice.fade_count = n + 1;
        // The table can go here because this last frame is already computed.
        if (n + 1 >= length) end_voice(voice);
    }
    voice.position += voice.step;
    return {frame.left * gain, frame.right * gain};
}

}  // namespace ks_engine::render
