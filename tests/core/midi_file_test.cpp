/*
 * Tests the MIDI file writer, the parser, the disk reader and the conversion between notes and
 * timed events. Small byte builders assemble headers, chunks and whole files by hand, so the
 * parser is fed exact bytes and the writer's output is compared with exact bytes. Other tests send
 * parts through the writer and back through the parser, or pass notes through events_from_notes
 * before writing and notes_from_events after reading. The interop tests hand files to Python's
 * mido and take files from it, so that writer and parser cannot merely agree with each other.
 * Tests that touch the disk work inside a TempFolder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/midi.hpp"
#include "common/shell.hpp"

using namespace ks_core::midi;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Stand for times and tempos that no file can hold; the writer tests pass them in to pin down what
// is written instead.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Takes ints so that callers can mix shifts, masks and literals without casts; the cast keeps the
// low eight bits of each.
void append(Bytes& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

void append_be32(Bytes& out, std::uint32_t v) {
    append(out, {int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
}

// Writes the fixed six-byte header body. The track count is simply what the caller says and is not
// tied to the chunks appended later, so a test can announce two tracks and supply one. A division
// such as 0xE728 is split into the bytes E7 28, which is how the SMPTE cases are made.
Bytes header(int format, int division, int tracks = 1) {
    Bytes b = {'M', 'T', 'h', 'd'};
    append_be32(b, 6);
    append(b, {format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF, division >> 8,
               division & 0xFF});
    return b;
}

// The type must have at least four characters; the string's closing zero is not copied. The length
// field is the true data size, so tests that need a false length write their chunk bytes by hand.
Bytes chunk(const char* type, const Bytes& data) {
    Bytes b(type, type + 4);
    append_be32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Wraps the given bytes of each track as they are and adds no end-of-track event. The parser tests
// built on this therefore also rely on a track being allowed to end where its data ends.
Bytes file(int format, int division, std::initializer_list<Bytes> tracks) {
    Bytes b = header(format, division, static_cast<int>(tracks.size()));
    for (const Bytes& t : tracks) {
        const Bytes c = chunk("MTrk", t);
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

// A track name event at delta 0: "Song" becomes 00 FF 03 04 followed by its four letters. The
// length is written as one byte, which is a valid variable-length quantity up to 127, so names
// passed here must stay below 128 bytes.
Bytes track_name(const std::string& name) {
    Bytes b = {0x00, 0xFF, 0x03, static_cast<std::uint8_t>(name.size())};
    for (char c : name) b.push_back(static_cast<std::uint8_t>(c));
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failed parse the caller goes on with an empty list, so it has to check the size before
// it indexes into the result.
std::vector<FilePart> parse_ok(const Bytes& bytes) {
    auto parsed = parse_midi_file(bytes);
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : std::vector<FilePart>{};
}

// A folder of the test's own under the temp folder, removed at the end.
class TempFolder {
  public:
    // Must run inside a test body, since current_test_info() is null when no test is running. The
    // process id and the test name in the folder name keep test processes that run at the same
    // time apart.
    TempFolder() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::path(testing::TempDir()) /
                ("ks_midi_" + std::to_string(getpid()) + "_" + info->name());
        // Clears what an earlier run that was cut short may have left under the same name, so that
        // each test starts with an empty folder.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

using ks_test::write_file;

// Runs the Debian python (the one with python3-mido) on a script; gives
// its output and exit status.
std::pair<std::string, int> run_python(const std::filesystem::path& script,
                                       const std::filesystem::path& arg) {
    // The command is one string, so both paths are quoted before they are joined into it.
    auto r = ks_test::run_command("/usr/bin/python3 " + ks_test::sh_quote(script.string()) + " " +
                                  ks_test::sh_quote(arg.string()));
    return {r.output, r.status};
}

}  // namespace

// ------------------------------------------------------------------ writing

TEST(MidiFileWrite, GoldenBytes) {
    // The second part has neither name nor events, yet the writer still gives it a track of its
    // own. With the tempo track in front, the header therefore counts three tracks for two parts.
    const std::vector<FilePart> parts = {
        {"Bass", {{0.0, 1, 40, 100}, {1.0, 1, 40, 0}}},
        {"", {}},
    };
    // The chunk lengths add up as 7 bytes of tempo, 8 of time signature and 4 of end of track for
    // the first 19, then 8 + 4 + 5 + 4 = 21 for the bass. The off at 1.0 s lies 2 quarters of 480
    // ticks in, and 960 = 7 * 128 + 64 gives the delta 87 40.
    const Bytes expected = cat({
        {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x01, 0xE0},
        {'M',  'T',  'r',  'k',  0,    0,    0,    19,   0x00, 0xFF, 0x51, 0x03,
         0x07, 0xA1, 0x20,  //
         0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x2F, 0x00},
        {'M',  'T',  'r',  'k', 0, 0, 0, 21, 0x00, 0xFF, 0x03, 0x04, 'B', 'a', 's', 's',  //
         0x00, 0x91, 40,   100,                                                           //
         0x87, 0x40, 0x81, 40,  0,  // tick 960 at 120 BPM
         0x00, 0xFF, 0x2F, 0x00},
        {'M', 'T', 'r', 'k', 0, 0, 0, 8, 0x00, 0xFF, 0x03, 0x00, 0x00, 0xFF, 0x2F, 0x00},
    });
    EXPECT_EQ(write_midi_file(parts, 120.0), expected);
}

TEST(MidiFileWrite, TempoFromBpm) {
    struct Case {
        double bpm;
        std::array<std::uint8_t, 3> tempo;
    };
    // The tempo is 60,000,000 / bpm in microseconds a quarter, rounded: 140 gives 428,571, or 06
    // 8A 1B. Zero, negative and non-finite values fall back to 120 BPM. Finite extremes are held
    // to what three bytes can carry and never reach 0, so 1e-9 gives FF FF FF and 1e12 gives 1.
    const Case cases[] = {
        {120.0, {0x07, 0xA1, 0x20}}, {0.0, {0x07, 0xA1, 0x20}},  {-90.0, {0x07, 0xA1, 0x20}},
        {NaN, {0x07, 0xA1, 0x20}},   {INF, {0x07, 0xA1, 0x20}},  {60.0, {0x0F, 0x42, 0x40}},
        {1e-9, {0xFF, 0xFF, 0xFF}},  {1e12, {0x00, 0x00, 0x01}}, {140.0, {0x06, 0x8A, 0x1B}},
    };
    for (const Case& c : cases) {
        const Bytes out = write_midi_file({}, c.bpm);
        // The tempo value sits at 26 to 28: 14 bytes of file header, 8 of chunk header, then 00 FF
        // 51 03. This check must come before the indexing below.
        ASSERT_GE(out.size(), 29u);
        EXPECT_EQ(out[11], 1) << c.bpm;  // one track: the tempo track
        EXPECT_EQ((std::array<std::uint8_t, 3>{out[26], out[27], out[28]}), c.tempo) << c.bpm;
    }
}

TEST(MidiFileWrite, BackwardsTimesGetDeltaZeroAndBadTimesCountAsZero) {
    const std::vector<FilePart> parts = {
        {"x", {{1.0, 0, 60, 90}, {0.5, 0, 61, 90}, {NaN, 0, 62, 90}, {-3.0, 0, 63, 0}}},
    };
    const Bytes out = write_midi_file(parts, 120.0);
    // 1.0 s is tick 960, hence 87 40. The next three times all lie before that tick, and a delta
    // cannot be negative, so they follow at delta 0 in the order given. The last event has
    // velocity 0 and is written with status 80, not as a note-on of velocity 0.
    const Bytes events = {0x87, 0x40, 0x90, 60, 90,   0x00, 0x90, 61, 90,
                          0x00, 0x90, 62,   90, 0x00, 0x80, 63,   0};
    // The track closes with the four bytes 00 FF 2F 00, so the events are the bytes just in front
    // of them.
    const Bytes tail(out.end() - 4 - static_cast<long>(events.size()), out.end() - 4);
    EXPECT_EQ(tail, events);
}

TEST(MidiFileWrite, HugeTimesStayReadable) {
    // Every delta must stay a four-byte variable-length quantity, or no
    // reader could read the file back.
    const std::vector<FilePart> parts = {
        {"far", {{0.0, 0, 60, 90}, {1e12, 0, 60, 0}, {INF, 0, 61, 0}}}};
    const auto back = parse_midi_file(write_midi_file(parts, 120.0));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 1u);
    ASSERT_EQ((*back)[0].events.size(), 3u);
    // 0x0FFFFFFF is the largest value four groups of seven bits can hold. At 120 BPM a tick lasts
    // 0.5 / 480 s, so the off asked for at 1e12 s comes back at about 279,620 s.
    EXPECT_DOUBLE_EQ((*back)[0].events[1].time, 0x0FFFFFFF * 0.5 / 480);
}

TEST(MidiFileWrite, ReadBackGivesTheParts) {
    // At 120 BPM there are 960 ticks a second, and each time here is a whole number of them (0.375
    // s is tick 360). That is why the parts can be compared exactly and not within a tolerance.
    const std::vector<FilePart> parts = {
        {"Piano", {{0.0, 0, 60, 100}, {0.5, 0, 64, 90}, {1.0, 0, 60, 0}, {1.5, 0, 64, 0}}},
        {"", {{0.25, 9, 36, 127}, {0.375, 9, 36, 0}}},
        {"", {}},  // neither name nor events: lost
        {"Empty but named", {}},
        {"Ünïcode · name", {{2.0, 15, 127, 1}, {2.0, 15, 127, 0}}},
    };
    const auto back = parse_midi_file(write_midi_file(parts, 120.0));
    ASSERT_TRUE(back.has_value());
    // The last part comes back with its two events swapped: both lie at 2.0 s, and the parser puts
    // offs before ons at the same time. The part with no name and no events is gone, while the
    // named one without events stays.
    const std::vector<FilePart> expected = {
        parts[0], parts[1], parts[3], {"Ünïcode · name", {{2.0, 15, 127, 0}, {2.0, 15, 127, 1}}}};
    EXPECT_EQ(*back, expected);
}

TEST(MidiFileWrite, NotesRoundTripAtOtherTempo) {
    // The notes are already in the order notes_from_events returns, by start and then by key, so
    // the loop below can compare them index by index. Keep that order when adding notes.
    const std::vector<PartNote> notes = {
        {0.0, 0.5, 0, 60, 100},
        {0.25, 0.3, 3, 40, 1},
        {0.25, 0.75, 0, 64, 80},
        {2.0, 2.5, 0, 60, 127},
    };
    const FilePart part = events_from_notes("Lead", notes);
    const auto back = parse_midi_file(write_midi_file(std::vector{part}, 100.0));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].name, "Lead");
    const std::vector<PartNote> got = notes_from_events((*back)[0]);
    ASSERT_EQ(got.size(), notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // Times come back rounded to a tick of 1/800 s at 100 BPM.
        EXPECT_NEAR(got[i].start, notes[i].start, 1.0 / 1600) << i;
        EXPECT_NEAR(got[i].end, notes[i].end, 1.0 / 1600) << i;
        EXPECT_EQ(got[i].channel, notes[i].channel);
        EXPECT_EQ(got[i].key, notes[i].key);
        EXPECT_EQ(got[i].velocity, notes[i].velocity);
    }
}

namespace {

// The ticks of the note-ons of a written file's part tracks, read straight
// from its bytes (the writer's own layout: no running status).
std::vector<std::uint32_t> note_on_ticks(const Bytes& file) {
    // Works on output of write_midi_file that holds nothing but notes and short meta events,
    // because it relies on those fixed sizes to step from event to event. Ticks are absolute
    // within each track and start again from 0 at the next one.
    std::vector<std::uint32_t> ticks;
    std::size_t at = 14;  // past the header
    for (int track = 0; at + 8 <= file.size(); ++track) {
        const std::size_t length = (std::size_t{file[at + 4]} << 24) | (std::size_t{file[at + 5]} << 16) |
                                   (std::size_t{file[at + 6]} << 8) | file[at + 7];
        std::size_t i = at + 8;
        const std::size_t end = i + length;
        std::uint32_t tick = 0;
        while (i < end) {
            std::uint32_t delta = 0;
            while (file[i] & 0x80) delta = (delta << 7) | (file[i++] & 0x7F);
            // The loop above takes the bytes with the top bit set, and this line takes the last
            // one, which has it clear. For 87 40 the loop leaves 7, and this gives 7 * 128 + 64 =
            // 960.
            delta = (delta << 7) | file[i++];
            tick += delta;
            if (file[i] == 0xFF) {
                // Skips the FF, the type and the one-byte length, then the data that length
                // counts.
                i += 3 + file[i + 2];  // meta events here have short lengths
            } else {
                // Track 0 is the tempo track and is left out. A note-on of velocity 0 would be an
                // off, so it is not counted either.
                if ((file[i] & 0xF0) == 0x90 && file[i + 2] > 0 && track > 0) ticks.push_back(tick);
                i += 3;
            }
        }
        at = end;
    }
    return ticks;
}

}  // namespace

// Notes put on a beat grid's half beats (the way the piano roll snaps them:
// the grid's anchor plus whole steps of its period) land on the file's
// half quarters, wherever the grid's first beat lies; the times read back
// are the times written.
TEST(MidiFileWrite, NotesOnABeatGridLandOnTheFilesQuarters) {
    // When the grid does not start at 0, its first beat is moved to a whole quarter and the
    // stretch before it becomes a pickup. With anchor 1.7 and period 0.4 that stretch is 4.25
    // beats, which rounds up to 5 quarters, tick 2400. With anchor -0.12 the first beat inside the
    // file is at -0.12 + 0.5 = 0.38 s, which becomes tick 480.
    const struct {
        double anchor;
        double period;
        std::uint32_t first_tick;  // of the grid's first beat in the file
    } cases[] = {
        {0.0, 0.5, 0},              // a grid from time 0: the file as it always was
        {0.4994, 0.5, 480},         // a first beat just before the file's second quarter
        {0.0312, 60.0 / 128, 480},  // 128 BPM, a first beat a little after the start
        {1.7, 0.4, 480 * 5},        // an anchor a few beats into the file
        {-0.12, 0.5, 480},          // an anchor before the start
        {0.0002, 0.5, 0},           // less than half a tick off: no pickup
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        // From the grid's first beat in the file on.
        const double first_beat = c.anchor + c.period * std::ceil(std::max(0.0, -c.anchor) / c.period);
        std::vector<PartNote> notes;
        // Forty half-beat steps cover twenty beats, enough for a small error in the tempo to add
        // up and show. Each note lasts a quarter of a beat, so it ends before the next of the same
        // key begins and the pairing stays unambiguous.
        for (int k = 0; k < 40; ++k) {
            const double start = first_beat + k * 0.5 * c.period;
            notes.push_back({start, start + 0.25 * c.period, 0, 60, 100});
        }
        const FilePart part = events_from_notes("Lead", notes);
        // The tempo comes from the period and the third argument is the anchor. Both are needed:
        // the tempo sets the spacing of the quarters, the anchor where they start.
        const Bytes file = write_midi_file(std::vector{part}, 60.0 / c.period, c.anchor);
        const std::vector<std::uint32_t> ticks = note_on_ticks(file);
        ASSERT_EQ(ticks.size(), notes.size());
        EXPECT_EQ(ticks[0], c.first_tick);
        // 240 ticks are half a quarter at 480 ticks a quarter.
        for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] % 240, 0u) << i << ": " << ticks[i];

        const auto back = parse_midi_file(file);
        ASSERT_TRUE(back.has_value());
        const std::vector<PartNote> got = notes_from_events((*back)[0]);
        ASSERT_EQ(got.size(), notes.size());
        // Rounding to the nearest tick moves a time by at most half a tick. The extra 1e-6 s used
        // below leaves room for rounding elsewhere.
        const double half_tick = c.period / 480 / 2;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_NEAR(got[i].start, notes[i].start, half_tick + 1e-6) << i;
            EXPECT_NEAR(got[i].end, notes[i].end, half_tick + 1e-6) << i;
        }
    }
    // Written from time 0, as before, the grid of the first beat at 0.4994 s
    // falls 0.6 of a tick before the file's quarters.
    const std::vector<PartNote> drawn = {{0.4994 + 1.5 * 0.5, 1.5, 0, 60, 100}, {0.4994 + 5.5 * 0.5, 3.5, 0, 60, 100}};
    // At 960 ticks a second the first note, at 1.2494 s, falls on 1199.4 and is written at 1199;
    // the second, at 3.2494 s, falls on 3119.4 and is written at 3119.
    EXPECT_EQ(note_on_ticks(write_midi_file(std::vector{events_from_notes("Lead", drawn)}, 120.0)),
              (std::vector<std::uint32_t>{1199, 3119}));
    // With the anchor given, the first beat is tick 480, so the notes 1.5 and 5.5 beats after it
    // land on 480 + 720 = 1200 and 480 + 2640 = 3120.
    EXPECT_EQ(note_on_ticks(write_midi_file(std::vector{events_from_notes("Lead", drawn)}, 120.0, 0.4994)),
              (std::vector<std::uint32_t>{1200, 3120}));
}

// A file read back by another program's reader (mido) gives the same times,
// with a pickup bar of 1/4 before the music's first beat.
TEST(MidiFileInterop, MidoReadsThePickupBarAtTheTimesWritten) {
    TempFolder dir;
    const std::vector<PartNote> notes = {{0.1, 0.2, 0, 60, 100}, {0.3, 0.55, 0, 62, 100}, {1.3, 1.8, 0, 64, 100}};
    // The anchor of 0.3 s is shorter than the 0.5 s quarter of 120 BPM, so the pickup quarter is
    // given a faster tempo of 300,000 microseconds and the real tempo starts at tick 480. The note
    // at 0.1 s must then be placed by the pickup's tempo, a third of the way into that quarter.
    write_file(dir.path() / "ours.mid", write_midi_file(std::vector{events_from_notes("Lead", notes)}, 120.0, 0.3));
    // Looping over one track gives times in ticks, while looping over the whole mido file gives
    // seconds with the tempo changes applied. The script uses the first to show the tempo map and
    // the second to check what a listener would hear.
    write_file(dir.path() / "read.py", R"(
import sys, mido
mid = mido.MidiFile(sys.argv[1])
for msg in mid.tracks[0]:
    if msg.type in ("set_tempo", "time_signature"):
        print(msg)
now = 0.0
for msg in mid:
    now += msg.time
    if msg.type == "note_on":
        print("note_on %.4f %d" % (now, msg.note))
)");
    const auto [out, status] = run_python(dir.path() / "read.py", dir.path() / "ours.mid");
    // Printing the output on failure shows Python's own message, for instance when mido cannot be
    // imported.
    ASSERT_EQ(status, 0) << out;
    const std::string expected =
        "MetaMessage('set_tempo', tempo=300000, time=0)\n"
        "MetaMessage('time_signature', numerator=1, denominator=4, clocks_per_click=24, "
        "notated_32nd_notes_per_beat=8, time=0)\n"
        "MetaMessage('set_tempo', tempo=500000, time=480)\n"
        "MetaMessage('time_signature', numerator=4, denominator=4, clocks_per_click=24, "
        "notated_32nd_notes_per_beat=8, time=0)\n"
        "note_on 0.1000 60\n"
        "note_on 0.3000 62\n"
        "note_on 1.3000 64\n";
    EXPECT_EQ(out, expected);
}

// ------------------------------------------------------------------ parsing

TEST(MidiFileParse, HostileAndTruncatedHeaders) {
    using K = MidiFileError::Kind;
    const Bytes valid = file(1, 480, {cat({{0x00, 0x90, 60, 100}, {0x60, 0x80, 60, 0}})});
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<K> error;  // none: parses
    };
    // Overwrites bytes in a copy of the valid file, so each case differs from a file that parses
    // in just the field it names. Offset 4 is the header length and offset 12 the division.
    auto with = [&](std::size_t at, std::initializer_list<int> bytes) {
        Bytes b = valid;
        for (int v : bytes) b[at++] = static_cast<std::uint8_t>(v);
        return b;
    };
    // Without the full four-byte magic the answer is NotMidi; once the magic is there, a bad
    // header is Damaged. The lengths near 2^32 matter because adding the 8 bytes in front of the
    // header body in 32 bits would wrap: 0xFFFFFFF8 + 8 is 0. In the SMPTE cases the high division
    // byte is a negative frame rate, and -128 is the one value whose negation does not fit in a
    // signed byte.
    const Case cases[] = {
        {"empty", {}, K::NotMidi},
        {"three bytes", {'M', 'T', 'h'}, K::NotMidi},
        {"other magic", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, K::NotMidi},
        {"lower-case magic", {'M', 'T', 'H', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, K::NotMidi},
        {"magic only", {'M', 'T', 'h', 'd'}, K::Damaged},
        {"length cut", {'M', 'T', 'h', 'd', 0, 0, 0}, K::Damaged},
        {"header cut", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 1}, K::Damaged},
        {"short length still needs six bytes",
         {'M', 'T', 'h', 'd', 0, 0, 0, 0, 0, 1, 0},
         K::Damaged},
        {"header length 2^32-1 must not wrap", with(4, {0xFF, 0xFF, 0xFF, 0xFF}), K::Damaged},
        {"header length 2^32-8 must not wrap", with(4, {0xFF, 0xFF, 0xFF, 0xF8}), K::Damaged},
        {"header length past the end", with(4, {0, 0, 0, 100}), K::Damaged},
        {"division 0", with(12, {0, 0}), K::Damaged},
        {"SMPTE with 0 ticks per frame", with(12, {0xE7, 0x00}), K::Damaged},
        {"SMPTE code -1 with 0 ticks per frame", with(12, {0xFF, 0x00}), K::Damaged},
        {"SMPTE -128 frames", with(12, {0x80, 0x01}), std::nullopt},
        {"short header length counts as six", with(4, {0, 0, 0, 0}), std::nullopt},
        {"valid", valid, std::nullopt},
        {"header only", header(1, 96, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = parse_midi_file(c.bytes);
        // The error is looked at only after the ASSERT has shown that there is one.
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error().kind, *c.error) << c.what;
        } else {
            EXPECT_TRUE(r.has_value()) << c.what;
        }
    }
}

TEST(MidiFileParse, LongHeaderAndHostileChunkLengths) {
    // A header of 10 bytes: the chunks start after it.
    Bytes long_header = {'M', 'T', 'h', 'd',  0,    0,   0,   10,  0,
                         0,   0,   1,   0x01, 0xE0, 'M', 'T', 'r', 'k'};
    // The four extra header bytes above spell MTrk. A reader that always started at byte 14 would
    // take them for a chunk and the real chunk's type for its length, so the one part expected
    // below depends on the header length being obeyed.
    const Bytes t = chunk("MTrk", {0x00, 0x90, 60, 100});
    long_header.insert(long_header.end(), t.begin(), t.end());
    ASSERT_EQ(parse_ok(long_header).size(), 1u);

    // A track chunk claiming 4 GiB is cut at the end of the data and is the last one read.
    Bytes huge = header(1, 480, 2);
    // The header announces two tracks but one follows. The missing track is no error, and both
    // events in front of the cut are kept.
    append(huge,
           {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 60, 100, 0x00, 0x80, 60, 0});
    auto parts = parse_ok(huge);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].events.size(), 2u);

    // An unknown chunk whose length points past the end ends the reading.
    Bytes bad_skip = header(1, 480, 2);
    // Here no track is found at all, and the result is still a successful parse with an empty
    // list, not an error.
    append(bad_skip, {'X', 'Y', 'Z', 'W', 0xFF, 0xFF, 0xFF, 0xF0});
    EXPECT_TRUE(parse_ok(bad_skip).empty());

    // Unknown chunks are skipped; trailing bytes shorter than a chunk header stop.
    const Bytes other = cat({header(0, 480),
                             chunk("junk", {1, 2, 3}),
                             chunk("MTrk", {0x00, 0x90, 60, 100}),
                             {'M', 'T', 'r'}});
    // The junk chunk has an odd length of 3 and the next chunk starts straight after it: chunks
    // carry no padding byte.
    parts = parse_ok(other);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].events.size(), 1u);
}

TEST(MidiFileParse, DamageInsideATrackKeepsWhatCameBefore) {
    // Put in front of most cases, so a count of 1 means that reading stopped at the damage and 2
    // that it went on past it.
    const Bytes on = {0x00, 0x90, 60, 100};
    struct Case {
        const char* what;
        Bytes track;
        std::size_t events;
    };
    // A data byte where a status is expected reuses the last channel status, so 10 62 0 after a
    // note-on is one more event. Meta and sysex events cancel that status, and the track ends
    // there. After the one-byte message C0 5, the following 7 must be read as a single data byte;
    // taking two would swallow the next delta and lose the last note. The long meta length decodes
    // to 33,554,431, far past the end of the track.
    const Case cases[] = {
        {"running status at the start", {0x00, 60, 100, 0x00, 0x90, 61, 100}, 0},
        {"running status after a channel message", cat({on, {0x10, 62, 0}}), 2},
        {"running status after meta", cat({on, {0x00, 0xFF, 0x01, 0x00, 0x00, 61, 100}}), 1},
        {"running status after sysex", cat({on, {0x00, 0xF0, 0x01, 0xF7, 0x00, 61, 100}}), 1},
        {"five-byte delta", cat({on, {0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 61, 100}}), 1},
        {"four-byte delta is fine", cat({on, {0x81, 0x80, 0x80, 0x00, 0x90, 61, 100}}), 2},
        {"cut note", cat({on, {0x00, 0x90, 61}}), 1},
        {"cut delta", cat({on, {0x81}}), 1},
        {"sysex skipped", cat({on, {0x00, 0xF0, 0x03, 1, 2, 0xF7, 0x00, 0x90, 61, 1}}), 2},
        {"sysex past the end", cat({on, {0x00, 0xF0, 0x7F, 1, 2}}), 1},
        {"meta past the end", cat({on, {0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'}}), 1},
        {"system common status", cat({on, {0x00, 0xF1, 0x00, 0x00, 0x90, 61, 100}}), 1},
        {"end of track", cat({on, {0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 61, 100}}), 1},
        {"other channel messages read past",
         cat({on, {0x00, 0xC0, 5,  0x00, 0xD0, 9,  0x00, 0xB0, 7,    100, 0x00,
                   0xE0, 0,    64, 0x00, 0xA0, 60, 10,   0x00, 0x80, 60,  0}}),
         2},
        {"running status after one-byte message",
         cat({on, {0x00, 0xC0, 5, 0x00, 7, 0x00, 0x90, 61, 1}}), 2},
    };
    for (const Case& c : cases) {
        // A second, clean track after the damaged one is still read.
        const Bytes bytes = file(1, 480, {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, c.track, on});
        // The tempo track comes first because format 1 treats a first track without notes as no
        // part. The case's own track is then the one at index 0 when it has any events.
        const auto parts = parse_ok(bytes);
        // An unnamed track that yields no events is dropped, which leaves just the clean one. It
        // is last either way, hence the use of back() below.
        const std::size_t expected_parts = c.events > 0 ? 2 : 1;
        ASSERT_EQ(parts.size(), expected_parts) << c.what;
        if (c.events > 0) {
            EXPECT_EQ(parts[0].events.size(), c.events) << c.what;
        }
        EXPECT_EQ(parts.back().events.size(), 1u) << c.what;
    }
}

TEST(MidiFileParse, EventsAndTheirOrder) {
    // One channel: a single part. Data bytes are taken modulo 128; a
    // note-on of velocity 0 stays a note-off; offs sort before ons at one time.
    const auto parts = parse_ok(file(0, 96,
                                     {{0x00, 0x93, 0xBC, 0xE4,  //
                                       0x60, 0x93, 61, 80,      //
                                       0x00, 0x93, 60, 0x00,    //
                                       0x00, 0x83, 62, 0x40}}));
    ASSERT_EQ(parts.size(), 1u);
    // 0xBC and 0xE4 lose their top bit and become key 60 and velocity 100. The delta of 0x60 is 96
    // ticks, one quarter, so 0.5 s. Key 61 came first in the file at that time but ends up behind
    // the two offs, and the release velocity 0x40 of key 62 is dropped to 0.
    const std::vector<FileEvent> expected = {
        {0.0, 3, 60, 100}, {0.5, 3, 60, 0}, {0.5, 3, 62, 0}, {0.5, 3, 61, 80}};
    EXPECT_EQ(parts[0].events, expected);
}

TEST(MidiFileParse, WhichTracksBecomeParts) {
    const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    const Bytes notes = {0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0};
    // Meta type 4, an instrument name. It names a track that has no track name, but it does not
    // turn a track without notes into a part, as the cases below show.
    const Bytes instrument_only = {0x00, 0xFF, 0x04, 0x05, 'O', 'r', 'g', 'a', 'n'};
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> names;
    };
    // A track becomes a part if it has notes or a track name, except the first track of a format 1
    // file, which needs notes. A format 0 track using several channels is split into one part per
    // channel, ordered by channel and not by first event: channel 9 plays first here but comes
    // second. Names count channels from 1, so channel 9 is shown as 10. The space after \xB7 also
    // keeps the digit from being read as part of the escape.
    const Case cases[] = {
        {"format 1: tempo track and two instruments",
         file(1, 480, {tempo, cat({track_name("A"), notes}), cat({track_name("B"), notes})}),
         {"A", "B"}},
        {"format 1: first track with notes",
         file(1, 480, {cat({track_name("T"), tempo, notes}), cat({track_name("A"), notes}), notes}),
         {"T", "A", ""}},
        {"format 1: named first track without notes is the tempo track",
         file(1, 480, {cat({track_name("Song"), tempo}), track_name("Empty")}),
         {"Empty"}},
        {"format 1: instrument name only",
         file(1, 480, {tempo, instrument_only, cat({instrument_only, notes})}),
         {"Organ"}},
        {"format 2: named track without notes",
         file(2, 480, {track_name("Pattern"), instrument_only}),
         {"Pattern"}},
        {"format 0: named track without notes", file(0, 480, {track_name("Song")}), {"Song"}},
        {"format 0: Song on channels 0 and 9",
         file(0, 480, {cat({track_name("Song"), {0x00, 0x99, 36, 100}, notes})}),
         {"Song \xC2\xB7 1", "Song \xC2\xB7 10"}},
        {"format 0: no name on channels 0 and 9",
         file(0, 480, {cat({{0x00, 0x99, 36, 100}, notes})}),
         {"Channel 1", "Channel 10"}},
        {"format 0: instrument name used for the split",
         file(0, 480, {cat({instrument_only, {0x00, 0x99, 36, 100}, notes})}),
         {"Organ \xC2\xB7 1", "Organ \xC2\xB7 10"}},
        {"format 0: one channel", file(0, 480, {cat({track_name("Song"), notes})}), {"Song"}},
        {"format 1: two channels are not split",
         file(1, 480, {tempo, cat({{0x00, 0x99, 36, 100}, notes})}),
         {""}},
        {"only the first name counts",
         file(0, 480, {cat({track_name("First"), track_name("Second"), notes})}),
         {"First"}},
        {"a name of white space does not count",
         file(0, 480, {cat({track_name("  "), track_name("Real"), notes})}),
         {"Real"}},
    };
    for (const Case& c : cases) {
        const auto parts = parse_ok(c.bytes);
        std::vector<std::string> names;
        for (const auto& p : parts) names.push_back(p.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(MidiFileParse, SplitPartsHoldTheirChannelsEvents) {
    // The four events alternate between channels 9 and 0, and each part must keep its own two at
    // their original times. The delta 83 60 is 3 * 128 + 96 = 480 ticks, which is 0.5 s at the
    // default tempo.
    const auto parts = parse_ok(file(
        0, 480,
        {{0x00, 0x99, 36, 100, 0x00, 0x90, 60, 90, 0x83, 0x60, 0x89, 36, 0, 0x00, 0x80, 60, 0}}));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].events, (std::vector<FileEvent>{{0.0, 0, 60, 90}, {0.5, 0, 60, 0}}));
    EXPECT_EQ(parts[1].events, (std::vector<FileEvent>{{0.0, 9, 36, 100}, {0.5, 9, 36, 0}}));
}

TEST(MidiFileParse, NamesAreTrimmedAndLatin1WhenNotUtf8) {
    struct Case {
        Bytes name_bytes;
        std::string name;
    };
    // A name that is not valid UTF-8 as a whole is read byte by byte as Latin-1, so E9 becomes C3
    // A9. Trimming comes after decoding: A0 is white space only once it is known to be a Latin-1
    // no-break space. In the surrogate case the same A0 stands between two other characters and is
    // kept.
    const Case cases[] = {
        {{' ', 'P', 'a', 'd', '\t'}, "Pad"},
        {{0xC3, 0xA9, 't', 0xC3, 0xA9}, "\xC3\xA9t\xC3\xA9"},  // UTF-8 kept
        {{0xE9, 't', 0xE9}, "\xC3\xA9t\xC3\xA9"},              // Latin-1 read as such
        {{0xA0, 'x', 0xA0}, "x"},                              // Latin-1 no-break spaces trimmed
        {{0xE2, 0x80, 0x83, 'y'}, "y"},                        // em space trimmed
        {{0xED, 0xA0, 0x80}, "\xC3\xAD\xC2\xA0\xC2\x80"},      // a UTF-16 surrogate is not UTF-8
        {{0xC0, 0xAF}, "\xC3\x80\xC2\xAF"},                    // nor an overlong form
    };
    for (const Case& c : cases) {
        // Built by hand because these names are raw bytes. In format 0 a name alone is enough to
        // make a part, so no notes are needed.
        Bytes t = {0x00, 0xFF, 0x03, static_cast<std::uint8_t>(c.name_bytes.size())};
        t.insert(t.end(), c.name_bytes.begin(), c.name_bytes.end());
        const auto parts = parse_ok(file(0, 480, {t}));
        ASSERT_EQ(parts.size(), 1u) << c.name;
        EXPECT_EQ(parts[0].name, c.name);
    }
}

TEST(MidiFileParse, TickTimes) {
    // The time of the file's first event.
    auto times = [](const Bytes& bytes) {
        std::vector<double> out;
        for (const auto& p : parse_ok(bytes))
            for (const auto& e : p.events) out.push_back(e.time);
        // Keeps the [0] in the checks below valid when nothing was parsed; -1 matches none of the
        // expected times, so the check fails instead of reading past the end.
        if (out.empty()) out.push_back(-1.0);
        return out;
    };
    // The deltas used with it decode as 83 60 = 480, 87 40 = 960, 87 68 = 1000 and 1D = 29 ticks.
    // In SMPTE files the ticks a second are frames times ticks per frame, so 0xE728 gives 25 * 40
    // = 1000 and 0xE301 gives 29 * 1, and both cases come to exactly 1 s.
    const Bytes on = {0x90, 60, 100};  // preceded by a delta in each case

    // PPQ 480 without tempo events: tick 480 is 0.5 s.
    EXPECT_DOUBLE_EQ(times(file(0, 480, {cat({{0x83, 0x60}, on})}))[0], 0.5);

    // SMPTE 25 frames of 40 ticks: one tick is 1 ms.
    EXPECT_DOUBLE_EQ(times(file(0, 0xE728, {cat({{0x87, 0x68}, on})}))[0], 1.0);
    // -29 counts as 29 frames.
    EXPECT_DOUBLE_EQ(times(file(0, 0xE301, {cat({{0x1D}, on})}))[0], 1.0);

    // Two tempo events at one tick: the later wins (1 s a quarter); one of length 2 is ignored.
    const Bytes tempos = {0x00, 0xFF, 0x51, 0x03, 0x03, 0x0D, 0x40,  // 200,000
                          0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // 1,000,000
                          0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1};
    EXPECT_DOUBLE_EQ(times(file(1, 480, {tempos, cat({{0x83, 0x60}, on})}))[0], 1.0);

    // A change at tick 480 from 120 to 60 BPM: tick 960 is 0.5 + 1.0 s. Tempo events of every
    // track count, and a tempo of 0 counts as 1 microsecond.
    const Bytes change = {0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};
    // The tempo change sits in the second track and the note in the third, so a reader that took
    // tempos from the first track alone would answer 1.0 and not 1.5.
    EXPECT_DOUBLE_EQ(
        times(file(1, 480, {{0x00, 0xFF, 0x01, 0x00}, change, cat({{0x87, 0x40}, on})}))[0], 1.5);
    const Bytes zero_tempo = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00};
    // With a division of 1 each tick is a whole quarter, so 64 ticks of 1 microsecond make 64e-6
    // s.
    EXPECT_DOUBLE_EQ(times(file(0, 1, {cat({zero_tempo, {0x40}, on})}))[0], 64e-6);
}

TEST(MidiFileParse, MidiFileErrorTexts) {
    EXPECT_EQ(MidiFileError{MidiFileError::Kind::NotMidi}.display(), "not a MIDI file");
    EXPECT_EQ(MidiFileError{MidiFileError::Kind::Damaged}.display(), "the MIDI file is damaged");
}

TEST(MidiFileRead, FilesOnDisk) {
    TempFolder dir;
    // A missing file and a folder are both reported as Damaged; NotAFile is what the pipe further
    // down gives.
    const auto missing = read_midi_file(dir.path() / "missing.mid");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, MidiFileError::Kind::Damaged);

    const auto folder = read_midi_file(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind, MidiFileError::Kind::Damaged);

    const std::vector<FilePart> parts = {{"Keys", {{0.0, 0, 60, 100}, {0.5, 0, 60, 0}}}};
    write_file(dir.path() / "keys.mid", write_midi_file(parts, 120.0));
    const auto back = read_midi_file(dir.path() / "keys.mid");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, parts);

    write_file(dir.path() / "text.mid", Bytes{'h', 'e', 'l', 'l', 'o'});
    ASSERT_FALSE(read_midi_file(dir.path() / "text.mid").has_value());
    EXPECT_EQ(read_midi_file(dir.path() / "text.mid").error().kind, MidiFileError::Kind::NotMidi);

    // A pipe named like a MIDI file is refused without a wait for a writer;
    // a file past the limit that starts like one is refused unread.
    const auto pipe = dir.path() / "pipe.mid";
    // Nothing ever opens this pipe for writing, so a plain blocking open for reading would hang
    // the test here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto fifo = read_midi_file(pipe);
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().kind, MidiFileError::Kind::NotAFile);
    EXPECT_EQ(fifo.error().display(), "it is not a regular file");
    const auto huge = dir.path() / "huge.mid";
    // Starts as a valid MIDI file, so that the refusal below can come from its size and not from a
    // wrong magic.
    write_file(huge, write_midi_file(parts, 120.0));
    // Growing a file this way fills it with zero bytes. One byte over the limit must already be
    // refused, and the later resize to exactly MAX_FILE_BYTES must not be.
    std::filesystem::resize_file(huge, MAX_FILE_BYTES + 1);
    const auto large = read_midi_file(huge);
    ASSERT_FALSE(large.has_value());
    EXPECT_EQ(large.error().kind, MidiFileError::Kind::TooLarge);
    EXPECT_EQ(large.error().display(), "it is larger than 16 MB");
    std::filesystem::resize_file(huge, MAX_FILE_BYTES);  // as large as may be: read
    const auto largest = read_midi_file(huge);
    // The file now has a long run of zeros behind its chunks, and this check leaves open how those
    // are judged. It asks only that the size is not the reason for a refusal.
    EXPECT_TRUE(largest.has_value() || largest.error().kind != MidiFileError::Kind::TooLarge);
}

// ------------------------------------------------------------------ notes

TEST(MidiNotes, PairingEvents) {
    struct Case {
        const char* what;
        std::vector<FileEvent> events;
        std::vector<PartNote> notes;
    };
    // Events are paired in list order, not sorted by time first: in the raised-end case the off at
    // 0.5 follows the on at 1.0, so the note gets the end 1.0. An off closes the oldest open note
    // of the same channel and key, so with ons at 0.0 and 1.0 the off at 2.0 ends the first. A
    // note left open lasts 0.25 s. The channel plays no part in the sorting, which is why key 62
    // of channel 1 stands between keys 60 and 64 of channel 0.
    const Case cases[] = {
        {"overlapping notes close oldest first",
         {{0.0, 0, 60, 10}, {1.0, 0, 60, 20}, {2.0, 0, 60, 0}, {3.0, 0, 60, 0}},
         {{0.0, 2.0, 0, 60, 10}, {1.0, 3.0, 0, 60, 20}}},
        {"off and on at one tick: the old note closes first",
         {{0.0, 0, 60, 10}, {1.0, 0, 60, 0}, {1.0, 0, 60, 30}, {2.0, 0, 60, 0}},
         {{0.0, 1.0, 0, 60, 10}, {1.0, 2.0, 0, 60, 30}}},
        {"never switched off: 0.25 s", {{1.0, 2, 50, 64}}, {{1.0, 1.25, 2, 50, 64}}},
        {"off without on ignored",
         {{0.5, 0, 61, 0}, {1.0, 0, 60, 9}, {1.5, 0, 60, 0}},
         {{1.0, 1.5, 0, 60, 9}}},
        {"other channel does not close",
         {{0.0, 0, 60, 10}, {0.5, 1, 60, 0}, {0.7, 0, 60, 0}},
         {{0.0, 0.7, 0, 60, 10}}},
        {"sorted by start, then key",
         {{0.0, 0, 64, 1}, {0.0, 0, 60, 2}, {0.1, 0, 64, 0}, {0.2, 0, 60, 0}, {0.0, 1, 62, 3}},
         {{0.0, 0.2, 0, 60, 2}, {0.0, 0.25, 1, 62, 3}, {0.0, 0.1, 0, 64, 1}}},
        {"an end before the start is raised",
         {{1.0, 0, 60, 5}, {0.5, 0, 60, 0}},
         {{1.0, 1.0, 0, 60, 5}}},
        {"open notes left at the end keep arrival order at equal start and key",
         {{0.0, 1, 60, 1}, {0.0, 0, 60, 2}},
         {{0.0, 0.25, 1, 60, 1}, {0.0, 0.25, 0, 60, 2}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(notes_from_events({"", c.events}), c.notes) << c.what;
    }
}

TEST(MidiNotes, NotesToEvents) {
    // Out-of-range values are mended, not refused. Channel 17 becomes 1 and key 130 becomes 2 by
    // wrapping, but velocity is held to 1 to 127, because wrapping it could give 0 and turn the
    // note-on into an off.
    const std::vector<PartNote> notes = {
        {1.0, 2.0, 0, 60, 0},      // velocity 0 -> 1
        {0.5, 0.6, 17, 130, 200},  // channel mod 16, key mod 128, velocity 127
        {NaN, NaN, 2, 10, 50},     // not-a-number start -> 0, end -> the on time
        {-1.0, -2.0, 3, 11, 60},   // negative start -> 0, end before it -> the on time
        {3.0, 2.0, 4, 12, 70},     // end before start -> the start
    };
    const FilePart part = events_from_notes("Name", notes);
    EXPECT_EQ(part.name, "Name");
    // Sorted by time with offs before ons, so at 0.0 the offs of two notes precede both ons. A
    // note whose end was raised to its start therefore has its off in front of its own on, as at
    // 3.0 s.
    const std::vector<FileEvent> expected = {
        {0.0, 2, 10, 0}, {0.0, 3, 11, 0}, {0.0, 2, 10, 50}, {0.0, 3, 11, 60}, {0.5, 1, 2, 127},
        {0.6, 1, 2, 0},  {1.0, 0, 60, 1}, {2.0, 0, 60, 0},  {3.0, 4, 12, 0},  {3.0, 4, 12, 70},
    };
    EXPECT_EQ(part.events, expected);
}

TEST(MidiNotes, ManyUnmatchedOffsStayFast) {
    // Many open notes and many offs of another key: pairing must not scan every open note.
    FilePart part;
    // None of the offs matches, so a search through the open notes for each off would take 200,000
    // * 200,000 = 4e10 steps. There is no time limit in the test; such a search would show as a
    // run that hardly ends. All notes stay open and must still come back.
    for (int i = 0; i < 200000; ++i) part.events.push_back({0.0, 0, 1, 100});
    for (int i = 0; i < 200000; ++i) part.events.push_back({1.0, 0, 2, 0});
    EXPECT_EQ(notes_from_events(part).size(), 200000u);
}

// ------------------------------------------------- an independent reader

TEST(MidiFileInterop, MidoReadsWhatWeWrite) {
    TempFolder dir;
    const std::vector<FilePart> parts = {
        {"Piano", {{0.0, 0, 60, 100}, {0.5, 0, 64, 90}, {1.0, 0, 60, 0}, {1.5, 0, 64, 0}}},
        {"Drums", {{0.25, 9, 36, 127}, {0.375, 9, 36, 0}}},
    };
    write_file(dir.path() / "ours.mid", write_midi_file(parts, 90.0));
    // Within a track mido gives each message's time as the ticks since the one before, so the
    // script adds them up to print absolute ticks.
    write_file(dir.path() / "read.py", R"(
import sys, mido
mid = mido.MidiFile(sys.argv[1])
print("type", mid.type, mid.ticks_per_beat, len(mid.tracks))
for track in mid.tracks:
    tick = 0
    print("track", track.name)
    for msg in track:
        tick += msg.time
        if msg.type == "set_tempo":
            print("tempo", tick, msg.tempo)
        elif msg.type == "time_signature":
            print("timesig", tick, msg.numerator, msg.denominator, msg.clocks_per_click,
                  msg.notated_32nd_notes_per_beat)
        elif msg.type in ("note_on", "note_off"):
            print(msg.type, tick, msg.channel, msg.note, msg.velocity)
)");
    // The expected ticks are seconds times 720: 0.5 s is 360, 0.25 s is 180 and 0.375 s is 270.
    const auto [out, status] = run_python(dir.path() / "read.py", dir.path() / "ours.mid");
    ASSERT_EQ(status, 0) << out;
    // 90 BPM: 720 ticks a second at 480 per quarter; tempo 666,667 us.
    const std::string expected =
        "type 1 480 3\n"
        "track \n"
        "tempo 0 666667\n"
        "timesig 0 4 4 24 8\n"
        "track Piano\n"
        "note_on 0 0 60 100\n"
        "note_on 360 0 64 90\n"
        "note_off 720 0 60 0\n"
        "note_off 1080 0 64 0\n"
        "track Drums\n"
        "note_on 180 9 36 127\n"
        "note_off 270 9 36 0\n";
    EXPECT_EQ(out, expected);
}

TEST(MidiFileInterop, WeReadWhatMidoWrites) {
    TempFolder dir;
    // Mixes in messages the parser must read past: program change, control change, pitch wheel and
    // sysex. The control change carries 48 of the 192 ticks before the first off, so its delta has
    // to count although the message itself is dropped.
    write_file(dir.path() / "write.py", R"(
import sys, mido
mid = mido.MidiFile(type=1, ticks_per_beat=96)
meta = mido.MidiTrack()
meta.append(mido.MetaMessage("set_tempo", tempo=400000, time=0))
meta.append(mido.MetaMessage("set_tempo", tempo=800000, time=192))
mid.tracks.append(meta)
lead = mido.MidiTrack()
lead.append(mido.MetaMessage("track_name", name="Lead", time=0))
lead.append(mido.Message("program_change", channel=2, program=5, time=0))
lead.append(mido.Message("note_on", channel=2, note=72, velocity=99, time=0))
lead.append(mido.Message("control_change", channel=2, control=1, value=64, time=48))
lead.append(mido.Message("pitchwheel", channel=2, pitch=1000, time=0))
lead.append(mido.Message("sysex", data=[1, 2, 3], time=0))
lead.append(mido.Message("note_on", channel=2, note=72, velocity=0, time=144))
lead.append(mido.Message("note_on", channel=2, note=74, velocity=80, time=96))
lead.append(mido.Message("note_off", channel=2, note=74, velocity=64, time=96))
mid.tracks.append(lead)
mid.save(sys.argv[1])
)");
    const auto [out, status] = run_python(dir.path() / "write.py", dir.path() / "theirs.mid");
    ASSERT_EQ(status, 0) << out;
    // The first track holds tempos only and does not become a part, so one part is expected. The
    // first off is a note-on of velocity 0 and the second a note-off of velocity 64, and both must
    // be read as velocity 0.
    const auto parts = read_midi_file(dir.path() / "theirs.mid");
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].name, "Lead");
    // 96 ticks a quarter at 0.4 s a quarter until tick 192 (0.8 s), then 0.8 s a quarter.
    const std::vector<FileEvent> expected = {
        {0.0, 2, 72, 99}, {0.8, 2, 72, 0}, {1.6, 2, 74, 80}, {2.4, 2, 74, 0}};
    ASSERT_EQ((*parts)[0].events.size(), expected.size());
    // Compared field by field because the times are sums over two tempos, as in 0.8 + 0.8 = 1.6,
    // and may differ from the literals in the last bits.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FileEvent& got = (*parts)[0].events[i];
        EXPECT_NEAR(got.time, expected[i].time, 1e-12) << i;
        EXPECT_EQ(got.channel, expected[i].channel) << i;
        EXPECT_EQ(got.key, expected[i].key) << i;
        EXPECT_EQ(got.velocity, expected[i].velocity) << i;
    }
}

TEST(MidiFileInterop, MidoFormatZeroIsSplitByChannel) {
    TempFolder dir;
    write_file(dir.path() / "write.py", R"(
import sys, mido
mid = mido.MidiFile(type=0, ticks_per_beat=480)
t = mido.MidiTrack()
t.append(mido.MetaMessage("track_name", name="Song", time=0))
t.append(mido.Message("note_on", channel=9, note=36, velocity=100, time=0))
t.append(mido.Message("note_on", channel=0, note=60, velocity=90, time=0))
t.append(mido.Message("note_off", channel=9, note=36, velocity=0, time=480))
t.append(mido.Message("note_off", channel=0, note=60, velocity=0, time=0))
mid.tracks.append(t)
mid.save(sys.argv[1])
)");
    const auto [out, status] = run_python(dir.path() / "write.py", dir.path() / "song.mid");
    ASSERT_EQ(status, 0) << out;
    const auto parts = read_midi_file(dir.path() / "song.mid");
    ASSERT_TRUE(parts.has_value());
    // mido counts channels from 0, as the events do, while the part names count from 1. The
    // channel 9 note is written first, yet its part comes second. No tempo is set, so tick 480 is
    // 0.5 s.
    const std::vector<FilePart> expected = {
        {"Song \xC2\xB7 1", {{0.0, 0, 60, 90}, {0.5, 0, 60, 0}}},
        {"Song \xC2\xB7 10", {{0.0, 9, 36, 100}, {0.5, 9, 36, 0}}},
    };
    EXPECT_EQ(*parts, expected);
}
