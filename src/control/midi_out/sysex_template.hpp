#pragma once
// The template language of SysEx bytes: hexadecimal bytes ("F0 7E", "0xF0",
// "F07E") with the placeholders {v} (the 7-bit value) and {text:N} (a text
// fitted to N characters, 16 without a length, at most 1024).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ks_control::midi_out {

// The bytes of `tmpl` filled with `v` and `text`, or the error text.
std::expected<std::vector<std::uint8_t>, std::string> parse_sysex_template(std::string_view tmpl,
                                                                           std::uint8_t v,
                                                                           std::string_view text);

}  // namespace ks_control::midi_out
