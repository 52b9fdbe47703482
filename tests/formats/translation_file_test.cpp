/*
 * Checks the two readers of a TOML translation file, which take the same text but answer
 * separately. read_header gives the language's code, name and optional font, and read_text_table
 * gives the translations, each a plain text or a plural pair. Broken texts do not stop the head
 * from being read, while a single bad entry refuses the whole table. The cases pass their texts
 * directly from memory, and a refusal is checked by its message.
 */
#include "formats/i18n/translation_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ks_formats::i18n;

// Kept as a std::string so that it can be joined with + to itself and to the texts, for files that
// carry the mark more than once.
const std::string BOM = "\xEF\xBB\xBF";

// --- the file's head -------------------------------------------------------

TEST(TranslationHead, ReadsTheFileWithAnyByteOrderMarksAndWithTheLanguageAfterTheTexts) {
    const std::string plain = "[language]\ncode = \"de\"\nname = \"Deutsch\"\n\n[text]\n\"Play\" = \"Abspielen\"\n";
    const std::string after =
        "[text]\n\"Play\" = \"Abspielen\"\n\n[language]\ncode = \"de\"\nname = \"Deutsch\"\n";
    const Head german{"de", "Deutsch", std::nullopt};
    // The mark may be missing, single or doubled, and [language] may follow [text]: the head has
    // to be the same for all four.
    for (const std::string& text : {plain, BOM + plain, BOM + BOM + plain, after}) {
        auto head = read_header(text);
        ASSERT_TRUE(head.has_value()) << text << head.error();
        EXPECT_EQ(*head, german);
    }
}

TEST(TranslationHead, ReadsTheFontTheShortFormAndOverlooksOtherKeys) {
    // The short form lists code, name and font in that order. The keys `region` and `version` are
    // unknown and are skipped.
    const struct {
        std::string text;
        Head head;
    } cases[] = {
        {"[language]\ncode = \"ja\"\nname = \"日本語\"\nfont = \"ja\"\nregion = 5\n", {"ja", "日本語", "ja"}},
        {"version = 3\nlanguage = [\"ko\", \"한국어\", \"ko\"]\n", {"ko", "한국어", "ko"}},
    };
    for (const auto& c : cases) {
        auto head = read_header(c.text);
        ASSERT_TRUE(head.has_value()) << head.error();
        EXPECT_EQ(*head, c.head);
    }
}

// The last case breaks the table's own heading, so the parser refuses the text before any field is
// looked for.
TEST(TranslationHead, RefusesAHeadWithoutCodeOrNameAndAFileWithoutOne) {
    const struct {
        std::string text;
        std::string names;
    } cases[] = {
        {"[language]\nname = \"Deutsch\"\n", "missing field `code`"},
        {"[language]\ncode = \"de\"\n[text]\n\"Play\" = \"Abspielen\"\n", "missing field `name`"},
        {"[text]\n\"Play\" = \"Abspielen\"\n", "missing field `language`"},
        {"[language]\ncode = 7\nname = \"x\"\n", "invalid type: integer `7`, expected a string"},
        {"[language\ncode = \"de\"\n", "TOML parse error at line 1"},
    };
    for (const auto& c : cases) {
        auto head = read_header(c.text);
        ASSERT_FALSE(head.has_value()) << c.text;
        EXPECT_NE(head.error().find(c.names), std::string::npos) << head.error();
    }
}

// The brackets after "Play" are never closed, so the file as a whole is not valid TOML. The head
// comes before the damage and is still given, while the table is refused.
TEST(TranslationHead, AHeadThatReadsIsUsedWhateverFollowsIt) {
    const std::string text = "[language]\ncode = \"de\"\nname = \"Deutsch\"\n[text]\n\"Play\" = [[[\n";
    auto head = read_header(text);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->code, "de");
    EXPECT_FALSE(read_text_table(text).has_value());
}

// --- the text table --------------------------------------------------------

TEST(TranslationTexts, ReadsTextsAndPluralPairs) {
    const std::string text = BOM + BOM +
                             "[language]\ncode = \"de\"\nname = \"Deutsch\"\n\n[text]\n"
                             "\"Play\" = \"Abspielen\"\n"
                             "\"Added {n} track\" = { one = \"{n} Titel hinzugefügt\", other = "
                             "\"{n} Titel hinzugefügt (viele)\", note = 1 }\n"
                             "\"{n} dropout\" = { other = \"{n} Aussetzer\", one = 5 }\n";
    // In a plural entry only `one` and `other` count, so `note` is skipped. A `one` that is not
    // text is dropped, and the entry becomes the plain text of `other`, as for "{n} dropout".
    auto table = read_text_table(text);
    ASSERT_TRUE(table.has_value()) << table.error();
    const Translations expected = {
        {"Added {n} track", Plural{"{n} Titel hinzugefügt", "{n} Titel hinzugefügt (viele)"}},
        {"Play", std::string("Abspielen")},
        {"{n} dropout", std::string("{n} Aussetzer")},
    };
    EXPECT_EQ(*table, expected);
    // A file without a [text] part is not an error but an empty table.
    EXPECT_EQ(read_text_table("[language]\ncode = \"de\"\nname = \"Deutsch\"\n")->size(), 0u);
}

TEST(TranslationTexts, ABadEntryRefusesTheWholeFileWithItsMessage) {
    const std::string head = "[language]\ncode = \"de\"\nname = \"Deutsch\"\n[text]\n\"Play\" = \"Abspielen\"\n";
    // These messages are compared whole. The key is quoted in them exactly as it stands in the
    // file, even where it looks like a format field, as in {x:>99999999}. An `other` that is not
    // text is treated like a missing one.
    const struct {
        std::string entry;
        std::string error;
    } cases[] = {
        {"\"Stop\" = 5\n", "\"Stop\" is neither text nor { one, other }"},
        {"\"Mute\" = true\n", "\"Mute\" is neither text nor { one, other }"},
        {"\"Loop\" = [\"a\"]\n", "\"Loop\" is neither text nor { one, other }"},
        {"\"Added {n} track\" = { one = \"{n} Titel\" }\n",
         "\"Added {n} track\" needs `other` (and `one` where the language counts)"},
        {"\"{x:>99999999}\" = { other = 3 }\n",
         "\"{x:>99999999}\" needs `other` (and `one` where the language counts)"},
    };
    for (const auto& c : cases) {
        auto table = read_text_table(head + c.entry);
        ASSERT_FALSE(table.has_value()) << c.entry;
        EXPECT_EQ(table.error(), c.error);
    }
    // The head above already holds "Play", and TOML does not allow the same key twice in a table,
    // so this refusal comes from the parser.
    auto twice = read_text_table(head + "\"Play\" = \"Spielen\"\n");
    ASSERT_FALSE(twice.has_value());
    EXPECT_NE(twice.error().find("TOML parse error"), std::string::npos) << twice.error();
}

}  // namespace

TEST(TranslationTexts, AFileNestedTooDeepIsRefusedByBothReaders) {
    // A key of 10,000 dotted parts (20 KB), in the head's part of the file
    // and among the texts.
    std::string key = "a";
    // Starts at 1 because the key already has its first part: 9,999 more make 10,000 parts in
    // 19,999 characters.
    for (int i = 1; i < 10'000; ++i) key += ".a";
    const std::string head = "[language]\ncode = \"de\"\nname = \"Deutsch\"\n";
    for (const std::string& text : {head + key + " = 1\n[text]\n", head + "[text]\n" + key + " = \"x\"\n"}) {
        const auto header = read_header(text);
        const auto table = read_text_table(text);
        ASSERT_FALSE(table.has_value());
        EXPECT_NE(table.error().find("nested more than 128 levels deep"), std::string::npos) << table.error();
        // True for the first text, where the key stands before [text]: there the head has to be
        // refused too. With the key among the texts, only the table's refusal is checked.
        if (text.find(key) < text.find("[text]")) {
            ASSERT_FALSE(header.has_value());
            EXPECT_NE(header.error().find("nested more than 128 levels deep"), std::string::npos);
        }
    }
}
