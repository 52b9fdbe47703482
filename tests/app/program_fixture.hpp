#pragma once
// What the tests of the real program share: its path, how long a step of it
// may take on a loaded machine, and a fresh application folder with the
// desktop's runtime and data folders inside the test's own temporary folder.
// Only test files compiled with KESTRUNEPLAYER_PROGRAM (tests/CMakeLists.txt)
// include it.

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/dbus_session.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace ks_test::program {

inline const std::string PROGRAM = KESTRUNEPLAYER_PROGRAM;
inline constexpr std::chrono::seconds PATIENCE{120};

struct Folder {
    ks_test::TempDir dir{"ks-program"};
    // The program starts without a session bus (no media controls).
    ks_test::NoSessionBus no_bus;
    ks_test::EnvVar app_dir{"KS_APP_DIR", (dir.path() / "app").c_str()};
    ks_test::EnvVar runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").c_str()};
    ks_test::EnvVar data_home{"XDG_DATA_HOME", (dir.path() / "share").c_str()};
    ks_test::EnvVar null_engine{"KS_DEV_NULL_ENGINE", "1"};
    ks_test::EnvVar no_open{"KS_DEV_OPEN", nullptr};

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

}  // namespace ks_test::program
