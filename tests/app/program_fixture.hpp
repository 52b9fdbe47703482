#pragma once
// What the tests of the real program share: its path, how long a step of it
// may take on a loaded machine, and a fresh application folder with the
// desktop's runtime and data folders inside the test's own temporary folder,
// and the program started there with its window found and drawn.
// Only test files compiled with KESTRUNEPLAYER_PROGRAM (tests/CMakeLists.txt)
// include it.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/dbus_session.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "library/db/db.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "common/wait_until.hpp"
#include "x_windows.hpp"

namespace ks_test::program {

inline const std::string PROGRAM = KESTRUNEPLAYER_PROGRAM;
inline constexpr std::chrono::seconds PATIENCE{120};

// Runs xdotool with these arguments, as a person's hand on the mouse and
// keys: its exit status, or -1 when it could not run.
inline int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto status = ks_platform::process::run(argv, PATIENCE);
    return status ? *status : -1;
}

struct Folder {
    ks_test::TempDir dir{"ks-program"};
    // The program starts without a session bus (no media controls).
    ks_test::NoSessionBus no_bus;
    ks_test::EnvVar app_dir{"KS_APP_DIR", (dir.path() / "app").c_str()};
    ks_test::EnvVar runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").c_str()};
    ks_test::EnvVar data_home{"XDG_DATA_HOME", (dir.path() / "share").c_str()};
    ks_test::EnvVar null_engine{"KS_DEV_NULL_ENGINE", "1"};
    ks_test::EnvVar no_open{"KS_DEV_OPEN", nullptr};
    // In the sanitizer build the program stops at its first memory or
    // undefined-behaviour report with a failing exit status, but its leak
    // check at exit is off for now: every run ends with two 56-byte blocks
    // that an uninstrumented system library allocated (calloc, a stack that
    // ends in code without frame pointers), not yet named for a narrow
    // suppression.
    ks_test::EnvVar sanitizer{"ASAN_OPTIONS", "detect_leaks=0"};

    Folder() {
        std::filesystem::create_directories(dir.path() / "app");
        std::filesystem::create_directories(dir.path() / "run");
        std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
    }
    std::filesystem::path app() const { return dir.path() / "app"; }
    std::filesystem::path data() const { return app() / "data"; }

    // Every log file of the application folder, one after the other.
    std::string log_text() const {
        std::string all;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(data() / "logs", ec))
            all += ks_test::read_file(f.path());
        return all;
    }
};

// The program started in a fresh folder, its window found and drawn.
struct Running {
    ks_test::XDisplay d;
    std::optional<int> pid;
    unsigned long w = 0;
    ks_platform::window::Image first;

    explicit Running(const std::string& display) : d(display) {
        if (const auto started = ks_platform::process::spawn(std::vector<std::string>{PROGRAM}))
            pid = *started;
        if (!pid || !d.ok()) return;
        if (!ks_test::wait_until([&] { return (w = d.find_window("KestrunePlayer")) != 0; },
                                 PATIENCE))
            return;
        // The window is black until its first frame is drawn.
        ks_test::wait_until(
            [&] {
                first = d.picture(w);
                if (first.rgba.empty()) return false;
                const std::uint8_t* mid = first.pixel(first.width / 2, first.height / 2);
                return mid[0] != 0 || mid[1] != 0 || mid[2] != 0;
            },
            PATIENCE);
    }
    // A program that a failed test left running is ended: asked as a
    // signal from the desktop asks, then killed. Left behind it would hold
    // the test's output open, and CTest would wait for it to its time-out.
    ~Running() {
        if (!pid || ::waitpid(*pid, nullptr, WNOHANG) != 0) return;  // ended, or reaped by the test
        ::kill(*pid, SIGTERM);
        if (ended_within(std::chrono::seconds(10))) return;
        ::kill(*pid, SIGKILL);
        (void)::waitpid(*pid, nullptr, 0);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool ok() const { return pid && w != 0 && !first.rgba.empty(); }

    // Asks the window to close and waits for the program, within PATIENCE:
    // true when it ended with 0. One that does not end is killed.
    bool close() {
        d.ask_to_close(w);
        if (ended_within(PATIENCE)) return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
        ::kill(*pid, SIGKILL);
        (void)::waitpid(*pid, nullptr, 0);
        return false;
    }

  private:
    int status_ = 0;

    bool ended_within(std::chrono::seconds limit) {
        return ks_test::wait_until([&] { return ::waitpid(*pid, &status_, WNOHANG) == *pid; }, limit);
    }
};

// A library as a last run left it: one tab "Playlist 1" holding `songs`,
// the first of them the current track, at `position` seconds when given.
// The program takes it up again at start. The tracks' ids, or what went
// wrong.
inline std::expected<std::vector<std::int64_t>, std::string> last_run_with(
    const Folder& f, const std::vector<std::filesystem::path>& songs,
    const char* position = nullptr) {
    std::filesystem::create_directories(f.data());
    auto opened = ks_library::db::Library::open(f.data() / "library.db");
    if (!opened) return std::unexpected(opened.error().why);
    auto& lib = opened->library;
    std::vector<ks_library::db::FileStamp> stamps;
    for (const auto& song : songs)
        stamps.push_back(
            {song.string(), static_cast<std::int64_t>(std::filesystem::file_size(song)), 0});
    const auto ids = lib.upsert_tracks(stamps);
    if (!ids) return std::unexpected(ids.error().why);
    const auto playlist = lib.create_playlist("Playlist 1", 0);
    if (!playlist) return std::unexpected(playlist.error().why);
    std::vector<ks_library::EntryData> rows;
    for (const std::int64_t id : *ids) rows.push_back(ks_library::EntryData::track(id));
    const std::string tab = std::to_string(*playlist);
    auto done = lib.rewrite_playlist(*playlist, rows);
    if (done) done = lib.set_app_state("session.active_tab", tab);
    if (done) done = lib.set_app_state("session.current", tab + ":0:" + std::to_string(ids->at(0)));
    if (done && position) done = lib.set_app_state("session.position", position);
    if (!done) return std::unexpected(done.error().why);
    return *ids;
}

}  // namespace ks_test::program
