#pragma once
// A deck's two waveform strips: the main lane, zoomed around the playhead,
// with the beat grid, the loop, the cue, the flux shadow and the mouse's
// platter; and the whole track's overview from its cached columns, where a
// click or the end of a drag seeks.

#include <array>
#include <cstdint>
#include <optional>

#include "app/ui/dj/dj_view_state.hpp"
#include "core/analysis.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace ks_dj {
struct DjStatus;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dj {

// The levels (low, mid, high) of `wave` from `t0` to `t1` seconds: the
// highest of each band over its columns from floor(max(t0, 0) × resolution)
// up to ceil(t1 × resolution), at least one; zeros past its last column.
std::array<std::uint8_t, 3> span_levels(const ks_core::analysis::Waveform& wave, double t0, double t1);

// The overview's columns: column j of `width` covers j × length / width to
// (j + 1) × length / width.
void fill_overview(OverviewCache& cache, const ks_core::analysis::Waveform& wave, double length,
                   std::uint32_t width);

// The lane's zoom after a wheel turn of `dy` points (up shows less time).
double zoomed(double window, float dy);

void show_main_lane(App& app, ks_platform::gui::Ui& ui, std::size_t deck, ks_platform::gui::Rect rect,
                    const ks_dj::DjStatus& status);
void show_overview(App& app, ks_platform::gui::Ui& ui, std::size_t deck, ks_platform::gui::Rect rect,
                   const ks_dj::DjStatus& status);

}  // namespace kestruneplayer::ui::dj
