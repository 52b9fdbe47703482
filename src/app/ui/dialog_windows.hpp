#pragma once
// The modal dialog of the main window: the keyboard shortcuts list, the
// About window and the message window, each centred over a darkened
// backdrop, and the rules by which the slot changes after their frame.

#include <functional>

namespace ks_platform::gui {
class Context;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui {

// What the frame gives the dialogs it does not draw itself: the About
// window's content, which sets `show_shortcuts` when its shortcuts button
// is pressed and returns true when it asks to close. Without it the About
// window shows nothing but its frame.
struct DialogContents {
    std::function<bool(App& app, bool& show_shortcuts)> about{};
};

// Once a frame, after the other floating windows and before the notices:
// draws the open dialog and applies what its frame asked for.
void show_dialog(App& app, ks_platform::gui::Context& ctx, const DialogContents& contents = {});

// The content of the keyboard shortcuts window; true when its Close button
// was pressed.
bool show_shortcuts();

// The grid of the shortcuts: the keys and what they do, every second row
// striped.
void shortcuts_grid();

// One grid row per shortcut, then one per further row of the list: the
// keys in the monospace face in the accent colour, and the description.
void shortcut_rows();

}  // namespace kestruneplayer::ui
