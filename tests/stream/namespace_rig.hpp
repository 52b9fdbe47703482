#pragma once
// Tests that need a network of their own: the test program starts itself
// again inside a network namespace that has nothing but loopback (`unshare
// -rn`, or `unshare -n` when running as root), where the inner test brings
// loopback up and may start a real coturn relay on 127.0.0.1:3478 (user
// "u", password "p", realm "r", relayed ports 50000 to 50100).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/shell.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/turn/wire.hpp"

extern char** environ;

namespace ks_test {

// Starts argv with its output to `output` (stdout and stderr) and the extra
// environment; the pid, or -1.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& output,
                   const std::vector<std::string>& extra_env = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return e == 0 ? pid : -1;
}

inline int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs argv and waits; the exit status, or -1 when it couldn't start.
inline int run(const std::vector<std::string>& args, const std::string& output,
               const std::vector<std::string>& extra_env = {}) {
    const pid_t pid = spawn(args, output, extra_env);
    return pid < 0 ? -1 : wait_for(pid);
}

// A folder of the test's own, removed at the end.
struct TestFolder {
    std::filesystem::path path;
    explicit TestFolder(const std::string& name)
        : path(std::filesystem::path(testing::TempDir()) /
               (name + "_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// Runs the disabled test `inner` of this program inside a loopback-only
// network namespace with `folder` in the environment variable `variable`;
// the inner run's output, or why it couldn't run (then the caller skips).
struct InsideRun {
    bool ran = false;
    int status = -1;
    std::string output;
    std::string skip_reason;
};
inline InsideRun run_inside(const std::string& inner, const std::filesystem::path& folder,
                            const char* variable) {
    InsideRun r;
    const bool root = geteuid() == 0;
    const std::vector<std::string> unshare = {"unshare", root ? "-n" : "-rn"};
    std::vector<std::string> probe = unshare;
    probe.push_back("true");
    if (run(probe, (folder / "probe.txt").string()) != 0) {
        r.skip_reason = "network namespaces aren't permitted here";
        return r;
    }
    std::vector<std::string> args = unshare;
    args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    args.push_back("--gtest_also_run_disabled_tests");
    args.push_back("--gtest_filter=" + inner);
    const std::string output = (folder / "inside.txt").string();
    r.status = run(args, output, {std::string(variable) + "=" + folder.string()});
    r.output = read_file(output);
    r.ran = true;
    return r;
}

inline bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

// coturn on 127.0.0.1 with its files in `dir` (on another port and range
// of relayed ports where no namespace keeps it apart).
struct Coturn {
    pid_t pid = -1;
    explicit Coturn(const std::filesystem::path& dir, std::uint16_t port = 3478,
                    std::uint16_t min_port = 50000, std::uint16_t max_port = 50100) {
        // clang-format off
        pid = spawn({"turnserver", "-n", "--lt-cred-mech", "--user", "u:p", "--realm", "r",
                     "--allow-loopback-peers", "--no-cli", "-L", "127.0.0.1",
                     "-p", std::to_string(port), "--no-tls", "--no-dtls", "--no-tcp",
                     "--min-port", std::to_string(min_port), "--max-port", std::to_string(max_port),
                     "--stale-nonce=1", "--userdb", (dir / "turndb").string(),
                     "--pidfile", (dir / "turn.pid").string(), "--log-file", "stdout",
                     "--simple-log", "-v"},
                    (dir / "turnserver.log").string());
        // clang-format on
    }
    void kill_now() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        wait_for(pid);
        pid = -1;
    }
    ~Coturn() { kill_now(); }
};

inline const ks_stream::net::SocketAddress COTURN =
    ks_stream::net::SocketAddress::v4(127, 0, 0, 1, 3478);

// Whether the relay answers a Binding request within 20 s.
inline bool coturn_answers(const ks_stream::net::SocketAddress& server = COTURN) {
    namespace wire = ks_stream::turn::wire;
    auto probe =
        ks_stream::net::UdpSocket::bind(ks_stream::net::SocketAddress::v4(127, 0, 0, 1, 0));
    if (!probe) return false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        auto binding = wire::start_message(wire::BINDING_REQUEST, {1, 2, 3});
        wire::finish_message(binding);
        (void)probe->send_to(server, binding);
        std::uint8_t buffer[512];
        if (ks_stream::net::recv_datagram(*probe, buffer, std::chrono::milliseconds(50)))
            return true;
    }
    return false;
}

}  // namespace ks_test
