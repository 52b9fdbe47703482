/*
 * Draws the Chat section anew on each pass and turns what the user did there into follow-up work.
 * The group functions edit app.settings or app.chat in place; the picture and bot groups report a
 * change through their result, and show_section then marks the settings for saving and passes them
 * on to the stream host. The guest group handles its own joining and leaving, and app.chat->guest
 * decides which of its two rows is drawn. Pictures must be handed to the avatar store before the
 * strip that draws them.
 */
#include "app/ui/dialogs/chat_section.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <variant>

#include "app/app/app.hpp"
#include "app/app/chat_ports.hpp"
#include "app/chat/host_chat.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/chat/pump.hpp"
#include "app/desktop/links.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/avatar.hpp"
#include "app/ui/chat/chat_panel.hpp"
#include "app/ui/dialogs/bot_cards.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs::chat {

namespace gui = ks_platform::gui;
namespace logic = kestruneplayer::chat;
namespace listener_state = ks_stream::listener::state;

namespace {

// Side of one picture tile in points; the click area, the wrap test and the avatar's centre all
// use it, so they have to change together.
constexpr float STRIP_TILE = 32.0f;

}  // namespace

std::string guest_status_text(const ks_stream::listener::ListenerState& state, bool chat_connected,
                              std::string_view code) {
    // Both conditions are needed: a listener past TuningIn whose chat isn't connected yet still
    // reads "Joining".
    const bool joined = !std::holds_alternative<listener_state::TuningIn>(state) && chat_connected;
    return ks_core::text::tr(
        joined ? "In {code}'s chat: it's in the chat panel." : "Joining {code}'s chat…",
        {{"code", std::string(code)}});
}

// Reads the code straight into app.chat->guest_code, so half-typed text survives from one pass to
// the next.
void guest_join_row(App& app) {
    std::string& text = app.chat->guest_code;
    ImGui::SetNextItemWidth(260.0f);
    ImGui::InputTextWithHint("##guest-code", "G3F8X-1IA8G", &text);
    describe_last(gui::WidgetKind::TextEdit, tx("Station code or listen link"));
    // Leaving the field by a click also deactivates it, so the Enter key is tested too. This asks
    // about the last item drawn and therefore has to come before the button.
    const bool entered =
        ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
    ImGui::SameLine();
    const bool clicked = button(tx("Join as a guest"));
    if (!entered && !clicked) return;
    auto ports = app::chat_ports(app);
    // A value here is the reason for the refusal. The early return then leaves the chat panel
    // setting as it was and keeps the text for correction.
    if (auto refused = logic::submit_guest_code(ports, text)) {
        push_error_toast(app, std::move(*refused));
        return;
    }
    app.settings.ui.chat_panel = true;
    app.settings_changed = true;
}

// Call this only while app.chat->guest holds a value; it is dereferenced without a test.
void guest_status_row(App& app) {
    const logic::GuestLink& guest = *app.chat->guest;
    // A guest link can exist before its listener does. The default state stands in then, and as
    // `connected` is false in that case, the text reads "Joining" whatever that state is.
    const auto state =
        guest.listener ? guest.listener->status() : ks_stream::listener::ListenerState{};
    const bool connected = guest.listener && guest.listener->chat_open();
    ImGui::AlignTextToFramePadding();
    const std::string status = guest_status_text(state, connected, guest.code);
    ImGui::TextUnformatted(status.c_str());
    describe_last(gui::WidgetKind::Label, status);
    ImGui::SameLine();
    if (button(tx("Leave"))) {
        auto ports = app::chat_ports(app);
        // Leaving is the last step because `guest` refers into app.chat, which this call may
        // change.
        logic::leave_guest_chat(ports);
    }
}

void guest_chat_group(App& app) {
    hint(
        tx("Join another station's chat as a guest: its chat alone, without its sound, next to "
           "yours. Its "
           "code, or its listen link."));
    space(6.0f);
    if (app.chat->guest)
        guest_status_row(app);
    else
        guest_join_row(app);
}

void station_picture_strip(std::size_t n) {
    // The cap also bounds the avatar number below, which is narrowed to a byte.
    const std::size_t count = std::min(n, logic::MAX_STATION_PICTURES);
    const float right = ImGui::GetCursorScreenPos().x + card_room();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            // The row wraps where the next tile would pass the card's edge.
            ImGui::SameLine();
            // For example, with 100 points of room and a spacing of 8, tiles start at 0, 40 and
            // 80; the third would end at 112, so it moves to the next row.
            if (ImGui::GetCursorScreenPos().x + STRIP_TILE > right) ImGui::NewLine();
        }
        // Taken before the button is submitted, since that moves the cursor and the avatar is
        // painted over the button's area.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // All tiles share one label, so the index is what keeps their ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        ImGui::InvisibleButton("##station-picture", {STRIP_TILE, STRIP_TILE});
        ImGui::PopID();
        gui::Ui ui;
        avatar::draw_avatar(ui.painter(), {at.x + STRIP_TILE * 0.5f, at.y + STRIP_TILE * 0.5f},
                            STRIP_TILE, static_cast<std::uint8_t>(avatar::FIRST_PICTURE + i));
    }
}

bool station_pictures_group(App& app, std::size_t ready) {
    auto& chat = app.settings.chat;
    const std::filesystem::path folder = app.dirs.root() / "avatars";
    const bool changed =
        toggle(chat.share_avatars,
               tx("Offer the pictures in the avatars folder to everyone in your chat"));
    hint(
        tx("Put PNG, JPEG or BMP pictures in the avatars folder, next to KestrunePlayer: the first "
           "64 by name. "
           "Each is made small and square, and goes to everyone in your chat on the chat's own "
           "connection, never "
           "through a server; they pick one when they choose their name."));
    space(6.0f);
    {
        gui::FontScope mono({gui::MONOSPACE, 11.5f});
        path_text(folder.string(), theme::active_palette().text_dim);
    }
    if (button(tx("Open the folder"))) {
        std::error_code ec;
        // The folder may not exist until the user first asks for it. The error code overload keeps
        // a failure from throwing in the middle of drawing.
        std::filesystem::create_directories(folder, ec);
        reveal_in_explorer(folder.string(), notice_from_thread(app));
    }
    space(4.0f);
    if (ready == 0) {
        hint(tx("No pictures there yet."));
        return changed;
    }
    const std::string count =
        i18n::translate_plural(ready, "{n} picture ready", "{n} pictures ready");
    ImGui::TextUnformatted(count.c_str());
    describe_last(gui::WidgetKind::Label, count);
    station_picture_strip(ready);
    return changed;
}

void show_section(App& app) {
    auto ports = app::chat_ports(app);
    const logic::StationPictures& pictures = logic::station_pictures(ports);
    // The strip names pictures by number only, so the store has to hold this set before any card
    // is drawn.
    kestruneplayer::ui::chat::store_avatar_pictures(app, pictures.shown);
    const std::size_t ready = pictures.shown.size();

    group_card(tx("Another station's chat"), [&] { guest_chat_group(app); });
    space(GROUP_GAP);
    // Filled by the card's lambda and acted on after the card is closed.
    bool share_changed = false;
    group_card(tx("Your station's pictures"),
               [&] { share_changed = station_pictures_group(app, ready); });
    if (share_changed) {
        app.settings_changed = true;
        logic::push_host_chat(ports);
    }

    space(GROUP_GAP);
    auto& bot = app.settings.chat.bot;
    // Read after the pictures card, so switching the sharing off takes the pictures away from the
    // bot card in the same pass.
    const std::size_t offered = app.settings.chat.share_avatars ? ready : 0;
    bool bot_changed = false;
    group_card(tx("The station's bot"), [&] { bot_changed = bot::bot_card(bot, offered); });
    if (bot_changed) {
        app.settings_changed = true;
        logic::push_host_chat(ports);
    }
    space(GROUP_GAP);
    const auto& state = app.chat->bot;
    bot::AiCardResult ai;
    group_card(tx("Answers, through an AI service"), [&] {
        ai = bot::ai_card(bot, state.test_in_flight.has_value(), state.test_result);
    });
    // Unlike the two cards above, a change here is only saved; nothing is pushed to the stream
    // host.
    if (ai.changed) app.settings_changed = true;
    // Started after the card's edits are in app.settings, because the card writes to the bot's
    // settings in place.
    if (ai.test) logic::start_bot_test(ports, tx("Say hello to the chat in one short sentence."));
}

}  // namespace kestruneplayer::ui::dialogs::chat

namespace kestruneplayer::ui::dialogs {

void show_chat_section(App& app) {
    chat::show_section(app);
}

}  // namespace kestruneplayer::ui::dialogs
