#pragma once
// Which parts of the window a frame changes. Each frame's triangles (their
// texture, clip rectangle and vertices) are kept in a compact form and
// compared with the next frame's, so that the window draws again only the
// areas where the two differ, and nothing at all when they are the same.

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace ks_platform::gui {

// An area of the framebuffer in pixels, the origin at the top left; x1 and
// y1 are just past its right and bottom edges.
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    long long area() const {
        return empty() ? 0 : static_cast<long long>(x1 - x0) * static_cast<long long>(y1 - y0);
    }
    // The smallest area holding both (an empty one adds nothing).
    PixelRect united(const PixelRect& o) const {
        if (o.empty()) return *this;
        if (empty()) return o;
        return {x0 < o.x0 ? x0 : o.x0, y0 < o.y0 ? y0 : o.y0, x1 > o.x1 ? x1 : o.x1,
                y1 > o.y1 ? y1 : o.y1};
    }
    PixelRect clipped(const PixelRect& o) const {
        const PixelRect r{x0 > o.x0 ? x0 : o.x0, y0 > o.y0 ? y0 : o.y0, x1 < o.x1 ? x1 : o.x1,
                          y1 < o.y1 ? y1 : o.y1};
        return r.empty() ? PixelRect{} : r;
    }
    // Whether the two share a pixel.
    bool meets(const PixelRect& o) const {
        return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1 && !empty() && !o.empty();
    }
    bool operator==(const PixelRect&) const = default;
};

// The pixels the renderer's scissor lets a command with clip rectangle
// `clip` draw in a framebuffer `height` pixels high: the rectangle as the
// renderer truncates it (GL counts rows from the bottom), rows counted from
// the top. Empty when the rectangle is, or lies beyond a million pixels.
PixelRect scissor_of(const ImVec4& clip, ImVec2 off, ImVec2 scale, int height);

// The pixels whose centres a shape spanning `x0` to `x1` and `y0` to `y1`
// (framebuffer pixels, rows from the top) can cover: the renderer fills a
// pixel whose centre lies inside a triangle, so one that reaches a piece
// only with its edge fills nothing there. A little wider than exact, for
// the renderer's fixed-point vertices; empty for a bound that is not finite.
PixelRect centre_reach(float x0, float y0, float x1, float y1);

// A triangle as drawn: a hash of everything that decides its pixels, and the
// pixels it can touch (those whose centres its bounds can hold, within its
// clip rectangle).
struct DrawnTriangle {
    std::uint64_t key = 0;
    PixelRect box;
};

// What draws opaque: solid colours are drawn with the font atlas's white
// pixel, and some pictures hold no transparency.
struct PictureSize {
    ImTextureID texture = nullptr;
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};
struct OpaqueLook {
    ImTextureID white_texture = nullptr;
    ImVec2 white_uv{};
    std::span<const ImTextureID> opaque_textures;
    // The sizes in texels of those of them the window can copy from.
    std::span<const PictureSize> picture_sizes;
};

// An axis-aligned quad drawn at full opacity (a solid colour, or a picture
// without transparency): within `inner`, the pixels it surely covers,
// nothing drawn before it shows.
// A picture drawn a texel a pixel, untinted, by such a quad shows pixel
// (x, y) as its texel (x + texel_dx, y + texel_dy): the window can copy its
// texels there instead of drawing it.
struct OpaqueQuad {
    std::size_t list = 0;
    std::size_t triangle = 0;  // its first triangle in its list
    PixelRect inner;
    ImTextureID picture = nullptr;  // when it shows a picture a texel a pixel
    int texel_dx = 0;
    int texel_dy = 0;
    // Drawn with the white texel, its corners in one colour: each pixel it
    // covers is that colour.
    bool solid = false;
    std::uint32_t colour = 0;
};

// `from`'s elements into `to`, its memory kept (ImGui's assignment frees it,
// and hands memcpy a null pointer when `from` is empty).
template <class T>
void copy_into(ImVector<T>& to, const ImVector<T>& from) {
    to.resize(from.Size);
    if (from.Size > 0)
        std::memcpy(static_cast<void*>(to.Data), from.Data,
                    static_cast<std::size_t>(from.Size) * sizeof(T));
}

// What a draw list held when it was recorded: a list that holds the same
// again draws the same triangles, which need not be worked out anew.
struct ListSource {
    struct Command {
        ImVec4 clip;
        ImTextureID texture = nullptr;
        unsigned vtx_offset = 0;
        unsigned idx_offset = 0;
        unsigned elements = 0;
        bool callback = false;
        bool operator==(const Command& o) const {
            return clip.x == o.clip.x && clip.y == o.clip.y && clip.z == o.clip.z &&
                   clip.w == o.clip.w && texture == o.texture && vtx_offset == o.vtx_offset &&
                   idx_offset == o.idx_offset && elements == o.elements && callback == o.callback;
        }
    };
    // ImGui's own vectors: they move by swapping, from the list itself when
    // the list's buffers are the caller's to give (take_sources).
    ImVector<ImDrawVert> vertices;
    ImVector<ImDrawIdx> indices;
    std::vector<Command> commands;
    // Recorded with buffers to be given: its vertices and indices are still
    // the list's, until take_sources takes them (empty until then).
    bool owed = false;

    ListSource() = default;
    ListSource(const ListSource& other) : commands(other.commands), owed(other.owed) {
        copy_into(vertices, other.vertices);
        copy_into(indices, other.indices);
    }
    ListSource& operator=(const ListSource& other) {
        if (this != &other) {
            copy_into(vertices, other.vertices);
            copy_into(indices, other.indices);
            commands = other.commands;
            owed = other.owed;
        }
        return *this;
    }
    ListSource(ListSource&& other) noexcept { swap(other); }
    ListSource& operator=(ListSource&& other) noexcept {
        swap(other);
        return *this;
    }
    void swap(ListSource& other) noexcept {
        vertices.swap(other.vertices);
        indices.swap(other.indices);
        commands.swap(other.commands);
        std::swap(owed, other.owed);
    }
};

inline constexpr std::size_t TRIANGLES_A_CHUNK = 64;

// One draw list's triangles in drawing order.
struct DrawnList {
    const void* owner = nullptr;  // the same list from frame to frame
    std::vector<DrawnTriangle> triangles;
    // Each command's pixels: all its triangles' boxes together; and those of
    // each run of TRIANGLES_A_CHUNK triangles of the list, in order.
    std::vector<PixelRect> command_boxes;
    std::vector<PixelRect> chunk_boxes;
    ListSource source;  // moved on to the next frame's record of the list
    // What names these triangles and boxes: two records of the same number
    // (not 0) hold the same. record_frame numbers what it works out, and a
    // list that holds what it held takes the number with the record (a
    // record changed by hand must be numbered 0).
    std::uint64_t record = 0;
    // The record this one took triangles from, and of each run of
    // TRIANGLES_A_CHUNK triangles whether any of them is not that one's
    // triangle of the same place (none past the end are).
    std::uint64_t made_from = 0;
    std::vector<std::uint8_t> changed_chunks;
    // The generation the caller gave the list (0: none).
    std::uint64_t generation = 0;
};

struct DrawnFrame {
    int width = 0;  // the framebuffer's size in pixels
    int height = 0;
    std::uint32_t background = 0;  // the colour the frame is cleared to
    ImVec2 display_pos{};          // where ImGui's units start, and their scale
    ImVec2 display_scale{};
    bool own_drawing = false;  // a list draws through a callback of its own
    // The look it was recorded with (what OpaqueLook told).
    ImTextureID white_texture = nullptr;
    ImVec2 white_uv{};
    std::vector<ImTextureID> opaque_textures;
    std::vector<PictureSize> picture_sizes;
    std::vector<DrawnList> lists;
    std::vector<OpaqueQuad> covers;  // in drawing order
};

// Records what `data` draws into a framebuffer of `width` × `height` pixels
// cleared to `background`, reusing `into`'s memory, with the quads that
// `opaque` tells drawn at full opacity as its covers. Given the frame
// recorded last (`previous`, of the same size and look), a list that holds
// what it held then takes its triangles and covers from there (its source
// moves on from `previous`, whose triangles stay for the comparison); of a
// list that changed in part, the triangles that draw what triangles of the
// same command drew (found by comparing its memory in blocks, before and
// after triangles that came or went) take their records and covers from
// there, and only the others are worked out anew. A list is known from
// frame to frame by its address, or by `owners` (one a list, in order) when
// the lists drawn hold another's buffers for the frame.
// With `buffers_given`, the lists' vertices and indices are not copied into
// the record: the caller hands them over with take_sources once it is done
// with `data`, before the next record compares with this one.
// `generations` (one a list, in order; 0 for none) tells lists that hold
// what a list of the same generation in `previous` held, without their
// memory being compared.
void record_frame(const ImDrawData& data, int width, int height, std::uint32_t background,
                  DrawnFrame& into, const OpaqueLook& opaque = {}, DrawnFrame* previous = nullptr,
                  std::span<const void* const> owners = {}, bool buffers_given = false,
                  std::span<const std::uint64_t> generations = {});

// What `frame`, recorded from `data` with its buffers given, owes of them:
// the lists' vertices and indices, swapped into the record (the lists are
// left with what the record held, to be cleared before they are filled
// again), or copied with `copy` (the lists stay as they are). `data` must
// hold what it held when it was recorded.
void take_sources(ImDrawData& data, DrawnFrame& frame, bool copy = false);

// The areas in which `after` draws other pixels than `before`, within the
// frame; at most `max_areas`, nearby ones joined. The whole frame when its
// size or background changed, a list draws through a callback, or its lists are other ones or in another
// order (a window opened, closed or brought to the front); none when both
// draw the same.
std::vector<PixelRect> changed_areas(const DrawnFrame& before, const DrawnFrame& after,
                                     std::size_t max_areas = 6);
// The same into `out` (what it held replaced), its memory kept.
void changed_areas(const DrawnFrame& before, const DrawnFrame& after, std::vector<PixelRect>& out,
                   std::size_t max_areas = 6);

// `areas` joined where the smallest area holding two of them has at most
// `spare` pixels more than the two together, the cheapest first, until no
// two are so close: fewer, larger areas, which hold every pixel of `areas`.
std::vector<PixelRect> joined_within(std::span<const PixelRect> areas, long long spare);

// What draws `frame`'s pixels inside `areas` (apart from each other, as
// changed_areas gives them): for each of `data`'s lists, its commands once
// per area they reach, each clipped to that area and holding only the
// triangles that touch it. `frame` is what record_frame made of `data`.
// ImVector copies with memcpy even when empty (a null source), so a list
// moves by swapping its buffers; the vector of lists grows without copies.
struct CulledList {
    ImVector<ImDrawCmd> commands;
    ImVector<ImDrawIdx> indices;

    CulledList() = default;
    CulledList(CulledList&& other) noexcept { swap(other); }
    CulledList& operator=(CulledList&& other) noexcept {
        swap(other);
        return *this;
    }
    CulledList(const CulledList&) = delete;
    CulledList& operator=(const CulledList&) = delete;
    ~CulledList() = default;
    void swap(CulledList& other) noexcept {
        commands.swap(other.commands);
        indices.swap(other.indices);
    }
};
void cull_to_areas(const ImDrawData& data, const DrawnFrame& frame,
                   std::span<const PixelRect> areas, std::vector<CulledList>& out);

// An area to draw again and where its drawing starts: at the last opaque
// quad that covers it whole (`covered`: nothing before it is drawn there, the
// clearing neither), else at the start. Where that quad shows a picture a
// texel a pixel, the area is the picture's texels from (x0 + texel_dx,
// y0 + texel_dy), copied, and its drawing starts after the quad. Where the
// quad is of one colour (`solid`), the area is that colour before anything
// after the quad is drawn: a window may fill it so and start its drawing
// two triangles later.
struct DrawArea {
    PixelRect rect;
    std::size_t list = 0;
    std::size_t triangle = 0;
    bool covered = false;
    ImTextureID picture = nullptr;
    int texel_dx = 0;
    int texel_dy = 0;
    bool solid = false;
    std::uint32_t colour = 0;  // ImGui's packing (IM_COL32), when solid
};

// `areas` cut where opaque quads cover a good part of one, so that what they
// hide is not drawn: the pieces tile the areas exactly.
std::vector<DrawArea> split_at_covers(const DrawnFrame& frame, std::span<const PixelRect> areas);
// The same into `out` (what it held replaced), its memory kept.
void split_at_covers(const DrawnFrame& frame, std::span<const PixelRect> areas,
                     std::vector<DrawArea>& out);

// As above, each area's commands holding only the triangles drawn from its
// start on.
void cull_to_pieces(const ImDrawData& data, const DrawnFrame& frame,
                    std::span<const DrawArea> pieces, std::vector<CulledList>& out);

// What draws the pieces as few draw calls: the triangles cull_to_pieces
// gives, each piece's in the order of the lists and their commands, in
// lists of their own holding only the vertices they use. Pieces that touch
// (those of one area) are filled as a group, their triangles in drawing
// order: a triangle drawn in several of them goes once, clipped to the
// rectangle holding the group, where every pixel of that rectangle it can
// reach is one of those pieces' and shows it (the same pixels, fewer
// triangles for the renderer to set up); else once a piece, clipped to it.
// Each run of a group's triangles with the same texture and clip rectangle
// is one command. The groups do not overlap, so their commands may
// interleave: each group's keep their order, and the whole switches
// textures as seldom as it can (the software renderer copies its whole
// shading state, some 33 KB, at each switch). Drawn so, the pieces show
// what the culled lists show.
struct MergedPieces {
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> used;     // the lists this frame's pieces fill
    std::vector<std::uint32_t> stamp;  // per list and vertex: the frame that placed it
    std::vector<ImDrawIdx> placed;     // and where
    std::vector<std::size_t> first;    // where each list's vertices start in those
    std::uint32_t generation = 0;
    // The list being filled: where each group's commands start in it.
    std::vector<int> piece_starts;
    std::vector<int> cursors;  // scratch of the reordering
    // Scratch of the grouping: each piece's group (its lowest piece), the
    // pieces of the group being filled, and those a triangle fills (by
    // their place among those).
    std::vector<std::uint32_t> group;
    std::vector<std::uint32_t> members;
    std::vector<std::uint32_t> drawing;
    // Scratch of the command being filled: its clip rectangle within each
    // of the group's pieces.
    std::vector<ImVec4> member_clips;
    // Triangles to go once a piece: the piece, the list, its vertices there.
    struct Waiting {
        std::uint32_t piece = 0;
        std::size_t list = 0;
        unsigned vertices[3]{};
        ImTextureID texture = nullptr;
        ImVec4 clip;
    };
    std::vector<Waiting> waiting;
    std::vector<Waiting> sorted;                // and by piece
    std::vector<std::uint32_t> waiting_starts;  // scratch of the sorting
    // When set, the triangles of a solid colour (drawn with the frame's
    // white texture, every corner on its white pixel) go in commands of
    // this texture: a renderer that knows it draws them without reading a
    // texture (what the white pixel gives is the colour itself), which
    // costs the software renderer a good part of each pixel.
    ImTextureID solid = nullptr;
    ImVector<ImDrawCmd> ordered;
};
void merge_pieces(const ImDrawData& data, const DrawnFrame& frame, std::span<const DrawArea> pieces,
                  MergedPieces& out);

// Turns what `data` draws upside down in place, for a framebuffer of
// `height` pixels kept with the window's top row first: every vertex is
// mirrored about the framebuffer's middle row, and every command's clip
// rectangle so that the renderer's scissor (which counts rows from the
// bottom, truncating) lets it draw the same rows of the window as before.
void draw_top_row_first(ImDrawData& data, int height);

}  // namespace ks_platform::gui
