#pragma once
// The About window's content: the brand picture, the slogan and version,
// what the program does, what it is built with, where it runs from, and the
// way on to the keyboard shortcuts. The dialog host draws the window around
// it and acts on what it returns.

#include <filesystem>
#include <string_view>

#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui {

// What the footer buttons asked for.
struct AboutResult {
    bool close = false;
    bool show_shortcuts = false;
};

// The program's version, three dot-separated numbers.
std::string_view program_version();

// Draws the content into the current window.
AboutResult show_about(const std::filesystem::path& app_folder);

// The "Built with" box's content: `heading` (when not empty), then the
// credit rows (names as they are, roles translated).
void show_credits(std::string_view heading);

// The brand picture (our own vector art) filling `rect`, 2:1.
void paint_brand(const ks_platform::gui::Painter& painter, ks_platform::gui::Rect rect);

}  // namespace kestruneplayer::ui
