/*
 * Turns three band levels into the quads of one waveform column and appends them to a mesh or a
 * draw list. Both public functions wrap their target in a small sink and run the same
 * column_quads, so a style has the same geometry on either path. The sink hears the number of
 * quads through room() before the first quad(): the mesh sink makes its slots there, the draw-list
 * sink ignores it.
 */
#include "app/ui/wave_column.hpp"

#include <algorithm>
#include <cmath>

#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/quad_writer.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Colour;
using WaveStyle = theme::WaveStyle;

namespace {

// Where the next quad's vertices and indices go.
struct Slots {
    // Both pointers lead into the mesh's vectors and hold only until the next resize.
    gui::Vertex* vertex;
    std::uint32_t* index;
    std::uint32_t first;
};

// Room for `quads` more quads at the end of the mesh; returns where their
// vertices and indices go. resize() grows the vectors geometrically.
Slots grow(gui::Mesh& mesh, std::size_t quads) {
    // The old sizes mark where the new quads start; the pointers are taken after resize(), which
    // may move the storage. With 8 vertices and 2 quads the mesh grows to 16, and `first` is 8.
    const std::size_t v = mesh.vertices.size();
    const std::size_t i = mesh.indices.size();
    mesh.vertices.resize(v + 4 * quads);
    mesh.indices.resize(i + 6 * quads);
    return {mesh.vertices.data() + v, mesh.indices.data() + i, static_cast<std::uint32_t>(v)};
}

// Writes the quad from y0 to y1 across the column into the next slots.
void write_quad(Slots& s, float x0, float x1, float y0, float y1, Colour colour, gui::Pos2 uv) {
    s.vertex[0] = {{x0, y0}, uv, colour};
    s.vertex[1] = {{x1, y0}, uv, colour};
    s.vertex[2] = {{x0, y1}, uv, colour};
    s.vertex[3] = {{x1, y1}, uv, colour};
    // Two triangles share the diagonal: from first vertex 8 the indices are 8, 9, 10 and 10, 9,
    // 11.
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
    // Squaring favours the loudest band: levels 200, 100, 0 weigh 40000 to 10000 to 0, so the low
    // colour gives 80% and the mid colour 20%.
    std::uint64_t w[3];
    std::uint64_t total = 0;
    for (int b = 0; b < 3; ++b) {
        w[b] = std::uint64_t{levels[b]} * levels[b];
        total += w[b];
    }
    // Three zero levels would otherwise divide by zero below.
    total = std::max<std::uint64_t>(total, 1);
    auto channel = [&](std::uint8_t Colour::*field) {
        std::uint64_t sum = 0;
        for (int b = 0; b < 3; ++b) sum += w[b] * (colours[b].*field);
        return static_cast<std::uint8_t>((sum + total / 2) / total);  // round half up
    };
    return Colour::rgb(channel(&Colour::r), channel(&Colour::g), channel(&Colour::b));
}

// The quads of one column, each from y0 to y1 across it, handed to the
// sink once it was told how many come.
template <typename Sink>
void column_quads(WaveStyle style, Sink& sink, float x0, float width, float c, float d,
                  const std::array<std::uint8_t, 3>& levels, const std::array<Colour, 3>& colours) {
    const float x1 = x0 + width;
    const float hl = static_cast<float>(levels[0]) / 255.0f * d;
    const float hm = static_cast<float>(levels[1]) / 255.0f * d;
    const float hh = static_cast<float>(levels[2]) / 255.0f * d;
    const float hmax = static_cast<float>(std::max({levels[0], levels[1], levels[2]})) / 255.0f * d;
    switch (style) {
        // fmod keeps the sign of its first argument, so left of zero the gap column comes out as
        // -1 instead of 2: x0 = 5, 2, -1 and -4 are all gaps.
        case WaveStyle::Bars:
            // A gap every third pixel column.
            if (const float m = std::fmod(std::floor(x0), 3.0f); m == 2.0f || m == -1.0f) return;
            [[fallthrough]];
        case WaveStyle::Bands: {
            const float h[3] = {hl, hm, hh};
            // Must count with the same test as the loop below, since the mesh gets room for
            // exactly n quads. Half heights 12, 0.3 and 4 give n = 2.
            const std::size_t n = (hl >= 0.5f) + (hm >= 0.5f) + (hh >= 0.5f);
            if (n == 0) return;
            sink.room(n);
            // Low goes first and high last, so a later band lies over the earlier ones where they
            // overlap.
            for (int b = 0; b < 3; ++b)
                if (h[b] >= 0.5f) sink.quad(x0, x1, c - h[b], c + h[b], colours[b]);
            break;
        }
        case WaveStyle::Rgb:
        case WaveStyle::Solid: {
            // Written as a negation so that a height that is not a number is left out too.
            if (!(hmax >= 0.5f)) return;
            sink.room(1);
            sink.quad(x0, x1, c - hmax, c + hmax,
                 style == WaveStyle::Rgb ? blend(levels, colours) : colours[2]);
            break;
        }
        case WaveStyle::Outline: {
            if (!(hmax >= 0.5f)) return;
            // The edge is 1.5 points thick but no more than the half height: at hmax = 1 the two
            // edges meet at the centre without overlapping.
            const float e = std::min(hmax, 1.5f);
            sink.room(3);
            sink.quad(x0, x1, c - hmax, c + hmax, theme::fade(colours[2], 0.22f));
            sink.quad(x0, x1, c - hmax, c - hmax + e, colours[2]);
            sink.quad(x0, x1, c + hmax - e, c + hmax, colours[2]);
            break;
        }
    }
}

}  // namespace

void paint_wave_column(WaveStyle style, gui::Mesh& mesh, float x0, float width, float c,
                       float d, const std::array<std::uint8_t, 3>& levels,
                       const std::array<Colour, 3>& colours) {
    struct MeshSink {
        gui::Mesh& mesh;
        gui::Pos2 uv;
        Slots slots{};
        // Called at most once a column; each write_quad then moves the slots on by one quad.
        void room(std::size_t quads) { slots = grow(mesh, quads); }
        void quad(float qx0, float qx1, float y0, float y1, Colour colour) {
            write_quad(slots, qx0, qx1, y0, y1, colour, uv);
        }
    } sink{mesh, gui::white_uv()};
    column_quads(style, sink, x0, width, c, d, levels, colours);
}

void paint_wave_column(WaveStyle style, gui::QuadWriter& quads, float x0, float width, float c, float d,
                       const std::array<std::uint8_t, 3>& levels, const std::array<Colour, 3>& colours) {
    struct WriterSink {
        gui::QuadWriter& quads;
        void room(std::size_t) {}
        // The sink's order x0, x1, y0, y1 becomes x0, y0, x1, y1 here; all are floats, so a swap
        // would still compile.
        void quad(float qx0, float qx1, float y0, float y1, Colour colour) { quads.quad(qx0, y0, qx1, y1, colour); }
    } sink{quads};
    column_quads(style, sink, x0, width, c, d, levels, colours);
}

}  // namespace kestruneplayer::ui
