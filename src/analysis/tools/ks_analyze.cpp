// ks-analyze FILE...: analyses audio files and prints one JSON line a file
// with its tempo, beat grid, key, loudness, peak and how long it took.
//
//   ks-analyze [--range LO HI] FILE...
//
// Exit status: 0 when every file was analysed, 1 when any failed, 2 for a
// wrong command line.

#include "analysis/analysis.hpp"
#include "core/analysis.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "core/tool_text.hpp"

#include <nlohmann/json.hpp>

#include <time.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns a clock reading into seconds as a double: 2 s and 500,000,000 ns give 2.5. A single
// reading means little to the caller, which only subtracts two readings of the same clock.
double clock_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The whole text must be a number. from_chars stops at the first character it cannot use and the
// end check refuses any remainder, so "120.5" gives 120.5, while "120x" and an empty text give
// nothing. The locale plays no part, so the decimal sign is always a point.
std::optional<double> parse_number(std::string_view text) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// later. The empty string is reached only by a value without a case.
const char* kind_name(ks_analysis::AnalysisError::Kind kind) {
    using Kind = ks_analysis::AnalysisError::Kind;
    switch (kind) {
        case Kind::Decode: return "decode";
        case Kind::Cancelled: return "cancelled";
        case Kind::DecodingStopped: return "decoding_stopped";
    }
    return "";
}

// A missing tempo, grid, key, loudness, peak or declared duration is written as null, so those
// names are in every successful line. The map_first, map_start and map_end fields, and the two key
// names, appear only with a map or a key.
nlohmann::json describe(const std::string& file, const ks_analysis::Analysis& a) {
    using ks_core::analysis::KeyNotation;
    nlohmann::json j;
    j["file"] = file;
    const auto& v = a.values;
    // Both arms are json values because the operator needs one common type; a default-constructed
    // json is null.
    j["bpm"] = v.bpm ? nlohmann::json(*v.bpm) : nlohmann::json();
    if (v.grid)
        j["grid"] = {{"anchor", v.grid->anchor}, {"period", v.grid->period}};
    else
        j["grid"] = nullptr;
    // A number even without a map: 0, not null.
    j["map_beats"] = a.tempo_map ? a.tempo_map->beats().size() : 0;
    if (a.tempo_map) {
        j["map_first"] = a.tempo_map->first();
        // front() and back() rely on the map holding at least one beat.
        j["map_start"] = a.tempo_map->beats().front();
        j["map_end"] = a.tempo_map->beats().back();
    }
    if (v.key) {
        j["key"] = *v.key;
        j["key_name"] = std::string(ks_core::analysis::key_name(*v.key, KeyNotation::Musical));
        j["key_camelot"] = std::string(ks_core::analysis::key_name(*v.key, KeyNotation::Camelot));
    } else {
        j["key"] = nullptr;
    }
    j["loudness"] = v.loudness ? nlohmann::json(*v.loudness) : nlohmann::json();
    j["true_peak"] = v.true_peak ? nlohmann::json(*v.true_peak) : nlohmann::json();
    j["columns"] = a.waveform.columns.size();
    j["duration"] = a.duration;
    j["declared_duration"] =
        a.declared_duration ? nlohmann::json(*a.declared_duration) : nlohmann::json();
    return j;
}

constexpr ks_core::tool_text::ToolText TOOL{
    "ks-analyze",
    "Analyses audio files as the program's library does and prints one JSON line a file: "
    "its tempo, beat grid, key, loudness, peak and how long the analysis took.",
    "usage: ks-analyze [--range LO HI] [--] FILE...",
    "  --range LO HI  the tempo range to look in, in BPM (the program's default when not given)\n"
    "  --             every argument after it is a file\n"
    "Exit status: 0 when every file was analysed, 1 when any failed, 2 for a wrong command line.",
};

}  // namespace

int main(int argc, char** argv) {
    double lo = ks_analysis::DEFAULT_LOWEST_BPM;
    double hi = ks_analysis::DEFAULT_HIGHEST_BPM;
    std::vector<std::string> files;
    // Every argument is read before the first file is analysed. A --range therefore also applies
    // to files named before it, the last one given wins, and a mistake at the end of the line
    // stops the run before any JSON is printed.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--range") {
            if (i + 2 >= argc)
                return ks_core::tool_text::refuse(
                    TOOL, ks_core::tool_text::missing_value(arg) + ": it takes LO and HI");
            const auto l = parse_number(argv[i + 1]);
            const auto h = parse_number(argv[i + 2]);
            // Written as !(x > 0) so that a NaN, which from_chars accepts as text, is refused
            // along with zero and negative values.
            if (!l || !h || !(*l > 0.0) || !(*h > 0.0))
                return ks_core::tool_text::refuse(TOOL, "--range takes two tempos above 0 BPM");
            lo = *l;
            hi = *h;
            // Steps over LO and HI; the loop's own increment steps over the option.
            i += 2;
        } else if (ks_core::tool_text::is_help(arg)) {
            return ks_core::tool_text::help(TOOL);
        } else if (arg == "--") {
            // Uses up the outer loop's index, so later names such as "--range" or "-x.wav" are
            // taken as files.
            for (++i; i < argc; ++i) files.emplace_back(argv[i]);
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return ks_core::tool_text::refuse(TOOL, ks_core::tool_text::unknown_option(arg));
        } else {
            // A lone "-" also ends up here, as a plain file name.
            files.emplace_back(arg);
        }
    }
    if (files.empty()) return ks_core::tool_text::refuse(TOOL, "no file to analyse");

    // analyze takes a cancel flag; nothing here sets it, so each file runs to its end.
    const std::atomic<bool> cancel{false};
    int status = 0;
    for (const std::string& file : files) {
        // The CPU clock counts this thread alone, and the monotonic clock is not moved by changes
        // to the system time. Time spent waiting, on the disk for instance, shows in the wall time
        // only.
        const double cpu0 = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
        const double wall0 = clock_seconds(CLOCK_MONOTONIC);
        const auto result = ks_analysis::analyze(file, cancel, lo, hi);
        const double cpu = clock_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        const double wall = clock_seconds(CLOCK_MONOTONIC) - wall0;
        nlohmann::json j;
        if (result) {
            j = describe(file, *result);
        } else {
            // A failure still gets its line, with the timings, and the loop goes on; later
            // successes do not reset the status.
            status = 1;
            j["file"] = file;
            j["error"] = result.error().display();
            j["error_kind"] = kind_name(result.error().kind());
        }
        j["cpu_seconds"] = cpu;
        j["wall_seconds"] = wall;
        // An indent of -1 keeps the object on one line. File names may hold bytes that are not
        // UTF-8, on which dump would throw by default; replace writes a substitute character
        // instead.
        const std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::printf("%s\n", line.c_str());
        // Output to a pipe is normally buffered in blocks; flushing lets a reader have each result
        // as soon as its file is done.
        std::fflush(stdout);
    }
    return status;
}
