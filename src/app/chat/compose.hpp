#pragma once
// What the composer's Send does: the conversation's unsent text taken out,
// made one line of at most 500 characters, and sent where it belongs — the
// host's own public message, a listener's or guest's "say", or a private
// message sealed for its person (filed in the conversation as this user's).

#include <cstdint>
#include <functional>
#include <string>

#include "app/chat/chat.hpp"
#include "app/chat/panel_rules.hpp"

namespace kestruneplayer::chat {

struct Sender {
    std::string nick;         // this user's name in the chat
    std::uint8_t avatar = 0;  // and picture
    std::uint64_t now_ms = 0;
};

enum class SendOutcome : std::uint8_t {
    Nothing,       // an empty text, or nobody to send it to
    Kept,          // the private partner is gone: the text stays unsent
    Sent,          // it left (or was filed while nothing could carry it)
    CannotSeal,    // the person can't get private messages (noted)
};

// Sends the chat's unsent text (`draft`) to the conversation on screen.
// The text is taken out of the field whatever follows, except while the
// partner of a private conversation is gone.
SendOutcome send_composed(Chat& chat, const ChatSenders& senders, const Sender& me);

}  // namespace kestruneplayer::chat
