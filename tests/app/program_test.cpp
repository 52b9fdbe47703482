// The real program, started as a person would start it: the tool modes and
// smoke checks by exit code, and the window under a private X server, where
// the test finds it, looks at it, starts a second copy, asks the window to
// close as a desktop would, and checks that the program ended cleanly with
// its settings and library in place.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/shell.hpp"
#include "common/dbus_session.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "library/db/db.hpp"
#include "platform/dbus/status_notifier.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "common/wait_until.hpp"
#include "x_windows.hpp"

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::PROGRAM;

int run_program(const Argv& args) {
    Argv argv{PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto status = ks_platform::process::run(argv, PATIENCE);
    return status ? *status : -1;
}

TEST(Program, DescribePluginPrintsItsOneLineAndEndsWith0) {
    Folder f;
    const auto out = ks_test::run_command(ks_test::sh_quote(PROGRAM) +
                                          " --describe-plugin /no/such.so 2>/dev/null");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output,
              "{\"classes\":null,\"error\":\"could not load /no/such.so: the file was not found\"}\n");
}

TEST(Program, SmokeChecksPassInANewFolderAndRepairADamagedLibrary) {
    Folder f;
    EXPECT_EQ(run_program({"--smoke"}), 0) << f.log_text();
    EXPECT_TRUE(fs::exists(f.data() / "settings.toml"));
    ASSERT_TRUE(fs::exists(f.data() / "library.db"));

    // A good backup, and a library that is no longer one.
    {
        auto opened = ks_library::db::Library::open(f.data() / "library.db");
        ASSERT_TRUE(opened);
        ASSERT_TRUE(opened->library.create_playlist("Kept", 0));
    }
    fs::copy_file(f.data() / "library.db", f.data() / "library.db.bak1");
    ks_test::write_file(f.data() / "library.db", std::string(8192, '\x5a'));
    EXPECT_EQ(run_program({"--smoke"}), 0) << f.log_text();
    bool broken_kept = false;
    for (const auto& entry : fs::directory_iterator(f.data()))
        broken_kept = broken_kept || entry.path().filename().string().starts_with("library.db.broken");
    EXPECT_TRUE(broken_kept);
    auto repaired = ks_library::db::Library::open(f.data() / "library.db");
    ASSERT_TRUE(repaired);
    auto playlists = repaired->library.load_playlists();
    ASSERT_TRUE(playlists);
    ASSERT_EQ(playlists->size(), 1u);
    EXPECT_EQ(playlists->front().name, "Kept");
}

// The plug-in host built beside the program is copied into the data folder,
// started and asked for its status; a later run uses the same copy, and a
// copy that changed in between is written again before it is started.
TEST(Program, ThePluginHostCheckStartsTheCopiedHostAndPasses) {
    Folder f;
    EXPECT_EQ(run_program({"--smoke-plughost"}), 0) << f.log_text();
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(f.data() / "bin")) copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    const fs::path copy = copies.front();
    EXPECT_TRUE(copy.filename().string().starts_with("kestruneplayer-plughost-" KS_TEST_VERSION "-"));
    const fs::path built = fs::path(PROGRAM).parent_path() / "kestruneplayer-plughost";
    EXPECT_EQ(ks_test::read_file(copy), ks_test::read_file(built));
    EXPECT_NE(f.log_text().find("plugin host smoke check passed: " + copy.string()), std::string::npos)
        << f.log_text();

    ks_test::write_file(copy, "not the build's host");
    EXPECT_EQ(run_program({"--smoke-plughost"}), 0) << f.log_text();
    EXPECT_EQ(ks_test::read_file(copy), ks_test::read_file(built));
}

// No folder takes the copy: the check says why and fails with 3.
TEST(Program, ThePluginHostCheckFailsWithExitCode3WhenNoFolderTakesTheHost) {
    Folder f;
    fs::create_directories(f.data());
    ks_test::write_file(f.data() / "bin", "a file where the host's folder belongs");
    ks_test::write_file(f.dir.path() / "share", "and where the other one belongs");
    EXPECT_EQ(run_program({"--smoke-plughost"}), 3);
    const std::string log = f.log_text();
    EXPECT_NE(log.find("plugin host smoke check failed: the plugin host could not be written out: " +
                       (f.data() / "bin").string() + ": "),
              std::string::npos)
        << log;
}

TEST(Program, AFolderWhoseDataCannotBeMadeFailsTheSmokeCheck) {
    Folder f;
    ks_test::write_file(f.data(), "a file where the data folder belongs");
    EXPECT_EQ(run_program({"--smoke"}), 1);
}

// --- the window ---------------------------------------------------------------

TEST(Program, OpensItsWindowAndEndsCleanlyWhenAskedToClose) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    // Settings of an earlier run, with a choice of the user's.
    fs::create_directories(f.data());
    ks_core::settings::Settings earlier;
    earlier.ui.theme = "Nord";
    ASSERT_TRUE(ks_core::settings::save(earlier, f.data() / "settings.toml"));

    const auto pid = ks_platform::process::spawn(Argv{PROGRAM});
    ASSERT_TRUE(pid);
    ks_test::XDisplay d(x.display());
    ASSERT_TRUE(d.ok());
    unsigned long w = 0;
    ASSERT_TRUE(ks_test::wait_until([&] { return (w = d.find_window("KestrunePlayer")) != 0; },
                                    PATIENCE));

    const auto facts = d.facts(w);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, 1440);
    EXPECT_EQ(facts->height, 880);
    EXPECT_EQ(facts->class_name, "KestrunePlayer");
    EXPECT_EQ(facts->min_width, 960);
    EXPECT_EQ(facts->min_height, 600);
    EXPECT_EQ(facts->icon_width, 256);
    EXPECT_EQ(facts->icon_height, 256);
    EXPECT_EQ(facts->icon_pixels, 256u * 256u);

    // The frame draws with the theme of the settings: the middle of the
    // window is the playlist's place, in the theme's well colour.
    const auto nord = std::ranges::find(kestruneplayer::ui::theme::BUILT_IN_THEMES, "Nord",
                                        &kestruneplayer::ui::theme::BuiltInTheme::name);
    ASSERT_NE(nord, kestruneplayer::ui::theme::BUILT_IN_THEMES.end());
    const ks_platform::gui::Colour panel =
        kestruneplayer::ui::theme::well_colour(nord->palette);
    ks_platform::window::Image shot;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            shot = d.picture(w);
            if (shot.rgba.empty()) return false;
            const std::uint8_t* mid = shot.pixel(shot.width / 2, shot.height / 2);
            return mid[0] == panel.r && mid[1] == panel.g && mid[2] == panel.b;
        },
        PATIENCE));
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() /
                                                         "program_window.png"));

    // A second start hands its files over and ends; smoke checks refuse to
    // run beside it.
    EXPECT_EQ(run_program({"--enqueue", "/music/a.flac"}), 0);
    EXPECT_EQ(run_program({"--smoke"}), 2);

    d.ask_to_close(w);
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Everything was closed and saved: the settings as they were, the
    // library with its first playlist and no write-ahead log left over.
    const auto settings = ks_core::settings::load(f.data() / "settings.toml");
    EXPECT_FALSE(settings.message);
    EXPECT_EQ(settings.settings.ui.theme, "Nord");
    const fs::path wal = f.data() / "library.db-wal";
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
    auto library = ks_library::db::Library::open(f.data() / "library.db");
    ASSERT_TRUE(library);
    EXPECT_FALSE(library->notice);
    auto playlists = library->library.load_playlists();
    ASSERT_TRUE(playlists);
    ASSERT_EQ(playlists->size(), 1u);
    EXPECT_EQ(playlists->front().name, "Playlist 1");
    const std::string log = f.log_text();
    EXPECT_NE(log.find("KestrunePlayer"), std::string::npos);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST(Program, PutsItsMediaControlsOnTheSessionBusAndTakesThemAwayAtTheEnd) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::DbusSession bus;
    ASSERT_TRUE(bus.running());
    const std::string name = "org.mpris.MediaPlayer2.kestruneplayer";
    const auto owned = [&] { return ks_platform::dbus::name_has_owner(name, PATIENCE); };

    const auto pid = ks_platform::process::spawn(Argv{PROGRAM});
    ASSERT_TRUE(pid);
    ks_test::XDisplay d(x.display());
    ASSERT_TRUE(d.ok());
    unsigned long w = 0;
    ASSERT_TRUE(ks_test::wait_until([&] { return (w = d.find_window("KestrunePlayer")) != 0; },
                                    PATIENCE));
    ASSERT_TRUE(ks_test::wait_until([&] { return owned() == true; }, PATIENCE)) << f.log_text();
    const auto get = [&](const std::string& interface, const std::string& property) {
        return ks_test::run_command("gdbus call --session --dest " + name +
                                    " --object-path /org/mpris/MediaPlayer2 --method "
                                    "org.freedesktop.DBus.Properties.Get " +
                                    interface + " " + property)
            .output;
    };
    EXPECT_EQ(get("org.mpris.MediaPlayer2", "Identity"), "(<'KestrunePlayer'>,)\n");
    EXPECT_EQ(get("org.mpris.MediaPlayer2.Player", "PlaybackStatus"), "(<'Stopped'>,)\n");

    d.ask_to_close(w);
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(owned(), false);
    EXPECT_EQ(f.log_text().find("media keys are unavailable"), std::string::npos) << f.log_text();
}

}  // namespace
