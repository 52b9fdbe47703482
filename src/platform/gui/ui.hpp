#pragma once
// The layout area a panel draws into (the current ImGui window), and what
// an interactive area reports each frame.
//
// A widget is a function taking `Ui&` and its parameters that allocates an
// area (in the layout or at a place of its choosing), reads the Response,
// edits its value and paints with ui.painter(). See CONTRIBUTING.md.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/context.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"

namespace ks_platform::gui {

// What an area reacts to.
struct Sense {
    bool click = false;
    bool drag = false;

    static constexpr Sense hover() { return {false, false}; }
    static constexpr Sense click_only() { return {true, false}; }
    static constexpr Sense drag_only() { return {false, true}; }
    static constexpr Sense click_and_drag() { return {true, true}; }
    constexpr bool interactive() const { return click || drag; }
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

// The interaction state of one area in this frame.
struct Response {
    Id id = 0;
    Rect rect;
    Sense sense;
    bool enabled = true;
    // The pointer is over the area (and no other area holds the pointer).
    bool hovered = false;
    // The primary button was pressed and released on the area; with a drag
    // sense only when the pointer did not move past the drag threshold.
    bool clicked = false;
    // The press that completes a double click of the primary button.
    bool double_clicked = false;
    bool secondary_clicked = false;
    bool middle_clicked = false;
    // Drags run from the press of the primary button on the area to its
    // release, wherever the pointer goes meanwhile.
    bool drag_started = false;
    bool dragged = false;
    bool drag_stopped = false;
    // The pointer's movement this frame while dragged, in points.
    Vec2 drag_delta;
    // The pointer while hovered, pressed or dragged.
    std::optional<Pos2> interact_pointer_pos;
    // Set by the widget when it changed its value this frame.
    bool changed = false;
    // The hover text attached this frame while hovered (shown as a
    // tooltip); empty while not hovered.
    std::string hover_text;

    void mark_changed() { changed = true; }
    // Attaches a hover text: shown as a tooltip while the area is hovered and
    // nothing is being dragged. Nothing is kept while it is not hovered.
    Response& on_hover_text(std::string_view text);
    // Whether the pointer is over the area, whatever holds the pointer.
    bool contains_pointer() const;
};

class Ui {
  public:
    // The layout area of the current ImGui window.
    Ui();
    explicit Ui(Context& ctx);

    Context& ctx() const { return *ctx_; }

    // The identity of the enclosing area (the top of ImGui's id stack).
    Id id() const;
    Id make_id(std::string_view label) const { return id_with(id(), label); }
    Id next_auto_id() const;

    // Where the next item goes, and the room left to the right and below.
    Pos2 cursor() const;
    Vec2 available_size() const;
    Rect available_rect() const;
    // The visible part of the area.
    Rect clip_rect() const;
    Vec2 spacing() const;  // between items

    // Reserves `size` at the layout's cursor (advancing it) under the next
    // automatic id.
    Response allocate_exact_size(Vec2 size, Sense sense);
    // Reserves `rect` in the layout (the cursor moves past it) under the
    // next automatic id.
    Response allocate_rect(Rect rect, Sense sense);
    // Interaction only: registers `rect` under `id`, reserving no space.
    Response interact(Rect rect, Id id, Sense sense, bool enabled = true);
    // Moves the layout's cursor past `rect` as if an item had filled it.
    void advance_cursor_after_rect(Rect rect);

    Painter painter() const;

    // Input of this frame.
    std::optional<Pos2> pointer_pos() const;
    Vec2 pointer_delta() const;
    bool shift() const;
    bool ctrl() const;
    bool alt() const;

  private:
    Context* ctx_;
};

// A row of items laid out left to right or right to left (the first item
// at the right edge), each centred vertically in the row's height. Items of
// the layer are allocated with allocate(); an ImGui widget is placed with
// place(), which moves ImGui's cursor to where an item of that size goes.
// The destructor moves the layout past the whole row.
class Row {
  public:
    enum class Direction : std::uint8_t { LeftToRight, RightToLeft };

    // height 0 means the frame height (a button's) of the current font;
    // spacing < 0 means the style's item spacing.
    Row(Ui& ui, Direction direction, float height = 0.0f, float spacing = -1.0f);
    // A row over `area` (its whole width and height), wherever the layout's
    // cursor stands; the layout moves past `area` at the end.
    Row(Ui& ui, Direction direction, Rect area, float spacing = -1.0f);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    Rect place(Vec2 size);
    Response allocate(Vec2 size, Sense sense);
    // Leaves `amount` points free before the next item (besides the spacing
    // that follows every item).
    void add_space(float amount);
    // The part of the row not yet taken.
    Rect remaining() const;
    float height() const { return height_; }

  private:
    Ui& ui_;
    Direction direction_;
    Pos2 origin_;
    float width_;
    float height_;
    float spacing_;
    float left_;  // the free part runs from left_ to right_
    float right_;
};

// Makes ImGui's own widgets use a family at a size until the scope ends.
class FontScope {
  public:
    explicit FontScope(FontId font);
    ~FontScope();
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

  private:
    float saved_base_;
    float saved_size_;
};

}  // namespace ks_platform::gui
