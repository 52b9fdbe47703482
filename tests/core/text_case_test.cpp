#include "core/text_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextCase, FullUnicodeMappings) {
    struct Case {
        std::string text, lower, upper;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Mix 2", "mix 2", "MIX 2"},
        {"\xC3\x84rger", "\xC3\xA4rger", "\xC3\x84RGER"},  // Ärger
        {"stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e",
         "STRASSE"},  // ß becomes two letters
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",  // ΟΔΟΣ: final sigma
         "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
        {"\xCE\xA3 x", "\xCF\x83 x", "\xCE\xA3 X"},        // a lone Σ is no word end
        {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},             // İ: i and a combining dot
        {"\xE3\x81\x82", "\xE3\x81\x82", "\xE3\x81\x82"},  // あ has no case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ks_core::lower_case(c.text), c.lower) << c.text;
        EXPECT_EQ(ks_core::upper_case(c.text), c.upper) << c.text;
    }
}

TEST(TextCase, BytesThatAreNotUtf8StayAsTheyAre) {
    EXPECT_EQ(ks_core::lower_case("A\xFF\xC3Z\xC3\x84"), "a\xFF\xC3z\xC3\xA4");
    EXPECT_EQ(ks_core::upper_case("a\xFF"
                                  "b"),
              "A\xFF"
              "B");
}

TEST(TextCase, NameKeysMatchNamesThatReadTheSame) {
    const std::string host = ks_core::name_key("Host");
    EXPECT_EQ(host, "host");
    EXPECT_EQ(ks_core::name_key("HOST"), host);
    EXPECT_EQ(ks_core::name_key("\xEF\xBC\xA8\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94"),
              host);                                        // fullwidth
    EXPECT_EQ(ks_core::name_key("Ho\xC2\xADst"), host);     // a soft hyphen inside
    EXPECT_EQ(ks_core::name_key("\xE2\x84\x8Cost"), host);  // ℌ, a letterlike H
    EXPECT_EQ(ks_core::name_key("Stra\xC3\x9F"
                                "e"),
              "strasse");
    EXPECT_NE(ks_core::name_key("Hosts"), host);
    EXPECT_EQ(ks_core::name_key("\xEF\xBC\xA0"), "@");       // a fullwidth at sign
    EXPECT_EQ(ks_core::name_key("A\xFF"), "a\xEF\xBF\xBD");  // not UTF-8: U+FFFD
}

}  // namespace
