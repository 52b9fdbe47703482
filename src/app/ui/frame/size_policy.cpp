/*
 * Works out the window's minimum and inner size from the layout key, in one of two modes: wide,
 * with something beside or below the player, or compact. The caller measures the lanes, builds the
 * key and passes it with the memory kept from the last frame to apply_size_policy. That memory is
 * the only state, and it is updated in place.
 */
#include "app/ui/frame/size_policy.hpp"

#include <algorithm>

#include "app/ui/player/transport.hpp"

namespace kestruneplayer::ui::frame {

namespace {

constexpr float WIDE_MIN_WIDTH = 960.0f;
constexpr float WIDE_MIN_HEIGHT = 600.0f;
constexpr float WIDE_DEFAULT_HEIGHT = 880.0f;
constexpr float BAR_HEIGHT = 26.0f;
constexpr float WAVEFORM_EXTRA = 72.0f;
constexpr float WAVEFORM_ROOM = 90.0f;

}  // namespace

float lanes_height(std::span<const bool> lane_flags) {
    float lanes = 0.0f;
    // Two flagged lanes and one without sum to 92, giving 90 + 6 = 96. Eight without sum to 288,
    // which hits the cap and gives 246.
    for (bool flagged : lane_flags) lanes += flagged ? 28.0f : 36.0f;
    if (lanes == 0.0f) return 0.0f;
    return std::min(lanes - 2.0f, 240.0f) + 6.0f;
}

float player_base(const ks_core::settings::Blocks& blocks, float inner_width, float lanes) {
    const float row = transport_height(blocks, inner_width - 20.0f);
    return row + (blocks.waveform ? 104.0f : 52.0f) + 6.0f + 20.0f + lanes;
}

LayoutKey layout_key(const ks_core::settings::Blocks& blocks, bool devices_at_side, float lanes,
                     float mixer) {
    // Filled by position, so the order must match LayoutKey's fields. Either the playlist or
    // devices at the side makes the layout wide.
    return {lanes,          blocks.waveform, blocks.loops, blocks.filter, blocks.effects,
            blocks.playlist || devices_at_side, mixer};
}

SizeCommands apply_size_policy(SizeMemory& memory, const LayoutKey& key,
                               const ks_core::settings::Blocks& blocks,
                               const ViewportInfo& viewport) {
    // The viewport isn't part of the key, so a user's own resizing doesn't set the rule off and
    // isn't undone.
    if (memory.last && *memory.last == key) return {};
    const bool first = !memory.last;
    // Read before the key is overwritten on the next line.
    const bool was_wide = memory.last && memory.last->wide;
    memory.last = key;
    const bool kept = viewport.maximized_or_full_screen;

    SizeCommands out;
    if (key.wide) {
        out.min_size = ks_platform::gui::Vec2{WIDE_MIN_WIDTH, WIDE_MIN_HEIGHT};
        // Grows only on the step from compact to wide. A remembered 700 is restored as 700, 500 is
        // raised to 600, and with none the height is 880.
        if (!first && !kept && !was_wide) {
            const float height = memory.remembered_height
                                     ? std::max(*memory.remembered_height, WIDE_MIN_HEIGHT)
                                     : WIDE_DEFAULT_HEIGHT;
            out.inner_size = ks_platform::gui::Vec2{viewport.inner.x, height};
            memory.remembered_height.reset();
        }
        return out;
    }

    const float base = player_base(blocks, viewport.inner.x, key.lanes_height);
    const float least = blocks.waveform ? base + WAVEFORM_EXTRA : base;
    out.min_size = ks_platform::gui::Vec2{WIDE_MIN_WIDTH, least + BAR_HEIGHT + key.mixer};
    if (!kept) {
        // Saved only on entering compact mode. Saving on each key change would replace the wide
        // height with a compact one.
        if (first || was_wide) memory.remembered_height = viewport.inner.y;
        // With a base of 300, the waveform shown and no mixer, the minimum height is 300 + 72 + 26
        // = 398 and the height asked for is 488.
        const float wanted = blocks.waveform ? base + WAVEFORM_EXTRA + WAVEFORM_ROOM : base;
        out.inner_size = ks_platform::gui::Vec2{viewport.inner.x, wanted + BAR_HEIGHT + key.mixer};
    }
    return out;
}

}  // namespace kestruneplayer::ui::frame
