#include "platform/gui/painter.hpp"

#include "platform/gui/one_line.hpp"
#include "platform/gui/straight_colours.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks_platform::gui {

namespace {

ImVec2 im(Pos2 p) {
    return {p.x, p.y};
}

// Rounds a text origin to whole physical pixels so glyphs stay sharp.
Pos2 snap(Pos2 p, float ppp) {
    return {std::round(p.x * ppp) / ppp, std::round(p.y * ppp) / ppp};
}

bool same_rect(const ImVec4& a, const ImVec4& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Pushes the painter's clip rectangle on the draw list for one call. When
// the list clips there already (its current command, holding triangles,
// has that rectangle), the push and pop would change nothing and are left
// out. `clip()` is the rectangle the call draws under, as ImGui makes it.
class ClipScope {
  public:
    ClipScope(ImDrawList* list, Rect clip) : list_(list) {
        // As ImDrawList::PushClipRect intersects it with the current one.
        ImVec4 cr(clip.min.x, clip.min.y, clip.max.x, clip.max.y);
        if (list_->_ClipRectStack.Size > 0) {
            const ImVec4& current = list_->_ClipRectStack.back();
            if (cr.x < current.x) cr.x = current.x;
            if (cr.y < current.y) cr.y = current.y;
            if (cr.z > current.z) cr.z = current.z;
            if (cr.w > current.w) cr.w = current.w;
            cr.z = ImMax(cr.x, cr.z);
            cr.w = ImMax(cr.y, cr.w);
            const ImDrawCmd& cmd = list_->CmdBuffer.back();
            pushed_ = !(cmd.ElemCount != 0 && same_rect(cr, current) &&
                        same_rect(cr, list_->_CmdHeader.ClipRect) && same_rect(cr, cmd.ClipRect));
        }
        if (pushed_) list_->PushClipRect(im(clip.min), im(clip.max), true);
    }
    ~ClipScope() {
        if (pushed_) list_->PopClipRect();
    }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

    const ImVec4& clip() const { return list_->_CmdHeader.ClipRect; }

  private:
    ImDrawList* list_;
    bool pushed_ = true;
};

// --- triangles kept from frame to frame ---------------------------------------
// A frame draws mostly what the frame before it drew: the same chips, knobs
// and labels in the same places. The triangles ImGui makes of a shape (its
// anti-aliased fills and outlines) or of a text (its glyphs' quads) are kept
// when the same call comes a second time, under all that makes them: the
// call's arguments, the draw list's flags and fringe and, for a text, the
// clip rectangle and the pixel scale; a button's face and label (a
// rectangle and a text drawn together) are kept as one call. When it comes again they are copied
// into the list as they are: the list gets the very vertices and indices
// ImGui would give it. What they depend on beyond the call (the font atlas
// and its fonts, ImGui's shared tessellation settings) is looked at once a
// frame; when any of it changes, all that is kept goes. Each ImGui context
// has its own, dropped with the context.

// What makes a call's triangles besides a tail of points or text: its kind,
// the draw list's flags and fringe, its colour, stroke width, rectangle or
// centre and radius, and a text's font, anchor, pixel scale and clip.
struct Key {
    std::uint8_t kind = 0;
    std::uint8_t closed = 0;
    std::uint16_t unused = 0;
    std::int32_t flags = 0;
    float fringe = 0.0f;
    std::uint32_t colour = 0;
    float width = 0.0f;
    float size = 0.0f;
    float ppp = 0.0f;
    float radius = 0.0f;
    std::array<float, 4> rect{};
    std::array<float, 4> clip{};
    std::array<float, 2> anchor{};
    const void* font = nullptr;
};
// No padding: the key is hashed and compared as bytes.
static_assert(sizeof(Key) == 80);

// Whether two keys hold the same bytes: their words compared in one go,
// without a call (a frame compares a key for each kept call it draws).
bool same_key(const Key& a, const Key& b) {
    constexpr std::size_t WORDS = sizeof(Key) / sizeof(std::uint64_t);
    static_assert(WORDS * sizeof(std::uint64_t) == sizeof(Key));
    std::array<std::uint64_t, WORDS> x;
    std::array<std::uint64_t, WORDS> y;
    std::memcpy(x.data(), &a, sizeof a);
    std::memcpy(y.data(), &b, sizeof b);
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < WORDS; ++i) differ |= x[i] ^ y[i];
    return differ == 0;
}

// A quick hash of the key's bytes and its tail.
std::uint64_t hash_words(std::uint64_t h, const unsigned char* p, std::size_t n) {
    constexpr std::uint64_t M = 0x9E3779B97F4A7C15ull;
    const auto mix = [&](std::uint64_t w) {
        h = (h ^ w) * M;
        h ^= h >> 29;
    };
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        mix(w ^ (static_cast<std::uint64_t>(n) << 56));
    }
    return h;
}

// What a call added to the list, noted before it.
struct Before {
    explicit Before(const ImDrawList* list)
        : vertices(list->VtxBuffer.Size),
          indices(list->IdxBuffer.Size),
          commands(list->CmdBuffer.Size),
          current(list->_VtxCurrentIdx),
          offset(list->_CmdHeader.VtxOffset) {}

    int vertices;
    int indices;
    int commands;
    unsigned int current;
    unsigned int offset;
};

// Whether `vertices` more stay in the list's current 16-bit run (ImGui
// starts a new run at that point, which only its own calls do).
bool fits(const ImDrawList* list, std::size_t vertices) {
    return list->_VtxCurrentIdx + vertices < (1u << 16);
}

// A kept call. Its tail and then its triangles (the vertices, then the
// indices as written after vertex `first`) lie in the kept calls' one
// block of bytes, at `tail_at` and `triangles_at`.
struct Kept {
    Key key;
    std::uint64_t hash = 0;
    std::uint32_t tail_at = 0;
    std::uint32_t tail_size = 0;
    std::uint32_t triangles_at = 0;
    std::uint32_t vertex_count = 0;
    std::uint32_t index_count = 0;
    ImDrawIdx first = 0;
    Rect covered;                    // a text's
    int used = 0;                    // the last frame that drew it
    std::uint32_t order = 0;         // its place among that frame's calls
};

// Frames between looks for what has not been drawn for as long.
constexpr int SWEEP_FRAMES = 64;
// More than this many and all goes (a list scrolled through, say).
constexpr std::size_t MOST_KEPT = 4096;

class Reuse {
  public:
    explicit Reuse(ImGuiContext* ctx) : ctx_(ctx) {}

    ImGuiContext* context() const { return ctx_; }
    std::size_t reused() const { return reused_; }

    // Brings what is kept up to the context's frame.
    void to_frame(const ImGuiContext& g) {
        if (g.FrameCount == frame_) return;
        reused_ = 0;
        const bool back = g.FrameCount < frame_;
        frame_ = g.FrameCount;
        std::swap(last_, now_);
        now_.clear();
        cursor_ = 0;
        const std::uint64_t now = fingerprint(g);
        if (back || now != fingerprint_ || index_.size() > MOST_KEPT) {
            clear();
            fingerprint_ = now;
            return;
        }
        if (frame_ % SWEEP_FRAMES == 0 || records_.size() > 2 * MOST_KEPT) sweep();
    }

    // What the call with `key` and `tail` made, when kept. A frame makes
    // its calls in the order the one before made them: the call that came
    // next then is tried first, the rest are looked up by their hash (which
    // is noted for worth_keeping and keep).
    Kept* find(const Key& key, std::string_view tail) {
        if (cursor_ < last_.size()) {
            const std::uint32_t i = last_[cursor_];
            if (same(records_[i], key, tail)) {
                ++cursor_;
                ++reused_;
                return take(i);
            }
        }
        hash_ = hash_words(tail.size(), reinterpret_cast<const unsigned char*>(&key), sizeof key);
        hash_ = hash_words(hash_, reinterpret_cast<const unsigned char*>(tail.data()), tail.size());
        const auto it = index_.find(hash_);
        if (it == index_.end() || !same(records_[it->second], key, tail)) return nullptr;
        const Kept& k = records_[it->second];
        if (k.used == frame_ - 1) cursor_ = k.order + 1;
        ++reused_;
        return take(it->second);
    }

    // The hash find() noted, for a call that draws other calls between its
    // find and its keep.
    std::uint64_t noted_hash() const { return hash_; }
    void note_hash(std::uint64_t hash) { hash_ = hash; }

    // A kept call's vertices and then its indices.
    std::byte* triangles(const Kept& k) { return blocks_.data() + k.triangles_at; }

    // Whether the call (find's) should be kept as it is drawn now: once it
    // has been seen before, so that what is drawn only once costs no copy.
    bool worth_keeping() {
        std::uint64_t& slot = seen_[hash_ % seen_.size()];
        if (slot == hash_) return true;
        slot = hash_;
        return false;
    }

    // Keeps what the call (find's) added to `list` since `before`, when it
    // is all in the command that was current before and indexes only its
    // own vertices.
    void keep(const Key& key, std::string_view tail, const ImDrawList* list, const Before& before,
              Rect covered) {
        const int nv = list->VtxBuffer.Size - before.vertices;
        const int ni = list->IdxBuffer.Size - before.indices;
        if (list->CmdBuffer.Size != before.commands || list->_CmdHeader.VtxOffset != before.offset ||
            list->_VtxCurrentIdx != before.current + static_cast<unsigned>(nv) || nv < 0 || ni < 0 ||
            !fits(list, 0))
            return;
        const ImDrawIdx first = static_cast<ImDrawIdx>(before.current);
        const ImDrawIdx* const indices = list->IdxBuffer.Data + before.indices;
        for (const ImDrawIdx* i = indices; i != indices + ni; ++i)
            if (static_cast<ImDrawIdx>(*i - first) >= nv) return;
        const std::size_t vertex_bytes = sizeof(ImDrawVert) * static_cast<std::size_t>(nv);
        const std::size_t index_bytes = sizeof(ImDrawIdx) * static_cast<std::size_t>(ni);
        // (Places in the blocks are 32-bit.)
        if (blocks_.size() + 16 + tail.size() + vertex_bytes + index_bytes >= NOWHERE) return;
        Kept k;
        k.key = key;
        k.hash = hash_;
        k.tail_size = static_cast<std::uint32_t>(tail.size());
        k.vertex_count = static_cast<std::uint32_t>(nv);
        k.index_count = static_cast<std::uint32_t>(ni);
        k.first = first;
        k.covered = covered;
        k.tail_at = grow_blocks(tail.size() + vertex_bytes + index_bytes);
        k.triangles_at = k.tail_at + k.tail_size;
        std::byte* const at = blocks_.data() + k.tail_at;
        // A call that drew nothing keeps no triangles (and copies from no buffer).
        if (!tail.empty()) std::memcpy(at, tail.data(), tail.size());
        if (nv > 0) {
            std::memcpy(at + tail.size(), list->VtxBuffer.Data + before.vertices, vertex_bytes);
            std::memcpy(at + tail.size() + vertex_bytes, indices, index_bytes);
        }
        const auto i = static_cast<std::uint32_t>(records_.size());
        records_.push_back(k);
        index_[hash_] = i;
        take(i);
    }

  private:
    static constexpr std::uint32_t NOWHERE = ~std::uint32_t{0};

    bool same(const Kept& k, const Key& key, std::string_view tail) const {
        return same_key(k.key, key) && k.tail_size == tail.size() &&
               (tail.empty() || std::memcmp(blocks_.data() + k.tail_at, tail.data(), tail.size()) == 0);
    }

    // Notes the kept call as this frame's next.
    Kept* take(std::uint32_t i) {
        Kept& k = records_[i];
        k.used = frame_;
        k.order = static_cast<std::uint32_t>(now_.size());
        now_.push_back(i);
        return &k;
    }

    // Room for `bytes` more at the end of the blocks (each block starts on
    // 16 bytes); where it starts.
    std::uint32_t grow_blocks(std::size_t bytes) {
        const std::size_t at = (blocks_.size() + 15) & ~std::size_t{15};
        blocks_.resize(at + bytes);
        return static_cast<std::uint32_t>(at);
    }

    // Drops what has not been drawn for SWEEP_FRAMES frames and what a later
    // keep replaced, and lays the rest out again in the order the last frame
    // drew it (then the others, in their order), so that a frame like it
    // reads the records and their blocks front to back.
    void sweep() {
        // Nothing to do when the records are the last frame's, in its order.
        if (last_.size() == records_.size() && index_.size() == records_.size()) {
            std::uint32_t j = 0;
            while (j < last_.size() && last_[j] == j) ++j;
            if (j == last_.size()) return;
        }
        // Laid out into the spare ones, which take the old ones' place: their
        // memory is used again from sweep to sweep.
        std::vector<Kept>& records = spare_records_;
        std::vector<std::byte>& blocks = spare_blocks_;
        std::vector<std::uint32_t>& moved = moved_;
        records.clear();
        blocks.clear();
        moved.assign(records_.size(), NOWHERE);
        // The last frame's are all kept, so that its order stays whole.
        const auto move = [&](std::uint32_t i, bool last_frames) {
            if (moved[i] != NOWHERE) return;
            Kept k = records_[i];
            if (!last_frames) {
                if (k.used + SWEEP_FRAMES < frame_) return;
                const auto it = index_.find(k.hash);
                if (it == index_.end() || it->second != i) return;
            }
            const std::size_t bytes = k.tail_size + sizeof(ImDrawVert) * k.vertex_count +
                                      sizeof(ImDrawIdx) * k.index_count;
            const std::size_t at = (blocks.size() + 15) & ~std::size_t{15};
            blocks.resize(at);
            blocks.insert(blocks.end(), blocks_.begin() + k.tail_at, blocks_.begin() + k.tail_at + bytes);
            k.tail_at = static_cast<std::uint32_t>(at);
            k.triangles_at = k.tail_at + k.tail_size;
            moved[i] = static_cast<std::uint32_t>(records.size());
            records.push_back(k);
        };
        for (const std::uint32_t i : last_) move(i, true);
        for (std::uint32_t i = 0; i < records_.size(); ++i) move(i, false);
        for (auto it = index_.begin(); it != index_.end();) {
            it->second = moved[it->second];
            it = it->second == NOWHERE ? index_.erase(it) : std::next(it);
        }
        for (std::uint32_t& i : last_) i = moved[i];
        records_.swap(records);
        blocks_.swap(blocks);
    }

    void clear() {
        records_.clear();
        blocks_.clear();
        index_.clear();
        last_.clear();
        now_.clear();
        seen_.fill(0);
    }

    // Mixes `n` bytes into a fingerprint as it is worked out.
    static void add(std::uint64_t& f, const void* bytes, std::size_t n) {
        f = hash_words(f, static_cast<const unsigned char*>(bytes), n);
    }
    // All that the kept triangles depend on beyond their calls.
    static std::uint64_t fingerprint(const ImGuiContext& g) {
        std::uint64_t f = 0x6b6570747472ull;
        const ImDrawListSharedData& d = g.DrawListSharedData;
        add(f, &d.TexUvWhitePixel, sizeof d.TexUvWhitePixel);
        add(f, &d.CurveTessellationTol, sizeof d.CurveTessellationTol);
        add(f, &d.CircleSegmentMaxError, sizeof d.CircleSegmentMaxError);
        add(f, &d.InitialFlags, sizeof d.InitialFlags);
        add(f, &d.ArcFastRadiusCutoff, sizeof d.ArcFastRadiusCutoff);
        add(f, d.ArcFastVtx, sizeof d.ArcFastVtx);
        add(f, d.CircleSegmentCounts, sizeof d.CircleSegmentCounts);
        if (d.TexUvLines != nullptr)
            add(f, d.TexUvLines, sizeof(ImVec4) * (IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1));
        if (const ImFontAtlas* atlas = g.IO.Fonts) {
            add(f, &atlas->TexID, sizeof atlas->TexID);
            add(f, &atlas->TexWidth, sizeof atlas->TexWidth);
            add(f, &atlas->TexHeight, sizeof atlas->TexHeight);
            add(f, &atlas->TexUvWhitePixel, sizeof atlas->TexUvWhitePixel);
            add(f, &atlas->Flags, sizeof atlas->Flags);
            for (const ImFont* font : atlas->Fonts) {
                const int glyphs = font->Glyphs.Size;
                const int lookup = font->IndexLookup.Size;
                add(f, &font, sizeof font);
                add(f, &glyphs, sizeof glyphs);
                add(f, &lookup, sizeof lookup);
                add(f, &font->FontSize, sizeof font->FontSize);
                add(f, &font->Scale, sizeof font->Scale);
                add(f, &font->FallbackChar, sizeof font->FallbackChar);
                add(f, &font->FallbackGlyph, sizeof font->FallbackGlyph);
                add(f, &font->FallbackAdvanceX, sizeof font->FallbackAdvanceX);
            }
        }
        if (g.IO.UserData != nullptr) {
            const std::uint64_t fonts = static_cast<const Context*>(g.IO.UserData)->fonts_generation();
            add(f, &fonts, sizeof fonts);
        }
        return f;
    }

    ImGuiContext* ctx_;
    int frame_ = -1;
    std::uint64_t fingerprint_ = 0;
    std::uint64_t hash_ = 0;
    std::size_t reused_ = 0;
    // The kept calls, and their tails' and triangles' bytes, mostly in the
    // order a frame draws them; each hash's record among them.
    std::vector<Kept> records_;
    std::vector<std::byte> blocks_;
    std::vector<Kept> spare_records_;
    std::vector<std::byte> spare_blocks_;
    std::vector<std::uint32_t> moved_;
    std::unordered_map<std::uint64_t, std::uint32_t> index_;
    // The records the frame before drew and this one has drawn so far, in
    // order, and the place in the first that this frame has come to.
    std::vector<std::uint32_t> last_;
    std::vector<std::uint32_t> now_;
    std::size_t cursor_ = 0;
    std::array<std::uint64_t, 4096> seen_{};
};

thread_local Reuse* CURRENT = nullptr;

// The kept triangles of the contexts drawn on this thread. A context that
// outlives them (one destroyed as the thread ends) finds them gone.
struct Reuses {
    std::vector<std::unique_ptr<Reuse>> list;
    ~Reuses() {
        gone = true;
        CURRENT = nullptr;
    }
    static inline thread_local bool gone = false;
};
thread_local Reuses REUSES;

void forget_context(ImGuiContext* ctx, ImGuiContextHook*) {
    if (Reuses::gone) return;
    if (CURRENT != nullptr && CURRENT->context() == ctx) CURRENT = nullptr;
    std::erase_if(REUSES.list, [ctx](const auto& r) { return r->context() == ctx; });
}

// The current context's kept triangles, brought up to its frame; none
// without a context.
Reuse* reuse() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr || Reuses::gone) return nullptr;
    if (CURRENT == nullptr || CURRENT->context() != g) {
        CURRENT = nullptr;
        for (const auto& r : REUSES.list)
            if (r->context() == g) CURRENT = r.get();
        if (CURRENT == nullptr) {
            ImGuiContextHook hook;
            hook.Type = ImGuiContextHookType_Shutdown;
            hook.Callback = &forget_context;
            ImGui::AddContextHook(g, &hook);
            CURRENT = REUSES.list.emplace_back(std::make_unique<Reuse>(g)).get();
        }
    }
    CURRENT->to_frame(*g);
    return CURRENT;
}

// A call's key with what every kind depends on.
Key key_of(const ImDrawList* list, std::uint8_t kind, ImU32 colour) {
    Key k;
    k.kind = kind;
    k.flags = list->Flags;
    k.fringe = list->_FringeScale;
    k.colour = colour;
    return k;
}

std::array<float, 4> corners(Rect r) {
    return {r.min.x, r.min.y, r.max.x, r.max.y};
}

std::string_view bytes_of(std::span<const Pos2> points) {
    return {reinterpret_cast<const char*>(points.data()), points.size_bytes()};
}

// Copies kept triangles into the list as ImGui's call wrote them. A frame
// that draws what the one before drew puts them at the same vertex index,
// where the indices are those kept as they are; elsewhere the indices are
// moved by the difference, and kept as moved (for the frames after it,
// which put them there again).
void put(ImDrawList* list, Kept& k, std::byte* triangles) {
    const int nv = static_cast<int>(k.vertex_count);
    const int ni = static_cast<int>(k.index_count);
    if (nv == 0) return;
    list->PrimReserve(ni, nv);
    const auto first = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    const std::size_t vertex_bytes = sizeof(ImDrawVert) * k.vertex_count;
    std::memcpy(list->_VtxWritePtr, triangles, vertex_bytes);
    list->_VtxWritePtr += nv;
    ImDrawIdx* const out = list->_IdxWritePtr;
    std::byte* const in = triangles + vertex_bytes;
    const std::size_t index_bytes = sizeof(ImDrawIdx) * k.index_count;
    if (first == k.first) {
        std::memcpy(out, in, index_bytes);
    } else {
        // Eight indices at a time, as a vector register takes them.
        using Lanes [[gnu::vector_size(8 * sizeof(ImDrawIdx))]] = ImDrawIdx;
        const auto shift = static_cast<ImDrawIdx>(first - k.first);
        auto* const to = reinterpret_cast<std::byte*>(out);
        std::size_t at = 0;
        for (; at + sizeof(Lanes) <= index_bytes; at += sizeof(Lanes)) {
            Lanes v;
            std::memcpy(&v, in + at, sizeof v);
            v += shift;
            std::memcpy(in + at, &v, sizeof v);
            std::memcpy(to + at, &v, sizeof v);
        }
        for (; at < index_bytes; at += sizeof(ImDrawIdx)) {
            ImDrawIdx i;
            std::memcpy(&i, in + at, sizeof i);
            i = static_cast<ImDrawIdx>(i + shift);
            std::memcpy(in + at, &i, sizeof i);
            std::memcpy(to + at, &i, sizeof i);
        }
        k.first = first;
    }
    list->_IdxWritePtr = out + ni;
    list->_VtxCurrentIdx += static_cast<unsigned int>(nv);
}

// Draws a shape with `draw` (ImGui's call), or copies its kept triangles
// when it has been drawn like this before.
template <class Draw>
void shape(ImDrawList* list, const Key& key, std::string_view tail, Draw&& draw) {
    Reuse* r = list->_Path.Size == 0 ? reuse() : nullptr;
    if (r == nullptr) {
        draw();
        return;
    }
    if (Kept* k = r->find(key, tail); k != nullptr && fits(list, k->vertex_count)) {
        put(list, *k, r->triangles(*k));
        return;
    }
    const bool keep = r->worth_keeping() && fits(list, 0);
    const Before before(list);
    draw();
    if (keep) r->keep(key, tail, list, before, {});
}

}  // namespace

std::size_t reused_calls() {
    const Reuse* r = reuse();
    return r != nullptr ? r->reused() : 0;
}

Pos2 white_uv() {
    const ImVec2 uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
    return {uv.x, uv.y};
}

std::uint32_t to_imgui_colour(Colour c) {
    if (c.a == 0) return 0;
    if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
    auto straight = [a = c.a](std::uint8_t v) {
        return static_cast<unsigned>(std::min(255, (v * 255 + a / 2) / a));
    };
    return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

Painter::Painter(ImDrawList* list, Rect clip) : list_(list), clip_(clip) {}

Painter Painter::with_clip_rect(Rect clip) const {
    return Painter(list_, clip_.intersect(clip));
}

void Painter::rect_filled(Rect r, float rounding, Colour fill) const {
    if (fill.a == 0) return;
    ClipScope c(list_, clip_);
    const ImU32 col = to_imgui_colour(fill);
    // A square corner is four vertices, made faster than looked up.
    if (!(rounding > 0.0f)) {
        list_->AddRectFilled(im(r.min), im(r.max), col, rounding);
        return;
    }
    Key key = key_of(list_, 1, col);
    key.rect = corners(r);
    key.radius = rounding;
    shape(list_, key, {}, [&] { list_->AddRectFilled(im(r.min), im(r.max), col, rounding); });
}

void Painter::rect_stroke(Rect r, float rounding, Stroke stroke, StrokeKind kind) const {
    if (stroke.width <= 0.0f || stroke.colour.a == 0) return;
    const float half = stroke.width / 2.0f;
    Rect path = r;
    float radius = rounding;
    switch (kind) {
        case StrokeKind::Inside:
            path = r.shrink(half);
            radius = std::max(rounding - half, 0.0f);
            break;
        case StrokeKind::Outside:
            path = r.expand(half);
            radius = rounding > 0.0f ? rounding + half : 0.0f;
            break;
        case StrokeKind::Middle:
            break;
    }
    ClipScope c(list_, clip_);
    const ImU32 col = to_imgui_colour(stroke.colour);
    Key key = key_of(list_, 2, col);
    key.rect = corners(path);
    key.radius = radius;
    key.width = stroke.width;
    shape(list_, key, {}, [&] {
        list_->PathRect(im(path.min), im(path.max), radius);
        list_->PathStroke(col, ImDrawFlags_Closed, stroke.width);
    });
}

void Painter::rect(Rect r, float rounding, Colour fill, Stroke stroke, StrokeKind kind) const {
    rect_filled(r, rounding, fill);
    rect_stroke(r, rounding, stroke, kind);
}

void Painter::circle_filled(Pos2 centre, float radius, Colour fill) const {
    if (fill.a == 0 || radius <= 0.0f) return;
    ClipScope c(list_, clip_);
    const ImU32 col = to_imgui_colour(fill);
    Key key = key_of(list_, 3, col);
    key.rect = {centre.x, centre.y, 0.0f, 0.0f};
    key.radius = radius;
    shape(list_, key, {}, [&] { list_->AddCircleFilled(im(centre), radius, col); });
}

void Painter::circle_stroke(Pos2 centre, float radius, Stroke stroke) const {
    if (stroke.width <= 0.0f || stroke.colour.a == 0 || radius <= 0.0f) return;
    ClipScope c(list_, clip_);
    const ImU32 col = to_imgui_colour(stroke.colour);
    Key key = key_of(list_, 4, col);
    key.rect = {centre.x, centre.y, 0.0f, 0.0f};
    key.radius = radius;
    key.width = stroke.width;
    shape(list_, key, {}, [&] { list_->AddCircle(im(centre), radius, col, 0, stroke.width); });
}

void Painter::line_segment(Pos2 a, Pos2 b, Stroke stroke) const {
    if (stroke.width <= 0.0f || stroke.colour.a == 0) return;
    ClipScope c(list_, clip_);
    list_->AddLine(im(a), im(b), to_imgui_colour(stroke.colour), stroke.width);
}

void Painter::polyline(std::span<const Pos2> points, Stroke stroke, bool closed) const {
    if (points.size() < 2 || stroke.width <= 0.0f || stroke.colour.a == 0) return;
    ClipScope c(list_, clip_);
    const ImU32 col = to_imgui_colour(stroke.colour);
    Key key = key_of(list_, 5, col);
    key.width = stroke.width;
    key.closed = closed ? 1 : 0;
    shape(list_, key, bytes_of(points), [&] {
        for (Pos2 p : points) list_->PathLineTo(im(p));
        list_->PathStroke(col, closed ? ImDrawFlags_Closed : 0, stroke.width);
    });
}

void Painter::convex_polygon(std::span<const Pos2> points, Colour fill, Stroke stroke) const {
    if (points.size() < 3) return;
    ClipScope c(list_, clip_);
    if (fill.a != 0) {
        const ImU32 col = to_imgui_colour(fill);
        shape(list_, key_of(list_, 6, col), bytes_of(points), [&] {
            for (Pos2 p : points) list_->PathLineTo(im(p));
            list_->PathFillConvex(col);
        });
    }
    if (stroke.width > 0.0f && stroke.colour.a != 0) {
        const ImU32 col = to_imgui_colour(stroke.colour);
        Key key = key_of(list_, 7, col);
        key.width = stroke.width;
        shape(list_, key, bytes_of(points), [&] {
            for (Pos2 p : points) list_->PathLineTo(im(p));
            list_->PathStroke(col, ImDrawFlags_Closed, stroke.width);
        });
    }
}

void Painter::mesh(const Mesh& mesh) const {
    const auto& v = mesh.vertices;
    const auto& idx = mesh.indices;
    if (v.empty() || idx.size() < 3) return;
    ClipScope c(list_, clip_);
    StraightColours straight;
    auto write_vertex = [&](const Vertex& vert) { list_->PrimWriteVtx(im(vert.pos), im(vert.uv), straight(vert.colour)); };
    const std::size_t triangles = idx.size() / 3;
    // ImGui indexes with 16 bits: a mesh that fits goes in whole (the draw
    // list starts a new vertex run when its current one is full); a larger
    // one goes in triangle by triangle.
    if (v.size() < 0xFFFF) {
        list_->PrimReserve(static_cast<int>(triangles * 3), static_cast<int>(v.size()));
        const auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
        // Written through local pointers (what PrimWriteVtx and PrimWriteIdx
        // do one by one), handed back to the list at the end.
        ImDrawVert* out = list_->_VtxWritePtr;
        for (const Vertex& vert : v) {
            out->pos = im(vert.pos);
            out->uv = im(vert.uv);
            out->col = straight(vert.colour);
            ++out;
        }
        list_->_VtxWritePtr = out;
        list_->_VtxCurrentIdx += static_cast<unsigned int>(v.size());
        ImDrawIdx* at = list_->_IdxWritePtr;
        const std::size_t count = v.size();
        for (std::size_t i = 0; i < triangles * 3; ++i) {
            const std::uint32_t k = idx[i] < count ? idx[i] : 0;
            *at++ = static_cast<ImDrawIdx>(base + k);
        }
        list_->_IdxWritePtr = at;
        return;
    }
    for (std::size_t t = 0; t < triangles; ++t) {
        list_->PrimReserve(3, 3);
        const auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t i = idx[t * 3 + k];
            write_vertex(v[i < v.size() ? i : 0]);
            list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
        }
    }
}

void Painter::image(TextureId texture, Rect r, Rect uv, Colour tint, float rounding) const {
    ClipScope c(list_, clip_);
    if (rounding > 0.0f)
        list_->AddImageRounded(texture, im(r.min), im(r.max), im(uv.min), im(uv.max),
                               to_imgui_colour(tint), rounding);
    else
        list_->AddImage(texture, im(r.min), im(r.max), im(uv.min), im(uv.max),
                        to_imgui_colour(tint));
}

Vec2 Painter::text_size(FontId font, std::string_view text) {
    // Measured as drawn: on one line.
    std::string blanked;
    text = one_line(text, blanked);
    Context& ctx = Context::current();
    const FontChoice f = ctx.font(font);
    if (f.font == nullptr || text.empty()) return {0.0f, f.size};
    // In reading order: Arabic's joined forms are narrower than its letters.
    const std::string_view visual = ctx.reading_order(text);
    const ImVec2 s =
        f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, visual.data(), visual.data() + visual.size());
    return {s.x, s.y};
}

Rect Painter::text(Pos2 pos, Align2 anchor, std::string_view text, FontId font,
                   Colour colour) const {
    // One line: a line break or another control character in the text (a
    // title from a tag) is drawn as a space.
    std::string blanked;
    text = one_line(text, blanked);
    const Context& ctx = Context::current();
    const FontChoice f = ctx.font(font);
    const float ppp = ctx.pixels_per_point();
    const auto measure = [&] {
        // text_size's answer, with the font found once.
        Vec2 size{0.0f, f.size};
        if (f.font != nullptr && !text.empty()) {
            const std::string_view visual = Context::current().reading_order(text);
            const ImVec2 s = f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, visual.data(),
                                                   visual.data() + visual.size());
            size = {s.x, s.y};
        }
        const Pos2 top_left = snap({pos.x - size.x * anchor.x, pos.y - size.y * anchor.y}, ppp);
        return Rect::from_min_size(top_left, size);
    };
    if (f.font == nullptr || text.empty() || colour.a == 0) return measure();
    ClipScope c(list_, clip_);
    const ImU32 col = to_imgui_colour(colour);
    Reuse* reused = list_->_Path.Size == 0 ? reuse() : nullptr;
    // ImGui reserves four vertices a byte for a text before it lays it out.
    const std::size_t reserved = 4 * text.size();
    Key key = key_of(list_, 8, col);
    if (reused != nullptr) {
        key.font = f.font;
        key.size = f.size;
        key.rect = {pos.x, pos.y, 0.0f, 0.0f};
        key.anchor = {anchor.x, anchor.y};
        key.ppp = ppp;
        const ImVec4& clip = c.clip();
        key.clip = {clip.x, clip.y, clip.z, clip.w};
        if (Kept* k = reused->find(key, text); k != nullptr && fits(list_, reserved)) {
            note_text_drawn_again(f.font, text);
            put(list_, *k, reused->triangles(*k));
            return k->covered;
        }
    }
    const Rect covered = measure();
    const bool keep = reused != nullptr && reused->worth_keeping() && fits(list_, reserved);
    const Before before(list_);
    list_->AddText(f.font, f.size, im(covered.min), col, text.data(), text.data() + text.size());
    if (keep) reused->keep(key, text, list_, before, covered);
    return covered;
}

Rect Painter::labelled_rect(Rect r, float rounding, Colour fill, Stroke stroke, StrokeKind kind,
                            Pos2 text_pos, Align2 anchor, std::string_view label, FontId font,
                            Colour text_colour) const {
    const auto draw = [&] {
        rect(r, rounding, fill, stroke, kind);
        return text(text_pos, anchor, label, font, text_colour);
    };
    // The fill's, the outline's and the text's colours, the outline's kind
    // and the text's place, then the text: what the key leaves out.
    struct Extra {
        std::uint32_t fill;
        std::uint32_t stroke;
        std::uint32_t kind;
        float x;
        float y;
    };
    static_assert(sizeof(Extra) == 20);
    constexpr std::size_t MOST_TEXT = 108;
    const Context& ctx = Context::current();
    const FontChoice f = ctx.font(font);
    if (f.font == nullptr || label.empty() || text_colour.a == 0 || label.size() > MOST_TEXT) return draw();
    ClipScope c(list_, clip_);
    Reuse* const reused = list_->_Path.Size == 0 ? reuse() : nullptr;
    if (reused == nullptr) return draw();
    Key key = key_of(list_, 9, to_imgui_colour(text_colour));
    key.font = f.font;
    key.size = f.size;
    key.ppp = ctx.pixels_per_point();
    key.rect = corners(r);
    key.radius = rounding;
    key.width = stroke.width;
    key.anchor = {anchor.x, anchor.y};
    const ImVec4& clip = c.clip();
    key.clip = {clip.x, clip.y, clip.z, clip.w};
    const Extra extra{to_imgui_colour(fill), to_imgui_colour(stroke.colour), static_cast<std::uint32_t>(kind),
                      text_pos.x, text_pos.y};
    std::array<char, sizeof(Extra) + MOST_TEXT> bytes;
    std::memcpy(bytes.data(), &extra, sizeof extra);
    std::memcpy(bytes.data() + sizeof extra, label.data(), label.size());
    const std::string_view tail(bytes.data(), sizeof extra + label.size());
    // ImGui reserves four vertices a byte for the text as it lays it out.
    const std::size_t reserved = 4 * label.size();
    if (Kept* k = reused->find(key, tail); k != nullptr && fits(list_, k->vertex_count + reserved)) {
        note_text_drawn_again(f.font, label);
        put(list_, *k, reused->triangles(*k));
        return k->covered;
    }
    const bool keep = reused->worth_keeping() && fits(list_, 0);
    const std::uint64_t hash = reused->noted_hash();
    const Before before(list_);
    const Rect covered = draw();
    reused->note_hash(hash);
    if (keep) reused->keep(key, tail, list_, before, covered);
    return covered;
}

void Painter::kept_group_of(std::string_view what, std::span<const GroupText> texts,
                            void (*run)(const void*), const void* draw) const {
    // The group's tail: `what`, then each text's font, size and length
    // and its bytes.
    struct TextHead {
        const void* font;
        float size;
        std::uint32_t length;
    };
    static_assert(sizeof(TextHead) == 16);
    constexpr std::size_t MOST_TAIL = 512;
    Reuse* const reused = list_->_Path.Size == 0 ? reuse() : nullptr;
    if (reused == nullptr || what.size() > MOST_TAIL) return run(draw);
    const Context& ctx = Context::current();
    std::array<char, MOST_TAIL> bytes;
    std::memcpy(bytes.data(), what.data(), what.size());
    std::size_t n = what.size();
    std::size_t reserved = 0;
    // Each text's font, looked up once: noted again with it when the group
    // is put back.
    std::array<decltype(FontChoice::font), MOST_TAIL / sizeof(TextHead)> fonts{};
    std::size_t text_count = 0;
    for (const GroupText& t : texts) {
        const FontChoice f = ctx.font(t.font);
        if (n + sizeof(TextHead) + t.text.size() > MOST_TAIL) return run(draw);
        fonts[text_count++] = f.font;
        const TextHead head{f.font, f.size, static_cast<std::uint32_t>(t.text.size())};
        std::memcpy(bytes.data() + n, &head, sizeof head);
        n += sizeof head;
        if (!t.text.empty()) std::memcpy(bytes.data() + n, t.text.data(), t.text.size());
        n += t.text.size();
        // ImGui reserves four vertices a byte for a text as it lays it out.
        reserved += 4 * t.text.size();
    }
    const std::string_view tail(bytes.data(), n);
    ClipScope c(list_, clip_);
    Key key = key_of(list_, 10, 0);
    key.ppp = ctx.pixels_per_point();
    const ImVec4& clip = c.clip();
    key.clip = {clip.x, clip.y, clip.z, clip.w};
    if (Kept* k = reused->find(key, tail); k != nullptr && fits(list_, k->vertex_count + reserved)) {
        for (std::size_t i = 0; i < text_count; ++i)
            if (!texts[i].text.empty()) note_text_drawn_again(fonts[i], texts[i].text);
        put(list_, *k, reused->triangles(*k));
        return;
    }
    const bool keep = reused->worth_keeping() && fits(list_, 0);
    const std::uint64_t hash = reused->noted_hash();
    const Before before(list_);
    run(draw);
    reused->note_hash(hash);
    if (keep) reused->keep(key, tail, list_, before, {});
}

}  // namespace ks_platform::gui
