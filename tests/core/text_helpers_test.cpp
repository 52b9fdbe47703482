/*
 * Checks small text helpers on ordinary and edge input: capitalizing, two number readers of
 * different strictness, and the FNV-1a hashes. The colon reader drops the pieces it can't read and
 * goes on, while parse_whole refuses the whole text.
 */
#include "core/text_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using ks_core::capitalize_first;
using ks_core::parse_colon_numbers;

TEST(TextHelpers, CapitalizeFirst) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"vocals", "Vocals"},
        {"\xC3\xA9lan", "\xC3\x89lan"},  // élan → Élan
        {"\xC3\x9F"
         "a",
         "SSa"},  // ß → SS
        {"2 drums", "2 drums"},
        {"Bass", "Bass"},
        {"", ""},
        {"\xFF"
         "abc",
         "\xFF"
         "abc"},                     // not UTF-8: unchanged
        {"\xEF\xAC\x80x", "FFx"},    // the ligature ﬀ
        {"a\xC3\xA9", "A\xC3\xA9"},  // only the first character changes
    };
    for (const Case& c : cases) EXPECT_EQ(ks_core::capitalize_first(c.text), c.expected) << c.text;
}

TEST(TextHelpers, ColonNumbers) {
    using V = std::vector<std::int64_t>;
    // "x" and the empty piece between the two colons are dropped without leaving a gap; a plus
    // sign is accepted.
    EXPECT_EQ(ks_core::parse_colon_numbers("1:x:-2::+3"), (V{1, -2, 3}));
    EXPECT_EQ(ks_core::parse_colon_numbers(""), V{});
    // A lone sign, two signs, a trailing letter and a leading space each spoil their piece, so
    // just 5 is left.
    EXPECT_EQ(ks_core::parse_colon_numbers("-:+:+-3:3a: 4:5"), V{5});
    EXPECT_EQ(ks_core::parse_colon_numbers("9223372036854775807:-9223372036854775808"),
              (V{INT64_MAX, INT64_MIN}));
    // One past either end of the range is dropped, not clamped or wrapped.
    EXPECT_EQ(ks_core::parse_colon_numbers("9223372036854775808:-9223372036854775809:7"), V{7});
    // Leading zeros stay decimal: 0042 is 42, not octal 34.
    EXPECT_EQ(ks_core::parse_colon_numbers("12:0042"), (V{12, 42}));
}

TEST(TextHelpers, AWholeNumberOrNone) {
    using ks_core::parse_whole;
    EXPECT_EQ(parse_whole<std::uint64_t>("42"), 42u);
    EXPECT_EQ(parse_whole<std::int64_t>("-7"), -7);
    EXPECT_EQ(parse_whole<std::uint16_t>("65535"), 65535u);
    EXPECT_EQ(parse_whole<double>("2.5"), 2.5);
    // Unlike in the colon reader, "+1" is refused. 65536 is one past the 16-bit range.
    for (const char* bad : {"", " 1", "1 ", "+1", "-1", "1x", "0x10", "65536"})
        EXPECT_FALSE(parse_whole<std::uint16_t>(bad)) << bad;
    // The result must be finite, and 1e999 is too large for a double.
    for (const char* bad : {"inf", "nan", "-inf", "1e999", "1.5.2", "."})
        EXPECT_FALSE(parse_whole<double>(bad)) << bad;
}

TEST(TextHelpers, NameHashIsFnv1aOfTheTextAsItIs) {
    // Published FNV-1a values.
    EXPECT_EQ(ks_core::fnv1a32(""), 0x811c9dc5u);
    EXPECT_EQ(ks_core::fnv1a32("a"), 0xe40c292cu);
    EXPECT_EQ(ks_core::fnv1a32("foobar"), 0xbf9cf968u);
    // With no byte mixed in, the hash is FNV's starting value.
    EXPECT_EQ(ks_core::fnv1a64(""), 0xcbf29ce484222325u);
    EXPECT_EQ(ks_core::fnv1a64("a"), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(ks_core::fnv1a64("foobar"), 0x85944171f73967e8u);
    // Paths are told apart by letter case.
    EXPECT_EQ(ks_core::name_hash32("foobar"), 0xbf9cf968u);
    EXPECT_NE(ks_core::name_hash32("FooBar"), ks_core::name_hash32("foobar"));
    EXPECT_NE(ks_core::name_hash32("\xC3\x84"), ks_core::name_hash32("\xC3\xA4"));
}

}  // namespace
