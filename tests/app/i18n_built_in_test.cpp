// The translation files the program carries: each reads with both readers,
// keeps the English placeholders, gives plural tables where the language
// counts, and one broken header leaves the others loaded.
#include "app/i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <fstream>

#include "common/captured_log.hpp"
#include "common/test_env.hpp"

namespace {

using namespace kestruneplayer::i18n;
using ks_formats::i18n::read_header;
using ks_formats::i18n::read_text_table;

// One built-in language as its file's header must give it; an empty font stands for a header that
// names none.
struct Expected {
    std::string_view code;
    std::string_view name;
    std::optional<std::string_view> font;
};
// In the order the program lists them.
const Expected LANGUAGES[] = {
    {"es", "Español", std::nullopt},  {"pt-BR", "Português (Brasil)", std::nullopt},
    {"fr", "Français", std::nullopt}, {"de", "Deutsch", std::nullopt},
    {"it", "Italiano", std::nullopt}, {"ja", "日本語", "ja"},
    {"zh-CN", "简体中文", "zh"},      {"ko", "한국어", "ko"},
};

// The codes are compared exactly, so a code written otherwise, such as "ja-JP", would count as
// having two forms.
bool counts_in_two_forms(std::string_view code) { return code != "ja" && code != "zh-CN" && code != "ko"; }

// Collects the names in braces as a set, so neither their order nor a repeat matters: "{n} of {n}"
// gives one entry. A name with a format after it, such as "{n:>3}", is not matched.
std::set<std::string> placeholders(std::string_view text) {
    static const std::regex name(R"(\{[A-Za-z_][A-Za-z_0-9]*\})");
    std::set<std::string> out;
    // The iterator refers to the string it searches, so this copy has to live as long as the loop.
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), name); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

TEST(BuiltInLanguages, EachFileReadsWithBothReadersInTheListedOrder) {
    const auto files = built_in_files();
    // The position is never set back. Files for "es" and then "de" move it from 0 to 3, so a
    // listed language may be absent, but a file that comes too late finds no match and runs it to
    // the end of the list.
    std::size_t next = 0;
    for (const std::string_view text : files) {
        auto head = read_header(text);
        ASSERT_TRUE(head) << head.error();
        while (next < std::size(LANGUAGES) && LANGUAGES[next].code != head->code) ++next;
        ASSERT_LT(next, std::size(LANGUAGES)) << head->code << " is not a built-in language or out of order";
        EXPECT_EQ(head->name, LANGUAGES[next].name);
        EXPECT_EQ(head->font, LANGUAGES[next].font ? std::optional<std::string>(*LANGUAGES[next].font)
                                                   : std::nullopt);
        // The second reader gets the whole text again, header included, so a file can pass one
        // reader and fail the other.
        auto table = read_text_table(text);
        ASSERT_TRUE(table) << head->code << ": " << table.error();
        EXPECT_FALSE(table->empty()) << head->code;
    }
}

TEST(BuiltInLanguages, EveryEntryKeepsThePlaceholdersAndCountsInItsLanguagesForms) {
    for (const std::string_view text : built_in_files()) {
        const std::string code = read_header(text)->code;
        const auto table = read_text_table(text);
        ASSERT_TRUE(table);
        for (const auto& [english, translation] : *table) {
            const std::set<std::string> wanted = placeholders(english);
            if (const auto* single = std::get_if<std::string>(&translation)) {
                // A one-form language may write {n} where the English singular leaves it out.
                std::set<std::string> got = placeholders(*single);
                // For an English key without {n}, a Japanese text with it gives {"{n}"} against an
                // empty set, and the erase makes them equal. Where English has {n}, nothing is
                // erased and the translation must keep it.
                if (!counts_in_two_forms(code) && !wanted.contains("{n}")) got.erase("{n}");
                EXPECT_EQ(got, wanted) << code << ": " << english;
                // A plain text has no forms, and std::get below would throw on it.
                continue;
            }
            EXPECT_TRUE(counts_in_two_forms(code)) << code << " counts in one form: " << english;
            const Plural& forms = std::get<Plural>(translation);
            // The singular may say "one" for {n}; every other name stays.
            std::set<std::string> one = placeholders(forms.one);
            // Adding {n} to both sets makes it optional: "one dropout" for "{n} dropout" turns an
            // empty set into {"{n}"}, which equals the wanted one. A missing {deck} would still
            // differ.
            one.insert("{n}");
            std::set<std::string> wanted_one = wanted;
            wanted_one.insert("{n}");
            EXPECT_EQ(one, wanted_one) << code << " (one): " << english;
            std::set<std::string> other = placeholders(forms.other);
            // Here {n} is taken out of both sets and judged by itself below, where only dropping
            // it fails. The plural may add {n} to a key that leaves it out.
            other.erase("{n}");
            std::set<std::string> wanted_other = wanted;
            wanted_other.erase("{n}");
            EXPECT_EQ(other, wanted_other) << code << " (other): " << english;
            EXPECT_TRUE(placeholders(forms.other).contains("{n}") || !wanted.contains("{n}"))
                << code << " (other) drops {n}: " << english;
        }
    }
}

TEST(BuiltInLanguages, ABrokenHeaderLeavesTheOtherFilesLoaded) {
    const auto files = built_in_files();
    if (files.empty()) GTEST_SKIP() << "no built-in file yet";
    // The built-in texts are only views, so they are copied into strings that can be edited.
    std::vector<std::string> texts(files.begin(), files.end());
    // The first file's header loses its closing bracket.
    texts.front().replace(texts.front().find("[language]"), 10, "[language");
    // Taken after the edit, because changing a string can move its characters and leave an earlier
    // view dangling.
    std::vector<std::string_view> views(texts.begin(), texts.end());
    ks_test::CapturedLog log;
    const LanguageList list = load_languages(views, std::nullopt);
    ASSERT_EQ(list.size(), files.size());  // English and all but the broken one
    EXPECT_EQ(list.front()->code, "en");
    EXPECT_NE(log.text().find("a built-in language file is broken: "), std::string::npos);
    // English stands at 0, where the broken file would have been counted, so list[i] and files[i]
    // are the same language from 1 on.
    for (std::size_t i = 1; i < files.size(); ++i) {
        EXPECT_EQ(list[i]->code, read_header(files[i])->code);
        EXPECT_FALSE(list[i]->table().empty()) << list[i]->code;
    }
}

TEST(BuiltInLanguages, TheDesktopsLanguageChoosesOneAndAUserFileOverridesOneOfItsTexts) {
    const auto files = built_in_files();
    const auto german = std::find_if(files.begin(), files.end(),
                                     [](std::string_view t) { return read_header(t)->code == "de"; });
    if (german == files.end()) GTEST_SKIP() << "no German file yet";
    ks_test::TempDir dir;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the languages are loaded.
    std::ofstream(dir.path() / "mine.toml") << "[language]\ncode = \"de\"\nname = \"Deutsch\"\n\n[text]\n"
                                               "\"Settings\" = \"Optionen\"\n";
    ks_test::EnvVar language("LANGUAGE", "de:en");
    const LanguageList list = load_languages(files, dir.path());
    const Language* chosen = resolve_language(list, "auto");
    ASSERT_EQ(chosen->code, "de");
    // No listed code is "de-CH", so the region is dropped and "de" is taken.
    EXPECT_EQ(resolve_language(list, "de-CH")->code, "de");
    EXPECT_EQ(translate_in(*chosen, "Settings"), "Optionen");
    // The other texts stay the built-in ones.
    const auto table = read_text_table(*german);
    // The expected text comes from the file itself, so a reworded translation does not break the
    // test.
    const auto undo = std::find_if(table->begin(), table->end(), [](const auto& e) { return e.first == "Undo"; });
    ASSERT_NE(undo, table->end());
    EXPECT_EQ(translate_in(*chosen, "Undo"), std::get<std::string>(undo->second));
    // Were the German text the same as the key, the check above could not tell a translation from
    // the fallback to English.
    EXPECT_NE(translate_in(*chosen, "Undo"), "Undo");
    // A count of 3 takes the plural, and {n} is still in the result: this call chooses a form
    // without filling it.
    EXPECT_EQ(plural_form(*chosen, 3, "{n} track", "{n} tracks"), "{n} Tracks");
}

}  // namespace
