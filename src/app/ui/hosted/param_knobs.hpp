#pragma once
// A DJ effect unit's knobs: one knob per plugin parameter the user picked,
// read from and set on the unit's plugin (in the app, or in its plug-in host
// without waiting for it), then a "+" button whose menu lists the plugin's
// parameters to add a knob from; and a knob's right-click menu ("Remove
// knob" and MIDI learn). The DJ view's effect-unit card draws the row in a
// horizontal scroll area and carries out the add and remove requests with
// dj::add_unit_knob and dj::remove_unit_knob.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/dj/fx_units.hpp"
#include "app/ui/learn/learnable.hpp"
#include "core/settings/records/dj_settings.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::hosted {

inline constexpr float KNOB_CELL_WIDTH = 52.0f;

struct KnobRowOut {
    // Each knob's response with its parameter, in the row's order (the
    // card gives them their MIDI learn menus and markers).
    std::vector<std::pair<ks_platform::gui::Response, std::uint32_t>> responses;
    // A parameter picked in the "+" menu.
    std::optional<std::uint32_t> add;
};

// Draws the knobs at the layout's cursor, left to right, each as tall as
// `row` less 6 points, in the unit's colour; turning one sets its parameter.
void param_knobs(ks_platform::gui::Ui& ui, std::span<const ks_core::settings::DjKnob> knobs,
                 ks_platform::gui::Rect row, dj::UnitEffect& plugin, ks_platform::gui::Colour colour,
                 KnobRowOut& out);

// The "+" menu's content: the plugin's parameters in its order, the ones
// with a knob shown selected; a click sets `add`.
void param_menu(dj::UnitEffect& plugin, std::span<const ks_core::settings::DjKnob> knobs,
                std::optional<std::uint32_t>& add);

}  // namespace kestruneplayer::hosted

namespace kestruneplayer::ui::dj {

// A knob's right-click menu: "Remove knob" (sets `remove` to the knob's
// parameter), then the MIDI learn items, whose choice goes to `learn`.
void knob_menu(std::optional<std::uint32_t>& remove, std::uint32_t id, learn::LearnChoice& learn,
               bool mapped);

}  // namespace kestruneplayer::ui::dj
