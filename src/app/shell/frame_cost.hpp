#pragma once
// What the UI thread's frames cost, for the program's benchmarks: with
// KS_BENCH_FRAME_COST naming a file, the thread's CPU time from the start
// of one frame to the start of the next (the frame, its drawing and what
// the thread did before the next one) is kept, and once a second the file
// is written anew with that second's count of frames and their median, and
// the same over the last ten whole seconds (steadier, for a benchmark that
// reads the file after ten seconds of measuring).

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestruneplayer::shell {

// The text written for one second's frame costs (in microseconds):
// "frames N\nmedian_us M\n"; "frames 0\n" for none.
std::string frame_cost_text(std::vector<std::int64_t> costs_us);

// The seconds kept for the longer count.
inline constexpr std::size_t FRAME_COST_SECONDS = 10;

// The same over several seconds' frame costs, each second's apart:
// "frames_10s N\nmedian_10s_us M\n"; "frames_10s 0\n" for none.
std::string frame_cost_window_text(const std::deque<std::vector<std::int64_t>>& seconds_us);

class FrameCostLog {
  public:
    // Off unless KS_BENCH_FRAME_COST is set.
    static FrameCostLog from_environment();

    // At the start of each frame.
    void frame_starts();

  private:
    std::optional<std::filesystem::path> file_;
    std::optional<std::int64_t> last_cpu_us_;
    std::chrono::steady_clock::time_point written_at_{};
    std::vector<std::int64_t> costs_us_;
    std::deque<std::vector<std::int64_t>> seconds_us_;
};

}  // namespace kestruneplayer::shell
