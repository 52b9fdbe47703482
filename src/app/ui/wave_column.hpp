#pragma once
// One pixel column of a waveform, appended to a triangle mesh in one of
// the palette's waveform styles.

#include <array>
#include <cstddef>
#include <cstdint>

#include "app/ui/theme/palette.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui {

// Appends the quads of a column from `x0` over `width` points, centred on
// `centre_y`; `scale` is half the height of a band at level 255. `levels`
// and `colours` are low, mid and high. Nothing under half a point is drawn.
void paint_wave_column(theme::WaveStyle style, ks_platform::gui::Mesh& mesh, float x0,
                       float width, float centre_y, float scale,
                       const std::array<std::uint8_t, 3>& levels,
                       const std::array<ks_platform::gui::Colour, 3>& colours);

// Columns appended to a mesh that is made large enough for `columns` of
// them at once (and cut to what they took when this goes), for a waveform
// painted column by column without growing the mesh each time. A column
// beyond the `columns` asked for is left out.
class WaveColumns {
  public:
    WaveColumns(ks_platform::gui::Mesh& mesh, std::size_t columns);
    ~WaveColumns();
    WaveColumns(const WaveColumns&) = delete;
    WaveColumns& operator=(const WaveColumns&) = delete;

    // As paint_wave_column.
    void column(theme::WaveStyle style, float x0, float width, float centre_y, float scale,
                const std::array<std::uint8_t, 3>& levels, const std::array<ks_platform::gui::Colour, 3>& colours);

    // Where the next quad's vertices and indices go.
    struct Slots {
        ks_platform::gui::Vertex* vertex;
        std::uint32_t* index;
        std::uint32_t first;
    };

  private:
    // The most quads a column takes (the outline style's).
    static constexpr std::size_t MAX_QUADS = 3;
    ks_platform::gui::Mesh& mesh_;
    Slots next_{};
    const ks_platform::gui::Vertex* end_ = nullptr;
};

}  // namespace kestruneplayer::ui
