/*
 * Draws the form for a chat name and picture, and translates its result into what the caller
 * should do next. Each frame identity_dialog edits the IdentityEdit in place: the preview reads
 * it, the tiles and the name field change it, and the buttons or keys set its outcome.
 * identity_step then reads that outcome together with the cleaned name and answers keep open,
 * close or store. The outcome is not reset here, so it must be Open before the form is drawn.
 */
#include "app/ui/chat/identity_dialog.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/avatar.hpp"
#include "app/ui/chat/chat_rules.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "stream/chat/messages.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
using gui::Pos2;
using gui::Rect;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// Limits both the typing and the cleaning, so the preview, the field and the stored name agree on
// the length.
constexpr std::size_t NAME_CHARS = 24;
constexpr gui::FontId CAPTION_FONT{gui::MONOSPACE, 10.5f};

void caption(gui::Ui& ui, std::string_view english) {
    const std::string text = ks_core::upper_case(translate(english));
    const gui::Response r = ui.allocate_exact_size(gui::Painter::text_size(CAPTION_FONT, text), gui::Sense::hover());
    ui.painter().text(r.rect.min, gui::Align2::left_top(), text, CAPTION_FONT, theme::active_palette().text_dim);
}

void small_label(std::string_view english) {
    gui::FontScope font({gui::PROPORTIONAL, 11.5f});
    chat_label(translate(english), theme::active_palette().text_dim);
}

// Painting does not move the layout, so the box is painted at the cursor first and its space is
// claimed at the end. The height of 62 is the 42 avatar with 10 above and below. The name goes
// through the same cleaning as in identity_step, so it shows what would be stored.
void identity_preview(gui::Ui& ui, const IdentityEdit& edit, float width) {
    const theme::Palette pal = theme::active_palette();
    const Pos2 top = ui.cursor();
    const Rect box = Rect::from_min_size(top, {width, 42.0f + 20.0f});
    ui.painter().rect(box, 10.0f, mix_theme_colours(pal), {1.0f, pal.line});
    const Pos2 centre{box.min.x + 10.0f + 21.0f, box.center().y};
    avatar::draw_avatar(ui.painter(), centre, 42.0f, edit.picture);
    const std::string name = ks_stream::chat::clean_name(edit.name, NAME_CHARS);
    const Pos2 text_at{box.min.x + 10.0f + 42.0f + 10.0f, box.center().y};
    if (name.empty())
        ui.painter().text(text_at, gui::Align2::left_center(), translate("Your name"), {gui::PROPORTIONAL, 16.0f},
                          pal.text_dim);
    else
        ui.painter().text(text_at, gui::Align2::left_center(), name, {gui::SEMIBOLD, 17.0f},
                          name_colour(name, pal.dark));
    ui.allocate_rect(box, gui::Sense::hover());
}

void picture_row(gui::Ui& ui, const std::vector<std::uint8_t>& row, float tile, IdentityEdit& edit) {
    const theme::Palette pal = theme::active_palette();
    Pos2 at = ui.cursor();
    for (const std::uint8_t p : row) {
        const Rect square = Rect::from_min_size(at, {tile, tile});
        // The picture's number tells the tiles apart, since they all use the label "tile".
        ImGui::PushID(p);
        gui::Response r = ui.interact(square, ui.make_id("tile"), gui::Sense::click_only());
        ImGui::PopID();
        const std::string label = tr("Picture {n}", {{"n", picture_label_number(p)}});
        ui.ctx().describe({r.id, gui::WidgetKind::Checkbox, label, true, edit.picture == p, {}, square});
        avatar::draw_avatar(ui.painter(), square.center(), tile, p);
        // The ring of the chosen picture takes precedence over the hover ring. Both lie just
        // outside the tile: for a tile of 40 the radii are 22.5 and 22.
        if (edit.picture == p)
            ui.painter().circle_stroke(square.center(), tile / 2.0f + 2.5f, {2.0f, pal.accent});
        else if (r.hovered)
            ui.painter().circle_stroke(square.center(), tile / 2.0f + 2.0f, {1.0f, pal.text_dim});
        r.on_hover_text(label);
        if (r.clicked) edit.picture = p;
        at.x += tile + 6.0f;
    }
    // The tiles were placed by hand along `at`, so one tile's square is enough to move the layout
    // down by the row's height.
    ui.advance_cursor_after_rect(Rect::from_min_size(ui.cursor(), {tile, tile}));
    dialogs::space(4.0f);
}

// Enter in the name field counts as a press of the confirm button. Cancel is handled after it, so
// it wins if both happen in one frame. The joining form offers no Cancel.
void identity_buttons(IdentityEdit& edit, bool enter) {
    const bool confirm = chat_text(translate(edit.joining ? "Enter the chat" : "Save"), {120.0f, 32.0f});
    if (confirm || enter) edit.outcome = IdentityOutcome::Confirmed;
    if (!edit.joining) {
        // Centred beside the taller confirm button.
        const float top = ImGui::GetItemRectMin().y;
        // These reads refer to the last item drawn, so they must come before Cancel. Beside a
        // button 32 high, a frame height of 22 puts Cancel 5 lower.
        const float height = ImGui::GetItemRectSize().y;
        ImGui::SameLine();
        ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, top + (height - ImGui::GetFrameHeight()) / 2.0f});
        if (dialogs::button(translate("Cancel"))) edit.outcome = IdentityOutcome::Cancelled;
    }
}

}  // namespace

void identity_dialog(gui::Ui& ui, IdentityEdit& edit, std::size_t station_pictures) {
    const float width = std::min(ui.available_size().x, 440.0f);
    // This width and the wrap position below are popped at the end of the function, so a return in
    // between would leave ImGui's stacks unbalanced.
    ImGui::PushItemWidth(width);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    {
        gui::FontScope font({gui::SEMIBOLD, 17.0f});
        chat_label(translate("Who are you in the chat?"), theme::active_palette().text);
    }
    dialogs::space(2.0f);
    dialogs::hint(translate("Pick a name and a picture. Everyone in the chat sees them, and nothing else about you."));
    dialogs::space(10.0f);
    identity_preview(ui, edit, width);
    dialogs::space(10.0f);
    caption(ui, "Your name");

    // Asks for focus only while nothing is active. Asking in every frame would take it away from a
    // tile or button that is being pressed.
    if (edit.joining && edit.name.empty() && !ImGui::GetIO().WantTextInput && GImGui->ActiveId == 0)
        ImGui::SetKeyboardFocusHere();
    const ChatField field = chat_text_field(
        "chat-name", edit.name, NAME_CHARS,
        translate(edit.name_required ? "Your name" : "Your name (the station's, if empty)"), width);

    dialogs::space(10.0f);
    caption(ui, "Your picture");
    dialogs::space(2.0f);
    const float tile = tile_size(width);
    const std::size_t station = std::min<std::size_t>(station_pictures, 64);
    const auto rows = picture_rows(station);
    // Rounds up to whole rows of eight: 10 station pictures fill 2 rows, so the second label comes
    // before row index 2. This must agree with how picture_rows splits them.
    const std::size_t station_rows = (station + 7) / 8;
    if (station > 0) small_label("This station's pictures");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (station > 0 && i == station_rows) {
            dialogs::space(4.0f);
            small_label("KestrunePlayer's pictures");
        }
        picture_row(ui, rows[i], tile, edit);
    }
    dialogs::space(10.0f);
    identity_buttons(edit, field.enter);
    // Comes after the buttons, so Escape overrides a confirmation made in the same frame.
    if (!edit.joining && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        edit.outcome = IdentityOutcome::Cancelled;
    dialogs::space(8.0f);
    dialogs::hint(translate("What was said is kept only on this computer"));
    ImGui::PopTextWrapPos();
    ImGui::PopItemWidth();
}

// cleaned_name is overwritten whatever the outcome, so it means something only when the answer is
// Store.
IdentityStep identity_step(const IdentityEdit& edit, std::string& cleaned_name) {
    cleaned_name = ks_stream::chat::clean_name(edit.name, NAME_CHARS);
    switch (edit.outcome) {
        case IdentityOutcome::Cancelled:
            return IdentityStep::Close;
        case IdentityOutcome::Confirmed:
            // A confirmed name that cleans down to nothing keeps the dialog open if a name is
            // required; otherwise the empty name is stored.
            return edit.name_required && cleaned_name.empty() ? IdentityStep::KeepOpen : IdentityStep::Store;
        default:
            return IdentityStep::KeepOpen;
    }
}

}  // namespace kestruneplayer::ui::chat
