// Sound files: the written text, strict reading with defaults and the array
// form, the checks of a load into a machine with their texts, the layout 3 to
// 4 migration, completion from the machine's defaults, and the folder listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>
#include <string>

#include "formats/sounds/sound_file.hpp"
#include "common/test_env.hpp"

namespace snd = ks_formats::sounds;
namespace fs = std::filesystem;
using snd::SoundFile;
using snd::SoundMachine;
using ::testing::HasSubstr;

namespace {

// Has to agree value for value with SAMPLE_TEXT below, since the tests compare the two in both
// directions. A change to one needs the same change to the other.
SoundFile sample_sound() {
    SoundFile f;
    f.machine = "synth";
    f.version = 4;
    f.meta.name = "Glass \"pad\"";
    f.meta.category = "pad";
    f.meta.macros = {"Bright", "Air"};
    f.meta.tables = {"tables/a.wav"};
    f.meta.sample = "";
    // Chosen for how floats are written: whole values keep a `.0`, 1e20 becomes `1e+20`, and
    // 0.333333343 is shortened to `0.33333334`, which still reads back as the same float.
    f.numbers = {0.0f, 1.0f, -3.0f, 0.1f, 1e20f, 0.333333343f};
    return f;
}

// Compared character by character, so the two-space indentation, the order of the keys and the
// missing line break at the end are all part of the expected format.
const char* const SAMPLE_TEXT = R"({
  "machine": "synth",
  "version": 4,
  "meta": {
    "name": "Glass \"pad\"",
    "category": "pad",
    "macros": [
      "Bright",
      "Air"
    ],
    "tables": [
      "tables/a.wav"
    ],
    "sample": ""
  },
  "numbers": [
    0.0,
    1.0,
    -3.0,
    0.1,
    1e+20,
    0.33333334
  ]
})";

// The arguments are pieces of raw JSON pasted in as they are. A string therefore brings its own
// quotes, as in "\"bass\"", and a case can put null or a number of the wrong form in any place.
std::string with(const std::string& machine, const std::string& version, const std::string& meta,
                 const std::string& numbers) {
    return "{\"machine\": " + machine + ", \"version\": " + version + ", \"meta\": " + meta +
           ", \"numbers\": " + numbers + "}";
}

// Binary mode keeps the bytes as given, which the cases with a byte-order mark and with broken
// UTF-8 need. The stream is a temporary that closes at the end of the statement, so the file is
// complete when the caller reads it.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Gives from, from + 1, and so on. With the default start, index i holds i + 1, so a value found
// at a given index tells where it came from.
std::vector<float> ramp(std::size_t n, float from = 1.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

}  // namespace

TEST(SoundFile, WrittenTextAndRoundTrip) {
    EXPECT_EQ(snd::sound_file_text(sample_sound()), SAMPLE_TEXT);
    auto back = SoundFile::from_json(SAMPLE_TEXT);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, sample_sound());
    EXPECT_EQ(snd::sound_file_text(*back), SAMPLE_TEXT);

    // Only the machine is set, so the text also fixes the defaults: version 4, empty strings and
    // empty lists, with an empty list written as [] on one line.
    SoundFile empty;
    empty.machine = "bass";
    EXPECT_EQ(snd::sound_file_text(empty),
              "{\n"
              "  \"machine\": \"bass\",\n"
              "  \"version\": 4,\n"
              "  \"meta\": {\n"
              "    \"name\": \"\",\n"
              "    \"category\": \"\",\n"
              "    \"macros\": [],\n"
              "    \"tables\": [],\n"
              "    \"sample\": \"\"\n"
              "  },\n"
              "  \"numbers\": []\n"
              "}");

    // A full layout of awkward values reads back to the same floats.
    SoundFile full;
    full.machine = "bass";
    // Dividing by 7 gives fractions that mostly have no short decimal form, and the exponent runs
    // from -20 to 19 to spread their sizes. For i = 8 the value is 8/7 times 2 to the power -12.
    for (std::size_t i = 0; i < snd::SOUND_VALUE_COUNT; ++i)
        full.numbers.push_back(
            std::ldexp(static_cast<float>(i) / 7.0f, static_cast<int>(i % 40) - 20));
    auto again = SoundFile::from_json(snd::sound_file_text(full));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->numbers, full.numbers);

    // JSON has no form for a value that is not a number: the file stays readable.
    SoundFile odd = empty;
    // Both odd values come back as 0.0 and keep their places in the list, so the 2.0 stays at
    // index 2.
    odd.numbers = {NAN, INFINITY, 2.0f};
    auto odd_back = SoundFile::from_json(snd::sound_file_text(odd));
    ASSERT_TRUE(odd_back);
    EXPECT_EQ(odd_back->numbers, (std::vector<float>{0.0f, 0.0f, 2.0f}));
}

// All four fields of the file are required, while those of meta have defaults. A missing meta
// field is fine, but a null one is an error.
TEST(SoundFile, ReadingRules) {
    struct Case {
        std::string text;
        const char* result;  // "read" or words of the error
    };
    // Key names are case-sensitive: "Name" is an unknown key, so its number is skipped rather than
    // refused as a name. In the array form meta may stop early but not run past its five values,
    // and the file itself needs all four. The version is held to the range of a u32 but to no
    // particular number, so 4294967295 reads.
    const Case cases[] = {
        {with("\"bass\"", "4", "{}", "[]"), "read"},
        {R"({"machine": "bass", "version": 4, "meta": {}})", "missing field `numbers`"},
        {R"({"machine": "bass", "version": 4, "numbers": []})", "missing field `meta`"},
        {R"({"version": 4, "meta": {}, "numbers": []})", "missing field `machine`"},
        {R"({"machine": "bass", "meta": {}, "numbers": []})", "missing field `version`"},
        {with("\"bass\"", "4.0", "{}", "[]"), "invalid type: floating point `4.0`, expected u32"},
        {with("\"bass\"", "-1", "{}", "[]"), "invalid value: integer `-1`, expected u32"},
        {with("\"bass\"", "4294967296", "{}", "[]"),
         "invalid value: integer `4294967296`, expected u32"},
        {with("\"bass\"", "4294967295", "{}", "[]"), "read"},
        {with("\"bass\"", "4", "{\"name\": \"N\"}", "[]"), "read"},
        {with("\"bass\"", "4", "{\"name\": null}", "[]"),
         "invalid type: unit value, expected a string"},
        {with("\"bass\"", "4", "{\"macros\": null}", "[]"),
         "invalid type: unit value, expected a sequence"},
        {with("\"bass\"", "4", "{\"name\": \"a\", \"name\": \"b\"}", "[]"),
         "duplicate field `name`"},
        {with("\"bass\"", "4", "{\"Name\": 5, \"x\": [null]}", "[]"), "read"},
        {with("\"bass\"", "4", "null", "[]"),
         "invalid type: unit value, expected struct SoundMeta"},
        {with("\"bass\"", "4", "[]", "[]"), "read"},
        {with("\"bass\"", "4", "[\"N\", \"C\", [], [\"t\"]]", "[]"), "read"},
        {with("\"bass\"", "4", "[\"N\", \"C\", [], [], \"s\", 1]", "[]"),
         "invalid length 6, expected fewer elements in array"},
        {with("\"bass\"", "4", "{}", "[1, -3, 0.5, 1e2]"), "read"},
        {with("\"bass\"", "4", "{}", "[1, \"2\"]"), "invalid type: string \"2\", expected f32"},
        {with("\"bass\"", "4", "{}", "[null]"), "invalid type: unit value, expected f32"},
        {with("\"bass\"", "4", "{}", "null"), "invalid type: unit value, expected a sequence"},
        {with("null", "4", "{}", "[]"), "invalid type: unit value, expected a string"},
        {with("\"bass\"", "4", "{}", "[]") + " \t\r\n", "read"},
        {with("\"bass\"", "4", "{}", "[]") + " x", "trailing characters"},
        {R"(["bass", 4, {}, [1]])", "read"},
        {R"(["bass", 4, {}])", "invalid length 3, expected struct SoundFile with 4 elements"},
        {R"({"machine": "bass", "machine": "synth", "version": 4, "meta": {}, "numbers": []})",
         "duplicate field `machine`"},
    };
    for (const Case& c : cases) {
        auto f = SoundFile::from_json(c.text);
        // Made a string_view so that the contents are compared, not the two pointers.
        if (std::string_view(c.result) == "read") {
            EXPECT_TRUE(f) << c.text << ": " << f.error().display();
        } else {
            ASSERT_FALSE(f) << c.text;
            // Searched as a part of the message, because the reader may add the line and column
            // after these words.
            EXPECT_THAT(f.error().display(), HasSubstr(c.result)) << c.text;
        }
    }
    // The table above only tells that a text reads. These two check what the values become: fields
    // left out are empty, and whole numbers turn into floats.
    auto meta = SoundFile::from_json(with("\"bass\"", "4", "{\"name\": \"N\"}", "[1, -3]"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->meta, (ks_core::settings::SoundMeta{"N", "", {}, {}, ""}));
    EXPECT_EQ(meta->numbers, (std::vector<float>{1.0f, -3.0f}));
    auto short_meta = SoundFile::from_json(with("\"bass\"", "4", "[\"N\", \"C\", [\"m\"]]", "[]"));
    ASSERT_TRUE(short_meta);
    EXPECT_EQ(short_meta->meta, (ks_core::settings::SoundMeta{"N", "C", {"m"}, {}, ""}));
}

// sound_numbers_for checks the machine and the version of a file already read, and returns its
// numbers or the reason for refusing. Reading itself makes neither check.
TEST(SoundFile, LoadChecksAndMigration) {
    SoundFile f;
    f.machine = "bass";
    f.version = 4;
    f.numbers = ramp(300);

    // A file of version 4 gives its numbers untouched. The 300 values are not filled up to the
    // full count here; that is the work of complete_numbers.
    auto same = snd::sound_numbers_for(SoundMachine::Bass, f);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, f.numbers);

    // display() gives the bare reason, and sentence() puts the failed action in front of it.
    auto other = snd::sound_numbers_for(SoundMachine::Synth, f);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().display(), "it is a sound for KESTRUNEBASS");
    EXPECT_EQ(other.error().sentence(), "Could not open the sound: it is a sound for KESTRUNEBASS");

    // A machine named otherwise (in another letter case too) is neither of
    // the two, for either machine.
    for (const char* name : {"Bass", "drums", ""}) {
        SCOPED_TRACE(name);
        SoundFile unknown = f;
        unknown.machine = name;
        for (const SoundMachine m : {SoundMachine::Bass, SoundMachine::Synth}) {
            auto refused = snd::sound_numbers_for(m, unknown);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().display(), "it is a sound for neither KESTRUNEBASS nor KESTRUNESYNTH");
        }
    }
    SoundFile synth = f;
    synth.machine = "synth";
    EXPECT_TRUE(snd::sound_numbers_for(SoundMachine::Synth, synth));

    // Loading version 3 inserts one value, 0.0, at index 187 and moves the rest up by one. The old
    // value at 187, which is 188.0, lands at 188, and the 300 numbers become 301.
    SoundFile v3 = f;
    v3.version = 3;
    auto migrated = snd::sound_numbers_for(SoundMachine::Bass, v3);
    ASSERT_TRUE(migrated);
    ASSERT_EQ(migrated->size(), 301u);
    EXPECT_EQ((*migrated)[186], f.numbers[186]);
    EXPECT_EQ((*migrated)[187], 0.0f);
    EXPECT_EQ((*migrated)[188], f.numbers[187]);
    EXPECT_EQ((*migrated)[300], f.numbers[299]);

    // With only 100 numbers the list ends before index 187, so the 0.0 goes at its end, at index
    // 100, and the existing values keep their places.
    SoundFile v3_short = v3;
    v3_short.numbers = ramp(100);
    auto appended = snd::sound_numbers_for(SoundMachine::Bass, v3_short);
    ASSERT_TRUE(appended);
    ASSERT_EQ(appended->size(), 101u);
    EXPECT_EQ((*appended)[99], 100.0f);
    EXPECT_EQ((*appended)[100], 0.0f);

    // Version 3 is the oldest that can be brought up to date.
    for (std::uint32_t old : {0u, 1u, 2u}) {
        SoundFile o = f;
        o.version = old;
        auto refused = snd::sound_numbers_for(SoundMachine::Bass, o);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "it was made for another version of the sound");
    }
    // A version above 4 is taken as it is. The empty fallback of value_or turns a refusal into a
    // failed comparison instead of a read of a missing value.
    SoundFile v5 = f;
    v5.version = 5;
    EXPECT_EQ(snd::sound_numbers_for(SoundMachine::Bass, v5).value_or(std::vector<float>{}),
              f.numbers);
}

TEST(SoundFile, CompletionFromTheMachinesDefaults) {
    // Starting at 1000 keeps the defaults apart from the numbers given, which stay below that: a
    // result of 1002 at index 2 can only be the default for that place.
    const auto defaults = ramp(snd::SOUND_VALUE_COUNT, 1000.0f);
    const auto none = snd::complete_numbers({}, defaults);
    EXPECT_EQ(none, defaults);
    const auto some = snd::complete_numbers({1.0f, 2.0f}, defaults);
    ASSERT_EQ(some.size(), snd::SOUND_VALUE_COUNT);
    EXPECT_EQ(some[0], 1.0f);
    EXPECT_EQ(some[1], 2.0f);
    EXPECT_EQ(some[2], 1002.0f);
    // A list that is too long is cut to the full count. The ramp holds i + 1 at index i, so a last
    // value of 546 means the last index is 545 and SOUND_VALUE_COUNT is 546.
    const auto long_list = snd::complete_numbers(ramp(600), defaults);
    EXPECT_EQ(long_list.size(), snd::SOUND_VALUE_COUNT);
    EXPECT_EQ(long_list.back(), 546.0f);
}

TEST(SoundFile, ReadingAFile) {
    ks_test::TempDir dir;
    ASSERT_TRUE(snd::write_sound_file(dir / "a.kssound", sample_sound()));
    auto a = snd::read_sound_file(dir / "a.kssound");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, sample_sound());

    // A byte-order mark in front, as some editors save it.
    write_file(dir / "bom.kssound", "\xEF\xBB\xBF" + snd::sound_file_text(sample_sound()));
    auto marked = snd::read_sound_file(dir / "bom.kssound");
    ASSERT_TRUE(marked) << marked.error().display();
    EXPECT_EQ(*marked, sample_sound());

    auto missing = snd::read_sound_file(dir / "none.kssound");
    ASSERT_FALSE(missing);
    // The words after the colon are the system's own text for a file that does not exist.
    EXPECT_EQ(missing.error().sentence(), "Could not open the sound: No such file or directory");

    // The position counts from 1 and points at the last character of the bad number: in the second
    // line the leading space is column 1, the 4 is column 13 and the final 0 is column 15. The
    // wrong type is reported although meta and numbers are missing as well.
    write_file(dir / "b.kssound", "{\"machine\": \"bass\",\n \"version\": 4.0}");
    auto broken = snd::read_sound_file(dir / "b.kssound");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().display(),
              "invalid type: floating point `4.0`, expected u32 at line 2 column 15");

    // This text also lacks three required fields, yet the encoding is what gets reported.
    write_file(dir / "c.kssound", "{\"machine\": \"b\xFF\"}");
    auto not_utf8 = snd::read_sound_file(dir / "c.kssound");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().display(), "stream did not contain valid UTF-8");
}

// Two of the six entries made here are listed. The extension counts in either letter case. Left
// out are a file that does not parse, a valid sound with another extension, a file named just
// `.kssound`, and a folder whose name ends like a sound's.
TEST(SoundFile, ListingAFolder) {
    ks_test::TempDir dir;
    SoundFile named = sample_sound();
    SoundFile unnamed = sample_sound();
    // Without a name in its meta, a sound is labelled with its file name less the last extension,
    // so the dot in my.lead stays.
    unnamed.meta.name.clear();
    unnamed.machine = "something else";
    unnamed.version = 1;  // no machine or version check while listing
    ASSERT_TRUE(snd::write_sound_file(dir / "a.KSSOUND", named));
    ASSERT_TRUE(snd::write_sound_file(dir / "my.lead.kssound", unnamed));
    write_file(dir / "b.kssound", "{broken");
    write_file(dir / "c.txt", snd::sound_file_text(named));
    ASSERT_TRUE(snd::write_sound_file(dir / ".kssound", named));
    fs::create_directory(dir / "d.kssound");

    auto list = ks_formats::sounds::list_sound_files(dir.path());
    // Sorted here so that the test does not rest on the order in which the folder is listed.
    std::sort(list.begin(), list.end(),
              [](const auto& x, const auto& y) { return x.path < y.path; });
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path.filename(), "a.KSSOUND");
    EXPECT_EQ(list[0].label, "Glass \"pad\"");
    EXPECT_EQ(list[1].path.filename(), "my.lead.kssound");
    EXPECT_EQ(list[1].label, "my.lead");
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ks_formats::sounds::list_sound_files(dir / "missing").empty());
}
