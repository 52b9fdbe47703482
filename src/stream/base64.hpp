#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks): how every
// binary value crosses a text channel of the stream (keys, nonces, sealed
// messages, pictures, shared files).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks_stream {

// The padded Base64 text of the bytes: 4 characters for every 3 bytes begun.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The bytes of a Base64 text, or none when it isn't Base64. Lenient where
// other encoders differ: any run of "=" at the end is dropped (so padding is
// optional) and the unused bits of the last character are ignored. Strict
// about the rest: white space, line breaks, an "=" inside, the URL-safe
// alphabet or a last group of a single character give none.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace ks_stream
