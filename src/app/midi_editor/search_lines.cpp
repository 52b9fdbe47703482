/*
 * Turns a mapping into the one lower-cased line the editor's filter tests. Both search_line
 * overloads get the message part from message_text and hand it, with the other parts, to line,
 * which joins them and lower-cases the result as a whole. Numbers are spelled in several ways so
 * that a mapping can be found by whichever form the user types.
 */
#include "app/midi_editor/search_lines.hpp"

#include <fmt/format.h>

#include "core/text_case.hpp"

namespace kestruneplayer::midi_editor {

namespace {

using ks_core::settings::MidiControlKind;
using ks_core::settings::OutMessageKind;

// 60 % 12 is 0 and 60 / 12 - 1 is 4, giving "note 60 C4". The quotient becomes an int before the
// subtraction, so notes 0 to 11 get octave -1 where unsigned arithmetic would wrap to a huge
// number.
std::string note_text(unsigned n) {
    return fmt::format("note {} {}{}", n, NOTE_NAMES[n % 12], static_cast<int>(n / 12) - 1);
}

// The low half of a 14-bit controller sits 32 above the high half. Both numbers get their own
// "cc", so a search for either one finds the mapping.
std::string cc14_text(unsigned msb) {
    return fmt::format("cc {0} cc {1} {0}/{1} 14-bit", msb, msb + 32);
}

// Decimal, then hex padded to four digits: 300 gives "nrpn 300 0x012c".
std::string nrpn_text(unsigned n) {
    return fmt::format("nrpn {0} 0x{0:04x}", n);
}

std::string line(std::string_view direction, std::string_view port, std::string_view target,
                 std::string_view message, unsigned channel, std::string_view comment) {
    // Channels are stored from 0 and shown from 1, so a stored 0 reads "ch1". Lower-casing comes
    // last and covers the port, labels and comment too: "C#4" becomes "c#4", so a query has to be
    // in lower case to match.
    return ks_core::lower_case(
        fmt::format("{} {} {} {} ch{} {}", direction, port, target, message, channel + 1, comment));
}

}  // namespace

std::string message_text(const ks_core::settings::MidiControl& control) {
    switch (control.kind) {
        case MidiControlKind::Cc:
            return fmt::format("cc {}", control.number);
        case MidiControlKind::Note:
            return note_text(control.number);
        case MidiControlKind::Cc14:
            return cc14_text(control.number);
        case MidiControlKind::Nrpn:
            return nrpn_text(control.number);
        case MidiControlKind::PitchBend:
            return "pitch bend";
    }
    // Reached only when the kind holds none of the listed values; the line then has an empty
    // message part.
    return {};
}

std::string message_text(const ks_core::settings::OutMessage& message) {
    switch (message.kind) {
        case OutMessageKind::Cc:
            return fmt::format("cc {}", message.number);
        case OutMessageKind::Note:
            return note_text(message.number);
        case OutMessageKind::PitchBend:
            return "pitch bend";
        case OutMessageKind::Cc14:
            return cc14_text(message.number);
        case OutMessageKind::Nrpn:
            return nrpn_text(message.number);
        case OutMessageKind::SysEx:
            return "sysex " + message.sysex;
    }
    return {};
}

std::string search_line(const ks_core::settings::MidiMapping& mapping,
                        std::string_view target_text) {
    return line("in", mapping.port, target_text, message_text(mapping.control), mapping.channel,
                mapping.comment);
}

std::string search_line(const ks_core::settings::MidiOutMapping& mapping,
                        std::string_view source_text) {
    return line("out", mapping.port, source_text, message_text(mapping.message), mapping.channel,
                mapping.comment);
}

}  // namespace kestruneplayer::midi_editor
