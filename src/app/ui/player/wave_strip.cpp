#include "app/ui/player/wave_strip.hpp"

#include <algorithm>
#include <cmath>

#include "app/ui/player/view_layout.hpp"
#include "app/ui/wave_column.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

RgbaImage paint_wave_stretch(std::span<const WaveLevels> waveform, const WaveStretchLook& look,
                             double origin, int width) {
    RgbaImage image;
    if (width <= 0 || look.height <= 0 || !(look.pps > 0.0)) return image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(look.height);
    // Premultiplied while the quads are laid over each other.
    std::vector<float> acc(static_cast<std::size_t>(width) * look.height * 4, 0.0f);
    gui::Mesh mesh;
    for (int k = 0; k < width; ++k) {
        const double t0 = origin + k / look.pps;
        const double t1 = origin + (k + 1) / look.pps;
        if (t1 < 0.0 || (look.length && t0 > *look.length)) continue;
        const auto levels = player_layout::column_maxima(waveform, look.resolution, t0, t1);
        if (!levels) continue;
        mesh.clear();
        paint_wave_column(look.style, mesh, static_cast<float>(k), 1.0f, look.centre_y, look.scale,
                          *levels, look.colours);
        for (std::size_t q = 0; q + 3 < mesh.vertices.size(); q += 4) {
            // A quad's rows: those whose centre lies from its top edge to
            // just above its bottom one, as the rasterizer fills them.
            const float y0 = std::min(mesh.vertices[q].pos.y, mesh.vertices[q + 2].pos.y);
            const float y1 = std::max(mesh.vertices[q].pos.y, mesh.vertices[q + 2].pos.y);
            const int first = std::max(0, static_cast<int>(std::ceil(y0 - 0.5f)));
            const int end = std::min(look.height, static_cast<int>(std::ceil(y1 - 0.5f)));
            const gui::Colour c = mesh.vertices[q].colour;
            const float a = c.a / 255.0f;
            for (int r = first; r < end; ++r) {
                float* px = acc.data() + 4 * (static_cast<std::size_t>(r) * width + k);
                px[0] = c.r / 255.0f + px[0] * (1.0f - a);
                px[1] = c.g / 255.0f + px[1] * (1.0f - a);
                px[2] = c.b / 255.0f + px[2] * (1.0f - a);
                px[3] = a + px[3] * (1.0f - a);
            }
        }
    }
    image.pixels.resize(acc.size());
    for (std::size_t i = 0; i < acc.size(); i += 4) {
        const float a = acc[i + 3];
        const auto byte = [](float v) {
            return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        };
        image.pixels[i + 3] = byte(a);
        for (int ch = 0; ch < 3; ++ch) image.pixels[i + ch] = a > 0.0f ? byte(acc[i + ch] / a) : 0;
    }
    return image;
}

float stretch_left(double origin, double position, float centre, double pps) {
    return static_cast<float>(std::round(centre + (origin - position) * pps));
}

bool stretch_fits(const WaveStretch& stretch, const WaveStretchLook& look,
                  const std::array<gui::Colour, 3>& played, double position, float centre,
                  float left, float right) {
    if (stretch.played == nullptr || stretch.ahead == nullptr || !(stretch.look == look) ||
        stretch.played_colours != played)
        return false;
    const float x = stretch_left(stretch.origin, position, centre, look.pps);
    return x <= std::floor(left) && x + static_cast<float>(stretch.width) >= std::ceil(right);
}

std::pair<double, int> stretch_span(double position, float centre, float left, float right,
                                    double pps) {
    constexpr int LEAD = 16;  // columns before the strip's left edge
    constexpr int MOST = 4096;
    const int strip = static_cast<int>(std::ceil(right) - std::floor(left)) + 2;
    const int width = std::max(std::min(2 * strip + LEAD, MOST), strip + LEAD);
    const double origin = position + (std::floor(left) - LEAD - centre) / pps;
    return {origin, width};
}

}  // namespace kestruneplayer::ui
