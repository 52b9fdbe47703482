/*
 * Draws the radio menu anew on each call, straight from the radio side's state and the settings,
 * so nothing about the menu itself is kept between frames. The sections run from the user's own
 * station through listening and the public list to the chat switch. A click calls the matching
 * operation on the side with the ports made for this frame. Where an operation returns a refusal,
 * its text becomes an error toast. Two local helpers draw the clickable rows and the dim text
 * lines.
 */
#include "app/ui/radio/radio_menu.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <string>

#include "app/app/app.hpp"
#include "app/app/radio_ports.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/small_widgets.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "stream/radio/radio.hpp"

namespace kestruneplayer::ui::radio {

namespace gui = ks_platform::gui;
namespace logic = kestruneplayer::radio;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// `keep_open`: the menu stays open after the click (what it starts shows in
// the menu).
bool menu_button(gui::Ui& menu, const std::string& label, bool keep_open = false, bool enabled = true) {
    // BeginDisabled and EndDisabled must pair, so both test the same flag, which does not change
    // in between.
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked =
        ImGui::Selectable(label.c_str(), false, keep_open ? ImGuiSelectableFlags_DontClosePopups : 0);
    if (!enabled) ImGui::EndDisabled();
    describe_last_item(menu.ctx(), gui::WidgetKind::Button, label, enabled);
    // A disabled row never reports a click, so callers need no check of their own.
    return clicked && enabled;
}

// The menu's texts keep to this width: a station's title, as long as its
// stream or the radio server makes it, is cut to one line with "…" (as the
// listen page cuts it), other texts wrap.
constexpr float TEXT_WIDTH = 340.0f;

// Palette channels run from 0 to 255 while ImGui wants 0 to 1, hence the division: 51 becomes 0.2.
// The colour and the wrap position are pushed onto ImGui's stacks, so each push needs its pop
// before returning.
void dim_line(const std::string& text, bool one_line = false) {
    const auto& p = theme::active_palette();
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(p.text_dim.r / 255.0f, p.text_dim.g / 255.0f,
                                                p.text_dim.b / 255.0f, 1.0f));
    if (one_line) {
        kestruneplayer::ui::text_unformatted(kestruneplayer::ui::elide_for_imgui(text, TEXT_WIDTH));
    } else {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + TEXT_WIDTH);
        kestruneplayer::ui::text_unformatted(text);
        ImGui::PopTextWrapPos();
    }
    ImGui::PopStyleColor();
}

}  // namespace

void show_radio_menu(App& app) {
    gui::Ui menu;
    logic::RadioSide& side = *app.radio;
    auto ports = app::radio_ports(app);
    // Popped at the very end, so an early return added in between would leave the width on ImGui's
    // stack.
    ImGui::PushItemWidth(260.0f);

    dim_caption(menu, translate("Your station"));
    if (const auto status = logic::status_text(side, logic::StatusPart::Station)) dim_line(*status);
    if (logic::on_the_air(side)) {
        dim_line(tr("Code {code}", {{"code", app.settings.radio.code}}));
        // The link listeners open, for the station to hand out.
        if (menu_button(menu, tr("Copy listen link"))) {
            const std::string link = ks_stream::radio::listen_link(app.settings.radio.server, app.settings.radio.code);
            ImGui::SetClipboardText(link.c_str());
            push_toast(app, tr("Listen link copied: {link}", {{"link", link}}));
        }
        if (menu_button(menu, tr("Go off the air"))) {
            logic::go_off_air(side, ports, &app.settings.inputs);
            ImGui::CloseCurrentPopup();
        }
    } else {
        const std::string name = app.settings.radio.name.empty()
                                     ? std::string(translate("(no name yet)"))
                                     : app.settings.radio.name;
        dim_line(
            tr("{name} on {server}", {{"name", name},
                                      {"server", app.settings.radio.server.empty()
                                                     ? std::string(translate("no radio server yet"))
                                                     : app.settings.radio.server}}));
        if (menu_button(menu, tr("Go on the air"))) {
            (void)logic::go_on_air(side, ports);
            ImGui::CloseCurrentPopup();
        }
    }

    ImGui::Separator();
    dim_caption(menu, translate("Listen"));
    const std::string hint = "G3F8X-1IA8G";
    // With this flag the field returns true only when Enter is pressed, not on each edit. The text
    // lands in the side's typed_code, which the button below reads too, so both ways submit the
    // same string.
    const bool entered =
        ImGui::InputTextWithHint("##radio-listen-code", hint.c_str(), &side.typed_code,
                                 ImGuiInputTextFlags_EnterReturnsTrue);
    describe_last_item(menu.ctx(), gui::WidgetKind::TextEdit,
                       translate("Station code or listen link"));
    if (ImGui::IsItemHovered())
        show_hover_text(std::string(translate("A station's code, or its listen link")));
    if (const auto status = logic::status_text(side, logic::StatusPart::Listening))
        dim_line(*status, std::holds_alternative<ks_stream::listener::state::Listening>(side.listener->status()));
    // The button stands first in the condition on purpose: the other way round, the frame in which
    // Enter is pressed would skip drawing it. Enter is not a click on a row, so the popup has to
    // be closed explicitly on success; after a refusal by Enter it stays open for correcting the
    // code.
    if (menu_button(menu, tr("Listen by code")) || entered) {
        if (auto refused = logic::listen(side, ports, side.typed_code))
            push_error_toast(app, std::move(*refused));
        else
            ImGui::CloseCurrentPopup();
    }
    // Here the check comes first, so the row is left out altogether when there is nothing to tune
    // in to again.
    if (logic::can_tune_in_again(side) && menu_button(menu, tr("Tune in again"))) {
        if (auto refused = logic::tune_in_again(side, ports))
            push_error_toast(app, std::move(*refused));
        ImGui::CloseCurrentPopup();
    }
    if (side.listener && menu_button(menu, tr("Stop listening"))) {
        logic::stop_listening(side, ports);
        ImGui::CloseCurrentPopup();
    }

    ImGui::Separator();
    dim_caption(menu, translate("Public stations"));
    // Called on every frame the menu is drawn, before the button and the list read the side's
    // station fields, so they show the state this call leaves behind.
    logic::follow_server(side, ports);
    // Keeps the menu open, since the result appears in the list below. While a search is loading
    // the row is disabled, so a second click cannot start another one.
    if (menu_button(menu, side.stations_loading ? tr("Looking…") : tr("Look for stations"), true,
                    !side.stations_loading))
        logic::refresh_stations(side, ports);
    if (side.stations_error) dim_line(*side.stations_error);
    if (!side.stations_loading && !side.stations_error && side.stations.empty())
        dim_line(tr("No station listed yet"));
    for (const auto& s : side.stations) {
        std::string label = s.name.empty() ? s.code : s.name;
        if (!s.now.title.empty()) label += " · " + s.now.title;
        // The listener count is measured first and its width taken off the limit, so a long title
        // is cut but the count stays whole. A count 100 wide leaves 240 for the name and title.
        const std::string count = tr(" ({n} listening)", {{"n", s.listeners}});
        label = kestruneplayer::ui::elide_for_imgui(label, TEXT_WIDTH - ImGui::CalcTextSize(count.c_str()).x) + count;
        // ImGui derives a row's identity from its label; the station code keeps two stations with
        // the same name and count apart.
        ImGui::PushID(s.code.c_str());
        if (menu_button(menu, label)) {
            if (auto refused = logic::listen(side, ports, s.code))
                push_error_toast(app, std::move(*refused));
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopID();
    }

    // The chat panel, shown or hidden; it has something to show only while
    // on the air or listening.
    ImGui::Separator();
    const bool chat_open = app.chat->shown.has_value();
    const auto unread = kestruneplayer::chat::hidden_unread(*app.chat, app.settings.ui.chat_panel);
    const std::string chat_label =
        unread ? tr("Chat ({n})", {{"n", *unread}}) : tr("Chat (while on air or listening)");
    // Ticked only when the panel is both wanted in the settings and has a chat to show.
    const bool shown = app.settings.ui.chat_panel && chat_open;
    const bool picked = ImGui::MenuItem(chat_label.c_str(), nullptr, shown, chat_open);
    describe_last_item(menu.ctx(), gui::WidgetKind::Checkbox, chat_label, chat_open, shown);
    if (picked) {
        // The item can be picked only while a chat is open, and then the tick equals the setting,
        // so negating it flips the setting.
        app.settings.ui.chat_panel = !shown;
        app.settings_changed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::PopItemWidth();
}

}  // namespace kestruneplayer::ui::radio
