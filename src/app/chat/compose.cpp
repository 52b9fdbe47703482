/*
 * Takes a chat's draft and routes it by two facts: whether a private conversation is in view, and
 * whether the chat belongs to a listener or to the host. Public texts go out through a callback
 * and aren't filed here, because events.cpp files them when they come back as messages. Private
 * texts are sealed first, then filed as an own entry, then handed over. The partner is looked up
 * before the draft is emptied, so a missing one costs no text.
 */
#include "app/chat/compose.hpp"

#include <utility>

#include "core/text.hpp"
#include "stream/chat/messages.hpp"
#include "stream/e2e/keyring.hpp"

namespace kestruneplayer::chat {

namespace up = ks_stream::chat::up;

SendOutcome send_composed(Chat& chat, const ChatSenders& senders, const Sender& me) {
    const Person* person = nullptr;
    if (chat.view) {
        person = chat.find_person(*chat.view);
        // Nobody to send it to: the text waits in the field.
        if (!person) return SendOutcome::Kept;
    }
    const std::string text = ks_stream::chat::clean_line(std::exchange(chat.draft, {}), 500);
    if (text.empty()) return SendOutcome::Nothing;

    if (!chat.view) {
        if (!chat.listener) {
            if (!senders.host_say) return SendOutcome::Nothing;
            senders.host_say(text);
            return SendOutcome::Sent;
        }
        const auto& send = senders.chat_sender(chat);
        // A listener can speak only after introduction() has queued its hello; until then the text
        // is dropped.
        if (!chat.hello_sent || !send) return SendOutcome::Nothing;
        send(ks_stream::chat::encode_up(up::Say{text}));
        // Remembered until the station's answer: the message coming back clears it, a Slow puts it
        // back in the public composer.
        chat.said = text;
        return SendOutcome::Sent;
    }

    const Person to = *person;  // the list may change below
    auto sealed = ks_stream::e2e::seal_private(chat.keyring, to, text, me.now_ms);
    if (!sealed) {
        chat.note_line(ks_core::text::tr("This person can't get private messages."));
        return SendOutcome::CannotSeal;
    }
    ChatEntry mine;
    mine.text = ks_stream::chat::isolate_text(text);
    mine.at = me.now_ms;
    mine.mine = true;
    mine.host = !chat.listener;
    mine.with.emplace(to.id, to.nick);
    mine.avatar = me.avatar;
    mine.nick = chat.listener ? me.nick : chat.host_person.nick;
    chat.push_entry(std::move(mine), false);
    if (chat.listener) {
        if (const auto& send = senders.chat_sender(chat))
            send(ks_stream::chat::encode_up(up::Pm{to.id, std::move(sealed->iv), std::move(sealed->data)}));
    } else if (senders.host_private) {
        senders.host_private(to.id, std::move(sealed->iv), std::move(sealed->data));
    }
    return SendOutcome::Sent;
}

}  // namespace kestruneplayer::chat
