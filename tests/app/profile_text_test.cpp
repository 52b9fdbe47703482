/*
 * Feeds literal text to two parsers, one pulling labelled https links out of lines, the other
 * splitting a genre list, and compares whole results, so order and count matter too.
 */
#include "app/radio/profile_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kestruneplayer::radio::parse_genres;
using kestruneplayer::radio::parse_profile_links;
using kestruneplayer::radio::StationLink;
using Links = std::vector<StationLink>;
using Texts = std::vector<std::string>;

TEST(StationProfile, Links) {
    const std::string text =
        "Home page - https://example.org/a b\n"
        "  https://bare.example  \r\n"
        "no link here http://plain.example\n"
        "Shop |:- https://shop.example/x\xE3\x80\x80tail\n"  // ideographic space ends the address
        "Mix - : https://m.example\n"
        "https://c.example/\xC2\xA9\xC2\xA0" "after\n"  // © stays, a no-break space ends it
        "\n"
        "Two https://one.example https://two.example";
    // At most one link comes from a line, so the second address after "Two" is dropped. The
    // separator run "|:-" goes whole, but in "Mix - :" the space shields the dash, leaving "Mix
    // -".
    EXPECT_EQ(parse_profile_links(text), (Links{{"Home page", "https://example.org/a"},
                                                {"", "https://bare.example"},
                                                {"Shop", "https://shop.example/x"},
                                                {"Mix -", "https://m.example"},
                                                {"", "https://c.example/\xC2\xA9"},
                                                {"Two", "https://one.example"}}));
    EXPECT_TRUE(parse_profile_links("").empty());
    // The scheme is matched in lower case only.
    EXPECT_TRUE(parse_profile_links("HTTPS://loud.example").empty());
}

TEST(StationProfile, Genres) {
    EXPECT_EQ(parse_genres("house ; techno, ,  "), (Texts{"house", "techno"}));
    EXPECT_EQ(parse_genres(""), Texts{});
    // The literal is split because \x80 would otherwise take the d of "dub" as a hex digit.
    EXPECT_EQ(parse_genres("drum & bass;\xE3\x80\x80"
                           "dub\xC2\xA0"),
              (Texts{"drum & bass", "dub"}));
}

}  // namespace
