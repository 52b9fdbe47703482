// A whole settings.toml with every section away from its defaults: written,
// read and written again to the same bytes, read by python's tomllib to the
// same values, saved and loaded, and read after keys were taken out or added
// (the file of an older or a newer version of a record).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings/away_rest.hpp"
#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/secret.hpp"
#include "core/settings/storage/storage.hpp"
#include "core/settings/tomllib.hpp"

#include "common/test_paths.hpp"

// The other sections away from their defaults, from their own helpers:
// ks_test::away_ui(), away_midi_settings(), away_rack() and away_parts().
#if __has_include("core/settings/away_ui.hpp")
#include "core/settings/away_ui.hpp"
#define KS_AWAY_UI 1
#endif
#if __has_include("core/settings/away_midi.hpp")
#include "core/settings/away_midi.hpp"
#define KS_AWAY_MIDI 1
#endif
#if __has_include("core/settings/away_rack.hpp")
#include "core/settings/away_rack.hpp"
#define KS_AWAY_RACK 1
#endif

namespace ks = ks_core::settings;
namespace fs = std::filesystem;

namespace {

ks::Settings away_from_defaults() {
    ks::Settings s;
    ks_test::away_rest(s);
#ifdef KS_AWAY_UI
    s.ui = ks_test::away_ui();
#endif
#ifdef KS_AWAY_MIDI
    s.midi = ks_test::away_midi_settings();
#endif
#ifdef KS_AWAY_RACK
    s.rack = ks_test::away_rack();
    s.parts = ks_test::away_parts();
#endif
    return s;
}

std::expected<ks::Settings, ks::ReadError> read(const std::string& text, ks::Route route) {
    auto parsed = ks::toml::parse(text);
    if (!parsed) return std::unexpected(ks::ReadError{"parse: " + parsed.error().message, {}, {}});
    return route == ks::Route::Value ? ks::deserialize_value(*parsed)
                                     : ks::deserialize_document(*parsed);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Each key line of a text under its table: the header with the number of
// times it has stood before (entries of an array of tables repeat it).
std::multimap<std::string, std::string> keyed_lines(const std::string& text) {
    std::multimap<std::string, std::string> out;
    std::map<std::string, int> seen;
    std::string table = "(root)";
    for (const auto& line : lines_of(text)) {
        if (!line.empty() && line[0] == '[') {
            table = line + "#" + std::to_string(seen[line]++);
            continue;
        }
        if (!line.empty()) out.emplace(table, line);
    }
    return out;
}

// Whether a table header belongs to one of the sections these tests own
// (the other sections have tests of their own for their records' rules).
bool own_table(const std::string& header) {
    if (header == "(root)") return true;
    std::string name = header.substr(header.find_first_not_of('['));
    name = name.substr(0, name.find_first_of(".]"));
    for (const char* own : {"audio", "playback", "tags", "dynamics", "eq", "fx", "stems", "remote",
                            "updates", "export", "radio", "dj", "inputs", "chat"})
        if (name == own) return true;
    return false;
}


class FullFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = ks_test::binary_dir() / "settings_full_file" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ks::secret::set_key_file(dir_ / "secret.key");
        settings_ = away_from_defaults();
        auto text = ks::serialize_settings(settings_);
        ASSERT_TRUE(text);
        text_ = *text;
    }
    void TearDown() override { ks::secret::set_key_file({}); }

    fs::path dir_;
    ks::Settings settings_;
    std::string text_;
};

}  // namespace

TEST_F(FullFile, EverySectionIsWrittenAwayFromItsDefaults) {
    const ks::Settings defaults;
    EXPECT_NE(settings_.audio, defaults.audio);
    EXPECT_NE(settings_.playback, defaults.playback);
    EXPECT_NE(settings_.tags, defaults.tags);
    EXPECT_NE(settings_.dynamics, defaults.dynamics);
    EXPECT_NE(settings_.eq, defaults.eq);
    EXPECT_NE(settings_.fx, defaults.fx);
    EXPECT_NE(settings_.stems, defaults.stems);
    EXPECT_NE(settings_.remote, defaults.remote);
    EXPECT_NE(settings_.updates, defaults.updates);
    EXPECT_NE(settings_.export_, defaults.export_);
    EXPECT_NE(settings_.radio, defaults.radio);
    EXPECT_NE(settings_.dj, defaults.dj);
    EXPECT_NE(settings_.inputs, defaults.inputs);
    EXPECT_NE(settings_.chat, defaults.chat);
    for (const char* header :
         {"[audio]", "[playback]", "[tags]", "[dynamics]", "[eq]", "[fx]", "[stems]", "[remote]",
          "[updates]", "[export]", "[radio]", "[dj]", "[inputs]", "[chat]", "[chat.bot]",
          "[[dj.units]]", "[[inputs.slots]]", "[[eq.bands]]", "[[fx.chain]]",
          "[[tags.intensities]]", "[playback.modes.12]", "[playback.modes.\"my list\"]"})
        EXPECT_NE(text_.find(std::string("\n") + header + "\n"), std::string::npos) << header;
    // Secrets never stand in the file in clear.
    for (const char* secret : {"phone-key-1", "station secret", "sk-test-123"})
        EXPECT_EQ(text_.find(secret), std::string::npos) << secret;
}

TEST_F(FullFile, WriteReadWriteGivesTheSameBytes) {
    for (auto route : {ks::Route::Value, ks::Route::Document}) {
        auto back = read(text_, route);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_TRUE(*back == settings_);
        auto again = ks::serialize_settings(*back);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, text_);
    }
}

TEST_F(FullFile, SaveThenLoadKeepsEveryValue) {
    const fs::path file = dir_ / "settings.toml";
    ASSERT_TRUE(ks::save(settings_, file));
    auto loaded = ks::load(file);
    EXPECT_FALSE(loaded.message) << *loaded.message;
    EXPECT_TRUE(loaded.settings == settings_);
}

TEST_F(FullFile, PythonTomllibReadsTheSameValues) {
    const auto read = ks_test::tomllib_json(text_);
    ASSERT_TRUE(read.ok) << read.output;
    const auto& theirs = read.value;
    EXPECT_EQ(theirs, ks_test::our_toml_json(text_));
    // A few values checked against the record itself.
    EXPECT_EQ(theirs["audio"]["asio_driver"], "Interface \"8x8\"");
    EXPECT_EQ(theirs["playback"]["modes"]["12"]["seed"], 1765000000123456789LL);
    EXPECT_EQ(theirs["playback"]["time_sig"], "7/8");
    EXPECT_EQ(theirs["radio"]["show_description"], "line 1\nline 2");
    EXPECT_EQ(theirs["dj"]["units"][0]["knobs"][1]["name"], "Feedback");
    EXPECT_EQ(theirs["inputs"]["slots"][0]["chain"][0]["own_process"], true);
    EXPECT_DOUBLE_EQ(theirs["dynamics"]["ceiling_db"].get<double>(), -0.3);
    EXPECT_EQ(theirs["chat"]["bot"]["max_tokens"], 4096);
}

// A record of an older version lacks keys of this one: reading its file
// keeps every key that both know, and the missing one takes its default.
TEST_F(FullFile, ReadingWithoutOneKeyKeepsAllOthers) {
    const auto lines = lines_of(text_);
    const auto original = keyed_lines(text_);
    std::string table = "(root)";
    int checked = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line[0] == '[') table = line;
        const auto eq = line.find(" = ");
        if (line.empty() || line[0] == ' ' || line[0] == '[' || eq == std::string::npos) continue;
        if (line.back() == '[') continue;  // a multi-line array: its lines go together below
        if (!own_table(table)) continue;
        // Every key of an EQ band and of an intensity level is required.
        const bool required =
            table == "[[eq.bands]]" ||
            (table == "[[tags.intensities]]" && (line.rfind("code", 0) == 0 || line.rfind("name", 0) == 0));
        std::vector<std::string> without = lines;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
        auto back = read(join(without), ks::Route::Value);
        if (required) {
            EXPECT_FALSE(back) << table << " " << line;
            continue;
        }
        ASSERT_TRUE(back) << table << " " << line << ": " << back.error().display();
        auto again = ks::serialize_settings(*back);
        ASSERT_TRUE(again);
        // Every other line stands in the text written again, under the same table.
        auto want = original;
        const auto got = keyed_lines(*again);
        std::string context = "(root)";
        std::map<std::string, int> seen;
        for (std::size_t k = 0; k <= i; ++k)
            if (!lines[k].empty() && lines[k][0] == '[')
                context = lines[k] + "#" + std::to_string(seen[lines[k]]++);
        const auto range = want.equal_range(context);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == line) {
                want.erase(it);
                break;
            }
        for (const auto& [t, l] : want) {
            bool found = false;
            const auto r = got.equal_range(t);
            for (auto it = r.first; it != r.second && !found; ++it) found = it->second == l;
            EXPECT_TRUE(found) << "without `" << line << "` in " << context << ", lost `" << l
                               << "` in " << t;
        }
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

// A record of a newer version has keys this one lacks: they are skipped.
TEST_F(FullFile, KeysOfANewerVersionAreSkipped) {
    std::string text;
    for (const auto& line : lines_of(text_)) {
        text += line + "\n";
        if (!line.empty() && line[0] == '[' && own_table(line))
            text += "added_later = { x = [1, \"two\"] }\n";
    }
    text = "added_at_top = 3\n" + text;
    for (auto route : {ks::Route::Value, ks::Route::Document}) {
        auto back = read(text, route);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_TRUE(*back == settings_);
    }
}
