// The MIDI files of a stems folder: which are read and in what order, the
// parts' names, the parts file and what is written into it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/parts/part_files.hpp"
#include "common/test_env.hpp"
#include "core/midi.hpp"

namespace {

namespace fs = std::filesystem;
using kestruneplayer::parts::import_midi_files;
using kestruneplayer::parts::list_files;
using kestruneplayer::parts::parts_file_path;
using kestruneplayer::parts::save_midi_file;
using ks_core::midi::FilePart;

// A MIDI file of named tracks, one note each.
void write_midi(const fs::path& path, const std::vector<std::string>& track_names) {
    std::vector<FilePart> parts;
    // An event is time, channel, key and velocity. The velocity of 0 at 1.0 s ends the note begun
    // at 0.5 s, so a track holds two events, the number the import test counts.
    for (const auto& name : track_names) parts.push_back({name, {{0.5, 0, 60, 100}, {1.0, 0, 60, 0}}});
    const auto bytes = ks_core::midi::write_midi_file(parts, 120.0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Works back from the file clock's current time, so a test can order files by age without
// sleeping. The file must already be there: this overload of last_write_time throws on failure.
void set_age(const fs::path& path, int seconds_ago) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// Keeps the order of the paths, so a comparison with the result checks the sorting as well as the
// choice of files.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}

TEST(PartsFiles, ThePartsFileIsNamedAfterItsFolder) {
    EXPECT_EQ(parts_file_path("/x/Song"), fs::path("/x/Song/Song - MIDI parts.mid"));
    // A path ending in a slash has an empty filename() in std::filesystem; the folder's name must
    // be found all the same.
    EXPECT_EQ(parts_file_path("/x/Song/"), fs::path("/x/Song/Song - MIDI parts.mid"));
    // The root has no name to take, so the word Track stands in its place.
    EXPECT_EQ(parts_file_path("/"), fs::path("/Track - MIDI parts.mid"));
}

TEST(PartsFiles, ThePartsFileComesFirstWithOnlyTheFilesMadeAfterIt) {
    ks_test::TempDir dir;
    const fs::path folder = dir.path() / "Song";
    fs::create_directories(folder);
    write_midi(folder / "Song - MIDI parts.mid", {"A"});
    write_midi(folder / "older.mid", {"B"});
    write_midi(folder / "newer.MIDI", {"C"});
    set_age(folder / "older.mid", 100);
    // By age the files now stand at 100 s, 50 s and just written. Only what is newer than the
    // parts file is listed beside it, so older.mid drops out and newer.MIDI stays, its capital
    // ending notwithstanding.
    set_age(folder / "Song - MIDI parts.mid", 50);
    EXPECT_EQ(names_of(list_files(folder)), (std::vector<std::string>{"Song - MIDI parts.mid", "newer.MIDI"}));
}

TEST(PartsFiles, WithoutAPartsFileTheFilesComeInStemOrder) {
    ks_test::TempDir dir;
    const fs::path folder = dir.path() / "Song";
    fs::create_directories(folder / "sub.mid");  // a folder is never a file
    ASSERT_EQ(::mkfifo((folder / "pipe.mid").c_str(), 0600), 0);  // nor a pipe
    // notes.txt gets the same kind of MIDI bytes as the others, so its ending alone keeps it out.
    for (const char* name : {"a.mid", "Song (keys).mid", "Song (bass).mid", "Song (drums).mid",
                             "Song (vocals).mid", "Song (other).mid", "notes.txt"})
        write_midi(folder / name, {"x"});
    // By name alone Song (bass).mid would come first. The expected order goes by stem label, and
    // a.mid, which has none, comes last.
    EXPECT_EQ(names_of(list_files(folder)),
              (std::vector<std::string>{"Song (vocals).mid", "Song (drums).mid", "Song (bass).mid",
                                        "Song (other).mid", "Song (keys).mid", "a.mid"}));
}

TEST(PartsFiles, PartsAreNamedAndMadeUnique) {
    ks_test::TempDir dir;
    const fs::path d = dir.path();
    struct Case {
        std::vector<std::pair<std::string, std::vector<std::string>>> files;  // file, its tracks' names
        std::vector<std::string> names;
    };
    // Trace of the last case: the first N keeps its name and the second becomes N 2. The file's
    // own N 2 then finds its name taken and turns into N 2 2; the next N goes on to N 3 and the
    // last N 2 to N 2 3. In the case with Low, the unnamed track gets 2 because it is the second
    // of its file, not the first without a name.
    const std::vector<Case> cases = {
        // Equal names without a stem label.
        {{{"1.mid", {"N"}}, {"2.mid", {"N"}}, {"3.mid", {"N"}}}, {"N", "N 2", "N 3"}},
        // A stem label for one unnamed track, and with several.
        {{{"Song (bass).mid", {""}}}, {"Bass"}},
        {{{"Song (bass).mid", {"", "", ""}}}, {"Bass \u00B7 1", "Bass \u00B7 2", "Bass \u00B7 3"}},
        {{{"Song (bass).mid", {"Low", ""}}}, {"Bass \u00B7 Low", "Bass \u00B7 2"}},
        // Unnamed tracks without a label count the parts so far.
        {{{"1.mid", {"Lead"}}, {"2.mid", {"", ""}}}, {"Lead", "Part 2", "Part 3"}},
        // A name that is another's numbered one.
        {{{"1.mid", {"N", "N", "N 2", "N", "N 2"}}}, {"N", "N 2", "N 2 2", "N 3", "N 2 3"}},
    };
    for (const Case& c : cases) {
        std::vector<fs::path> paths;
        for (const auto& [file, tracks] : c.files) {
            paths.push_back(d / file);
            write_midi(paths.back(), tracks);
        }
        const auto imported = import_midi_files(paths);
        std::vector<std::string> names;
        for (const auto& p : imported.parts) names.push_back(p.name);
        EXPECT_EQ(names, c.names);
        // Naming must leave the events alone: write_midi gave the track two.
        for (const auto& p : imported.parts) EXPECT_EQ(p.events.size(), 2u);
    }
}

// 10,000 tracks of one name are numbered in one pass over them.
TEST(PartsFiles, TenThousandPartsOfOneNameAreNumberedInTurn) {
    ks_test::TempDir dir;
    constexpr std::size_t N = 10'000;
    write_midi(dir.path() / "many.mid", std::vector<std::string>(N, "Take"));
    const std::vector<fs::path> paths{dir.path() / "many.mid"};
    const auto imported = import_midi_files(paths);
    ASSERT_EQ(imported.parts.size(), N);
    EXPECT_EQ(imported.parts[0].name, "Take");
    // Names count from 1 and indexes from 0, so parts[1] is Take 2. ASSERT stops at the first
    // wrong name instead of reporting thousands.
    for (std::size_t i = 1; i < N; ++i) ASSERT_EQ(imported.parts[i].name, "Take " + std::to_string(i + 1));
}

TEST(PartsFiles, AFileTheReaderRefusesIsLeftOut) {
    ks_test::TempDir dir;
    std::ofstream(dir.path() / "text.mid") << "not a MIDI file at all";
    write_midi(dir.path() / "good.mid", {"Good"});
    // The refused file comes first, so the good one after it shows that an error does not end the
    // import.
    const std::vector<fs::path> paths{dir.path() / "text.mid", dir.path() / "good.mid"};
    const auto imported = import_midi_files(paths);
    ASSERT_EQ(imported.parts.size(), 1u);
    EXPECT_EQ(imported.parts[0].name, "Good");
    ASSERT_EQ(imported.errors.size(), 1u);
    EXPECT_EQ(imported.errors[0].error, "not a MIDI file");
}

// The tempo event's value and the first note's tick of a written file.
struct Written {
    std::uint32_t tempo = 0;
    std::vector<std::uint8_t> bytes;
};
// Looks for the tempo event in the raw bytes, so this check does not lean on read_midi_file. A
// file that cannot be opened gives no bytes and a tempo of 0.
Written read_back(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    Written w;
    w.bytes.assign(std::istreambuf_iterator<char>(in), {});
    // The bound adds to i because size() is unsigned: size() - 5 would wrap round for a file
    // shorter than five bytes.
    for (std::size_t i = 0; i + 5 < w.bytes.size(); ++i)
        if (w.bytes[i] == 0xFF && w.bytes[i + 1] == 0x51 && w.bytes[i + 2] == 0x03) {
            // Three bytes, highest first, give microseconds per quarter note: 07 A1 20 is 500,000,
            // which is 60,000,000 / 120 BPM.
            w.tempo = (w.bytes[i + 3] << 16) | (w.bytes[i + 4] << 8) | w.bytes[i + 5];
            break;
        }
    return w;
}

TEST(PartsFiles, TheSavedFileCarriesTheTempoAndTheNotesAtTheirTicks) {
    ks_test::TempDir dir;
    const fs::path folder = dir.path() / "Song";
    fs::create_directories(folder);
    // 60,000,000 / 100 BPM is 600,000. A tempo of zero or below has no such value, so 120 BPM is
    // written in its place.
    for (const auto& [bpm, tempo] : std::vector<std::pair<double, std::uint32_t>>{{120.0, 500000}, {0.0, 500000}, {-3.0, 500000}, {100.0, 600000}}) {
        const std::vector<FilePart> parts{{"Lead", {{1.0, 0, 60, 100}, {1.5, 0, 60, 0}}}, {"Empty", {}}};
        auto written = save_midi_file(folder, parts, bpm);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(*written, folder / "Song - MIDI parts.mid");
        EXPECT_EQ(read_back(*written).tempo, tempo) << bpm;
    }
    EXPECT_FALSE(fs::exists(folder / "Song - MIDI parts.tmp"));
    // 1.0 s at 120 BPM is tick 960; the empty part is its name and the end.
    const auto parts = ks_core::midi::read_midi_file(folder / "Song - MIDI parts.mid");
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].name, "Lead");
    // The file read here is the loop's last, at 100 BPM. With 480 ticks to the quarter note (960
    // in one second at 120 BPM), 1.0 s lies at tick 800 and must still read back as 1.0 s.
    EXPECT_NEAR((*parts)[0].events[0].time, 1.0, 1e-9);
    EXPECT_EQ((*parts)[1].name, "Empty");
    EXPECT_TRUE((*parts)[1].events.empty());
    const std::vector<FilePart> one{{"Lead", {{1.0, 0, 60, 100}, {1.5, 0, 60, 0}}}};
    const auto bytes = kestruneplayer::parts::parts_file_bytes(one, 120.0);
    // The part's track: its name, then a delta of 960 (0x87 0x40) and the note-on.
    const std::vector<std::uint8_t> wanted{0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd', 0x87, 0x40, 0x90, 60, 100};
    // 960 is 7 × 128 + 64, so the variable-length delta is 0x87 (7 with the continuation bit) and
    // 0x40. The search takes the sequence at whatever offset it stands, which keeps the header out
    // of the check.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end()), bytes.end());
}

TEST(PartsFiles, AFailedSaveLeavesTheOldFile) {
    ks_test::TempDir dir;
    const fs::path folder = dir.path() / "Song";
    fs::create_directories(folder);
    const std::vector<FilePart> parts{{"Lead", {{1.0, 0, 60, 100}, {1.5, 0, 60, 0}}}};
    ASSERT_TRUE(save_midi_file(folder, parts, 120.0));
    const auto before = read_back(folder / "Song - MIDI parts.mid").bytes;
    // Something that is not a file stands where the new file is written.
    fs::create_directories(folder / "Song - MIDI parts.tmp" / "in the way");
    // No parts and another tempo: had this save reached the old file, its bytes would differ from
    // those kept in before.
    const auto failed = save_midi_file(folder, std::vector<FilePart>{}, 90.0);
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(read_back(folder / "Song - MIDI parts.mid").bytes, before);
}

}  // namespace
