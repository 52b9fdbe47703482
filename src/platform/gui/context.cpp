#include "platform/gui/context.hpp"
#include "platform/gui/boxed_glyphs.hpp"

#include "platform/gui/key_events.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/reading_order.hpp"
#include "platform/gui/popup_walk.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ks_platform::gui {

Id id_with(Id seed, std::string_view text) {
    return ImHashStr(text.data(), text.size(), seed);
}

Id id_with(Id seed, std::int64_t number) {
    return ImHashData(&number, sizeof number, seed);
}

Id id_with_bytes(Id seed, const void* data, std::size_t size) {
    return ImHashData(data, size, seed);
}

// --- Memory -------------------------------------------------------------------

namespace {

ImGuiStorage& storage_of(void* p) {
    return *static_cast<ImGuiStorage*>(p);
}

ImGuiStorage::ImGuiStoragePair* find_pair(ImGuiStorage& s, Id key) {
    auto* first = s.Data.begin();
    auto* last = s.Data.end();
    auto* it = std::lower_bound(
        first, last, key, [](const ImGuiStorage::ImGuiStoragePair& p, Id k) { return p.key < k; });
    return (it != last && it->key == key) ? it : nullptr;
}

}  // namespace

std::optional<float> Memory::get_float(Id key) const {
    if (auto* pair = find_pair(storage_of(storage_), key)) return pair->val_f;
    return std::nullopt;
}

void Memory::set_float(Id key, float value) {
    storage_of(storage_).SetFloat(key, value);
}

void Memory::remove(Id key) {
    auto& s = storage_of(storage_);
    if (auto* pair = find_pair(s, key)) s.Data.erase(pair);
}

void Memory::clear() {
    storage_of(storage_).Clear();
}

// --- Context ------------------------------------------------------------------

namespace {

// Shared with the repaint callbacks, which may outlive the context.
struct RepaintState {
    std::atomic<bool> requested{false};
    std::mutex mutex;
    std::function<void()> wake;
};

}  // namespace

namespace {

// The key presses of each context (UI thread only), kept beside it until
// the context ends.
struct KeyQueues {
    std::vector<KeyEvent> queued;
    std::vector<KeyEvent> frame;
};
std::unordered_map<const Context*, KeyQueues> KEY_QUEUES;

// Escape closes the topmost menu (an open popup that is not a modal
// window), and only it: the press is taken out of the frame's keys, so
// neither a menu below it nor the window under it sees the same press. A
// text field that has the keys takes Escape itself.
void close_topmost_menu_on_escape(std::vector<KeyEvent>& frame_keys) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.Size == 0 || walking_popups()) return;
    const ImGuiWindow* top = g.OpenPopupStack.back().Window;
    if (top == nullptr || (top->Flags & ImGuiWindowFlags_Modal) != 0) return;
    if (ImGui::GetIO().WantTextInput || (g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId)) return;
    const auto escape = std::ranges::find(frame_keys, KEY_ESCAPE, &KeyEvent::key);
    if (escape == frame_keys.end()) return;
    frame_keys.erase(escape);
    ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
}

}  // namespace

struct Context::Impl {
    ImGuiContext* imgui = nullptr;
    ImGuiStorage storage;
    Memory memory{&storage};
    std::vector<WheelEvent> queued_wheel;
    std::vector<WheelEvent> frame_wheel;
    std::vector<Rect> claimed_last_frame;
    std::vector<Rect> claimed_this_frame;
    // Looked up by a family's name as a view, without a string made for it.
    struct FamilyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, std::vector<BakedFont>, FamilyHash, std::equal_to<>> families;
    // Each installed family looked up since the families last changed,
    // with its sizes; the name views the map's own key. Texts name only a
    // few families, so comparing names is cheaper than hashing them.
    struct FoundFamily {
        std::string_view name;
        const std::vector<BakedFont>* sizes = nullptr;
    };
    std::vector<FoundFamily> found_families;
    std::uint64_t fonts_generation = 0;
    float pixels_per_point = 1.0f;
    std::shared_ptr<RepaintState> repaint = std::make_shared<RepaintState>();
    std::optional<double> repaint_delay;
    // Glyphs found missing, in the order found, and every one ever noted.
    std::vector<char32_t> missing_glyphs;
    std::unordered_set<char32_t> noted_glyphs;
    ReadingOrderCache reading_order;
    std::vector<AtlasPatch> atlas_patches;
    std::shared_ptr<void> atlas_extra;
    std::vector<WidgetInfo> described;
    ExtraVisuals visuals;
    // Each seed's count of automatic ids this frame: an open table keyed by
    // the seed (itself a hash), its slots stamped with the frame they were
    // last set in, so that a new frame empties it without a sweep.
    struct AutoIdSlot {
        Id seed = 0;
        Id counter = 0;
        std::uint64_t stamp = 0;
    };
    std::vector<AutoIdSlot> auto_ids = std::vector<AutoIdSlot>(64);
    std::size_t auto_ids_used = 0;
    std::uint64_t auto_ids_stamp = 1;
    std::uint64_t frame = 0;
    std::vector<std::function<void()>> between_frames;
    std::function<void()> before_new_frame;
    // The live areas the last full frame registered (the first `live_used`
    // of them; the lists are kept for the areas of the frames after).
    struct LiveArea {
        Rect clip;
        LivePaint paint;
        std::unique_ptr<ImDrawList> list;
        const ImDrawList* after = nullptr;
        ImDrawListFlags flags = 0;
    };
    std::vector<LiveArea> live;
    std::size_t live_used = 0;
    std::vector<LiveList> live_lists;
    bool live_allowed = false;
    bool live_now = false;
    bool live_starting = false;  // begin_frame starts a live frame
    std::uint64_t built_frames = 0;  // the frames that built the interface
    // The full frame's lists with the live ones in their places.
    std::vector<ImDrawList*> ordered;

    void paint_live(LiveArea& area) {
        ImDrawList& list = *area.list;
        list._ResetForNewFrame();
        list.Flags = area.flags;
        list.PushTextureID(ImGui::GetIO().Fonts->TexID);
        list.PushClipRect({area.clip.min.x, area.clip.min.y}, {area.clip.max.x, area.clip.max.y});
        area.paint(Painter(&list, area.clip));
    }
};

namespace {
// Whether frames count their boxed glyphs, and the last frame's count.
bool COUNT_BOXED = false;
std::size_t BOXED = 0;
}  // namespace

void index_replacement_low(ImFont& font) {
    if (font.FindGlyphNoFallback(static_cast<ImWchar>(REPLACEMENT_GLYPH)) != nullptr) return;
    for (ImFontGlyph& glyph : font.Glyphs) {
        if (glyph.Codepoint != IM_UNICODE_CODEPOINT_INVALID) continue;
        glyph.Codepoint = REPLACEMENT_GLYPH;
        font.FallbackChar = static_cast<ImWchar>(REPLACEMENT_GLYPH);
        font.BuildLookupTable();
        return;
    }
}

std::size_t fallback_glyphs(const ImDrawData& data, const ImFontAtlas& atlas) {
    std::vector<ImVec2> corners;
    // Every font's replacement character "�": the glyph a character the
    // font lacks falls back to, and the one drawn for text that holds it
    // (bytes that are not UTF-8, a character beyond the atlas's 16 bits).
    // A font without it falls back to '?', which cannot be told from a
    // question mark: it is not counted.
    for (const ImFont* font : atlas.Fonts) {
        const ImFontGlyph* box = font->FindGlyphNoFallback(static_cast<ImWchar>(REPLACEMENT_GLYPH));
        if (box == nullptr) box = font->FindGlyphNoFallback(IM_UNICODE_CODEPOINT_INVALID);
        if (box != nullptr && box->Visible) corners.push_back({box->U0, box->V0});
    }
    if (corners.empty()) return 0;
    std::size_t n = 0;
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (const ImDrawVert& v : data.CmdLists[l]->VtxBuffer)
            for (const ImVec2& c : corners)
                if (v.uv.x == c.x && v.uv.y == c.y) {
                    ++n;
                    break;
                }
    return n;
}

Context::Context() : impl_(std::make_unique<Impl>()) {
    IMGUI_CHECKVERSION();
    impl_->imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(impl_->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.UserData = this;
}

Context::~Context() {
    KEY_QUEUES.erase(this);
    ImGui::DestroyContext(impl_->imgui);
}

Context& Context::current() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr || g->IO.UserData == nullptr) std::abort();
    return *static_cast<Context*>(g->IO.UserData);
}

ImGuiContext* Context::imgui() const {
    return impl_->imgui;
}

void Context::make_current() {
    ImGui::SetCurrentContext(impl_->imgui);
}

void push_key_event(Context& ctx, KeyEvent event) {
    KEY_QUEUES[&ctx].queued.push_back(event);
}

std::span<const KeyEvent> key_events(const Context& ctx) {
    const auto it = KEY_QUEUES.find(&ctx);
    if (it == KEY_QUEUES.end()) return {};
    return it->second.frame;
}

bool key_pressed(const Context& ctx, int key) {
    return std::ranges::any_of(key_events(ctx), [&](const KeyEvent& e) { return e.key == key; });
}

void Context::push_wheel(WheelEvent event) {
    impl_->queued_wheel.push_back(event);
}

void Context::begin_frame() {
    make_current();
    Impl& m = *impl_;
    ImGuiIO& io = ImGui::GetIO();
    m.frame_wheel.swap(m.queued_wheel);
    m.queued_wheel.clear();
    KeyQueues& keys = KEY_QUEUES[this];
    keys.frame.swap(keys.queued);
    keys.queued.clear();
    m.claimed_last_frame.swap(m.claimed_this_frame);
    m.claimed_this_frame.clear();
    m.described.clear();
    m.live_now = std::exchange(m.live_starting, false);
    if (!m.live_now) {
        m.live_used = 0;
        m.live_lists.clear();
        m.live_allowed = false;
        ++m.built_frames;
    }
    ++m.auto_ids_stamp;
    m.auto_ids_used = 0;
    m.repaint_delay.reset();
    auto jobs = std::move(m.between_frames);
    m.between_frames.clear();
    for (auto& job : jobs) job();
    if (m.before_new_frame) m.before_new_frame();
    popup_walk_before_frame();

    // ImGui scrolls the window under the pointer inside NewFrame, before any
    // widget runs: a widget that took the wheel last frame keeps it while
    // the pointer stays on it.
    bool withheld = false;
    const Pos2 pointer{io.MousePos.x, io.MousePos.y};
    if (ImGui::IsMousePosValid(&io.MousePos))
        for (const Rect& r : m.claimed_last_frame)
            if (r.contains(pointer)) withheld = true;
    float lines_x = 0.0f;
    float lines_y = 0.0f;
    for (const WheelEvent& e : m.frame_wheel) {
        // ImGui counts lines; a point-based movement of 40 points is a line.
        const float f = e.unit == WheelUnit::Point ? 1.0f / 40.0f : 1.0f;
        lines_x += e.delta.x * f;
        lines_y += e.delta.y * f;
    }
    io.MouseWheel = withheld ? 0.0f : lines_y;
    io.MouseWheelH = withheld ? 0.0f : lines_x;
    ImGui::NewFrame();
    popup_walk_frame_begun();
    close_topmost_menu_on_escape(keys.frame);
    ++m.frame;
}

void Context::end_frame() {
    make_current();
    // A window that appeared this frame and sizes itself to its content is
    // measured now and first shown in the next frame, which must come even
    // without input (a popup opened by the frame after a click, say).
    const ImGuiContext& g = *impl_->imgui;
    for (const ImGuiWindow* window : g.Windows)
        if (window->Active && window->Hidden) {
            request_repaint_after(0.0);
            break;
        }
    // The darkening behind a modal window fades in and out over a few
    // frames.
    if (g.DimBgRatio > 0.0f && g.DimBgRatio < 1.0f) request_repaint_after(0.0);
    // A walk through the popups goes on from frame to frame.
    if (popup_walk_wants_frame()) request_repaint_after(0.0);
    popup_walk_frame_ending();
    ImGui::Render();
    Impl& m = *impl_;
    if (!m.live_now && m.live_used > 0) {
        // Each live area's list right after the list of the window it was
        // registered from (one whose window is not drawn goes too).
        ImDrawData& data = *ImGui::GetDrawData();
        m.ordered.clear();
        m.live_lists.clear();
        for (int l = 0; l < data.CmdListsCount; ++l) {
            ImDrawList* list = data.CmdLists[l];
            m.ordered.push_back(list);
            for (std::size_t a = 0; a < m.live_used; ++a) {
                Impl::LiveArea& area = m.live[a];
                if (area.after != list) continue;
                m.ordered.push_back(area.list.get());
                m.live_lists.push_back({area.list.get(), list});
                data.TotalVtxCount += area.list->VtxBuffer.Size;
                data.TotalIdxCount += area.list->IdxBuffer.Size;
            }
        }
        data.CmdLists = m.ordered.data();
        data.CmdListsCount = static_cast<int>(m.ordered.size());
    }
    if (COUNT_BOXED) BOXED = fallback_glyphs(*ImGui::GetDrawData(), *ImGui::GetIO().Fonts);
}

void Context::keep_last_built_frame() {
    make_current();
    ImGuiContext& g = *impl_->imgui;
    if (g.ActiveId != 0) ImGui::KeepAliveID(g.ActiveId);
    for (ImGuiWindow* window : g.Windows) {
        // (A window hidden for its first frame, to be measured, is not kept:
        // it asks for the frame that shows it.)
        if (!window->WasActive || window->Hidden) continue;
        window->Active = true;
        window->LastFrameActive = g.FrameCount;
    }
}

void Context::live_area(Rect clip, LivePaint paint) {
    Impl& m = *impl_;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (m.live_now || window == nullptr || !paint) return;
    ImDrawList* owner = window->DrawList;
    const ImVec2 lo = owner->GetClipRectMin();
    const ImVec2 hi = owner->GetClipRectMax();
    clip = clip.intersect(Rect{{lo.x, lo.y}, {hi.x, hi.y}});
    if (m.live.size() <= m.live_used) m.live.emplace_back();
    Impl::LiveArea& area = m.live[m.live_used++];
    if (!area.list) area.list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
    area.clip = clip;
    area.paint = std::move(paint);
    area.after = owner;
    area.flags = owner->Flags;
    m.paint_live(area);
}

void Context::allow_live_frames(bool allowed) {
    Impl& m = *impl_;
    if (m.live_now) return;
    // Nothing in the user's hands: no widget held, no popup or menu open,
    // no text being typed, nothing dragged, and the pointer on none of the
    // live areas (what it points at there moves under it).
    const ImGuiContext& g = *m.imgui;
    bool at_rest = g.ActiveId == 0 && g.OpenPopupStack.empty() && !g.IO.WantTextInput &&
                   !g.DragDropActive && g.MovingWindow == nullptr;
    const ImVec2 pointer = g.IO.MousePos;
    if (at_rest && ImGui::IsMousePosValid(&pointer))
        for (std::size_t a = 0; a < m.live_used; ++a)
            if (m.live[a].clip.contains({pointer.x, pointer.y})) at_rest = false;
    m.live_allowed = allowed && at_rest;
}

bool Context::live_frames_allowed() const {
    return impl_->live_allowed && impl_->live_used > 0;
}

void Context::begin_live_frame() {
    Impl& m = *impl_;
    // What the widgets of the last full frame told stays theirs: the
    // accessibility record and the areas that took the wheel.
    std::vector<WidgetInfo> described = std::move(m.described);
    std::vector<Rect> claimed = m.claimed_this_frame;
    // (and the pointer's shape, which only the widgets set)
    const ImGuiMouseCursor cursor = m.imgui->MouseCursor;
    m.live_starting = true;
    begin_frame();
    m.imgui->MouseCursor = cursor;
    m.described = std::move(described);
    m.claimed_this_frame = std::move(claimed);
    keep_last_built_frame();
}

bool Context::live_frame() const {
    return impl_->live_now;
}

std::uint64_t Context::built_frames() const {
    return impl_->built_frames;
}

void Context::paint_live_areas() {
    Impl& m = *impl_;
    if (!m.live_now) return;
    make_current();
    for (std::size_t a = 0; a < m.live_used; ++a) m.paint_live(m.live[a]);
}

std::span<const Context::LiveList> Context::live_lists() const {
    return impl_->live_lists;
}

void count_boxed_glyphs(bool on) {
    COUNT_BOXED = on;
    if (!on) BOXED = 0;
}

std::size_t boxed_glyphs() {
    return BOXED;
}


std::uint64_t Context::frame_number() const {
    return impl_->frame;
}

void Context::run_between_frames(std::function<void()> job) {
    if (impl_->imgui->WithinFrameScope)
        impl_->between_frames.push_back(std::move(job));
    else
        job();
}

void Context::set_before_new_frame(std::function<void()> hook) {
    impl_->before_new_frame = std::move(hook);
}

std::span<const WheelEvent> Context::wheel_events() const {
    return impl_->frame_wheel;
}

void Context::claim_wheel(Rect area) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseWheel = 0.0f;
    io.MouseWheelH = 0.0f;
    impl_->claimed_this_frame.push_back(area);
}

void Context::set_font_family(std::string_view family, std::vector<BakedFont> sizes) {
    std::sort(sizes.begin(), sizes.end(),
              [](const BakedFont& a, const BakedFont& b) { return a.size < b.size; });
    impl_->families[std::string(family)] = std::move(sizes);
    impl_->found_families.clear();
}

void Context::clear_font_families() {
    impl_->families.clear();
    impl_->found_families.clear();
}

FontChoice Context::font(FontId id) const {
    const std::vector<BakedFont>* found = nullptr;
    for (const Impl::FoundFamily& f : impl_->found_families)
        if (f.name == id.family) {
            found = f.sizes;
            break;
        }
    if (found == nullptr) {
        const auto it = impl_->families.find(id.family);
        if (it != impl_->families.end()) {
            found = &it->second;
            impl_->found_families.push_back({it->first, found});
        }
    }
    if (found == nullptr || found->empty()) {
        ImFont* f = ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
        if (ImGui::GetCurrentContext() != nullptr && GImGui->Font != nullptr && f == nullptr)
            f = GImGui->Font;
        return {f, id.size};
    }
    const auto& sizes = *found;
    for (const BakedFont& b : sizes)
        if (b.size >= id.size * 0.999f) return {b.font, id.size};
    return {sizes.back().font, id.size};
}

void Context::fonts_changed() {
    ++impl_->fonts_generation;
    impl_->found_families.clear();
    impl_->atlas_patches.clear();
}

std::uint64_t Context::fonts_generation() const {
    return impl_->fonts_generation;
}

float Context::pixels_per_point() const {
    return impl_->pixels_per_point;
}

void Context::set_pixels_per_point(float scale) {
    impl_->pixels_per_point = scale > 0.0f ? scale : 1.0f;
}

void Context::note_missing_glyph(char32_t c) {
    if (impl_->noted_glyphs.insert(c).second) impl_->missing_glyphs.push_back(c);
}

std::vector<char32_t> Context::take_missing_glyphs() {
    return std::exchange(impl_->missing_glyphs, {});
}

void Context::note_missing_glyphs(const ImFont* font, std::string_view text) {
    if (font == nullptr) return;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        p += n > 0 ? n : 1;
        // Only the glyphs the atlas can hold (16-bit code points).
        if (c >= 0x80 && c <= 0xFFFF && c != 0xFFFD && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr)
            note_missing_glyph(c);
    }
}

std::string_view Context::reading_order(std::string_view text) { return impl_->reading_order.get(text); }

std::size_t Context::reading_orders_laid_out() const { return impl_->reading_order.laid_out(); }

void Context::add_atlas_patch(AtlasPatch patch) {
    impl_->atlas_patches.push_back(std::move(patch));
}

std::vector<Context::AtlasPatch> Context::take_atlas_patches() {
    return std::exchange(impl_->atlas_patches, {});
}

std::shared_ptr<void>& Context::atlas_extra() {
    return impl_->atlas_extra;
}

Memory& Context::memory() {
    return impl_->memory;
}

std::function<void()> Context::repaint_callback() const {
    std::shared_ptr<RepaintState> state = impl_->repaint;
    return [state] {
        state->requested.store(true, std::memory_order_release);
        // Called under the lock, so that the window can withdraw its waker
        // before it goes away.
        std::lock_guard lock(state->mutex);
        if (state->wake) state->wake();
    };
}

void Context::set_waker(std::function<void()> wake) {
    std::lock_guard lock(impl_->repaint->mutex);
    impl_->repaint->wake = std::move(wake);
}

bool Context::take_repaint_request() {
    return impl_->repaint->requested.exchange(false, std::memory_order_acq_rel);
}

void Context::request_repaint_after(double seconds) {
    if (!(seconds >= 0.0)) seconds = 0.0;
    auto& d = impl_->repaint_delay;
    d = d ? std::min(*d, seconds) : seconds;
}

std::optional<double> Context::repaint_delay() const {
    return impl_->repaint_delay;
}

void Context::describe(WidgetInfo info) {
    impl_->described.push_back(std::move(info));
}

const std::vector<WidgetInfo>& Context::described() const {
    return impl_->described;
}

ExtraVisuals& Context::visuals() {
    return impl_->visuals;
}

const ExtraVisuals& Context::visuals() const {
    return impl_->visuals;
}

Id Context::next_auto_id(Id seed) {
    Impl& m = *impl_;
    // Kept at most half full: a probe ends at the seed's slot or an empty one.
    if (2 * (m.auto_ids_used + 1) > m.auto_ids.size()) {
        std::vector<Impl::AutoIdSlot> bigger(2 * m.auto_ids.size());
        const std::size_t mask = bigger.size() - 1;
        for (const Impl::AutoIdSlot& s : m.auto_ids) {
            if (s.stamp != m.auto_ids_stamp) continue;
            std::size_t i = s.seed & mask;
            while (bigger[i].stamp == m.auto_ids_stamp) i = (i + 1) & mask;
            bigger[i] = s;
        }
        m.auto_ids.swap(bigger);
    }
    const std::size_t mask = m.auto_ids.size() - 1;
    std::size_t i = seed & mask;
    while (m.auto_ids[i].stamp == m.auto_ids_stamp && m.auto_ids[i].seed != seed) i = (i + 1) & mask;
    Impl::AutoIdSlot& slot = m.auto_ids[i];
    if (slot.stamp != m.auto_ids_stamp) {
        slot = {seed, 0, m.auto_ids_stamp};
        ++m.auto_ids_used;
    }
    const Id counter = ++slot.counter;
    const std::uint32_t salted[2] = {counter, 0x6b73u};
    return id_with_bytes(seed, salted, sizeof salted);
}

}  // namespace ks_platform::gui

// --- text drawn -----------------------------------------------------------------

// ImGui draws every text through ImDrawList::AddText: its widgets, tables and
// text fields from their own objects of the library, the painter from ours.
// The link wraps both overloads (--wrap, see CMakeLists.txt): each call
// reaches these first, which note the characters the font lacks in the
// layer's context of the current ImGui context, then draw the text in
// reading order (right-to-left runs reversed, Arabic joined) as ImGui does.
// (The short overload calls the long one inside the library, unwrapped, so
// nothing is looked at twice.)
namespace {

std::atomic<ks_platform::gui::TextDrawnHook> g_text_drawn{nullptr};

void note_drawn(const ImFont* font, const char* begin, const char* end, bool glyphs = true) {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr || g->IO.UserData == nullptr || begin == nullptr) return;
    if (font == nullptr) font = g->Font;
    // A font without glyphs of its own draws every character as one
    // (ImGui's password font, all stars): nothing to add, nothing to note
    // of what a secret holds.
    if (font == nullptr || font->Glyphs.empty()) return;
    if (end == nullptr) end = begin + std::strlen(begin);
    const std::string_view text(begin, static_cast<std::size_t>(end - begin));
    if (glyphs) static_cast<ks_platform::gui::Context*>(g->IO.UserData)->note_missing_glyphs(font, text);
    if (const auto hook = g_text_drawn.load(std::memory_order_acquire))
        hook(text, ks_platform::gui::current_window_name());
}

// Whether `utf8` holds the `n` characters of `wide` (ImGui's own decoding).
bool same_text(std::string_view utf8, const ImWchar* wide, int n) {
    if (wide == nullptr) return false;
    const char* s = utf8.data();
    const char* end = s + utf8.size();
    int i = 0;
    while (s < end) {
        unsigned int c = 0;
        s += std::max(ImTextCharFromUtf8(&c, s, end), 1);
        if (i >= n || wide[i] != static_cast<ImWchar>(c)) return false;
        ++i;
    }
    return i == n;
}

// The text a call of AddText draws on one line, in reading order: its own
// bytes when nothing in it is written right to left, when ImGui wraps it
// (drawn line by line below) and when it is the text of the field being
// edited, whose cursor and selection ImGui places in stored order.
std::string_view in_reading_order(const char* begin, const char* end, float wrap_width) {
    if (begin == nullptr) return {};
    if (end == nullptr) end = begin + std::strlen(begin);
    const std::string_view text(begin, static_cast<std::size_t>(end - begin));
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr || g->IO.UserData == nullptr || wrap_width > 0.0f) return text;
    if (!ks_platform::gui::has_right_to_left(text)) return text;
    // The field being edited draws its text while it is the last item,
    // from its own copy or from the caller's buffer.
    const ImGuiInputTextState& edited = g->InputTextState;
    if (edited.ID != 0 && g->ActiveId == edited.ID && g->LastItemData.ID == edited.ID &&
        same_text(text, edited.TextW.Data, edited.CurLenW))
        return text;
    return static_cast<ks_platform::gui::Context*>(g->IO.UserData)->reading_order(text);
}

}  // namespace

namespace ks_platform::gui {

void set_text_drawn_hook(TextDrawnHook hook) { g_text_drawn.store(hook, std::memory_order_release); }

void note_text_drawn(const ImFont* font, std::string_view text) {
    note_drawn(font, text.data(), text.data() + text.size());
}

void note_text_drawn_again(const ImFont* font, std::string_view text) {
    if (g_text_drawn.load(std::memory_order_relaxed) == nullptr) return;
    // As it was drawn the first time.
    const std::string_view visual = in_reading_order(text.data(), text.data() + text.size(), 0.0f);
    note_drawn(font, visual.data(), visual.data() + visual.size(), false);
}

std::string_view current_window_name() {
    // The windows being drawn, outermost first: a child by its own part of
    // the name, a popup or tooltip after the window that opened it.
    static thread_local std::string path;
    path.clear();
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr) return path;
    std::vector<const ImGuiWindow*> chain;
    for (const ImGuiWindow* w = g->CurrentWindow; w != nullptr && chain.size() < 16; w = w->ParentWindowInBeginStack)
        if (!w->IsFallbackWindow) chain.push_back(w);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        std::string_view name = (*it)->Name != nullptr ? (*it)->Name : "";
        if (((*it)->Flags & ImGuiWindowFlags_ChildWindow) != 0 && name.rfind('/') != std::string_view::npos)
            name.remove_prefix(name.rfind('/') + 1);
        if (!path.empty()) path += " > ";
        path += name;
    }
    return path;
}

}  // namespace ks_platform::gui

extern "C" {
// ImDrawList::AddText(const ImFont*, float, const ImVec2&, ImU32, const char*, const char*,
//                     float, const ImVec4*)
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 colour,
    const char* begin, const char* end, float wrap_width, const ImVec4* fine_clip);

// A text ImGui wraps that holds something written right to left: broken
// into lines where ImGui breaks it (at the same blanks and line breaks, by
// its own measure of the stored text, so that the lines fill the height
// ImGui sized the item for), each line then drawn in reading order. False
// when the text has nothing right to left (ImGui draws it as it is).
static bool add_wrapped_in_reading_order(ImDrawList* list, const ImFont* font, float size, const ImVec2& pos,
                                         ImU32 colour, const char* begin, const char* end, float wrap_width,
                                         const ImVec4* fine_clip) {
    if (begin == nullptr) return false;
    if (end == nullptr) end = begin + std::strlen(begin);
    if (!ks_platform::gui::has_right_to_left({begin, static_cast<std::size_t>(end - begin)})) return false;
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr || g->IO.UserData == nullptr || list->_Data == nullptr) return false;
    if (font == nullptr) font = list->_Data->Font;
    if (size == 0.0f) size = list->_Data->FontSize;
    if (font == nullptr || font->FontSize <= 0.0f) return false;
    auto* ctx = static_cast<ks_platform::gui::Context*>(g->IO.UserData);
    const float scale = size / font->FontSize;
    ImVec2 at = pos;
    const char* s = begin;
    while (s < end) {
        const char* eol = font->CalcWordWrapPositionA(scale, s, end, wrap_width);
        if (eol <= s) {
            // Too narrow for anything: one character a line.
            eol = s + 1;
            while (eol < end && (static_cast<unsigned char>(*eol) & 0xC0) == 0x80) ++eol;
        }
        const auto* newline = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(eol - s)));
        const char* line_end = newline != nullptr ? newline : eol;
        if (line_end > s) {
            const std::string_view visual = ctx->reading_order({s, static_cast<std::size_t>(line_end - s)});
            note_drawn(font, visual.data(), visual.data() + visual.size());
            __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
                list, font, size, at, colour, visual.data(), visual.data() + visual.size(), 0.0f, fine_clip);
        }
        at.y += size;
        if (newline != nullptr) {
            s = newline + 1;
            continue;
        }
        // As ImGui wraps: the blanks at the break, and one line break, skipped.
        s = eol;
        while (s < end && (*s == ' ' || *s == '\t')) ++s;
        if (s < end && *s == '\n') ++s;
    }
    return true;
}

void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 colour,
    const char* begin, const char* end, float wrap_width, const ImVec4* fine_clip) {
    if (wrap_width > 0.0f &&
        add_wrapped_in_reading_order(list, font, size, pos, colour, begin, end, wrap_width, fine_clip))
        return;
    const std::string_view visual = in_reading_order(begin, end, wrap_width);
    if (visual.data() != begin) {
        begin = visual.data();
        end = begin + visual.size();
    }
    note_drawn(font, begin, end);
    __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
        list, font, size, pos, colour, begin, end, wrap_width, fine_clip);
}

// ImDrawList::AddText(const ImVec2&, ImU32, const char*, const char*): the
// current font.
void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* list, const ImVec2& pos,
                                                     ImU32 colour, const char* begin,
                                                     const char* end);
void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* list, const ImVec2& pos,
                                                     ImU32 colour, const char* begin,
                                                     const char* end) {
    const std::string_view visual = in_reading_order(begin, end, 0.0f);
    if (visual.data() != begin) {
        begin = visual.data();
        end = begin + visual.size();
    }
    note_drawn(nullptr, begin, end);
    __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(list, pos, colour, begin, end);
}
}
