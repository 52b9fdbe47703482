#pragma once
// The chat's per-frame work on the UI thread: which chats are wanted (the
// station hosted or listened to, and a chat joined as a guest), opening them
// with their history and closing them with a last save, the events of the
// stream host or the texts of the station applied to each, the bot's turn,
// the pictures ready to be sent, and the history saves. Nothing in it waits.

#include <string>
#include <utility>
#include <vector>

#include "app/chat/chat_side.hpp"
#include "stream/host/chat_hub.hpp"

namespace kestruneplayer::chat {

// What the handling of one chat's events gives the bot: the names of those
// who joined, and the listeners' public messages (nick, text).
struct EventLists {
    std::vector<std::string> joined;
    std::vector<std::pair<std::string, std::string>> said;
};

EventLists handle_events(ChatPorts& ports, Chat& chat);
// One event of the stream host, for the station hosted here.
void apply_host_event(ChatPorts& ports, Chat& chat, ks_stream::host::HubEvent event, EventLists& out);
// One message of the station, for a chat listened to or joined as a guest.
void apply_down(ChatPorts& ports, Chat& chat, ks_stream::chat::Down message);
// What a listener sends to introduce itself now ("adult", "hello").
std::vector<std::string> introduction(const ChatPorts& ports, Chat& chat);

// Sends the pictures of the shown chat whose preparation finished.
void send_finished_pictures(ChatPorts& ports, Chat& chat);

void pump(ChatPorts& ports);

// The bot settings' Test: the last result forgotten, then the question asked
// with the bot's settings as they are (an earlier Test's answer no longer
// awaited), or the reason it can't be asked as the result at once.
void start_bot_test(ChatPorts& ports, const std::string& question);

}  // namespace kestruneplayer::chat
