#pragma once
// The program's own file dialog drawn as a modal window over the main one.

namespace ks_platform::gui {
class Context;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::files {

// Draws the pending dialog when the program shows it itself; runs its
// continuation when the user takes a choice or cancels (Escape, Cancel).
void show_in_app_dialog(App& app, ks_platform::gui::Context& ctx);

}  // namespace kestruneplayer::ui::files
