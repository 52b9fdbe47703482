#include "app/ui/player/wave_strip.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/ui/player/view_layout.hpp"
#include "app/ui/player/view_state.hpp"
#include "app/ui/wave_column.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

namespace {

// Rows `top` to `top + rows` of a picture `width` pixels wide, composed in
// premultiplied floats: a picture is composed a band at a time, small
// enough to stay in the processor's cache while its quads are laid.
struct Band {
    std::vector<float>& acc;
    int width = 0;
    int top = 0;
    int rows = 0;
};

// Lays a quad from `y0` to `y1` over the pixel columns `first` to `end` of
// the band: it fills the rows whose centre lies from its top edge to just
// above its bottom one, as the rasterizer fills them.
void lay_quad(const Band& band, int first, int end, float y0, float y1, gui::Colour c) {
    first = std::max(first, 0);
    end = std::min(end, band.width);
    const int top = std::max(band.top, static_cast<int>(std::ceil(y0 - 0.5f)));
    const int bottom = std::min(band.top + band.rows, static_cast<int>(std::ceil(y1 - 0.5f)));
    if (end <= first) return;
    const float a = c.a / 255.0f;
    const float keep = 1.0f - a;
    const float colour[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, a};
    for (int r = top; r < bottom; ++r) {
        float* px = band.acc.data() +
                    4 * (static_cast<std::size_t>(r - band.top) * band.width + first);
        float* const row_end = px + 4 * static_cast<std::size_t>(end - first);
        if (keep == 0.0f) {
            // Opaque: what lay under it counts nothing (its share is 0).
            for (; px != row_end; px += 4) std::memcpy(px, colour, sizeof colour);
            continue;
        }
        for (; px != row_end; px += 4)
            for (int ch = 0; ch < 4; ++ch) px[ch] = colour[ch] + px[ch] * keep;
    }
}

// Each quad of `quads` (four vertices each) over the pixel columns `first`
// to `end`.
void lay_quads(const Band& band, int first, int end, std::span<const gui::Vertex> quads) {
    for (std::size_t q = 0; q + 3 < quads.size(); q += 4)
        lay_quad(band, first, end, std::min(quads[q].pos.y, quads[q + 2].pos.y),
                 std::max(quads[q].pos.y, quads[q + 2].pos.y), quads[q].colour);
}

// Appends a plain quad.
void add_rect(gui::Mesh& mesh, float x0, float y0, float x1, float y1, gui::Colour colour) {
    const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
    const gui::Pos2 uv = gui::white_uv();
    mesh.vertices.push_back({{x0, y0}, uv, colour});
    mesh.vertices.push_back({{x1, y0}, uv, colour});
    mesh.vertices.push_back({{x0, y1}, uv, colour});
    mesh.vertices.push_back({{x1, y1}, uv, colour});
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) mesh.indices.push_back(first + i);
}

// A composed pixel (four premultiplied floats) stored straight at `out`, 8
// bits a channel: each value × 255 to the nearest byte, halves away from
// zero (what std::lround gives), in one vector; a pixel without any cover,
// and one of a value that is not a number, is 0.
inline void straighten_pixel(const float* px, std::uint8_t* out) {
    using v4f = float __attribute__((vector_size(16)));
    using v4i = std::int32_t __attribute__((vector_size(16)));
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const v4f one = {1.0f, 1.0f, 1.0f, 1.0f};
    const v4f full = {255.0f, 255.0f, 255.0f, 255.0f};
    const v4f half = {0.5f, 0.5f, 0.5f, 0.5f};
    v4f v;
    std::memcpy(&v, px, sizeof v);
    const float a = v[3];
    if (!(a > 0.0f)) {
        std::memset(out, 0, 4);
        return;
    }
    if (a != 1.0f) {
        const v4f by = {a, a, a, 1.0f};
        v = v / by;
    }
    v = v > zero ? v : zero;
    v = v < one ? v : one;
    const v4f scaled = v * full;
    const v4i whole = __builtin_convertvector(scaled, v4i);
    // The comparison's lanes are -1 where the rest is a half or more.
    const v4i rounded = whole - (scaled - __builtin_convertvector(whole, v4f) >= half);
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(rounded[0]), static_cast<std::uint8_t>(rounded[1]),
        static_cast<std::uint8_t>(rounded[2]), static_cast<std::uint8_t>(rounded[3])};
    std::memcpy(out, bytes, 4);
}

// The composed pixels of a band (`values` floats, four a pixel) stored
// straight at `out`, a pixel at a time.
void straighten(const float* acc, std::size_t values, std::uint8_t* out) {
    for (std::size_t i = 0; i + 3 < values; i += 4) straighten_pixel(acc + i, out + i);
}

// A picture `width` × `height` composed band by band: `lay` lays its quads
// over each band, which starts transparent.
template <typename Lay>
RgbaImage compose(int width, int height, const Lay& lay) {
    // About 512 KiB of floats a band.
    constexpr std::size_t BAND_VALUES = std::size_t{1} << 17;
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    const std::size_t row_values = static_cast<std::size_t>(width) * 4;
    image.pixels.resize(row_values * static_cast<std::size_t>(height));
    const int rows = static_cast<int>(std::clamp<std::size_t>(BAND_VALUES / row_values, 1,
                                                              static_cast<std::size_t>(height)));
    std::vector<float> acc(row_values * static_cast<std::size_t>(rows));
    for (int top = 0; top < height; top += rows) {
        const Band band{acc, width, top, std::min(rows, height - top)};
        const std::size_t values = row_values * static_cast<std::size_t>(band.rows);
        std::fill_n(acc.begin(), values, 0.0f);
        lay(band);
        straighten(acc.data(), values, image.pixels.data() + row_values * static_cast<std::size_t>(top));
    }
    return image;
}

}  // namespace

int mark_column(double time, double origin, double pps) {
    return static_cast<int>(std::lround((time - origin) * pps));
}

void strip_quads(gui::Mesh& mesh, std::span<const WaveLevels> waveform, const WaveStretchLook& look,
                 std::span<const StripMark> marks, double origin, int first, int end,
                 gui::Vec2 offset) {
    if (end <= first || look.height <= 0 || !(look.pps > 0.0)) return;
    // Laid out in the stretch's columns (a style's pattern of bars goes
    // with the track, not with the screen), then moved.
    const std::size_t start = mesh.vertices.size();
    const auto left = static_cast<float>(first);
    const auto right = static_cast<float>(end);
    if (look.background.a != 0)
        add_rect(mesh, left, 0.0f, right, static_cast<float>(look.height), look.background);
    if (look.centre_line.a != 0) {
        const float row = std::floor(look.centre_y);
        add_rect(mesh, left, row, right, row + 1.0f, look.centre_line);
    }
    for (const StripMark& mark : marks) {
        const int k = mark_column(mark.time, origin, look.pps);
        if (k < first || k >= end || mark.colour.a == 0) continue;
        add_rect(mesh, static_cast<float>(k), mark.from, static_cast<float>(k) + 1.0f, mark.to,
                 mark.colour);
    }
    for (int k = first; k < end; ++k) {
        const double t0 = origin + k / look.pps;
        const double t1 = origin + (k + 1) / look.pps;
        if (t1 < 0.0 || (look.length && t0 > *look.length)) continue;
        const auto levels = player_layout::column_maxima(waveform, look.resolution, t0, t1);
        if (!levels) continue;
        paint_wave_column(look.style, mesh, static_cast<float>(k), 1.0f, look.centre_y, look.scale,
                          *levels, look.colours);
    }
    for (std::size_t v = start; v < mesh.vertices.size(); ++v) {
        mesh.vertices[v].pos.x += offset.x;
        mesh.vertices[v].pos.y += offset.y;
    }
}

namespace {

// A quad of a stretch as it falls on one pixel column: the rows it fills
// (those whose centre lies from its top edge to just above its bottom one,
// as lay_quad fills them), its colour premultiplied and the share of what
// lies under it that shows through.
struct ColumnQuad {
    int top = 0;
    int bottom = 0;
    float colour[4]{};
    float keep = 1.0f;
};

ColumnQuad column_quad(float y0, float y1, gui::Colour c, int height) {
    ColumnQuad q;
    q.top = std::max(0, static_cast<int>(std::ceil(y0 - 0.5f)));
    q.bottom = std::min(height, static_cast<int>(std::ceil(y1 - 0.5f)));
    const float a = c.a / 255.0f;
    q.keep = 1.0f - a;
    q.colour[0] = c.r / 255.0f;
    q.colour[1] = c.g / 255.0f;
    q.colour[2] = c.b / 255.0f;
    q.colour[3] = a;
    return q;
}

// Each quad of `mesh` (all over one pixel column) as it falls on it.
void column_quads_of(const gui::Mesh& mesh, int height, std::vector<ColumnQuad>& out) {
    for (std::size_t q = 0; q + 3 < mesh.vertices.size(); q += 4) {
        const gui::Vertex& a = mesh.vertices[q];
        const gui::Vertex& d = mesh.vertices[q + 3];
        out.push_back(column_quad(std::min(a.pos.y, d.pos.y), std::max(a.pos.y, d.pos.y), a.colour, height));
    }
}

// One picture of a stretch being painted: the wave's colours and where
// its pixels go.
struct StretchTarget {
    const std::array<gui::Colour, 3>* colours = nullptr;
    RgbaImage* image = nullptr;
};

// What painting a stretch works with, kept from one painting to the next.
struct StretchScratch {
    std::vector<std::pair<int, std::size_t>> marks;  // (column, index), in column order
    std::vector<ColumnQuad> under;                   // the column's quads below the wave
    std::vector<ColumnQuad> quads;                   // and with the wave's
    std::vector<int> edges;
    gui::Mesh wave;
    // Each picture's runs, column after column: where a run ends and the
    // pixel it holds; where each column's runs start.
    struct Run {
        int end = 0;
        std::uint32_t pixel = 0;
    };
    std::array<std::vector<Run>, 2> runs;
    std::array<std::vector<std::uint32_t>, 2> column_runs;
    std::vector<std::uint32_t> at;
    std::array<std::vector<std::uint8_t>, 2> row_changes;  // whether some run starts on the row
};

// The stretch's pictures column by column. A column's quads (the
// background, the centre line, its marks, its wave, in strip_quads' order)
// each fill a run of its rows; between two of their edges every pixel is
// composed of the same quads in the same order, so it is composed once for
// the run: each pixel gets what laying every quad over the whole picture in
// turn gives it. The pictures are then written row by row from the runs.
void paint_stretch_columns(std::span<const WaveLevels> waveform, const WaveStretchLook& look,
                           std::span<const StripMark> marks, double origin, int width,
                           std::span<const StretchTarget> targets) {
    const int height = look.height;
    for (const StretchTarget& t : targets) {
        t.image->width = static_cast<std::uint32_t>(width);
        t.image->height = static_cast<std::uint32_t>(height);
        t.image->pixels.resize(std::size_t{4} * static_cast<std::size_t>(width) *
                               static_cast<std::size_t>(height));
    }
    thread_local StretchScratch scratch;
    StretchScratch& s = scratch;
    const std::size_t pictures = std::min<std::size_t>(targets.size(), s.runs.size());
    for (std::size_t t = 0; t < pictures; ++t) {
        s.runs[t].clear();
        s.column_runs[t].clear();
        s.row_changes[t].assign(static_cast<std::size_t>(height), 0);
    }
    s.marks.clear();
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const int k = mark_column(marks[i].time, origin, look.pps);
        if (k < 0 || k >= width || marks[i].colour.a == 0) continue;
        s.marks.emplace_back(k, i);
    }
    std::sort(s.marks.begin(), s.marks.end());
    std::size_t next_mark = 0;
    for (int k = 0; k < width; ++k) {
        s.under.clear();
        if (look.background.a != 0)
            s.under.push_back(column_quad(0.0f, static_cast<float>(height), look.background, height));
        if (look.centre_line.a != 0) {
            const float row = std::floor(look.centre_y);
            s.under.push_back(column_quad(row, row + 1.0f, look.centre_line, height));
        }
        for (; next_mark < s.marks.size() && s.marks[next_mark].first == k; ++next_mark) {
            const StripMark& mark = marks[s.marks[next_mark].second];
            s.under.push_back(column_quad(std::min(mark.from, mark.to), std::max(mark.from, mark.to),
                                          mark.colour, height));
        }
        const double t0 = origin + k / look.pps;
        const double t1 = origin + (k + 1) / look.pps;
        std::optional<WaveLevels> levels;
        if (!(t1 < 0.0 || (look.length && t0 > *look.length)))
            levels = player_layout::column_maxima(waveform, look.resolution, t0, t1);
        for (std::size_t t = 0; t < pictures; ++t) {
            s.quads.assign(s.under.begin(), s.under.end());
            if (levels) {
                s.wave.clear();
                paint_wave_column(look.style, s.wave, static_cast<float>(k), 1.0f, look.centre_y,
                                  look.scale, *levels, *targets[t].colours);
                column_quads_of(s.wave, height, s.quads);
            }
            s.edges.clear();
            s.edges.push_back(0);
            s.edges.push_back(height);
            for (const ColumnQuad& q : s.quads) {
                if (q.top >= q.bottom) continue;
                s.edges.push_back(q.top);
                s.edges.push_back(q.bottom);
            }
            std::sort(s.edges.begin(), s.edges.end());
            s.edges.erase(std::unique(s.edges.begin(), s.edges.end()), s.edges.end());
            s.column_runs[t].push_back(static_cast<std::uint32_t>(s.runs[t].size()));
            for (std::size_t e = 0; e + 1 < s.edges.size(); ++e) {
                const int from = s.edges[e];
                const int to = s.edges[e + 1];
                float px[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (const ColumnQuad& q : s.quads) {
                    if (from < q.top || from >= q.bottom) continue;
                    if (q.keep == 0.0f) {
                        std::memcpy(px, q.colour, sizeof px);
                        continue;
                    }
                    for (int ch = 0; ch < 4; ++ch) px[ch] = q.colour[ch] + px[ch] * q.keep;
                }
                std::uint8_t bytes[4];
                straighten_pixel(px, bytes);
                StretchScratch::Run run;
                run.end = to;
                std::memcpy(&run.pixel, bytes, 4);
                s.runs[t].push_back(run);
                s.row_changes[t][static_cast<std::size_t>(from)] = 1;
            }
        }
    }
    // Row by row, each column's run moving on where it ends; a row on which
    // no run starts is the row above it.
    const std::size_t row_bytes = std::size_t{4} * static_cast<std::size_t>(width);
    for (std::size_t t = 0; t < pictures; ++t) {
        const StretchScratch::Run* const runs = s.runs[t].data();
        s.at.assign(s.column_runs[t].begin(), s.column_runs[t].end());
        std::uint32_t* const at = s.at.data();
        std::uint8_t* out = targets[t].image->pixels.data();
        for (int r = 0; r < height; ++r) {
            if (r > 0 && s.row_changes[t][static_cast<std::size_t>(r)] == 0) {
                std::memcpy(out, out - row_bytes, row_bytes);
                out += row_bytes;
                continue;
            }
            for (int k = 0; k < width; ++k, out += 4) {
                std::uint32_t i = at[k];
                i += runs[i].end <= r ? 1 : 0;
                at[k] = i;
                std::memcpy(out, &runs[i].pixel, 4);
            }
        }
    }
}

}  // namespace

RgbaImage paint_wave_stretch(std::span<const WaveLevels> waveform, const WaveStretchLook& look,
                             std::span<const StripMark> marks, double origin, int width) {
    if (width <= 0 || look.height <= 0 || !(look.pps > 0.0)) return {};
    RgbaImage image;
    const StretchTarget target{&look.colours, &image};
    paint_stretch_columns(waveform, look, marks, origin, width, {&target, 1});
    return image;
}

RgbaImage paint_wave_stretch(std::span<const WaveLevels> waveform, const WaveStretchLook& look,
                             double origin, int width) {
    return paint_wave_stretch(waveform, look, {}, origin, width);
}

void paint_wave_stretches(std::span<const WaveLevels> waveform, const WaveStretchLook& look,
                          const std::array<gui::Colour, 3>& played, std::span<const StripMark> marks,
                          double origin, int width, RgbaImage& ahead, RgbaImage& past) {
    if (width <= 0 || look.height <= 0 || !(look.pps > 0.0)) {
        ahead = {};
        past = {};
        return;
    }
    const std::array<StretchTarget, 2> targets{{{&look.colours, &ahead}, {&played, &past}}};
    paint_stretch_columns(waveform, look, marks, origin, width, targets);
}

int overview_pixel(float x) {
    return static_cast<int>(std::ceil(x - 0.5f));
}

RgbaImage paint_overview(std::span<const WaveLevels> columns, const OverviewLook& look) {
    if (look.width <= 0 || look.height <= 0) return {};
    // Every column's quads once, with the pixel columns each covers; then
    // laid band by band.
    struct Column {
        std::size_t from = 0;
        std::size_t to = 0;
        int first = 0;
        int end = 0;
    };
    gui::Mesh mesh;
    std::vector<Column> spans;
    spans.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // As the columns are drawn: from x to x + step on the screen.
        const float x = look.x0 + static_cast<float>(i) * look.step;
        const std::size_t from = mesh.vertices.size();
        paint_wave_column(look.style, mesh, x, look.step, look.centre_y, look.scale, columns[i],
                          look.colours);
        spans.push_back({from, mesh.vertices.size(), overview_pixel(x) - look.left,
                         overview_pixel(x + look.step) - look.left});
    }
    const std::span<const gui::Vertex> vertices = mesh.vertices;
    return compose(look.width, look.height, [&](const Band& band) {
        if (look.background.a > 0)
            lay_quad(band, 0, look.width, 0.0f, static_cast<float>(look.height), look.background);
        for (const Column& c : spans)
            lay_quads(band, c.first, c.end, vertices.subspan(c.from, c.to - c.from));
    });
}

int overview_split(std::size_t count, float x0, float step, float playhead_x) {
    for (std::size_t i = 0; i < count; ++i) {
        const float x = x0 + static_cast<float>(i) * step;
        if (!(x + step <= playhead_x)) return overview_pixel(x);
    }
    return overview_pixel(x0 + static_cast<float>(count) * step);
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

bool replace_pictures(const TextureMaker& textures, const RgbaImage& past, const RgbaImage& rest,
                      gui::TextureId& played, gui::TextureId& ahead) {
    const auto free_both = [&] {
        if (played) textures.free(std::exchange(played, nullptr));
        if (ahead) textures.free(std::exchange(ahead, nullptr));
    };
    free_both();
    // Both are shown a texel a pixel.
    const TextureMaker::Make& make = textures.make_exact ? textures.make_exact : textures.make;
    played = make(past.width, past.height, past.pixels);
    ahead = make(rest.width, rest.height, rest.pixels);
    if (played && ahead) return true;
    free_both();
    return false;
}

namespace {

// The pictures' rows from `y0` to `y1` of a pair from `top` to `bottom`.
void show_rows(const gui::Painter& p, gui::TextureId played, gui::TextureId ahead, float x0,
               float width, float top, float bottom, float y0, float y1, float from, float split,
               float to, float steady) {
    if (y1 <= y0 || bottom <= top) return;
    const float v0 = (y0 - top) / (bottom - top);
    const float v1 = (y1 - top) / (bottom - top);
    const auto part = [&](gui::TextureId texture, float a, float b) {
        if (b <= a) return;
        p.image(texture, {{a, y0}, {b, y1}}, {{(a - x0) / width, v0}, {(b - x0) / width, v1}},
                gui::Colour::white());
    };
    if (steady > 0.0f && split > from && split < to) {
        // Each picture in two quads, cut at the whole column of `steady`
        // pixels that holds the split: while the split moves within it,
        // the quads outside it stay as they were, and the window draws
        // again only that column, not the pictures' whole width.
        const float below = x0 + std::floor((split - x0) / steady) * steady;
        const float above = below + steady;
        part(played, from, std::min(below, to));
        part(played, std::max(from, below), split);
        part(ahead, split, std::min(above, to));
        part(ahead, std::max(from, above), to);
        return;
    }
    part(played, from, std::min(split, to));
    part(ahead, std::max(from, split), to);
}

}  // namespace

void fill_rounded_background(const gui::Painter& p, gui::Rect rect, float rounding,
                             gui::Colour colour) {
    p.rect_filled(rect, rounding, colour);
    // Every whole pixel column inside the edges is filled whole: the edges'
    // soft fringe reaches half a pixel in, as far as those columns' centres.
    const gui::Rect plain{{std::ceil(rect.min.x), std::ceil(rect.min.y) + rounding + 1.0f},
                          {std::floor(rect.max.x), std::floor(rect.max.y) - rounding - 1.0f}};
    if (plain.width() > 0.0f && plain.height() > 0.0f) p.rect_filled(plain, 0.0f, colour);
}

std::vector<StripBand> strip_bands(const RgbaImage& played, const RgbaImage& ahead) {
    std::vector<StripBand> bands;
    if (played.width != ahead.width || played.height != ahead.height || played.width == 0 ||
        played.pixels.size() < std::size_t{4} * played.width * played.height ||
        ahead.pixels.size() < std::size_t{4} * ahead.width * ahead.height)
        return bands;
    const auto plain_row = [&](std::uint32_t y) -> std::optional<gui::Colour> {
        const std::uint8_t* first = played.at(0, y);
        if (first[3] != 255) return std::nullopt;
        for (const RgbaImage* picture : {&played, &ahead}) {
            const std::uint8_t* row = picture->at(0, y);
            for (std::uint32_t x = 0; x < picture->width; ++x)
                if (std::memcmp(row + 4 * std::size_t{x}, first, 4) != 0) return std::nullopt;
        }
        return gui::Colour{first[0], first[1], first[2], 255};
    };
    for (std::uint32_t y = 0; y < played.height; ++y) {
        const std::optional<gui::Colour> plain = plain_row(y);
        const int row = static_cast<int>(y);
        if (!bands.empty() && bands.back().plain == plain)
            bands.back().to = row + 1;
        else
            bands.push_back({row, row + 1, plain});
    }
    return bands;
}

void show_pictures_rounded(const gui::Painter& p, gui::TextureId played, gui::TextureId ahead,
                           float x0, float width, float top, float bottom, float from, float split,
                           float to, const RoundedBackground& under,
                           std::span<const StripBand> bands, float steady) {
    // Cut only where the pictures stand on whole pixels, so that each quad
    // still shows its picture a texel a pixel.
    if (x0 != std::floor(x0) || split != std::floor(split)) steady = 0.0f;
    // The pictures whole, band by band: a plain one filled, the others from
    // the pictures.
    if (bands.empty()) {
        show_rows(p, played, ahead, x0, width, top, bottom, top, bottom, from, split, to, steady);
    } else {
        for (const StripBand& band : bands) {
            const float y0 = top + static_cast<float>(band.from);
            const float y1 = std::min(bottom, top + static_cast<float>(band.to));
            if (y1 <= y0 || to <= from) continue;
            if (band.plain)
                p.rect_filled({{from, y0}, {to, y1}}, 0.0f, *band.plain);
            else
                show_rows(p, played, ahead, x0, width, top, bottom, y0, y1, from, split, to,
                          steady);
        }
    }
    // Then each corner as the background shows it: what lies behind, and a
    // small rectangle of the background's edges there, rounded as it is
    // (its arcs drawn from the same centres), clipped to the corner's
    // square. The pictures stay one layer over the whole strip, so that
    // the window finds one changed area where they move, and the corners'
    // few triangles are all it draws of them again.
    const float corner = std::clamp(under.rounding, 0.0f, std::min(to - from, bottom - top) / 2.0f);
    if (corner <= 0.0f) return;
    const gui::Rect r = under.rect;
    // Far enough past a square that the small rectangle's other corners
    // stay outside it.
    const float reach = 3.0f * under.rounding;
    const float left_end = std::min(r.max.x, std::max(r.min.x, from + corner) + reach);
    const float right_start = std::max(r.min.x, std::min(r.max.x, to - corner) - reach);
    const float top_end = std::min(r.max.y, r.min.y + reach);
    const float bottom_start = std::max(r.min.y, r.max.y - reach);
    const struct {
        gui::Rect square;
        gui::Rect edges;
    } corners[] = {
        {{{from, top}, {from + corner, top + corner}}, {r.min, {left_end, top_end}}},
        {{{to - corner, top}, {to, top + corner}}, {{right_start, r.min.y}, {r.max.x, top_end}}},
        {{{from, bottom - corner}, {from + corner, bottom}}, {{r.min.x, bottom_start}, {left_end, r.max.y}}},
        {{{to - corner, bottom - corner}, {to, bottom}}, {{right_start, bottom_start}, r.max}},
    };
    for (const auto& c : corners) {
        const gui::Painter q = p.with_clip_rect(c.square);
        q.rect_filled(c.square, 0.0f, under.behind);
        q.rect_filled(c.edges, under.rounding, under.fill);
    }
}

}  // namespace kestruneplayer::ui
