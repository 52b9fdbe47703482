// The intensity levels of the `tags` section, read on both routes and written.
#include <gtest/gtest.h>

#include <string>

#include "core/settings/read_text.hpp"
#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/storage.hpp"

namespace ks = ks_core::settings;
using ks::Route;

namespace {

// The text must be valid TOML: read_settings() fails the test on a syntax error and returns the
// message "parse", which no row expects.
auto read(Route route, const std::string& text) { return ks_test::read_settings(route, text); }

using Color = std::array<std::uint8_t, 3>;

// The value route's message and the document route's; "" where that route reads.
struct Row {
    const char* toml;
    const char* value_message;
    const char* document_message;
    // Where the error is reported, without the entry's index. The default serves the rows whose
    // error lies in the entry or the list as a whole and not in one named key.
    const char* path = "tags.intensities";
};

// 128 and -129 are the first integers outside int8_t on either side, 256 and -1 those outside
// uint8_t. A colour of four parts is refused on the value route and read on the document route,
// hence the empty message. With both keys missing, `code` is the one reported.
const Row ERRORS[] = {
    {"[[tags.intensities]]\ncode = 128\nname = \"x\"", "invalid value: integer `128`, expected i8",
     "invalid value: integer `128`, expected i8", "tags.intensities.code"},
    {"[[tags.intensities]]\ncode = -129\nname = \"x\"",
     "invalid value: integer `-129`, expected i8", "invalid value: integer `-129`, expected i8",
     "tags.intensities.code"},
    {"[[tags.intensities]]\ncode = 1\nname = \"x\"\ncolor = [1, 2]",
     "invalid length 2, expected an array of length 3",
     "invalid length 2, expected an array of length 3", "tags.intensities.color"},
    {"[[tags.intensities]]\ncode = 1\nname = \"x\"\ncolor = [1, 2, 256]",
     "invalid value: integer `256`, expected u8", "invalid value: integer `256`, expected u8",
     "tags.intensities.color"},
    {"[[tags.intensities]]\ncode = 1\nname = \"x\"\ncolor = [-1, 2, 3]",
     "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u8",
     "tags.intensities.color"},
    {"[[tags.intensities]]\ncode = 1\nname = \"x\"\ncolor = [1, 2, 3, 4]",
     "invalid length 4, expected fewer elements in array", "", "tags.intensities.color"},
    {"[tags]\nintensities = [[10, \"Hard\", [1, 2, 3], 4]]",
     "invalid length 4, expected fewer elements in array", ""},
    {"[[tags.intensities]]\ncode = 1", "missing field `name`", "missing field `name`"},
    {"[[tags.intensities]]\nlabel = \"x\"", "missing field `code`", "missing field `code`"},
    {"[tags]\nintensities = 1", "invalid type: integer `1`, expected a sequence",
     "invalid type: integer `1`, expected a sequence"},
};

}  // namespace

TEST(SettingsIntensity, Errors) {
    for (const Row& row : ERRORS) {
        for (Route route : {Route::Value, Route::Document}) {
            const std::string want =
                route == Route::Value ? row.value_message : row.document_message;
            auto r = read(route, row.toml);
            // An empty message means this route must accept the text; the path is then not looked
            // at.
            if (want.empty()) {
                EXPECT_TRUE(r.has_value()) << row.toml << " -> " << (r ? "" : r.error().display());
                continue;
            }
            // Stops here on success, because error() may not be called on an expected that holds a
            // value.
            ASSERT_FALSE(r.has_value()) << row.toml;
            EXPECT_EQ(r.error().message, want) << row.toml;
            EXPECT_EQ(r.error().dotted_path(), row.path) << row.toml;
        }
    }
}

TEST(SettingsIntensity, Values) {
    for (Route route : {Route::Value, Route::Document}) {
        // The same level as a table and as an array by position, where the colour may be left off,
        // then a table whose unknown key `label` is skipped.
        auto r = read(route,
                      "[tags]\nintensities = [{ code = 10, name = \"Hard\" }, [10, \"Hard\"], "
                      "[10, \"Hard\", [255, 128, 0]], { code = -1, name = \"low\", label = 5 }]\n");
        ASSERT_TRUE(r) << r.error().display();
        const auto& l = r->tags.intensities;
        ASSERT_EQ(l.size(), 4u);
        EXPECT_EQ(l[0], (ks::IntensityLevel{10, "Hard", std::nullopt}));
        EXPECT_EQ(l[1], l[0]);
        EXPECT_EQ(l[2], (ks::IntensityLevel{10, "Hard", Color{255, 128, 0}}));
        EXPECT_EQ(l[3], (ks::IntensityLevel{-1, "low", std::nullopt}));
    }
    // The document route takes the first three parts and drops the fourth, where the value route
    // reports a length error.
    auto doc = read(Route::Document,
                    "[[tags.intensities]]\ncode = 1\nname = \"x\"\ncolor = [1, 2, 3, 4]\n");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->tags.intensities.at(0).color, (Color{1, 2, 3}));
}

TEST(SettingsIntensity, WrittenEntries) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::Settings s;
    // One level without a colour and one with: the first must be written with no `color` key at
    // all.
    s.tags.intensities = {ks::IntensityLevel{10, "Hard", std::nullopt},
                          ks::IntensityLevel{-5, "Soft", Color{255, 128, 0}}};
    auto text = ks::serialize_settings(s);
    ASSERT_TRUE(text);
    // Searched for and not compared whole, since the text holds the other sections too.
    EXPECT_NE(text->find("[[tags.intensities]]\ncode = 10\nname = \"Hard\"\n\n"
                         "[[tags.intensities]]\ncode = -5\nname = \"Soft\"\ncolor = [\n    255,\n"
                         "    128,\n    0,\n]\n\n"),
              std::string::npos)
        << *text;
    // Reading the text back shows that the missing `color` key returns as nullopt.
    auto parsed = ks::toml::parse(*text);
    ASSERT_TRUE(parsed);
    auto back = ks::deserialize_value(*parsed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tags.intensities, s.tags.intensities);
}
