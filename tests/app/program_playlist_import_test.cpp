// The real program under a private X server, used as a person would with
// xdotool: started with an empty application folder, its one tab shows the
// drop zone; the zone's "Open a playlist file…" opens the program's own file
// dialog (this machine has no portal, zenity or kdialog), where the playlist
// file is chosen; its three tracks fill the tab. Ctrl+F and a typed word
// narrow the tab to one row; a click selects it and Enter plays it: the media
// controls on the session bus tell that the track plays, and the session of
// the run names its row. A playlist chosen in another folder makes the next
// run's dialog start there, and the home folder once that folder is gone.
// The screenshots are kept beside the test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/ui/theme/palette.hpp"
#include "common/dbus_session.hpp"
#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "library/db/db.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using ks_platform::gui::Colour;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::bands;
using ks_test::program::changed;
using ks_test::program::differing;
using ks_test::program::first_line;
using ks_test::program::lowest_fill;
using ks_test::program::near;
using ks_test::program::xdotool;
using ks_test::program::Running;

void save(const Image& shot, const std::string& name) {
    EXPECT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
}

std::string gdbus_get(const std::string& name, const std::string& property) {
    return ks_test::run_command("gdbus call --session --dest " + name +
                                " --object-path /org/mpris/MediaPlayer2 --method "
                                "org.freedesktop.DBus.Properties.Get "
                                "org.mpris.MediaPlayer2.Player " +
                                property)
        .output;
}

// The microseconds in gdbus's answer for the player's position, e.g.
// "(<int64 1234567>,)".
std::int64_t position_of(const std::string& answer) {
    const auto at = answer.find("int64 ");
    return at == std::string::npos ? -1 : std::atoll(answer.c_str() + at + 6);
}

TEST(ProgramPlaylistImport, AnImportedPlaylistIsSearchedAndItsTrackPlays) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::DbusSession bus;
    ASSERT_TRUE(bus.running());
    // The user's home holds the playlist file alone; the program's own
    // dialog opens there. The music lies beside it, named relative to it.
    const fs::path home = f.dir.path() / "home";
    fs::create_directories(home);
    ks_test::EnvVar home_var{"HOME", home.c_str()};
    ks_test::tone(f.dir, "music/Alpha Song.wav", 60.0);
    ks_test::tone(f.dir, "music/Beta Song.wav", 60.0, 48000, 660.0);
    ks_test::tone(f.dir, "music/Gamma Song.wav", 60.0, 48000, 880.0);
    std::ofstream(home / "mix.m3u") << "#EXTM3U\n"
                                       "../music/Alpha Song.wav\n"
                                       "../music/Beta Song.wav\n"
                                       "../music/Gamma Song.wav\n";

    const auto theme = std::ranges::find(kestruneplayer::ui::theme::BUILT_IN_THEMES,
                                         ks_core::settings::Settings{}.ui.theme,
                                         &kestruneplayer::ui::theme::BuiltInTheme::name);
    ASSERT_NE(theme, kestruneplayer::ui::theme::BUILT_IN_THEMES.end());
    const auto& pal = theme->palette;

    Running app(x.display());
    ASSERT_TRUE(app.ok());
    const ks_test::XDisplay& d = app.d;
    const std::string w = std::to_string(app.w);
    Image shot = app.first;
    save(shot, "program_import_empty_tab.png");
    const int width = shot.width;
    const int height = shot.height;
    const int mid = width / 2;

    // Waits until the window shows what `shows` looks for; keeps that
    // picture (or the last one seen) as `name`.
    const auto see = [&](const std::string& name, const auto& shows) {
        const bool seen = ks_test::wait_until(
            [&] {
                shot = d.picture(app.w);
                return !shot.rgba.empty() && shows(shot);
            },
            PATIENCE);
        save(shot, name);
        return seen;
    };
    // Something changed around (x, y) since `before`.
    const auto changed_at = [&](const Image& before, int x, int y) {
        return [&before, x, y](const Image& now) {
            return changed(before, now, x - 20, y - 3, x + 20, y + 3) > 0.3;
        };
    };
    // A click as a person makes it: the pointer goes there and the program
    // shows what it is over; the button goes down (and, for a button, the
    // program shows it held) and comes up again.
    Image hovered;
    const auto click = [&](int x, int y, const std::string& name, bool shows_press) {
        const Image still = d.picture(app.w);
        ASSERT_EQ(xdotool({"mousemove", "--window", w, std::to_string(x), std::to_string(y)}), 0);
        ASSERT_TRUE(see(name, changed_at(still, x, y))) << "nothing shows under the pointer";
        hovered = shot;
        if (shows_press) {
            ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
            ASSERT_TRUE(see(name, changed_at(hovered, x, y))) << "the press does not show";
            ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
        } else {
            ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.3", "mouseup", "1"}), 0);
        }
    };

    // The drop zone's button: the lowest band of the button colour about
    // the middle, above the toolbar and the main bar.
    const auto button_y =
        lowest_fill(shot, mid - 150, mid + 150, height / 3, height - 80, pal.panel_hi);
    ASSERT_TRUE(button_y.has_value()) << "no drop zone button; see program_import_empty_tab.png";
    const Image empty_tab = shot;
    ASSERT_NO_FATAL_FAILURE(click(mid, *button_y, "program_import_button.png", true));

    // Its lines from the top: the title, the folder with "Up", then the
    // folder's one entry, the playlist file; the filter and the buttons.
    const auto lines_of = [&](const Image& now) {
        return bands(now, mid - 310, mid - 100, height / 2 - 230, height / 2 + 230, mid - 316, 2);
    };
    // The program's own dialog in the middle of the window, once its folder
    // is listed (the listing comes from a thread of its own, after the
    // dialog's first frames).
    ASSERT_TRUE(see("program_import_dialog.png", [&](const Image& now) {
        return changed(empty_tab, now, mid - 300, height / 2 - 200, mid + 300, height / 2 + 200) >
                   0.3 &&
               lines_of(now).size() >= 5;
    }));
    const auto lines = lines_of(shot);
    ASSERT_GE(lines.size(), 3u) << "see program_import_dialog.png";
    const int entry_y = (lines[2].first + lines[2].second) / 2;
    const Image listed = shot;
    ASSERT_NO_FATAL_FAILURE(click(mid - 200, entry_y, "program_import_entry.png", true));
    // It is picked: its row stays highlighted once the pointer has left it.
    ASSERT_EQ(xdotool({"mousemove", "--window", w, std::to_string(mid - 200),
                       std::to_string(height / 2 + 100)}),
              0);
    ASSERT_TRUE(see("program_import_picked.png", [&](const Image& now) {
        return changed(listed, now, mid - 280, entry_y - 3, mid + 280, entry_y + 3) > 0.3;
    }));
    ASSERT_EQ(xdotool({"windowfocus", "--sync", w}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);

    // The three tracks fill the tab: below the line under the tab, the
    // table's header and three rows. Their tags are read: the "…" that marks
    // a row whose tags are still being read leaves the status column at the
    // table's right end.
    const auto line = first_line(empty_tab, 0, 300, pal.accent);
    ASSERT_TRUE(line.has_value()) << "no active tab; see program_import_empty_tab.png";
    const int body_top = *line + 6;
    const int body_bottom = height - 80;
    const auto rows_shown = [&](const Image& now) {
        return bands(now, 60, 400, body_top, body_bottom, 4, 2);
    };
    ASSERT_TRUE(see("program_import_imported.png", [&](const Image& now) {
        const auto rows = rows_shown(now);
        return rows.size() == 4 && bands(now, width - 34, width - 10, rows[1].first - 4,
                                         rows[3].second + 4, width - 38, 1)
                                       .empty();
    })) << "see program_import_imported.png";

    // Ctrl+F puts the keyboard into the search field at the right end of
    // the tab row: its caret shows.
    const Image imported = shot;
    ASSERT_EQ(xdotool({"windowfocus", "--sync", w}), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+f"}), 0);
    ASSERT_TRUE(see("program_import_search.png", [&](const Image& now) {
        return differing(imported, now, width - 260, *line - 22, width - 8, *line - 2) >= 5;
    }));
    // A word narrows the table to the one row that has it.
    ASSERT_EQ(xdotool({"type", "--delay", "100", "beta"}), 0);
    ASSERT_TRUE(see("program_import_searched.png",
                    [&](const Image& now) { return rows_shown(now).size() == 2; }));
    const auto row = rows_shown(shot).back();
    const int row_y = (row.first + row.second) / 2;

    // A click selects the row; Enter plays it.
    ASSERT_NO_FATAL_FAILURE(click(200, row_y, "program_import_row.png", false));
    ASSERT_TRUE(see("program_import_selected.png", changed_at(hovered, 200, row_y)));
    ASSERT_EQ(xdotool({"windowfocus", "--sync", w}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);

    // The media controls tell the track that plays, and its position moves
    // on from its start.
    const std::string name = "org.mpris.MediaPlayer2.kestruneplayer";
    std::string status;
    std::string metadata;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            status = gdbus_get(name, "PlaybackStatus");
            metadata = gdbus_get(name, "Metadata");
            return status == "(<'Playing'>,)\n" && metadata.find("Beta Song") != std::string::npos;
        },
        PATIENCE))
        << status << metadata;
    std::string position;
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return position_of(position = gdbus_get(name, "Position")) > 1'000'000; }, PATIENCE))
        << position;
    // The window shows it: the track's title over the player where "Nothing
    // playing" was, and the row's ▶ in the accent colour.
    EXPECT_TRUE(see("program_import_playing.png", [&](const Image& now) {
        int marked = 0;
        for (int y = row.first - 4; y < row.second + 4; ++y)
            for (int x = 0; x < 50; ++x) marked += near(now.pixel(x, y), pal.accent, 40);
        return marked >= 10 && changed(empty_tab, now, 70, 10, 400, 34) > 0.05;
    }));

    EXPECT_TRUE(app.close());
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();

    // The session of the run names the tab's second row, the one of "Beta
    // Song", as the one that played.
    auto opened = ks_library::db::Library::open(f.data() / "library.db");
    ASSERT_TRUE(opened);
    auto& lib = opened->library;
    const auto playlists = lib.load_playlists();
    ASSERT_TRUE(playlists);
    ASSERT_EQ(playlists->size(), 1u);
    ASSERT_EQ(playlists->front().entries.size(), 3u);
    const auto* beta =
        std::get_if<ks_library::EntryData::LibraryTrack>(&playlists->front().entries[1].value);
    ASSERT_NE(beta, nullptr);
    const auto tracks = lib.tracks_by_ids(std::span(&beta->track_id, 1));
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 1u);
    EXPECT_EQ(tracks->front().path.filename(), "Beta Song.wav");
    const auto current = lib.app_state_value("session.current");
    ASSERT_TRUE(current && *current);
    EXPECT_EQ(**current, fmt::format("{}:1:{}", playlists->front().id, beta->track_id));
}

// The playlist dialog of a run starts in the folder where the last run's
// playlist was chosen; once that folder is gone, in the home folder.
TEST(ProgramPlaylistImport, TheNextRunsDialogStartsWhereThePlaylistWasChosen) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path home = f.dir.path() / "home";
    const fs::path lists = home / "lists";
    fs::create_directories(lists);
    ks_test::EnvVar home_var{"HOME", home.c_str()};
    // Playlists without tracks: the tab stays empty, its drop zone's button
    // opens the dialog in every run.
    for (const char* name : {"a.m3u", "b.m3u", "c.m3u"}) std::ofstream(lists / name) << "#EXTM3U\n";

    const auto theme = std::ranges::find(kestruneplayer::ui::theme::BUILT_IN_THEMES,
                                         ks_core::settings::Settings{}.ui.theme,
                                         &kestruneplayer::ui::theme::BuiltInTheme::name);
    ASSERT_NE(theme, kestruneplayer::ui::theme::BUILT_IN_THEMES.end());
    const auto& pal = theme->palette;

    // The picture of the dialog as a run first shows it, once its folder is
    // listed with `entries` entries, and the rows of its lines.
    struct Shown {
        Image shot;
        std::vector<std::pair<int, int>> lines;
    };
    const auto open_dialog = [&](Running& app, const std::string& name, std::size_t entries) {
        const ks_test::XDisplay& d = app.d;
        const std::string w = std::to_string(app.w);
        const Image empty_tab = app.first;
        const int mid = empty_tab.width / 2;
        const int height = empty_tab.height;
        const auto button_y =
            lowest_fill(empty_tab, mid - 150, mid + 150, height / 3, height - 80, pal.panel_hi);
        EXPECT_TRUE(button_y.has_value()) << "no drop zone button";
        if (!button_y) return Shown{};
        EXPECT_EQ(xdotool({"mousemove", "--window", w, std::to_string(mid), std::to_string(*button_y)}), 0);
        EXPECT_EQ(xdotool({"mousedown", "1", "sleep", "0.3", "mouseup", "1"}), 0);
        // The pointer leaves the dialog, which shows then as it is.
        EXPECT_EQ(xdotool({"mousemove", "--window", w, "10", "10"}), 0);
        // Title, folder, the entries (or the line of an empty folder), the
        // filter and the buttons.
        const std::size_t lines = 4 + std::max<std::size_t>(entries, 1);
        Shown shown;
        EXPECT_TRUE(ks_test::wait_until(
            [&] {
                shown.shot = d.picture(app.w);
                if (shown.shot.rgba.empty()) return false;
                shown.lines = bands(shown.shot, mid - 310, mid - 100, height / 2 - 230, height / 2 + 230,
                                    mid - 316, 2);
                return changed(empty_tab, shown.shot, mid - 300, height / 2 - 200, mid + 300,
                               height / 2 + 200) > 0.3 &&
                       shown.lines.size() == lines;
            },
            PATIENCE))
            << "see " << name;
        save(shown.shot, name);
        return shown;
    };
    // The folder line of the dialog in `a` and in `b` shows the same.
    const auto same_folder = [](const Shown& a, const Shown& b) {
        if (a.lines.size() < 2 || b.lines.size() < 2) return false;
        const int mid = a.shot.width / 2;
        const auto [top, bottom] = a.lines[1];
        const int dy = b.lines[1].first - top;
        int differ = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = mid - 300; x < mid + 300; ++x) {
                const std::uint8_t* p = a.shot.pixel(x, y);
                const std::uint8_t* q = b.shot.pixel(x, y + dy);
                differ += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60;
            }
        return differ == 0;
    };

    Shown at_home;
    Shown in_lists;
    {
        Running app(x.display());
        ASSERT_TRUE(app.ok());
        save(app.first, "program_folders_first_run.png");
        const std::string w = std::to_string(app.w);
        const int mid = app.first.width / 2;
        // The first time, the home folder: its one entry is the folder of lists.
        at_home = open_dialog(app, "program_folders_home.png", 1);
        ASSERT_EQ(at_home.lines.size(), 5u);
        // The folder typed into the folder line is listed.
        const int folder_y = (at_home.lines[1].first + at_home.lines[1].second) / 2;
        ASSERT_EQ(xdotool({"mousemove", "--window", w, std::to_string(mid), std::to_string(folder_y)}), 0);
        ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.3", "mouseup", "1"}), 0);
        ASSERT_EQ(xdotool({"key", "--delay", "150", "ctrl+a"}), 0);
        ASSERT_EQ(xdotool({"type", "--delay", "30", lists.string()}), 0);
        ASSERT_EQ(xdotool({"key", "Return"}), 0);
        Image listed;
        std::vector<std::pair<int, int>> lines;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                listed = app.d.picture(app.w);
                lines = bands(listed, mid - 310, mid - 100, app.first.height / 2 - 230,
                              app.first.height / 2 + 230, mid - 316, 2);
                return lines.size() == 7u;
            },
            PATIENCE));
        save(listed, "program_folders_lists.png");
        // The last playlist is picked with a click, which leaves the folder
        // line; the pointer leaves the dialog, and Enter takes the playlist.
        const int entry_y = (lines[4].first + lines[4].second) / 2;
        ASSERT_EQ(xdotool({"mousemove", "--window", w, std::to_string(mid - 200), std::to_string(entry_y)}), 0);
        ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.3", "mouseup", "1"}), 0);
        ASSERT_EQ(xdotool({"mousemove", "--window", w, "10", "10"}), 0);
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                in_lists.shot = app.d.picture(app.w);
                in_lists.lines = bands(in_lists.shot, mid - 310, mid - 100, app.first.height / 2 - 230,
                                       app.first.height / 2 + 230, mid - 316, 2);
                return in_lists.lines.size() == 7u &&
                       changed(listed, in_lists.shot, mid - 280, entry_y - 3, mid + 280, entry_y + 3) > 0.3;
            },
            PATIENCE));
        save(in_lists.shot, "program_folders_picked.png");
        ASSERT_EQ(xdotool({"windowfocus", "--sync", w}), 0);
        ASSERT_EQ(xdotool({"key", "Return"}), 0);
        // The dialog closes.
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                const Image now = app.d.picture(app.w);
                return !now.rgba.empty() &&
                       changed(app.first, now, mid - 300, app.first.height / 2 - 200, mid + 300,
                               app.first.height / 2 + 200) < 0.05;
            },
            PATIENCE));
        ASSERT_TRUE(app.close());
    }
    {
        auto opened = ks_library::db::Library::open(f.data() / "library.db");
        ASSERT_TRUE(opened);
        const auto kept = opened->library.app_state_value("dialog.folder.playlists");
        ASSERT_TRUE(kept && *kept);
        EXPECT_EQ(fs::path(**kept), lists);
    }
    {
        // The next run's dialog starts in the folder of lists.
        Running app(x.display());
        ASSERT_TRUE(app.ok());
        const Shown again = open_dialog(app, "program_folders_again.png", 3);
        EXPECT_TRUE(same_folder(in_lists, again)) << "see program_folders_again.png";
        EXPECT_FALSE(same_folder(at_home, again));
        ASSERT_EQ(xdotool({"key", "Escape"}), 0);
        ASSERT_TRUE(app.close());
    }
    fs::remove_all(lists);
    {
        // The folder is gone: the home folder, empty now.
        Running app(x.display());
        ASSERT_TRUE(app.ok());
        const Shown gone = open_dialog(app, "program_folders_gone.png", 0);
        EXPECT_TRUE(same_folder(at_home, gone)) << "see program_folders_gone.png";
        ASSERT_EQ(xdotool({"key", "Escape"}), 0);
        ASSERT_TRUE(app.close());
    }
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

}  // namespace
