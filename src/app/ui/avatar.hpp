#pragma once
// Avatars of chat participants: a picture the station sent, or one of 48
// built-in white shapes on a coloured disc.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::avatar {

// The six disc colours of the built-in avatars; avatar n uses colour n / 8.
inline constexpr std::array<ks_platform::gui::Colour, 6> AVATAR_COLOURS = {
    ks_platform::gui::Colour::hex(0xE03A3E), ks_platform::gui::Colour::hex(0xF08C00),
    ks_platform::gui::Colour::hex(0x2F9E44), ks_platform::gui::Colour::hex(0x1C7ED6),
    ks_platform::gui::Colour::hex(0x7048E8), ks_platform::gui::Colour::hex(0xC2255C),
};

// Avatar numbers 48 and above name slot number − 48 of the pictures.
inline constexpr std::uint8_t FIRST_PICTURE = 48;

// A participant's picture: its texture once the window layer has one.
struct Picture {
    ks_platform::gui::TextureId texture = nullptr;
};

// The pictures avatars are drawn from, by slot; a slot may be empty. One
// list per thread (the UI thread's), empty at start.
using Pictures = std::vector<std::shared_ptr<const Picture>>;
extern thread_local Pictures PICTURES;

// Replaces the pictures (the chat panel and the settings window hand over
// the station's current ones before drawing avatars).
void store_picture(Pictures pictures);

// Draws avatar `number` as a circle of diameter `size` centred on `centre`.
// A picture slot that is empty, missing or not yet uploaded draws built-in
// avatar 0.
void draw_avatar(const ks_platform::gui::Painter& painter, ks_platform::gui::Pos2 centre,
                 float size, std::uint8_t number);

}  // namespace kestruneplayer::ui::avatar

namespace kestruneplayer::ui::avatar {

// The disc colour and shape (0 to 7) of a built-in avatar; picture numbers
// give avatar 0's.
struct BuiltIn {
    ks_platform::gui::Colour disc;
    int shape = 0;
};
BuiltIn built_in(std::uint8_t number);

// The texture avatar `number` shows, when it names a stored picture that has one.
std::optional<ks_platform::gui::TextureId> picture_texture(std::uint8_t number);

}  // namespace kestruneplayer::ui::avatar
