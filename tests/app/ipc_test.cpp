#include "app/shell/ipc.hpp"
#include "app/shell/command_line.hpp"
#include "app/ipc/ipc_message.hpp"
#include "common/test_env.hpp"
#include "platform/process/spawn.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kestruneplayer::IpcMessage;
using kestruneplayer::ipc::parse_message;
using Paths = std::vector<fs::path>;

// How long a test waits for something that should come at once; only a
// broken program waits this long.
constexpr std::chrono::seconds PATIENCE{30};

TEST(IpcMessageText, ReadsTheCommandAndItsPaths) {
    struct Row {
        std::string text;
        std::optional<IpcMessage> want;
    };
    const std::vector<Row> rows = {
        {"PLAY\n/m/a.mp3\r\n/m/b.mp3", IpcMessage{IpcMessage::Play{{"/m/a.mp3", "/m/b.mp3"}}}},
        {"  ENQUEUE  \n\n  /m/x.flac  \n", IpcMessage{IpcMessage::Enqueue{{"/m/x.flac"}}}},
        {"PLAY", IpcMessage{IpcMessage::Play{}}},
        {"ENQUEUE\n\n", IpcMessage{IpcMessage::Enqueue{}}},
        {"play\n/m/a.mp3", std::nullopt},
        {"ACTIVATE\n/m/a.mp3", IpcMessage{IpcMessage::Activate{}}},
        {"ACTIVATE\r\n", IpcMessage{IpcMessage::Activate{}}},
        {"CUE", std::nullopt},
        {"CUE\n/a\n/b", IpcMessage{IpcMessage::Cue{"/a"}}},
        {"DECK 2\n/m/a.mp3", IpcMessage{IpcMessage::Deck{"/m/a.mp3", 2}}},
        {"DECK +1\n/a", IpcMessage{IpcMessage::Deck{"/a", 1}}},
        {"DECK 9\n/a", IpcMessage{IpcMessage::Deck{"/a", 9}}},  // range-checked by its handler
        {"DECK -1\n/a", std::nullopt},
        {"DECK\n/a", std::nullopt},
        {"DECK x\n/a", std::nullopt},
        {"DECK +\n/a", std::nullopt},
        {"DECK 1", std::nullopt},
        {"DECK 99999999999999999999\n/a", std::nullopt},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
        // A path's bytes that are not UTF-8 are kept (a name of such bytes
        // is found again); in the command they read as U+FFFD.
        {"PLAY\n/m/\xff.mp3", IpcMessage{IpcMessage::Play{{"/m/\xff.mp3"}}}},
        {"PLAY\xff\n/m/a.mp3", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(parse_message(r.text), r.want) << r.text;
}

TEST(IpcMessageText, WritesWhatItReads) {
    using kestruneplayer::ipc::message_text;
    const std::vector<IpcMessage> messages = {
        {IpcMessage::Play{{"/a b/c.mp3", "/d.flac"}}},
        {IpcMessage::Enqueue{{"/m/caf\xe9 \xff.mp3"}}},
        {IpcMessage::Enqueue{{"/x.wav"}}},
        {IpcMessage::Activate{}},
        {IpcMessage::Deck{"/y.mp3", 3}},
        {IpcMessage::Cue{"/z.ogg"}},
    };
    for (const IpcMessage& m : messages) EXPECT_EQ(parse_message(message_text(m)), m);
    EXPECT_EQ(message_text({IpcMessage::Deck{"/y.mp3", 3}}), "DECK 3\n/y.mp3");
    EXPECT_EQ(message_text({IpcMessage::Play{{"/a", "/b"}}}), "PLAY\n/a\n/b");
    EXPECT_EQ(message_text({IpcMessage::Activate{}}), "ACTIVATE");
}

TEST(PipeName, HashOfTheFolderAsItIs) {
    using kestruneplayer::ipc::pipe_name;
    const std::string name = pipe_name("/opt/KestrunePlayer");
    ASSERT_EQ(name.size(), std::string("KestrunePlayer.").size() + 16);
    EXPECT_TRUE(name.starts_with("KestrunePlayer."));
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 15), std::string::npos);
    EXPECT_EQ(pipe_name("/opt/KestrunePlayer"), name);
    // Paths are compared exactly: another way of writing it is another copy.
    EXPECT_NE(pipe_name("/opt/kestruneplayer"), name);
    EXPECT_NE(pipe_name("/opt/KestrunePlayer/"), name);
    // FNV-1a 64 of the empty text is the offset basis.
    EXPECT_EQ(pipe_name(""), "KestrunePlayer.cbf29ce484222325");
}

TEST(IpcSocketPath, PrivateFolderInTheRuntimeFolderElseTmp) {
    ks_test::TempDir runtime("ks-rt");
    {
        ks_test::EnvVar xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
        const auto path = kestruneplayer::ipc::socket_path("/opt/app");
        ASSERT_TRUE(path.has_value()) << path.error().message();
        EXPECT_EQ(*path, runtime / "kestruneplayer" / kestruneplayer::ipc::pipe_name("/opt/app"));
        struct stat st {};
        ASSERT_EQ(::stat((runtime / "kestruneplayer").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    for (const char* value : {static_cast<const char*>(nullptr), "relative/run"}) {
        ks_test::EnvVar xdg("XDG_RUNTIME_DIR", value);
        const auto path = kestruneplayer::ipc::socket_path("/opt/app");
        ASSERT_TRUE(path.has_value()) << path.error().message();
        EXPECT_EQ(path->parent_path(),
                  fs::path("/tmp") / ("kestruneplayer-" + std::to_string(::geteuid())));
    }
}

// The first copy's end of the socket: the server, the channel it fills and
// how often it woke the window.
struct FirstCopy {
    ks_test::TempDir runtime{"ks-ipc"};
    fs::path socket;
    std::optional<ks_core::Receiver<IpcMessage>> messages;
    std::shared_ptr<kestruneplayer::ipc::WakeSlot> wake =
        std::make_shared<kestruneplayer::ipc::WakeSlot>();
    // The server wakes the window after it has queued a message, so a test
    // that has read a message may still be ahead of its wake-up.
    std::mutex wake_mutex;
    std::condition_variable woken;
    int wakes = 0;
    std::optional<kestruneplayer::ipc::IpcServer> server;

    explicit FirstCopy(ks_platform::local_socket::ServerOptions options = {}) {
        socket = runtime / "KestrunePlayer.test";
        wake->set([this] {
            {
                std::lock_guard lock(wake_mutex);
                ++wakes;
            }
            woken.notify_all();
        });
        auto [tx, rx] = ks_core::make_channel<IpcMessage>();
        messages.emplace(std::move(rx));
        start(std::move(tx), std::move(options));
    }
    void start(ks_core::Sender<IpcMessage> tx, ks_platform::local_socket::ServerOptions options) {
        auto started =
            kestruneplayer::ipc::IpcServer::start(socket, std::move(tx), wake, std::move(options));
        if (!started)
            ADD_FAILURE() << started.error().message();
        else
            server.emplace(std::move(*started));
    }
    std::optional<IpcMessage> next() {
        std::optional<IpcMessage> out;
        messages->recv_for(out, PATIENCE);
        return out;
    }
    int wakes_once_at_least(int count) {
        std::unique_lock lock(wake_mutex);
        woken.wait_for(lock, PATIENCE, [&] { return wakes >= count; });
        return wakes;
    }
    bool nothing_waiting() {
        std::optional<IpcMessage> out;
        return messages->try_recv(out) == ks_core::RecvStatus::Empty;
    }
};

// A second copy of the program: this test program run again with the
// arguments in KS_TEST_IPC_ARGS (separated by \x1f). It hands its command
// line over and ends with the program's exit code.
TEST(IpcSecondCopy, HandsItsCommandLineOver) {
    const char* socket = std::getenv("KS_TEST_IPC_SOCKET");
    if (socket == nullptr) GTEST_SKIP() << "run as a second copy by the hand-over test";
    std::vector<std::string> args;
    std::string all = std::getenv("KS_TEST_IPC_ARGS") ? std::getenv("KS_TEST_IPC_ARGS") : "";
    for (std::size_t start = 0; !all.empty() && start <= all.size();) {
        const std::size_t end = all.find('\x1f', start);
        args.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const auto line = kestruneplayer::parse_command_line(args, fs::current_path());
    const auto sent =
        kestruneplayer::ipc::hand_over(socket, kestruneplayer::open_request_from_args(line));
    std::fflush(nullptr);
    std::_Exit(kestruneplayer::exit_status(sent ? kestruneplayer::ExitCode::Ok
                                                : kestruneplayer::ExitCode::AlreadyRunning));
}

int run_second_copy(const fs::path& socket, const std::vector<std::string>& args) {
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) joined += (i ? "\x1f" : "") + args[i];
    ks_test::EnvVar s("KS_TEST_IPC_SOCKET", socket.c_str());
    ks_test::EnvVar a("KS_TEST_IPC_ARGS", joined.c_str());
    const std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").native(),
                                           "--gtest_filter=IpcSecondCopy.HandsItsCommandLineOver"};
    const auto status = ks_platform::process::run(argv, std::chrono::seconds(60));
    return status ? *status : -1;
}

TEST(IpcHandOver, SecondCopiesHandTheirFilesToTheFirstInOrder) {
    FirstCopy first;
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(run_second_copy(first.socket, {"--enqueue", "a.mp3", "/x/b.flac"}), 0);
    EXPECT_EQ(run_second_copy(first.socket, {"--deck", "2", "c.mp3"}), 0);
    EXPECT_EQ(run_second_copy(first.socket, {}), 0);
    EXPECT_EQ(first.next(), (IpcMessage{IpcMessage::Enqueue{{cwd / "a.mp3", "/x/b.flac"}}}));
    EXPECT_EQ(first.next(), (IpcMessage{IpcMessage::Deck{cwd / "c.mp3", 1}}));
    EXPECT_EQ(first.next(), (IpcMessage{IpcMessage::Activate{}}));
    EXPECT_GE(first.wakes_once_at_least(3), 3);
}

TEST(IpcHandOver, NobodyListeningEndsWithAnError) {
    ks_test::TempDir dir;
    int attempts = 0;
    kestruneplayer::ipc::HandOverOptions options;
    // Room for a second try even on a loaded machine, where a try can take
    // longer than the pause between tries.
    options.give_up_after = std::chrono::milliseconds(2000);
    options.retry_every = std::chrono::milliseconds(1);
    options.after_failed_attempt = [&] { ++attempts; };
    const auto sent =
        kestruneplayer::ipc::hand_over(dir / "sock", {IpcMessage::Activate{}}, options);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), std::errc::no_such_file_or_directory);
    EXPECT_GE(attempts, 2);
}

TEST(IpcHandOver, WaitsForAFirstCopyThatIsStillStarting) {
    ks_test::TempDir runtime("ks-ipc");
    const fs::path socket = runtime / "sock";
    std::promise<void> failed_once;
    std::atomic<bool> told{false};
    kestruneplayer::ipc::HandOverOptions options;
    options.after_failed_attempt = [&] {
        if (!told.exchange(true)) failed_once.set_value();
    };
    auto sent = std::async(std::launch::async, [&] {
        return kestruneplayer::ipc::hand_over(socket, {IpcMessage::Cue{"/a.mp3"}}, options);
    });
    ASSERT_EQ(failed_once.get_future().wait_for(PATIENCE), std::future_status::ready);

    auto [tx, rx] = ks_core::make_channel<IpcMessage>();
    auto server = kestruneplayer::ipc::IpcServer::start(socket, std::move(tx), nullptr);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    EXPECT_TRUE(sent.get().has_value());
    std::optional<IpcMessage> got;
    rx.recv_for(got, PATIENCE);
    EXPECT_EQ(got, (IpcMessage{IpcMessage::Cue{"/a.mp3"}}));
}

int connect_raw(const fs::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until the server has closed its end of the connection.
bool hung_up(int fd) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(PATIENCE).count()));
    char byte = 0;
    return ready == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(IpcServer, SilentClientDoesNotHoldUpTheNextOne) {
    ks_platform::local_socket::ServerOptions options;
    options.read_timeout = std::chrono::milliseconds(300);
    FirstCopy first(options);
    // Connects and sends nothing, and keeps its end open.
    const int silent = connect_raw(first.socket);
    ASSERT_GE(silent, 0);
    // A half message, never finished.
    const int half = connect_raw(first.socket);
    ASSERT_GE(half, 0);
    ASSERT_EQ(::send(half, "PLAY\n/half", 10, MSG_NOSIGNAL), 10);

    EXPECT_TRUE(kestruneplayer::ipc::hand_over(first.socket, {IpcMessage::Play{{"/next.mp3"}}}));
    EXPECT_EQ(first.next(), (IpcMessage{IpcMessage::Play{{"/next.mp3"}}}));
    EXPECT_TRUE(first.nothing_waiting());
    // Past their limit both are dropped: the half message is not taken, even
    // when its sender then closes its end.
    EXPECT_TRUE(hung_up(silent));
    EXPECT_TRUE(hung_up(half));
    ::close(silent);
    ::close(half);
    EXPECT_TRUE(kestruneplayer::ipc::hand_over(first.socket, {IpcMessage::Activate{}}));
    EXPECT_EQ(first.next(), (IpcMessage{IpcMessage::Activate{}}));
}

TEST(IpcServer, DefaultLimitsAreTwoSecondsAndFourMebibytes) {
    const ks_platform::local_socket::ServerOptions options;
    EXPECT_EQ(options.read_timeout, std::chrono::milliseconds(2000));
    EXPECT_EQ(options.max_bytes, 4u << 20);
}

TEST(IpcServer, OversizedMessageIsDroppedWholeAndTheServerGoesOn) {
    FirstCopy first;  // the real limits
    // "ENQUEUE" and then path bytes far past the limit: cut anywhere, the
    // path would name another file or folder ("/music/Album" of
    // "/music/Album 2/...").
    std::thread flood([socket = first.socket] {
        const int fd = connect_raw(socket);
        if (fd < 0) return;
        const std::string head = "ENQUEUE\n/music/Album";
        const std::string block(64 * 1024, 'x');
        bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        // Until the server stops reading and closes (or far past the limit).
        for (std::size_t sent = 0; ok && sent < (64u << 20);) {
            const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
            ok = n > 0;
            if (ok) sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    flood.join();
    EXPECT_TRUE(kestruneplayer::ipc::hand_over(first.socket, {IpcMessage::Cue{"/after.mp3"}}));
    EXPECT_EQ(first.next(), (IpcMessage{IpcMessage::Cue{"/after.mp3"}}))
        << "nothing of the oversized message is handed on";
    EXPECT_TRUE(first.nothing_waiting());
}

TEST(IpcServer, FortySilentClientsDoNotDelayAHandOver) {
    // A limit no test waits for: a server that took one connection at a
    // time would not see the hand-over within the test's patience.
    ks_platform::local_socket::ServerOptions options;
    options.read_timeout = std::chrono::hours(1);
    FirstCopy first(options);
    std::vector<int> silent;
    for (int i = 0; i < 40; ++i) {
        const int fd = connect_raw(first.socket);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    auto sent = std::async(std::launch::async, [&] {
        return kestruneplayer::ipc::hand_over(first.socket, {IpcMessage::Play{{"/real.mp3"}}});
    });
    EXPECT_EQ(first.next(), (IpcMessage{IpcMessage::Play{{"/real.mp3"}}}));
    EXPECT_TRUE(sent.get().has_value());
    for (int fd : silent) ::close(fd);
}

// A connection from a process of another user is dropped unread. Needs the
// right to change user (the tests run as root in CI); elsewhere the peer
// check is covered on fake credentials by the platform tests.
TEST(IpcServer, OtherUsersAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    std::atomic<int> refused{0};
    ks_platform::local_socket::ServerOptions options;
    options.on_refused = [&](const ks_platform::local_socket::PeerCredentials& peer) {
        if (peer.uid == 65534) ++refused;
    };
    FirstCopy first(options);
    // Let the other user reach the socket, so that only the peer check stands
    // in the way.
    ASSERT_EQ(::chmod(first.runtime.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(first.socket.c_str(), 0666), 0);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, first.socket.c_str(), sizeof addr.sun_path - 1);
    static constexpr char EVIL[] = "PLAY\n/evil.mp3";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls between fork and _exit.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(11);
        // The server may have dropped the connection already: no SIGPIPE,
        // and a write that finds it closed is what the test expects.
        if (::send(fd, EVIL, sizeof EVIL - 1, MSG_NOSIGNAL) !=
                static_cast<ssize_t>(sizeof EVIL - 1) &&
            errno != EPIPE && errno != ECONNRESET)
            ::_exit(12);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(kestruneplayer::ipc::hand_over(first.socket, {IpcMessage::Activate{}}));
    EXPECT_EQ(first.next(), (IpcMessage{IpcMessage::Activate{}}));
    EXPECT_TRUE(first.nothing_waiting());
    EXPECT_EQ(refused.load(), 1);
}

}  // namespace
