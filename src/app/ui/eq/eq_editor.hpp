#pragma once
// The equalizer editor: its state kept in the application object between
// frames, the curve editor, the band menu and the Equalizer window.
//
// Entry points: show_eq_tool_window() is the Equalizer window of the window
// layer (drawn while `App::eq_window_open` is set); show_eq_window() is its
// body; set_eq_window_open() is how the EQ button, the developer switch and
// the window's close button open and close it.

#include <cstddef>
#include <optional>

#include "app/ui/eq/spectrum.hpp"
#include "core/settings/records/audio_settings.hpp"

namespace ks_platform::gui {
class Ui;
class Context;
}  // namespace ks_platform::gui

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::eq {

struct EqEditor {
    // The band a drag holds.
    std::optional<std::size_t> drag;
    // The band the last secondary click on the plot hit; the band menu's
    // subject.
    std::optional<std::size_t> menu_band;
    Spectrum spectrum;
};

// The curve editor: an 890 × 250 plot at the layout's cursor showing the
// live spectrum, the grid, each band's response and their sum, and the band
// points; dragging, the wheel, a double-click and the band menu edit `eq`
// (the caller's copy) in place. It neither stores nor sends anything.
void show_eq_curve(App& app, ks_platform::gui::Ui& ui, ks_core::settings::EqSettings& eq);

// The contents of the plot's context menu: band `band`'s number, its on
// switch and its kind, or a hint when no band was hit.
void show_band_menu(std::optional<std::size_t> band, ks_core::settings::EqSettings& eq);

// The Equalizer window's body: edits a copy of the stored equalizer and
// applies it (apply_eq) when anything changed.
void show_eq_window(App& app, ks_platform::gui::Ui& ui);

// Stores `copy` when it differs from the stored equalizer in any field (a
// value that is not a number always differs): sanitised, stored, the
// settings marked changed, and the whole record sent to the engine. Returns
// whether it did.
bool apply_eq(App& app, ks_core::settings::EqSettings copy);

// Opens or closes the Equalizer window; the engine's spectrum tap runs while
// it is open.
void set_eq_window_open(App& app, bool open);

// The floating Equalizer window, while it is open.
void show_eq_tool_window(App& app, ks_platform::gui::Context& ctx);

}  // namespace kestruneplayer::ui::eq
