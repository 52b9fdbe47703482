/*
 * Checks that dotted text yields one 64-bit number per part, with unreadable parts becoming 0.
 */
#include "app/update/version_numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kestruneplayer::update::version_numbers;

TEST(VersionNumbers, DotSeparatedWholeNumbers) {
    using V = std::vector<std::uint64_t>;
    // Twenty nines overflow to 0, where wrapping would leave another value.
    EXPECT_EQ(version_numbers("1..x.+4." + std::string(20, '9')), (V{1, 0, 0, 4, 0}));
    EXPECT_EQ(version_numbers("2.10.3"), (V{2, 10, 3}));
    EXPECT_EQ(version_numbers(""), V{0});
    EXPECT_EQ(version_numbers("-1.+.1a"), (V{0, 0, 0}));
    // One past the maximum gives 0, not the maximum.
    EXPECT_EQ(version_numbers("18446744073709551615.18446744073709551616"), (V{UINT64_MAX, 0}));
}

}  // namespace
