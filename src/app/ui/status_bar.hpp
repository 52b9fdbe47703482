#pragma once
// The main bar along the bottom edge of the window: at its right end the
// buttons that open the rest of the window's chrome (About, View), and to
// their left the status items. The radio's button is not shown until the
// radio is built; it takes its place between Settings and View.

#include "app/ui/status/status_items.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui {

inline constexpr float MAIN_BAR_HEIGHT = 26.0f;

// What the bar asked for this frame; the frame applies it after drawing.
struct BarRequests {
    bool open_about = false;
    bool open_settings = false;
    status::StatusRequests status;
};

// The status items' inputs from the application's state.
status::StatusInputs status_inputs(const App& app);

// The bar's content in `ui` (the bar panel's inner area).
BarRequests show_status_bar(App& app, ks_platform::gui::Ui& ui);

// The View menu's content.
void show_view_menu(App& app);

}  // namespace kestruneplayer::ui
