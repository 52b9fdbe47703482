#pragma once
// Reading what can be read of a TOML document that does not parse as a
// whole: a stray line costs the table it stands in, not the whole file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/toml/toml_value.hpp"

namespace ks_core::settings::toml {

// The first fault of a document, as the person should be shown it.
struct Fault {
    // The parser's description; empty for a value that is never closed.
    std::string message;
    // Where the parser stopped or, for a value that is never closed (an
    // array, an inline table or a multi-line string that runs on over the
    // next header or to the end of the text), where that value starts.
    Position where;
    bool unclosed() const { return message.empty(); }
};

// A table whose keys were left out.
struct LeftOut {
    // Its header as the file writes it ("[export]", "[[midi.mappings]]");
    // empty for the keys before the first header.
    std::string header;
    std::uint32_t line = 0;  // the header's line (1-based); 1 for the keys before it
    bool element = false;    // an element of an array of tables ("[[name]]")
    std::vector<std::string> path;  // the header's keys, unquoted; empty before the first
    friend bool operator==(const LeftOut&, const LeftOut&) = default;
};

struct Recovered {
    // The root table of what parses; none when that holds no setting
    // (nothing but empty tables).
    std::optional<Value> root;
    Fault first;
    std::vector<LeftOut> left_out;  // in the file's order
};

// Parses `text` leaving out the tables the parser stops in. The document is
// cut at its table headers ("[name]", "[[name]]"), the keys before the first
// one counting as a table of their own. Each time the parser stops, the keys
// of the table it stopped in go; when the parser stops inside a value that
// began in a table above (an array, inline table or multi-line string never
// closed, which swallowed the lines below it), the keys of the table where
// that value starts go instead. When a table's keys are gone already, its
// header goes too. In an element of an array of tables the whole element
// goes, its own tables with it, and stays as an empty element, so that the
// elements after it keep their places.
//
// Each such try parses the whole text again; past a bounded number of them,
// the tables left are parsed one by one and put together, those that parse
// alone and fit with the ones before them kept, so that a file of many
// damaged tables keeps every table that parses.
//
// Gives none for a text that parses whole.
std::optional<Recovered> parse_around_errors(std::string_view text);

}  // namespace ks_core::settings::toml
