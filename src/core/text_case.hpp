#pragma once
// Unicode case mapping of UTF-8 text: the one lower-casing and upper-casing
// of the whole program (full mappings of the root locale, so one character
// may become several and a capital sigma that ends a word becomes the final
// sigma). Bytes that are not UTF-8 are copied unchanged.

#include <string>
#include <string_view>

namespace ks_core {

std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);

}  // namespace ks_core
