// The looper's slots laid out as the grid it plays.

#include <algorithm>

#include "core/settings/records/rack_settings.hpp"

namespace ks_core::settings {

namespace {

constexpr float COLUMN_LEVEL = 0.8f;

}  // namespace

// Slot i of the old list stands at row i / cols, column i % cols and keeps both: with 4 columns,
// slot 5 goes to row 1, column 1, which is place LOOPER_COLS + 1. Loops off the grid wait for a
// second pass, when all the kept places are known.
std::vector<std::optional<std::size_t>> looper_grid_places(const std::vector<LoopSlotSettings>& slots,
                                                           std::uint64_t cols) {
    // A width of 0 counts as 1, so the division and remainder below are defined.
    const std::uint64_t width = std::max<std::uint64_t>(cols, 1);
    std::vector<std::optional<std::size_t>> places(slots.size());
    std::vector<bool> taken(LOOPER_SLOTS, false);
    std::vector<std::size_t> outside;  // loops whose place is not on the grid
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::uint64_t row = i / width;
        const std::uint64_t col = i % width;
        if (row < LOOPER_ROWS && col < LOOPER_COLS) {
            places[i] = static_cast<std::size_t>(row * LOOPER_COLS + col);
            // Only a slot with a loop takes its place; an empty one can still give way to a loop
            // from outside.
            taken[*places[i]] = slots[i].path.has_value();
        } else if (slots[i].path) {
            outside.push_back(i);
        }
    }
    std::size_t free_place = 0;
    // Once the grid is full, further loops get places from LOOPER_SLOTS up, so none is dropped.
    std::size_t after = LOOPER_SLOTS;
    for (const std::size_t i : outside) {
        while (free_place < LOOPER_SLOTS && taken[free_place]) ++free_place;
        if (free_place < LOOPER_SLOTS) {
            // An empty slot of the old list may stand there: the loop wins.
            for (auto& p : places)
                if (p == free_place) p.reset();
            places[i] = free_place;
            taken[free_place++] = true;
        } else {
            places[i] = after++;
        }
    }
    return places;
}

std::vector<LoopSlotSettings> looper_grid(std::vector<LoopSlotSettings> slots, std::uint64_t cols) {
    const auto places = looper_grid_places(slots, cols);
    std::vector<LoopSlotSettings> grid(LOOPER_SLOTS);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!places[i]) continue;
        if (*places[i] >= grid.size()) grid.resize(*places[i] + 1);
        grid[*places[i]] = std::move(slots[i]);
    }
    return grid;
}

void fit_looper_grid(LooperSettings& looper) {
    // The presets share looper.cols, so they are converted before it is overwritten below.
    if (looper.cols != LOOPER_COLS)
        for (auto& [name, preset] : looper.presets)
            preset.slots = looper_grid(std::move(preset.slots), looper.cols);
    looper.slots = looper_grid(std::move(looper.slots), looper.cols);
    looper.cols = LOOPER_COLS;
    // Stored levels stay, new columns get COLUMN_LEVEL, and entries past LOOPER_COLS are cut.
    looper.col_level.resize(LOOPER_COLS, COLUMN_LEVEL);
    looper.col_mute.resize(LOOPER_COLS, false);
    looper.col_solo.resize(LOOPER_COLS, false);
}

}  // namespace ks_core::settings
