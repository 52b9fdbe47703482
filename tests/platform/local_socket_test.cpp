/*
 * Runs a message server and its client in one process over a Unix socket in a temporary folder,
 * and checks the private folders meant for such sockets. A test passes an Inbox handler to the
 * server, sends with send_message, then blocks in wait_for until enough messages have come or its
 * patience ends. The inbox is declared before the server, so it outlives the handler that points
 * to it. The folder tests prepare directories with a chosen mode, owner or type and check whether
 * they are taken, closed or refused.
 */
#include "platform/ipc/local_socket.hpp"

#include "common/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ls = ks_platform::local_socket;

// Messages the server handed over, waited for without fixed sleeps.
struct Inbox {
    // Guards messages, which the handler fills while the test may be waiting in wait_for.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> messages;

    // The handler keeps a plain pointer to this inbox, so the inbox must not be moved or destroyed
    // while a server can still call it.
    ls::MessageHandler handler() {
        return [this](std::string m) {
            {
                std::lock_guard lock(mutex);
                messages.push_back(std::move(m));
            }
            // Notified after the lock is released, so a woken waiter does not run straight into a
            // held mutex.
            arrived.notify_all();
        };
    }
    // Returns a copy of all messages so far, taken under the lock. It can hold fewer than n when
    // the 30 seconds run out, or more than n, so callers check the size or the whole content.
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(30), [&] { return messages.size() >= n; });
        return messages;
    }
};

// Uses lstat, so a symbolic link is reported as a link and not as its target. A path that cannot
// be read gives 0, which is neither a folder nor a socket. The file type bits are included, hence
// the & 0777 in the callers.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(LocalSocket, PeerCheckTakesOnlyTheSameUser) {
    const uid_t me = 1000;
    // The second value, the user id, is the one that decides; the rows vary the group to show that
    // it changes nothing.
    EXPECT_TRUE(ls::peer_allowed({4242, 1000, 1000}, me));
    EXPECT_TRUE(ls::peer_allowed({4242, 1000, 0}, me));  // the group does not matter
    EXPECT_FALSE(ls::peer_allowed({4242, 1001, 1000}, me));
    EXPECT_FALSE(ls::peer_allowed({4242, 0, 0}, me));  // not even root
    EXPECT_FALSE(ls::peer_allowed({4242, 65534, 65534}, me));
}

TEST(LocalSocket, PrivateFolderIsMadeClosed) {
    ks_test::TempDir dir;
    const fs::path folder = dir / "sockets";
    ASSERT_TRUE(ls::ensure_private_folder(folder).has_value());
    EXPECT_TRUE(S_ISDIR(mode_of(folder)));
    EXPECT_EQ(mode_of(folder) & 0777, 0700u);
    // One of ours that others could enter is closed again.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_TRUE(ls::ensure_private_folder(folder).has_value());
    EXPECT_EQ(mode_of(folder) & 0777, 0700u);
    // Even under a umask that takes the owner's bits.
    const fs::path strict = dir / "strict";
    // A folder asked for with 0700 under this mask would come out as 0500, without the owner's
    // write bit, so the mode has to be set again after creation. The umask belongs to the whole
    // process and is put back before the assertions, which may leave the test early.
    const mode_t old = ::umask(0277);
    const auto made = ls::ensure_private_folder(strict);
    ::umask(old);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(mode_of(strict) & 0777, 0700u);
}

TEST(LocalSocket, PrivateFolderRefusesALinkOrAFile) {
    ks_test::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "planted");
    const auto linked = ls::ensure_private_folder(dir / "planted");
    ASSERT_FALSE(linked.has_value());
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(ls::ensure_private_folder(dir / "file").has_value());
}

TEST(LocalSocket, PrivateFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
    ks_test::TempDir dir;
    const fs::path theirs = dir / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // With mode 0700 the folder is closed to others, so the owner is the one thing left to refuse
    // it for.
    ASSERT_EQ(::chmod(theirs.c_str(), 0700), 0);
    const auto checked = ls::ensure_private_folder(theirs);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), std::errc::operation_not_permitted);
}

TEST(LocalSocket, PrivateFolderThatOthersCanWriteToIsRefusedAsItIs) {
    ks_test::TempDir dir;
    // Write access for group and others, for the group alone, and for others alone. The 0755
    // folder of the earlier test gives others no write access, and that one is closed and taken
    // instead of refused.
    for (const mode_t mode : {0777u, 0770u, 0702u}) {
        SCOPED_TRACE(mode);
        const fs::path open = dir / ("open-" + std::to_string(mode));
        fs::create_directory(open);
        // The mode is set separately because the umask would take bits from the one given at
        // creation.
        ASSERT_EQ(::chmod(open.c_str(), mode), 0);
        const auto checked = ls::ensure_private_folder(open);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), std::errc::operation_not_permitted);
        EXPECT_EQ(mode_of(open) & 0777, mode);
    }
}

// Without a runtime folder, a folder under /tmp that another local user
// made first (or left open to others) would switch the hand-over off: the
// user's own cache folder is taken instead, the same one at every start.
TEST(LocalSocket, PrivateFolderGoesToTheCacheFolderWhenTheOneInTmpIsRefused) {
    struct Case {
        const char* what;
        mode_t mode;
        bool other_user;
    };
    const Case cases[] = {{"open to others", 0777, false}, {"another user's", 0700, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.other_user && ::geteuid() != 0) {
            std::fprintf(stderr, "skipped: needs root to make a folder of another user\n");
            // Goes on to the next case instead of using GTEST_SKIP, which would leave the whole
            // test and with it the /tmp check after the loop.
            continue;
        }
        ks_test::TempDir home;
        ks_test::EnvVar no_runtime("XDG_RUNTIME_DIR", nullptr);
        ks_test::EnvVar no_cache("XDG_CACHE_HOME", nullptr);
        ks_test::EnvVar home_var("HOME", home.path().c_str());
        const std::string name = "ks-test-planted-" + std::to_string(::getpid());
        // Outside the runtime folder the user id is appended to the name: process 4242 of user
        // 1000 asks for ks-test-planted-4242 and gets ks-test-planted-4242-1000. The process id
        // keeps test runs at the same time apart.
        const std::string own = name + "-" + std::to_string(::geteuid());
        const fs::path planted = fs::path("/tmp") / own;
        std::error_code ec;
        fs::remove_all(planted, ec);
        ASSERT_TRUE(fs::create_directory(planted));
        ASSERT_EQ(::chmod(planted.c_str(), k.mode), 0);
        if (k.other_user) {
            ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
        }

        const auto first = ls::private_folder(name);
        const auto second = ls::private_folder(name);
        // Removed before the results are checked, so that a failed assertion does not leave the
        // planted folder in /tmp.
        fs::remove_all(planted, ec);
        ASSERT_TRUE(first.has_value()) << first.error().message();
        EXPECT_EQ(*first, home / ".cache" / own);
        EXPECT_EQ(mode_of(*first) & 0777, 0700u);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(*second, *first);
    }
    // With a folder of its own there, /tmp is taken as before.
    ks_test::TempDir home;
    ks_test::EnvVar no_runtime("XDG_RUNTIME_DIR", nullptr);
    ks_test::EnvVar home_var("HOME", home.path().c_str());
    const std::string own = "ks-test-own-" + std::to_string(::getpid()) + "-" + std::to_string(::geteuid());
    const auto folder = ls::private_folder("ks-test-own-" + std::to_string(::getpid()));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, fs::path("/tmp") / own);
    std::error_code ec;
    // This folder lies directly in /tmp and not in a TempDir, so the test removes it itself.
    fs::remove_all(*folder, ec);
}

TEST(LocalSocket, PrivateFolderFollowsTheRuntimeFolder) {
    ks_test::TempDir runtime;
    ks_test::EnvVar xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    const auto folder = ls::private_folder("ks-test-sockets");
    ASSERT_TRUE(folder.has_value());
    // The name is used as it is here, without the user id that the shared /tmp needs.
    EXPECT_EQ(*folder, runtime / "ks-test-sockets");
}

TEST(LocalSocket, MessagesArriveWholeAndInOrder) {
    ks_test::TempDir dir;
    Inbox inbox;
    const fs::path socket = dir / "s";
    auto server = ls::MessageServer::start(socket, "ks-test-sock", {}, inbox.handler());
    ASSERT_TRUE(server.has_value()) << server.error().message();
    EXPECT_TRUE(S_ISSOCK(mode_of(socket)));
    EXPECT_EQ(mode_of(socket) & 0777, 0600u);

    const std::string big(300 * 1024, 'b');  // more than a socket buffer holds
    // Success here only tells that the message was sent; that it arrived, whole and in its place,
    // is checked through the inbox.
    ASSERT_TRUE(ls::send_message(socket, "first").has_value());
    ASSERT_TRUE(ls::send_message(socket, "").has_value());
    ASSERT_TRUE(ls::send_message(socket, big).has_value());
    const auto got = inbox.wait_for(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "first");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], big);

    // Stopping removes the socket; nobody answers there any more.
    server = std::unexpected(std::error_code{});
    // symlink_status looks at the entry itself, so even a dangling link left at the path would
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    const auto refused = ls::send_message(socket, "late");
    ASSERT_FALSE(refused.has_value());
    // This error means that the path is gone; a socket file left without a listener would refuse
    // the connection instead.
    EXPECT_EQ(refused.error(), std::errc::no_such_file_or_directory);
}

TEST(LocalSocket, StaleSocketFromAnEndedServerIsReplaced) {
    ks_test::TempDir dir;
    Inbox inbox;
    const fs::path socket = dir / "s";
    auto first = ls::MessageServer::start(socket, "ks-test-sock", {}, inbox.handler());
    ASSERT_TRUE(first.has_value());
    // Moving the socket aside and back leaves a path the server no longer
    // owns, as a copy that was killed would.
    fs::rename(socket, dir / "aside");
    // The server stops while nothing is at its path, so the socket file set aside survives it.
    // Renamed back, it is a socket that no one listens on.
    first = std::unexpected(std::error_code{});
    fs::rename(dir / "aside", socket);
    ASSERT_TRUE(S_ISSOCK(mode_of(socket)));

    auto second = ls::MessageServer::start(socket, "ks-test-sock", {}, inbox.handler());
    ASSERT_TRUE(second.has_value()) << second.error().message();
    ASSERT_TRUE(ls::send_message(socket, "hello").has_value());
    EXPECT_EQ(inbox.wait_for(1), std::vector<std::string>{"hello"});

    // A file that is not a socket is never removed.
    const fs::path file = dir / "file";
    std::ofstream(file) << "mine";
    auto refused = ls::MessageServer::start(file, "ks-test-sock", {}, inbox.handler());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::errc::file_exists);
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST(LocalSocket, TooLongAPathIsAnError) {
    Inbox inbox;
    // The path has 205 characters, while sun_path holds 108 bytes on Linux. Both the server and
    // the client must report that, not cut the path short.
    const fs::path socket = "/tmp/" + std::string(200, 'x');
    auto server = ls::MessageServer::start(socket, "ks-test-sock", {}, inbox.handler());
    ASSERT_FALSE(server.has_value());
    EXPECT_EQ(server.error(), std::errc::filename_too_long);
    EXPECT_EQ(ls::send_message(socket, "x").error(), std::errc::filename_too_long);
}

TEST(LocalSocket, OversizedMessageIsDroppedWholeNeverCut) {
    ks_test::TempDir dir;
    Inbox inbox;
    std::mutex mutex;
    std::vector<std::size_t> dropped;
    ls::ServerOptions options;
    options.max_bytes = 10;
    options.chunk_bytes = 4;
    options.on_oversized = [&](const ls::PeerCredentials& peer, std::size_t bytes) {
        // Client and server are the same process here, so the peer's process id is the test's own.
        EXPECT_EQ(peer.pid, ::getpid());
        std::lock_guard lock(mutex);
        dropped.push_back(bytes);
    };
    const fs::path socket = dir / "s";
    auto server = ls::MessageServer::start(socket, "ks-test-sock", options, inbox.handler());
    ASSERT_TRUE(server.has_value());
    // One byte over the limit, then exactly the limit, then a short one.
    (void)ls::send_message(socket, "0123456789a");
    ASSERT_TRUE(ls::send_message(socket, "0123456789").has_value());
    ASSERT_TRUE(ls::send_message(socket, "fits").has_value());
    const auto got = inbox.wait_for(2);
    EXPECT_EQ(got, (std::vector<std::string>{"0123456789", "fits"}));
    // Declared after the server, so the lock is released before the server is destroyed and cannot
    // block a callback during the stop.
    std::lock_guard lock(mutex);
    ASSERT_EQ(dropped.size(), 1u);
    // Asks for more than the limit, not for exactly 11, so the test does not depend on how much
    // was read before the message was given up.
    EXPECT_GT(dropped[0], 10u);
}

// A connection that sends nothing holds up no other: with a time limit far
// beyond the test's patience, forty silent clients are still open while a
// real message arrives.
TEST(LocalSocket, SilentClientsHoldUpNoOther) {
    ks_test::TempDir dir;
    Inbox inbox;
    ls::ServerOptions options;
    // The inbox waits 30 seconds at most, so a server that waited for each silent client in turn
    // would fail the test instead of only slowing it.
    options.read_timeout = std::chrono::hours(1);
    const fs::path socket = dir / "s";
    auto server = ls::MessageServer::start(socket, "ks-test-sock", options, inbox.handler());
    ASSERT_TRUE(server.has_value());
    std::vector<int> silent;
    for (int i = 0; i < 40; ++i) {
        // Connected by hand, because send_message would send a message where these clients must
        // stay open and silent.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is never written, so the path stays
        // null-terminated.
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        silent.push_back(fd);
    }
    ASSERT_TRUE(ls::send_message(socket, "real").has_value());
    EXPECT_EQ(inbox.wait_for(1), std::vector<std::string>{"real"});
    // A silent client that closes at last has sent an empty message.
    ::close(silent.back());
    silent.pop_back();
    EXPECT_EQ(inbox.wait_for(2), (std::vector<std::string>{"real", ""}));
    // The server still runs here and may hand over more empty messages; the inbox is still there
    // to take them.
    for (int fd : silent) ::close(fd);
}

}  // namespace
