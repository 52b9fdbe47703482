#include "app/ui/widget_helpers.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/ui/chip_button.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/theme/palette.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/one_line.hpp"
#include "platform/gui/popup.hpp"
#include "platform/gui/popup_walk.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Rect;

namespace {

constexpr Colour PANEL_FILL = Colour::hex(0x1d1d1d);
constexpr Colour PANEL_EDGE = Colour::hex(0x414141);
constexpr Colour PANEL_TITLE = Colour::hex(0xe0e0e0);
constexpr std::string_view ELLIPSIS = "\u2026";

int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}  // namespace

float text_width_semibold(const gui::Context& ctx, std::string_view text) {
    const gui::FontChoice f = ctx.font({gui::SEMIBOLD, 10.5f});
    if (f.font == nullptr || text.empty()) return 0.0f;
    return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

Rect panel_header(const gui::Painter& p, Rect rect, std::string_view title) {
    p.rect(rect, 6.0f, PANEL_FILL, {1.0f, PANEL_EDGE});
    p.text({rect.min.x + 10.0f, rect.min.y + 11.0f}, gui::Align2::left_center(), title,
           {gui::SEMIBOLD, 10.5f}, PANEL_TITLE);
    return {{rect.min.x + 8.0f, rect.min.y + 24.0f}, {rect.max.x - 8.0f, rect.max.y - 6.0f}};
}

bool drop_down_menu(gui::Ui& ui, const gui::Response& button, gui::Id menu, bool above,
                    const std::function<void()>& items) {
    // The press outside an open menu closes it at the end of that frame; a
    // press on the button then must not open it again on the release.
    const bool pressed = button.contains_pointer() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    if (pressed || button.clicked) {
        gui::Memory& memory = ui.ctx().memory();
        const gui::Id open_at_press = gui::id_with(menu, "open-at-press");
        if (pressed) memory.set_float(open_at_press, ImGui::IsPopupOpen(menu, 0) ? 1.0f : 0.0f);
        if (button.clicked && memory.get_float(open_at_press).value_or(0.0f) == 0.0f)
            ImGui::OpenPopupEx(menu);
    }
    gui::offer_popup(menu);
    // A closed menu is not placed: BeginPopupEx would only drop what was set
    // for its window, as here.
    if (!ImGui::IsPopupOpen(menu, 0)) {
        ImGui::GetCurrentContext()->NextWindowData.ClearFlags();
        return false;
    }
    // On the wanted side when it fits, else where it does, inside the window.
    gui::place_popup(menu, button.rect, above);
    if (!ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings))
        return false;
    // Escape closes the innermost menu, and not while a field in it has the keys.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const bool innermost = g.OpenPopupStack.Size == g.BeginPopupStack.Size;
    if (innermost && !ImGui::GetIO().WantTextInput && gui::key_pressed(ui.ctx(), gui::KEY_ESCAPE)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    items();
    ImGui::EndPopup();
    return true;
}

void describe_last_item(gui::Context& ctx, gui::WidgetKind kind, std::string_view label,
                        bool enabled, std::optional<bool> selected) {
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    ctx.describe({ImGui::GetItemID(), kind, std::string(label), enabled, selected, {},
                  Rect{{lo.x, lo.y}, {hi.x, hi.y}}});
}

bool verbatim_selectable(gui::Context& ctx, std::string_view text, int id, bool selected) {
    std::string blanked;
    text = gui::one_line(text, blanked);
    const char* begin = text.data();
    const char* end = begin + text.size();
    const float width = ImGui::CalcTextSize(begin, end, false).x;
    // Where the Selectable puts its own label: its box reaches half the item
    // spacing further out, past the edge of a list's window.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushID(id);
    const bool clicked = ImGui::Selectable("##verbatim", selected, 0, {width, 0.0f});
    ImGui::PopID();
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), begin, end);
    describe_last_item(ctx, gui::WidgetKind::Button, text, true, selected);
    return clicked;
}

bool verbatim_combo(const char* id, std::string_view face) {
    // The face is painted here, into the window the combo stands in, and
    // not as the combo's preview: that one is drawn only while the combo is
    // closed (its list is a window of its own).
    std::string blanked;
    face = gui::one_line(face, blanked);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::CalcItemWidth();
    const float height = ImGui::GetFrameHeight();
    const bool open = ImGui::BeginCombo(id, "");
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    list->PushClipRect(at, {at.x + std::max(width - height, 0.0f), at.y + height}, true);
    list->AddText({at.x + pad.x, at.y + pad.y}, ImGui::GetColorU32(ImGuiCol_Text), face.data(),
                  face.data() + face.size());
    list->PopClipRect();
    return open;
}

bool colour_swatch(const char* id, std::string_view title, float rgb[3]) {
    ImGui::PushID(id);
    if (ImGui::ColorButton("##swatch", {rgb[0], rgb[1], rgb[2], 1.0f}, ImGuiColorEditFlags_NoAlpha))
        ImGui::OpenPopup("picker");
    bool changed = false;
    if (ImGui::BeginPopup("picker")) {
        if (!title.empty()) {
            ImGui::TextUnformatted(title.data(), title.data() + title.size());
            ImGui::Spacing();
        }
        ImGui::SetNextItemWidth(ImGui::GetFrameHeight() * 12.0f);
        changed = ImGui::ColorPicker3("##picker", rgb,
                                      ImGuiColorEditFlags_NoSidePreview | ImGuiColorEditFlags_NoOptions |
                                          ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_DisplayHex);
        ImGui::EndPopup();
    }
    ImGui::PopID();
    return changed;
}

void verbatim_title(std::string_view title) {
    std::string blanked;
    title = gui::one_line(title, blanked);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->Flags & ImGuiWindowFlags_NoTitleBar) return;
    const ImRect bar = window->TitleBarRect();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Left of the close button, as ImGui lays out a title of its own.
    const float right = bar.Max.x - style.FramePadding.x - ImGui::GetFontSize() - style.ItemInnerSpacing.x;
    const ImVec2 size = ImGui::CalcTextSize(title.data(), title.data() + title.size(), false);
    ImDrawList* list = window->DrawList;
    list->PushClipRect(bar.Min, {std::max(right, bar.Min.x), bar.Max.y}, false);
    list->AddText({bar.Min.x + style.FramePadding.x, bar.Min.y + (bar.GetHeight() - size.y) * 0.5f},
                  ImGui::GetColorU32(ImGuiCol_Text), title.data(), title.data() + title.size());
    list->PopClipRect();
}

bool text_field(gui::Ui& ui, std::string& text, int rows, std::string_view hint) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float height = static_cast<float>(std::max(rows, 1)) * ImGui::GetTextLineHeight() +
                         2.0f * style.FramePadding.y;
    const std::string hint_text(hint);  // ImGui wants it terminated
    ImGui::PushID(static_cast<int>(ui.next_auto_id()));
    // ImGui needs a terminated buffer; the resize callback keeps `text`'s
    // size in step with what is typed.
    const bool changed = ImGui::InputTextEx(
        "##text", hint_text.c_str(), text.data(), static_cast<int>(text.capacity()) + 1,
        {ui.available_size().x, height},
        static_cast<int>(ImGuiInputTextFlags_Multiline) | ImGuiInputTextFlags_CallbackResize, resize_string, &text);
    ImGui::PopID();
    return changed;
}

void range_knob(gui::Ui& ui, float& value, float lo, float hi, float default_value,
                std::string_view label, std::string value_text) {
    const float span = hi - lo;
    // The knob sees the value inside its range, so that a value outside it
    // only changes once the knob is moved (its own clamp is no change).
    float t = (value - lo) / span;
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    const gui::Response r = knob(ui, Knob{.value_text = std::move(value_text),
                                          .value = t,
                                          .label = label,
                                          .min = 0.0f,
                                          .max = 1.0f,
                                          .default_value = (default_value - lo) / span,
                                          .colour = theme::active_palette().playhead,
                                          .size = 32.0f,
                                          .lit = true,
                                          .bipolar = false,
                                          .style = KnobStyle::Standard});
    if (!r.changed) return;
    const float next = lo + span * t;
    if (std::isfinite(next)) value = next;
}

gui::Response toggle_float(gui::Ui& ui, Rect rect, float& value, std::string_view label,
                           std::string_view hover_text) {
    const bool on = value >= 0.5f;
    gui::Response r = chip_button(ui, rect, label, on, true, hover_text, -1);
    if (r.clicked) value = on ? 0.0f : 1.0f;
    return r;
}

namespace {

std::string elide_in(const ImFont* font, float size, std::string_view text, float max_width) {
    const float limit = std::max(max_width, 10.0f);
    // On one line, as it is painted: a line break is a space.
    std::string blanked;
    text = gui::one_line(text, blanked);
    if (font == nullptr || text.empty()) return std::string(text);
    const float scale = size / font->FontSize;
    auto advance = [&](unsigned int c) { return font->GetCharAdvance(static_cast<ImWchar>(c)) * scale; };
    const float ellipsis = advance(0x2026);

    // How much of the line fits with and without the ellipsis.
    const std::size_t line_end = text.size();
    const char* p = text.data();
    const char* end = text.data() + line_end;
    float width = 0.0f;
    std::size_t fits_with_ellipsis = 0;
    bool whole_line_fits = true;
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        const float next = width + advance(c);
        if (next > limit) {
            whole_line_fits = false;
            break;
        }
        width = next;
        p += std::max(n, 1);
        if (width + ellipsis <= limit) fits_with_ellipsis = static_cast<std::size_t>(p - text.data());
    }
    if (whole_line_fits && line_end == text.size()) return std::string(text);
    std::string out(text.substr(0, fits_with_ellipsis));
    out += ELLIPSIS;
    return out;
}

}  // namespace

std::string elide_text(const gui::Context& ctx, std::string_view text, gui::FontId font,
                       float max_width) {
    const gui::FontChoice f = ctx.font(font);
    return elide_in(f.font, f.size, text, max_width);
}

std::string elide_for_imgui(std::string_view text, float max_width) {
    return elide_in(ImGui::GetFont(), ImGui::GetFontSize(), text, max_width);
}

bool value_slider(const char* id, float& value, float lo, float hi, std::string_view value_text, float width) {
    ImGui::SetNextItemWidth(width);
    const bool changed = ImGui::SliderFloat(id, &value, lo, hi, "", ImGuiSliderFlags_AlwaysClamp);
    const ImGuiLastItemData last = ImGui::GetCurrentContext()->LastItemData;
    ImGui::SameLine();
    ImGui::TextUnformatted(value_text.data(), value_text.data() + value_text.size());
    // The slider stays the last item, for its hover text and description.
    ImGui::GetCurrentContext()->LastItemData = last;
    return changed;
}

void paint_elided_text(const gui::Painter& painter, gui::Pos2 pos, std::string_view text,
                       gui::FontId font, Colour colour, float max_width) {
    if (text.empty()) return;
    const std::string shown = elide_text(gui::Context::current(), text, font, max_width);
    const gui::Rect drawn = painter.text(pos, gui::Align2::left_top(), shown, font, colour);
    // Cut: the whole text shows while the pointer rests on it.
    if (shown != text) area_hover_text(drawn, painter.clip_rect(), text);
}

}  // namespace kestruneplayer::ui
