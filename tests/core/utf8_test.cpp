/*
 * Checks UTF-8 from both sides: whole texts judged and repaired, and single characters decoded at
 * an offset and written back. Both tables hold overlong forms, surrogates and sequences cut short,
 * which must be refused although their bytes look like UTF-8.
 */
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
    // U+FFFD written as UTF-8. In the rows below each refused byte gets its own, so the two bytes
    // left of a cut sequence become two marks.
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

TEST(Utf8, DecodesOneCharacterAtATimeAndWritesItBack) {
    struct Case {
        std::string text;
        char32_t code_point;
        std::size_t length;  // 0: not UTF-8
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x8E\xB5", 0x1F3B5, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\x80", 0xFFFD, 0},              // continuation byte alone
        {"\xE0\x80\x80", 0xFFFD, 0},    // overlong
        {"\xED\xBF\xBF", 0xFFFD, 0},    // surrogate
        {"\xF0\x9F\x8E", 0xFFFD, 0},    // cut short
        {"\xC3\x41", 0xFFFD, 0},         // no continuation
    };
    for (const Case& c : cases) {
        // The character starts at offset 1, so a decoder that ignored the offset would return the
        // bracket.
        const std::string text = "<" + c.text;
        const ks_core::Utf8Char d = ks_core::decode_utf8(text, 1);
        EXPECT_EQ(d.code_point, c.code_point) << c.text;
        EXPECT_EQ(d.length, c.length) << c.text;
        // A refused sequence can't make the round trip: U+FFFD would be written as its own three
        // bytes.
        if (d.length == 0) continue;
        std::string back;
        ks_core::append_utf8(back, d.code_point);
        EXPECT_EQ(back, c.text);
    }
    // Each byte is its own code point, so 0x80 becomes the control character U+0080, not a euro
    // sign.
    EXPECT_EQ(ks_core::latin1_to_utf8("caf\xE9 \x80"), "caf\xC3\xA9 \xC2\x80");
}

}  // namespace
