#pragma once
// The looper's side in the application: its 32 slots (pad c of page p is
// slot 8p + c, column c), how files get into slots, launching pads, pages
// and columns, a loop's length in beats from its name or its duration, the
// loop library (the Loops folder and the user's loop folders, listed on the
// loader's thread) and the forty looper presets.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/machines/rack_state.hpp"

namespace kestruneplayer::machines {

struct LaunchChoice {
    std::string_view label;
    float quantize;
};
// BEAT 1, BAR 4, 2 BARS 8, 4 BARS 16, NOW 0; an index above 4 counts as 4.
const LaunchChoice& launch_choice(std::size_t n);

// A loop's length in beats from its file name (without extension) and its
// duration: "N beat(s)" in the name (N finite and in (0, 256], "a/b"
// allowed), else "T BPM" in the name, else the power of two from 1 to 64
// whose tempo lies nearest (as a ratio) to `tempo` (120 when not above 0).
double loop_length(std::string_view name, double seconds, double tempo);

void launch_slot(RackContext& ctx, std::size_t slot);
// The loops of page p start; each column without one on that page stops.
void launch_page(RackContext& ctx, std::size_t page);
// A press of pad s: stops its column when the column plays that page,
// else launches it.
void press_slot(RackContext& ctx, std::size_t slot);
// Puts `path` into the slot (below 32) and loads it.
void put_loop(RackContext& ctx, std::size_t slot, const std::filesystem::path& path);
// Chooses an empty pad for the next load from the library (a pad that
// holds a loop is launched instead); a filled or unknown slot changes
// nothing.
void choose_slot(RackContext& ctx, std::size_t slot);
// Files dropped on a pad: the first whose name is an audio file's goes into
// the slot; without one, "Only an audio file can go on a loop pad." (and
// false). Looks at the names only.
bool put_dropped_loop(RackContext& ctx, std::size_t slot, const std::vector<std::filesystem::path>& paths);

// The loop library: a copy of the list, asked of the loader the first time
// (empty until it has answered).
std::vector<std::filesystem::path> loop_library(RackContext& ctx);
// Drops the cached list (the next use lists the folders again).
void refresh_loop_library(RackContext& ctx);
void apply_library_listing(RackContext& ctx, LibraryListing listing);
// Lists the loop files of the Loops folder and then of each user folder,
// each folder's own files sorted by name; walks the disk.
std::vector<std::filesystem::path> list_loop_library(
    const std::filesystem::path& loops_dir, const std::vector<std::filesystem::path>& folders);

void step_library_selection(RackContext& ctx, int delta);
// The selection from a control value 0..1.
void browse_library(RackContext& ctx, float value);
// The selected file into the pad chosen while it is empty, else into the
// first empty slot ("Every loop slot is taken: remove a loop first." when
// there is none).
void load_library_loop(RackContext& ctx);
// The folder picker "A folder of loops"; the folder chosen joins the list.
void add_loop_folder(RackContext& ctx);
void add_chosen_folder(RackContext& ctx, const std::vector<std::filesystem::path>& chosen);
// Creates the Loops folder when missing and shows it in the file manager.
void open_loops_folder(RackContext& ctx);

void load_loop_preset(RackContext& ctx, std::size_t slot);
void store_loop_preset(RackContext& ctx);

}  // namespace kestruneplayer::machines
