#pragma once
// How deep a TOML text nests, found by a look at its keys, headers and
// brackets before the parser builds its tree: toml++ follows a tree down
// by recursion, so a key of thousands of dotted parts would exhaust the
// stack inside it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace ks_core::settings::toml {

// Whether a byte may stand in a bare key (A-Z, a-z, 0-9, "_" and "-").
bool bare_key_char(char c);

// The byte offset of the first key, header or value in `text` that stands
// deeper than `max_depth` below the root table, or none. A table header's
// parts, a key's dotted parts and every array and inline table count one
// level each, as they do in the parsed tree. Exact for a valid document and
// for the valid part of one before its first fault (past a fault the look
// goes on at the next line; the parser stops at the fault anyway).
std::optional<std::size_t> first_too_deep(std::string_view text, std::size_t max_depth);

}  // namespace ks_core::settings::toml
