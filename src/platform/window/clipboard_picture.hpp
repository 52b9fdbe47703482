#pragma once
// A picture copied to the X11 clipboard (the CLIPBOARD selection) as the
// bytes of a picture file: the owner's image/png when it offers one, else its
// image/bmp. The owner is asked on a connection of our own to the X server
// and answered within a bounded wait, so that a stuck owner never holds up
// the caller for long.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ks_platform::window {

// How long the owner may take to answer, for the list of what it offers and
// for the picture together.
inline constexpr std::chrono::milliseconds CLIPBOARD_WAIT{1500};
// Larger pictures are not taken.
inline constexpr std::size_t CLIPBOARD_PICTURE_LIMIT = 64u << 20;

// The picture on the clipboard; none when it holds no picture (only text,
// or nothing), there is no X display, the clipboard belongs to the window
// `own_window` (an X window id; 0: none of ours), or the owner does not
// answer within `wait`.
std::optional<std::vector<std::uint8_t>> clipboard_picture(
    unsigned long own_window = 0, std::chrono::milliseconds wait = CLIPBOARD_WAIT);

// The kinds of picture taken, in the order they are preferred.
enum class PictureTarget : std::uint8_t { png, bmp };
// Which of the owner's targets (their names, as TARGETS lists them) is
// asked for; none when it offers no picture kind we take.
std::optional<PictureTarget> pick_picture_target(std::span<const std::string> targets);

// The image/bmp answer as a BMP file: kept as it is when it is one ("BM"
// first); a bare device-independent bitmap (its info header first, more than
// 39 bytes) gets the 14-byte file header ("BM", file size, offset of the
// pixels) put before it; none for anything else.
std::optional<std::vector<std::uint8_t>> bmp_file(std::vector<std::uint8_t> bytes);

}  // namespace ks_platform::window
