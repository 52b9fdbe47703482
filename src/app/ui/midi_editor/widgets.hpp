#pragma once
// The small editors of the MIDI mappings editor: note and controller
// numbers, 14-bit pairs, NRPN numbers, MIDI channels and devices. Each edits
// one value in place and says whether it changed it.

#include <cstdint>
#include <string>
#include <vector>

namespace kestruneplayer::ui::midi_editor {

// 0..max, with the note's name after it when `note_name` (60: "C4").
bool number_field(std::uint16_t& number, int max, bool note_name);
bool number_field(std::uint8_t& number, int max, bool note_name);
// The MSB controller 0..31, then "/" and the LSB controller.
bool cc14_field(std::uint16_t& msb);
// 0..16383, then its hexadecimal form ("0x0102").
bool nrpn_field(std::uint16_t& number);
// Shows and takes 1..16; the stored channel is 0..15 and written only on a change.
bool channel_field(std::uint8_t& channel, float width = -1.0f);
// The device combo of a row (`row` tells rows apart): the names offered, at most 220 points wide.
bool device_combo(int row, std::string& port, const std::vector<std::string>& names);

// "Pad", "Fader", "Knob" or "Wheel" (kinds 0 to 3), translated.
std::string pad_control_kind_label(std::uint8_t kind);
// The phone control kind combo's list: true when a click chose another kind.
bool control_kind_menu(std::uint8_t& kind);
// "CC" or "Note", then the number's drag field (with the note's name for a note).
bool note_or_cc_cell(bool cc, std::uint8_t& number);

}  // namespace kestruneplayer::ui::midi_editor
