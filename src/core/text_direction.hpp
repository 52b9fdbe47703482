#pragma once
// The direction of user values inside the program's own words: fill()
// (text.hpp) sets each value that holds right-to-left text as an isolate,
// so that a Hebrew or Arabic name keeps its own reading order without
// turning the line around it.

#include <string>
#include <string_view>

namespace ks_core::text {

// Whether `text` holds a character written right to left (Hebrew, Arabic,
// Syriac, Thaana, N'Ko and the other right-to-left blocks, their
// presentation forms) or a control that opens a right-to-left run (RLM,
// ALM, RLE, RLO, RLI). Invalid UTF-8 counts as not.
bool has_right_to_left(std::string_view text) noexcept;

// FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE.
inline constexpr std::string_view FSI = "\u2068";
inline constexpr std::string_view PDI = "\u2069";

// A value set among the program's own words (a name, a title, a station):
// one that holds right-to-left text becomes an isolate (FSI … PDI), which
// takes its own direction inside the line and leaves the line the
// direction of the words around it ("רדיו שלום on 127.0.0.1:18764" reads
// name, then "on", then the server, in an interface written left to
// right). Any other value, and one isolated already, is kept as it is.
std::string isolate_value(std::string_view value);

}  // namespace ks_core::text
