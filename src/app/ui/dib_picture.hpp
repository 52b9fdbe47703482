#pragma once
// A picture handed over as a device-independent bitmap (a BMP file without
// its 14-byte file header), made into a BMP file that picture readers take.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestruneplayer {

// The BMP file of `dib`: "BM", the file size, four zero bytes and the offset
// of the pixel data (14 + the header size, + 12 for a 40-byte header with
// bit-field masks, + 4 per colour-table entry), then the DIB bytes. None
// when the bytes cannot be such a bitmap: fewer than 40 of them, a header
// size below 40, a file too large for the size field, or a pixel-data
// offset beyond the end of the file.
std::optional<std::vector<std::uint8_t>> bmp_file_from_dib(std::span<const std::uint8_t> dib);

}  // namespace kestruneplayer
