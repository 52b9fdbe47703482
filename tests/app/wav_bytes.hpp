#pragma once
// Small WAV files written byte by byte, for readers of their chunks.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ks_test {

namespace detail {
inline void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
}  // namespace detail

// A 16-bit mono WAV of `n` samples of a saw, with a "clm " chunk holding
// `clm` when given, placed after the data when asked.
inline std::string wav_bytes(std::size_t n, const std::string* clm, bool clm_last = false) {
    std::string fmt;
    detail::put16(fmt, 1);
    detail::put16(fmt, 1);
    detail::put32(fmt, 48000);
    detail::put32(fmt, 96000);
    detail::put16(fmt, 2);
    detail::put16(fmt, 16);
    std::string data;
    for (std::size_t i = 0; i < n; ++i)
        detail::put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>((i % 97) * 300 - 14000)));
    std::string body = "WAVE";
    const auto chunk = [&](const char* id, const std::string& bytes) {
        body += id;
        detail::put32(body, static_cast<std::uint32_t>(bytes.size()));
        body += bytes;
        if (bytes.size() % 2) body.push_back('\0');
    };
    chunk("fmt ", fmt);
    chunk("LIST", std::string(33, 'x'));  // an odd chunk before: padded
    if (clm && !clm_last) chunk("clm ", *clm);
    chunk("data", data);
    if (clm && clm_last) chunk("clm ", *clm);
    std::string out = "RIFF";
    detail::put32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

}  // namespace ks_test
