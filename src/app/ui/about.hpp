#pragma once
// The About window's content: the brand picture, the slogan and version,
// what the program does, what it is built with, where it runs from, and the
// way on to the keyboard shortcuts. The dialog host draws the window around
// it and acts on what it returns.

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/ui/player/pictures.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui {

// What the footer buttons asked for.
struct AboutResult {
    bool close = false;
    bool show_shortcuts = false;
};

// The program's version, three dot-separated numbers.
std::string_view program_version();

// Draws the content into the current window; `brand` is the program's logo
// (its picture 1), none while no textures can be made.
AboutResult show_about(const std::filesystem::path& app_folder, std::optional<PictureTexture> brand);

// The "Built with" box's content: `heading` (when not empty), then the
// credit rows (names as they are, roles translated).
void show_credits(std::string_view heading);

}  // namespace kestruneplayer::ui
