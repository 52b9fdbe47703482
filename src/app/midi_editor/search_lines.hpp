#pragma once
// The search of the MIDI mappings editor: every mapping as one lower-cased
// line ("in"/"out", port, target, message, channel, comment) that the
// editor's filter tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer::midi_editor {

// Note names by pitch class, sharps only.
inline constexpr std::array<std::string_view, 12> NOTE_NAMES = {"C",  "C#", "D",  "D#", "E",  "F",
                                                                "F#", "G",  "G#", "A",  "A#", "B"};

// The message part of a line: "cc 7", "note 60 C4", "cc 7 cc 39 7/39 14-bit",
// "nrpn 1234 0x04d2", "pitch bend", "sysex " and the stored text.
std::string message_text(const ks_core::settings::MidiControl& control);
std::string message_text(const ks_core::settings::OutMessage& message);

// The lower-cased search line of a mapping, with the display text of its
// target (input) or source (output).
std::string search_line(const ks_core::settings::MidiMapping& mapping,
                        std::string_view target_text);
std::string search_line(const ks_core::settings::MidiOutMapping& mapping,
                        std::string_view source_text);

// Where the search has got to: the input list is walked first; once it is
// done it is not visited again, and the walk goes on in the output list.
struct SearchCursor {
    std::size_t input = 0;
    std::size_t output = 0;
    bool inputs_done = false;
};

enum class MappingList : std::uint8_t { Input = 0, Output = 1, None = 2 };

// A mapping the filter accepted: its list and its index there; `None` (and
// index 0) when both lists are exhausted.
struct SearchHit {
    MappingList list = MappingList::None;
    std::size_t index = 0;

    bool operator==(const SearchHit&) const = default;
};

// One step of the editor's filter: walks on from `cursor` and returns the
// next mapping that `accepts(port, lower-cased line)` takes. `target_label`
// gives the display text of a `MidiTarget`, `source_label` that of an
// `OutSource`.
template <class TargetLabel, class SourceLabel, class Accepts>
SearchHit matching_mappings(SearchCursor& cursor,
                            std::span<const ks_core::settings::MidiMapping> inputs,
                            std::span<const ks_core::settings::MidiOutMapping> outputs,
                            TargetLabel&& target_label, SourceLabel&& source_label,
                            Accepts&& accepts) {
    while (!cursor.inputs_done) {
        if (cursor.input >= inputs.size()) {
            cursor.inputs_done = true;
            break;
        }
        const std::size_t i = cursor.input++;
        const auto& m = inputs[i];
        if (accepts(std::string_view(m.port),
                    std::string_view(search_line(m, target_label(m.target)))))
            return {MappingList::Input, i};
    }
    while (cursor.output < outputs.size()) {
        const std::size_t i = cursor.output++;
        const auto& m = outputs[i];
        if (accepts(std::string_view(m.port),
                    std::string_view(search_line(m, source_label(m.source)))))
            return {MappingList::Output, i};
    }
    return {};
}

}  // namespace kestruneplayer::midi_editor
