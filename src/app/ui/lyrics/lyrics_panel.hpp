#pragma once
// The lyrics panel: the words of the playing track in time with it. A
// header with the zoom, look, menu and hide buttons; the look page when it
// is open; then the lines (or what to do when there are none). Each frame
// it works out the sung line, the line in focus, the lines shown and
// whether to scroll, hands them to the lines view, and then carries out
// what the user asked for there: seek, change a line's text, remove a line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/player/player_context.hpp"
#include "app/lyrics/lyrics_rules.hpp"
#include "app/ui/lyrics/lyrics_view.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "library/lyrics/lyrics.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::lyrics {

// The zoom factor of this frame's wheel while Ctrl is held (1 without).
float zoom_factor(std::span<const ks_platform::gui::WheelEvent> wheel, bool ctrl);

// Carries out the view's requests after drawing: the seek (offset added)
// through `send`, then the commit, then the removal, each saving the
// document when it changed it.
void apply_view_requests(App& app, const LineRequests& requests,
                         const playback::EngineSink& send);

// The panel's body, its header row and its menu.
void show_panel(App& app, ks_platform::gui::Ui& ui);
void show_header(App& app, ks_platform::gui::Ui& ui);
void show_menu(App& app, ks_platform::gui::Ui& ui);

}  // namespace kestruneplayer::ui::lyrics
