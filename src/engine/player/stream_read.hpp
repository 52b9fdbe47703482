#pragma once
// The audio thread's reads of streamed tracks: frames of a track and its
// stems out of the block pools, and the interpolating frame reader of a
// playing voice with its fades and its wait for missing data.

#include "engine/player/interp.hpp"
#include "engine/rt/pool.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ks_engine::render {

using pool::Frame;

inline constexpr std::size_t MAX_STEMS = 5;

// Where a track's frames live: its track slot and stream, and up to five
// stems (stem k in stem pool k - 1).
struct TrackSource {
    std::uint8_t slot = 0;  // 0 to 2
    std::uint32_t stream = 0;
    std::uint8_t stem_count = 0;  // 0 to 5
    std::array<std::uint32_t, MAX_STEMS> stems{};
};

// Gains: [0] the track's own stream, [1 ... 5] the stems.
using StemGains = std::array<float, 1 + MAX_STEMS>;
inline constexpr StemGains UNITY_GAINS = {1, 1, 1, 1, 1, 1};

// Without stems the track pool's frame; with stems g0 x track + g1 x stem 1
// + ...; nothing as soon as one needed frame is missing.
std::optional<Frame> read_track_frame(const pool::PoolSet& pools, const TrackSource& source,
                                      const StemGains& gains, std::uint64_t frame) noexcept;

// Adds `count` frames from `first` of the track (and, with stems, each stem
// times its gain) into the two buffers; false as soon as one frame is
// missing (the buffers are then partly written). A frame that is negative
// as a signed value, or at or after a stream's known end, adds silence.
bool add_track_frames(const pool::PoolSet& pools, const TrackSource& source,
                      const StemGains& gains, std::uint64_t first, std::size_t count,
                      float* left, float* right) noexcept;

// True when, for the track's stream and each stem, either its end is set and
// `position` lies at or after it, or the block of `position` is resident.
bool blocks_ready(const pool::PoolSet& pools, const TrackSource& source, double position) noexcept;
// The same for the whole window of a kernel `half` frames to each side of
// `position`: a reader waiting at a block's edge goes on only with it, so it
// does not start and miss again frame by frame.
bool window_ready(const pool::PoolSet& pools, const TrackSource& source, double position,
                  double half) noexcept;

// Consecutive source frames of a stream without stems, fetched from the
// pool in runs so that a reader's kernel finds most of its taps already
// there and reads them from one place: frame f at index f mod 1024 and
// again at f mod 1024 + 1024.
struct FrameWindow {
    static constexpr std::int64_t SPAN = 1024;
    std::array<float, 2 * SPAN> left{};
    std::array<float, 2 * SPAN> right{};
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint64_t key = ~std::uint64_t{0};  // pool and stream of what it holds
};

// Makes `window` hold frames [first, first + count) of `source`'s track
// stream (count at most FrameWindow::SPAN / 2), fetching only what it lacks
// and a little ahead within the block of the last frame asked for; what it
// held of another `key`, or away from `first`, is dropped. False when a
// frame is missing.
bool fill_window(const pool::PoolSet& pools, const TrackSource& source, std::uint64_t key,
                 FrameWindow& window, std::int64_t first, std::int64_t count) noexcept;

enum class Fade : std::uint8_t { Steady, FadingIn, FadingOut };

// A playing track as the frame reader sees it. The table and scratch bank
// are shared, read-only; whoever made the voice keeps its own reference so
// that the voice letting go of them never frees them on the audio thread.
struct StreamVoice {
    std::shared_ptr<const interp::SincTable> table;        // none: the voice has ended
    std::shared_ptr<const interp::SincBank> scratch_bank;  // for variable-speed reading
    TrackSource source;
    double position = 0.0;  // source frames
    double step = 1.0;      // source frames per output frame
    Fade fade = Fade::Steady;
    std::uint32_t fade_count = 0;
    bool waiting = false;
    FrameWindow window;  // the taps of a track without stems

    bool ended() const { return table == nullptr; }
};

// The most taps a voice's kernel reads (a table with more reads its first 512).
inline constexpr std::size_t MAX_KERNEL_TAPS = 512;

// Fade length in frames for an output rate: 4 ms, rounded, at least 1.
std::uint32_t fade_frames(std::uint32_t output_rate) noexcept;

// The voice's next output frame; advances the voice. Counts one read miss
// in `misses` when the voice starts waiting for data.
Frame stream_frame(const pool::PoolSet& pools, StreamVoice& voice, std::uint32_t fade_length,
                   std::uint32_t& misses, const StemGains& gains) noexcept;

// stream_frame for a voice that plays steadily (a table, not waiting, no
// fade): the same frame and the same move, or false, with the voice as it
// was, where a frame is missing (stream_frame then starts the wait).
bool steady_frame(const pool::PoolSet& pools, StreamVoice& voice, const StemGains& gains,
                  Frame& out) noexcept;

// The window key of a track source (its pool and stream), as the reader of
// a voice without stems keeps it in its FrameWindow.
inline std::uint64_t window_key(const TrackSource& source) noexcept {
    return (static_cast<std::uint64_t>(source.slot) << 32) | source.stream;
}

}  // namespace ks_engine::render
