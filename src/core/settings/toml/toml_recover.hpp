#pragma once
// Reading what can be read of a TOML document that does not parse as a
// whole: a stray line costs the table it stands in, not the whole file.

#include <optional>
#include <string_view>

#include "core/settings/toml/toml_value.hpp"

namespace ks_core::settings::toml {

// Parses `text` leaving out the tables the parser stops in. The document is
// cut at its table headers ("[name]", "[[name]]"), the keys before the first
// one counting as a table of their own. Each time the parser stops, the keys
// of the table it stopped in go (or of the last one above it that still
// holds any, when an unclosed value swallowed the lines down to the stop);
// when they are gone already, its header goes too. In an element of an array
// of tables the whole element goes, its own tables with it, and stays as an
// empty element, so that the elements after it keep their places. Gives the
// root table of what then parses; none when nothing does after a bounded
// number of tries, or when what parses holds no key at all.
std::optional<Value> parse_around_errors(std::string_view text);

}  // namespace ks_core::settings::toml
