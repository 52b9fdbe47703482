/*
 * Draws the chat's writing row from left to right in immediate mode and turns what the user does
 * there into flags on ComposerRequests. The unsent text is edited through the caller's pointer,
 * while sending, picking a picture and pasting are left to the caller. The wish to return to the
 * text field after a send is carried from one frame to the next in the GUI context's memory. Once
 * the clipboard bytes have been fetched elsewhere, paste_outcome decides what they amount to.
 */
#include "app/ui/chat/composer.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/avatar.hpp"
#include "app/ui/chat/chat_rules.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "platform/gui/key_events.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
using gui::Rect;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

constexpr int GLFW_KEY_V = 86;

// Ctrl+V (or a paste) among this frame's input.
bool paste_pressed(const gui::Context& ctx) {
    // Either code may match, so the key in V's place still pastes on a layout where it gives
    // another letter.
    for (const gui::KeyEvent& e : gui::key_events(ctx))
        if (e.ctrl && (e.key == GLFW_KEY_V || e.physical == GLFW_KEY_V)) return true;
    // The final false turns key repeat off, so holding Ctrl+V counts once.
    const ImGuiIO& io = ImGui::GetIO();
    return io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_V), false);
}

}  // namespace

// Absent and empty bytes are treated alike: from Menu they set nothing_copied, from Keys they
// leave the outcome blank.
PasteOutcome paste_outcome(PasteFrom from, std::optional<std::vector<std::uint8_t>> bytes) {
    PasteOutcome out;
    if (bytes && !bytes->empty())
        out.picture = std::move(bytes);
    else
        out.nothing_copied = from == PasteFrom::Menu;
    return out;
}

void picture_menu(const ClipboardPicture&, ComposerRequests& requests) {
    if (dialogs::button(translate("Choose a picture…"))) {
        requests.choose_picture = true;
        ImGui::CloseCurrentPopup();
    }
    if (dialogs::button(translate("Paste the copied picture"))) {
        requests.paste = PasteFrom::Menu;
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ImGui::CloseCurrentPopup();
}

void composer(gui::Ui& ui, const ComposerInput& in, ComposerRequests& requests) {
    // The field needs a string to edit even when no conversation supplies one, and it has to
    // outlive the frame.
    static std::string no_text;
    std::string& unsent = in.unsent ? *in.unsent : no_text;
    const gui::Id id = ui.make_id("chat-composer");
    const gui::Id refocus = gui::id_with(id, "refocus");
    const bool enabled = composer_enabled(in.can_write, in.listener, in.private_open, in.private_person.has_value());

    // One's own picture.
    const float line = std::max(ImGui::GetFrameHeight(), 28.0f);
    const gui::Pos2 start = ui.cursor();
    {
        const Rect square = Rect::from_min_size({start.x, start.y + (line - 26.0f) / 2.0f}, {26.0f, 26.0f});
        gui::Response r = ui.interact(square, gui::id_with(id, "own-picture"), gui::Sense::click_only());
        ui.advance_cursor_after_rect(square);
        avatar::draw_avatar(ui.painter(), square.center(), 26.0f, in.own_picture);
        const std::string change(translate("Change your name or picture"));
        const std::string hover = in.own_name.empty() ? change : in.own_name + " · " + change;
        ui.ctx().describe({r.id, gui::WidgetKind::Button, change, true, {}, {}, square});
        r.on_hover_text(hover);
        if (r.clicked) requests.open_identity = true;
    }

    // The text field.
    ImGui::SameLine();
    std::string hint = std::string(composer_hint(in.private_person.has_value(), in.private_open, in.can_write,
                                                 in.listener));
    if (in.private_person) hint = ks_core::text::fill(translate(hint), {{"nick", *in.private_person}});
    else hint = std::string(translate(hint));
    // The 110 is kept for the picture button and "Send": 400 available gives a field of 290, and
    // 150 gives the minimum of 60.
    const float width = std::max(ui.available_size().x - 110.0f, 60.0f);
    // SetKeyboardFocusHere acts on the next widget, so this must stay directly before the field.
    // Removing the flag makes it work once; while the row is disabled the flag waits.
    if (enabled && ui.ctx().memory().get_float(refocus).value_or(0.0f) != 0.0f) {
        ImGui::SetKeyboardFocusHere();
        ui.ctx().memory().remove(refocus);
    }
    const ChatField field = chat_text_field("chat-unsent", unsent, MAX_UNSENT_CHARS, hint, width, enabled);
    if (enabled && field.enter) requests.send = true;
    // Without the focus test, a Ctrl+V meant for another widget would paste a picture here.
    if (enabled && field.focused && paste_pressed(ui.ctx()) && in.clipboard)
        requests.paste = PasteFrom::Keys;

    // The picture button and its menu.
    ImGui::SameLine();
    const gui::Response picture = chat_tool_button(ui, ChatIcon::Picture, std::nullopt, false,
                                                   translate("Share a picture: choose one, or paste the one copied (Ctrl+V)"),
                                                   enabled);
    drop_down_menu(ui, picture, gui::id_with(id, "picture-menu"), true,
                   [&] { picture_menu(in.clipboard, requests); });

    // "Send".
    ImGui::SameLine();
    if (chat_text(translate("Send"), {64.0f, 28.0f}, enabled, translate("Send (Enter)"))) requests.send = true;

    // Covers both Enter and the button, and takes effect in the next frame that finds the row
    // enabled.
    if (requests.send) ui.ctx().memory().set_float(refocus, 1.0f);
}

}  // namespace kestruneplayer::ui::chat
