/*
 * Fills the centre of the panel with one of three views: the shares, the people list or the
 * message log, tested in that order. The rows are drawn by the callbacks in `parts`, which may be
 * empty, inside scrolling child areas. What the share rows ask for comes back as a value and is
 * carried out once their area is closed, after looking the chat up again.
 */
#include "app/ui/chat/centre_view.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>

#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/chat_ports.hpp"
#include "app/chat/chat_files.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
namespace logic = kestruneplayer::chat;
using ks_core::text::translate;

namespace {

void dim_paragraph(std::string_view english) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(theme::active_palette().text_dim));
    ImGui::PushTextWrapPos(0.0f);
    kestruneplayer::ui::text_unformatted(translate(english));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Rebuilt from the paths in the settings on every call, so the host's list has no second copy to
// keep in step.
std::vector<ks_stream::chat::Share> host_shares(const App& app) {
    std::vector<std::filesystem::path> paths;
    for (const auto& p : app.settings.radio.shared) paths.emplace_back(p);
    std::vector<ks_stream::chat::Share> out;
    for (const logic::ShareEntry& e : logic::share_entries(paths)) out.push_back({e.id, e.name, e.size});
    return out;
}

void shares_view(App& app, gui::Ui& ui, logic::Chat& chat, const PanelParts& parts) {
    const bool listener = chat.listener;
    const std::vector<ks_stream::chat::Share> shares = listener ? chat.shares : host_shares(app);
    ImGui::Dummy({0.0f, 4.0f});
    dim_paragraph(listener ? "The station shares these: a download comes straight from the station into "
                             "your Downloads folder."
                           : "Shared with your listeners: they download these from the chat, straight "
                             "from this computer, while you're on air. To share a track, open its menu "
                             "on the playlist.");
    ImGui::Dummy({0.0f, 6.0f});
    if (shares.empty()) {
        dim_paragraph("Nothing shared right now.");
        return;
    }
    if (!parts.share_rows) return;
    const ImVec2 size = ImGui::GetContentRegionAvail();
    // The size is kept at 1 or more because ImGui reads 0 as "all the space left" and a negative
    // size as a distance from the far edge.
    ImGui::BeginChild("chat-shares", {std::max(size.x, 1.0f), std::max(size.y, 1.0f)}, false);
    gui::Ui rows(ui.ctx());
    const ShareRowRequests asked = parts.share_rows(app, rows, shares, listener);
    ImGui::EndChild();
    // The rows' requests, while the chat is still there.
    logic::Chat* still = app.chat->shown ? &*app.chat->shown : nullptr;
    // The row callback gets the whole App, so `chat` from before the call isn't relied on here;
    // the fresh pointer is null when no chat is shown any more.
    if (!still) return;
    auto ports = app::chat_ports(app);
    // The role is read from the fresh chat, not from `listener`: a download is carried out for a
    // listener and a stop for the host, so a request whose chat has changed role is dropped.
    if (asked.download && still->listener)
        logic::request_download(*still, logic::chat_senders(ports), *asked.download);
    if (asked.stop && !still->listener) logic::stop_sharing(ports, *asked.stop);
}

void message_list(App& app, gui::Ui& ui, logic::Chat& chat, const PanelParts& parts) {
    // Each conversation keeps its own scroll place.
    const std::string id = chat.view ? "chat-log-" + std::to_string(*chat.view) : std::string("chat-log");
    const ImVec2 size = ImGui::GetContentRegionAvail();
    ImGui::BeginChild(id.c_str(), {std::max(size.x, 1.0f), std::max(size.y, 1.0f)}, false);
    // Scrolled to the end, the end stays in view as entries arrive.
    const bool follow = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    if (parts.conversation) {
        gui::Ui rows(ui.ctx());
        parts.conversation(app, rows);
    }
    // Aims at the cursor below the last row. ImGui's scroll limit still comes from the frame
    // before, so with a limit of 500 a scroll of 499 or more counts as the end, even though a new
    // entry was just drawn beneath it.
    if (follow) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

}  // namespace

void centre_view(App& app, gui::Ui& ui, bool listener, bool people, bool wide, const PanelParts& parts) {
    logic::Chat* chat = app.chat->shown ? &*app.chat->shown : nullptr;
    if (chat && chat->shares_shown) {
        shares_view(app, ui, *chat, parts);
        return;
    }
    // When wide, the caller draws the people in the side panel, so the flag takes the centre only
    // in a narrow panel; the last argument, false, tells the roster it isn't at the side.
    if (people && !wide) {
        if (parts.roster) parts.roster(app, ui, listener, false);
        return;
    }
    if (!chat) return;
    message_list(app, ui, *chat, parts);
}

}  // namespace kestruneplayer::ui::chat
