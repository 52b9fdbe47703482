// Reading around syntax errors: each case a small document with its faults,
// what parses of it written as the TOML it should equal, where the fault is
// said to be and which tables are said to be left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/toml/toml_recover.hpp"

namespace {

namespace toml = ks_core::settings::toml;

struct Case {
    const char* name;
    const char* text;
    const char* kept;  // nullptr: nothing can be read
    std::uint32_t line;    // of the first fault
    std::uint32_t column;  // of the first fault; 0: not checked
    bool unclosed;
    std::vector<std::string> left_out;  // headers, "" for the keys before the first one
};

TEST(TomlRecover, AFaultCostsTheTableItStandsInAndTheRestIsRead) {
    const Case cases[] = {
        {"a stray line in a table", "[a]\nx = 1\n[b]\ny = 2\noops\nz = 3\n[c]\nw = 4\n",
         "[a]\nx = 1\n[b]\n[c]\nw = 4\n", 5, 0, false, {"[b]"}},
        {"a stray line before the first header", "v = 1\noops\n[a]\nx = 1\n", "[a]\nx = 1\n", 2, 0, false, {""}},
        {"a comment and white space around headers", "  [ a . \"b c\" ]  # note\nx = 1\n[d]\n= 2\nk = 1\n",
         "[a.\"b c\"]\nx = 1\n[d]\n", 4, 0, false, {"[d]"}},
        {"a table defined twice", "[a]\nx = 1\n[b]\ny = 1\n[a]\nx = 2\n", "[a]\nx = 1\n[b]\ny = 1\n", 5, 0, false,
         {"[a]"}},
        {"an element of an array of tables with a table of its own",
         "[[m]]\nport = \"A\"\n[m.control]\ncc = 1\n"
         "[[m]]\nport = \"B\"\n[m.control]\ncc = 2 2\n"
         "[[m]]\nport = \"C\"\n[m.control]\ncc = 3\n[n]\nk = 1\n",
         "[[m]]\nport = \"A\"\n[m.control]\ncc = 1\n[[m]]\n"
         "[[m]]\nport = \"C\"\n[m.control]\ncc = 3\n[n]\nk = 1\n",
         8, 0, false, {"[[m]]"}},
        {"a nested array's rows are not headers", "[a]\nrows = [\n  [1, 2],\n  [\"x\"],\n]\noops\n[b]\ny = 1\n",
         "[a]\n[b]\ny = 1\n", 6, 0, false, {"[a]"}},
        {"a multi-line text holding a line like a header",
         "[a]\ns = \"\"\"\n[not a header]\n\"\"\"\n[b]\noops\n[c]\nw = 1\n",
         "[a]\ns = \"[not a header]\\n\"\n[b]\n[c]\nw = 1\n", 6, 0, false, {"[b]"}},
        {"a bad element of an array that is closed", "[a]\nx = [\n  1,\n  oops,\n]\n[b]\ny = 1\n",
         "[a]\n[b]\ny = 1\n", 4, 0, false, {"[a]"}},
        {"a value cut off at the end", "[a]\nx = 1\n[b]\ny = \"open\n", "[a]\nx = 1\n[b]\n", 4, 0, false, {"[b]"}},
        // A value opened and never closed swallows the lines below it, the
        // headers too: only its own table goes, and the fault is where it
        // starts.
        {"an array never closed, the last line of its table",
         "[a]\nx = 1\nlist = [\n[b]\ny = 2\n[c]\nz = 3\n", "[a]\n[b]\ny = 2\n[c]\nz = 3\n", 3, 8, true, {"[a]"}},
        {"a text in three double quotes never closed", "[a]\nx = 1\n[b]\nnote = \"\"\"\n[c]\nz = 3\n[d]\nw = 4\n",
         "[a]\nx = 1\n[b]\n[c]\nz = 3\n[d]\nw = 4\n", 4, 8, true, {"[b]"}},
        {"a text in three single quotes never closed", "v = 1\n[a]\nnote = '''\n[b]\ny = '''x'''\n[c]\nz = 3\n",
         "v = 1\n[a]\n[b]\ny = 'x'\n[c]\nz = 3\n", 3, 8, true, {"[a]"}},
        {"an array never closed in the last table", "[a]\nx = 1\n[b]\ny = [1,\n  2,\n# the end\n",
         "[a]\nx = 1\n[b]\n", 4, 5, true, {"[b]"}},
        {"an array never closed inside an element of an array of tables",
         "[[m]]\nport = \"A\"\n[[m]]\nport = \"B\"\npads = [\n[[m]]\nport = \"C\"\n[n]\nk = 1\n",
         "[[m]]\nport = \"A\"\n[[m]]\n[[m]]\nport = \"C\"\n[n]\nk = 1\n", 5, 8, true, {"[[m]]"}},
        {"an unclosed array and a stray line below it", "[a]\nx = [\n[b]\ny = 2\n[c]\noops\n[d]\nw = 4\n",
         "[a]\n[b]\ny = 2\n[c]\n[d]\nw = 4\n", 2, 5, true, {"[a]", "[c]"}},
        {"nothing readable", "oops\n", nullptr, 1, 0, false, {""}},
        {"only broken tables", "[a]\noops\n[b]\nx = [\n", nullptr, 2, 0, false, {"[a]", "[b]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(toml::parse(c.text)) << "the case has a fault";
        const auto got = toml::parse_around_errors(c.text);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first.where.line, c.line) << got->first.message;
        if (c.column) {
            EXPECT_EQ(got->first.where.column, c.column);
        }
        EXPECT_EQ(got->first.unclosed(), c.unclosed) << got->first.message;
        std::vector<std::string> left;
        for (const auto& t : got->left_out) left.push_back(t.header);
        EXPECT_EQ(left, c.left_out);
        if (!c.kept) {
            EXPECT_FALSE(got->root);
            continue;
        }
        const auto want = toml::parse(c.kept);
        ASSERT_TRUE(want) << want.error().display(c.kept);
        ASSERT_TRUE(got->root);
        EXPECT_EQ(*got->root, *want);
    }
}

TEST(TomlRecover, ATextThatParsesHasNothingToRecover) {
    EXPECT_FALSE(toml::parse_around_errors("[a]\nx = [\n  1,\n]\n"));
}

// Past the bound on whole tries, every table that parses is still kept: here
// 200 damaged tables between 201 sound ones, elements of an array of tables
// among them (a damaged one stays as an empty element), a table defined twice
// and a value never closed.
TEST(TomlRecover, ManyDamagedTablesKeepEveryTableThatParses) {
    std::string text = "version = 1\n";
    std::string want = "version = 1\n";
    std::vector<std::string> lost;
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        text += "[good" + n + "]\nx = " + n + "\n[bad" + n + "]\nx = 1\noops " + n + "\n";
        want += "[good" + n + "]\nx = " + n + "\n[bad" + n + "]\n";
        lost.push_back("[bad" + n + "]");
        text += "[[list]]\nv = " + n + "\n[list.sub]\nw = " + n + "\n[[list]]\nv = = " + n + "\n";
        want += "[[list]]\nv = " + n + "\n[list.sub]\nw = " + n + "\n[[list]]\n";
        lost.push_back("[[list]]");
    }
    text += "[good0]\ny = 2\n";  // defined twice: does not fit with the first
    lost.push_back("[good0]");
    text += "[last]\nz = 1\n[open]\nq = [\n[after]\nk = 1\n";
    want += "[last]\nz = 1\n[open]\n[after]\nk = 1\n";
    lost.push_back("[open]");

    const auto got = toml::parse_around_errors(text);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->root);
    const auto expected = toml::parse(want);
    ASSERT_TRUE(expected) << expected.error().display(want);
    EXPECT_EQ(*got->root, *expected);
    EXPECT_EQ(got->first.where.line, 6u) << "the first stray line";
    std::vector<std::string> left;
    for (const auto& t : got->left_out) left.push_back(t.header);
    EXPECT_EQ(left, lost);
    // Each element left out is named by its own header's line.
    EXPECT_EQ(got->left_out[1].line, 11u);
    EXPECT_TRUE(got->left_out[1].element);
    // The values keep the places they have in the file.
    const auto& last = got->root->table()->at("last").table()->at("z");
    ASSERT_TRUE(last.position());
    EXPECT_EQ(last.position()->line, static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n') - 4));
}

}  // namespace
