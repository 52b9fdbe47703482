#pragma once
// The context menu of a playlist row: play it, pre-listen it on the
// headphones, show it in the file manager, remove it, copy, cut and paste
// rows, rate it, set its intensity, share its file with the station's
// listeners (or stop), and settle a difference between the file's tags and
// the analysis; in DJ mode, load it into a deck. A MIDI file to play along
// joins it with its subsystem. The menu changes nothing itself: a clicked entry appends its
// row actions to the frame's list and closes the menu; the table applies
// the list after drawing.

#include <functional>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/playback/row_actions.hpp"
#include "app/tabs/tab.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::ui::playlist {

// What the rows body hands the menu of one row, each frame; borrowed.
struct RowMenuContext {
    const ks_library::playlist::PlaylistEntry& entry;
    const ks_library::TrackMap& tracks;
    // The tab being drawn (its selected rows).
    const tabs::PlaylistTab& tab;
    // The row clipboard holds rows from a Copy or a Cut.
    bool rows_copied = false;
    // The track's tag state; none for a label row, a track not loaded, and
    // a track not analysed yet.
    std::optional<ks_library::TagState::Kind> tag_state;
    // The DJ decks a track row can be loaded into (0 outside DJ mode).
    std::size_t deck_count = 0;
    // The files the station shares with its listeners (paths as stored).
    std::span<const std::string> shared{};
    // Whether a track has a complete stem set (none: the menu offers none).
    std::function<bool(std::int64_t)> has_stems{};
};

// Whether `path` is among the shared files: compared as paths, component
// by component, letter case counting.
bool is_shared(std::span<const std::string> shared, const std::filesystem::path& path);

// One line of the menu, top to bottom.
struct RowMenuEntry {
    enum class Kind : std::uint8_t { Item, Separator, RatingSubmenu, IntensitySubmenu };
    Kind kind = Kind::Item;
    std::string label;    // English source text
    std::string hint;     // shortcut hint at the right, looked up when drawn
    std::string tooltip;  // English source text; empty: none
    bool enabled = true;
    // What a click appends, in order (an Item's).
    std::vector<playback::RowAction> actions;
    // The number a "{n}" of the label is filled with.
    std::optional<std::size_t> number{};
};

// The rows a choice of the submenus applies to: the selection when the row
// belongs to it, else the row alone.
std::uint64_t rows_chosen(const RowMenuContext& context);

// The menu's lines for the row.
std::vector<RowMenuEntry> row_menu_entries(const RowMenuContext& context);

// Draws the menu into the open context menu; a clicked entry appends its
// actions to `actions` and closes the menu.
void row_menu(const RowMenuContext& context, std::vector<playback::RowAction>& actions);

}  // namespace kestruneplayer::ui::playlist
