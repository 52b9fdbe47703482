/*
 * Checks the stream's Base64 encoder and decoder with known pairs, all byte values, lenient and
 * refused input, and the text lengths of fixed-size values. A decode result tests false when the
 * text is refused, which keeps a refusal apart from a valid decode to no bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/base64.hpp"

namespace {

using ks_stream::base64_decode;
using ks_stream::base64_encode;

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(Base64, EncodesTheRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(std::string_view(plain)), encoded) << plain;
        const auto back = base64_decode(encoded);
        ASSERT_TRUE(back) << encoded;
        EXPECT_EQ(as_text(*back), plain);
    }
}

TEST(Base64, EncodesEveryByteValueAndReadsItBack) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const std::string text = base64_encode(all);
    // 256 bytes are 85 groups of three and one byte over, so 86 groups of four characters, the
    // last padded.
    EXPECT_EQ(text.size(), 344u);
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos);
    EXPECT_EQ(base64_decode(text), all);
}

TEST(Base64, ReadsLenientlyWherePaddingAndLeftoverBitsDiffer) {
    // Padding may be missing, short or excessive, and bits that fill no byte are dropped. "YR=="
    // carries 12 bits, of which the first eight are 'a'; the last four differ from those of "YQ=="
    // and are ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"YWI", "ab"}, {"YWI=", "ab"}, {"YWI====", "ab"}, {"YQ", "a"},
        {"YR==", "a"}, {"", ""},       {"=", ""},         {"====", ""},
    };
    for (const auto& [text, plain] : cases) {
        const auto bytes = base64_decode(text);
        ASSERT_TRUE(bytes) << text;
        EXPECT_EQ(as_text(*bytes), plain) << text;
    }
    const auto six = base64_decode("YWJjZA");
    ASSERT_TRUE(six);
    EXPECT_EQ(six->size(), 4u);
}

TEST(Base64, RefusesWhatIsNotBase64) {
    // The reasons differ: whitespace, the URL-safe characters '-' and '_', data after padding,
    // bytes outside ASCII, and a length such as 5 or 1, where the last character's six bits can't
    // make a byte.
    for (const char* text :
         {"YW J=", "YWJj\nYWJj", "YW-_", "YW=I", "YWJjZ", "A", "YWJj\xC3\xA9", "YW\tI", "Y==Q"}) {
        EXPECT_FALSE(base64_decode(text)) << text;
    }
}

TEST(Base64, GivesKeysAndNoncesTheirWireLength) {
    std::vector<std::uint8_t> key(65, 0x42);
    key[0] = 4;
    const auto key_text = base64_encode(key);
    // 65 bytes are 21 groups of three and two over: 22 x 4 = 88 characters with a single '='.
    // Twelve bytes divide evenly, so the nonce has none.
    EXPECT_EQ(key_text.size(), 88u);
    EXPECT_EQ(key_text.back(), '=');
    EXPECT_NE(key_text[86], '=');
    const auto nonce_text = base64_encode(std::vector<std::uint8_t>(12, 7));
    EXPECT_EQ(nonce_text.size(), 16u);
    EXPECT_EQ(nonce_text.find('='), std::string::npos);
}

}  // namespace
