#pragma once
// The strip of playlist tabs at the top of the playlist panel: one tab per
// open playlist (its name, its number of tracks and a close button, or the
// name editor while it is renamed), then the "+" button. It changes no tab
// itself: what the user did becomes the frame's TabBarRequests, which the
// panel applies after drawing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/tabs/tab.hpp"
#include "app/ui/playlist/rows.hpp"
#include "app/ui/playlist/table_state.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::learn {
class Learning;
}

namespace kestruneplayer::ui::playlist {

// Rows let go over a tab, or over "+" (no tab: a new tab takes them).
struct TabRowDrop {
    std::optional<std::size_t> tab;
    RowDragPayload payload;
    bool operator==(const TabRowDrop&) const = default;
};

struct TabMove {
    std::size_t tab = 0;
    std::int32_t step = 0;  // -1 left, +1 right
    bool operator==(const TabMove&) const = default;
};

struct TabExport {
    std::size_t tab = 0;
    bool with_music = false;  // else a Traktor NML file
    bool operator==(const TabExport&) const = default;
};

// What the tabs asked for in one frame; empty at the start of the frame.
// A field that two tabs fill keeps the later tab's value.
struct TabBarRequests {
    std::optional<std::size_t> activate;
    // Dragged rows are over this tab, which is not the one they come from.
    std::optional<std::size_t> spring_target;
    std::optional<TabRowDrop> row_drop;
    std::optional<std::size_t> start_rename;
    std::optional<std::size_t> cancel_rename;
    std::optional<std::size_t> commit_rename;
    std::optional<TabMove> move_request;
    std::optional<std::size_t> close;
    bool new_tab_clicked = false;
    std::optional<TabExport> export_tab;
    // Every tab drawn as a tab (not those being renamed), with its rectangle.
    std::vector<std::pair<std::size_t, ks_platform::gui::Rect>> learn_rects;
    std::optional<ks_platform::gui::Response> new_tab_button;
};

struct TabStripInput {
    // The tabs; only a tab's rename text is edited.
    std::span<tabs::PlaylistTab> tabs;
    std::size_t active = 0;
    // The active tab is not the one drawn as active last time: it scrolls
    // into view.
    bool active_changed = false;
    // The rows being dragged, if any.
    std::optional<RowDragPayload> dragged;
    // MIDI learn of the tabs, when offered: their menus' learn items.
    learn::Learning* learning = nullptr;
    // Each tab's number of track rows, when counted before (else the strip
    // counts them).
    std::span<const std::size_t> track_rows;
};

inline constexpr float TAB_HEIGHT = 28.0f;
// The tabs that have a MIDI target of their own (the first 256).
inline constexpr std::size_t LEARNABLE_TABS = 256;
inline constexpr float RENAME_WIDTH = 160.0f;

// The number of track rows of a playlist (label rows left out), whatever
// the tab's search or sort.
std::size_t track_rows(const ks_library::playlist::Playlist& playlist);

// The tabs' numbers of track rows in `counts`, one per tab: a tab's is
// counted again only when its rows differ from those `stamps` holds it for
// (`rows_revision` being the playlists' revision of rows).
void keep_track_rows(std::span<const tabs::PlaylistTab> tabs, std::uint64_t rows_revision,
                     std::vector<std::size_t>& counts, std::vector<RowsStamp>& stamps);

// The width of a tab whose name and count are this wide.
float tab_width(float name_width, float count_width);

// Draws the tabs and "+" into a left-to-right row of the strip's scroll
// area and fills `requests`.
void show_tab_strip(ks_platform::gui::Ui& ui, const TabStripInput& in, TabBarRequests& requests);

// The items of a tab's context menu (the menu is open): Rename, Move left,
// Move right, Close, then the two exports and, with `learning`, the tab's
// MIDI learn items (tabs 1 to 256). A click records its request and closes
// the menu.
void tab_context_menu(TabBarRequests& requests, std::size_t tab, learn::Learning* learning = nullptr);

}  // namespace kestruneplayer::ui::playlist
