#pragma once
// What the DJ view keeps from one frame to the next: the main lanes' zoom
// (seconds shown, the same for every deck, not saved), the held peaks of
// the channel and master meters, and each deck's overview columns, made
// again only when the track, the waveform or the strip's width changes, and
// the two pictures of them (wave_strip.hpp), painted again with them;
// and each main lane's pictures of its wave (wave_strip.hpp), painted again
// when the lane leaves their stretch.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/analysis.hpp"

namespace kestruneplayer::dj {}

namespace kestruneplayer::ui {
struct WaveStretch;
struct OverviewPictures;
}

namespace kestruneplayer::ui::dj {

// The view stands on the DJ actions: code of the UI's namespaces that names
// them as dj::… (dj::UNITS, dj::DjContext) finds them through the view's
// namespace.
using namespace ::kestruneplayer::dj;

struct OverviewCache {
    std::optional<std::int64_t> track;
    std::shared_ptr<const ks_core::analysis::Waveform> waveform;
    std::uint32_t width = 0;
    std::vector<std::array<std::uint8_t, 3>> columns;
    std::uint64_t serial = 0;  // counts the fills, so the pictures know new columns
};

struct DjViewState {
    double zoom = 8.0;
    std::array<float, 4> peaks{};
    std::array<float, 2> master_peaks{};
    std::array<OverviewCache, 4> overviews{};
    std::array<std::shared_ptr<WaveStretch>, 4> lane_stretches{};
    std::array<std::shared_ptr<OverviewPictures>, 4> overview_pictures{};
};

}  // namespace kestruneplayer::ui::dj
