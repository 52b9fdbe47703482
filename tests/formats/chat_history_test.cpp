/*
 * Checks that chat history text is refused whole when one record is malformed, and that a written
 * entry reads back equal.
 */
#include "formats/chat_history/history.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace h = ks_formats::chat_history;

TEST(ChatHistoryFile, TheReaderIsStrict) {
    EXPECT_EQ(h::file_name("a"), "af63dc4c8601ec8c.json");
    EXPECT_TRUE(h::read_history(" [] \n")->empty());
    // An unknown key is skipped, and `with`, `host`, `mine`, `notice` and `bot` may be absent.
    const auto one = h::read_history(R"([{"at":5,"nick":"a","avatar":1,"text":"t","extra":[1,2]}])");
    ASSERT_TRUE(one);
    EXPECT_FALSE((*one)[0].with);
    // Refused in turn: no list, a repeated key, avatar 300, a one-element `with`, trailing text, a
    // number as record.
    for (const char* bad : {R"({"at":1})", R"([{"at":1,"nick":"a","avatar":1,"text":"t","at":2}])",
                            R"([{"at":1,"nick":"a","avatar":300,"text":"t"}])",
                            R"([{"at":1,"nick":"a","avatar":1,"text":"t","with":[1]}])", "[] x", "[1]"})
        EXPECT_FALSE(h::read_history(bad)) << bad;
    h::Entry e;
    e.at = 9;
    e.nick = "n";
    e.text = "t";
    e.with.emplace(4, "w");
    e.bot = true;
    const std::string written = h::write_history(std::vector<h::Entry>{e});
    EXPECT_EQ(written,
              R"([{"at":9,"nick":"n","avatar":0,"text":"t","host":false,"mine":false,"with":[4,"w"],"notice":false,"bot":true}])");
    EXPECT_EQ(h::read_history(written)->at(0), e);
}

}  // namespace
