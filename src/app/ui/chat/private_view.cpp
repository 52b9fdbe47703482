/*
 * Draws the strip above a private conversation: a line on its state, the shared fingerprint and
 * the erase button, and below them the keys to compare. `private_rows` always draws the header and
 * goes on to the keys only when every fingerprint it needs is there. The header places its pieces
 * by hand, first the state from the left, then the actions from the right in the space left over.
 * Erasing is only asked for through a flag the caller passes in and acts upon.
 */
#include "app/ui/chat/private_view.hpp"

#include <imgui.h>

#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
using gui::Pos2;
using gui::Rect;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// Each font both measures and draws its text; using different ones would put the hover area out of
// step with the letters.
constexpr gui::FontId FINGERPRINT_FONT{gui::MONOSPACE, 11.0f};
constexpr gui::FontId KEY_FONT{gui::MONOSPACE, 10.5f};
constexpr gui::FontId STATE_FONT{gui::PROPORTIONAL, 13.0f};

std::string encrypted_hover(const std::string& fp) {
    return tr("Only the two of you can read it. To be sure, check you both see {fp}.", {{"fp", fp}});
}

// A text of the header at `at` (left, centred in the row); its rectangle.
Rect state_text(gui::Ui& ui, Pos2 at, const std::string& text, gui::Colour colour, std::string_view hover) {
    // `at.y` is the middle of the row, so half the text's height is taken off: a text 14 high
    // around 20 starts at 13. The returned rectangle tells the header where the actions may begin.
    const gui::Vec2 size = gui::Painter::text_size(STATE_FONT, text);
    gui::Response r = ui.interact(Rect::from_min_size({at.x, at.y - size.y / 2.0f}, size),
                                  ui.make_id("private-state"), gui::Sense::hover());
    ui.painter().text(r.rect.min, gui::Align2::left_top(), text, STATE_FONT, colour);
    ui.ctx().describe({r.id, gui::WidgetKind::Label, text, true, {}, {}, r.rect});
    if (!hover.empty()) r.on_hover_text(hover);
    return r.rect;
}

}  // namespace

// The flag is raised only by the button and is never lowered here, so closing the box any other
// way leaves the request as it was.
void erase_private_confirm(const std::string& nick, bool& erase_requested) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 280.0f);
    chat_wrapped(tr("Erase your private conversation with {nick}, here and on their side?", {{"nick", nick}}),
                 theme::active_palette().text);
    ImGui::PopTextWrapPos();
    if (dialogs::button(translate("Erase for both"))) {
        erase_requested = true;
        ImGui::CloseCurrentPopup();
    }
}

// The cursor must stand where the free part of the row begins, since that is taken as the left
// limit. The button goes in first, at the right edge, and the fingerprint gets what remains.
void private_actions(gui::Ui& ui, const std::string& nick, bool& erase_requested, const std::string& shared_fp) {
    // Laid out from the right edge of the row the header started.
    const Rect row = ui.available_rect();
    const float height = ImGui::GetFrameHeight();
    const std::string label(translate("Erase for both…"));
    const float button_w = ImGui::CalcTextSize(label.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    const float left = row.min.x;
    ImGui::SetCursorScreenPos({row.max.x - button_w, row.min.y});
    const bool clicked = dialogs::button(label, true, translate("Erases this conversation here and on their side"));
    // Read straight after the button, while it is still the last item. The response built from it
    // gives the drop-down both its place and the click, and the drop-down is called every frame,
    // not only on the click.
    const ImVec2 bmin = ImGui::GetItemRectMin();
    const ImVec2 bmax = ImGui::GetItemRectMax();
    gui::Response button;
    button.rect = Rect::from_min_max({bmin.x, bmin.y}, {bmax.x, bmax.y});
    button.clicked = clicked;
    drop_down_menu(ui, button, ImGui::GetID("erase-for-both"), false,
                   [&] { erase_private_confirm(nick, erase_requested); });
    if (!shared_fp.empty()) {
        // With a row from 100 to 400 and a button 90 wide, the button starts at 310, the text ends
        // at 302 and has 202 to use; one 120 wide then starts at 182. At 12 or less it is left
        // out.
        const float right = row.max.x - button_w - 8.0f;
        const float width = right - left;
        if (width > 12.0f) {
            const std::string shown = elide_text(ui.ctx(), shared_fp, FINGERPRINT_FONT, width);
            const gui::Vec2 size = gui::Painter::text_size(FINGERPRINT_FONT, shown);
            gui::Response r = ui.interact(
                Rect::from_min_size({right - size.x, row.min.y + (height - size.y) / 2.0f}, size),
                ui.make_id("private-fingerprint"), gui::Sense::hover());
            ui.painter().text(r.rect.min, gui::Align2::left_top(), shown, FINGERPRINT_FONT,
                              theme::active_palette().text_dim);
            ui.ctx().describe({r.id, gui::WidgetKind::Label, shown, true, {}, {}, r.rect});
            // The hover text holds the full fingerprint, even where the row shows it cut short.
            r.on_hover_text(encrypted_hover(shared_fp));
        }
    }
}

// Absence is tested first, so someone who has left is reported as gone whether or not a shared
// fingerprint exists. Of those present, an empty fingerprint means no private messages can reach
// them.
void private_header(gui::Ui& ui, bool partner_present, const std::string& nick, const std::string& shared_fp,
                    bool& erase_requested) {
    const theme::Palette pal = theme::active_palette();
    const Pos2 origin = ui.cursor();
    const float width = std::max(ui.available_size().x, 1.0f);
    const float height = ImGui::GetFrameHeight();
    const float mid = origin.y + height / 2.0f;
    Rect used;
    if (!partner_present) {
        used = state_text(ui, {origin.x, mid}, tr("{nick} isn't in the chat now.", {{"nick", nick}}), pal.text_dim, {});
    } else if (!shared_fp.empty()) {
        paint_chat_icon(ui.painter(), ChatIcon::Lock, {origin.x + 6.0f, mid}, pal.ok);
        // The lock is centred 6 in from the left and given 12 of width, then the usual item
        // spacing, before the text starts.
        used = state_text(ui, {origin.x + 12.0f + ImGui::GetStyle().ItemSpacing.x, mid},
                          std::string(translate("Private, end-to-end encrypted")), pal.ok, encrypted_hover(shared_fp));
    } else {
        used = state_text(ui, {origin.x, mid}, std::string(translate("This person can't get private messages.")),
                          pal.text_dim, {});
    }
    // The actions take the rest of the row, from the right.
    ImGui::SetCursorScreenPos({used.max.x + 8.0f, origin.y});
    private_actions(ui, nick, erase_requested, shared_fp);
    // The pieces were placed by hand and leave the cursor wherever the last one ended. Going back
    // and taking the whole row as one item makes whatever follows start below it.
    ImGui::SetCursorScreenPos({origin.x, origin.y});
    ImGui::Dummy({width, height});
}

// Takes its room in the layout, unlike the header's texts, so `SameLine` and the normal line flow
// work between two of these.
void key_label(gui::Ui& ui, const std::string& text) {
    const gui::Response r = ui.allocate_exact_size(gui::Painter::text_size(KEY_FONT, text), gui::Sense::hover());
    ui.painter().text(r.rect.min, gui::Align2::left_top(), text, KEY_FONT, theme::active_palette().text_dim);
    ui.ctx().describe({r.id, gui::WidgetKind::Label, text, true, {}, {}, r.rect});
}

void key_check_row(gui::Ui& ui, const std::string& own_fp, const std::string& nick, const std::string& partner_fp) {
    const std::string mine = tr("Your key: {fp}", {{"fp", own_fp}});
    const std::string theirs = tr("{nick}'s key: {fp}", {{"nick", nick}, {"fp", partner_fp}});
    // Measured before the first key is drawn, while the full width of the line is still free.
    const float room = ui.available_size().x;
    key_label(ui, mine);
    // Both on one line when they fit, else the second under the first.
    const float need = gui::Painter::text_size(KEY_FONT, mine).x + 8.0f + gui::Painter::text_size(KEY_FONT, theirs).x;
    // The gap of 8 is the one counted in `need`, and the two must stay equal. Keys 150 and 160
    // wide need 318: they share a line in 320 and are stacked in 300.
    if (need <= room) ImGui::SameLine(0.0f, 8.0f);
    key_label(ui, theirs);
}

void private_rows(gui::Ui& ui, const PrivateRowsInput& in, bool& erase_requested) {
    private_header(ui, in.partner_present, in.nick, in.shared_fingerprint, erase_requested);
    // A comparison needs the shared fingerprint and both people's own; if one is empty, the strip
    // ends with the header.
    if (in.shared_fingerprint.empty() || in.own_fingerprint.empty() || in.partner_fingerprint.empty()) return;
    key_check_row(ui, in.own_fingerprint, in.nick, in.partner_fingerprint);
    dialogs::hint(tr("Compare both keys with {nick} another way (in person or on the phone): if they match, "
                     "nobody else reads along.",
                     {{"nick", in.nick}}));
    // The warning needs a fingerprint remembered from the first talk; an empty one means there is
    // nothing to compare with. It shows the old fingerprint, while the row above shows the present
    // one.
    if (!in.first_fingerprint.empty() && in.first_fingerprint != in.partner_fingerprint)
        chat_wrapped(tr("{nick}'s key has changed since you first talked (then {fp}): compare the keys again "
                        "before you write anything private.",
                        {{"nick", in.nick}, {"fp", in.first_fingerprint}}),
                     theme::active_palette().danger);
}

}  // namespace kestruneplayer::ui::chat
