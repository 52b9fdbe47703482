// Reading around syntax errors: each case a small document with its faults,
// and what parses of it written as the TOML it should equal.
#include <gtest/gtest.h>

#include <string>

#include "core/settings/toml/toml_recover.hpp"

namespace {

namespace toml = ks_core::settings::toml;

struct Case {
    const char* name;
    const char* text;
    const char* kept;  // nullptr: nothing can be read
};

TEST(TomlRecover, AFaultCostsTheTableItStandsInAndTheRestIsRead) {
    const Case cases[] = {
        {"a stray line in a table", "[a]\nx = 1\n[b]\ny = 2\noops\nz = 3\n[c]\nw = 4\n",
         "[a]\nx = 1\n[b]\n[c]\nw = 4\n"},
        {"a stray line before the first header", "v = 1\noops\n[a]\nx = 1\n", "[a]\nx = 1\n"},
        {"a comment and white space around headers", "  [ a . \"b c\" ]  # note\nx = 1\n[d]\n= 2\n",
         "[a.\"b c\"]\nx = 1\n[d]\n"},
        {"a table defined twice", "[a]\nx = 1\n[b]\ny = 1\n[a]\nx = 2\n", "[a]\nx = 1\n[b]\ny = 1\n"},
        {"an element of an array of tables with a table of its own",
         "[[m]]\nport = \"A\"\n[m.control]\ncc = 1\n"
         "[[m]]\nport = \"B\"\n[m.control]\ncc = 2 2\n"
         "[[m]]\nport = \"C\"\n[m.control]\ncc = 3\n[n]\nk = 1\n",
         "[[m]]\nport = \"A\"\n[m.control]\ncc = 1\n[[m]]\n"
         "[[m]]\nport = \"C\"\n[m.control]\ncc = 3\n[n]\nk = 1\n"},
        {"a nested array's rows are not headers", "[a]\nrows = [\n  [1, 2],\n  [\"x\"],\n]\noops\n[b]\ny = 1\n",
         "[a]\n[b]\ny = 1\n"},
        {"a value cut off at the end", "[a]\nx = 1\n[b]\ny = \"open\n", "[a]\nx = 1\n[b]\n"},
        {"nothing readable", "oops\n", nullptr},
        {"only broken tables", "[a]\noops\n", "[a]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(toml::parse(c.text)) << "the case has a fault";
        const auto kept = toml::parse_around_errors(c.text);
        if (!c.kept) {
            EXPECT_FALSE(kept);
            continue;
        }
        const auto want = toml::parse(c.kept);
        ASSERT_TRUE(want) << want.error().display(c.kept);
        ASSERT_TRUE(kept);
        EXPECT_EQ(*kept, *want);
    }
}

TEST(TomlRecover, ADocumentOfManyFaultsGivesUpAfterABoundedNumberOfTries) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "[t" + std::to_string(i) + "]\noops\n";
    text += "[last]\nx = 1\n";
    EXPECT_FALSE(toml::parse_around_errors(text));
}

}  // namespace
