#pragma once
// The playlist panel: the tab row (the tab strip and the search area), the
// toolbar bar along the bottom, and between them the active tab's table or,
// for a tab without rows, the empty tab's box with the drop zone. The tabs'
// requests of the frame are applied after the strip is drawn: activation,
// the spring-loaded switch while dragged rows are held over a tab, rows
// dropped on a tab or on "+", rename, move, close, new tab and export.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/tabs/tab.hpp"
#include "app/ui/playlist/tab_strip.hpp"
#include "app/ui/playlist/table_state.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}
namespace kestruneplayer::playback {
class Playlists;
}

namespace kestruneplayer::ui::playlist {

inline constexpr float TOOLBAR_BAR_HEIGHT = 36.0f;
// How long dragged rows stay over a tab before it opens.
inline constexpr std::chrono::milliseconds SPRING_DELAY{600};
// The repaint asked for while waiting for it.
inline constexpr double SPRING_REPAINT_SECONDS = 0.1;

// The width the tab row leaves for the search area: none without an active
// tab; 248 points for the field, 118 more for "Original order" on a sorted
// tab, 26 more for the clear button of a search.
float search_area_width(const tabs::PlaylistTab* active);

// One frame of the spring-loaded switch: the hold kept for the next frame,
// the tab to make active now, and whether to look again in 100 ms.
struct SpringStep {
    std::optional<SpringHold> hold;
    std::optional<std::size_t> activate;
    bool repaint = false;
    bool operator==(const SpringStep&) const = default;
};
SpringStep spring_step(std::optional<std::size_t> target, std::optional<SpringHold> hold,
                       std::chrono::steady_clock::time_point now, std::size_t active);

// Moves the tab one place left (step -1) or right (+1), makes it active and
// saves the order; the first tab going left or the last going right changes
// nothing and saves nothing.
void move_tab(playback::Playlists& playlists, std::size_t index, std::int32_t step);

// Applies what the tab strip asked for in this frame, in order. `shift`
// tells whether Shift was held (dropped rows move instead of being copied).
void apply_tab_bar_requests(App& app, const TabBarRequests& requests, bool shift,
                            ks_platform::gui::Context& ctx);

// The box of the empty tab in the body: centred in the body less 16 points
// a side, at most 560 × 200 points.
ks_platform::gui::Rect empty_tab_box(ks_platform::gui::Rect body);
// The dashes of a dashed outline along the rectangle's edges, clockwise
// from the top-left corner, starting with a dash.
std::vector<std::pair<ks_platform::gui::Pos2, ks_platform::gui::Pos2>> outline_dashes(
    ks_platform::gui::Rect r, float dash, float gap);

// The tab row: the strip in its horizontally scrolling area, then the
// search area at the right.
void show_tab_row(TabBarRequests& requests, App& app, ks_platform::gui::Ui& ui, float search_width,
                  bool active_changed);

// The whole panel for one frame, into the area of `ui`.
void show_tab_bar(App& app, ks_platform::gui::Ui& ui);

}  // namespace kestruneplayer::ui::playlist
