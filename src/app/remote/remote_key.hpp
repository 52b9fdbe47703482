#pragma once
// The phone remote's access key.

#include <string>
#include <string_view>

namespace kestruneplayer {

// The 31 characters a key is made of: a to z without i, l and o, then 2 to 9.
inline constexpr std::string_view RANDOM_NAME_ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr std::size_t RANDOM_NAME_LENGTH = 10;

// A new key of 10 characters, each drawn evenly from the alphabet with the
// operating system's random source.
std::string random_name();

}  // namespace kestruneplayer
