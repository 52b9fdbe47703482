#pragma once
// ks-radio-server, built beside the program, started on a free port of
// 127.0.0.1 for a test and stopped at its end (SIGTERM).

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "platform/process/spawn.hpp"

namespace ks_test {

// The radio server answers at most 600 requests a minute from one address,
// which the programs under test share with the test: a test that waits on
// the server asks it four times a second, leaving the programs room.
inline constexpr std::chrono::milliseconds ASK_SERVER_EVERY{250};

struct RadioServerProcess {
    TempDir folder{"ks-radio-server"};
    pid_t pid = -1;
    std::string address;  // "http://127.0.0.1:PORT", empty when it didn't start

    RadioServerProcess() {
        const auto program = binary_dir().parent_path() / "ks-radio-server";
        const auto out = folder.path() / "out.txt";
        const std::vector<std::string> argv = {"sh", "-c",
                                               "exec " + sh_quote(program.string()) +
                                                   " --listen 127.0.0.1:0 --claims " +
                                                   sh_quote((folder.path() / "claims.json").string()) +
                                                   " > " +
                                                   sh_quote(out.string()) + " 2>&1"};
        if (const auto started = ks_platform::process::spawn(argv)) pid = *started;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid > 0 && std::chrono::steady_clock::now() < end) {
            const std::string text = read_file(out);
            const auto at = text.find("listening on ");
            const auto line_end = text.find('\n');
            if (at != std::string::npos && line_end != std::string::npos) {
                address = text.substr(at + 13, line_end - at - 13);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RadioServerProcess() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
};

}  // namespace ks_test
