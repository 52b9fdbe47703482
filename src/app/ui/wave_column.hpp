#pragma once
// One pixel column of a waveform, appended to a triangle mesh in one of
// the palette's waveform styles.

#include <array>
#include <cstdint>

#include "app/ui/theme/palette.hpp"
#include "platform/gui/painter.hpp"

namespace ks_platform::gui {
class QuadWriter;
}

namespace kestruneplayer::ui {

// Appends the quads of a column from `x0` over `width` points, centred on
// `centre_y`; `scale` is half the height of a band at level 255. `levels`
// and `colours` are low, mid and high. Nothing under half a point is drawn.
void paint_wave_column(theme::WaveStyle style, ks_platform::gui::Mesh& mesh, float x0,
                       float width, float centre_y, float scale,
                       const std::array<std::uint8_t, 3>& levels,
                       const std::array<ks_platform::gui::Colour, 3>& colours);

// The same column written straight into a painter's draw list.
void paint_wave_column(theme::WaveStyle style, ks_platform::gui::QuadWriter& quads, float x0, float width,
                       float centre_y, float scale, const std::array<std::uint8_t, 3>& levels,
                       const std::array<ks_platform::gui::Colour, 3>& colours);

}  // namespace kestruneplayer::ui
