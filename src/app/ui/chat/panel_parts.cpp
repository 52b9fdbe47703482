/*
 * Fills the table of drawing functions the chat panel works from, and adapts two of them to the
 * panel's plainer types. The share rows and the name dialog each get a short-lived structure built
 * from the App, are drawn, and have their outcome turned into the panel's own answer. Nothing is
 * kept here between frames except the table itself.
 */
#include "app/ui/chat/panel_parts.hpp"

#include "app/app/app.hpp"
#include "app/app/chat_ports.hpp"
#include "app/chat/chat_side.hpp"
#include "app/chat/host_chat.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/ui/chat/chat_panels.hpp"
#include "app/ui/chat/identity_dialog.hpp"
#include "app/ui/chat/shares_list.hpp"

namespace kestruneplayer::ui::chat {

namespace {

namespace logic = kestruneplayer::chat;

// Transfer progress is passed as pointers into the chat on screen, good for this call only; with
// no chat shown the rows get no transfers at all.
ShareRowRequests share_rows(App& app, ks_platform::gui::Ui& ui, std::span<const ks_stream::chat::Share> shares,
                            bool listener) {
    std::optional<ShareTransfers> transfers;
    if (app.chat->shown)
        transfers = ShareTransfers{&app.chat->shown->downloads, &app.chat->shown->asked,
                                   &app.chat->shown->fetched};
    ShareRequests asked;
    shares_list(ui, shares, listener, transfers, asked);
    return {asked.stop_sharing, asked.download};
}

// `pictures` is how many station pictures the dialog may offer: a listener's chat counts those it
// received, the host's side counts its own only while sharing them is switched on, and otherwise
// it stays 0.
NameAnswer name_dialog(App& app, ks_platform::gui::Ui& ui, std::string& name, std::uint8_t& picture,
                       bool name_required) {
    const logic::Chat* chat = app.chat->shown ? &*app.chat->shown : nullptr;
    std::size_t pictures = 0;
    if (chat && chat->listener) {
        pictures = chat->station_pictures.size();
    } else if (app.settings.chat.share_avatars) {
        auto ports = app::chat_ports(app);
        pictures = logic::station_pictures(ports).shown.size();
    }
    IdentityEdit edit{name, picture, name_required,
                      name_required && ks_stream::chat::clean_name(app.settings.radio.chat_nick, logic::NAME_CHARS).empty(),
                      IdentityOutcome::Open};
    identity_dialog(ui, edit, pictures);
    // Written back whatever the outcome, so half-typed text is still there in the next frame.
    name = std::move(edit.name);
    picture = edit.picture;
    switch (edit.outcome) {
        case IdentityOutcome::Cancelled:
            return NameAnswer::Cancel;
        case IdentityOutcome::Confirmed:
            return NameAnswer::Done;
        case IdentityOutcome::Open:
            break;
    }
    return NameAnswer::Editing;
}

}  // namespace

// Built on the first call and shared afterwards. The entries follow the field order of
// `PanelParts`; the private panel, composer and conversation have the same signature, so swapping
// them would still compile.
const PanelParts& panel_parts() {
    static const PanelParts parts{roster_panel, private_panel, composer_row, conversation_view,
                                  share_rows,   name_dialog,   picture_viewer};
    return parts;
}

}  // namespace kestruneplayer::ui::chat
