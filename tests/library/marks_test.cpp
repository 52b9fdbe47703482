// The value forms of marks, the level table, key texts, BPM comparison and
// tag-set field access.
#include <gtest/gtest.h>

#include "core/settings/records/ui_settings.hpp"
#include "library/tags/marks.hpp"
#include "library/tags/tags.hpp"

namespace {

namespace marks = ks_library::marks;
namespace tags = ks_library::tags;
using ks_library::meta::TagField;
using ks_library::meta::TrackMeta;

// The scale follows from the size of the number: 3 is taken as stars, 7 as a value out of ten
// (3.5, rounded up to 4) and 30 as one out of a hundred (1.5, rounded up to 2). A comma serves as
// a decimal point, so 2,5 gives 3. Zero, 0.4 and negative values mean no rating, while 0.5 already
// rounds to one star.
TEST(Marks, RatingTexts) {
    const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
        {"3", 3}, {"7", 4}, {"80", 4}, {"255", 5}, {"0", {}}, {"0.4", {}}, {"-3", {}}, {"0.5", 1}, {"10", 5},
        {"30", 2}, {" 2,5 ", 3}, {"abc", {}}, {"", {}}, {"100", 5}, {"60", 3},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(marks::parse_rating(text), want) << text;
}

TEST(Marks, IntensityTexts) {
    // The level table is shared by the whole program, and names are looked up in it. Resetting it
    // first keeps this test independent of the order in which tests run.
    marks::set_intensity_levels(std::nullopt);
    // The string with a zero byte needs its length of 16 given, or it would end at that byte; only
    // the part before the byte is read, hence 3 and not 9. A code must fit eight signed bits: -128
    // is taken and 128 is not.
    const std::pair<std::string, std::optional<std::int8_t>> cases[] = {
        {"(7) Groovy", 7}, {"-1", -1}, {"groovy", 7}, {"GROOVY", 7}, {" (42) ", 42}, {"(-128)", -128},
        {"128", {}}, {"(x) y", {}}, {std::string("(3) Low\0(9) High", 16), 3}, {"Nope", {}}, {"", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(marks::parse_intensity(text), want) << text;
}

TEST(Marks, PopmBytes) {
    struct Case {
        // An int, so that a failed check prints the number and not a character.
        int byte;
        const char* email;
        std::optional<std::uint8_t> stars;
    };
    // The email decides the scale. With Traktor, in any letter case, a star is worth 51, so 102
    // gives 2 and 204 gives 4. With others the steps lie at 1, 32, 96, 160 and 224. Byte 0 means
    // no rating on both.
    const Case cases[] = {
        {0, "Windows Media Player 9 Series", {}}, {1, "x", 1}, {31, "x", 1}, {32, "x", 2}, {95, "x", 2},
        {96, "x", 3}, {128, "x", 3}, {159, "x", 3}, {160, "x", 4}, {196, "x", 4}, {223, "x", 4}, {224, "x", 5},
        {255, "x", 5}, {51, "traktor@x", 1}, {102, "TRAKTOR", 2}, {153, "Traktor", 3}, {204, "traktor", 4},
        {255, "traktor", 5}, {10, "traktor", 1}, {0, "traktor", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(marks::popm_stars(static_cast<std::uint8_t>(c.byte), c.email), c.stars) << c.byte;
    // Indexed by the number of stars; 6 is above the top and is written like 5.
    const std::uint8_t written[] = {0, 1, 64, 128, 196, 255, 255};
    for (std::uint8_t s = 0; s <= 6; ++s) {
        EXPECT_EQ(marks::popm_byte(s), written[s]);
        // The way back holds for 1 to 5 alone: 0 reads as no rating, and 6 would read as 5.
        if (s >= 1 && s <= 5) {
            EXPECT_EQ(marks::popm_stars(marks::popm_byte(s), marks::POPM_EMAIL), s);
        }
    }
}

TEST(Marks, LevelTableAndLabels) {
    marks::set_intensity_levels(std::nullopt);
    EXPECT_EQ(marks::intensity_levels().size(), 14u);
    EXPECT_EQ(marks::intensity_label(7), "(7) Groovy");
    EXPECT_EQ(marks::intensity_label(-1), "(-1) Broken");
    // A code outside the table is shown as the bare number.
    EXPECT_EQ(marks::intensity_label(42), "(42)");

    // The table is kept from the highest code to the lowest. Code 5 is given twice and the first
    // entry stays, so four levels become three. An empty name is kept too.
    marks::set_intensity_levels(std::vector<marks::Level>{{1, "Low"}, {5, "First"}, {5, "Second"}, {3, ""}});
    const auto t = marks::intensity_levels();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], (marks::Level{5, "First"}));
    EXPECT_EQ(t[1], (marks::Level{3, ""}));
    EXPECT_EQ(t[2], (marks::Level{1, "Low"}));
    EXPECT_EQ(marks::intensity_label(3), "(3)");
    // Setting levels replaces the defaults whole, so a default name no longer has a code.
    EXPECT_EQ(marks::parse_intensity("groovy"), std::nullopt);
    EXPECT_EQ(marks::parse_intensity("first"), 5);

    std::vector<ks_core::settings::IntensityLevel> settings(2);
    settings[0].code = -1;
    // The spaces around the name are trimmed when levels come from the settings.
    settings[0].name = "  Broken  ";
    settings[1].code = 2;
    settings[1].name = "Two";
    marks::set_intensity_levels(settings);
    EXPECT_EQ(marks::intensity_label(-1), "(-1) Broken");
    EXPECT_EQ(marks::intensity_levels().size(), 2u);
    // An empty list brings the default levels back; it does not leave an empty table. This also
    // restores the shared table for later tests.
    marks::set_intensity_levels(std::span<const ks_core::settings::IntensityLevel>{});
    EXPECT_EQ(marks::intensity_levels().size(), 14u);
}

TEST(Marks, TextForm) {
    EXPECT_EQ((marks::Marks{4, std::nullopt}.to_text()), "Marks { rating: Some(4), intensity: None }");
    // The intensity is an eight-bit value and must be written as a number, not as a character.
    EXPECT_EQ((marks::Marks{std::nullopt, -1}.to_text()), "Marks { rating: None, intensity: Some(-1) }");
}

// Major keys are 0 to 11 counted up from C, and minor keys follow at 12, so A minor is 12 + 9 =
// 21. The wheel forms 8A and 1m name the same key. In a text with several parts one readable part
// is enough, as in "x|Em". A capital M means major and a small one minor.
TEST(Tags, KeyTexts) {
    const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
        {"Am", 21}, {"8A", 21}, {"1m", 21}, {"a minor", 21}, {"A Moll", 21}, {"8A - Am", 21}, {"H", {}},
        {"C", 0}, {"1d", 0}, {"8B", 0}, {"08b", 0}, {"1A", 20}, {"1B", 11}, {"12A", 13}, {"F#m", 18},
        {"F\u266fm", 18}, {"Bb", 10}, {"E\u266d", 3}, {"C maj", 0}, {"CM", 0}, {"Cx", {}}, {"13A", {}},
        {"0A", {}}, {"", {}}, {"Dbm / 12A", 13}, {"x|Em", 16},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(tags::parse_key_text(text), want) << text;
}

TEST(Tags, BpmComparison) {
    using K = tags::BpmCompare::Kind;
    EXPECT_EQ(tags::bpm_differs(std::nullopt, 120).kind, K::Absent);
    // Blank text and zero count as no BPM at all, not as a different one.
    EXPECT_EQ(tags::bpm_differs(std::string("  "), 120).kind, K::Absent);
    EXPECT_EQ(tags::bpm_differs(std::string("0"), 120).kind, K::Absent);
    // Both sides are rounded to whole numbers before they are compared: 119.6 becomes 120.
    EXPECT_EQ(tags::bpm_differs(std::string("119,6"), 120).kind, K::Same);
    EXPECT_EQ(tags::bpm_differs(std::string("120.5"), 120.4).kind, K::Differs);  // 121 against 120
    // Text that is no number counts as different and is handed back trimmed.
    EXPECT_EQ(tags::bpm_differs(std::string(" fast "), 120), (tags::BpmCompare{K::Differs, "fast"}));
}

TEST(Tags, ErrorTexts) {
    EXPECT_EQ(tags::TagError::tag("no tag").display(), "tag error: no tag");
    EXPECT_EQ(tags::TagError::verify("x").display(), "verification failed: x");
    EXPECT_EQ(tags::TagError::file_errno(ENOENT).display(), "file error: No such file or directory");
    EXPECT_EQ(tags::debug_text(std::string("a\"b\\c")), "Some(\"a\\\"b\\\\c\")");
    // The temporary name stays in the file's own folder, with a dot in front and a suffix behind.
    EXPECT_EQ(tags::temp_path("/m/x y.mp3"), "/m/.x y.mp3.kstmp");
}

TEST(TrackMetaFields, SetAndText) {
    TrackMeta m;
    EXPECT_EQ(m.set_field(TagField::Year, " 2021 "), std::nullopt);
    EXPECT_EQ(m.year, 2021);
    // A whole number too large for the 16-bit year is no error, but it clears the field; text that
    // is no number is an error and leaves the old value, as the 20x1 case shows.
    EXPECT_EQ(m.set_field(TagField::Year, "70000"), std::nullopt);
    EXPECT_EQ(m.year, std::nullopt);
    EXPECT_EQ(m.field_text(TagField::Year), "");
    m.year = 1999;
    EXPECT_EQ(m.set_field(TagField::Year, "20x1"), "year: 20x1");
    EXPECT_EQ(m.year, 1999);
    EXPECT_EQ(m.set_field(TagField::TrackNo, "+3"), std::nullopt);
    EXPECT_EQ(m.track_no, 3u);
    // The form with a total is refused here, although the same form inside a file's tags is read
    // as its first number.
    EXPECT_EQ(m.set_field(TagField::TrackNo, "3/4"), "track: 3/4");
    EXPECT_EQ(m.set_field(TagField::TrackNo, ""), std::nullopt);
    EXPECT_EQ(m.track_no, std::nullopt);
    // A no-break space is trimmed like an ordinary one.
    EXPECT_EQ(m.set_field(TagField::Title, "  Song \u00a0"), std::nullopt);
    EXPECT_EQ(m.title, "Song");
    // Blank text clears the field and does not store an empty title.
    EXPECT_EQ(m.set_field(TagField::Title, "   "), std::nullopt);
    EXPECT_EQ(m.title, std::nullopt);
    m.track_no = 7;
    EXPECT_EQ(m.field_text(TagField::TrackNo), "7");
}

}  // namespace
