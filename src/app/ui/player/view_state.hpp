#pragma once
// What the single-player view keeps between frames in the application
// object beside the player state: the overview's cached band maxima, the
// live zoom, the waveform strip's drag target, the
// scratch surfaces on screen and the player pictures' textures.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/ui/player/loop_saves.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui {

struct WaveStretch;
struct OverviewPictures;
struct NowPlayingRecord;

// The overview's columns (low, mid, high maxima) for a track, its length
// and a column count; `serial` tells one made by the view from the next
// (0 for none given).
struct OverviewCache {
    std::int64_t track_id = 0;
    double length = 0.0;
    std::uint32_t count = 0;
    std::vector<std::array<std::uint8_t, 3>> columns;
    std::uint64_t serial = 0;
    // The player's waveform slot it was made from (its change count).
    std::uint64_t waveform_serial = 0;
};

// An area on screen that scratches a player when dragged; owner 0 is the
// main player's waveform strip.
struct ScratchSurface {
    std::uint32_t owner = 0;
    ks_platform::gui::Rect rect;
};

// What the waveform strip's drag moves.
enum class WaveDragTarget : std::uint8_t { LoopStart = 0, LoopEnd = 1, Track = 2 };

// One player picture as a texture: tinted pictures remember the colour.
struct PictureEntry {
    bool tinted = false;
    ks_platform::gui::Colour colour;
    std::uint8_t picture = 0;
    ks_platform::gui::TextureId texture = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Makes and frees the textures of pictures (the window's; none without a
// window, when pictures are not shown). `make_exact` makes those shown a
// texel a pixel, sampled at the nearest texel (where it is not set, `make`
// makes them too).
struct TextureMaker {
    using Make = std::function<ks_platform::gui::TextureId(std::uint32_t, std::uint32_t,
                                                           std::span<const std::uint8_t>)>;
    Make make;
    std::function<void(ks_platform::gui::TextureId)> free;
    Make make_exact;
};

struct PictureCache {
    TextureMaker textures;
    std::vector<PictureEntry> entries;
};

struct PlayerViewState {
    std::optional<OverviewCache> overview_cache;
    // Seconds across the waveform strip; none until the first frame takes
    // the setting.
    std::optional<double> zoom;
    WaveDragTarget wave_drag_target = WaveDragTarget::Track;
    std::vector<ScratchSurface> scratch_surfaces;
    PictureCache pictures;
    LoopSaves loop_saves;
    // The scrolling waveform's pictures (wave_strip.hpp), made with the
    // pictures' texture maker.
    std::shared_ptr<WaveStretch> wave_stretch;
    // The overview's pictures (wave_strip.hpp), made the same way.
    std::shared_ptr<OverviewPictures> overview_pictures;
    // The now-playing area's copy of the current track's record and the
    // texts made of it (now_playing.cpp), kept while the track map holds
    // the track unchanged.
    std::shared_ptr<NowPlayingRecord> now_playing;
};

}  // namespace kestruneplayer::ui
