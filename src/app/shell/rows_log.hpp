#pragma once
// What the current tab shows, for the program's benchmarks: with
// KS_BENCH_ROWS naming a file, after every frame whose current tab holds
// another number of track rows or of rows whose tags gave a title, a line
// with both counts and the frame's end on the monotonic clock (which every
// process of the machine shares) is added to the file, so that a benchmark
// outside can tell when rows it added were drawn, and with their titles.

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>

#include "app/app/app.hpp"

namespace kestruneplayer::shell {

struct ShownRows {
    std::size_t rows = 0;    // rows of library tracks
    std::size_t titled = 0;  // of them, those whose tags gave a title
    bool operator==(const ShownRows&) const = default;
};

// The current tab's counts (none without tabs).
ShownRows shown_rows(const App& app);

// One line: "rows N titled M at_us T\n".
std::string shown_rows_text(ShownRows shown, std::int64_t at_us);

class RowsLog {
  public:
    // Off unless KS_BENCH_ROWS is set.
    static RowsLog from_environment();

    // After each frame.
    void frame_ended(const App& app);

  private:
    std::optional<std::filesystem::path> file_;
    std::optional<ShownRows> written_;
};

inline ShownRows shown_rows(const App& app) {
    ShownRows shown;
    if (!app.playlists) return shown;
    const auto& model = *app.playlists;
    if (model.active_tab >= model.tabs.size()) return shown;
    for (const auto& entry : model.tabs[model.active_tab].playlist.entries) {
        const auto* row = std::get_if<ks_library::EntryData::LibraryTrack>(&entry.data.value);
        if (!row) continue;
        ++shown.rows;
        const auto* track = app.track_map.get(row->track_id);
        if (track && track->meta.title) ++shown.titled;
    }
    return shown;
}

inline std::string shown_rows_text(ShownRows shown, std::int64_t at_us) {
    return "rows " + std::to_string(shown.rows) + " titled " + std::to_string(shown.titled) +
           " at_us " + std::to_string(at_us) + "\n";
}

inline RowsLog RowsLog::from_environment() {
    RowsLog log;
    if (const char* file = std::getenv("KS_BENCH_ROWS"); file != nullptr && *file != '\0')
        log.file_ = file;
    return log;
}

inline void RowsLog::frame_ended(const App& app) {
    if (!file_) return;
    const ShownRows shown = shown_rows(app);
    if (written_ == shown) return;
    written_ = shown;
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    const std::int64_t at_us = static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
    // One write of a whole line: a reader finds at most the last line unfinished.
    std::ofstream(*file_, std::ios::app) << shown_rows_text(shown, at_us) << std::flush;
}

}  // namespace kestruneplayer::shell
