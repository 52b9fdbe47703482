/*
 * Draws the chat's menu afresh each frame and carries out a choice in the frame it is made. Some
 * items write the radio settings in place; others build a set of chat ports and hand them to the
 * chat logic, and a refusal or a confirmation comes back as a toast. The host's switches appear
 * only when the chat on screen isn't another station's. Descriptions and hover texts refer to the
 * last item drawn, so no other widget may come between an item and the calls that follow it.
 * `app.chat` must be set before the menu or the guest box is drawn.
 */
#include "app/ui/chat/more_menu.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/chat_ports.hpp"
#include "app/chat/history.hpp"
#include "app/chat/host_chat.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
namespace logic = kestruneplayer::chat;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// Applies to whichever item was drawn last; the English text is the key that gets translated, and
// only while the pointer is on the item.
void hover_text(std::string_view english) {
    if (ImGui::IsItemHovered()) show_hover_text(std::string(translate(english)));
}

// An item's label may hold a peer's name (a guest station's): drawn as text.
bool menu_item(const std::string& label) { return chat_menu_item(label, true, {}); }

// Drawn unformatted, so a percent sign in a translation shows as it is.
void dim_text(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(theme::active_palette().text_dim));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace

// `changed` is only ever raised here, never cleared, so one flag can gather the result of several
// controls; the caller sets it to false first.
void slow_mode_choices(std::uint32_t& value, bool& changed) {
    for (std::uint32_t choice : logic::SLOW_CHOICES) {
        const std::string label = logic::slow_label(choice);
        const bool picked = ImGui::Selectable(label.c_str(), value == choice);
        describe_last_item(gui::Context::current(), gui::WidgetKind::Button, label, true,
                           value == choice);
        // Picking the choice already in force changes nothing: at 10 s, a click on 10 s leaves
        // `changed` alone, while 30 s stores the new value and raises it.
        if (picked && value != choice) {
            value = choice;
            changed = true;
        }
    }
}

// The current value is the drop-down's face, and the list is drawn only while it is open. `id`
// names the drop-down both to ImGui and in its description, so two such rows in one window need
// different ids.
void slow_mode_row(std::uint32_t& value, bool& changed, std::string_view id) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(std::string(translate("Slow mode")).c_str());
    ImGui::SameLine();
    // As wide as its longest choice in the language ("desactivado").
    std::vector<std::string> faces;
    for (const std::uint32_t choice : logic::SLOW_CHOICES) faces.push_back(logic::slow_label(choice));
    ImGui::SetNextItemWidth(combo_width_for(faces));
    // ImGui hides what follows "##" but still makes the id from it, so "chat-slow" gives a
    // drop-down without a caption of its own.
    const std::string combo_id = "##" + std::string(id);
    const std::string face = logic::slow_label(value);
    const bool open = ImGui::BeginCombo(combo_id.c_str(), face.c_str());
    // Described before the list opens below, since its choices would then be the last items drawn.
    describe_last_item(gui::Context::current(), gui::WidgetKind::Other, std::string(id));
    if (open) {
        slow_mode_choices(value, changed);
        ImGui::EndCombo();
    }
}

// Enter in the field and the button do the same. The text is edited straight in the chat's own
// state, so it isn't lost when the box closes.
void guest_join_dialog(App& app) {
    logic::ChatSide& side = *app.chat;
    dim_text(tr("Its chat alone, without its sound: a station code, or a listen link"));
    ImGui::SetNextItemWidth(220.0f);
    const bool entered = ImGui::InputTextWithHint("##chat-guest-code", "G3F8X-1IA8G", &side.guest_code,
                                                  ImGuiInputTextFlags_EnterReturnsTrue);
    describe_last_item(gui::Context::current(), gui::WidgetKind::TextEdit, "chat-guest-code");
    const std::string join = tr("Join as a guest");
    const bool clicked = ImGui::Button(join.c_str());
    describe_last_item(gui::Context::current(), gui::WidgetKind::Button, join);
    if (!entered && !clicked) return;
    auto ports = app::chat_ports(app);
    // A returned text is the reason for refusal and goes to a toast; the box closes either way.
    if (auto refused = logic::submit_guest_code(ports, side.guest_code))
        push_error_toast(app, std::move(*refused));
    ImGui::CloseCurrentPopup();
}

// Opening the box erases nothing; only the button does, and the menu closes in the same frame.
void clear_chat_confirm(App& app) {
    ImGui::TextUnformatted(
        std::string(translate("Erase every public message for everyone? Private conversations stay."))
            .c_str());
    const std::string label = tr("Clear the chat for everyone");
    const bool clicked = ImGui::Button(label.c_str());
    describe_last_item(gui::Context::current(), gui::WidgetKind::Button, label);
    if (!clicked) return;
    auto ports = app::chat_ports(app);
    logic::clear_for_everyone(ports, logic::chat_senders(ports));
    ImGui::CloseCurrentPopup();
}

void more_menu(App& app, bool listener) {
    logic::ChatSide& side = *app.chat;
    auto& radio = app.settings.radio;

    if (menu_item(tr("Change your name or picture"))) {
        // The dialog starts from the saved name and picture and lives in the chat on screen; with
        // no chat shown the item just closes the menu.
        if (side.shown) side.shown->name_dialog.emplace(radio.chat_nick, radio.chat_avatar);
        ImGui::CloseCurrentPopup();
    }

    if (!listener) {
        ImGui::Separator();
        bool changed = false;
        const std::string chat_on = tr("Chat on");
        if (ImGui::Checkbox(chat_on.c_str(), &radio.chat_on)) changed = true;
        describe_last_item(gui::Context::current(), gui::WidgetKind::Checkbox, chat_on, true, radio.chat_on);
        hover_text("Off: listeners can read nothing new and can't write");
        // The group turns the caption and the drop-down into one item, so the hover text below
        // answers over both.
        ImGui::BeginGroup();
        slow_mode_row(radio.chat_slow, changed);
        ImGui::EndGroup();
        hover_text("How long each listener waits between messages");
        // The checkbox and the drop-down have already written their settings; one push then covers
        // either or both, and a frame without a change sends nothing.
        if (changed) {
            app.settings_changed = true;
            auto ports = app::chat_ports(app);
            logic::push_host_chat(ports);
        }
        const std::string clear = tr("Clear for everyone\u2026");
        const bool clear_open = ImGui::BeginMenu(clear.c_str());
        describe_last_item(gui::Context::current(), gui::WidgetKind::Button, clear);
        // Once the submenu is open, the items that follow belong to its window, so the hover text
        // is asked for only while it is closed.
        if (!clear_open) hover_text("Erases every public message from every listener's chat, and their history");
        if (clear_open) {
            clear_chat_confirm(app);
            ImGui::EndMenu();
        }
        if (menu_item(tr("Clear bans"))) {
            // The command and its toast need a station on the air with a running host; otherwise
            // the click only closes the menu.
            if (kestruneplayer::radio::on_the_air(*app.radio) && app.radio->host) {
                app.radio->host->send(ks_stream::host::command::ClearBans{});
                push_toast(app, tr("Bans cleared: everyone removed may come back."));
            }
            ImGui::CloseCurrentPopup();
        }
        hover_text("Everyone you removed from the station may come back now");
    }

    ImGui::Separator();
    if (!side.guest) {
        const std::string join = tr("Join another station's chat\u2026");
        const bool join_open = ImGui::BeginMenu(join.c_str());
        describe_last_item(gui::Context::current(), gui::WidgetKind::Button, join);
        if (join_open) {
            guest_join_dialog(app);
            ImGui::EndMenu();
        }
    } else {
        // A station without a known name is called by the code it was joined with, so the item
        // never reads as leaving nobody.
        std::string name = logic::guest_station_name(side);
        if (name.empty()) name = side.guest->code;
        if (menu_item(tr("Leave {name}'s chat", {{"name", name}}))) {
            auto ports = app::chat_ports(app);
            logic::leave_guest_chat(ports);
            ImGui::CloseCurrentPopup();
        }
        hover_text("The guest's connection closes");
    }

    ImGui::Separator();
    dim_text(tr("What was said is kept only on this computer"));
    const auto folder = logic::chat_folder(app.dirs.data_dir());
    // Points into the chat on screen, or is null when there is none; it is used only within this
    // call. The last argument of `clear_history` tells the two items apart: false for this chat,
    // true for every chat.
    logic::Chat* open = side.shown ? &*side.shown : nullptr;
    if (menu_item(tr("Erase this chat"))) {
        logic::clear_history(folder, open, false);
        ImGui::CloseCurrentPopup();
    }
    if (menu_item(tr("Erase every chat on this computer"))) {
        logic::clear_history(folder, open, true);
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace kestruneplayer::ui::chat
