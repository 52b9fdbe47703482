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

// The text's compatibility form with its case folded (Unicode NFKC_Casefold):
// two names that read the same ("Ｈｏｓｔ", "HOST", "Ho\u00ADst") give the same
// key. For telling names apart, never for showing; invalid UTF-8 is replaced
// by U+FFFD first.
std::string name_key(std::string_view text);

// The two texts are equal when ASCII letters are compared without regard
// to their case (other bytes exactly).
bool equal_ascii_case(std::string_view a, std::string_view b);

}  // namespace ks_core
