#pragma once
// The plugin browser's list: a search field, then the rows of the catalog
// in three groups (Instruments, Not scanned yet, Effects; with effects
// first: Effects, Not scanned yet, Instruments), each row a card that can be
// clicked (the list's result for the frame) or dragged onto the devices
// panel or a DJ effect unit. Used by the devices panel's chooser, a MIDI
// part lane's instrument menu and the DJ view's effect units.
//
// Also the line under a list that counts the plugin files, with its link
// to the plugin folders' settings.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/fx/catalog.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chain {

// --- the rules the list follows ----------------------------------------------

// The rows that match the search (its lower-cased text as one substring of
// the lower-cased name or vendor; an empty search matches all), in order.
std::vector<std::size_t> matching_rows(std::span<const fx::PluginRow> rows, std::string_view search);
// The groups top to bottom.
std::array<fx::RowKind, 3> group_order(bool effects_first);
// Two rows a line from 440 points on, else one; and each row's width.
int rows_per_line(float width);
float row_width(float width, int per_line);
// The badge of a format: "VST3", "VST2", "KESTRUNE".
std::string_view format_badge(ks_plugins::PluginFormat format);
using fx::file_label;

// --- the widgets -------------------------------------------------------------

// Draws the list for one frame (the search field edits `search` in place)
// and returns the row clicked in this frame. `max_height` bounds the
// scrolling part ("plugin-list").
std::optional<fx::PluginRow> plugin_list(ks_platform::gui::Ui& ui, std::span<const fx::PluginRow> rows,
                                         std::string& search, bool effects_first, float max_height);

// The plugin browser's search text, kept across frames (the devices panel's
// chooser and a lane's instrument menu share it).
std::string& browser_search();

// The browser row being dragged, while one is.
std::optional<fx::PluginRow> dragged_plugin_row();
// A browser row released over `area` in this frame (the drop), and whether
// one hovers over it now.
std::optional<fx::PluginRow> plugin_row_dropped(ks_platform::gui::Rect area);
bool plugin_row_hovering(ks_platform::gui::Rect area);

// "{n} plugin files in the plugin folders." (one file: "… file …"), "{n} not
// scanned yet." when some are, and the link "Plugin folders and scanning…";
// true when the link was clicked.
bool plugin_folder_footer(ks_platform::gui::Ui& ui, std::size_t files, std::size_t not_scanned);
// The same with the catalog's counts (0 before its first listing).
bool show_plugin_folder_footer(App& app, ks_platform::gui::Ui& ui);

}  // namespace kestruneplayer::ui::chain
