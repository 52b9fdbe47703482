/*
 * Compares the two SipHash entry points with known values: the streaming hasher fed byte by byte,
 * and the one-call siphash13 over whole inputs of 1 to 63 bytes.
 */
#include "core/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(SipHash, ReferenceVectorOfSipHash24) {
    // The reference implementation's vector: key 00..0f, message 00..0e.
    ks_core::SipHasher<2, 4> h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    // Fifteen bytes make one full eight-byte word and seven left over, which share the last word
    // with the length byte.
    for (int i = 0; i < 15; ++i) h.write_u8(static_cast<std::uint8_t>(i));
    EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);
    // finish() leaves the state usable.
    EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, SipHash13Vectors) {
    // Reference values: CPython's SipHash-1-3 with both keys 0 (PYTHONHASHSEED=0).
    struct Case {
        std::vector<std::uint8_t> input;
        std::uint64_t hash;
    };
    auto range = [](int n) {
        std::vector<std::uint8_t> v;
        for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(i));
        return v;
    };
    const Case cases[] = {
        {{0xFF}, 0x30406ea523c53defull},    {{1, 2, 3, 4, 5, 6, 7}, 0xb1cd85cc334196faull},
        {range(8), 0xead411e67ebe2eeaull},  {range(15), 0xf30eb725bb91c9eaull},
        {range(16), 0x8972188433a5c5b7ull}, {range(63), 0x385d3e39e5f37359ull},
    };
    // The input's length labels a failure, as it differs in each row.
    for (const Case& c : cases) EXPECT_EQ(ks_core::siphash13(0, 0, c.input), c.hash) << c.input.size();
}

}  // namespace
