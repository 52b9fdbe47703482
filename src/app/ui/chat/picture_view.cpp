/*
 * Shows a chat picture at two sizes, with a single handle, the viewer slot, linking them. A click
 * on the small picture puts its handle into the slot; while the slot is filled, the enlarged view
 * keeps its modal open, and closing means emptying the slot. Both get their texture through the
 * picture itself, using the window's functions for making and freeing one.
 */
#include "app/ui/chat/picture_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/ui/chat/chat_rules.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
namespace pics = kestruneplayer::chat::pictures;
using gui::Rect;
using ks_core::text::translate;

namespace {

constexpr const char* MODAL = "chat-picture";

// No texture comes back for an empty handle or without a function to make one; the callers treat
// that as nothing to show.
std::optional<gui::TextureId> texture_of(const PictureHandle& picture, const PictureTextures& textures) {
    if (!picture || !textures.make) return std::nullopt;
    return picture->texture(textures.make, textures.free);
}

// The picture `size` large at the cursor, rounded; its response.
gui::Response picture_image(gui::Ui& ui, gui::TextureId texture, gui::Vec2 size, std::string_view hover) {
    gui::Response r = ui.allocate_exact_size(size, gui::Sense::click_only());
    // The corners 0,0 and 1,1 take in the whole texture, and white leaves its colours as they are.
    ui.painter().image(texture, r.rect, Rect::from_min_max({0, 0}, {1, 1}), gui::Colour::white(), 6.0f);
    ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(hover), true, {}, {}, r.rect});
    r.on_hover_text(hover);
    return r;
}

}  // namespace

// Without a texture, the picture's state decides: waiting shows the spinner, any other state the
// line of text.
void picture_in_conversation(gui::Ui& ui, const PictureHandle& picture, PictureHandle& viewer,
                             const PictureTextures& textures) {
    if (!picture) return;
    const auto texture = texture_of(picture, textures);
    if (!texture) {
        if (picture->state() == pics::PictureState::Waiting) {
            // The toolkit's busy indicator: a turning arc.
            const gui::Response r = ui.allocate_exact_size({18.0f, 18.0f}, gui::Sense::hover());
            // In radians: at 6 a second a full turn takes about 1.05 s, and the arc spans 4.5 of
            // the circle's 6.28.
            const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
            const theme::Palette pal = theme::active_palette();
            ImGui::GetWindowDrawList()->PathArcTo({r.rect.center().x, r.rect.center().y}, 7.0f, t, t + 4.5f, 16);
            ImGui::GetWindowDrawList()->PathStroke(gui::to_imgui_colour(pal.text_dim), 0, 2.0f);
            // Keeps the arc turning without any input; it moves 0.3 radians in 0.05 s.
            ui.ctx().request_repaint_after(0.05);
        } else {
            chat_wrapped(translate("A picture that can't be shown (not a picture, or too big)."),
                         theme::active_palette().text_dim);
        }
        return;
    }
    const auto [w, h] = pics::picture_size(*picture);
    // One factor for both sides keeps the picture's shape: at 0.5, a picture of 520 × 400 takes
    // 260 × 200.
    const float s = conversation_picture_scale(ui.available_size().x, w, h);
    const gui::Response r =
        picture_image(ui, *texture, {static_cast<float>(w) * s, static_cast<float>(h) * s},
                      translate("Shown while you're both here: nobody keeps it. Click to see it larger."));
    if (r.clicked) viewer = picture;
}

// Drawn at the cursor, which `picture_footer` has already moved to the right.
bool close_button(gui::Ui& /*ui*/) {
    return dialogs::button(translate("Close"));
}

bool picture_footer(gui::Ui& ui, bool picture_clicked) {
    const float width = ui.available_size().x;
    const std::string close(translate("Close"));
    // Worked out before the button exists, because the hint beside it has to wrap in time. With
    // 300 of width and a button of 50, the hint wraps after 238 and the button starts at 250.
    const float close_w = ImGui::CalcTextSize(close.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(width - close_w - 12.0f, 40.0f));
    dialogs::hint(translate("Shown while you're both here: nobody keeps it."));
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // Never left of the line's start: under a picture narrower than the button the difference is
    // negative, and the margin is used instead.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMin().x + width - close_w));
    const bool clicked = close_button(ui);
    return clicked || picture_clicked;
}

// Called every frame; an empty slot costs nothing, and a picture without a texture, even one still
// being decoded, empties it at once.
void enlarged_picture(PictureHandle& viewer, const PictureTextures& textures) {
    if (!viewer) return;
    const auto texture = texture_of(viewer, textures);
    if (!texture) {
        viewer.reset();
        return;
    }
    // The same name in the same window gives `BeginPopupModal` this id too; opening under another
    // id stack would leave the modal unopened.
    const ImGuiID id = ImGui::GetID(MODAL);
    if (!ImGui::IsPopupOpen(id, 0)) ImGui::OpenPopupEx(id);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const auto [w, h] = pics::picture_size(*viewer);
    const float s = viewer_scale(display.x, display.y, w, h);
    ImGui::SetNextWindowPos({display.x * 0.5f, display.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 100));
    bool close = false;
    if (ImGui::BeginPopupModal(MODAL, nullptr, chat_popup_flags() | ImGuiWindowFlags_NoMove)) {
        gui::Ui ui;
        const gui::Response r =
            picture_image(ui, *texture, {static_cast<float>(w) * s, static_cast<float>(h) * s}, {});
        dialogs::space(6.0f);
        close = picture_footer(ui, r.clicked);
        // Escape counts only while this modal is the topmost, so one opened above it gets the key
        // first; holding the key doesn't repeat.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) &&
            ImGui::GetTopMostPopupModal() == ImGui::GetCurrentWindow())
            close = true;
        // A press inside makes an item active, which would normally stop the window from counting
        // as hovered; the second flag prevents a click on the button from passing for one beside
        // the view.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
            !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
            close = true;
        if (close) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    } else {
        // The modal isn't showing, so the slot is emptied as well; left filled, it would open the
        // modal again in the next frame.
        close = true;
    }
    ImGui::PopStyleColor();
    if (close) viewer.reset();
}

}  // namespace kestruneplayer::ui::chat
