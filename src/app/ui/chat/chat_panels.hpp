#pragma once
// The chat panel's pieces that work on the application: the people list in
// its scroll area "chat-roster" with what its requests do, the private
// conversation's rows "chat-pm" with the erase for both, the conversation's
// messages with what their menu does, the composer with what it asks for,
// and the enlarged picture.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/chat/chat.hpp"
#include "app/chat/compose.hpp"
#include "app/ui/chat/composer.hpp"
#include "app/ui/chat/message_list.hpp"
#include "app/ui/chat/people_list.hpp"
#include "platform/gui/ui.hpp"
#include "stream/host/host.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::chat {

// What the people list's requests reach.
struct RosterPorts {
    // The running stream host's commands; empty while it doesn't run.
    std::function<void(ks_stream::host::HostCommand)> host;
    // Ends a person's guest voice (nothing when they hold no slot).
    std::function<void(std::uint64_t person)> drop_guest;
    // Gives a person the first free guest slot and asks them; none when
    // every slot is taken.
    std::function<std::optional<std::size_t>(const Person& person)> put_on_air;
    std::function<void(std::string)> toast;
};

// Carries out the people list's requests on the chat. `centre`: the list
// stands in place of the conversation (the narrow layout), which a write
// to closes.
void apply_roster_requests(kestruneplayer::chat::Chat& chat, const RosterRequests& requests, RosterPorts& ports,
                           bool centre);

// The people list of the shown chat with its header, in "chat-roster".
void roster_panel(App& app, ks_platform::gui::Ui& ui, bool listener, bool side_panel);

// The rows above a private conversation, and the erase for both.
void private_panel(App& app, ks_platform::gui::Ui& ui);

// The messages of the conversation on screen, and what their menu asks.
void conversation_view(App& app, ks_platform::gui::Ui& ui);

// The composer of the shown chat, then what it asks for: the name step,
// the text sent, a picture shared or chosen.
void composer_row(App& app, ks_platform::gui::Ui& ui);

// Sends the unsent text of the chat's conversation on screen.
void send_message(App& app, kestruneplayer::chat::Chat& chat);

// The enlarged picture over the window while one is open.
void picture_viewer(App& app);

// The chat panel's state that lives between frames: the picture open in
// the viewer, the messages' wrapped heights and the way to the clipboard.
struct ChatViewState {
    PictureHandle viewer;
    MessageListState messages;
    // The picture on the clipboard (the window's; empty without one). It
    // is read on a background task, never in the frame.
    ClipboardPicture clipboard;
    // A paste is reading the clipboard.
    bool pasting = false;
};
ChatViewState& chat_view_state(App& app);

// Reads the copied picture on a background task (its owner may take up to
// 1.5 s to answer) and, on the frame after, shares it in the conversation
// shown when the paste was asked (`is_private`, `to`), or says none is
// copied when the paste came from the menu. One paste at a time.
void paste_picture(App& app, PasteFrom from, bool is_private, std::uint64_t to);

}  // namespace kestruneplayer::ui::chat
