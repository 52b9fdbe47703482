// The real program under a private X server with files from other people's
// collections: MP3 files tagged only in APE (and ID3v1) added by a second
// start and titled, again after a restart; a file whose reading stops the
// program costs that file alone, and the next starts leave it out.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "common/test_paths.hpp"
#include "common/wait_until.hpp"
#include "common/xvfb.hpp"
#include "library/db/db.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::PROGRAM;
using ks_test::program::Running;

// An MP3 of a few seconds with the tags `python` gives it (mutagen, `p` the
// path), its own ID3v2 tag taken off first.
fs::path odd_mp3(const fs::path& dir, const std::string& name, const std::string& python) {
    const fs::path file = dir / name;
    EXPECT_TRUE(ks_test::fixture_copy("ffmpeg -nostdin -y -loglevel error -f lavfi -i "
                                      "sine=frequency=330:duration=4 -ac 2 -c:a libmp3lame -b:a 64k {out}",
                                      file)
                    .has_value());
    const std::string script =
        "import sys, mutagen.id3, mutagen.apev2\np = sys.argv[1]\n"
        "mutagen.id3.delete(p, delete_v1=True, delete_v2=True)\n"
        "def ape(title):\n"
        "    a = mutagen.apev2.APEv2(); a['Title'] = title; a['Artist'] = 'Somebody'; a.save(p)\n"
        "def v1(title):\n"
        "    f = lambda s, n: s.encode('latin-1')[:n].ljust(n, b'\\0')\n"
        "    open(p, 'ab').write(b'TAG' + f(title, 30) + f('Somebody', 30) + f('', 30) + b'2001' + f('', 30) + b'\\xff')\n"
        "def v2(title):\n"
        "    t = mutagen.id3.ID3(); t.add(mutagen.id3.TIT2(encoding=3, text=title)); t.save(p)\n" +
        python + "\n";
    const auto ran = ks_test::run_command("/usr/bin/python3 -c " + ks_test::sh_quote(script) + " " +
                                          ks_test::sh_quote(file.string()));
    EXPECT_EQ(ran.output, "");
    return file;
}

// The stored titles by path, read beside the running program.
std::vector<std::pair<std::string, std::string>> stored_titles(const fs::path& library) {
    std::vector<std::pair<std::string, std::string>> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT path, coalesce(title, '') FROM tracks ORDER BY path", -1, &st,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                 reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The titles of the tracks the playlists hold, by path: what the rows show.
std::vector<std::pair<std::string, std::string>> listed_titles(const fs::path& library) {
    std::vector<std::pair<std::string, std::string>> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT t.path, coalesce(t.title, '') FROM playlist_entries e "
                               "JOIN tracks t ON t.id = e.track_id ORDER BY t.path",
                               -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                 reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The window once it shows more than its first frame did (rows drawn, a
// track playing): at least a thousandth of its pixels changed.
std::optional<ks_platform::window::Image> changed_window(Running& app) {
    ks_platform::window::Image shown;
    const bool changed = ks_test::wait_until(
        [&] {
            shown = app.d.picture(app.w);
            if (shown.rgba.empty() || shown.width != app.first.width || shown.height != app.first.height) return false;
            std::size_t differ = 0;
            for (std::size_t i = 0; i + 3 < shown.rgba.size(); i += 4)
                if (shown.rgba[i] != app.first.rgba[i] || shown.rgba[i + 1] != app.first.rgba[i + 1]) ++differ;
            return differ * 1000 > shown.rgba.size() / 4;
        },
        PATIENCE);
    if (!changed) return std::nullopt;
    return shown;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ProgramOddFiles, Mp3FilesTaggedOnlyInApeAreAddedTitledAndStayTitledAfterARestart) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path ape = odd_mp3(f.dir.path(), "ape only.mp3", "ape('Only Ape')");
    const fs::path both = odd_mp3(f.dir.path(), "ape and v1.mp3", "ape('Ape Over V1'); v1('The V1 Title')");
    const fs::path library = f.data() / "library.db";
    const std::vector<std::pair<std::string, std::string>> titled{{both.string(), "Ape Over V1"},
                                                                  {ape.string(), "Only Ape"}};
    {
        Running app(x.display());
        ASSERT_TRUE(app.ok()) << f.log_text();
        // Handed to the running copy, as `kestruneplayer --enqueue` from a
        // file manager's menu: the import reads their tags.
        const auto second = ks_platform::process::run(Argv{PROGRAM, "--enqueue", ape.string(), both.string()},
                                                      PATIENCE);
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, 0);
        EXPECT_TRUE(ks_test::wait_until([&] { return stored_titles(library) == titled; }, PATIENCE));
        EXPECT_EQ(stored_titles(library), titled);
        // Their rows are drawn.
        const auto shown = changed_window(app);
        ASSERT_TRUE(shown) << "no rows drawn";
        ASSERT_TRUE(ks_platform::window::write_png(*shown, ks_test::binary_dir() / "program_odd_ape_added.png"));
        ASSERT_TRUE(app.close());
    }
    // The playlist holds both, titled.
    EXPECT_EQ(listed_titles(library), titled);
    // The next start reads the library with them (their rows are in its
    // first frame) and runs on.
    Running again(x.display());
    ASSERT_TRUE(again.ok()) << "the program did not start again";
    ASSERT_TRUE(ks_platform::window::write_png(again.d.picture(again.w),
                                               ks_test::binary_dir() / "program_odd_ape_again.png"));
    EXPECT_EQ(stored_titles(library), titled);
    EXPECT_TRUE(again.close()) << "the program did not run on";
    EXPECT_EQ(listed_titles(library), titled);
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

// Linux allows any bytes in a name: one copied from an older system, in
// Latin-1, is handed over by a second start, kept byte for byte, read and
// played.
TEST(ProgramOddFiles, AFileWhoseNameIsNotUtf8IsAddedByteForByteAndPlayed) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path latin = odd_mp3(f.dir.path(), "caf\xe9 \xff.mp3", "v2('Caf\\u00e9')");
    const fs::path library = f.data() / "library.db";
    Running app(x.display());
    ASSERT_TRUE(app.ok());
    const auto second = ks_platform::process::run(Argv{PROGRAM, latin.string()}, PATIENCE);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 0);
    const std::vector<std::pair<std::string, std::string>> titled{{latin.string(), "Caf\u00e9"}};
    EXPECT_TRUE(ks_test::wait_until([&] { return stored_titles(library) == titled; }, PATIENCE));
    EXPECT_EQ(stored_titles(library), titled);
    // It plays: the player shows its title, the file's name in its row.
    const auto shown = changed_window(app);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(ks_platform::window::write_png(*shown, ks_test::binary_dir() / "program_odd_latin1_name.png"));
    ASSERT_TRUE(app.close());
    // It played: the session names its row as the current one.
    auto opened = ks_library::db::Library::open(library);
    ASSERT_TRUE(opened);
    const auto current = opened->library.app_state_value("session.current");
    ASSERT_TRUE(current);
    ASSERT_TRUE(*current);
    EXPECT_TRUE((*current)->ends_with(":0:1")) << **current;
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

TEST(ProgramOddFiles, AReaderThatStopsTheProgramCostsOneFileWhichTheNextStartsLeaveOut) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path good = odd_mp3(f.dir.path(), "good.mp3", "v2('Good Song')");
    const fs::path bad = odd_mp3(f.dir.path(), "crash-me.mp3", "v2('Never Read')");
    ASSERT_TRUE(ks_test::program::last_run_with(f, {good, bad}));
    const fs::path library = f.data() / "library.db";
    const fs::path left_out = f.data() / "reading-left-out";
    const std::string stopped_line = "the last run stopped while reading";

    // The tag reader stops the program on crash-me.mp3, as a fault in it would.
    {
        ks_test::EnvVar crash{"KS_DEV_CRASH_READING", "crash-me"};
        const auto started = ks_platform::process::spawn(Argv{PROGRAM});
        ASSERT_TRUE(started);
        int status = 0;
        ASSERT_TRUE(ks_test::wait_until([&] { return ::waitpid(*started, &status, WNOHANG) == *started; },
                                        PATIENCE))
            << "it did not stop";
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
    }

    // The next start runs, names the file once and leaves it out; the
    // other file is read.
    {
        Running app(x.display());
        ASSERT_TRUE(app.ok()) << "the program did not start after the crash";
        ASSERT_TRUE(ks_platform::window::write_png(app.first, ks_test::binary_dir() / "program_odd_notice.png"));
        EXPECT_TRUE(ks_test::wait_until(
            [&] {
                const auto titles = stored_titles(library);
                return titles.size() == 2 && titles[1].second == "Good Song";
            },
            PATIENCE));
        EXPECT_EQ(stored_titles(library),
                  (std::vector<std::pair<std::string, std::string>>{{bad.string(), ""}, {good.string(), "Good Song"}}));
        EXPECT_EQ(ks_test::read_file(left_out), bad.string() + std::string(1, '\0'));
        ASSERT_TRUE(ks_platform::window::write_png(app.d.picture(app.w),
                                                   ks_test::binary_dir() / "program_odd_left_out.png"));
        EXPECT_TRUE(app.close());
        EXPECT_EQ(count_of(f.log_text(), stopped_line), 1u) << f.log_text();
        EXPECT_NE(f.log_text().find("Reading this file stopped the program; it is left out"), std::string::npos)
            << f.log_text();
    }

    // Once said is enough: the start after says nothing more, and still
    // reads nothing of the file.
    Running third(x.display());
    ASSERT_TRUE(third.ok());
    ASSERT_TRUE(ks_platform::window::write_png(third.d.picture(third.w),
                                               ks_test::binary_dir() / "program_odd_left_out_again.png"));
    EXPECT_TRUE(third.close());
    EXPECT_EQ(count_of(f.log_text(), stopped_line), 1u) << f.log_text();
    EXPECT_EQ(ks_test::read_file(left_out), bad.string() + std::string(1, '\0'));
    EXPECT_EQ(stored_titles(library)[0], (std::pair<std::string, std::string>{bad.string(), ""}));
}

// A kill -9 that falls while a file is read is no reader's fault: the next
// start reads the file again, titles it and says nothing of it.
TEST(ProgramOddFiles, AKillWhileAFileIsReadCostsNoFileAndTheNextStartReadsItAgain) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path held = odd_mp3(f.dir.path(), "hold-me.mp3", "v2('Held Song')");
    ASSERT_TRUE(ks_test::program::last_run_with(f, {held}));
    const fs::path library = f.data() / "library.db";

    // Killed while the tag reader is inside the file.
    {
        ks_test::EnvVar hold{"KS_DEV_HOLD_READING", "hold-me"};
        const auto started = ks_platform::process::spawn(Argv{PROGRAM});
        ASSERT_TRUE(started);
        const bool holding = ks_test::wait_until(
            [&] { return f.log_text().find("holding the read of") != std::string::npos; }, PATIENCE);
        ::kill(*started, SIGKILL);
        int status = 0;
        ::waitpid(*started, &status, 0);
        ASSERT_TRUE(holding) << f.log_text();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    Running app(x.display());
    ASSERT_TRUE(app.ok()) << "the program did not start after the kill";
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            const auto titles = stored_titles(library);
            return titles.size() == 1 && titles[0].second == "Held Song";
        },
        PATIENCE));
    EXPECT_EQ(stored_titles(library),
              (std::vector<std::pair<std::string, std::string>>{{held.string(), "Held Song"}}));
    ASSERT_TRUE(ks_platform::window::write_png(app.d.picture(app.w),
                                               ks_test::binary_dir() / "program_odd_read_again.png"));
    EXPECT_TRUE(app.close());
    EXPECT_FALSE(fs::exists(f.data() / "reading-left-out"));
    EXPECT_EQ(count_of(f.log_text(), "the last run stopped while reading"), 0u) << f.log_text();
    EXPECT_EQ(count_of(f.log_text(), "is read again"), 1u) << f.log_text();
    EXPECT_EQ(f.log_text().find("Reading this file stopped the program"), std::string::npos) << f.log_text();
}

}  // namespace
