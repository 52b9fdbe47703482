// The TURN client against a real coturn. The relay runs in a network
// namespace of its own that has nothing but loopback: the outer test starts
// this test program again inside `unshare -rn`, where the inner test brings
// the loopback interface up, starts turnserver on 127.0.0.1 and runs the
// clients against it. Where namespaces aren't permitted, or coturn isn't
// installed, the test is skipped.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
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
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/turn/client.hpp"
#include "stream/turn/wire.hpp"

extern char** environ;

namespace {

namespace wire = ks_stream::turn::wire;
using namespace ks_stream::turn;
using ks_stream::net::SocketAddress;
using ks_stream::net::UdpSocket;
using namespace std::chrono_literals;

constexpr const char* INSIDE = "KS_TURN_NAMESPACE";

// Runs argv and waits; the exit status, or -1 when it couldn't start.
int run(const std::vector<std::string>& args, const std::string& output,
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
    if (e != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TurnRelayCoturn, RelaysBetweenTwoClientsInALoopbackOnlyNetwork) {
    if (std::system("command -v turnserver > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "coturn isn't installed";
    const auto dir =
        std::filesystem::path(testing::TempDir()) / ("ks_coturn_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    if (run({"unshare", "-rn", "true"}, (dir / "probe.txt").string()) != 0)
        GTEST_SKIP() << "network namespaces aren't permitted here";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string output = (dir / "inside.txt").string();
    const int status = run({"unshare", "-rn", self, "--gtest_also_run_disabled_tests",
                            "--gtest_filter=TurnRelayCoturn.DISABLED_Inside"},
                           output, {std::string(INSIDE) + "=" + dir.string()});
    const std::string text = read_file(output);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}

// ---- inside the namespace ----

bool loopback_up() {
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

struct Coturn {
    pid_t pid = -1;
    explicit Coturn(const std::filesystem::path& dir) {
        const std::vector<std::string> args = {"turnserver",
                                               "-n",
                                               "--lt-cred-mech",
                                               "--user",
                                               "u:p",
                                               "--realm",
                                               "r",
                                               "--allow-loopback-peers",
                                               "--no-cli",
                                               "-L",
                                               "127.0.0.1",
                                               "-p",
                                               "3478",
                                               "--no-tls",
                                               "--no-dtls",
                                               "--no-tcp",
                                               "--min-port",
                                               "50000",
                                               "--max-port",
                                               "50100",
                                               "--stale-nonce=1",
                                               "--userdb",
                                               (dir / "turndb").string(),
                                               "--pidfile",
                                               (dir / "turn.pid").string(),
                                               "--log-file",
                                               "stdout",
                                               "--simple-log",
                                               "-v"};
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (dir / "turnserver.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid, "turnserver", &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    void kill_now() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    ~Coturn() { kill_now(); }
};

const SocketAddress SERVER = SocketAddress::v4(127, 0, 0, 1, 3478);

UdpSocket loopback_socket() {
    auto socket = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0));
    EXPECT_TRUE(socket) << socket.error();
    return std::move(*socket);
}

// A client on its own socket; the clock is the real one plus a jump the
// test makes to reach renewals and time-outs without waiting for them.
struct Peer {
    UdpSocket socket = loopback_socket();
    std::optional<TurnClient> client;
    std::vector<std::pair<SocketAddress, Bytes>> received;

    void start(Instant now) {
        client.emplace(std::vector<TurnServer>{{"127.0.0.1:3478", "u", "p"}}, now);
    }
    // One pass: poll, then read what came within a few milliseconds.
    void pass(Instant now) {
        client->poll(now, socket);
        std::uint8_t buffer[2048];
        while (auto got = ks_stream::net::recv_datagram(socket, buffer, 2ms)) {
            if (got->source != SERVER) continue;
            auto data = client->handle_datagram(std::span(buffer, got->size), now, socket);
            if (data) received.push_back(std::move(*data));
        }
    }
};

struct Clock2 {
    std::chrono::nanoseconds jump{0};
    Instant now() const { return Clock::now() + jump; }
};

// Passes until `done` or 20 s of real time.
bool until(Clock2& clock, std::vector<Peer*> peers, const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
        for (Peer* p : peers) p->pass(clock.now());
        if (done()) return true;
    }
    return false;
}

bool coturn_answers() {
    UdpSocket probe = loopback_socket();
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
        Bytes binding = wire::start_message(wire::BINDING_REQUEST, {1, 2, 3});
        wire::finish_message(binding);
        (void)probe.send_to(SERVER, binding);
        std::uint8_t buffer[512];
        if (ks_stream::net::recv_datagram(probe, buffer, 50ms)) return true;
    }
    return false;
}

TEST(TurnRelayCoturn, DISABLED_Inside) {
    const char* dir_text = std::getenv(INSIDE);
    ASSERT_NE(dir_text, nullptr) << "run by RelaysBetweenTwoClientsInALoopbackOnlyNetwork";
    const std::filesystem::path dir(dir_text);
    ASSERT_TRUE(loopback_up());
    ks_test::CapturedLog log;
    Coturn coturn(dir);
    ASSERT_GT(coturn.pid, 0);
    ASSERT_TRUE(coturn_answers()) << read_file(dir / "turnserver.log");

    Clock2 clock;
    Peer a, b;
    a.start(clock.now());
    b.start(clock.now());
    // Allocate through the server's 401.
    ASSERT_TRUE(until(clock, {&a, &b}, [&] {
        return a.client->state() == TurnState::Allocated &&
               b.client->state() == TurnState::Allocated;
    })) << read_file(dir / "turnserver.log");
    const SocketAddress relayed_a = *a.client->relayed();
    const SocketAddress relayed_b = *b.client->relayed();
    EXPECT_EQ(relayed_a.ip_text(), "127.0.0.1");
    EXPECT_GE(relayed_a.port, 50000);
    EXPECT_LE(relayed_a.port, 50100);

    // B asks its permission for A's side (its one payload is lost: A has
    // none yet); then A sends 20 payloads before its own permission exists:
    // the last 16 arrive, in order.
    b.client->send_to_peer(b.socket, relayed_a, Bytes{0}, clock.now());
    ASSERT_TRUE(until(clock, {&a, &b},
                      [&] { return b.client->permission(relayed_a)->granted_until.has_value(); }));
    for (std::uint8_t i = 1; i <= 20; ++i)
        a.client->send_to_peer(a.socket, relayed_b, Bytes{i, i}, clock.now());
    ASSERT_TRUE(until(clock, {&a, &b}, [&] { return b.received.size() >= 16; }));
    ASSERT_EQ(b.received.size(), 16u);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(b.received[k].first, relayed_a);
        EXPECT_EQ(b.received[k].second,
                  (Bytes{static_cast<std::uint8_t>(k + 5), static_cast<std::uint8_t>(k + 5)}));
    }
    // And back the other way. B's first payload may still reach A: the
    // server's relay threads can pass it on after A's permission for the
    // same address exists, so A's list is searched for the new payload.
    b.client->send_to_peer(b.socket, relayed_a, Bytes{42}, clock.now());
    const auto got_42 = [&] {
        return std::find_if(a.received.begin(), a.received.end(),
                            [](const auto& r) { return r.second == Bytes{42}; });
    };
    ASSERT_TRUE(until(clock, {&a, &b}, [&] { return got_42() != a.received.end(); }));
    EXPECT_EQ(*got_42(), std::make_pair(relayed_b, Bytes{42}));
    for (const auto& r : a.received) {
        EXPECT_EQ(r.first, relayed_b);
        EXPECT_TRUE(r.second == Bytes{0} || r.second == Bytes{42});
    }

    // Closing sends one Refresh with LIFETIME 0, which the server takes
    // (its log says so; the session itself lingers there for a second).
    b.client->close(b.socket);
    EXPECT_EQ(b.client->state(), TurnState::Off);

    // The Refresh a minute before the allocation ends.
    clock.jump += 541s;
    const Instant before = *a.client->expiry();
    ASSERT_TRUE(until(clock, {&a}, [&] { return *a.client->expiry() > before; }));
    EXPECT_EQ(a.client->state(), TurnState::Allocated);

    // The server's nonces live 1 s on its whole-second clock, which no test
    // clock reaches: after 3 s the next Refresh is answered 438 and the
    // client asks again with the new nonce.
    std::this_thread::sleep_for(3s);
    clock.jump += 541s;
    const Instant before_stale = *a.client->expiry();
    ASSERT_TRUE(until(clock, {&a}, [&] { return *a.client->expiry() > before_stale; }))
        << read_file(dir / "turnserver.log");
    EXPECT_EQ(a.client->state(), TurnState::Allocated);

    // The relay dies: the Refresh goes six times over 31.5 s, then the
    // client gives up with its warning.
    coturn.kill_now();
    // From here the clock is the test's alone: nothing answers any more.
    const Instant refresh_sent = *a.client->expiry() - 60s;
    a.pass(refresh_sent);
    for (auto after : {500ms, 1500ms, 3500ms, 7500ms, 15500ms, 31499ms}) {
        a.pass(refresh_sent + after);
        EXPECT_EQ(a.client->state(), TurnState::Allocated) << after.count();
    }
    a.pass(refresh_sent + 31500ms);
    EXPECT_EQ(a.client->state(), TurnState::Off);
    EXPECT_NE(log.text().find("TURN relay: no answer to renewing the allocation"),
              std::string::npos);
    const std::string server_log = read_file(dir / "turnserver.log");
    EXPECT_NE(server_log.find("refreshed, realm=<r>, username=<u>, lifetime=0"), std::string::npos)
        << server_log;
    EXPECT_NE(server_log.find("error 438"), std::string::npos) << server_log;
}

}  // namespace
