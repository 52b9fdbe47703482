#pragma once
// The two fixed labels of private messages. Every copy of the program must use
// exactly these bytes, or keys and fingerprints no longer match between peers.

#include <string_view>

namespace ks_stream::e2e {

// The HKDF info of a message key (17 bytes, format version 1).
inline constexpr std::string_view KEY_LABEL = "Kestrune PM key 1";
static_assert(KEY_LABEL.size() == 17);

// Before the key bytes in a key's fingerprint: 15 characters and a zero byte.
inline constexpr std::string_view FINGERPRINT_LABEL{"Kestrune PM key\0", 16};
static_assert(FINGERPRINT_LABEL.size() == 16 && FINGERPRINT_LABEL.back() == '\0');

}  // namespace ks_stream::e2e
