// Parsing the developer switch's words.

#include <gtest/gtest.h>

#include "app/ui/dialogs/dev_open.hpp"

namespace {

using kestruneplayer::ui::dialogs::DevWord;
using kestruneplayer::ui::dialogs::parse_dev_open;

TEST(DevOpen, WordsAreSplitTrimmedAndKeptInOrder) {
    struct Case {
        const char* value;
        std::vector<DevWord> words;
    };
    const Case cases[] = {
        {" eq , help ", {{"eq", ""}, {"help", ""}}},
        {"eq,eq", {{"eq", ""}, {"eq", ""}}},
        {"dj:9/x/0", {{"dj", "9/x/0"}}},
        {"sound:bass:ACID LINE", {{"sound", "bass:ACID LINE"}}},
        {"settings:ra@1.5,Help", {{"settings", "ra@1.5"}, {"Help", ""}}},
        // 2 to 12 characters only.
        {"x,thirteenchars,twelve_chars", {{"twelve_chars", ""}}},
        {"", {}},
        {",,", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_dev_open(c.value), c.words) << c.value;
}

}  // namespace
