#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, ValidityAndLossyRepair) {
    struct Case {
        std::string text;
        bool valid;
        std::string lossy;
    };
    const std::string bad = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"a\xFFz", false, "a" + bad + "z"},
        {"\xC0\xAF", false, bad + bad},                  // overlong '/'
        {"\xED\xA0\x80", false, bad + bad + bad},        // surrogate
        {"\xF4\x90\x80\x80", false, bad + bad + bad + bad},  // past U+10FFFF
        {"x\xE2\x82", false, "x" + bad + bad},           // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ks_core::valid_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(ks_core::lossy_utf8(c.text), c.lossy) << c.text;
    }
}

}  // namespace
