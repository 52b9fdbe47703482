#pragma once
// The equalizer editor: its state kept in the application object between
// frames, the curve editor, the band menu and the Equalizer window.
//
// Entry points: show_eq_tool_window() is the Equalizer window of the window
// layer (drawn while `App::eq_window_open` is set); show_eq_window() is its
// body; set_eq_window_open() is how the EQ button, the developer switch and
// the window's close button open and close it.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "app/ui/eq/spectrum.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "core/settings/records/midi_target.hpp"
#include "platform/gui/ui.hpp"

namespace ks_platform::gui {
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

// The controls of a frame that MIDI can learn, with their targets: given
// their learn menus once the frame's copy has been applied.
using EqLearnables = std::vector<std::pair<ks_platform::gui::Response, ks_core::settings::MidiTarget>>;

// The bar above the curve: "EQ on" (its response kept in `on_switch`), the
// preset box and the hint.
void eq_preset_bar(ks_platform::gui::Ui& ui, ks_core::settings::EqSettings& copy,
                   ks_platform::gui::Response& on_switch);
// The preset box's entries: a click writes the preset into `copy`.
void preset_list(ks_platform::gui::Ui& ui, ks_core::settings::EqSettings& copy);
// The row of eight band chips under the curve, each framed in its band's
// colour while the band is on.
void band_chips(ks_platform::gui::Ui& ui, std::array<ks_core::settings::EqBand, ks_core::settings::EQ_BANDS>& bands,
                EqLearnables& learnables);
// One chip's editor, 92 points wide: the header, the kind, the frequency,
// the gain (shelves and bells only) and Q, each a drag value that takes
// typed numbers and the wheel.
void band_editor(ks_platform::gui::Ui& ui, ks_core::settings::EqBand& band, std::size_t index,
                 EqLearnables& learnables);
// Its header: the on switch labelled with the band's number in its colour.
void band_editor_header(ks_platform::gui::Ui& ui, ks_core::settings::EqBand& band, std::size_t index,
                        EqLearnables& learnables);
// Its kind box: the six kinds in order, the current one selected.
void band_kind_list(ks_platform::gui::Ui& ui, ks_core::settings::EqBand& band, std::size_t index);

// The Equalizer window's body: the preset bar, the curve and the band
// chips edit a copy of the stored equalizer, applied (apply_eq) when
// anything changed.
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
