/*
 * Pins down three strict less-than orders, for texts, pairs of texts and file paths, both by
 * direct calls and by sorting short lists. The sorting helpers take their list by value, use a
 * stable sort and give back plain strings, so equivalent entries show the order they came in.
 */
#include "core/sort_orders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ks_core::cmp_file_stem_lt;
using ks_core::cmp_lowercase_lt;
using ks_core::cmp_lowercase_pair_lt;
using Path = std::filesystem::path;

std::vector<std::string> sorted_texts(std::vector<std::string> texts) {
    std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return ks_core::cmp_lowercase_lt(a, b);
    });
    return texts;
}

std::vector<std::string> sorted_paths(std::vector<std::string> names,
                                      bool (*lt)(const Path&, const Path&)) {
    std::vector<Path> paths(names.begin(), names.end());
    std::stable_sort(paths.begin(), paths.end(), lt);
    std::vector<std::string> out;
    for (const Path& p : paths) out.push_back(p.native());
    return out;
}

using Texts = std::vector<std::string>;

TEST(SortOrders, LowerCaseThenBytes) {
    EXPECT_EQ(sorted_texts({"cherry", "Banana", "apple"}), (Texts{"apple", "Banana", "cherry"}));
    // Equal texts keep the order they were collected in.
    EXPECT_EQ(sorted_texts({"ab", "Ab", "AB"}), (Texts{"ab", "Ab", "AB"}));
    EXPECT_EQ(sorted_texts({"AB", "ab", "Ab"}), (Texts{"AB", "ab", "Ab"}));
    // Neither text is less than the other, so they are equivalent. A tie-break on the original
    // bytes would make one of these true and reorder the lists above.
    EXPECT_FALSE(ks_core::cmp_lowercase_lt("Ab", "ab"));
    EXPECT_FALSE(ks_core::cmp_lowercase_lt("ab", "Ab"));
    // Ä lower-cases to ä, whose bytes are above every ASCII letter.
    EXPECT_EQ(sorted_texts({"\xC3\x84rger", "zebra"}), (Texts{"zebra", "\xC3\x84rger"}));
    // A prefix comes first.
    EXPECT_EQ(sorted_texts({"mix 2", "Mix"}), (Texts{"Mix", "mix 2"}));
    // Greek capitals sort among their small letters, not before ASCII ones.
    EXPECT_TRUE(ks_core::cmp_lowercase_lt("z", "\xCE\xA3"));
    // Nothing is less than itself: std::stable_sort needs a strict order.
    EXPECT_FALSE(ks_core::cmp_lowercase_lt("", ""));
    EXPECT_TRUE(ks_core::cmp_lowercase_lt("", "a"));
}

TEST(SortOrders, PairComparesTheSecondKeyOnlyOnEqualFirstKeys) {
    using ks_core::TextKeys;
    // "bass" before "drums" decides; the second keys, z and a, would say the opposite.
    EXPECT_TRUE(ks_core::cmp_lowercase_pair_lt(TextKeys{"Bass", "z"}, TextKeys{"drums", "a"}));
    EXPECT_TRUE(ks_core::cmp_lowercase_pair_lt(TextKeys{"bass", "A"}, TextKeys{"BASS", "b"}));
    EXPECT_FALSE(ks_core::cmp_lowercase_pair_lt(TextKeys{"bass", "B"}, TextKeys{"BASS", "b"}));
    EXPECT_FALSE(ks_core::cmp_lowercase_pair_lt(TextKeys{"drums", "a"}, TextKeys{"Bass", "z"}));
    // Whole first keys: "a" + "b" is not "ab" + "".
    EXPECT_TRUE(ks_core::cmp_lowercase_pair_lt(TextKeys{"a", "b"}, TextKeys{"ab", ""}));
}

TEST(SortOrders, FileStem) {
    // The stems are "Snare", "kick", "clap" and "..", which has no extension to lose. The dot
    // (0x2E) sorts before the letters, and "Snare" comes last because its case is ignored.
    EXPECT_EQ(sorted_paths({"/k/Snare.wav", "/a/kick.wav", "/z/clap", "/x/.."},
                           &ks_core::cmp_file_stem_lt),
              (Texts{"/x/..", "/z/clap", "/a/kick.wav", "/k/Snare.wav"}));
    // Folders do not count, only the stem.
    EXPECT_TRUE(ks_core::cmp_file_stem_lt("/z/a.wav", "/a/b.wav"));
}

}  // namespace
