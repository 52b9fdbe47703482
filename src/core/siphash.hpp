/*
 * Computes a keyed 64-bit hash by packing bytes into words, lowest byte first, and mixing each
 * word into four state words. All input passes through write_u8, which gathers a partial word in
 * tail_ and hands it to compress when eight bytes are in. How the input is split between calls
 * therefore does not change the result.
 */
#pragma once
// SipHash with a chosen number of rounds, fed incrementally; finish() can be
// asked at any point and the state takes more input afterwards.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ks_core {

template <int C, int D>
class SipHasher {
public:
    explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(std::string_view bytes) {
        for (const char c : bytes) write_u8(static_cast<std::uint8_t>(c));
    }
    void write_u8(std::uint8_t byte) {
        // The low three bits of length_ pick the slot: the tenth byte arrives with length_ 9, so
        // it goes to slot 1, shifted by 8. The |= needs that slot to be zero, which is why tail_
        // is cleared after each full word.
        tail_ |= std::uint64_t(byte) << (8 * (length_ & 7));
        ++length_;
        if ((length_ & 7) == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }
    void write_u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) write_u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    std::uint64_t finish() const {
        // The closing rounds run on a copy, so this object can go on taking input.
        SipHasher s = *this;
        // At most seven tail bytes are pending, so the top byte is free for the length modulo 256.
        // After 10 bytes it holds 0x0A above two tail bytes.
        const std::uint64_t b = ((length_ & 0xFF) << 56) | tail_;
        s.v3_ ^= b;
        for (int i = 0; i < C; ++i) s.round();
        s.v0_ ^= b;
        s.v2_ ^= 0xFF;
        for (int i = 0; i < D; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < C; ++i) round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

// SipHash-1-3 of `bytes` under the 128-bit key (k0, k1).
inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
    SipHasher13 h(k0, k1);
    for (const std::uint8_t b : bytes) h.write_u8(b);
    return h.finish();
}

}  // namespace ks_core
