#pragma once
// The numbers of a version text.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestruneplayer::update {

// One number for each "."-separated piece of `text`: its value as an
// unsigned decimal number (an optional "+", then digits), or 0 when it is not
// one (empty, a "-", other characters, too large). The caller has
// trimmed the text, dropped leading "v"/"V" and cut it at the first "-" or "+".
std::vector<std::uint64_t> version_numbers(std::string_view text);

}  // namespace kestruneplayer::update
