/*
 * Supplies the shared building blocks of the settings pages, drawn with ImGui in the theme's
 * colours: cards, rows, switches, buttons and lines of text. CardWidth caps how wide a card gets;
 * group_card pushes its inner right edge while its content runs, and card_room, card_separator and
 * path_text measure against that edge. Controls are also described to gui::Context, largely
 * through describe_last, which reads ImGui's last item and so has to follow it directly.
 */
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <string>

#include "app/ui/theme/palette.hpp"
#include "app/ui/wheel_steps.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs {

namespace gui = ks_platform::gui;

namespace {

// A knob of radius 7 in a track 20 high leaves 3 points free above and below.
constexpr float SWITCH_WIDTH = 38.0f;
constexpr float SWITCH_HEIGHT = 20.0f;
constexpr float KNOB_RADIUS = 7.0f;
// How long the knob takes to cross.
constexpr float SWITCH_ANIMATION = 0.1f;

constexpr float CARD_PAD_X = 14.0f;
constexpr float CARD_PAD_Y = 12.0f;
constexpr float CARD_ROUNDING = 8.0f;

ImU32 colour(gui::Colour c) {
    return gui::to_imgui_colour(c);
}

// A colour faded as ImGui fades what it draws inside a disabled block.
ImU32 faded(gui::Colour c) {
    // Shapes put straight into the draw list do not get the style's alpha, so it is multiplied in
    // here: an opaque colour under a style alpha of 0.6 comes out at 0.6.
    ImVec4 v = ImGui::ColorConvertU32ToFloat4(colour(c));
    v.w *= ImGui::GetStyle().Alpha;
    return ImGui::ColorConvertFloat4ToU32(v);
}

// The widest a card may be, and the inner right edges (screen x) of the
// cards being drawn, innermost last (the UI thread's only).
float card_width_limit = 1.0e9f;
std::vector<float> card_right_edges;

}  // namespace

// Saves the limit in force and the destructor puts it back, so scopes can nest as long as they end
// in reverse order, as locals do.
CardWidth::CardWidth(float width) : saved_(card_width_limit) {
    card_width_limit = width;
}

CardWidth::~CardWidth() {
    card_width_limit = saved_;
}

namespace {

// Shared by hint and problem_hint, which differ only in the colour they pass.
void paragraph(std::string_view text, gui::Colour in) {
    const std::string owned(text);
    gui::FontScope font({gui::PROPORTIONAL, 12.5f});
    ImGui::PushStyleColor(ImGuiCol_Text, colour(in));
    // Wraps where the enclosing card (or the window) ends.
    kestruneplayer::ui::text_wrapped(owned);
    ImGui::PopStyleColor();
    gui::Context::current().describe({ImGui::GetItemID(), gui::WidgetKind::Label, owned, true, {}, {}});
}

}  // namespace

void hint(std::string_view text) {
    paragraph(text, theme::active_palette().text_dim);
}

void problem_hint(std::string_view text) {
    paragraph(text, theme::active_palette().danger);
}

// The weights add up to 1000, so luma runs from 0 to 255000, and white is used below 141000. Pure
// blue gives 114 * 255 = 29070 and gets white text; pure yellow gives 886 * 255 = 225930 and gets
// the dark one.
gui::Colour text_on_accent(gui::Colour accent) {
    const long luma = 299L * accent.r + 587L * accent.g + 114L * accent.b;
    return luma < 141000 ? gui::Colour::rgb(255, 255, 255) : gui::Colour::rgb(0x11, 0x11, 0x11);
}

// Returns true in the frame of the click, with value already flipped.
bool toggle(bool& value, std::string_view label) {
    const std::string owned(label);
    ImGui::PushID(owned.c_str());
    // Worked out under the same pushed label and from the same string as the button below, so the
    // description carries the button's own id.
    const ImGuiID id = ImGui::GetID("##switch");
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + SWITCH_WIDTH, min.y + SWITCH_HEIGHT};
    const bool was = value;
    const bool clicked = ImGui::InvisibleButton("##switch", {SWITCH_WIDTH, SWITCH_HEIGHT});
    gui::Context::current().describe({id, gui::WidgetKind::Checkbox, owned, !in_disabled_block(), was,
                                      {},
                                      gui::Rect{{min.x, min.y}, {max.x, max.y}}});
    if (clicked) value = !value;

    // The knob glides towards the value; the track's colour changes at once.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The knob's place, 0 for off and 1 for on, is kept in ImGui's storage under the switch's id.
    // A switch seen for the first time starts at the end its value calls for, so it does not glide
    // when a page opens.
    const ImGuiID anim_id = ImGui::GetID("##glide");
    float t = storage->GetFloat(anim_id, value ? 1.0f : 0.0f);
    // At 60 frames a second a step is about 0.167, so the knob crosses in six frames; the clamping
    // below stops a long frame from overshooting.
    const float step = ImGui::GetIO().DeltaTime / SWITCH_ANIMATION;
    t = value ? std::min(1.0f, t + step) : std::max(0.0f, t - step);
    storage->SetFloat(anim_id, t);

    const theme::Palette pal = theme::active_palette();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, faded(value ? pal.accent : pal.panel_hi), 10.0f);
    draw->AddRect(min, max, faded(value ? pal.accent : pal.line), 10.0f, 0, 1.0f);
    // The centre stays 10 points inside either end: on a track 38 wide it goes from 10 to 28,
    // passing 19 halfway.
    const float x = (1.0f - t) * (min.x + 10.0f) + t * (max.x - 10.0f);
    draw->AddCircleFilled({x, (min.y + max.y) * 0.5f}, KNOB_RADIUS,
                          faded(value ? toggle_knob_colour(pal.accent) : pal.text_dim));
    // A label starting with "##" still serves as id and description but is not drawn.
    if (!owned.empty() && owned.rfind("##", 0) != 0) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        kestruneplayer::ui::text_wrapped(owned);
    }
    ImGui::PopID();
    return clicked;
}

// The card's height is known only once its content is drawn, yet the background has to lie beneath
// it. So the content goes into channel 1, the background into channel 0 afterwards, and the merge
// puts them in that order.
void group_card(std::string_view heading, const std::function<void()>& content) {
    const theme::Palette pal = theme::active_palette();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // With 700 available and a limit of 624 the card is 624 wide and its content ends 610 from the
    // left. The lower bound of 29 leaves the content at least one point.
    const float width =
        std::max(std::min(ImGui::GetContentRegionAvail().x, card_width_limit), 2.0f * CARD_PAD_X + 1.0f);
    const float inner_right = start.x + width - CARD_PAD_X;
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos({start.x + CARD_PAD_X, start.y + CARD_PAD_Y});
    ImGui::BeginGroup();
    // The wrap position counts from the window's left edge with scrolling included, so the screen
    // x is converted: a window at 100, not scrolled, and an edge at 710 give 610.
    ImGui::PushTextWrapPos(inner_right - ImGui::GetWindowPos().x + ImGui::GetScrollX());
    card_right_edges.push_back(inner_right);
    if (!heading.empty()) {
        gui::FontScope font({gui::SEMIBOLD, 13.5f});
        const std::string owned(heading);
        kestruneplayer::ui::text_unformatted(owned);
        gui::Context::current().describe(
            {ImGui::GetItemID(), gui::WidgetKind::Label, owned, true, {}, {}});
        ImGui::Dummy({0.0f, std::max(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y)});
    }
    // content has to return normally and close what it opens; the calls after it undo the pushes
    // above in reverse order.
    content();
    card_right_edges.pop_back();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + CARD_PAD_Y;
    draw->ChannelsSetCurrent(0);
    const ImVec2 end{start.x + width, bottom};
    draw->AddRectFilled(start, end, colour(pal.bg), CARD_ROUNDING);
    draw->AddRect(start, end, colour(pal.line), CARD_ROUNDING, 0, 1.0f);
    draw->ChannelsMerge();
    // Goes back to the card's corner and submits one item of the whole card's size, so the layout
    // continues below the border and not below the last line of content.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({width, bottom - start.y});
}

void row(std::string_view label, const std::function<void()>& control) {
    const std::string owned(label);
    // Lets controls in different rows use the same id.
    ImGui::PushID(owned.c_str());
    const float start_x = ImGui::GetCursorPosX();
    const float wrap = ImGui::GetCursorScreenPos().x + ROW_LABEL_WIDTH;
    ImGui::BeginGroup();
    ImGui::BeginGroup();
    if (!owned.empty()) {
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, colour(theme::active_palette().text_dim));
        ImGui::PushTextWrapPos(wrap - ImGui::GetWindowPos().x + ImGui::GetScrollX());
        kestruneplayer::ui::text_unformatted(owned);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        describe_last(gui::WidgetKind::Label, owned);
    }
    // Holds the label's column at its full width when the label is short or empty.
    ImGui::Dummy({ROW_LABEL_WIDTH, 0.0f});
    ImGui::EndGroup();
    ImGui::SameLine(start_x + ROW_LABEL_WIDTH + ImGui::GetStyle().ItemSpacing.x);
    ImGui::BeginGroup();
    control();
    ImGui::EndGroup();
    ImGui::EndGroup();
    ImGui::PopID();
}

bool accent_button(std::string_view label, gui::Vec2 min, bool enabled) {
    const std::string owned(label);
    const gui::Colour accent = theme::active_palette().accent;
    ImGui::PushStyleColor(ImGuiCol_Button, colour(accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(theme::mix(accent, gui::Colour::rgb(255, 255, 255), 0.12f)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(theme::mix(accent, gui::Colour::rgb(0, 0, 0), 0.12f)));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(text_on_accent(accent)));
    bool clicked = false;
    {
        gui::FontScope font({gui::SEMIBOLD, 13.0f});
        // Measured inside the font scope, because the semibold text is wider or narrower than the
        // font outside it would suggest. min is a least size: the button grows to fit its text and
        // padding.
        const ImVec2 text = ImGui::CalcTextSize(owned.c_str(), nullptr, true);
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        const ImVec2 size{std::max(min.x, text.x + 2 * pad.x), std::max(min.y, text.y + 2 * pad.y)};
        if (!enabled) ImGui::BeginDisabled();
        clicked = ImGui::Button(owned.c_str(), size);
        if (!enabled) ImGui::EndDisabled();
    }
    // Has to match the four colours pushed above.
    ImGui::PopStyleColor(4);
    describe_last(gui::WidgetKind::Button, owned, enabled);
    return clicked && enabled;
}

// Counts from the cursor, so it shrinks along a line, and stops at zero past the edge. Outside a
// card it is the room ImGui reports.
float card_room() {
    if (card_right_edges.empty()) return ImGui::GetContentRegionAvail().x;
    return std::max(0.0f, card_right_edges.back() - ImGui::GetCursorScreenPos().x);
}

void card_separator() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = card_room();
    // AddLine does not move the layout on; this item reserves the line's place.
    ImGui::Dummy({width, 1.0f});
    ImGui::GetWindowDrawList()->AddLine({at.x, at.y}, {at.x + width, at.y},
                                        colour(theme::active_palette().line), 1.0f);
}

// Compares the parts as text without asking the file system. "music/vst/" equals "music/./vst"
// because empty and "." parts are dropped, but ".." is not resolved, so "music/x/../vst" differs
// from both.
bool same_folder(std::string_view a, std::string_view b) {
    const auto components = [](std::string_view text) {
        std::vector<std::string> out;
        for (const auto& part : std::filesystem::path(text))
            if (!part.empty() && part != ".") out.push_back(part.string());
        return out;
    };
    return components(a) == components(b);
}

std::string tx(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

// ImGui adds its item spacing after the spacer, so that is taken off first: with a spacing of 4,
// space(10) makes an item 6 high. A height below the spacing still costs one spacing.
void space(float height) {
    ImGui::Dummy({0.0f, std::max(0.0f, height - ImGui::GetStyle().ItemSpacing.y)});
}

bool in_disabled_block() {
    return (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

// An item submitted in between would be described instead. An enclosing disabled block overrules
// enabled.
void describe_last(gui::WidgetKind kind, std::string_view label, bool enabled,
                   std::optional<bool> selected) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    gui::Context::current().describe({ImGui::GetItemID(), kind, std::string(label), enabled && !in_disabled_block(),
                                      selected, {}, gui::Rect{{min.x, min.y}, {max.x, max.y}}});
}

bool button(std::string_view label, bool enabled, std::string_view hover) {
    const std::string owned(label);
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(owned.c_str());
    if (!enabled) ImGui::EndDisabled();
    // The disabled block has ended by now, so enabled is passed on explicitly.
    describe_last(gui::WidgetKind::Button, owned, enabled);
    if (!hover.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        show_hover_text(std::string(hover));
    return clicked && enabled;
}

bool choice(std::string_view label, bool selected, std::string_view id) {
    const std::string owned(label);
    // ImGui takes the id from what follows "###" alone, so "Dark" with the id "theme" becomes
    // "Dark###theme" and keeps its identity when the label is translated.
    const std::string full = id.empty() ? owned : owned + "###" + std::string(id);
    // Limits the item to its text; a width of zero would stretch it over the rest of the line.
    const ImVec2 size{ImGui::CalcTextSize(owned.c_str(), nullptr, true).x, 0.0f};
    const bool clicked = ImGui::Selectable(full.c_str(), selected, 0, size);
    describe_last(gui::WidgetKind::Button, owned, true, selected);
    return clicked;
}

void coloured_text(std::string_view text, gui::Colour c) {
    const std::string owned(text);
    ImGui::PushStyleColor(ImGuiCol_Text, colour(c));
    kestruneplayer::ui::text_unformatted(owned);
    ImGui::PopStyleColor();
    describe_last(gui::WidgetKind::Label, owned);
}

void path_text(std::string_view path, gui::Colour c) {
    gui::Context& ctx = gui::Context::current();
    const gui::FontId font{gui::PROPORTIONAL, ImGui::GetFontSize()};
    // Keeps the width given to elide_text positive even at the card's edge.
    const float room = std::max(card_room(), 10.0f);
    const std::string shown = elide_text(ctx, path, font, room);
    ImGui::PushStyleColor(ImGuiCol_Text, colour(c));
    ImGui::TextUnformatted(shown.c_str());
    ImGui::PopStyleColor();
    // The description gets the full path even when the one drawn is shortened; the hover text
    // appears only in that case.
    describe_last(gui::WidgetKind::Label, std::string(path));
    if (shown != path && ImGui::IsItemHovered()) show_hover_text(std::string(path));
}

// Builds a gui::Response from ImGui's last item so that wheel_steps can serve plain ImGui widgets;
// call it right after the widget.
int item_wheel_steps() {
    gui::Ui ui;
    gui::Response r;
    r.id = ImGui::GetItemID();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    r.rect = {{min.x, min.y}, {max.x, max.y}};
    r.hovered = ImGui::IsItemHovered();
    return wheel_steps(ui, r);
}

// items runs only while the list is open. EndCombo belongs inside the test, since ImGui allows it
// only after a BeginCombo that returned true.
void combo(std::string_view id, std::string_view shown, float width,
           const std::function<void()>& items) {
    const std::string face(shown);
    const std::string label = "##" + std::string(id);
    ImGui::SetNextItemWidth(width);
    const bool open = ImGui::BeginCombo(label.c_str(), face.c_str());
    describe_last(gui::WidgetKind::Button, face);
    if (open) {
        items();
        ImGui::EndCombo();
    }
}

}  // namespace kestruneplayer::ui::dialogs
