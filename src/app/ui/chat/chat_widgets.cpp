/*
 * Draws the chat panel's controls along two paths. Icons, tool buttons and tabs are painted by
 * hand: a rectangle is measured, sensed through gui::Ui, then filled with shapes and text by the
 * Painter. The accent button, number picker, menu entry, texts and input field are ImGui items
 * wrapped in balanced pushes and pops of style and id. On both paths the clickable widgets are
 * also entered in the context's record with their rectangle, taken from ImGui's last item on the
 * second path. Nothing is kept between calls, so selection, text and enabled state belong to the
 * caller.
 */
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <array>
#include <limits>
#include <string>

#include "app/ui/pick_rows.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;
using gui::Vec2;

namespace {

// The order matters as much as the values, since name_colour indexes by hash: moving an entry
// gives people other colours. The modulus there is the literal 10 and has to follow the size of
// this array.
constexpr std::array<std::uint32_t, 10> NAME_COLOURS = {0xFF7A59, 0xFFC145, 0x8CE36A, 0x3CCF8E,
                                                       0x4FD1D9, 0x63A4FF, 0xA38BFF, 0xE57BFF,
                                                       0xFF6FAE, 0xD9CBA3};

// The icon is centred 14 points from the left edge, which is the middle of a button of this width
// without a count.
constexpr float TOOL_WIDTH = 28.0f;
constexpr float TOOL_HEIGHT = 26.0f;
constexpr gui::FontId COUNT_FONT{gui::MONOSPACE, 11.5f};
constexpr gui::FontId TAB_MARK_FONT{gui::SEMIBOLD, 14.0f};
constexpr gui::FontId TAB_FONT{gui::PROPORTIONAL, 13.0f};
constexpr gui::FontId TAB_UNREAD_FONT{gui::SEMIBOLD, 13.0f};
constexpr float TAB_PAD_X = 8.0f;
constexpr float TAB_MIN_HEIGHT = 26.0f;
constexpr std::string_view TAB_MARK = "# ";

ImVec2 im(Pos2 p) {
    return {p.x, p.y};
}

// A filled rectangle whose top corners are rounded by `top`.
void body(const gui::Painter& p, Pos2 a, Pos2 b, float top, Colour colour) {
    p.draw_list()->AddRectFilled(im(a), im(b), gui::to_imgui_colour(colour), top,
                                 ImDrawFlags_RoundCornersTop);
}

std::string count_text(std::uint64_t count) {
    return std::to_string(count);
}

}  // namespace

// The hash starts at 7 and takes in one code point at a time, wrapping in 32 bits. For "A" it is 7
// × 31 + 65 = 282, and 282 % 10 = 2 picks 0x8CE36A; on a light theme its channels 140, 227, 106
// become 77, 124, 58, the fraction being cut off.
Colour name_colour(std::string_view name, bool dark_theme) {
    std::uint32_t h = 7;
    for (std::size_t at = 0; at < name.size();) {
        const ks_core::Utf8Char c = ks_core::decode_utf8(name, at);
        h = h * 31u + static_cast<std::uint32_t>(c.code_point);
        // A decode that reports length 0 still moves on by one byte, otherwise the loop would
        // never end.
        at += c.length == 0 ? 1 : c.length;
    }
    const Colour c = Colour::hex(NAME_COLOURS[h % 10]);
    if (dark_theme) return c;
    const auto dim = [](std::uint8_t v) { return static_cast<std::uint8_t>(static_cast<float>(v) * 0.55f); };
    return Colour::rgb(dim(c.r), dim(c.g), dim(c.b));
}

// The answer depends on the palette at the moment of the call, so a colour stored by a caller
// would be out of date after a change of theme.
Colour name_colour(std::string_view name) {
    return name_colour(name, theme::active_palette().dark);
}

void paint_chat_icon(const gui::Painter& p, ChatIcon kind, Pos2 c, Colour colour) {
    const gui::Stroke stroke{1.5f, colour};
    const float x = c.x;
    const float y = c.y;
    switch (kind) {
        case ChatIcon::More:
            for (const float dx : {-5.0f, 0.0f, 5.0f}) p.circle_filled({x + dx, y}, 1.6f, colour);
            return;
        case ChatIcon::Lock:
            p.circle_stroke({x, y - 1.5f}, 3.0f, stroke);
            // Drawn after the ring and starting at its centre height, so the body hides the lower
            // half and only the shackle's arch stays visible.
            p.rect_filled(Rect::from_min_max({x - 4.5f, y - 1.5f}, {x + 4.5f, y + 5.5f}), 2.0f, colour);
            return;
        case ChatIcon::Picture: {
            p.rect_stroke(Rect::from_min_max({x - 7.0f, y - 5.5f}, {x + 7.0f, y + 5.5f}), 2.0f,
                          {1.4f, colour}, gui::StrokeKind::Middle);
            const gui::Stroke thin{1.0f, colour};
            const std::array<Pos2, 3> hill{Pos2{x - 5.0f, y + 3.5f}, {x - 1.0f, y - 0.5f}, {x + 2.0f, y + 3.5f}};
            const std::array<Pos2, 3> small{Pos2{x, y + 3.5f}, {x + 3.0f, y + 1.0f}, {x + 5.0f, y + 3.5f}};
            p.polyline(hill, thin);
            p.polyline(small, thin);
            p.circle_filled({x + 3.5f, y - 2.0f}, 1.5f, colour);
            return;
        }
        case ChatIcon::Chat:
            p.line_segment({x - 6.0f, y - 3.0f}, {x + 6.0f, y - 3.0f}, stroke);
            p.line_segment({x + 6.0f, y - 3.0f}, {x + 3.0f, y - 6.0f}, stroke);
            p.line_segment({x - 6.0f, y + 3.0f}, {x + 6.0f, y + 3.0f}, stroke);
            p.line_segment({x - 6.0f, y + 3.0f}, {x - 3.0f, y + 6.0f}, stroke);
            return;
        case ChatIcon::Shares:
            p.line_segment({x, y - 6.0f}, {x, y + 2.0f}, stroke);
            p.line_segment({x - 3.5f, y - 1.5f}, {x, y + 2.0f}, stroke);
            p.line_segment({x + 3.5f, y - 1.5f}, {x, y + 2.0f}, stroke);
            p.line_segment({x - 6.0f, y + 6.0f}, {x + 6.0f, y + 6.0f}, stroke);
            return;
        case ChatIcon::People:
        // A value outside the enum also ends here and draws the people icon, so something is
        // painted for whatever number comes in.
        default:
            p.circle_filled({x - 2.5f, y - 3.0f}, 2.8f, colour);
            p.circle_filled({x + 4.0f, y - 2.5f}, 2.2f, colour);
            body(p, {x - 7.1f, y + 1.0f}, {x + 2.1f, y + 6.0f}, 4.0f, colour);
            body(p, {x + 1.2f, y + 1.4f}, {x + 7.6f, y + 6.0f}, 3.0f, colour);
            return;
    }
}

// The text starts 25 points in, so a count 14 points wide gives 14 + 4 + 28 = 46 and leaves 7
// points free on the right. A count of 0 is still shown; only a missing one gives the narrow
// button.
float chat_tool_button_width(std::optional<std::uint64_t> count) {
    if (!count) return TOOL_WIDTH;
    return gui::Painter::text_size(COUNT_FONT, count_text(*count)).x + 4.0f + TOOL_WIDTH;
}

gui::Response chat_tool_button_in(gui::Ui& ui, Rect rect, ChatIcon kind,
                                  std::optional<std::uint64_t> count, bool active,
                                  std::string_view hover_text, bool enabled) {
    // The id is made from the icon's number and not from the count or hover text, so a changing
    // count does not alter it. Two buttons of the same kind under one parent id would share it.
    const gui::Id id = gui::id_with(ui.make_id("chat-tool"), std::to_string(static_cast<int>(kind)));
    // A disabled button still senses the pointer, which keeps its hover text working while clicks
    // are not asked for.
    gui::Response r = ui.interact(rect, id, enabled ? gui::Sense::click_only() : gui::Sense::hover(), enabled);
    ui.advance_cursor_after_rect(rect);
    ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(hover_text), enabled, active, {}, rect});
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    const bool hot = enabled && r.hovered;
    if (active)
        p.rect(rect, 6.0f, theme::fade(pal.accent, 0.22f), {1.0f, pal.accent});
    else
        p.rect(rect, 6.0f, hot ? theme::hover_fill(pal) : Colour::transparent(), {1.0f, pal.line});
    // The disabled colour is set last so that it wins over the active one; a button can be both
    // active and disabled.
    Colour ink = (active || hot) ? pal.text : pal.text_dim;
    if (!enabled) ink = theme::muted_text(pal);
    paint_chat_icon(p, kind, {rect.min.x + 14.0f, rect.center().y}, ink);
    if (count)
        p.text({rect.min.x + 25.0f, rect.center().y}, gui::Align2::left_center(), count_text(*count),
               COUNT_FONT, enabled ? pal.text : ink);
    r.on_hover_text(hover_text);
    return r;
}

gui::Response chat_tool_button(gui::Ui& ui, ChatIcon kind, std::optional<std::uint64_t> count,
                               bool active, std::string_view hover_text, bool enabled) {
    // Only the rectangle is made here. chat_tool_button_in moves the cursor past it, so moving it
    // here as well would leave a double gap.
    const Rect rect = Rect::from_min_size(ui.cursor(), {chat_tool_button_width(count), TOOL_HEIGHT});
    return chat_tool_button_in(ui, rect, kind, count, active, hover_text, enabled);
}

// Measures with the same fonts and padding that chat_tab_in draws with; change both together or
// labels will run out of their tabs. A label 40 points wide without a prefix gives 40 + 2 × 8 = 56
// by 26. An unread label is measured semibold, so a tab's width can change when its message is
// read.
Vec2 chat_tab_size(bool prefix, bool unread, std::string_view label) {
    float w = gui::Painter::text_size(unread ? TAB_UNREAD_FONT : TAB_FONT, label).x;
    if (prefix) w += gui::Painter::text_size(TAB_MARK_FONT, TAB_MARK).x;
    return {w + 2.0f * TAB_PAD_X, TAB_MIN_HEIGHT};
}

gui::Response chat_tab_in(gui::Ui& ui, Rect rect, bool selected, bool unread, bool prefix,
                          std::string_view label, std::string_view hover_text) {
    // The label takes no part in the id, so two conversations with the same name are not tied
    // together by it.
    gui::Response r = ui.interact(rect, ui.next_auto_id(), gui::Sense::click_only());
    ui.advance_cursor_after_rect(rect);
    ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(label), true, selected, {}, rect});
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    if (selected || r.hovered)
        p.rect_filled(rect, 6.0f, selected ? theme::hover_fill(pal) : theme::fade(theme::hover_fill(pal), 0.6f));
    float x = rect.min.x + TAB_PAD_X;
    const float mid = rect.center().y;
    // The label starts at the right edge of the drawn mark, and the space inside the mark forms
    // the gap between them.
    if (prefix) x = p.text({x, mid}, gui::Align2::left_center(), TAB_MARK, TAB_MARK_FONT, pal.accent).max.x;
    p.text({x, mid}, gui::Align2::left_center(), label, unread ? TAB_UNREAD_FONT : TAB_FONT,
           (selected || unread) ? pal.text : pal.text_dim);
    if (selected)
        p.line_segment({rect.min.x + 8.0f, rect.max.y - 1.0f}, {rect.max.x - 8.0f, rect.max.y - 1.0f},
                       {2.0f, pal.accent});
    // The dot sits in the top right corner, within the 8 points of side padding, so it needs no
    // width of its own.
    if (unread) p.circle_filled({rect.max.x - 4.0f, rect.min.y + 5.0f}, 3.5f, pal.accent);
    r.on_hover_text(hover_text);
    return r;
}

gui::Response chat_tab(gui::Ui& ui, bool selected, bool unread, bool prefix, std::string_view label,
                       std::string_view hover_text) {
    const Rect rect = Rect::from_min_size(ui.cursor(), chat_tab_size(prefix, unread, label));
    return chat_tab_in(ui, rect, selected, unread, prefix, label, hover_text);
}

Colour chat_text_colour(Colour accent) {
    return theme::contrast_text(accent);
}

// The fill, hover and text colours all derive from the accent, so the label stays readable
// whichever accent is chosen. A width of 0 in `min` lets ImGui fit the button to its label, and a
// height under 30 is raised to 30.
bool chat_text(std::string_view label, Vec2 min, bool enabled, std::string_view hover_text) {
    const theme::Palette pal = theme::active_palette();
    // ImGui::Button wants a zero-terminated string, which a string_view does not promise.
    const std::string owned(label);
    gui::FontScope font({gui::SEMIBOLD, 13.0f});
    const auto fill = gui::to_imgui_colour(pal.accent);
    const auto hot = gui::to_imgui_colour(theme::mix(pal.accent, pal.text, 0.12f));
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hot);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, hot);
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(chat_text_colour(pal.accent)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(owned.c_str(), {min.x, std::max(min.y, 30.0f)});
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopStyleVar();
    // The number must equal the four colour pushes above; a mismatch would upset ImGui's style
    // stack for everything drawn later.
    ImGui::PopStyleColor(4);
    // These calls describe the last submitted item, so they have to stay ahead of any other
    // widget, the hover text included.
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    gui::Context::current().describe({ImGui::GetItemID(), gui::WidgetKind::Button, owned, enabled,
                                      {}, {}, Rect::from_min_max({a.x, a.y}, {b.x, b.y})});
    // ImGui reports a disabled item as not hovered unless this flag is given, and the hover text
    // is wanted in that state too.
    if (!hover_text.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        const std::string tip(hover_text);
        show_hover_text(tip);
    }
    return clicked && enabled;
}

// The label and combo form one group, so a caller's layout treats them as a single item. The id is
// pushed as a scope, which lets several pickers with equal labels stand in one window.
bool number_picker(std::string_view id, std::string_view label,
                   std::optional<std::uint32_t>& selection, std::span<const std::uint32_t> choices,
                   float width) {
    bool changed = false;
    const std::string owned_id(id);
    ImGui::PushID(owned_id.c_str());
    ImGui::BeginGroup();
    const std::string owned_label(label);
    ImGui::TextUnformatted(owned_label.c_str());
    const std::string face = selection ? std::to_string(*selection) : std::string("—");
    ImGui::SetNextItemWidth(width);
    const bool open = ImGui::BeginCombo(("##" + owned_id).c_str(), face.c_str());
    {
        const ImVec2 a = ImGui::GetItemRectMin();
        const ImVec2 b = ImGui::GetItemRectMax();
        gui::Context::current().describe({ImGui::GetItemID(), gui::WidgetKind::Other, owned_label + ": " + face, true,
                                          {}, {}, Rect::from_min_max({a.x, a.y}, {b.x, b.y})});
    }
    // EndCombo belongs only to a BeginCombo that returned true, so it stays inside this branch.
    if (open) {
        // Nothing chosen yet: a value no list holds, so that no entry shows selected.
        std::uint32_t current = selection.value_or(std::numeric_limits<std::uint32_t>::max());
        gui::Ui list(gui::Context::current());
        number_pick_list(list, choices, current, changed);
        // Written back only after a pick; without the condition, merely opening the list would
        // store the placeholder number in an empty selection.
        if (changed) selection = current;
        ImGui::EndCombo();
    }
    ImGui::EndGroup();
    ImGui::PopID();
    return changed;
}

// The row is an ImGui Selectable with a hidden label, and the visible text is painted over it
// afterwards. ImGui therefore handles hover, click and closing of the popup, while the text is
// never parsed.
bool chat_menu_item(std::string_view label, bool enabled, std::string_view hover_text) {
    // The label may hold a peer's name: it is drawn as text, and the item's
    // identity is made from it without ImGui reading "##" in it.
    const char* begin = label.data();
    const char* end = begin + label.size();
    ImGui::PushID(begin, end);
    // The false makes ImGui measure the whole text, including whatever follows a "##" in it, to
    // match what AddText paints below.
    const ImVec2 text = ImGui::CalcTextSize(begin, end, false);
    const bool clicked =
        ImGui::Selectable("##chat-menu-item", false, enabled ? 0 : ImGuiSelectableFlags_Disabled, {text.x, 0.0f});
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    // The text is centred by height in the item's rectangle: in a row 21 points high, text of 13
    // starts 4 points down.
    ImGui::GetWindowDrawList()->AddText({a.x, a.y + (b.y - a.y - text.y) / 2.0f},
                                        ImGui::GetColorU32(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled), begin,
                                        end);
    gui::Context::current().describe({ImGui::GetItemID(), gui::WidgetKind::Button, std::string(label), enabled, {},
                                      {}, Rect::from_min_max({a.x, a.y}, {b.x, b.y})});
    if (!hover_text.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        show_hover_text(hover_text);
    ImGui::PopID();
    return clicked && enabled;
}

void chat_label(std::string_view text, Colour colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(colour));
    kestruneplayer::ui::text_unformatted(text);
    ImGui::PopStyleColor();
}

// A wrap position of 0 means the right edge of the window's content area. Unlike chat_label, this
// also enters the text in the frame's record.
void chat_wrapped(std::string_view text, Colour colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(colour));
    ImGui::PushTextWrapPos(0.0f);
    kestruneplayer::ui::text_unformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    gui::Context::current().describe({ImGui::GetItemID(), gui::WidgetKind::Label, std::string(text), true,
                                      {}, {}, Rect::from_min_max({a.x, a.y}, {b.x, b.y})});
}

// Counts code points, so a letter and a separate combining accent are two. "añb" cut to 2 gives 3
// bytes, since ñ takes two. The result is a view into the caller's text and must not outlive it.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < max_chars && at < text.size(); ++n) {
        const ks_core::Utf8Char c = ks_core::decode_utf8(text, at);
        // Bytes that decode to length 0 count as one character each, which keeps the loop moving
        // through malformed text.
        at += c.length == 0 ? 1 : c.length;
    }
    return text.substr(0, at);
}

namespace {

// Keeps an edited field within its number of characters (a paste too).
int limit_field(ImGuiInputTextCallbackData* data) {
    const std::size_t max_chars = *static_cast<const std::size_t*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        const std::string_view now(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        const std::size_t keep = first_chars(now, max_chars).size();
        // DeleteChars takes byte positions, and `keep` is a byte length ending between characters,
        // so no sequence is split. Going through it rather than writing to the buffer keeps
        // ImGui's own length and cursor in step.
        if (keep < now.size()) data->DeleteChars(static_cast<int>(keep), static_cast<int>(now.size() - keep));
    }
    return 0;
}

}  // namespace

// A field under "##" shows no label, and only `id` gives it its identity, so `id` must be unique
// within the surrounding scope.
ChatField chat_text_field(std::string_view id, std::string& text, std::size_t max_chars, std::string_view hint,
                          float width, bool enabled) {
    ChatField out;
    const std::string label = "##" + std::string(id);
    const std::string owned_hint(hint);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {8.0f, 6.0f});
    ImGui::SetNextItemWidth(width);
    if (!enabled) ImGui::BeginDisabled();
    // The std::string overload grows the text through its own callback and passes other events on
    // to limit_field. The address of `max_chars` is used only during this call, so pointing at a
    // parameter is enough.
    out.changed = ImGui::InputTextWithHint(label.c_str(), owned_hint.c_str(), &text,
                                           ImGuiInputTextFlags_CallbackEdit, limit_field, &max_chars);
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopStyleVar();
    // Enter ends the editing of a one-line field, so the key is checked together with the loss of
    // focus; clicking elsewhere alone does not count. The false ignores key repeat. In that frame
    // `focused` is false, so a caller that wants typing to go on has to give the focus back.
    out.enter = ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                                               ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
    out.focused = ImGui::IsItemActive();
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    out.rect = Rect::from_min_max({a.x, a.y}, {b.x, b.y});
    gui::Context::current().describe({ImGui::GetItemID(), gui::WidgetKind::TextEdit, owned_hint, enabled, {},
                                      {}, out.rect});
    return out;
}

// The automatic size makes a menu as wide as its widest entry, which relies on chat_menu_item
// passing its text width. Without saved settings, ImGui writes no position or size for these
// popups to its ini file.
int chat_popup_flags() {
    return ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;
}

}  // namespace kestruneplayer::ui
