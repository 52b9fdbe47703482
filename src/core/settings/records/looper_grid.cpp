// The looper's slots laid out as the grid it plays.

#include <algorithm>

#include "core/settings/records/rack_settings.hpp"

namespace ks_core::settings {

namespace {

constexpr float COLUMN_LEVEL = 0.8f;

// `slots` in rows of `cols` (0 counts as 1), moved into the 8-column grid.
std::vector<LoopSlotSettings> regrid(std::vector<LoopSlotSettings> slots, std::uint64_t cols) {
    const std::uint64_t width = std::max<std::uint64_t>(cols, 1);
    std::vector<LoopSlotSettings> grid(LOOPER_SLOTS);
    std::vector<LoopSlotSettings> outside;  // loops whose place is not on the grid
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::uint64_t row = i / width;
        const std::uint64_t col = i % width;
        if (row < LOOPER_ROWS && col < LOOPER_COLS)
            grid[row * LOOPER_COLS + col] = std::move(slots[i]);
        else if (slots[i].path)
            outside.push_back(std::move(slots[i]));
    }
    std::size_t free_place = 0;
    for (LoopSlotSettings& loop : outside) {
        while (free_place < LOOPER_SLOTS && grid[free_place].path) ++free_place;
        if (free_place < LOOPER_SLOTS)
            grid[free_place++] = std::move(loop);
        else
            grid.push_back(std::move(loop));
    }
    return grid;
}

}  // namespace

void fit_looper_grid(LooperSettings& looper) {
    if (looper.cols != LOOPER_COLS)
        for (auto& [name, preset] : looper.presets)
            preset.slots = regrid(std::move(preset.slots), looper.cols);
    looper.slots = regrid(std::move(looper.slots), looper.cols);
    looper.cols = LOOPER_COLS;
    looper.col_level.resize(LOOPER_COLS, COLUMN_LEVEL);
    looper.col_mute.resize(LOOPER_COLS, false);
    looper.col_solo.resize(LOOPER_COLS, false);
}

}  // namespace ks_core::settings
