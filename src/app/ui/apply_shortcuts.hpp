#pragma once
// The shortcut step at the start of the frame's drawing: the frame's key
// presses from the toolkit, matched against the shortcut table.

#include <functional>
#include <vector>

#include "app/playback/actions.hpp"
#include "app/ui/shortcuts.hpp"

namespace ks_platform::gui {
class Context;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui {

// The presses of this frame (key repeats included) of the keys the
// shortcuts use, in order, with the modifiers held.
std::vector<KeyPress> frame_key_presses(const ks_platform::gui::Context& ctx);

// What the shortcut step hands on: every action but the shortcuts list
// (which it opens itself), and the frame's clipboard presses.
struct ShortcutTargets {
    std::function<void(const playback::PlayerAction&)> action{};
    std::function<void(ClipboardEvent)> clipboard{};
};

// The application's receivers: the actions go to the playlist side's
// dispatcher; copy, cut and paste act on the current tab's selected rows
// (a paste once a frame, with the system clipboard's text). None before the
// playlist side exists.
ShortcutTargets app_shortcut_targets(App& app);

// Reads the frame's presses, matches them with the focus state of `app`
// and the toolkit (a text field that wants the keyboard blocks them) and
// carries out the result.
void apply_shortcuts(App& app, const ks_platform::gui::Context& ctx,
                     const ShortcutTargets& targets = {});

}  // namespace kestruneplayer::ui
