#include "platform/gui/damage.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace ks_platform::gui {

PixelRect scissor_of(const ImVec4& clip, ImVec2 off, ImVec2 scale, int height) {
    const float x0 = (clip.x - off.x) * scale.x;
    const float y0 = (clip.y - off.y) * scale.y;
    const float x1 = (clip.z - off.x) * scale.x;
    const float y1 = (clip.w - off.y) * scale.y;
    if (!(x1 > x0 && y1 > y0) || !(x0 > -1e6f && y0 > -1e6f && x1 < 1e6f && y1 < 1e6f)) return {};
    const int sx = static_cast<int>(x0);
    const int sw = static_cast<int>(x1 - x0);
    const int gl_y = static_cast<int>(static_cast<float>(height) - y1);
    const int sh = static_cast<int>(y1 - y0);
    return {sx, height - gl_y - sh, sx + sw, height - gl_y};
}

PixelRect centre_reach(float x0, float y0, float x1, float y1) {
    // Wider than the renderer's subpixel steps (a 256th of a pixel).
    constexpr float SLACK = 1.0f / 64.0f;
    constexpr float FAR = 1e6f;
    if (!(x0 > -FAR && y0 > -FAR && x1 < FAR && y1 < FAR && x0 <= x1 && y0 <= y1)) return {};
    return {static_cast<int>(std::ceil(x0 - 0.5f - SLACK)),
            static_cast<int>(std::ceil(y0 - 0.5f - SLACK)),
            static_cast<int>(std::floor(x1 - 0.5f + SLACK)) + 1,
            static_cast<int>(std::floor(y1 - 0.5f + SLACK)) + 1};
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
    h ^= word;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// How many whole triangles a command draws of the list's indices (none past
// their end).
unsigned triangles_of(const ImDrawList& list, const ImDrawCmd& cmd) {
    const unsigned end =
        std::min<unsigned>(cmd.IdxOffset + cmd.ElemCount, static_cast<unsigned>(list.IdxBuffer.Size));
    return end > cmd.IdxOffset ? (end - cmd.IdxOffset) / 3 : 0;
}

std::uint64_t bits(float a, float b) {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return (static_cast<std::uint64_t>(x) << 32) | y;
}

int floor_px(float v) {
    if (!(v > -1e9f)) return std::numeric_limits<int>::min() / 2;
    if (!(v < 1e9f)) return std::numeric_limits<int>::max() / 2;
    return static_cast<int>(std::floor(v));
}

int ceil_px(float v) {
    if (!(v > -1e9f)) return std::numeric_limits<int>::min() / 2;
    if (!(v < 1e9f)) return std::numeric_limits<int>::max() / 2;
    return static_cast<int>(std::ceil(v));
}

// Areas this close are drawn as one. Closer than that the rows or columns
// between them would be drawn again through every layer for nothing (the
// strip's last rows and the overview's first, 6 pixels apart, took 13,000
// pixels a frame so).
constexpr int NEAR_PX = 2;
// Changed triangles in a row in a list go as one area while that adds at
// most this many unchanged pixels to it.
constexpr long long SPARE_IN_A_RUN = 4096;
// More areas than this are joined as they come.
constexpr std::size_t MANY_AREAS = 48;

bool near(const PixelRect& a, const PixelRect& b) {
    return a.x0 - NEAR_PX < b.x1 && b.x0 - NEAR_PX < a.x1 && a.y0 - NEAR_PX < b.y1 &&
           b.y0 - NEAR_PX < a.y1;
}

// Joins areas that lie close together until none do.
void join_near(std::vector<PixelRect>& areas) {
    bool joined = true;
    while (joined) {
        joined = false;
        for (std::size_t i = 0; i < areas.size() && !joined; ++i)
            for (std::size_t j = i + 1; j < areas.size(); ++j)
                if (near(areas[i], areas[j])) {
                    areas[i] = areas[i].united(areas[j]);
                    areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
                    joined = true;
                    break;
                }
    }
}

// Joins the two areas whose union adds the least, until at most `most`.
void join_cheapest(std::vector<PixelRect>& areas, std::size_t most) {
    while (areas.size() > std::max<std::size_t>(most, 1)) {
        std::size_t best_i = 0;
        std::size_t best_j = 1;
        long long best = std::numeric_limits<long long>::max();
        for (std::size_t i = 0; i < areas.size(); ++i)
            for (std::size_t j = i + 1; j < areas.size(); ++j) {
                const long long growth =
                    areas[i].united(areas[j]).area() - areas[i].area() - areas[j].area();
                if (growth < best) {
                    best = growth;
                    best_i = i;
                    best_j = j;
                }
            }
        areas[best_i] = areas[best_i].united(areas[best_j]);
        areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(best_j));
    }
}

// As join_cheapest, for the frame's last few areas, each join costed with
// the areas its union then comes near (join_near would join them next): two
// thin areas far apart can span a third between them, and what that join
// adds is then far more than their own union. The cheapest few unions are
// costed so. (The areas taken in are bits of a word: add_area keeps fewer
// than 64.)
void join_cheapest_whole(std::vector<PixelRect>& areas, std::size_t most) {
    if (areas.size() > 64) join_cheapest(areas, 64);
    constexpr std::size_t CANDIDATES = 8;
    struct Pair {
        long long growth;
        std::size_t i, j;
    };
    while (areas.size() > std::max<std::size_t>(most, 1)) {
        std::array<Pair, CANDIDATES> pairs{};
        std::size_t count = 0;
        for (std::size_t i = 0; i < areas.size(); ++i)
            for (std::size_t j = i + 1; j < areas.size(); ++j) {
                const long long growth =
                    areas[i].united(areas[j]).area() - areas[i].area() - areas[j].area();
                if (count == CANDIDATES && growth >= pairs[count - 1].growth) continue;
                std::size_t at = count < CANDIDATES ? count++ : CANDIDATES - 1;
                while (at > 0 && pairs[at - 1].growth > growth) {
                    pairs[at] = pairs[at - 1];
                    --at;
                }
                pairs[at] = {growth, i, j};
            }
        long long best = std::numeric_limits<long long>::max();
        std::size_t best_i = pairs[0].i;
        PixelRect best_union;
        std::uint64_t best_taken = 0;
        for (std::size_t c = 0; c < count; ++c) {
            std::uint64_t taken = std::uint64_t{1} << pairs[c].i | std::uint64_t{1} << pairs[c].j;
            PixelRect u = areas[pairs[c].i].united(areas[pairs[c].j]);
            long long own = areas[pairs[c].i].area() + areas[pairs[c].j].area();
            for (bool grew = true; grew;) {
                grew = false;
                for (std::size_t k = 0; k < areas.size(); ++k)
                    if ((taken >> k & 1) == 0 && near(u, areas[k])) {
                        taken |= std::uint64_t{1} << k;
                        u = u.united(areas[k]);
                        own += areas[k].area();
                        grew = true;
                    }
            }
            const long long growth = u.area() - own;
            if (growth < best) {
                best = growth;
                best_i = pairs[c].i;
                best_union = u;
                best_taken = taken;
            }
        }
        areas[best_i] = best_union;
        for (std::size_t k = areas.size(); k-- > 0;)
            if (k != best_i && (best_taken >> k & 1) != 0)
                areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(k));
    }
}

void add_area(std::vector<PixelRect>& areas, const PixelRect& r) {
    if (r.empty()) return;
    areas.push_back(r);
    if (areas.size() > MANY_AREAS) {
        join_near(areas);
        join_cheapest(areas, MANY_AREAS / 2);
    }
}

PixelRect span_box(const std::vector<DrawnTriangle>& t, std::size_t from, std::size_t to) {
    PixelRect box;
    for (std::size_t i = from; i < to; ++i) box = box.united(t[i].box);
    return box;
}

// Whether `n` triangles are the same in both (a triangle's record has no
// padding: the same bytes).
static_assert(sizeof(DrawnTriangle) == sizeof(std::uint64_t) + 4 * sizeof(int));
bool same_bytes(const DrawnTriangle* x, const DrawnTriangle* y, std::size_t n) {
    return std::memcmp(x, y, n * sizeof(DrawnTriangle)) == 0;
}

// The triangles of two records of a list, compared: where the later one was
// made from the earlier, runs it took from the same places are known to be
// the same without looking.
struct Compared {
    const std::vector<DrawnTriangle>& a;  // before
    const std::vector<DrawnTriangle>& b;  // after
    const std::vector<std::uint8_t>* changed = nullptr;  // b's chunks against a's

    Compared(const DrawnList& before, const DrawnList& after)
        : a(before.triangles), b(after.triangles) {
        if (after.record != 0 && after.made_from != 0 && after.made_from == before.record)
            changed = &after.changed_chunks;
    }

    // Whether b's triangles [t, t + n) are known to be a's of the same places.
    bool known_same(std::size_t t, std::size_t n) const {
        if (changed == nullptr || t + n > a.size() || t + n > b.size()) return false;
        for (std::size_t q = t / TRIANGLES_A_CHUNK; q <= (t + n - 1) / TRIANGLES_A_CHUNK; ++q)
            if (q < changed->size() && (*changed)[q] != 0) return false;
        return true;
    }

    // Whether the `n` triangles from `x` are those from `y` (one of them in
    // a, the other in b).
    bool operator()(const DrawnTriangle* x, const DrawnTriangle* y, std::size_t n) const {
        if (changed != nullptr && n > 0) {
            const DrawnTriangle* in_a = x;
            const DrawnTriangle* in_b = y;
            if (in_b < b.data() || in_b >= b.data() + b.size()) std::swap(in_a, in_b);
            if (in_a >= a.data() && in_a < a.data() + a.size() && in_b >= b.data() &&
                in_b < b.data() + b.size() && in_a - a.data() == in_b - b.data() &&
                known_same(static_cast<std::size_t>(in_b - b.data()), n))
                return true;
        }
        return same_bytes(x, y, n);
    }
};
constexpr std::size_t SAME_BLOCK = 16;
// Long runs that stay the same are passed over this many at a time first.
constexpr std::size_t SAME_STRETCH = 16 * SAME_BLOCK;

// How many of `n` triangles are the same in both from the first on (from
// the last back, with `back`).
std::size_t same_count(const Compared& same_run, const DrawnTriangle* x, const DrawnTriangle* y,
                       std::size_t n, bool back) {
    const auto at = [&](const DrawnTriangle* p, std::size_t done, std::size_t len) {
        return back ? p + (n - done - len) : p + done;
    };
    std::size_t done = 0;
    while (done + SAME_STRETCH <= n &&
           same_run(at(x, done, SAME_STRETCH), at(y, done, SAME_STRETCH), SAME_STRETCH))
        done += SAME_STRETCH;
    while (done + SAME_BLOCK <= n &&
           same_run(at(x, done, SAME_BLOCK), at(y, done, SAME_BLOCK), SAME_BLOCK))
        done += SAME_BLOCK;
    while (done < n && same_run(at(x, done, 1), at(y, done, 1), 1)) ++done;
    return done;
}

// What differs between two frames of the same list.
void list_changes(const DrawnList& before, const DrawnList& after, std::vector<PixelRect>& areas) {
    // The same record: nothing changed.
    if (after.record != 0 && after.record == before.record) return;
    const auto& a = before.triangles;
    const auto& b = after.triangles;
    const Compared same_run(before, after);
    const auto same = [](const DrawnTriangle& x, const DrawnTriangle& y) {
        return x.key == y.key && x.box == y.box;
    };
    const std::size_t shorter = std::min(a.size(), b.size());
    const std::size_t head = same_count(same_run, a.data(), b.data(), shorter, false);
    const std::size_t tail = same_count(same_run, a.data() + a.size() - (shorter - head),
                                        b.data() + b.size() - (shorter - head), shorter - head, true);
    const std::size_t a_end = a.size() - tail;
    const std::size_t b_end = b.size() - tail;
    // Triangles that came or went in between (a text grown by a letter) came
    // or went in one place: the triangles before it are compared with those
    // in the same place, the ones after it with those as far on past it, at
    // the place that leaves the most of them the same. Each triangle is
    // compared with one in the other frame, in the same order, so a pixel
    // outside the areas has the same triangles over it in both.
    const bool came = b_end - head > a_end - head;
    const auto& shorter_side = came ? a : b;
    const auto& longer_side = came ? b : a;
    const std::size_t n = std::min(a_end, b_end) - head;
    const std::size_t moved = std::max(a_end, b_end) - std::min(a_end, b_end);
    const auto kept = [&](std::size_t i, std::size_t shift) {
        return same(shorter_side[head + i], longer_side[head + i + shift]);
    };
    std::size_t at = n;  // where they came or went
    if (moved != 0) {
        std::size_t after = 0;
        for (std::size_t i = 0; i < n;) {
            if (i + SAME_BLOCK <= n &&
                same_run(&shorter_side[head + i], &longer_side[head + i + moved], SAME_BLOCK)) {
                after += SAME_BLOCK;
                i += SAME_BLOCK;
                continue;
            }
            after += kept(i, moved) ? 1 : 0;
            ++i;
        }
        std::size_t before = 0;
        std::size_t best = after;
        at = 0;
        for (std::size_t k = 1; k <= n; ++k) {
            before += kept(k - 1, 0) ? 1 : 0;
            after -= kept(k - 1, moved) ? 1 : 0;
            if (before + after > best) {
                best = before + after;
                at = k;
            }
        }
    }
    // Runs of changed triangles, each an area.
    PixelRect run;
    for (std::size_t i = 0; i < n; ++i) {
        // Runs that stay the same are passed over a block at a time (not
        // across where triangles came or went).
        for (const std::size_t step : {SAME_STRETCH, SAME_BLOCK})
            while (run.empty() && i != at && (i > at || i + step <= at) && i + step <= n &&
                   same_run(&shorter_side[head + i], &longer_side[head + i + (i < at ? 0 : moved)],
                            step))
                i += step;
        if (i >= n) break;
        if (i == at) run = run.united(span_box(longer_side, head + at, head + at + moved));
        const std::size_t shift = i < at ? 0 : moved;
        if (kept(i, shift)) {
            add_area(areas, run);
            run = {};
            continue;
        }
        const PixelRect pair =
            shorter_side[head + i].box.united(longer_side[head + i + shift].box);
        // Changed triangles far from the run so far (the labels along a
        // moving ruler's top and its bottom) start an area of their own:
        // the unchanged pixels between them are not drawn again.
        if (!run.empty() && run.united(pair).area() - run.area() - pair.area() > SPARE_IN_A_RUN) {
            add_area(areas, run);
            run = pair;
            continue;
        }
        run = run.united(pair);
    }
    if (at == n) run = run.united(span_box(longer_side, head + n, head + n + moved));
    add_area(areas, run);
}

}  // namespace

namespace {

bool opaque_vertex(const ImDrawVert& v, ImTextureID texture, const OpaqueLook& look) {
    if (((v.col >> IM_COL32_A_SHIFT) & 0xFFu) != 0xFFu) return false;
    if (texture != nullptr && texture == look.white_texture)
        return v.uv.x == look.white_uv.x && v.uv.y == look.white_uv.y;
    return std::find(look.opaque_textures.begin(), look.opaque_textures.end(), texture) !=
           look.opaque_textures.end();
}

// A whole number close to `v`, if any.
std::optional<int> whole(float v) {
    const float r = std::round(v);
    if (!(std::abs(v - r) < 1e-3f) || !(std::abs(r) < 1e8f)) return std::nullopt;
    return static_cast<int>(r);
}

// How `cover`, drawn with corners a (top left) and c (bottom right), shows
// its picture a texel a pixel: untinted, its corners on whole pixels and
// texels, as many of each.
void find_texels(OpaqueQuad& cover, const ImDrawCmd& cmd, const ImDrawVert& a, const ImDrawVert& b,
                 const ImDrawVert& c, const ImDrawVert& d, const OpaqueLook& look, ImVec2 off,
                 ImVec2 scale) {
    const auto size =
        std::find_if(look.picture_sizes.begin(), look.picture_sizes.end(),
                     [&](const PictureSize& p) { return p.texture == cmd.TextureId; });
    if (size == look.picture_sizes.end() || cmd.TextureId == nullptr) return;
    for (const ImDrawVert* v : {&a, &b, &c, &d})
        if (v->col != IM_COL32_WHITE) return;
    if (b.uv.y != a.uv.y || c.uv.x != b.uv.x || d.uv.y != c.uv.y || d.uv.x != a.uv.x) return;
    const auto x0 = whole((a.pos.x - off.x) * scale.x);
    const auto y0 = whole((a.pos.y - off.y) * scale.y);
    const auto x1 = whole((c.pos.x - off.x) * scale.x);
    const auto y1 = whole((c.pos.y - off.y) * scale.y);
    const auto u0 = whole(a.uv.x * static_cast<float>(size->width));
    const auto v0 = whole(a.uv.y * static_cast<float>(size->height));
    const auto u1 = whole(c.uv.x * static_cast<float>(size->width));
    const auto v1 = whole(c.uv.y * static_cast<float>(size->height));
    if (!x0 || !y0 || !x1 || !y1 || !u0 || !v0 || !u1 || !v1) return;
    if (*u1 - *u0 != *x1 - *x0 || *v1 - *v0 != *y1 - *y0) return;
    const int dx = *u0 - *x0;
    const int dy = *v0 - *y0;
    // Only texels of the picture: none from past its edges.
    const PixelRect& r = cover.inner;
    if (r.x0 + dx < 0 || r.y0 + dy < 0 || r.x1 + dx > size->width || r.y1 + dy > size->height)
        return;
    cover.picture = cmd.TextureId;
    cover.texel_dx = dx;
    cover.texel_dy = dy;
}

// The quad whose two triangles start at index `i` of `list` (as ImGui draws
// a rectangle or a picture: corners a, b, c and a, c, d), when it is
// axis-aligned and opaque: the pixels whose centres it surely covers, and
// how it shows its picture.
std::optional<OpaqueQuad> opaque_quad(const ImDrawList& list, const ImDrawCmd& cmd, unsigned i,
                                      unsigned end, const OpaqueLook& look, ImVec2 off,
                                      ImVec2 scale, int height) {
    if (i + 6 > end) return std::nullopt;
    const ImDrawIdx* idx = list.IdxBuffer.Data + i;
    if (idx[3] != idx[0] || idx[4] != idx[2]) return std::nullopt;
    const unsigned n = static_cast<unsigned>(list.VtxBuffer.Size);
    const unsigned ia = idx[0] + cmd.VtxOffset;
    const unsigned ib = idx[1] + cmd.VtxOffset;
    const unsigned ic = idx[2] + cmd.VtxOffset;
    const unsigned id = idx[5] + cmd.VtxOffset;
    if (ia >= n || ib >= n || ic >= n || id >= n) return std::nullopt;
    const ImDrawVert& a = list.VtxBuffer[static_cast<int>(ia)];
    const ImDrawVert& b = list.VtxBuffer[static_cast<int>(ib)];
    const ImDrawVert& c = list.VtxBuffer[static_cast<int>(ic)];
    const ImDrawVert& d = list.VtxBuffer[static_cast<int>(id)];
    if (!(a.pos.y == b.pos.y && b.pos.x == c.pos.x && c.pos.y == d.pos.y && d.pos.x == a.pos.x &&
          a.pos.x < b.pos.x && a.pos.y < d.pos.y))
        return std::nullopt;
    for (const ImDrawVert* v : {&a, &b, &c, &d})
        if (!opaque_vertex(*v, cmd.TextureId, look)) return std::nullopt;
    const PixelRect inner{ceil_px((a.pos.x - off.x) * scale.x), ceil_px((a.pos.y - off.y) * scale.y),
                          floor_px((c.pos.x - off.x) * scale.x), floor_px((c.pos.y - off.y) * scale.y)};
    OpaqueQuad cover;
    cover.inner = inner.clipped(scissor_of(cmd.ClipRect, off, scale, height));
    if (cover.inner.empty()) return std::nullopt;
    find_texels(cover, cmd, a, b, c, d, look, off, scale);
    cover.solid = cmd.TextureId != nullptr && cmd.TextureId == look.white_texture &&
                  a.col == b.col && b.col == c.col && c.col == d.col;
    cover.colour = a.col;
    return cover;
}

}  // namespace

namespace {

// Numbers records apart (no two alike in the whole program).
std::uint64_t new_record() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

ListSource::Command source_command(const ImDrawCmd& cmd) {
    return {cmd.ClipRect,  cmd.TextureId, cmd.VtxOffset,
            cmd.IdxOffset, cmd.ElemCount, cmd.UserCallback != nullptr};
}

// The record of a list from the frame before, with the covers it held.
struct EarlierList {
    const DrawnList* list = nullptr;
    std::span<const OpaqueQuad> covers;
    std::span<const std::size_t> first_triangle;  // of each of its commands
};

// One command's triangles as they lie in memory: its indices (three a
// triangle, counted from `vertices`) and the vertices they may name.
struct TriangleRun {
    const ImDrawIdx* indices = nullptr;
    std::size_t count = 0;  // triangles
    const ImDrawVert* vertices = nullptr;
    std::size_t vertex_count = 0;
};

// Eight indices at a time, as the vector unit takes them.
using IndexLanes [[gnu::vector_size(8 * sizeof(ImDrawIdx))]] = ImDrawIdx;
constexpr std::size_t LANES = sizeof(IndexLanes) / sizeof(ImDrawIdx);
IndexLanes lanes_at(const ImDrawIdx* a) {
    IndexLanes v;
    std::memcpy(&v, a, sizeof v);
    return v;
}

// Whether `n` indices name vertices `delta` further on than `b` did, and
// the lowest and highest of them: one pass over both, as the vector unit
// takes them.
struct NamedRange {
    bool shifted = false;
    int lo = 0;
    int hi = 0;
};
NamedRange shifted_range(const ImDrawIdx* a, const ImDrawIdx* b, std::size_t n, int delta) {
    const auto d = static_cast<ImDrawIdx>(delta);
    ImDrawIdx lo = std::numeric_limits<ImDrawIdx>::max();
    ImDrawIdx hi = 0;
    std::size_t q = 0;
    bool shifted = true;
    if (n >= LANES) {
        IndexLanes differ{};
        if constexpr (sizeof(ImDrawIdx) == 2) {
            // As signed lanes, their top bits turned over (the same order):
            // the vector unit's own lowest and highest of 16-bit lanes are
            // signed.
            using SignedLanes [[gnu::vector_size(sizeof(IndexLanes))]] = std::int16_t;
            constexpr ImDrawIdx TOP = 0x8000;
            SignedLanes low = reinterpret_cast<SignedLanes>(lanes_at(a) ^ TOP);
            SignedLanes high = low;
            for (; q + LANES <= n; q += LANES) {
                const IndexLanes now = lanes_at(a + q);
                differ |= static_cast<IndexLanes>(now - lanes_at(b + q)) ^ d;
                const auto v = reinterpret_cast<SignedLanes>(now ^ TOP);
                low = v < low ? v : low;
                high = v > high ? v : high;
            }
            for (std::size_t lane = 0; lane < LANES; ++lane) {
                const auto l = static_cast<ImDrawIdx>(static_cast<ImDrawIdx>(low[lane]) ^ TOP);
                const auto h = static_cast<ImDrawIdx>(static_cast<ImDrawIdx>(high[lane]) ^ TOP);
                lo = l < lo ? l : lo;
                hi = h > hi ? h : hi;
            }
        } else {
            IndexLanes low = lanes_at(a);
            IndexLanes high = low;
            for (; q + LANES <= n; q += LANES) {
                const IndexLanes now = lanes_at(a + q);
                differ |= static_cast<IndexLanes>(now - lanes_at(b + q)) ^ d;
                low = now < low ? now : low;
                high = now > high ? now : high;
            }
            for (std::size_t lane = 0; lane < LANES; ++lane) {
                lo = low[lane] < lo ? low[lane] : lo;
                hi = high[lane] > hi ? high[lane] : hi;
            }
        }
        for (std::size_t lane = 0; lane < LANES; ++lane) shifted = shifted && differ[lane] == 0;
    }
    unsigned differ = 0;
    for (; q < n; ++q) {
        differ |= static_cast<ImDrawIdx>(a[q] - b[q]) ^ d;
        lo = a[q] < lo ? a[q] : lo;
        hi = a[q] > hi ? a[q] : hi;
    }
    return {shifted && differ == 0, lo, hi};
}

// Whether triangles [k0, k1) of `now` draw what triangles [k0 - shift,
// k1 - shift) of `was` drew: indices that name vertices `delta` further on
// (those before them having grown or shrunk by as many), and those vertices
// the same, compared as one block; with `whole_span`, only the vertices
// from the lowest named to the highest, all of them (not one by one).
bool same_triangles(const TriangleRun& now, const TriangleRun& was, std::size_t k0,
                    std::size_t k1, std::ptrdiff_t shift, int delta, bool whole_span = false) {
    if (k0 >= k1) return true;
    const auto w0 = static_cast<std::ptrdiff_t>(k0) - shift;
    const auto w1 = static_cast<std::ptrdiff_t>(k1) - shift;
    if (w0 < 0 || w1 > static_cast<std::ptrdiff_t>(was.count)) return false;
    const ImDrawIdx* a = now.indices + 3 * k0;
    const ImDrawIdx* b = was.indices + 3 * w0;
    const std::size_t n = 3 * (k1 - k0);
    const auto [shifted, lo, hi] = shifted_range(a, b, n, delta);
    if (!shifted) return false;
    // The same indices less `delta` (modulo their width) name vertices as
    // far on only where none of them wrapped.
    if (static_cast<std::size_t>(hi) >= now.vertex_count || lo - delta < 0 ||
        static_cast<std::size_t>(hi - delta) >= was.vertex_count)
        return false;
    // Vertices named far apart (seldom) are compared one by one.
    const std::size_t span = static_cast<std::size_t>(hi - lo) + 1;
    if (span > 4 * n + 64) {
        if (whole_span) return false;
        for (std::size_t q = 0; q < n; ++q)
            if (std::memcmp(now.vertices + a[q], was.vertices + b[q], sizeof(ImDrawVert)) != 0)
                return false;
        return true;
    }
    return std::memcmp(now.vertices + lo, was.vertices + (lo - delta), span * sizeof(ImDrawVert)) ==
           0;
}

// How a triangle of a command was found in the frame before: not at all,
// or with the command's first triangles (the same place in the command),
// or with its last (as far from its end).
enum class Found : std::uint8_t { no, from_start, from_end };

// Where the run of triangles marked as `found[k]` is ends (at `n` at most):
// eight marks at a time while they are all alike.
std::size_t run_end(const std::vector<Found>& found, std::size_t k, std::size_t n) {
    static_assert(sizeof(Found) == 1);
    const Found how = found[k];
    const std::uint64_t same = 0x0101010101010101ull * static_cast<std::uint8_t>(how);
    std::size_t e = k + 1;
    for (std::uint64_t word = 0; e + 8 <= n; e += 8) {
        std::memcpy(&word, found.data() + e, sizeof word);
        if (word != same) break;
    }
    while (e < n && found[e] == how) ++e;
    return e;
}

// Marks in `found` the triangles of [k0, k1) (none of them found yet) the
// same as in the frame before by the alignment `how` (`shift` triangles,
// `delta` vertices on): block by block, and one by one in a block that is
// not the same whole. How many it marked.
std::size_t find_same(const TriangleRun& now, const TriangleRun& was, std::size_t k0,
                      std::size_t k1, std::ptrdiff_t shift, int delta, Found how,
                      std::vector<Found>& found) {
    constexpr std::size_t BLOCK = 32;
    // Blocks are looked at in groups first: a group the same as one span
    // holds blocks that are each the same (their spans lie within it, and
    // the vertices they name).
    constexpr std::size_t GROUP = 8 * BLOCK;
    std::size_t taken = 0;
    const auto take = [&](std::size_t b0, std::size_t b1) {
        std::fill(found.begin() + static_cast<std::ptrdiff_t>(b0),
                  found.begin() + static_cast<std::ptrdiff_t>(b1), how);
        taken += b1 - b0;
    };
    for (std::size_t g0 = k0; g0 < k1; g0 += GROUP) {
        const std::size_t g1 = std::min(g0 + GROUP, k1);
        if (g1 - g0 > BLOCK && same_triangles(now, was, g0, g1, shift, delta, true)) {
            take(g0, g1);
            continue;
        }
        for (std::size_t b0 = g0; b0 < g1; b0 += BLOCK) {
            const std::size_t b1 = std::min(b0 + BLOCK, g1);
            if (same_triangles(now, was, b0, b1, shift, delta)) {
                take(b0, b1);
                continue;
            }
            for (std::size_t k = b0; k < b1; ++k)
                if (same_triangles(now, was, k, k + 1, shift, delta)) {
                    found[k] = how;
                    ++taken;
                }
        }
    }
    return taken;
}

bool same_place(const ListSource::Command& was, const ListSource::Command& now) {
    return !was.callback && !now.callback && was.texture == now.texture &&
           was.clip.x == now.clip.x && was.clip.y == now.clip.y && was.clip.z == now.clip.z &&
           was.clip.w == now.clip.w && was.vtx_offset == now.vtx_offset;
}

// Records one list's triangles and covers. Each command is compared with
// the one of the frame before that draws with the same texture and clip
// rectangle (the one in its place, else the one as far from the end): the
// triangles that draw what triangles of it drew, found block by block, take
// their records from there, and their covers where both of a quad's are
// found alike; only the others are worked out anew.
void record_list(const ImDrawList& list, std::size_t l, int height, const PixelRect& frame,
                 ImVec2 off, ImVec2 scale, const OpaqueLook& opaque, DrawnList& out,
                 DrawnFrame& into, const EarlierList& earlier,
                 std::vector<std::uint8_t>& moved) {
    out.command_boxes.clear();
    // The list's triangles in all, written in place (a record of as many
    // as the one it replaces, as a frame mostly is, is not cleared first).
    std::size_t total = 0;
    for (const ImDrawCmd& cmd : list.CmdBuffer)
        if (cmd.UserCallback == nullptr) total += triangles_of(list, cmd);
    const std::size_t had = out.triangles.size();
    out.triangles.resize(total);
    DrawnTriangle* const written = out.triangles.data();
    std::size_t next = 0;  // the record of the next command's first triangle
    const bool looks = opaque.white_texture != nullptr || !opaque.opaque_textures.empty();
    const DrawnList* before = earlier.list;
    // What `out` held is the record the frame before's was made from (the
    // two records take turns): the runs that one took from it in the same
    // places hold those triangles already.
    const std::vector<std::uint8_t>* still =
        before != nullptr && out.record != 0 && before->record != 0 &&
                before->made_from == out.record
            ? &before->changed_chunks
            : nullptr;
    const std::size_t still_end = still != nullptr ? std::min(had, before->triangles.size()) : 0;
    const auto copy_records = [&](std::size_t to, std::size_t from, std::size_t count) {
        if (still != nullptr && to == from) {
            // Chunk by chunk, those held already passed over.
            for (std::size_t t = to; t < to + count;) {
                const std::size_t q = t / TRIANGLES_A_CHUNK;
                const std::size_t end = std::min((q + 1) * TRIANGLES_A_CHUNK, to + count);
                if (end > still_end || (q < still->size() && (*still)[q] != 0))
                    std::memcpy(written + t, before->triangles.data() + t,
                                (end - t) * sizeof(DrawnTriangle));
                t = end;
            }
            return;
        }
        if (count > 0)
            std::memcpy(written + to, before->triangles.data() + from, count * sizeof(DrawnTriangle));
    };
    const ListSource* source = before != nullptr ? &before->source : nullptr;
    const std::size_t commands = static_cast<std::size_t>(list.CmdBuffer.Size);
    const std::size_t earlier_commands = source != nullptr ? source->commands.size() : 0;
    // The runs of TRIANGLES_A_CHUNK triangles not all where they lay with
    // the records they had.
    moved.clear();
    const auto mark = [&](std::size_t t) {
        const std::size_t chunk = t / TRIANGLES_A_CHUNK;
        if (chunk >= moved.size()) moved.resize(chunk + 1, 0);
        moved[chunk] = 1;
    };
    // Scratch kept from list to list and frame to frame.
    thread_local std::vector<Found> found;
    // The pixels of triangles [t0, t1) of the frame before: whole runs of
    // TRIANGLES_A_CHUNK by their boxes.
    const bool chunked =
        before != nullptr && before->chunk_boxes.size() ==
                                 (before->triangles.size() + TRIANGLES_A_CHUNK - 1) / TRIANGLES_A_CHUNK;
    const auto run_box = [&](std::size_t t0, std::size_t t1) {
        PixelRect box;
        std::size_t t = t0;
        for (; t < t1 && (t % TRIANGLES_A_CHUNK != 0 || !chunked); ++t)
            box = box.united(before->triangles[t].box);
        for (; t + TRIANGLES_A_CHUNK <= t1; t += TRIANGLES_A_CHUNK)
            box = box.united(before->chunk_boxes[t / TRIANGLES_A_CHUNK]);
        for (; t < t1; ++t) box = box.united(before->triangles[t].box);
        return box;
    };
    // Covers of the frame before, their triangles `from` on placed `to` on.
    const auto take_covers = [&](std::span<const OpaqueQuad>::iterator first,
                                 std::span<const OpaqueQuad>::iterator last, std::size_t to,
                                 std::size_t from) {
        const std::size_t at = into.covers.size();
        into.covers.insert(into.covers.end(), first, last);
        for (std::size_t i = at; i < into.covers.size(); ++i)
            into.covers[i].triangle = into.covers[i].triangle - from + to;
    };
    for (std::size_t c = 0; c < commands; ++c) {
        const ImDrawCmd& cmd = list.CmdBuffer[static_cast<int>(c)];
        if (cmd.UserCallback != nullptr) {
            into.own_drawing = true;
            out.command_boxes.push_back({});
            continue;
        }
        const ListSource::Command now_cmd = source_command(cmd);
        std::size_t w = earlier_commands;  // the command of the frame before
        if (c < earlier_commands && same_place(source->commands[c], now_cmd))
            w = c;
        else if (earlier_commands != commands && c + earlier_commands >= commands &&
                 same_place(source->commands[c + earlier_commands - commands], now_cmd))
            w = c + earlier_commands - commands;
        const unsigned end = std::min<unsigned>(cmd.IdxOffset + cmd.ElemCount,
                                                static_cast<unsigned>(list.IdxBuffer.Size));
        const std::size_t n = end > cmd.IdxOffset ? (end - cmd.IdxOffset) / 3 : 0;
        const std::size_t base = next;
        next += n;
        found.assign(n, Found::no);
        std::size_t w_first = 0;
        std::size_t m = 0;
        std::ptrdiff_t end_shift = 0;  // of the triangles found from the end
        std::size_t from_start = 0;    // how many were found with the first
        if (w < earlier_commands && n > 0) {
            const ListSource::Command& was_cmd = source->commands[w];
            w_first = earlier.first_triangle[w];
            m = earlier.first_triangle[w + 1] - w_first;
            const std::size_t vtx = cmd.VtxOffset;
            TriangleRun now_run{list.IdxBuffer.Data + cmd.IdxOffset, n,
                                list.VtxBuffer.Data + std::min<std::size_t>(vtx, static_cast<std::size_t>(list.VtxBuffer.Size)),
                                static_cast<std::size_t>(list.VtxBuffer.Size) > vtx
                                    ? static_cast<std::size_t>(list.VtxBuffer.Size) - vtx
                                    : 0};
            const auto was_vertices = static_cast<std::size_t>(source->vertices.Size);
            TriangleRun was_run{source->indices.Data + was_cmd.idx_offset, m,
                                source->vertices.Data + std::min(vtx, was_vertices),
                                was_vertices > vtx ? was_vertices - vtx : 0};
            if (m > 0) {
                const int start_delta = static_cast<int>(now_run.indices[0]) -
                                        static_cast<int>(was_run.indices[0]);
                from_start =
                    find_same(now_run, was_run, 0, n, 0, start_delta, Found::from_start, found);
                const auto shift = static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(m);
                const int end_delta = static_cast<int>(now_run.indices[3 * n - 1]) -
                                      static_cast<int>(was_run.indices[3 * m - 1]);
                if (from_start < n && (shift != 0 || end_delta != start_delta)) {
                    // The triangles not found so, in runs, as far from the end.
                    std::size_t k = 0;
                    while (k < n) {
                        if (found[k] != Found::no) {
                            ++k;
                            continue;
                        }
                        const std::size_t e = run_end(found, k, n);
                        find_same(now_run, was_run, k, e, shift, end_delta, Found::from_end,
                                  found);
                        k = e;
                    }
                }
                end_shift = shift;
            }
        }
        // The whole command as it was: its records, covers and box at once.
        const bool whole = n == m && n > 0 && from_start == n;
        if (whole) {
            copy_records(base, w_first, n);
            if (looks) {
                const auto first =
                    std::ranges::lower_bound(earlier.covers, w_first, {}, &OpaqueQuad::triangle);
                auto last = first;
                while (last != earlier.covers.end() && last->triangle < w_first + n) ++last;
                take_covers(first, last, base, w_first);
            }
            out.command_boxes.push_back(before->command_boxes[w]);
            if (w_first != base) {
                for (std::size_t t = base; t < base + n; t += TRIANGLES_A_CHUNK) mark(t);
                mark(base + n - 1);
            }
            continue;
        }
        const PixelRect clip = PixelRect{floor_px((cmd.ClipRect.x - off.x) * scale.x),
                                         floor_px((cmd.ClipRect.y - off.y) * scale.y),
                                         ceil_px((cmd.ClipRect.z - off.x) * scale.x),
                                         ceil_px((cmd.ClipRect.w - off.y) * scale.y)}
                                   .clipped(frame);
        std::uint64_t cmd_key = mix(0xC0FFEEull, reinterpret_cast<std::uintptr_t>(cmd.TextureId));
        cmd_key = mix(cmd_key, bits(cmd.ClipRect.x, cmd.ClipRect.y));
        cmd_key = mix(cmd_key, bits(cmd.ClipRect.z, cmd.ClipRect.w));
        PixelRect command_box;
        const auto add_cover = [&](std::size_t k) {
            const unsigned i = cmd.IdxOffset + 3 * static_cast<unsigned>(k);
            if (auto cover = opaque_quad(list, cmd, i, end, opaque, off, scale, height);
                cover && !cover->inner.clipped(frame).empty()) {
                cover->list = l;
                cover->triangle = base + k;
                cover->inner = cover->inner.clipped(frame);
                into.covers.push_back(*cover);
            }
        };
        for (std::size_t k = 0; k < n;) {
            if (found[k] != Found::no) {
                // A run found alike: its records as they were, and the
                // covers of its quads (both of whose triangles it holds).
                const std::size_t e = run_end(found, k, n);
                // The triangle of the frame before found for the run's first.
                const std::size_t f0 =
                    found[k] == Found::from_start
                        ? w_first + k
                        : static_cast<std::size_t>(static_cast<std::ptrdiff_t>(w_first + k) -
                                                   end_shift);
                copy_records(base + k, f0, e - k);
                command_box = command_box.united(run_box(f0, f0 + e - k));
                if (f0 != base + k) {
                    for (std::size_t t = base + k; t < base + e; t += TRIANGLES_A_CHUNK) mark(t);
                    mark(base + e - 1);
                }
                if (looks) {
                    const auto first = std::ranges::lower_bound(earlier.covers, f0, {},
                                                                &OpaqueQuad::triangle);
                    auto last = first;
                    while (last != earlier.covers.end() && last->triangle + 1 < f0 + e - k) ++last;
                    take_covers(first, last, base + k, f0);
                    add_cover(e - 1);
                }
                k = e;
                continue;
            }
            if (looks) add_cover(k);
            mark(base + k);
            const unsigned i = cmd.IdxOffset + 3 * static_cast<unsigned>(k);
            ++k;
            std::uint64_t key = cmd_key;
            float min_x = std::numeric_limits<float>::max();
            float min_y = min_x;
            float max_x = std::numeric_limits<float>::lowest();
            float max_y = max_x;
            for (unsigned q = 0; q < 3; ++q) {
                const unsigned v = list.IdxBuffer[static_cast<int>(i + q)] + cmd.VtxOffset;
                if (v >= static_cast<unsigned>(list.VtxBuffer.Size)) continue;
                const ImDrawVert& vert = list.VtxBuffer[static_cast<int>(v)];
                key = mix(key, bits(vert.pos.x, vert.pos.y));
                key = mix(key, bits(vert.uv.x, vert.uv.y));
                key = mix(key, vert.col);
                min_x = std::min(min_x, vert.pos.x);
                min_y = std::min(min_y, vert.pos.y);
                max_x = std::max(max_x, vert.pos.x);
                max_y = std::max(max_y, vert.pos.y);
            }
            // The pixels whose centres it can cover; all its clip rectangle
            // for a bound too far off to tell.
            const float x0 = (min_x - off.x) * scale.x;
            const float y0 = (min_y - off.y) * scale.y;
            const float x1 = (max_x - off.x) * scale.x;
            const float y1 = (max_y - off.y) * scale.y;
            constexpr float FAR = 1e6f;
            const bool bounded = x0 > -FAR && y0 > -FAR && x1 < FAR && y1 < FAR;
            const PixelRect box = bounded ? centre_reach(x0, y0, x1, y1).clipped(clip) : clip;
            command_box = command_box.united(box);
            written[base + k - 1] = {key, box};
        }
        out.command_boxes.push_back(command_box);
    }
}

// Whether `list` holds what `source` kept of it.
bool holds(const ImDrawList& list, const ListSource& source) {
    if (list.VtxBuffer.Size != source.vertices.Size ||
        list.IdxBuffer.Size != source.indices.Size ||
        static_cast<std::size_t>(list.CmdBuffer.Size) != source.commands.size())
        return false;
    for (std::size_t c = 0; c < source.commands.size(); ++c)
        if (!(source_command(list.CmdBuffer[static_cast<int>(c)]) == source.commands[c]))
            return false;
    return (source.vertices.empty() ||
            std::memcmp(list.VtxBuffer.Data, source.vertices.Data,
                        static_cast<std::size_t>(source.vertices.Size) * sizeof(ImDrawVert)) == 0) &&
           (source.indices.empty() ||
            std::memcmp(list.IdxBuffer.Data, source.indices.Data,
                        static_cast<std::size_t>(source.indices.Size) * sizeof(ImDrawIdx)) == 0);
}


void keep_source(const ImDrawList& list, ListSource& source, bool given) {
    source.owed = given;
    if (given) {
        source.vertices.resize(0);
        source.indices.resize(0);
    } else {
        copy_into(source.vertices, list.VtxBuffer);
        copy_into(source.indices, list.IdxBuffer);
    }
    source.commands.clear();
    for (const ImDrawCmd& cmd : list.CmdBuffer) source.commands.push_back(source_command(cmd));
}

bool same_look(const DrawnFrame& frame, const OpaqueLook& look) {
    return frame.white_texture == look.white_texture && frame.white_uv.x == look.white_uv.x &&
           frame.white_uv.y == look.white_uv.y &&
           std::ranges::equal(frame.opaque_textures, look.opaque_textures) &&
           std::ranges::equal(frame.picture_sizes, look.picture_sizes);
}

}  // namespace

void record_frame(const ImDrawData& data, int width, int height, std::uint32_t background,
                  DrawnFrame& into, const OpaqueLook& opaque, DrawnFrame* previous,
                  std::span<const void* const> owners, bool buffers_given,
                  std::span<const std::uint64_t> generations) {
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const bool reuse = previous != nullptr && previous != &into && previous->width == width &&
                       previous->height == height && previous->display_pos.x == off.x &&
                       previous->display_pos.y == off.y && previous->display_scale.x == scale.x &&
                       previous->display_scale.y == scale.y && same_look(*previous, opaque);
    into.width = width;
    into.height = height;
    into.background = background;
    into.display_pos = off;
    into.display_scale = scale;
    into.own_drawing = false;
    into.white_texture = opaque.white_texture;
    into.white_uv = opaque.white_uv;
    into.opaque_textures.assign(opaque.opaque_textures.begin(), opaque.opaque_textures.end());
    into.picture_sizes.assign(opaque.picture_sizes.begin(), opaque.picture_sizes.end());
    into.covers.clear();
    const auto lists = static_cast<std::size_t>(std::max(data.CmdListsCount, 0));
    into.lists.resize(lists);
    const PixelRect frame{0, 0, width, height};
    std::size_t earlier_cover = 0;  // the first of previous's covers not looked at
    // Scratch kept from frame to frame (`moved` takes turns with the
    // lists' records of their changed chunks).
    thread_local std::vector<std::uint8_t> moved;
    thread_local std::vector<std::size_t> starts;
    for (std::size_t l = 0; l < lists; ++l) {
        const ImDrawList& list = *data.CmdLists[static_cast<int>(l)];
        DrawnList& out = into.lists[l];
        out.owner = l < owners.size() ? owners[l] : &list;
        DrawnList* before = reuse && l < previous->lists.size() && previous->lists[l].owner == out.owner
                                ? &previous->lists[l]
                                : nullptr;
        const std::uint64_t generation = l < generations.size() ? generations[l] : 0;
        const bool same_generation =
            before != nullptr && generation != 0 && before->generation == generation;
        out.generation = generation;
        if (before != nullptr && (same_generation || holds(list, before->source))) {
            // What it holds already when it held the same the frame before
            // that too (as the two records take turns).
            if (before->record == 0 || out.record != before->record) {
                out.triangles.assign(before->triangles.begin(), before->triangles.end());
                out.command_boxes.assign(before->command_boxes.begin(),
                                         before->command_boxes.end());
                out.chunk_boxes.assign(before->chunk_boxes.begin(), before->chunk_boxes.end());
                out.record = before->record;
            }
            out.made_from = before->record;
            out.changed_chunks.clear();
            for (const ListSource::Command& c : before->source.commands)
                into.own_drawing = into.own_drawing || c.callback;
            const auto& covers = previous->covers;
            while (earlier_cover < covers.size() && covers[earlier_cover].list < l) ++earlier_cover;
            for (; earlier_cover < covers.size() && covers[earlier_cover].list == l;
                 ++earlier_cover)
                into.covers.push_back(covers[earlier_cover]);
            out.source.swap(before->source);
            continue;
        }
        EarlierList earlier;
        if (before != nullptr) {
            // Where each of its commands' triangles start (one past the last
            // at the end), as its record counted them.
            const ListSource& was = before->source;
            std::size_t t = 0;
            starts.clear();
            for (const ListSource::Command& c : was.commands) {
                starts.push_back(t);
                const std::size_t end =
                    std::min(std::size_t{c.idx_offset} + c.elements,
                             static_cast<std::size_t>(was.indices.Size));
                if (!c.callback && end > c.idx_offset) t += (end - c.idx_offset) / 3;
            }
            starts.push_back(t);
            earlier.first_triangle = starts;
            if (t == before->triangles.size() &&
                before->command_boxes.size() == was.commands.size()) {
                earlier.list = before;
                const auto& covers = previous->covers;
                while (earlier_cover < covers.size() && covers[earlier_cover].list < l)
                    ++earlier_cover;
                std::size_t last = earlier_cover;
                while (last < covers.size() && covers[last].list == l) ++last;
                earlier.covers = std::span(covers).subspan(earlier_cover, last - earlier_cover);
            }
        }
        record_list(list, l, height, frame, off, scale, opaque, out, into, earlier, moved);
        keep_source(list, out.source, buffers_given);
        out.record = new_record();
        out.made_from = earlier.list != nullptr ? before->record : 0;
        // A run of triangles all where they lay, with the records they had,
        // has the box it had.
        const std::size_t count = out.triangles.size();
        const std::size_t chunks = (count + TRIANGLES_A_CHUNK - 1) / TRIANGLES_A_CHUNK;
        const std::size_t earlier_count = earlier.list != nullptr ? before->triangles.size() : 0;
        const bool boxed =
            earlier.list != nullptr &&
            before->chunk_boxes.size() ==
                (earlier_count + TRIANGLES_A_CHUNK - 1) / TRIANGLES_A_CHUNK;
        out.chunk_boxes.resize(chunks);
        for (std::size_t q = 0; q < chunks; ++q) {
            const std::size_t from = q * TRIANGLES_A_CHUNK;
            const std::size_t to = std::min(from + TRIANGLES_A_CHUNK, count);
            if (boxed && (q >= moved.size() || moved[q] == 0) &&
                to == std::min(from + TRIANGLES_A_CHUNK, earlier_count)) {
                out.chunk_boxes[q] = before->chunk_boxes[q];
                continue;
            }
            PixelRect box;
            for (std::size_t t = from; t < to; ++t) box = box.united(out.triangles[t].box);
            out.chunk_boxes[q] = box;
        }
        // (record_list clears the buffer it gets back.)
        std::swap(out.changed_chunks, moved);
    }
}

std::vector<PixelRect> changed_areas(const DrawnFrame& before, const DrawnFrame& after,
                                     std::size_t max_areas) {
    std::vector<PixelRect> areas;
    changed_areas(before, after, areas, max_areas);
    return areas;
}

void changed_areas(const DrawnFrame& before, const DrawnFrame& after, std::vector<PixelRect>& areas,
                   std::size_t max_areas) {
    areas.clear();
    const PixelRect whole{0, 0, after.width, after.height};
    if (whole.empty()) return;
    bool same_lists = before.width == after.width && before.height == after.height &&
                      before.background == after.background && !before.own_drawing &&
                      !after.own_drawing &&
                      before.lists.size() == after.lists.size();
    for (std::size_t l = 0; same_lists && l < after.lists.size(); ++l)
        same_lists = before.lists[l].owner == after.lists[l].owner;
    if (!same_lists) {
        areas.push_back(whole);
        return;
    }
    for (std::size_t l = 0; l < after.lists.size(); ++l)
        list_changes(before.lists[l], after.lists[l], areas);
    join_near(areas);
    join_cheapest_whole(areas, max_areas);
    join_near(areas);  // a union may have come near another: none overlap
    long long total = 0;
    for (PixelRect& r : areas) {
        r = r.clipped(whole);
        total += r.area();
    }
    std::erase_if(areas, [](const PixelRect& r) { return r.empty(); });
    // Most of the window: one pass over all of it costs less than several.
    if (total * 5 > whole.area() * 3) areas.assign(1, whole);
}

std::vector<PixelRect> joined_within(std::span<const PixelRect> areas, long long spare) {
    std::vector<PixelRect> out;
    for (const PixelRect& a : areas)
        if (!a.empty()) out.push_back(a);
    while (out.size() > 1) {
        std::size_t best_a = 0;
        std::size_t best_b = 0;
        long long best = std::numeric_limits<long long>::max();
        for (std::size_t a = 0; a < out.size(); ++a)
            for (std::size_t b = a + 1; b < out.size(); ++b) {
                const long long more = out[a].united(out[b]).area() - out[a].area() - out[b].area();
                if (more < best) {
                    best = more;
                    best_a = a;
                    best_b = b;
                }
            }
        if (best > spare) break;
        out[best_a] = out[best_a].united(out[best_b]);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(best_b));
    }
    return out;
}

}  // namespace ks_platform::gui

namespace ks_platform::gui {

namespace {

bool contains(const PixelRect& outer, const PixelRect& r) {
    return outer.x0 <= r.x0 && outer.y0 <= r.y0 && r.x1 <= outer.x1 && r.y1 <= outer.y1;
}

// A cover worth cutting an area for: it hides this much of it at least,
// and a sixteenth of it (what lies under a cover is drawn through every
// layer, several times what a piece more costs; a piece of one colour is
// filled by copies, far cheaper than shading it, down to a meter's short
// bands).
constexpr long long WORTH_CUTTING_PX = 256;
constexpr long long WORTH_CUTTING_SHARE = 16;
constexpr int MOST_CUTS = 4;

void split_area(const DrawnFrame& frame, const PixelRect& piece, int depth,
                std::vector<DrawArea>& out) {
    const auto& covers = frame.covers;
    // The last cover that holds the whole piece: the drawing starts there.
    std::size_t holder = covers.size();
    for (std::size_t i = covers.size(); i-- > 0;)
        if (contains(covers[i].inner, piece)) {
            holder = i;
            break;
        }
    // A later cover over a part worth cutting: that part starts there, the
    // rest is looked at again.
    if (depth < MOST_CUTS) {
        const std::size_t stop = holder == covers.size() ? 0 : holder + 1;
        for (std::size_t i = covers.size(); i-- > stop;) {
            const PixelRect o = covers[i].inner.clipped(piece);
            if (o.empty() || o.area() < WORTH_CUTTING_PX || o.area() * WORTH_CUTTING_SHARE < piece.area())
                continue;
            split_area(frame, o, depth + 1, out);
            for (const PixelRect& rest : {PixelRect{piece.x0, piece.y0, piece.x1, o.y0},
                                          PixelRect{piece.x0, o.y1, piece.x1, piece.y1},
                                          PixelRect{piece.x0, o.y0, o.x0, o.y1},
                                          PixelRect{o.x1, o.y0, piece.x1, o.y1}})
                if (!rest.empty()) split_area(frame, rest, depth + 1, out);
            return;
        }
    }
    if (holder == covers.size()) {
        out.push_back({piece, 0, 0, false});
    } else {
        const OpaqueQuad& c = covers[holder];
        if (c.picture != nullptr)
            out.push_back({piece, c.list, c.triangle + 2, true, c.picture, c.texel_dx, c.texel_dy});
        else
            out.push_back({piece, c.list, c.triangle, true, nullptr, 0, 0, c.solid, c.colour});
    }
}

// What the frame recorded of list `l`: its triangles, and its commands'
// boxes when they are the list's own (none for a list it did not record).
struct ListRecords {
    const std::vector<DrawnTriangle>* triangles;
    const std::vector<PixelRect>* boxes;
};
ListRecords records_of(const DrawnFrame& frame, std::size_t l, const ImDrawList& list) {
    if (l >= frame.lists.size()) return {nullptr, nullptr};
    const auto& recorded = frame.lists[l];
    const bool boxed = recorded.command_boxes.size() == static_cast<std::size_t>(list.CmdBuffer.Size);
    return {&recorded.triangles, boxed ? &recorded.command_boxes : nullptr};
}

}  // namespace

std::vector<DrawArea> split_at_covers(const DrawnFrame& frame, std::span<const PixelRect> areas) {
    std::vector<DrawArea> out;
    split_at_covers(frame, areas, out);
    return out;
}

void split_at_covers(const DrawnFrame& frame, std::span<const PixelRect> areas,
                     std::vector<DrawArea>& out) {
    out.clear();
    for (const PixelRect& area : areas)
        if (!area.empty()) split_area(frame, area, 0, out);
}

void cull_to_areas(const ImDrawData& data, const DrawnFrame& frame,
                   std::span<const PixelRect> areas, std::vector<CulledList>& out) {
    std::vector<DrawArea> whole;
    whole.reserve(areas.size());
    for (const PixelRect& area : areas) whole.push_back({area, 0, 0, false});
    cull_to_pieces(data, frame, whole, out);
}

void cull_to_pieces(const ImDrawData& data, const DrawnFrame& frame,
                    std::span<const DrawArea> areas, std::vector<CulledList>& out) {
    const auto lists = static_cast<std::size_t>(std::max(data.CmdListsCount, 0));
    out.resize(lists);
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    for (std::size_t l = 0; l < lists; ++l) {
        const ImDrawList& list = *data.CmdLists[static_cast<int>(l)];
        CulledList& culled = out[l];
        culled.commands.resize(0);
        culled.indices.resize(0);
        const auto [triangles, boxes] = records_of(frame, l, list);
        std::size_t t = 0;  // the triangle record of the command's first triangle
        for (int c = 0; c < list.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list.CmdBuffer[c];
            if (cmd.UserCallback != nullptr) continue;
            const unsigned count = triangles_of(list, cmd);
            for (const DrawArea& drawn : areas) {
                if (l < drawn.list) continue;
                // The triangles before the area's start are hidden there.
                const std::size_t first_shown = l == drawn.list ? drawn.triangle : 0;
                if (t + count <= first_shown) continue;
                const PixelRect& area = drawn.rect;
                // None of its triangles reaches the area.
                if (boxes != nullptr && !(*boxes)[static_cast<std::size_t>(c)].meets(area))
                    continue;
                ImDrawCmd part = cmd;
                part.ClipRect = {std::max(cmd.ClipRect.x, area.x0 / scale.x + off.x),
                                 std::max(cmd.ClipRect.y, area.y0 / scale.y + off.y),
                                 std::min(cmd.ClipRect.z, area.x1 / scale.x + off.x),
                                 std::min(cmd.ClipRect.w, area.y1 / scale.y + off.y)};
                if (part.ClipRect.z <= part.ClipRect.x || part.ClipRect.w <= part.ClipRect.y)
                    continue;
                part.IdxOffset = static_cast<unsigned>(culled.indices.Size);
                for (unsigned k = 0; k < count; ++k) {
                    if (t + k < first_shown) continue;
                    if (triangles != nullptr && t + k < triangles->size() &&
                        !(*triangles)[t + k].box.meets(area))
                        continue;
                    const int first = static_cast<int>(cmd.IdxOffset + 3 * k);
                    culled.indices.push_back(list.IdxBuffer[first]);
                    culled.indices.push_back(list.IdxBuffer[first + 1]);
                    culled.indices.push_back(list.IdxBuffer[first + 2]);
                }
                part.ElemCount = static_cast<unsigned>(culled.indices.Size) - part.IdxOffset;
                if (part.ElemCount > 0) culled.commands.push_back(part);
            }
            t += count;
        }
    }
}

}  // namespace ks_platform::gui

namespace ks_platform::gui {

namespace {

// `list`'s commands, whose groups start at `starts` (each group's commands
// one after the other), in an order that keeps each group's but draws, as
// long as any group's next command has it, with the texture of the last
// command drawn, then with the texture most groups draw with next.
void order_by_texture(ImDrawList& list, MergedPieces& out) {
    const auto& starts = out.piece_starts;
    const int count = list.CmdBuffer.Size;
    if (starts.size() < 2 || count < 3) return;
    const auto end_of = [&](std::size_t p) {
        return p + 1 < starts.size() ? starts[p + 1] : count;
    };
    out.cursors.assign(starts.begin(), starts.end());
    out.ordered.resize(0);
    ImTextureID texture = list.CmdBuffer[0].TextureId;
    while (out.ordered.Size < count) {
        bool drawn = false;
        for (std::size_t p = 0; p < starts.size(); ++p)
            for (int& c = out.cursors[p]; c < end_of(p) && list.CmdBuffer[c].TextureId == texture;
                 ++c) {
                out.ordered.push_back(list.CmdBuffer[c]);
                drawn = true;
            }
        if (drawn) continue;
        // The texture the most pieces go on with.
        int best = 0;
        for (std::size_t p = 0; p < starts.size(); ++p) {
            if (out.cursors[p] >= end_of(p)) continue;
            const ImTextureID next = list.CmdBuffer[out.cursors[p]].TextureId;
            int pieces = 0;
            for (std::size_t q = p; q < starts.size(); ++q)
                if (out.cursors[q] < end_of(q) && list.CmdBuffer[out.cursors[q]].TextureId == next)
                    ++pieces;
            if (pieces > best) {
                best = pieces;
                texture = next;
            }
        }
    }
    list.CmdBuffer.swap(out.ordered);
}

}  // namespace

void merge_pieces(const ImDrawData& data, const DrawnFrame& frame, std::span<const DrawArea> pieces,
                  MergedPieces& out) {
    const auto lists = static_cast<std::size_t>(std::max(data.CmdListsCount, 0));
    // Where each list's vertices are placed this frame, by list and vertex.
    out.first.assign(lists + 1, 0);
    for (std::size_t l = 0; l < lists; ++l)
        out.first[l + 1] = out.first[l] + static_cast<std::size_t>(
                                              data.CmdLists[static_cast<int>(l)]->VtxBuffer.Size);
    if (out.stamp.size() < out.first[lists]) {
        out.stamp.resize(out.first[lists], 0);
        out.placed.resize(out.first[lists], 0);
    }
    out.used.clear();
    ImDrawList* into = nullptr;
    const auto next_list = [&] {
        if (into != nullptr) order_by_texture(*into, out);
        out.piece_starts.clear();
        const std::size_t n = out.used.size();
        if (n == out.lists.size())
            out.lists.push_back(std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData()));
        into = out.lists[n].get();
        into->CmdBuffer.resize(0);
        into->IdxBuffer.resize(0);
        into->VtxBuffer.resize(0);
        into->Flags = ImDrawListFlags_None;
        out.used.push_back(into);
        // A new list places every vertex anew (after a wrap, no stamp is new).
        if (++out.generation == 0) {
            std::fill(out.stamp.begin(), out.stamp.end(), 0);
            out.generation = 1;
        }
    };
    next_list();
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    constexpr std::size_t MOST_VERTICES = std::numeric_limits<ImDrawIdx>::max() - 2;
    // Pieces that touch go together (the pieces of one area do): a
    // triangle that every piece it reaches there draws goes once, clipped
    // to the smallest rectangle holding them, instead of once a piece, when
    // that rectangle's pixels it reaches are all theirs. Each group's
    // triangles go in drawing order, so that what is drawn over each pixel
    // comes in the order it did piece by piece.
    const std::size_t count_of_pieces = pieces.size();
    out.group.resize(count_of_pieces);
    for (std::size_t p = 0; p < count_of_pieces; ++p) out.group[p] = static_cast<std::uint32_t>(p);
    const auto touch = [](const PixelRect& a, const PixelRect& b) {
        return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
    };
    // Each piece takes the lowest group of those it touches, until none changes.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t p = 0; p < count_of_pieces; ++p)
            for (std::size_t q = p + 1; q < count_of_pieces; ++q)
                if (out.group[p] != out.group[q] && touch(pieces[p].rect, pieces[q].rect)) {
                    const std::uint32_t low = std::min(out.group[p], out.group[q]);
                    out.group[p] = out.group[q] = low;
                    changed = true;
                }
    }
    // Whether a pixel-space edge is a whole pixel, as scissors take it.
    const auto whole_edges = [&](const ImVec4& c) {
        const float e[4] = {(c.x - off.x) * scale.x, (c.y - off.y) * scale.y,
                            (c.z - off.x) * scale.x, (c.w - off.y) * scale.y};
        for (const float v : e)
            if (!(std::floor(v) == v)) return false;
        return true;
    };
    const auto clip_to = [&](const ImVec4& c, const PixelRect& r) {
        return ImVec4{std::max(c.x, r.x0 / scale.x + off.x), std::max(c.y, r.y0 / scale.y + off.y),
                      std::min(c.z, r.x1 / scale.x + off.x), std::min(c.w, r.y1 / scale.y + off.y)};
    };
    const auto empty_clip = [](const ImVec4& c) { return c.z <= c.x || c.w <= c.y; };
    bool group_open = false;  // the last command of `into` belongs to this group
    const auto emit = [&](const ImDrawList& list, std::size_t l, const unsigned (&v)[3],
                          ImTextureID texture, const ImVec4& clip) {
        if (static_cast<std::size_t>(into->VtxBuffer.Size) + 3 > MOST_VERTICES) {
            next_list();
            group_open = false;
        }
        ImDrawCmd* last = into->CmdBuffer.empty() ? nullptr : &into->CmdBuffer.back();
        if (!group_open || last == nullptr || last->TextureId != texture ||
            last->ClipRect.x != clip.x || last->ClipRect.y != clip.y ||
            last->ClipRect.z != clip.z || last->ClipRect.w != clip.w) {
            if (!group_open) out.piece_starts.push_back(into->CmdBuffer.Size);
            ImDrawCmd part;
            part.ClipRect = clip;
            part.TextureId = texture;
            part.VtxOffset = 0;
            part.IdxOffset = static_cast<unsigned>(into->IdxBuffer.Size);
            part.ElemCount = 0;
            into->CmdBuffer.push_back(part);
            last = &into->CmdBuffer.back();
            group_open = true;
        }
        for (const unsigned vertex : v) {
            const std::size_t at = out.first[l] + vertex;
            if (out.stamp[at] != out.generation) {
                out.stamp[at] = out.generation;
                out.placed[at] = static_cast<ImDrawIdx>(into->VtxBuffer.Size);
                into->VtxBuffer.push_back(list.VtxBuffer[static_cast<int>(vertex)]);
            }
            into->IdxBuffer.push_back(out.placed[at]);
        }
        last->ElemCount += 3;
    };
    // Triangles drawn once a piece, one after the other, go piece by piece
    // (the pieces share no pixel): as many commands as pieces.
    // (Sorted by their pieces, each piece's in the order they came, by
    // counting: no memory taken anew from frame to frame.)
    const auto flush = [&] {
        if (out.waiting.empty()) return;
        auto& starts = out.waiting_starts;
        starts.assign(count_of_pieces + 1, 0);
        for (const MergedPieces::Waiting& w : out.waiting) ++starts[w.piece + 1];
        for (std::size_t p = 0; p < count_of_pieces; ++p) starts[p + 1] += starts[p];
        out.sorted.resize(out.waiting.size());
        for (const MergedPieces::Waiting& w : out.waiting) out.sorted[starts[w.piece]++] = w;
        for (const MergedPieces::Waiting& w : out.sorted)
            emit(*data.CmdLists[static_cast<int>(w.list)], w.list, w.vertices, w.texture, w.clip);
        out.waiting.clear();
    };
    auto& members = out.members;
    for (std::size_t g = 0; g < count_of_pieces; ++g) {
        if (out.group[g] != g) continue;
        members.clear();
        PixelRect area;  // what the group's pieces take together
        std::size_t first_list = lists;
        for (std::size_t p = g; p < count_of_pieces; ++p)
            if (out.group[p] == g) {
                members.push_back(static_cast<std::uint32_t>(p));
                area = area.united(pieces[p].rect);
                first_list = std::min(first_list, pieces[p].list);
            }
        const bool alone = members.size() == 1;
        group_open = false;
        for (std::size_t l = first_list; l < lists; ++l) {
            const ImDrawList& list = *data.CmdLists[static_cast<int>(l)];
            const auto [triangles, boxes] = records_of(frame, l, list);
            const std::vector<PixelRect>* chunks =
                triangles != nullptr &&
                        frame.lists[l].chunk_boxes.size() ==
                            (triangles->size() + TRIANGLES_A_CHUNK - 1) / TRIANGLES_A_CHUNK
                    ? &frame.lists[l].chunk_boxes
                    : nullptr;
            const std::size_t recorded = triangles != nullptr ? triangles->size() : 0;
            // The first triangle of the list any of the group's pieces shows.
            std::size_t first_shown = std::numeric_limits<std::size_t>::max();
            for (const std::uint32_t p : members)
                if (pieces[p].list <= l)
                    first_shown = std::min(first_shown, l == pieces[p].list ? pieces[p].triangle : 0);
            const unsigned vertex_count = static_cast<unsigned>(list.VtxBuffer.Size);
            std::size_t t = 0;
            for (int c = 0; c < list.CmdBuffer.Size; ++c) {
                const ImDrawCmd& cmd = list.CmdBuffer[c];
                if (cmd.UserCallback != nullptr) continue;
                const unsigned count = triangles_of(list, cmd);
                const std::size_t t0 = t;
                t += count;
                if (t0 + count <= first_shown) continue;
                if (boxes != nullptr && !(*boxes)[static_cast<std::size_t>(c)].meets(area))
                    continue;
                const ImVec4 clip = clip_to(cmd.ClipRect, area);
                if (empty_clip(clip)) continue;
                const bool shareable = !alone && whole_edges(clip);
                // The command's clip rectangle within each of the group's
                // pieces (the same for each of its triangles).
                auto& member_clips = out.member_clips;
                if (!alone) {
                    member_clips.resize(members.size());
                    for (std::size_t j = 0; j < members.size(); ++j)
                        member_clips[j] = clip_to(cmd.ClipRect, pieces[members[j]].rect);
                }
                // The pixels the record gave a triangle whose bounds it could
                // not tell (as record_list works it out).
                const PixelRect unbounded =
                    PixelRect{floor_px((cmd.ClipRect.x - off.x) * scale.x),
                              floor_px((cmd.ClipRect.y - off.y) * scale.y),
                              ceil_px((cmd.ClipRect.z - off.x) * scale.x),
                              ceil_px((cmd.ClipRect.w - off.y) * scale.y)}
                        .clipped({0, 0, frame.width, frame.height});
                const unsigned start =
                    t0 < first_shown ? static_cast<unsigned>(first_shown - t0) : 0;
                for (unsigned k = start; k < count; ++k) {
                    const std::size_t at = t0 + k;
                    // A run of triangles none of which reaches the group is
                    // passed over whole.
                    if (chunks != nullptr && (k == start || at % TRIANGLES_A_CHUNK == 0)) {
                        const std::size_t chunk = at / TRIANGLES_A_CHUNK;
                        if (chunk < chunks->size() && !(*chunks)[chunk].meets(area)) {
                            const std::size_t chunk_end = (chunk + 1) * TRIANGLES_A_CHUNK;
                            k = static_cast<unsigned>(
                                    std::min<std::size_t>(chunk_end - t0, count)) -
                                1;
                            continue;
                        }
                    }
                    const PixelRect* box = at < recorded ? &(*triangles)[at].box : nullptr;
                    if (box != nullptr && !box->meets(area)) continue;
                    const unsigned i = cmd.IdxOffset + 3 * k;
                    unsigned v[3];
                    bool inside = true;
                    for (int q = 0; q < 3; ++q) {
                        v[q] = list.IdxBuffer[static_cast<int>(i) + q] + cmd.VtxOffset;
                        inside = inside && v[q] < vertex_count;
                    }
                    if (!inside) continue;  // as the renderer would read past the list
                    ImTextureID texture = cmd.TextureId;
                    if (out.solid != nullptr && texture == frame.white_texture &&
                        texture != nullptr) {
                        bool white = true;
                        for (const unsigned vertex : v) {
                            const ImVec2& uv = list.VtxBuffer[static_cast<int>(vertex)].uv;
                            white = white && uv.x == frame.white_uv.x && uv.y == frame.white_uv.y;
                        }
                        if (white) texture = out.solid;
                    }
                    // The pixels it can fill: a recorded box of those its
                    // bounds reach tells as much; one that only reaches a
                    // piece with its edge fills nothing there (a position
                    // that is not a number, which the record passes over,
                    // leaves it to be worked out again).
                    PixelRect reach = box != nullptr ? *box : PixelRect{};
                    const ImVec2& first_pos = list.VtxBuffer[static_cast<int>(v[0])].pos;
                    if (box == nullptr || *box == unbounded || std::isnan(first_pos.x) ||
                        std::isnan(first_pos.y)) {
                        const ImVec2& p0 = first_pos;
                        const ImVec2& p1 = list.VtxBuffer[static_cast<int>(v[1])].pos;
                        const ImVec2& p2 = list.VtxBuffer[static_cast<int>(v[2])].pos;
                        const PixelRect bounds = centre_reach(
                            (std::min({p0.x, p1.x, p2.x}) - off.x) * scale.x,
                            (std::min({p0.y, p1.y, p2.y}) - off.y) * scale.y,
                            (std::max({p0.x, p1.x, p2.x}) - off.x) * scale.x,
                            (std::max({p0.y, p1.y, p2.y}) - off.y) * scale.y);
                        reach = box != nullptr ? bounds.clipped(*box) : bounds;
                    }
                    if (!reach.meets(area)) continue;
                    if (alone) {
                        emit(list, l, v, texture, clip);
                        continue;
                    }
                    // The pieces it fills: once for all of them when they
                    // hold every pixel of the group's rectangle it reaches
                    // (none there shows only what comes after it).
                    const PixelRect reached = reach.clipped(area);
                    long long held = 0;
                    bool once = shareable;
                    auto& drawing = out.drawing;
                    drawing.clear();
                    for (std::size_t j = 0; j < members.size(); ++j) {
                        const DrawArea& piece = pieces[members[j]];
                        if (!reach.meets(piece.rect)) continue;
                        const bool shown =
                            l > piece.list || (l == piece.list && at >= piece.triangle);
                        if (!shown || empty_clip(member_clips[j])) {
                            once = false;
                            continue;
                        }
                        drawing.push_back(static_cast<std::uint32_t>(j));
                        held += reached.clipped(piece.rect).area();
                    }
                    if (once && held == reached.area()) {
                        flush();
                        emit(list, l, v, texture, clip);
                        continue;
                    }
                    for (const std::uint32_t j : drawing)
                        out.waiting.push_back(
                            {members[j], l, {v[0], v[1], v[2]}, texture, member_clips[j]});
                }
            }
        }
        flush();
    }
    order_by_texture(*into, out);
}

void draw_top_row_first(ImDrawData& data, int height) {
    const ImVec2 off = data.DisplayPos;
    const float scale = data.FramebufferScale.y;
    if (!(scale > 0.0f) || height <= 0) return;
    const float mirror = 2.0f * off.y + static_cast<float>(height) / scale;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        ImDrawList& list = *data.CmdLists[l];
        for (ImDrawVert& v : list.VtxBuffer) v.pos.y = mirror - v.pos.y;
        for (ImDrawCmd& cmd : list.CmdBuffer) {
            const PixelRect rows = scissor_of(cmd.ClipRect, off, data.FramebufferScale, height);
            if (rows.empty()) continue;
            // The window's rows y0 to y1 are the framebuffer's rows from y0.
            cmd.ClipRect.y = off.y + static_cast<float>(height - rows.y1) / scale;
            cmd.ClipRect.w = off.y + static_cast<float>(height - rows.y0) / scale;
        }
    }
}

void take_sources(ImDrawData& data, DrawnFrame& frame, bool copy) {
    const auto lists = std::min(static_cast<std::size_t>(std::max(data.CmdListsCount, 0)),
                                frame.lists.size());
    for (std::size_t l = 0; l < lists; ++l) {
        ListSource& source = frame.lists[l].source;
        if (!source.owed) continue;
        ImDrawList& list = *data.CmdLists[static_cast<int>(l)];
        if (copy) {
            copy_into(source.vertices, list.VtxBuffer);
            copy_into(source.indices, list.IdxBuffer);
        } else {
            source.vertices.swap(list.VtxBuffer);
            source.indices.swap(list.IdxBuffer);
        }
        source.owed = false;
    }
}

}  // namespace ks_platform::gui
