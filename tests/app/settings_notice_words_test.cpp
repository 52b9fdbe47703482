// The notice about a damaged settings file, read in the interface's
// languages: the reason is in the program's words and the language's, with
// the line and column, and nothing of the TOML parser's or the reader's own
// English (their descriptions, their type names) reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "active_language.hpp"
#include "common/test_paths.hpp"
#include "core/settings/storage/notice_words.hpp"
#include "core/settings/storage/storage.hpp"

namespace fs = std::filesystem;
namespace ks = ks_core::settings;

namespace {

// Words of the parser's descriptions and the reader's messages.
const char* const PARSER_WORDS[] = {
    "Error",  "parsing",   "expected", "saw",      "determine", "could not", "value type", "redefine",
    "existing", "string",  "integer",  "boolean",  "floating",  "u16",       "invalid",    "control char",
    "prohibited", "end-of", "nan",     "key-value", "pair",     "literal",   "closing",    "should",
    "number",  "table",    "text",     "missing",  "twice",     "line",      "column",
};

// A notice without the file's own names: what stands in `…` (keys and the
// names a setting takes) and in [...] (the tables left out).
std::string outside_names(const std::string& notice) {
    std::string bare;
    bool quoted = false;
    bool header = false;
    for (const char c : notice) {
        if (c == '`' && !header) {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == '[' || c == ']')) {
            header = c == '[';
            continue;
        }
        if (!quoted && !header) bare += c;
    }
    return bare;
}

// Latin letters in a notice outside `…` and the words true and false: in a
// language written in other letters, none.
bool has_latin_outside_names(const std::string& notice) {
    std::string bare = outside_names(notice);
    for (const std::string token : {"true", "false"})
        for (auto at = bare.find(token); at != std::string::npos; at = bare.find(token)) bare.erase(at, token.size());
    for (const char c : bare)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}

class SettingsNoticeWords : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = ks_test::binary_dir() / "settings_notice_words" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // The notice of loading `bytes` as a settings file of a folder of its
    // own, without the name of the copy kept (the test's folder).
    std::string notice_of(const std::string& bytes) {
        const fs::path folder = dir_ / std::to_string(++count_);
        fs::create_directories(folder);
        const fs::path file = folder / "settings.toml";
        std::ofstream(file, std::ios::binary) << bytes;
        std::string notice = ks::load(file).message.value_or("");
        const auto at = notice.find(folder.string());
        const auto copy = notice.find("broken-", at);
        if (at == std::string::npos || copy == std::string::npos) {
            ADD_FAILURE() << "no copy named: " << notice;
            return notice;
        }
        auto end = copy + 7;
        while (end < notice.size() && ((notice[end] >= '0' && notice[end] <= '9') || notice[end] == '-')) ++end;
        return notice.erase(at, end - at);
    }

    fs::path dir_;
    int count_ = 0;
};

// Each kind of damage gives its own reason, with the line and column of the
// fault; the same file in German and Japanese gives it in their words.
TEST_F(SettingsNoticeWords, EachDamageIsNamedInTheLanguagesWordsWithItsLineAndColumn) {
    ks_test::ActiveLanguage language("en");
    const struct {
        const char* name;
        const char* lines;  // below "[ui]", whose language is never the damaged table
        const char* english;
        const char* place;  // the line and column of the fault, "4 17"
    } cases[] = {
        {"a text never closed", "[export]\nfolder = \"/music\n", "a text whose closing quote is missing", "4 17"},
        {"a word without quotes", "[export]\nfolder = Nord\n", "a value that is not a number, a text in quotes, "
                                                                 "true or false, a list or a table", "4 10"},
        {"a value of no kind", "[playback]\nvolume_db = = 1\n", "a value that is not a number, a text in quotes, "
                                                                 "true or false, a list or a table", "4 13"},
        {"a key given twice", "[export]\nzip = true\nzip = false\n", "`zip` is given twice", "5 7"},
        {"a table given twice", "[export]\nzip = true\n[export]\n", "`export` is given twice", "5 1"},
        {"more after a value", "[export]\nzip = true false\n", "more on the line after its value", "4 12"},
        {"a list without commas", "[audio]\ndeck_pairs = [1 2]\n", "a list that can't be read", "4 17"},
        {"a number with a leading zero", "[remote]\nport = 080\n", "a number that can't be read", "4 11"},
        {"a number too large", "[remote]\nport = 99999999999999999999\n", "a number too large to be read", "4 28"},
        {"a text of the wrong type", "[export]\nzip = \"yes\"\n", "`export.zip` at line 4 column 7 should be true or false",
         "4 7"},
        {"a number where a text goes", "[updates]\nsource = 3\n", "`updates.source` at line 4 column 10 should be a text",
         "4 10"},
        {"a number out of range", "[remote]\nport = 70000\n",
         "`remote.port` at line 4 column 8 should be a number from 0 to 65535", "4 8"},
        {"a name it does not know", "[audio]\nbackend = \"oss\"\n", "`audio.backend` at line 4 column 11 should be one of",
         "4 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* code : {"en", "de", "ja"}) {
            SCOPED_TRACE(code);
            language.set(code);
            const std::string notice = notice_of(std::string("[ui]\nlanguage = \"") + code + "\"\n" + c.lines);
            ASSERT_FALSE(notice.empty());
            if (std::string_view(code) == "en") {
                EXPECT_NE(notice.find(c.english), std::string::npos) << notice;
                continue;
            }
            // The line and column in the language's words.
            const auto space = std::string_view(c.place).find(' ');
            const std::string line(std::string_view(c.place).substr(0, space));
            const std::string column(std::string_view(c.place).substr(space + 1));
            const std::string place = std::string_view(code) == "de" ? "Zeile " + line + " Spalte " + column
                                                                     : line + " 行 " + column + " 列";
            EXPECT_NE(notice.find(place), std::string::npos) << place << ": " << notice;
            const std::string bare = outside_names(notice);
            for (const char* word : PARSER_WORDS) {
                EXPECT_EQ(bare.find(word), std::string::npos) << word << ": " << notice;
            }
            if (std::string_view(code) == "ja") {
                EXPECT_FALSE(has_latin_outside_names(notice)) << notice;
            }
        }
    }
}

// What a reason keeps of the file: the names of the keys, the names a
// setting takes, the line and column.
TEST_F(SettingsNoticeWords, TheNamesOfTheFileStandAsTheyAre) {
    ks_test::ActiveLanguage language("de");
    const std::string reason = notice_of("[ui]\nlanguage = \"de\"\n[audio]\nbackend = \"oss\"\n");
    EXPECT_NE(reason.find("`audio.backend`"), std::string::npos) << reason;
    for (const char* name : {"`pulse`", "`alsa`", "`jack`"}) {
        EXPECT_NE(reason.find(name), std::string::npos) << reason;
    }
    EXPECT_NE(reason.find("Zeile 4 Spalte 11"), std::string::npos) << reason;
}

// A description the parser may give that the program does not know yet is
// named in the general words of the language, never passed on in English.
TEST_F(SettingsNoticeWords, AParserDescriptionNotKnownGivesTheGeneralWords) {
    ks_test::ActiveLanguage language("de");
    const ks_core::settings::toml::Position at{3, 4, 3, 4};
    const std::string general = ks::parser_fault_words("Error while parsing a new thing: something else", "", at);
    EXPECT_EQ(general.find("something"), std::string::npos) << general;
    EXPECT_EQ(general, ks::parser_fault_words("", "", at));
    EXPECT_EQ(general, ks::parser_fault_words("Error while parsing", "", at));
    language.set("en");
    EXPECT_EQ(ks::parser_fault_words("Error while parsing a new thing: something else", "", at),
              "the value can't be read");
    EXPECT_NE(general, "the value can't be read") << "translated";
}

// A reader's error whose expectation the program does not know is named by
// its key in general words; one without a key, in general words alone.
TEST_F(SettingsNoticeWords, AReadersErrorNotKnownGivesTheGeneralWordsWithTheKey) {
    ks_test::ActiveLanguage language("en");
    ks::ReadError unknown{"wanted something", {"audio", "x"}};
    unknown.cause = ks::ReadError::Cause::InvalidType;
    unknown.wanted = "a thing of its own";
    EXPECT_EQ(ks::read_error_words(unknown), "the value of `audio.x` can't be read");
    unknown.value_at = ks_core::settings::toml::Position{7, 3, 7, 9};
    EXPECT_EQ(ks::read_error_words(unknown), "the value of `audio.x` can't be read at line 7 column 3");
    EXPECT_EQ(ks::read_error_words(ks::ReadError{"wanted something", {}}), "the value can't be read");
    // A key path of any length is cut.
    ks::ReadError long_key{"x", {std::string(300, 'k')}};
    EXPECT_LT(ks::read_error_words(long_key).size(), 150u);
}

}  // namespace
