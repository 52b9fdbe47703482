#pragma once
// Small rows and lists other views call: the open list of a drop-down of
// whole numbers, one notice of the notice area, and the slope row of the
// player's filter menu.

#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <span>

#include "app/ui/marks_widgets.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct Toast;
}
namespace ks_library {
struct Track;
}

namespace kestruneplayer::ui {

// One selectable entry per number, in the given order, labelled in plain
// decimal digits and shown selected when it is `current`; a click makes its
// number current and sets `changed` when that differs from before.
void number_pick_list(ks_platform::gui::Ui& ui, std::span<const std::uint32_t> numbers,
                      std::uint32_t& current, bool& changed);

// A notice's text (in the accent colour for an error) and, for a notice
// about a file, the "Show in the file manager" button that reveals it; one row.
// `failed` gets the notice to show when no file manager answered.
void toast_row(const Toast& toast, ks_platform::gui::Ui& ui,
               const std::function<void(std::string)>& failed = {});

// The intensity picker for `track` (its current intensity marked); a pick
// goes into `slot` for the caller to apply.
void intensity_submenu(std::optional<IntensityPick>& slot, const ks_library::Track& track,
                       ks_platform::gui::Ui& ui);

// "Slope" and the two values "12 dB/oct" and "24 dB/oct" bound to `slope`.
void filter_slope_row(ks_core::settings::FilterSlope& slope, ks_platform::gui::Ui& ui);

}  // namespace kestruneplayer::ui
