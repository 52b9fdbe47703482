#include "app/remote/http_text.hpp"
#include "app/remote/remote_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace {

using kestruneplayer::url_decode;
using kestruneplayer::remote::parse_header_lines;
using kestruneplayer::remote::parse_query;
using Pairs = kestruneplayer::remote::TextPairs;

TEST(RemoteText, UrlDecode) {
    struct Case {
        std::string text, decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"a+b%20c", "a b c"},
        {"%41%6a%2B", "Aj+"},
        {"%C3%A4", "\xC3\xA4"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%", "%zz%"},
        {"%%41", "%A"},
        {"%FF", "\xEF\xBF\xBD"},  // not UTF-8 once decoded
        {"%00", std::string(1, '\0')},
        {"/deck/1+2", "/deck/1 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(url_decode(c.text), c.decoded) << c.text;
}

TEST(RemoteText, Query) {
    EXPECT_EQ(parse_query("a=1&&b&c=x=y"), (Pairs{{"a", "1"}, {"b", ""}, {"c", "x=y"}}));
    EXPECT_EQ(parse_query(""), Pairs{});
    EXPECT_EQ(parse_query("&&"), Pairs{});
    EXPECT_EQ(parse_query("=v&k="), (Pairs{{"", "v"}, {"k", ""}}));
    EXPECT_EQ(parse_query("n%61me=a+b%26c&key=%FF"),
              (Pairs{{"name", "a b&c"}, {"key", "\xEF\xBF\xBD"}}));
}

TEST(RemoteText, HeaderLines) {
    const std::string head =
        "GET / HTTP/1.1\r\n"
        "Host: x:1\r\n"
        "no colon here\r\n"
        "Content-Length :  12 \r\n"
        "X-Empty:\r\n"
        ": nameless";
    EXPECT_EQ(
        parse_header_lines(head),
        (Pairs{{"Host", "x:1"}, {"Content-Length", "12"}, {"X-Empty", ""}, {"", "nameless"}}));
    // The request line is never a header, even with a colon in its target.
    EXPECT_EQ(parse_header_lines("GET http://host:80/ HTTP/1.1\r\nA: b"), (Pairs{{"A", "b"}}));
    EXPECT_EQ(parse_header_lines(""), Pairs{});
}

TEST(RemoteKey, TenCharactersOfTheAlphabet) {
    const std::string alphabet(kestruneplayer::RANDOM_NAME_ALPHABET);
    EXPECT_EQ(alphabet.size(), 31u);
    for (const char c : std::string("ilo01")) EXPECT_EQ(alphabet.find(c), std::string::npos) << c;

    std::set<std::string> seen;
    std::array<int, 31> counts{};
    constexpr int DRAWS = 10'000;
    for (int i = 0; i < DRAWS; ++i) {
        const std::string key = kestruneplayer::random_name();
        ASSERT_EQ(key.size(), 10u);
        for (const char c : key) {
            const std::size_t at = alphabet.find(c);
            ASSERT_NE(at, std::string::npos) << key;
            ++counts[at];
        }
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), std::size_t{DRAWS});

    // Every character about equally often. A modulo bias (bytes taken mod 31)
    // would give eight characters one ninth more: chi-square in the
    // hundreds. For 30 degrees of freedom, 90 is passed by chance about once
    // in ten million runs.
    const double expected = DRAWS * 10.0 / 31.0;
    double chi = 0;
    for (const int n : counts) chi += (n - expected) * (n - expected) / expected;
    EXPECT_LT(chi, 90.0);
}

}  // namespace
