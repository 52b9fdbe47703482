#include "app/ui/wave_column.hpp"

#include <algorithm>
#include <cmath>

#include "core/settings/records/ui_settings.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Colour;
using WaveStyle = theme::WaveStyle;

namespace {

// Appends the quad from y0 to y1 across the column.
void quad(gui::Mesh& mesh, float x0, float x1, float y0, float y1, Colour colour, gui::Pos2 uv) {
    auto& v = mesh.vertices;
    auto& idx = mesh.indices;
    // Room for one more quad, growing the way push_back would.
    if (v.capacity() < v.size() + 4) v.reserve(std::max(v.size() + 4, v.capacity() * 2));
    if (idx.capacity() < idx.size() + 6) idx.reserve(std::max(idx.size() + 6, idx.capacity() * 2));
    const auto i = static_cast<std::uint32_t>(v.size());
    v.push_back({{x0, y0}, uv, colour});
    v.push_back({{x1, y0}, uv, colour});
    v.push_back({{x0, y1}, uv, colour});
    v.push_back({{x1, y1}, uv, colour});
    idx.insert(idx.end(), {i, i + 1, i + 2, i + 2, i + 1, i + 3});
}

// The bands' colours weighted by their squared levels, opaque.
Colour blend(const std::array<std::uint8_t, 3>& levels, const std::array<Colour, 3>& colours) {
    std::uint64_t w[3];
    std::uint64_t total = 0;
    for (int b = 0; b < 3; ++b) {
        w[b] = std::uint64_t{levels[b]} * levels[b];
        total += w[b];
    }
    total = std::max<std::uint64_t>(total, 1);
    auto channel = [&](std::uint8_t Colour::*field) {
        std::uint64_t sum = 0;
        for (int b = 0; b < 3; ++b) sum += w[b] * (colours[b].*field);
        return static_cast<std::uint8_t>((sum + total / 2) / total);  // round half up
    };
    return Colour::rgb(channel(&Colour::r), channel(&Colour::g), channel(&Colour::b));
}

}  // namespace

void paint_wave_column(WaveStyle style, gui::Mesh& mesh, float x0, float width, float c,
                       float d, const std::array<std::uint8_t, 3>& levels,
                       const std::array<Colour, 3>& colours) {
    const float x1 = x0 + width;
    const float hl = static_cast<float>(levels[0]) / 255.0f * d;
    const float hm = static_cast<float>(levels[1]) / 255.0f * d;
    const float hh = static_cast<float>(levels[2]) / 255.0f * d;
    const float hmax = static_cast<float>(std::max({levels[0], levels[1], levels[2]})) / 255.0f * d;
    const gui::Pos2 uv = gui::white_uv();
    switch (style) {
        case WaveStyle::Bars:
            // A gap every third pixel column.
            if (const float m = std::fmod(std::floor(x0), 3.0f); m == 2.0f || m == -1.0f) return;
            [[fallthrough]];
        case WaveStyle::Bands: {
            const float h[3] = {hl, hm, hh};
            for (int b = 0; b < 3; ++b)
                if (h[b] >= 0.5f) quad(mesh, x0, x1, c - h[b], c + h[b], colours[b], uv);
            break;
        }
        case WaveStyle::Rgb:
            if (hmax >= 0.5f) quad(mesh, x0, x1, c - hmax, c + hmax, blend(levels, colours), uv);
            break;
        case WaveStyle::Solid:
            if (hmax >= 0.5f) quad(mesh, x0, x1, c - hmax, c + hmax, colours[2], uv);
            break;
        case WaveStyle::Outline:
            if (hmax >= 0.5f) {
                const float e = std::min(hmax, 1.5f);
                quad(mesh, x0, x1, c - hmax, c + hmax, theme::fade(colours[2], 0.22f), uv);
                quad(mesh, x0, x1, c - hmax, c - hmax + e, colours[2], uv);
                quad(mesh, x0, x1, c + hmax - e, c + hmax, colours[2], uv);
            }
            break;
    }
}

}  // namespace kestruneplayer::ui
