#pragma once
// The UI layer's context: one Dear ImGui context plus what ImGui does not
// keep for us — the frame's wheel events with their unit, named font
// families baked at several sizes, per-widget memory, repaint requests and
// the frame's record of widgets for accessibility and tests.
//
// Frame order (the window layer and the headless test fixture both follow
// it): write mouse, keys and display size into ImGuiIO, push_wheel() for
// each wheel event, begin_frame() (it calls ImGui::NewFrame), draw,
// end_frame() (it calls ImGui::Render).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/geometry.hpp"

struct ImGuiContext;
struct ImFont;
struct ImDrawList;

namespace ks_platform::gui {

class Painter;

// A widget's identity: ImGui's 32-bit id, made from the enclosing area's id
// and a label, a number or the widget's place in the layout.
using Id = std::uint32_t;

// `seed` combined with a text, a number or bytes (ImGui's hashes).
Id id_with(Id seed, std::string_view text);
Id id_with(Id seed, std::int64_t number);
Id id_with_bytes(Id seed, const void* data, std::size_t size);

// How a wheel event measures its movement: points (touchpads, smooth
// wheels), lines (a notch of an ordinary wheel; GLFW reports these) or pages.
enum class WheelUnit : std::uint8_t { Point, Line, Page };

struct WheelEvent {
    Vec2 delta;  // positive y scrolls up (away from the user), positive x left
    WheelUnit unit = WheelUnit::Line;
};

// A font family at a size in points. The families the program installs are
// "proportional", "monospace" and "semibold".
inline constexpr std::string_view PROPORTIONAL = "proportional";
inline constexpr std::string_view MONOSPACE = "monospace";
inline constexpr std::string_view SEMIBOLD = "semibold";

struct FontId {
    std::string_view family = PROPORTIONAL;
    float size = 13.0f;
};

// One size at which a family is baked into the font atlas (in points).
struct BakedFont {
    float size = 0.0f;
    ImFont* font = nullptr;
};

// A baked font and the size to draw it at.
struct FontChoice {
    ImFont* font = nullptr;
    float size = 0.0f;
};

// What a widget is, for the accessibility record of the frame.
enum class WidgetKind : std::uint8_t { Button, Slider, Checkbox, Label, TextEdit, Other };

struct WidgetInfo {
    Id id = 0;
    WidgetKind kind = WidgetKind::Other;
    std::string label;
    bool enabled = true;
    std::optional<bool> selected;
    std::optional<double> value;
    // Where it lies on screen (empty when the widget did not say).
    Rect rect{};
};

// Colours of the theme that ImGui's style has no slot for.
struct ExtraVisuals {
    Colour link{90, 170, 255, 255};
    Colour code_background{64, 64, 64, 255};
    Colour extreme_background{10, 10, 10, 255};
    Colour faint_background{20, 20, 20, 255};
    Colour selection_stroke{192, 222, 255, 255};
    Colour open_fill{45, 45, 45, 255};
};

// Small values a widget keeps between frames, keyed by identity.
class Memory {
  public:
    std::optional<float> get_float(Id key) const;
    void set_float(Id key, float value);
    void remove(Id key);
    void clear();

  private:
    friend class Context;
    explicit Memory(void* storage) : storage_(storage) {}
    void* storage_;  // ImGuiStorage
};

// Every text ImGui draws, handed on after the glyph check to the hook set
// here (none by default): the text and the name of the ImGui window it is
// drawn in. Tests and the developer switch that look for texts left
// untranslated set it; it is called on the drawing thread, inside the draw.
using TextDrawnHook = void (*)(std::string_view text, std::string_view window);
void set_text_drawn_hook(TextDrawnHook hook);
// What drawing `text` in `font` (the current font when null) through
// ImDrawList::AddText notes: the characters the font lacks and the hook.
// For a text whose triangles reach the draw list another way.
void note_text_drawn(const ImFont* font, std::string_view text);
// The same for a text drawn again in a font that drew it before, whose
// missing characters were noted then (they stay noted): the hook alone.
void note_text_drawn_again(const ImFont* font, std::string_view text);
// The name of the ImGui window being drawn in the current context (empty
// outside one or without a context).
std::string_view current_window_name();

class Context {
  public:
    // Creates the ImGui context and makes it current. ImGui's .ini file is
    // switched off; the window layer saves what it must itself.
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The layer's context of the current ImGui context (there must be one
    // made by this class).
    static Context& current();

    ImGuiContext* imgui() const;
    void make_current();

    // --- frame ---------------------------------------------------------
    // Queues a wheel event for the next frame.
    void push_wheel(WheelEvent event);
    // Starts a frame: takes the queued wheel events as this frame's, hands
    // ImGui their sum (in lines) unless the pointer is over an area a widget
    // claimed the wheel for in the previous frame, and calls ImGui::NewFrame.
    void begin_frame();
    // Ends the frame (ImGui::Render).
    void end_frame();
    // In a frame that builds nothing (its window cannot be seen): ImGui's
    // windows, the widget being used and the focus stay as the last built
    // frame left them, so that the next built frame goes on from there as
    // if no frame had come between.
    void keep_last_built_frame();
    std::uint64_t frame_number() const;
    // Runs `job` now when no frame is under way, else at the start of the
    // next frame, before ImGui's NewFrame (for changes ImGui forbids while
    // it draws, such as rebuilding the font atlas).
    void run_between_frames(std::function<void()> job);
    // Called in begin_frame after those jobs, right before ImGui's NewFrame
    // (the window layer uploads a rebuilt font atlas there).
    void set_before_new_frame(std::function<void()> hook);

    // This frame's wheel events, in the order received.
    std::span<const WheelEvent> wheel_events() const;
    // A widget under the pointer takes the wheel: ImGui's wheel input is
    // zeroed for the rest of this frame, and the next frame withholds the
    // wheel from ImGui (so no enclosing area scrolls) while the pointer is
    // still inside `area`.
    void claim_wheel(Rect area);

    // --- fonts -----------------------------------------------------------
    // Replaces the family's baked sizes (any order).
    void set_font_family(std::string_view family, std::vector<BakedFont> sizes);
    void clear_font_families();
    // The baked font to draw `id` with: the smallest size at or above the
    // wanted one (drawn scaled down), else the largest; ImGui's default font
    // when the family is unknown.
    FontChoice font(FontId id) const;
    // Counts font atlas rebuilds; the window layer uploads the atlas again
    // when it changes.
    void fonts_changed();
    std::uint64_t fonts_generation() const;
    // Physical pixels per point (the monitor's content scale); fonts are
    // baked at size × this.
    float pixels_per_point() const;
    void set_pixels_per_point(float scale);

    // Code points that text drawn in this context needed and its font
    // lacked, each once until taken (the application adds fonts for them).
    // Every text ImGui draws is looked at: ImDrawList::AddText, which every
    // widget, the painter and the text fields draw their text with, is
    // wrapped at link time (src/platform/gui/CMakeLists.txt) so that it
    // notes what its font lacks before it draws.
    void note_missing_glyph(char32_t c);
    std::vector<char32_t> take_missing_glyphs();
    // Notes the characters of `text` that `font` lacks.
    void note_missing_glyphs(const ImFont* font, std::string_view text);

    // `text` in reading order (reading_order.hpp), laid out once and kept
    // for the frames after: `text` itself when nothing in it is written
    // right to left. Every text drawn through ImDrawList::AddText on one
    // line is drawn so, but for the text of a field being edited (which
    // ImGui's cursor and selection follow in stored order). The view is
    // valid until the next call.
    std::string_view reading_order(std::string_view text);
    // How many texts were laid out so far (kept ones are not counted).
    std::size_t reading_orders_laid_out() const;

    // Glyphs added to the font atlas in place (its texture keeps its size):
    // rectangles of coverage, one byte a pixel, that the window writes into
    // the atlas's texture before the next frame. A rebuilt atlas
    // (fonts_changed) drops those not yet taken.
    struct AtlasPatch {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> alpha;  // width × height, row by row
    };
    void add_atlas_patch(AtlasPatch patch);
    std::vector<AtlasPatch> take_atlas_patches();
    // What the application keeps beside the atlas it built into this
    // context (where its fonts are, the room left in the texture): set with
    // each build, gone with the context.
    std::shared_ptr<void>& atlas_extra();

    // --- memory ------------------------------------------------------------
    Memory& memory();

    // --- repaint -----------------------------------------------------------
    // A thread-safe function that asks for a new frame at once (workers hold
    // copies; it stays callable after the context is gone).
    std::function<void()> repaint_callback() const;
    // Sets what repaint_callback() does besides raising the flag (the window
    // layer posts an empty GLFW event). Once set_waker returns, the previous
    // waker is no longer running nor called.
    void set_waker(std::function<void()> wake);
    // Takes (and clears) the flag raised by repaint_callback().
    bool take_repaint_request();
    // Asks for a frame after `seconds` at the latest (the shortest request
    // of a frame wins); read by the window layer after the frame. A frame in
    // which a window appeared hidden (measuring its content), or in which the
    // darkening behind a modal window is fading, asks for the next one itself.
    void request_repaint_after(double seconds);
    std::optional<double> repaint_delay() const;

    // --- live frames -------------------------------------------------------
    // While only a few areas move (a track playing), a frame that no input
    // brought may paint those areas alone and leave the rest of the window
    // as the last full frame drew it. During a full frame the application
    // registers each such area: `paint` draws it from the application's
    // state at once, into a draw list of its own clipped to `clip` (within
    // the current window's clip), which the frame's draw data places right
    // after the current window's list, so that what is drawn over that
    // window (popups, menus, tooltips) still covers it. Whatever that window
    // draws over the area after it must be part of the area. `paint` is kept
    // until the next full frame and runs again in each live frame.
    using LivePaint = std::function<void(const Painter&)>;
    void live_area(Rect clip, LivePaint paint);
    // Whether a live frame may follow this full frame (the application says
    // so each full frame; a live frame leaves it as it was).
    void allow_live_frames(bool allowed);
    bool live_frames_allowed() const;
    // A live frame: begin_live_frame() in place of begin_frame() (ImGui's
    // frame starts with its windows, the widget in use, the focus and the
    // accessibility record kept as the last full frame left them), the
    // application's logic, paint_live_areas(), end_frame().
    void begin_live_frame();
    bool live_frame() const;
    // The frames begun so far that build the interface (live frames left
    // out): what waits for the pointer to rest over something counts
    // these, as a live frame submits no widget.
    std::uint64_t built_frames() const;
    void paint_live_areas();
    // The areas' lists as the last frame painted them, each with the list of
    // the window it goes after, in order.
    struct LiveList {
        ImDrawList* list = nullptr;
        const ImDrawList* after = nullptr;
    };
    std::span<const LiveList> live_lists() const;

    // --- accessibility record ----------------------------------------------
    void describe(WidgetInfo info);
    // The widgets described during this frame, in drawing order.
    const std::vector<WidgetInfo>& described() const;

    ExtraVisuals& visuals();
    const ExtraVisuals& visuals() const;

    // The next automatic id under `seed` in this frame (widgets without a
    // name of their own are told apart by their order, as in a layout).
    Id next_auto_id(Id seed);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ks_platform::gui
