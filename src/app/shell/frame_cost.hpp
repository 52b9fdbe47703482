#pragma once
// What the UI thread's frames cost, for the program's benchmarks: with
// KS_BENCH_FRAME_COST naming a file, the thread's CPU time from the start
// of one frame to the start of the next (the frame, its drawing and what
// the thread did before the next one) is kept, and once a second the file
// is written anew with that second's count of frames and their median, and
// the same over the last ten whole seconds (steadier, for a benchmark that
// reads the file after ten seconds of measuring).

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// A small text file that is written anew whole, so that a reader finds
// the last text or the one before it, never a part of one: the text goes
// into a second file beside it, which then trades names with it. The two
// files stay open and trade names again at each write (no file is made or
// removed but for the first write); the second one goes when this does.
class ShownFile {
  public:
    explicit ShownFile(std::filesystem::path file);
    ~ShownFile();
    ShownFile(ShownFile&& other) noexcept;
    ShownFile& operator=(ShownFile&&) = delete;
    ShownFile(const ShownFile&) = delete;
    ShownFile& operator=(const ShownFile&) = delete;

    const std::filesystem::path& path() const { return file_; }
    void write(std::string_view text);

  private:
    std::filesystem::path file_;
    std::filesystem::path spare_;
    int shown_ = -1;              // the file under the name, once written
    int next_ = -1;               // the one beside it, written next
    std::size_t shown_size_ = 0;  // their lengths
    std::size_t next_size_ = 0;
};

class FrameCostLog {
  public:
    // Off unless KS_BENCH_FRAME_COST is set.
    static FrameCostLog from_environment();

    // At the start of each frame.
    void frame_starts();

  private:
    std::optional<ShownFile> file_;
    std::optional<std::int64_t> last_cpu_us_;
    std::chrono::steady_clock::time_point written_at_{};
    // The seconds kept, in a ring whose vectors keep their memory from one
    // round to the next: the one at `now_` fills with this second's frames
    // and, once written, becomes the newest of the longer count.
    std::array<std::vector<std::int64_t>, FRAME_COST_SECONDS> seconds_us_;
    std::size_t now_ = 0;
    std::size_t kept_ = 0;              // the seconds in the longer count, `now_`'s with them
    std::vector<std::int64_t> all_us_;  // the longer count's frames together
    std::string text_;
};

}  // namespace kestruneplayer::shell
