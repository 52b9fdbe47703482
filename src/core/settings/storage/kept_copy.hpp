#pragma once
// The text of a kept copy of a settings file: the file as it was, except that
// no secret stands in it in clear.

#include <string>
#include <string_view>
#include <vector>

namespace ks_core::settings {

using KeyPath = std::vector<std::string>;

// `bytes` with the value of every key at one of `secret_paths` that is not
// already in the sealed form ("dpapi:…") replaced by its sealed form, or by
// "" when it cannot be sealed. Everything else stays byte for byte. The text
// need not be valid TOML (a damaged file is what is kept): it is read line by
// line, following table headers, dotted and quoted keys and inline tables; a
// value that is not a well-formed string is sealed as the text that stands
// there, up to the end of its line.
std::string seal_secrets_in(std::string_view bytes, const std::vector<KeyPath>& secret_paths);

}  // namespace ks_core::settings
