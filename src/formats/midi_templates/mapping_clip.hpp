#pragma once
// Copied MIDI mappings on the clipboard: a JSON array whose items are input
// mappings ({"in": MidiMapping}) and output mappings ({"out": MidiOutMapping}),
// each with its port, laid out like a template file. What a copy of the
// mappings editor puts there, and what a paste takes from it.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "formats/midi_templates/mapping_json.hpp"
#include "core/json/error.hpp"

namespace ks_formats::midi_templates {

using MappingClip = std::variant<ks_core::settings::MidiMapping, ks_core::settings::MidiOutMapping>;

// The list's text; no line break after the closing bracket.
std::string clip_text(std::span<const MappingClip> items);
// The list in `text`; whitespace around the array is allowed, anything else
// after it is refused.
std::expected<std::vector<MappingClip>, ks_core::json::Error> read_clip(std::string_view text);

// The items a copy takes: the selected input mappings in the order of the
// input list, then the selected output mappings in the order of the output
// list. Selected rows are given by index in any order; indexes past the end
// of a list (rows that no longer exist) are passed over. Empty when nothing
// selected exists: the copy then leaves the clipboard and its own copy alone.
std::vector<MappingClip> copied_items(std::span<const ks_core::settings::MidiMapping> inputs,
                                      std::span<const std::size_t> selected_inputs,
                                      std::span<const ks_core::settings::MidiOutMapping> outputs,
                                      std::span<const std::size_t> selected_outputs);

// The items a paste of `text` adds: the list in the text (possibly empty,
// then nothing is added); when the text is not such a list, the editor's own
// copy of the last copy or cut instead.
std::vector<MappingClip> pasted_items(std::string_view text, std::span<const MappingClip> own_copy);

}  // namespace ks_formats::midi_templates
