#pragma once
// QR codes of a text (the phone remote's address, the radio's listen link):
// error correction M, the smallest version that holds the text, the level
// raised where that version leaves room, a quiet margin of 3 modules.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestruneplayer::remote {

inline constexpr int QR_MARGIN = 3;

struct QrModules {
    int size = 0;            // modules on a side, without the margin
    std::vector<bool> dark;  // row by row
    bool at(int row, int col) const { return dark[std::size_t(row) * std::size_t(size) + std::size_t(col)]; }
};

// None when the text is too long for version 40.
std::optional<QrModules> encode_qr(std::string_view text);

// A module's side in points for a code of `size` modules in `width` points:
// the whole modules that fit with the margin, at least 2.
float qr_module_size(int size, float width);

}  // namespace kestruneplayer::remote
