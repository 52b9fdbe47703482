#include "app/ui/wave_column.hpp"

#include <algorithm>
#include <cmath>

#include "core/settings/records/ui_settings.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Colour;
using WaveStyle = theme::WaveStyle;

namespace {

using Slots = WaveColumns::Slots;

// Room for `quads` more quads at the end of the mesh; returns where their
// vertices and indices go. resize() grows the vectors geometrically.
Slots grow(gui::Mesh& mesh, std::size_t quads) {
    const std::size_t v = mesh.vertices.size();
    const std::size_t i = mesh.indices.size();
    mesh.vertices.resize(v + 4 * quads);
    mesh.indices.resize(i + 6 * quads);
    return {mesh.vertices.data() + v, mesh.indices.data() + i, static_cast<std::uint32_t>(v)};
}

// Writes the quad from y0 to y1 across the column into the next slots.
void quad(Slots& s, float x0, float x1, float y0, float y1, Colour colour, gui::Pos2 uv) {
    s.vertex[0] = {{x0, y0}, uv, colour};
    s.vertex[1] = {{x1, y0}, uv, colour};
    s.vertex[2] = {{x0, y1}, uv, colour};
    s.vertex[3] = {{x1, y1}, uv, colour};
    const std::uint32_t i = s.first;
    s.index[0] = i;
    s.index[1] = i + 1;
    s.index[2] = i + 2;
    s.index[3] = i + 2;
    s.index[4] = i + 1;
    s.index[5] = i + 3;
    s.vertex += 4;
    s.index += 6;
    s.first += 4;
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

// The quads of one column, written where `room(n)` makes room for n of them.
template <typename Room>
void column_quads(WaveStyle style, Room&& room, float x0, float width, float c, float d,
                  const std::array<std::uint8_t, 3>& levels, const std::array<Colour, 3>& colours) {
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
            const std::size_t n = (hl >= 0.5f) + (hm >= 0.5f) + (hh >= 0.5f);
            if (n == 0) return;
            Slots s = room(n);
            for (int b = 0; b < 3; ++b)
                if (h[b] >= 0.5f) quad(s, x0, x1, c - h[b], c + h[b], colours[b], uv);
            break;
        }
        case WaveStyle::Rgb:
        case WaveStyle::Solid: {
            if (!(hmax >= 0.5f)) return;
            Slots s = room(1);
            quad(s, x0, x1, c - hmax, c + hmax,
                 style == WaveStyle::Rgb ? blend(levels, colours) : colours[2], uv);
            break;
        }
        case WaveStyle::Outline: {
            if (!(hmax >= 0.5f)) return;
            const float e = std::min(hmax, 1.5f);
            Slots s = room(3);
            quad(s, x0, x1, c - hmax, c + hmax, theme::fade(colours[2], 0.22f), uv);
            quad(s, x0, x1, c - hmax, c - hmax + e, colours[2], uv);
            quad(s, x0, x1, c + hmax - e, c + hmax, colours[2], uv);
            break;
        }
    }
}

}  // namespace

void paint_wave_column(WaveStyle style, gui::Mesh& mesh, float x0, float width, float c,
                       float d, const std::array<std::uint8_t, 3>& levels,
                       const std::array<Colour, 3>& colours) {
    column_quads(style, [&mesh](std::size_t quads) { return grow(mesh, quads); }, x0, width, c, d, levels,
                 colours);
}

WaveColumns::WaveColumns(gui::Mesh& mesh, std::size_t columns) : mesh_(mesh) {
    const std::size_t v = mesh.vertices.size();
    const std::size_t i = mesh.indices.size();
    mesh.vertices.resize(v + 4 * MAX_QUADS * columns);
    mesh.indices.resize(i + 6 * MAX_QUADS * columns);
    next_ = {mesh.vertices.data() + v, mesh.indices.data() + i, static_cast<std::uint32_t>(v)};
    end_ = mesh.vertices.data() + mesh.vertices.size();
}

WaveColumns::~WaveColumns() {
    mesh_.vertices.resize(static_cast<std::size_t>(next_.vertex - mesh_.vertices.data()));
    mesh_.indices.resize(static_cast<std::size_t>(next_.index - mesh_.indices.data()));
}

void WaveColumns::column(WaveStyle style, float x0, float width, float c, float d,
                         const std::array<std::uint8_t, 3>& levels, const std::array<Colour, 3>& colours) {
    if (end_ - next_.vertex < static_cast<std::ptrdiff_t>(4 * MAX_QUADS)) return;
    column_quads(
        style,
        [this](std::size_t quads) {
            Slots s = next_;
            next_.vertex += 4 * quads;
            next_.index += 6 * quads;
            next_.first += static_cast<std::uint32_t>(4 * quads);
            return s;
        },
        x0, width, c, d, levels, colours);
}

}  // namespace kestruneplayer::ui
