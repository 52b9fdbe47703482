/*
 * Loads small language files made by the tests and checks which language is chosen, which text a
 * lookup gives and which plural form a count takes. Some tests work on a list from load_languages
 * and pass its languages to translate_in and plural_form; others call init with a folder and a
 * setting, then look texts up in the active language. The active language and the environment
 * variables are shared by the whole process, so the fixtures put the language back and the locale
 * tests set the variables they depend on before resolving. A test's files must be on disk before
 * the load or init that is to read them.
 */
#include "app/i18n/i18n.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "common/captured_log.hpp"
#include "common/test_env.hpp"

namespace {

using namespace kestruneplayer::i18n;
namespace fs = std::filesystem;

// Binary mode writes the line ends as given on every platform. The stream closes on return, so the
// file can be loaded straight after the call.
void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// --- loading and resolving -------------------------------------------------

std::string file_of(std::string_view code, std::string_view name, std::string_view texts,
                    std::string_view font = {}) {
    // The values go between the quotes unescaped, so a code or name must not hold a quote or
    // backslash.
    std::string out = "[language]\ncode = \"" + std::string(code) + "\"\nname = \"" + std::string(name) + "\"\n";
    // Without a font the key is left out altogether, which is not the same as an empty font name.
    if (!font.empty()) out += "font = \"" + std::string(font) + "\"\n";
    return out + "\n[text]\n" + std::string(texts);
}

// The tests rely on this order. English comes first in a loaded list, so entry i becomes list[i +
// 1]: German is entry 3 here and list[4] there. The last entry cannot be parsed and adds no
// language, which leaves six of the seven.
const std::string_view BUILT_INS[] = {
    "[language]\ncode = \"es\"\nname = \"Español\"\n\n[text]\n\"Play\" = \"Reproducir\"\n",
    "[language]\ncode = \"pt-BR\"\nname = \"Português (Brasil)\"\n\n[text]\n",
    "[language]\ncode = \"fr\"\nname = \"Français\"\n\n[text]\n"
    "\"{n} dropout\" = { one = \"{n} coupure\", other = \"{n} coupures\" }\n",
    "[language]\ncode = \"de\"\nname = \"Deutsch\"\n\n[text]\n\"Play\" = \"Abspielen\"\n\"Stop\" = \"Stopp\"\n"
    "\"{n} dropout\" = { one = \"{n} Aussetzer\", other = \"{n} Aussetzer (mehrere)\" }\n",
    "[language]\ncode = \"ja\"\nname = \"日本語\"\nfont = \"ja\"\n\n[text]\n"
    "\"{n} dropout\" = { one = \"ひとつ\", other = \"{n} 回\" }\n\"Stop\" = \"停止 {n}\"\n",
    "[language]\ncode = \"zh-CN\"\nname = \"简体中文\"\nfont = \"zh\"\n\n[text]\n",
    "[language\nbroken",
};

// Puts back the language that was active when it was made: the tests here
// load languages of their own and make them active, and the program's
// other tests read its texts in English.
class LanguageKept {
  public:
    // The code is copied, so it does not depend on a list that a test may replace.
    LanguageKept() : code_(active_language().code) {}
    // Only the choice of language is put back. An init without a folder keeps the list already
    // loaded, as the registry test below shows, so languages a test has added can stay listed.
    ~LanguageKept() { init(std::nullopt, code_); }
    // A copy would call init a second time when it is destroyed.
    LanguageKept(const LanguageKept&) = delete;
    LanguageKept& operator=(const LanguageKept&) = delete;

  private:
    std::string code_;
};

// The member is made before a test's body runs and destroyed after it, so the language is put back
// even when an ASSERT leaves the body early.
class Languages : public ::testing::Test {
    LanguageKept kept_;
};
class Plurals : public ::testing::Test {
    LanguageKept kept_;
};
class Registry : public ::testing::Test {
    LanguageKept kept_;
};

std::vector<std::string> codes(const LanguageList& list) {
    std::vector<std::string> out;
    for (const Language* l : list) out.push_back(l->code);
    return out;
}

TEST_F(Languages, ResolveTheSettingOrTheDesktopsLocale) {
    const LanguageList list = load_languages(BUILT_INS, std::nullopt);
    ASSERT_EQ(codes(list), (std::vector<std::string>{"en", "es", "pt-BR", "fr", "de", "ja", "zh-CN"}));
    // An empty setting or "auto" in any case asks the environment; another setting decides by
    // itself, so "fr" wins over a German LANG. "PT_BR" matches "pt-BR" despite its case and
    // underscore, "pt-PT" falls back to the same language with another region, and "sv-SE", which
    // has no match, gives English. LANGUAGE goes before LANG, and its first entry is taken:
    // "ja_JP:de" gives "ja".
    const struct {
        const char* setting;
        const char* language_env;
        const char* lang_env;
        const char* code;
    } cases[] = {
        {"auto", nullptr, "de_AT.UTF-8", "de"},
        {"", nullptr, "fr_CA.UTF-8@euro", "fr"},
        {"AUTO", nullptr, "en_GB.UTF-8", "en"},
        {"Auto", "ja_JP:de", "de_DE.UTF-8", "ja"},
        {"auto", ":", "C.UTF-8", "en"},
        {"auto", nullptr, "POSIX", "en"},
        {"auto", nullptr, nullptr, "en"},
        {"PT_BR", nullptr, nullptr, "pt-BR"},
        {"pt-PT", nullptr, nullptr, "pt-BR"},
        {"zh-TW", nullptr, nullptr, "zh-CN"},
        {"de-AT", nullptr, nullptr, "de"},
        {"sv-SE", nullptr, nullptr, "en"},
        {"fr", nullptr, "de_DE.UTF-8", "fr"},
    };
    for (const auto& c : cases) {
        ks_test::EnvVar language("LANGUAGE", c.language_env);
        // This variable and the next outrank LANG, so values from the machine running the tests
        // would otherwise decide the rows.
        ks_test::EnvVar all("LC_ALL", nullptr);
        ks_test::EnvVar messages("LC_MESSAGES", nullptr);
        ks_test::EnvVar lang("LANG", c.lang_env);
        EXPECT_EQ(resolve_language(list, c.setting)->code, c.code) << c.setting << " " << (c.lang_env ? c.lang_env : "");
    }
}

TEST_F(Languages, TheLocaleVariablesTakeTurnsInTheirOrder) {
    // An empty LANGUAGE is passed over, so LC_MESSAGES is the first to give a locale and LANG is
    // not reached. The encoding is cut off and the underscore becomes a hyphen: "it_IT.UTF-8"
    // gives "it-IT".
    ks_test::EnvVar language("LANGUAGE", "");
    ks_test::EnvVar all("LC_ALL", nullptr);
    ks_test::EnvVar messages("LC_MESSAGES", "it_IT.UTF-8");
    ks_test::EnvVar lang("LANG", "de_AT.UTF-8");
    EXPECT_EQ(system_ui_language(), "it-IT");
    // LC_ALL wins although LC_MESSAGES still names Italian.
    ks_test::EnvVar all2("LC_ALL", "pt_BR.ISO-8859-1");
    EXPECT_EQ(system_ui_language(), "pt-BR");
}

TEST_F(Languages, AGermanUserFileMakesAnAustrianDesktopGerman) {
    ks_test::TempDir dir;
    write(dir / "deutsch.toml", file_of("de", "Deutsch", "\"Play\" = \"Abspielen\"\n"));
    ks_test::EnvVar language("LANGUAGE", nullptr);
    ks_test::EnvVar all("LC_ALL", nullptr);
    ks_test::EnvVar messages("LC_MESSAGES", nullptr);
    ks_test::EnvVar lang("LANG", "de_AT.UTF-8");
    // The desktop asks for "de-AT", which has no file of its own here, so the language alone
    // decides.
    init(dir.path(), "auto");
    EXPECT_EQ(active_language().code, "de");
    EXPECT_EQ(translate("Play"), "Abspielen");
    // The core library's texts go through the same lookup.
    EXPECT_EQ(ks_core::text::tr("Play"), "Abspielen");
    EXPECT_EQ(ks_core::text::tr("Playlist {n}", {{"n", 2}}), "Playlist 2");
}

TEST_F(Languages, UserFilesAddToALanguageOrAddALanguageAndTheLaterFileWins) {
    ks_test::TempDir dir;
    ks_test::CapturedLog log;
    // The capitals in the extension and in the code make no difference: the file joins the
    // built-in "de". Its font and texts are taken, but its name "Anders" is not.
    write(dir / "a.TOML", file_of("DE", "Anders", "\"Play\" = \"Los\"\n", "ko"));
    write(dir / "sv.toml", file_of("sv", "Svenska", "\"Play\" = \"Spela\"\n\"Stop\" = \"Stoppa\"\n"));
    // The header is sound, but one bad value makes the whole user file be skipped, so Italian is
    // not in the list.
    write(dir / "broken.toml", file_of("it", "Italiano", "\"Stop\" = 5\n"));
    write(dir / "bad.toml", "[language\n");
    // The content would load, but the extension keeps it out: Dutch is neither listed nor counted
    // below.
    write(dir / "notes.txt", file_of("nl", "Nederlands", ""));
    // A folder with the right extension is picked up like a file and is reported when it cannot be
    // read.
    fs::create_directory(dir / "folder.toml");
    const LanguageList list = load_languages(BUILT_INS, dir.path());
    const auto c = codes(list);
    ASSERT_EQ(c.size(), 8u);  // English, six built-ins, Swedish
    EXPECT_EQ(c.back(), "sv");

    const Language& german = *list[4];
    EXPECT_EQ(german.name, "Deutsch");
    EXPECT_EQ(german.font, "ko");
    EXPECT_EQ(translate_in(german, "Play"), "Los");     // the user's text
    EXPECT_EQ(translate_in(german, "Stop"), "Stopp");   // the built-in text stays
    EXPECT_EQ(translate_in(german, "Pause"), "Pause");  // no entry: English

    const Language& swedish = *list.back();
    EXPECT_EQ(translate_in(swedish, "Stop"), "Stoppa");
    EXPECT_EQ(translate_in(swedish, "Next {n}"), "Next {n}");
    EXPECT_EQ(translate_in(*list[3], "{n} dropout"), "{n} coupure");  // a plural's singular

    const std::string text = log.text();
    EXPECT_NE(text.find("a built-in language file is broken: TOML parse error"), std::string::npos) << text;
    for (const char* name : {"broken.toml", "bad.toml", "folder.toml"})
        EXPECT_NE(text.find(std::string("language file ") + (dir / name).string() + " skipped: "),
                  std::string::npos)
            << name << "\n" << text;
    EXPECT_NE(text.find("\"Stop\" is neither text nor { one, other }"), std::string::npos);
}

TEST_F(Languages, TwoUserFilesOfANewCodeMakeOneLanguage) {
    ks_test::TempDir first;
    write(first / "one.toml", file_of("sv", "Svenska", "\"Play\" = \"Spela\"\n\"Stop\" = \"Stoppa\"\n"));
    // The second file is read after the first: both in one folder would be
    // read in the listing's order, which the test cannot fix.
    const LanguageList once = load_languages({}, first.path());
    write(first / "two.toml", file_of("sv", "Svenska 2", "\"Play\" = \"Spela upp\"\n"));
    const LanguageList twice = load_languages({}, first.path());
    ASSERT_EQ(codes(twice), (std::vector<std::string>{"en", "sv"}));
    EXPECT_EQ(translate_in(*once.back(), "Play"), "Spela");  // the earlier list keeps its texts
    const Language& swedish = *twice.back();
    // Both files are kept as sources of the one language.
    EXPECT_EQ(swedish.sources.size(), 2u);
    // "Play" is in both files, and which one wins depends on the listing's order, so only "Stop",
    // which a single file gives, is checked.
    EXPECT_EQ(translate_in(swedish, "Stop"), "Stoppa");
}

TEST_F(Languages, ABrokenBuiltInTableLeavesTheLanguageInEnglishWithOneLogLine) {
    ks_test::CapturedLog log;
    // The header is sound and the table is not. A built-in language stays in the list in this
    // case, while a user file with the same fault is skipped.
    const std::string_view broken[] = {"[language]\ncode = \"it\"\nname = \"Italiano\"\n\n[text]\n\"Play\" = 5\n"};
    const LanguageList list = load_languages(broken, std::nullopt);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(translate_in(*list[1], "Play"), "Play");
    // The second lookup gives a repeated report the chance to appear, which the search at the end
    // would find.
    EXPECT_EQ(translate_in(*list[1], "Stop"), "Stop");
    const std::string text = log.text();
    const std::string line = "the built-in it texts are broken: \"Play\" is neither text nor { one, other }";
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    // Searching on from one character past the first match shows that the line was logged once.
    EXPECT_EQ(text.find(line, at + 1), std::string::npos);
}

// --- plurals ---------------------------------------------------------------

TEST_F(Plurals, EachLanguageTakesItsFormForACount) {
    // The last three files have the same two texts, so only their codes can make their forms
    // differ.
    const std::string_view files[] = {
        BUILT_INS[2], BUILT_INS[3], BUILT_INS[4],
        "[language]\ncode = \"FR-x\"\nname = \"F\"\n[text]\n\"{n} dropout\" = { one = \"u {n}\", other = \"p {n}\" }\n",
        "[language]\ncode = \"pt-BR\"\nname = \"P\"\n[text]\n\"{n} dropout\" = { one = \"u {n}\", other = \"p {n}\" }\n",
        "[language]\ncode = \"fra\"\nname = \"F3\"\n[text]\n\"{n} dropout\" = { one = \"u {n}\", other = \"p {n}\" }\n",
    };
    // English is list[0], so files[i] is list[i + 1], and the language numbers below count that
    // way.
    const LanguageList list = load_languages(files, std::nullopt);
    ASSERT_EQ(list.size(), 7u);
    // French and Portuguese take the singular for 0 as well as 1, while English and German take it
    // for 1 alone. English has no table entry for the text, so the choice is between the two texts
    // passed in.
    const struct {
        std::size_t language;
        std::uint64_t count;
        std::string_view form;
    } cases[] = {
        {0, 0, "{n} dropouts"}, {0, 1, "{n} dropout"}, {0, 2, "{n} dropouts"},  // English
        {1, 0, "{n} coupure"},  {1, 1, "{n} coupure"}, {1, 2, "{n} coupures"},  // French
        {2, 0, "{n} Aussetzer (mehrere)"}, {2, 1, "{n} Aussetzer"}, {2, 7, "{n} Aussetzer (mehrere)"},
        {3, 1, "{n} 回"},       {3, 0, "{n} 回"},      // Japanese: always the other form
        {4, 0, "p {n}"},        {4, 1, "u {n}"},       // "FR" in capitals: the common rule
        {5, 0, "u {n}"},        {5, 2, "p {n}"},       // Portuguese
        {6, 0, "p {n}"},        {6, 1, "u {n}"},       // a three-letter subtag: the common rule
    };
    for (const auto& c : cases)
        EXPECT_EQ(plural_form(*list[c.language], c.count, "{n} dropout", "{n} dropouts"), c.form)
            << list[c.language]->code << " " << c.count;
    // A single text serves every count.
    EXPECT_EQ(plural_form(*list[3], 1, "Stop", "Stops"), "停止 {n}");
}

TEST_F(Plurals, TheChosenFormIsFilledWithTheCountFirst) {
    ks_test::TempDir dir;
    // The French forms use {deck}, which the English key lacks; its value comes from the caller's
    // arguments.
    write(dir / "fr.toml", file_of("fr", "Français",
                                   "\"{n} dropout\" = { one = \"{n} coupure {deck}\", other = \"{n} coupures {deck}\" }\n"
                                   "\"Broken {n}\" = \"{n:>999999999} {x}\"\n"));
    init(dir.path(), "fr");
    // The count goes before an argument of the same name: {n} becomes 0, not 9. In French 0 takes
    // the singular, hence "coupure".
    EXPECT_EQ(translate_plural(0, "{n} dropout", "{n} dropouts", {{"deck", "B"}, {"n", 9}}), "0 coupure B");
    EXPECT_EQ(translate_plural(3, "{n} dropout", "{n} dropouts", {{"deck", "B"}}), "3 coupures B");
    // No table has this text, so the English one is used and filled in the same way.
    EXPECT_EQ(translate_plural(2, "{n} left", "{n} left"), "2 left");
    // A translated text is filled, never formatted: its braces stay as written.
    EXPECT_EQ(translate_plural(1, "Broken {n}", "Broken {n}"), "{n:>999999999} {x}");
    // A plain lookup of a plural entry gives its singular, with the placeholders left unfilled.
    EXPECT_EQ(translate("{n} dropout"), "{n} coupure {deck}");
}

// --- the registry ----------------------------------------------------------

TEST_F(Registry, AnEmptyFolderKeepsTheLoadedListAndTheSettingStillCounts) {
    ks_test::TempDir dir;
    // A text no table holds comes back as written, whatever is loaded.
    EXPECT_EQ(translate("Playlist {n}"), "Playlist {n}");
    write(dir / "sv.toml", file_of("sv", "Svenska", "\"Play\" = \"Spela\"\n"));
    init(dir.path(), "sv");
    EXPECT_EQ(translate("Play"), "Spela");
    ks_test::TempDir empty;
    // The folder has no files, yet the Swedish loaded by the first init stays; only the setting
    // takes effect.
    init(empty.path(), "en");
    // English and the built-in languages, then the user's Swedish.
    const std::size_t built_in = load_languages(std::nullopt).size();
    ASSERT_EQ(list_languages().size(), built_in + 1);
    EXPECT_EQ(list_languages().back().name, "Svenska");
    EXPECT_EQ(translate("Play"), "Play");
    init(std::nullopt, "sv");
    EXPECT_EQ(translate("Play"), "Spela");
    // A language of no loaded list is not taken.
    const LanguageList other = load_languages({}, dir.path());
    set_active_language(other.back());
    EXPECT_EQ(active_language().code, "sv");
    // The codes are equal either way, so only the addresses show that the other list's language
    // was refused.
    EXPECT_NE(&active_language(), other.back());
}

TEST_F(Registry, ThreadsLookUpWhileTheFirstTableIsBuilt) {
    ks_test::TempDir dir;
    write(dir / "sv.toml", file_of("sv", "Svenska", "\"Play\" = \"Spela\"\n"));
    // Nothing is looked up between here and the threads, so theirs are the first lookups in the
    // Swedish table and may come at the same moment.
    init(dir.path(), "sv");
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each writes its own element, so no
    // lock is needed. Growing it meanwhile would move the strings under them.
    std::vector<std::string> seen(4);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = std::string(translate("Play")); });
    // The results may be read only after the joins, and destroying a thread that was not joined
    // would end the program.
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, "Spela");
}

}  // namespace
