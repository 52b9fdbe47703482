#pragma once
// "Less than" orders of the lists the user sees. Every list is sorted with a
// stable sort, so items that compare equal keep the order they came in.
// Texts compare by their UTF-8 bytes (the order of code points) after the
// full Unicode lower-casing.

#include <filesystem>
#include <string_view>
#include <utility>

namespace ks_core {

// lower(a) < lower(b).
bool cmp_lowercase_lt(std::string_view a, std::string_view b);

// Two keys in turn: the first keys lower-cased, then, when those are equal,
// the second keys lower-cased.
using TextKeys = std::pair<std::string_view, std::string_view>;
bool cmp_lowercase_pair_lt(const TextKeys& a, const TextKeys& b);

// By the text of the file stems, lower-cased; a path without a file name has
// the empty stem.
bool cmp_file_stem_lt(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ks_core
