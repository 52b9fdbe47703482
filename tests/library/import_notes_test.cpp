// The notes an import leaves with its tracks until the tab's rows are saved:
// written in the tracks' own transaction, removed by the snapshot of the tab
// that holds them, and finished at the next start when the program ended in
// between (the tracks go where the import put them).

#include "library/db/import_notes.hpp"

#include "library/db/add_paths.hpp"
#include "library/db/persist.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::add_paths_to_library;
using ks_library::EntryData;
using ks_library::ImportNote;
using ks_library::ImportPlace;
using ks_library::db::Library;

namespace {

std::vector<std::string> note_keys(Library& lib) {
    std::vector<std::string> out;
    const auto notes = lib.app_state_with_prefix(ks_library::IMPORT_NOTE_PREFIX);
    EXPECT_TRUE(notes);
    if (notes)
        for (const auto& [key, value] : *notes) out.push_back(key);
    return out;
}

// The rows of the playlist as "t<track id>" and "[label]".
std::vector<std::string> rows_of(Library& lib, std::int64_t playlist) {
    std::vector<std::string> out;
    const auto playlists = lib.load_playlists();
    EXPECT_TRUE(playlists);
    if (!playlists) return out;
    for (const auto& p : *playlists) {
        if (p.id != playlist) continue;
        for (const auto& e : p.entries) {
            if (const auto* t = std::get_if<EntryData::LibraryTrack>(&e.value))
                out.push_back("t" + std::to_string(t->track_id));
            else
                out.push_back("[" + std::get<EntryData::Label>(e.value).text + "]");
        }
    }
    return out;
}

}  // namespace

TEST(ImportNotes, TextsReadBackAndDamagedOnesAreRefused) {
    const ImportNote notes[] = {
        {7, 3, "", {1, 2, 30}},
        {7, std::nullopt, "Album / Disc 1 with  spaces", {4}},
        {1, 0, "", {}},
        {12, std::nullopt, "", {5, 6}},
    };
    for (const ImportNote& n : notes) {
        SCOPED_TRACE(ks_library::import_note_text(n));
        EXPECT_EQ(ks_library::parse_import_note(ks_library::import_note_text(n)), n);
    }
    EXPECT_EQ(ks_library::import_note_text(notes[0]), "7 3 1,2,30 ");
    EXPECT_EQ(ks_library::import_note_text(notes[1]), "7 end 4 Album / Disc 1 with  spaces");
    for (const char* bad : {"", "x 3 1 ", "7 -1 1 ", "7 3 1,,2 ", "7 3 1,a ", "7"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ks_library::parse_import_note(bad));
    }
    // Keys sort in the order they were made.
    const std::string first = ks_library::import_note_key();
    const std::string second = ks_library::import_note_key();
    EXPECT_LT(first, second);
    EXPECT_TRUE(first.starts_with("import."));
}

TEST(ImportNotes, TheNoteIsWrittenWithTheTracksAndGoesWithTheRowsThatHoldThem) {
    TempDir dir;
    auto lib = Library::open_in_memory().value();
    const std::int64_t playlist = lib.create_playlist("Playlist 1", 0).value();
    write_file(dir / "a.mp3", "a");
    write_file(dir / "b.mp3", "b");
    const std::vector<fs::path> paths{dir / "a.mp3", dir / "b.mp3"};

    // Without a place, no note.
    EXPECT_FALSE(add_paths_to_library(lib, paths).note);
    EXPECT_TRUE(note_keys(lib).empty());

    const auto added = add_paths_to_library(lib, paths, ImportPlace{playlist, 0, {}});
    ASSERT_TRUE(added.note);
    EXPECT_EQ(note_keys(lib), std::vector<std::string>{*added.note});
    const auto text = lib.app_state_value(*added.note).value();
    ASSERT_TRUE(text);
    EXPECT_EQ(ks_library::parse_import_note(*text), (ImportNote{playlist, 0, "", added.ids}));

    // The snapshot holding the rows takes the note with it.
    std::vector<EntryData> rows;
    for (const auto id : added.ids) rows.push_back(EntryData::track(id));
    const std::vector<std::string> done{*added.note};
    ASSERT_TRUE(lib.rewrite_playlist(playlist, rows, done));
    EXPECT_TRUE(note_keys(lib).empty());
    // Nothing is left to finish at the next start.
    EXPECT_EQ(lib.finish_import_notes().value(), 0u);
    EXPECT_EQ(rows_of(lib, playlist).size(), 2u);
}

TEST(ImportNotes, AnImportThatFailsLeavesNeitherTracksNorNote) {
    TempDir dir;
    auto lib = Library::open_in_memory().value();
    write_file(dir / "a.mp3", "a");
    const std::vector<fs::path> paths{dir / "a.mp3"};
    // The note cannot be written: the tracks' transaction is rolled back.
    ASSERT_TRUE(
        lib.execute("CREATE TRIGGER no_notes BEFORE INSERT ON app_state "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    const auto added = add_paths_to_library(lib, paths, ImportPlace{1, 0, {}});
    EXPECT_TRUE(added.error);
    EXPECT_FALSE(added.note);
    EXPECT_EQ(one(lib.handle(), "SELECT count(*) FROM tracks"), "0");
}

// The program ended after the tracks were added and before the tabs' rows
// were saved: the next start puts each import's tracks where it put them.
TEST(ImportNotes, TheNextStartFinishesEveryImportLeftAndDropsWhatCannotBe) {
    TempDir dir;
    auto lib = Library::open_in_memory().value();
    const std::int64_t first = lib.create_playlist("First", 0).value();
    const std::int64_t second = lib.create_playlist("Second", 1).value();
    std::vector<fs::path> paths;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        write_file(dir / (std::string(name) + ".mp3"), name);
        paths.push_back(dir / (std::string(name) + ".mp3"));
    }
    const auto base = add_paths_to_library(lib, std::span(paths).first(2)).ids;  // a b
    ASSERT_TRUE(lib.rewrite_playlist(
        first, std::vector{EntryData::track(base[0]), EntryData::track(base[1])}));
    const std::int64_t gone = lib.create_playlist("Gone", 2).value();

    // Between a and b; a folder group at the end; past the end of the
    // second (empty) playlist; into a playlist since deleted.
    const auto between =
        add_paths_to_library(lib, std::span(paths).subspan(2, 1), ImportPlace{first, 1, {}});
    const auto group = add_paths_to_library(lib, std::span(paths).subspan(3, 2),
                                            ImportPlace{first, std::nullopt, "Folder"});
    const auto past =
        add_paths_to_library(lib, std::span(paths).subspan(5, 1), ImportPlace{second, 40, {}});
    const auto lost =
        add_paths_to_library(lib, std::span(paths).first(1), ImportPlace{gone, 0, {}});
    ASSERT_TRUE(lib.delete_playlist(gone));
    // A note that is not one, and a note naming a track the library lost.
    ASSERT_TRUE(lib.set_app_state("import.00000000000000000001", "damaged"));
    ASSERT_TRUE(
        lib.set_app_state("import.99999999999999999999",
                          ks_library::import_note_text({second, 0, "", {999, past.ids[0]}})));
    ASSERT_EQ(note_keys(lib).size(), 6u);

    EXPECT_EQ(lib.finish_import_notes().value(), 6u);
    EXPECT_TRUE(note_keys(lib).empty());
    const auto t = [](std::int64_t id) { return "t" + std::to_string(id); };
    EXPECT_EQ(rows_of(lib, first),
              (std::vector<std::string>{t(base[0]), t(between.ids[0]), t(base[1]), "[Folder]",
                                        t(group.ids[0]), t(group.ids[1])}));
    EXPECT_EQ(rows_of(lib, second), (std::vector<std::string>{t(past.ids[0]), t(past.ids[0])}));
    EXPECT_FALSE(lost.ids.empty());
    // Finished once: a second start has nothing left to do.
    EXPECT_EQ(lib.finish_import_notes().value(), 0u);
    EXPECT_EQ(rows_of(lib, first).size(), 6u);
}

// The persistence writer removes the notes of every snapshot it writes,
// also of one a later snapshot of the same playlist replaced before it was
// written.
TEST(ImportNotes, ThePersistenceWriterRemovesTheNotesOfTheSnapshotsItWrites) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    std::int64_t playlist = 0;
    std::vector<std::string> keys;
    std::vector<std::int64_t> ids;
    {
        auto lib = Library::open(file).value().library;
        playlist = lib.create_playlist("Playlist 1", 0).value();
        for (const char* name : {"a", "b"}) {
            write_file(dir / (std::string(name) + ".mp3"), name);
            const std::vector<fs::path> one_path{dir / (std::string(name) + ".mp3")};
            auto added = add_paths_to_library(lib, one_path, ImportPlace{playlist, 0, {}});
            keys.push_back(added.note.value());
            ids.push_back(added.ids.at(0));
        }
    }
    auto writer = ks_library::persist::PersistHandle::spawn(file).value();
    using ks_library::persist::PersistMsg;
    writer.send(PersistMsg::playlist(playlist, {EntryData::track(ids[0])}, {keys[0]}));
    writer.send(PersistMsg::playlist(playlist, {EntryData::track(ids[0]), EntryData::track(ids[1])},
                                     {keys[1]}));
    ASSERT_TRUE(writer.flush());
    writer.close();
    auto lib = Library::open(file).value().library;
    EXPECT_TRUE(note_keys(lib).empty());
    EXPECT_EQ(rows_of(lib, playlist).size(), 2u);
}
