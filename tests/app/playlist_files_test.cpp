// Playlist files into tabs and tabs into NML files: one tab per playlist or
// all into the active tab, files not found, unreadable files, the entries an
// export writes, and an export read back.

#include <gtest/gtest.h>

#include <fstream>

#include "app/playlist_files/playlist_files.hpp"
#include "app_fixture.hpp"
#include "common/test_env.hpp"
#include "library/files/playlist_io.hpp"
#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
namespace fs = std::filesystem;
namespace pf = kestruneplayer::playlist_files;

struct PlaylistFiles : PlaylistFixture {
    ks_test::TempDir dir{"ks-playlist-files"};

    fs::path music(const std::string& name) {
        const fs::path f = dir / name;
        std::ofstream(f) << "not really audio";
        return f;
    }
    static std::string key(const fs::path& p) {
        std::string out;
        for (char c : p.string()) out += c == '/' ? std::string("/:") : std::string(1, c);
        return out;
    }
    fs::path nml(const std::vector<std::pair<std::string, std::vector<fs::path>>>& lists) {
        std::string doc =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NML VERSION=\"19\"><PLAYLISTS>"
            "<NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES>";
        for (const auto& [name, paths] : lists) {
            doc += "<NODE TYPE=\"PLAYLIST\" NAME=\"" + name + "\"><PLAYLIST TYPE=\"LIST\">";
            for (const auto& p : paths)
                doc += "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + key(p) + "\"/></ENTRY>";
            doc += "</PLAYLIST></NODE>";
        }
        doc += "</SUBNODES></NODE></PLAYLISTS></NML>";
        const fs::path f = dir / "lists.nml";
        std::ofstream(f) << doc;
        return f;
    }
    // The import as the dialog's answer runs it: the file read on a task,
    // the tracks placed on the UI thread.
    void import_file(bool into_this_tab, const std::vector<fs::path>& chosen) {
        if (auto read = pf::read_import(chosen)) pf::apply_import(p, into_this_tab, std::move(*read));
    }
    std::vector<fs::path> paths_of(std::size_t tab) const {
        std::vector<fs::path> out;
        for (const auto& e : p.tabs[tab].playlist.entries) {
            const auto* row = std::get_if<EntryData::LibraryTrack>(&e.data.value);
            out.push_back(row && tracks.get(row->track_id) ? tracks.get(row->track_id)->path.path()
                                                           : fs::path("?"));
        }
        return out;
    }
};

// An import through the whole application: the tabs are made at once, the
// files go to the background jobs, which leave out those that are not there,
// and the last playlist's batch gives the notice.
struct PlaylistImports : ::testing::Test, ks_test::app::AppWorld {
    // The file is read as the import's task reads it; the tabs and the
    // batches for the background jobs follow.
    void import_file(bool into_this_tab, const std::vector<fs::path>& chosen) {
        if (auto read = pf::read_import(chosen)) pf::apply_import(model(), into_this_tab, std::move(*read));
    }
    fs::path music(const std::string& name) { return files("music", {name}).front(); }
    fs::path nml(const std::vector<std::pair<std::string, std::vector<fs::path>>>& lists) {
        std::string doc =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NML VERSION=\"19\"><PLAYLISTS>"
            "<NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES>";
        for (const auto& [name, paths] : lists) {
            doc += "<NODE TYPE=\"PLAYLIST\" NAME=\"" + name + "\"><PLAYLIST TYPE=\"LIST\">";
            for (const auto& p : paths)
                doc += "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + PlaylistFiles::key(p) + "\"/></ENTRY>";
            doc += "</PLAYLIST></NODE>";
        }
        doc += "</SUBNODES></NODE></PLAYLISTS></NML>";
        const fs::path f = dir.path() / "lists.nml";
        std::ofstream(f) << doc;
        return f;
    }
    std::vector<fs::path> paths_of(std::size_t tab) const {
        std::vector<fs::path> out;
        for (const auto& e : app->playlists->tabs.at(tab).playlist.entries) {
            const auto* row = std::get_if<EntryData::LibraryTrack>(&e.data.value);
            const auto* t = row ? app->track_map.get(row->track_id) : nullptr;
            out.push_back(t ? t->path.path() : fs::path("?"));
        }
        return out;
    }
};

TEST_F(PlaylistImports, EachPlaylistOfAFileBecomesATabOrAllGoIntoTheActiveTab) {
    const auto a = music("a.mp3"), b = music("b.flac"), c = music("c.wav"), d = music("d.ogg");
    const fs::path file =
        nml({{"Warm up", {a, b}}, {"Peak", {c}}, {"Empty", {}}, {"Close", {d, a}}});

    import_file(false, {file});
    ASSERT_EQ(model().tabs.size(), 5u);
    EXPECT_EQ(model().tabs[1].playlist.name, "Warm up");
    EXPECT_EQ(model().tabs[2].playlist.name, "Peak");
    EXPECT_EQ(model().tabs[3].playlist.name, "Empty");
    EXPECT_TRUE(toasts().empty()) << "the notice comes with the last playlist's files";
    settle_imports(4);
    EXPECT_TRUE(model().tabs[3].playlist.entries.empty())
        << "a playlist without tracks still makes a tab";
    EXPECT_EQ(paths_of(1), (std::vector<fs::path>{a, b}));
    EXPECT_EQ(paths_of(4), (std::vector<fs::path>{d, a}));
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Added 5 tracks in 4 tabs"}));

    app->toast_list.clear();
    model().active_tab = 0;
    import_file(true, {dir.path() / "ignored.m3u", file});
    settle_imports(4);
    EXPECT_EQ(model().tabs.size(), 5u);
    EXPECT_EQ(paths_of(0), (std::vector<fs::path>{a, b, c, d, a})) << "in file order";
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Added 5 tracks"}));
}

TEST_F(PlaylistImports, ThreePlaylistsMakeThreeTabs) {
    const fs::path file =
        nml({{"One", {music("1.mp3")}}, {"Two", {music("2.mp3")}}, {"Three", {music("3.mp3")}}});
    import_file(false, {file});
    settle_imports(3);
    EXPECT_EQ(model().tabs.size(), 4u);
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Added 3 tracks in 3 tabs"}));
    EXPECT_EQ(model().active_tab, 3u);
}

TEST_F(PlaylistImports, MissingFilesAreCountedAndTheNoticeIsAnError) {
    std::ofstream(dir.path() / "five.m3u") << "#EXTM3U\n"
                                           << music("1.mp3").string() << "\n"
                                           << music("2.mp3").string() << "\nmissing.mp3\n"
                                           << music("3.mp3").string() << "\n"
                                           << music("4.mp3").string() << "\n";
    import_file(false, {dir.path() / "five.m3u"});
    settle_imports();
    ASSERT_EQ(model().tabs.size(), 2u);
    EXPECT_EQ(model().tabs[1].playlist.name, "five");
    EXPECT_EQ(model().tabs[1].playlist.entries.size(), 4u);
    EXPECT_EQ(toasts(), (std::vector<std::string>{"error: Added 4 tracks · 1 not found"}));
}

// Only the read looks at the disk (it runs on a task): the tracks are placed
// from what it found, whatever has changed on the disk since.
TEST_F(PlaylistFiles, TheReadLooksForTheFilesAndThePlacingLooksAtNone) {
    const fs::path there = music("there.mp3");
    std::ofstream(dir / "two.m3u") << there.string() << "\n" << (dir / "late.mp3").string() << "\n";
    EXPECT_FALSE(pf::read_import({}).has_value()) << "nothing chosen, nothing read";
    auto read = pf::read_import({dir / "two.m3u"});
    ASSERT_TRUE(read && read->playlists);
    ASSERT_EQ(read->playlists->size(), 1u);
    EXPECT_EQ((*read->playlists)[0].paths, std::vector<fs::path>{there});
    EXPECT_EQ(read->not_found, 1u);

    music("late.mp3");           // comes after the read
    fs::remove(dir / "two.m3u");  // and the list goes
    make_tab("A");
    pf::apply_import(p, true, std::move(*read));
    // The background jobs get what the read found, and the count of the
    // file it found missing for the import's notice.
    ASSERT_EQ(neighbours.added.size(), 1u);
    EXPECT_EQ(neighbours.added[0].paths, std::vector<fs::path>{there});
    EXPECT_EQ(neighbours.added[0].target.not_found, 1u);
}

TEST_F(PlaylistFiles, FilesWithoutPlaylistsOrUnreadableOrNoneChosen) {
    std::ofstream(dir / "empty.nml") << "<NML VERSION=\"19\"></NML>";
    std::ofstream(dir / "list.txt") << "a.mp3";
    make_tab("A");
    import_file(false, {});
    import_file(false, {dir / "empty.nml"});
    import_file(true, {dir / "list.txt"});
    import_file(true, {dir / "gone.m3u"});
    EXPECT_EQ(notice_texts(),
              (std::vector<std::string>{
                  "That file has no playlists in it.",
                  "error: Could not read the playlist: not a playlist this app can read: .txt",
                  "error: Could not read the playlist: file error: No such file or directory"}));
    EXPECT_EQ(p.tabs.size(), 1u);
    EXPECT_TRUE(neighbours.added.empty());
}

TEST_F(PlaylistFiles, ExportItemsAreTheLoadedTracksInStoredOrder) {
    auto t1 = track(1);
    t1.path = music("one.mp3");
    t1.meta.artist = "Artist";
    t1.meta.duration_secs = 61.5;
    t1.meta.rating = 4;
    t1.analysis = ks_library::TrackAnalysis{};
    t1.analysis->bpm = 128.0;
    t1.analysis->grid = std::pair{0.1, 0.46875};
    t1.analysis->key = 21;
    set_track(t1);
    auto t2 = track(2);  // a tempo but neither a grid nor a tempo map: no BPM
    t2.analysis = ks_library::TrackAnalysis{};
    t2.analysis->bpm = 90.0;
    set_track(t2);
    auto t3 = track(3);  // a tempo map: the BPM goes
    t3.analysis = ks_library::TrackAnalysis{};
    t3.analysis->bpm = 100.0;
    set_track(t3);
    tempo_ranges[3] = {99.0f, 101.0f};
    const auto t = make_tab("A", {EntryData::track(2), EntryData::label("x"), EntryData::track(77),
                                  EntryData::track(1), EntryData::track(3)});
    p.tabs[t].sort_direction = kestruneplayer::tabs::SortDirection::Descending;

    const auto items = pf::export_items(p, t);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].path, "/m/t2.mp3");
    EXPECT_FALSE(items[0].bpm);
    EXPECT_EQ(items[0].file_size, 0u);
    EXPECT_EQ(items[1].title, "one");
    EXPECT_EQ(items[1].artist, "Artist");
    EXPECT_EQ(items[1].album, "");
    EXPECT_EQ(items[1].duration_secs, 61.5);
    EXPECT_EQ(items[1].rating, 4);
    EXPECT_EQ(items[1].bpm, 128.0);
    EXPECT_EQ(items[1].grid_anchor, 0.1);
    EXPECT_EQ(items[1].musical_key, 21);
    EXPECT_EQ(items[1].file_size, 0u) << "no file is looked at on the UI thread";
    EXPECT_EQ(items[2].bpm, 100.0);
    EXPECT_FALSE(items[2].grid_anchor);
    EXPECT_TRUE(pf::export_items(p, 9).empty());

    // The sizes are read where the file is written, off the UI thread.
    pf::NmlExport job;
    job.lists.push_back({"A", items});
    pf::read_file_sizes(job);
    EXPECT_EQ(job.lists[0].entries[0].file_size, 0u) << "the file is gone";
    EXPECT_EQ(job.lists[0].entries[1].file_size, 16u);
}

TEST_F(PlaylistFiles, AnExportReadBackKeepsPathsAndOrder) {
    std::vector<fs::path> files;
    for (const char* n : {"b.mp3", "a.mp3", "c.flac"}) files.push_back(music(n));
    files.push_back(files[0]);  // twice in the playlist
    const auto t = make_tab("Old name");
    std::vector<EntryData> rows;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto tr = track(static_cast<std::int64_t>(i % 3) + 1);
        tr.path = files[i];
        set_track(tr);
        rows.push_back(EntryData::track(static_cast<std::int64_t>(i % 3) + 1));
    }
    p.tabs[t].playlist.insert_entries(0, rows);
    const auto id = p.tabs[t].playlist.id;
    p.tabs[t].playlist.name = "New name";

    // The file is written where the dialog's answer leaves it (off the UI
    // thread), then reported.
    const auto write_now = [&](std::optional<pf::NmlExport> job) {
        if (job) pf::report_export(p.services().notices, pf::write_export(*job), job->file, job->tracks);
    };
    write_now(pf::tab_export(p, "Old name", id, {dir / "out.nml"}));
    ASSERT_EQ(notices.notices.size(), 1u);
    EXPECT_EQ(notices.notices[0],
              (Notice{"Exported 4 tracks to out.nml", (dir / "out.nml").string(), false}));
    const auto back = ks_library::playlist_io::read_playlists(dir / "out.nml");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].name, "Old name") << "the name it had when the dialog opened";

    import_file(false, {dir / "out.nml"});
    ASSERT_EQ(neighbours.added.size(), 1u);
    EXPECT_EQ(neighbours.added[0].paths, files) << "handed to the background jobs as written";
    EXPECT_EQ(neighbours.added[0].target.playlist_id, p.tabs.back().playlist.id);
    p.tabs.back().playlist.insert_entries(0, rows);  // as the jobs' answer would

    // All tabs: empty tabs as empty playlists, n over all tabs.
    notices.notices.clear();
    make_tab("Nothing");
    write_now(pf::all_tabs_export(p, {dir / "all.nml"}));
    EXPECT_EQ(notice_texts(), (std::vector<std::string>{"Exported 8 tracks to all.nml"}));
    const auto all = ks_library::playlist_io::read_playlists(dir / "all.nml");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[2].name, "Nothing");
    EXPECT_TRUE((*all)[2].paths.empty());

    // A tab closed while the dialog was open: nothing is written or said.
    notices.notices.clear();
    EXPECT_FALSE(pf::tab_export(p, "Gone", 9999, {dir / "gone.nml"}));
    EXPECT_FALSE(pf::all_tabs_export(p, {}));
    EXPECT_FALSE(fs::exists(dir / "gone.nml"));
    EXPECT_TRUE(notices.notices.empty());

    write_now(pf::tab_export(p, "A", id, {dir / "no such folder" / "x.nml"}));
    ASSERT_EQ(notices.notices.size(), 1u);
    EXPECT_TRUE(notices.notices[0].error);
    EXPECT_TRUE(notices.notices[0].text.starts_with("Could not export: file error: "))
        << notices.notices[0].text;
}

}  // namespace
