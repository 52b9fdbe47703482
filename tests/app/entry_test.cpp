// The start-up sequence without a window: a fake window records what start-up
// hands it, a fake warning box what it would show. Covers the lock's three
// answers (a second start hands its command line over or gives up, smoke mode
// ends), an application folder that is not writable, the window's options
// from the developer switches, and a window that cannot open.

#include "app/shell/entry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/window_icon.hpp"
#include "app/shell/window_options.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using kestruneplayer::IpcMessage;
using kestruneplayer::app::LaunchRecord;
using kestruneplayer::shell::EntryHooks;
using kestruneplayer::shell::run_entry;
using ks_platform::window::WindowOptions;
using Args = std::vector<std::string>;

struct Entry {
    ks_test::TempDir dir{"ks-entry"};
    ks_test::TempDir runtime{"ks-run"};
    ks_test::EnvVar app_dir{"KS_APP_DIR", dir.path().c_str()};
    ks_test::EnvVar runtime_dir{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    ks_test::EnvVar size{"KS_DEV_SIZE", nullptr};
    ks_test::EnvVar background{"KS_DEV_BACKGROUND", nullptr};

    std::vector<std::string> warnings;
    // What the window was given, when it was opened.
    std::optional<bool> writable;
    std::error_code write_error;
    // Run while the window is open.
    std::function<void()> while_open;
    std::optional<kestruneplayer::CommandLine> command_line;
    bool had_ipc = false;
    std::optional<WindowOptions> options;
    std::optional<std::string> window_error;
    kestruneplayer::shell::ExitWarnings exit_warnings;

    EntryHooks hooks() {
        EntryHooks h;
        h.warning_box = [this](std::string_view text) { warnings.emplace_back(text); };
        h.run_window = [this](LaunchRecord launch,
                              WindowOptions opts) -> std::expected<kestruneplayer::shell::ExitWarnings, std::string> {
            writable = launch.writable;
            write_error = launch.write_error;
            if (while_open) while_open();
            command_line = launch.command_line;
            had_ipc = launch.ipc.has_value();
            options = std::move(opts);
            if (window_error) return std::unexpected(*window_error);
            return exit_warnings;
        };
        h.panic_hook = false;
        h.hand_over.give_up_after = std::chrono::milliseconds(100);
        h.hand_over.retry_every = std::chrono::milliseconds(10);
        return h;
    }

    int run(const Args& args) { return run_entry(args, hooks()); }

    std::string log_text() const {
        std::string all;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(dir / "data/logs", ec))
            all += ks_test::read_file(f.path());
        return all;
    }
};

// What a copy that runs holds: the instance lock, and the single-instance
// server whose messages come out of `received`.
struct RunningCopy {
    ks_core::InstanceLock lock;
    ks_core::Receiver<IpcMessage> received;
    kestruneplayer::ipc::IpcServer server;
};

std::optional<RunningCopy> running_copy(const ks_core::AppDirs& dirs) {
    auto held = dirs.lock_instance();
    auto socket = kestruneplayer::ipc::socket_path(dirs.root());
    if (!std::holds_alternative<ks_core::LockTaken>(held) || !socket) return std::nullopt;
    auto [sender, receiver] = ks_core::make_channel<IpcMessage>();
    auto server = kestruneplayer::ipc::IpcServer::start(*socket, std::move(sender), nullptr);
    if (!server) return std::nullopt;
    return RunningCopy{std::move(std::get<ks_core::LockTaken>(held).lock), std::move(receiver), std::move(*server)};
}

TEST(Entry, AFirstStartOpensTheWindowWithItsCommandLineAndTheSingleInstanceServer) {
    Entry e;
    ks_test::EnvVar size("KS_DEV_SIZE", " 1280 x 720 ");
    ks_test::EnvVar background("KS_DEV_BACKGROUND", "");
    EXPECT_EQ(e.run({"--cue", "/music/a.mp3"}), 0);
    ASSERT_TRUE(e.options);
    EXPECT_EQ(*e.writable, true);
    EXPECT_TRUE(e.command_line->cue);
    EXPECT_EQ(e.command_line->files, (std::vector<fs::path>{"/music/a.mp3"}));
    EXPECT_TRUE(e.had_ipc);
    EXPECT_EQ(e.options->title, "KestrunePlayer");
    EXPECT_EQ(e.options->width, 1280);
    EXPECT_EQ(e.options->height, 720);
    EXPECT_FALSE(e.options->take_focus);
    EXPECT_TRUE(e.warnings.empty());
    EXPECT_NE(e.log_text().find("KestrunePlayer " KS_TEST_VERSION " starting in " +
                                e.dir.path().string()),
              std::string::npos)
        << e.log_text();
}

// --help and --version answer on standard output and end: no window, no
// data folder, no log, and no hand-over to a copy that runs.
TEST(Entry, HelpAndVersionPrintAndEndBeforeAnythingStarts) {
    struct Case {
        Args args;
        std::string starts;
    };
    const Case cases[] = {
        {{"--help"}, "KestrunePlayer, the music player"},
        {{"-h"}, "KestrunePlayer, the music player"},
        {{"/music/a.mp3", "--help"}, "KestrunePlayer, the music player"},
        {{"--version"}, "KestrunePlayer " KS_TEST_VERSION "\n"},
        {{"--cue", "--version", "/music/a.mp3"}, "KestrunePlayer " KS_TEST_VERSION "\n"},
    };
    for (const Case& c : cases) {
        Entry e;
        testing::internal::CaptureStdout();
        const int code = e.run(c.args);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 0) << c.args.back();
        EXPECT_TRUE(printed.starts_with(c.starts)) << printed;
        EXPECT_FALSE(e.options) << "no window";
        EXPECT_TRUE(e.warnings.empty());
        EXPECT_FALSE(fs::exists(e.dir / "data")) << "nothing made";
    }
    // The help names every switch the command line reads.
    Entry e;
    testing::internal::CaptureStdout();
    e.run({"--help"});
    const std::string help = testing::internal::GetCapturedStdout();
    for (const char* name : {"usage: kestruneplayer", "--enqueue", "--cue", "--deck N", "--play",
                             "--wait-for PID", "--smoke", "--smoke-plughost", "--describe-plugin",
                             "--version", "Exit status"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
    EXPECT_EQ(help.back(), '\n');
}

// A running copy is not asked: the second start answers itself.
TEST(Entry, HelpIsAnsweredWhileACopyRuns) {
    Entry e;
    const ks_core::AppDirs dirs(e.dir.path());
    ASSERT_TRUE(dirs.ensure_writable());
    auto copy = running_copy(dirs);
    ASSERT_TRUE(copy);
    testing::internal::CaptureStdout();
    EXPECT_EQ(e.run({"--version", "/music/a.mp3"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KestrunePlayer " KS_TEST_VERSION "\n");
    std::optional<IpcMessage> got;
    EXPECT_NE(copy->received.try_recv(got), ks_core::RecvStatus::Message) << "nothing handed over";
}

TEST(Entry, ASecondStartHandsItsCommandLineToTheFirstAndEnds) {
    Entry e;
    const ks_core::AppDirs dirs(e.dir.path());
    ASSERT_TRUE(dirs.ensure_writable());
    auto copy = running_copy(dirs);
    ASSERT_TRUE(copy);

    EXPECT_EQ(e.run({"--enqueue", "/m/a.mp3", "/m/b.mp3"}), 0);
    EXPECT_FALSE(e.options) << "no window for a second start";
    std::optional<IpcMessage> got;
    ASSERT_EQ(copy->received.recv_for(got, std::chrono::seconds(20)), ks_core::RecvStatus::Message);
    EXPECT_EQ(*got, (IpcMessage{IpcMessage::Enqueue{{"/m/a.mp3", "/m/b.mp3"}}}));
    EXPECT_TRUE(e.warnings.empty());
    // Smoke checks while a copy runs end at once.
    EXPECT_EQ(e.run({"--smoke"}), 2);
    EXPECT_EQ(e.run({"--smoke-plughost"}), 2);
}

TEST(Entry, ARunningCopyThatDoesNotAnswerGivesExitCode2AndAWarning) {
    Entry e;
    const ks_core::AppDirs dirs(e.dir.path());
    ASSERT_TRUE(dirs.ensure_writable());
    auto held = dirs.lock_instance();
    ASSERT_TRUE(std::holds_alternative<ks_core::LockTaken>(held));
    EXPECT_EQ(e.run({"/m/a.mp3"}), 2);
    EXPECT_FALSE(e.options);
    EXPECT_EQ(e.warnings,
              (std::vector<std::string>{
                  "KestrunePlayer is already running from this folder but did not respond."}));
}

TEST(Entry, AFolderThatIsNotWritableStartsWithoutLockOrLogAndFailsTheSmokeCheck) {
    Entry e;
    // A file where the data folder belongs (root may write anywhere).
    ks_test::write_file(e.dir / "data", "not a folder");
    const ks_core::AppDirs dirs(e.dir.path());
    EXPECT_EQ(e.run({"--smoke"}), 1);
    EXPECT_FALSE(e.options);
    EXPECT_EQ(e.run({}), 0);
    ASSERT_TRUE(e.writable);
    EXPECT_FALSE(*e.writable);
    // No lock was taken: another start could take it.
    fs::remove(e.dir / "data");
    ASSERT_TRUE(dirs.ensure_writable());
    EXPECT_TRUE(std::holds_alternative<ks_core::LockTaken>(dirs.lock_instance()));
}

TEST(Entry, OnAFullDiskTheFirstStartHoldsTheLockAndASecondHandsItsFileOver) {
    Entry e;
    // The probe's write meets a full disk: its file leads to /dev/full.
    fs::create_directories(e.dir / "data");
    fs::create_symlink("/dev/full", e.dir / "data/.write-test");
    const ks_core::AppDirs dirs(e.dir.path());
    ASSERT_FALSE(dirs.ensure_writable());

    // The first start opens its window without a writable folder, yet holds
    // the lock (a second open of the lock file finds it taken) and listens.
    std::optional<bool> busy;
    e.while_open = [&] { busy = std::holds_alternative<ks_core::LockBusy>(dirs.lock_instance()); };
    EXPECT_EQ(e.run({}), 0);
    ASSERT_TRUE(e.writable);
    EXPECT_FALSE(*e.writable);
    EXPECT_EQ(e.write_error, std::error_code(ENOSPC, std::system_category()));
    EXPECT_EQ(busy, true) << "the copy on a full disk holds the instance lock";
    EXPECT_TRUE(e.had_ipc);

    // A second start while such a copy runs hands its file over and ends.
    e.options.reset();
    e.while_open = {};
    auto copy = running_copy(dirs);
    ASSERT_TRUE(copy);
    EXPECT_EQ(e.run({"/m/a.mp3"}), 0);
    EXPECT_FALSE(e.options) << "no second copy on the same folder";
    std::optional<IpcMessage> got;
    ASSERT_EQ(copy->received.recv_for(got, std::chrono::seconds(20)), ks_core::RecvStatus::Message);
    EXPECT_EQ(*got, (IpcMessage{IpcMessage::Play{{"/m/a.mp3"}}}));
    EXPECT_TRUE(e.warnings.empty());
}

TEST(Entry, WhatTheExitCouldNotDoIsToldOnceTheWindowIsGone) {
    Entry e;
    e.exit_warnings = {"The last changes to the settings could not be saved: disk full"};
    EXPECT_EQ(e.run({}), 0);
    EXPECT_EQ(e.warnings, e.exit_warnings);
}

TEST(Entry, AWindowThatCannotOpenGivesExitCode1AndSaysWhy) {
    Entry e;
    e.window_error = "no display";
    EXPECT_EQ(e.run({}), 1);
    EXPECT_EQ(e.warnings,
              (std::vector<std::string>{"KestrunePlayer could not open its window: no display"}));
    EXPECT_NE(e.log_text().find("the window failed: no display"), std::string::npos);
    // The lock was let go on the way out.
    EXPECT_TRUE(std::holds_alternative<ks_core::LockTaken>(
        ks_core::AppDirs(e.dir.path()).lock_instance()));
}

TEST(Entry, TheSmokeChecksPassAndWriteTheSettings) {
    Entry e;
    EXPECT_EQ(e.run({"--smoke"}), 0);
    EXPECT_FALSE(e.options);
    EXPECT_TRUE(fs::exists(e.dir / "data/settings.toml"));
    EXPECT_TRUE(fs::exists(e.dir / "data/library.db"));
}

TEST(WindowOptions, DevSizeTable) {
    using kestruneplayer::shell::dev_window_size;
    const std::pair<int, int> standard{1440, 880};
    const std::vector<std::pair<std::optional<std::string_view>, std::pair<int, int>>> rows = {
        {std::nullopt, standard},
        {"1280x720", {1280, 720}},
        {" 1280 x 720 ", {1280, 720}},
        {"\t800x\t600\n", {800, 600}},
        {"1280X720", standard},
        {"1280", standard},
        {"", standard},
        {"x720", standard},
        {"1280x", standard},
        {"1280xx720", standard},
        {"12a0x720", standard},
        {"1280.6x720.4", {1281, 720}},
        {"+1280x720", {1280, 720}},
        {"0x720", standard},
        {"-5x720", standard},
        {"nanx720", standard},
        {"infx720", standard},
        {"99999999x720", {16384, 720}},
        {"\xff\xfex720", standard},
    };
    for (const auto& [value, want] : rows)
        EXPECT_EQ(dev_window_size(value), want) << (value ? *value : "(absent)");
}

TEST(WindowOptions, TheMainWindowsOptions) {
    const WindowOptions o = kestruneplayer::shell::main_window_options(std::nullopt, false);
    EXPECT_EQ(o.title, "KestrunePlayer");
    EXPECT_EQ(o.class_name, "KestrunePlayer");
    EXPECT_EQ(std::pair(o.width, o.height), std::pair(1440, 880));
    EXPECT_EQ(std::pair(o.min_width, o.min_height), std::pair(960, 600));
    EXPECT_TRUE(o.take_focus);
    EXPECT_TRUE(o.accept_drops);
    ASSERT_TRUE(o.clear_colour);
    EXPECT_FLOAT_EQ((*o.clear_colour)[0], 8.0f / 255.0f);
    EXPECT_FLOAT_EQ((*o.clear_colour)[3], 180.0f / 255.0f);
    ASSERT_TRUE(o.icon);
    EXPECT_EQ(o.icon->width, 256);
    EXPECT_FALSE(kestruneplayer::shell::main_window_options(std::nullopt, true).take_focus);
}

TEST(WindowIcon, ARoundedTileWithTheRecordAndThePlayTriangle) {
    const auto icon = kestruneplayer::desktop::window_icon(256);
    ASSERT_EQ(icon.width, 256);
    ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
    // The corners are clear, the tile opaque.
    EXPECT_EQ(icon.pixel(0, 0)[3], 0);
    EXPECT_EQ(icon.pixel(255, 255)[3], 0);
    EXPECT_EQ(icon.pixel(128, 20)[3], 255);
    // The triangle in the middle is warm (red well above blue), the tile
    // around the record blue.
    const std::uint8_t* centre = icon.pixel(140, 128);
    EXPECT_GT(centre[0], centre[2] + 100);
    const std::uint8_t* tile = icon.pixel(128, 24);
    EXPECT_GT(tile[2], tile[0]);
    // The record's ring is light.
    const std::uint8_t* ring = icon.pixel(128, 128 - 84);
    EXPECT_GT(ring[0], 180);
    if (const char* out = std::getenv("KS_TEST_SAVE_ICON")) {
        ASSERT_TRUE(ks_platform::window::write_png(icon, out));
    }
}

}  // namespace
