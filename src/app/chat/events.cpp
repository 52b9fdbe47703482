// The events of one chat: the stream host's for the station hosted here, the
// station's texts for a chat listened to or joined as a guest.

#include <algorithm>

#include "app/chat/host_chat.hpp"
#include "app/chat/pump.hpp"
#include "app/chat/shares.hpp"
#include "app/radio/radio_side.hpp"
#include "core/overloaded.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "stream/base64.hpp"
#include "stream/host/host.hpp"

namespace kestruneplayer::chat {

namespace {

namespace fs = std::filesystem;
namespace hub = ks_stream::host::hub_event;
namespace down = ks_stream::chat::down;
using ks_core::text::tr;

// Builds the log entry for a message from the host or the station. The text is cut to its limit
// before isolate_text runs, the same order as in send_composed, so the limit never cuts into what
// isolate_text returns.
ChatEntry said_entry(const Chat& chat, const ks_stream::chat::Message& m) {
    ChatEntry e;
    e.id = m.id;
    e.from = m.from;
    e.nick = ks_stream::chat::clean_name(m.nick, ks_stream::host::MAX_NICK_CHARS);
    e.text = ks_stream::chat::isolate_text(ks_stream::chat::clean_line(m.text, ks_stream::host::MAX_TEXT_CHARS));
    e.at = m.at;
    e.host = m.host;
    e.bot = m.bot;
    e.avatar = m.avatar;
    e.mine = chat.own_id() == m.from;
    return e;
}

// Gives an empty name for someone no longer in the list, so the notes built from it still appear,
// with a blank where the name goes.
std::string nick_of(const Chat& chat, std::uint64_t id) {
    if (const Person* p = chat.find_person(id)) return p->nick;
    return {};
}

// Finds the guest slot held by this peer. Slots can be empty, so each is tested before it is read;
// the index stays usable only until that guest is dropped.
std::optional<std::size_t> slot_of(const radio::RadioSide& radio, std::uint64_t id) {
    for (std::size_t i = 0; i < radio.guests.size(); ++i)
        if (radio.guests[i] && radio.guests[i]->peer == id) return i;
    return std::nullopt;
}

}  // namespace

// Applies one event from the hosted station to the chat. Names that joined and messages that were
// said are collected in `out` for the caller; everything else changes the chat or the radio's
// guests directly. The event is taken by value so that the handlers can move pictures and lists
// out of it.
void apply_host_event(ChatPorts& ports, Chat& chat, ks_stream::host::HubEvent event, EventLists& out) {
    const std::shared_ptr<ks_stream::host::Host> host = ports.radio.host;
    {
        std::visit(ks_core::Overloaded{
                       [&](hub::Message& m) {
                           const bool own = chat.own_id() == m.message.from;
                           chat.push_entry(said_entry(chat, m.message), !own);
                           // Id 0 is the host. Its messages and the bot's are logged above but
                           // left out of the said list.
                           if (m.message.from != 0 && !m.message.bot)
                               out.said.emplace_back(m.message.nick, m.message.text);
                       },
                       [&](hub::PrivateToHost& m) { chat.receive_private(m.from, m.iv, m.data); },
                       [&](hub::UnpmHost& m) { chat.erased_by_peer(m.from); },
                       [&](hub::Roster& m) {
                           for (auto& nick : chat.apply_roster(std::move(m.people))) out.joined.push_back(std::move(nick));
                       },
                       [&](hub::PicturePart& m) {
                           chat.open_private(m.from, m.id, m.part, m.parts, std::move(m.data), std::move(m.iv),
                                             m.is_private);
                       },
                       [&](hub::Voice& m) {
                           const std::string nick = nick_of(chat, m.id);
                           const auto slot = slot_of(ports.radio, m.id);
                           // Going on the air is noted even without a guest slot, but only a slot
                           // can be marked live. That mark decides the wording when the voice goes
                           // off: a guest who was live is off the air, one who never was has said
                           // no.
                           if (m.on) {
                               chat.add_message(std::nullopt, tr("{nick} is on the air.", {{"nick", nick}}));
                               if (slot) ports.radio.guests[*slot]->live = true;
                           } else if (slot) {
                               // The live mark has to be read before drop_guest is called, since
                               // the slot belongs to the guest being dropped.
                               chat.add_message(std::nullopt,
                                                ports.radio.guests[*slot]->live
                                                    ? tr("{nick} is off the air.", {{"nick", nick}})
                                                    : tr("{nick} said no to going on the air.", {{"nick", nick}}));
                               if (ports.drop_guest) ports.drop_guest(m.id);
                           }
                       },
                       [&](hub::FileRequest& m) {
                           // The id asked for is looked up in the shared list as it is now, so a
                           // file taken off the list since then is no longer found and the request
                           // ends without a note.
                           std::vector<fs::path> paths(ports.radio_settings.shared.begin(),
                                                       ports.radio_settings.shared.end());
                           const auto path = shared_path(paths, m.share_id);
                           if (!path || !path->has_filename() || !host) return;
                           const std::string nick = nick_of(chat, m.from);
                           const bool started = app::spawn_task(
                               ports.tasks, "ks-share",
                               [path = *path, host, person = m.from, id = m.share_id] {
                                   send_share(path, host, person, id);
                               });
                           // Noted only when the task started; a failed start leaves no line
                           // claiming that the file is on its way.
                           if (started)
                               chat.add_message(std::nullopt,
                                                tr("Sending {file} to {nick}.",
                                                   {{"file", ks_core::path_text(path->filename())}, {"nick", nick}}));
                       },
                   },
                   event);
    }
}

namespace {

// A guest chat talks through the guest link, any other listening chat through the radio's own
// listener. Null means that there is no connection now, and listener_texts then skips the whole
// turn.
ks_stream::listener::Listener* link_of(ChatPorts& ports, const Chat& chat) {
    if (chat.guest) {
        if (ports.side.guest && ports.side.guest->listener) return &*ports.side.guest->listener;
        return nullptr;
    }
    return ports.radio.listener ? &*ports.radio.listener : nullptr;
}

}  // namespace

// Applies one decoded message from the station to a chat that is listened to or joined as a guest.
// Handlers may move data out of the message, which is why it is taken by value.
void apply_down(ChatPorts& ports, Chat& chat, ks_stream::chat::Down message) {
    {
        std::visit(
            ks_core::Overloaded{
                [&](down::Welcome& m) {
                    // Until this id is set, introduction() holds back the adult text, and with it
                    // the hello.
                    chat.keyring.set_own_id(m.you);
                    // Compares the old state with the new one, so it must come before the
                    // assignment below. A repeated welcome with the chat still off adds no second
                    // note.
                    if (chat.open && !m.chat)
                        chat.add_message(std::nullopt, tr("The host turned the chat off."));
                    chat.open = m.chat;
                    chat.slow = m.slow;
                    chat.host_person = m.host;
                    // The host is id 0 whatever the station sent, matching what push_host_chat
                    // uses on the hosting side.
                    chat.host_person.id = 0;
                    chat.host_person.nick =
                        ks_stream::chat::clean_name(chat.host_person.nick, ks_stream::host::MAX_NICK_CHARS);
                },
                [&](down::Age&) {
                    // Forgetting both marks makes introduction() send adult and hello again, in
                    // the same turn if the age setting and a name allow it. Until that hello is
                    // queued, send_composed drops public texts.
                    chat.adult_sent = false;
                    chat.hello_sent = false;
                },
                [&](down::Roster& m) { (void)chat.apply_roster(std::move(m.people)); },
                [&](down::Avatars& m) { chat.station_pictures.assign(m.count, nullptr); },
                [&](down::Avatar& m) {
                    // Station pictures are numbered from 48. With 3 slots, 48 to 50 land in slots
                    // 0 to 2, while 47 and 51 are ignored. The first test also keeps the
                    // subtraction from wrapping below zero.
                    if (m.n < 48 || m.n - 48u >= chat.station_pictures.size() || m.data.size() > MAX_PART_CHARS)
                        return;
                    pictures::PictureHandle picture;
                    // Text that isn't base64 leaves the handle empty, and the empty handle is
                    // still stored, replacing whatever the slot held.
                    if (auto bytes = ks_stream::base64_decode(m.data)) {
                        if (chat.decoder)
                            picture = chat.decoder->submit(STATION_PICTURES_SENDER, std::move(*bytes), 128,
                                                           chat.clock->now(), false,
                                                           ks_stream::host::MAX_STATION_PICTURES);
                        else
                            picture = pictures::spawn_worker(std::move(*bytes), 128, ports.tasks, ports.repaint);
                    }
                    chat.station_pictures[m.n - 48u] = std::move(picture);
                },
                [&](down::Img& m) {
                    chat.open_private(m.from, m.id, m.part, m.parts, std::move(m.data), std::move(m.iv), m.is_private);
                },
                [&](down::Msg& m) {
                    const bool own = chat.own_id() == m.message.from;
                    // Our own message coming back means that the station accepted it, so there is
                    // nothing left to restore if a later one is refused.
                    if (own) chat.said.reset();
                    chat.push_entry(said_entry(chat, m.message), !own);
                },
                [&](down::Pm& m) { chat.receive_private(m.from, m.iv, m.data); },
                [&](down::Delete& m) { (void)chat.delete_message(m.id); },
                [&](down::Clear&) {
                    chat.clear_public();
                    chat.add_message(std::nullopt, tr("The host cleared the chat."));
                },
                [&](down::Unpm& m) { chat.erased_by_peer(m.from); },
                [&](down::Slow& m) {
                    // The text refused goes back into the public composer,
                    // unless something new was written there meanwhile.
                    if (chat.said) {
                        // `draft` belongs to the conversation in view. While a private one is
                        // open, the public draft is parked in `drafts` under the empty key, and
                        // the refused text has to go there instead.
                        std::string& field = chat.view ? chat.drafts[std::nullopt] : chat.draft;
                        if (field.empty()) field = std::move(*chat.said);
                        chat.said.reset();
                    }
                    std::optional<std::pair<std::uint64_t, std::string>> with;
                    // The note appears in the conversation on screen, even though the refused text
                    // was a public one.
                    if (chat.view) with.emplace(*chat.view, std::string());
                    chat.add_message(std::move(with),
                                     tr("Slow down: you can write again in {n} s.", {{"n", m.wait}}));
                },
                [&](down::Shares& m) { apply_shares(chat, std::move(m.list)); },
                [&](down::File& m) {
                    // Only a part for which take_file_part returns a value leads to a save.
                    if (auto done = take_file_part(chat, m))
                        save_download(chat, std::move(*done), ports.tasks, ports.downloads);
                },
                [&](down::Voice&) {},
                [&](down::Bye& m) {
                    chat.add_message(std::nullopt,
                                     m.reason == down::BYE_REFUSED
                                         ? tr("The host turned you away: someone at your address was "
                                              "removed a short while ago.")
                                         : tr("The host removed you from the station."));
                },
            },
            message);
    }
}

// Returns the texts that present this user to the station, in the order they must be sent. Both
// can be queued in one call, because the adult mark set by the first step satisfies the second.
// Without a name the hello waits, and a later turn sends it once the settings hold one.
std::vector<std::string> introduction(const ChatPorts& ports, Chat& chat) {
    // "adult" once welcomed, then "hello" with a name.
    const std::string nick = ks_stream::chat::clean_name(ports.radio_settings.chat_nick, 24);
    std::vector<std::string> queued;
    if (ports.radio_settings.chat_age == ks_core::settings::ChatAge::Adult && !chat.adult_sent && chat.own_id()) {
        // Marked when queued, not when delivered, so that the next turn doesn't queue it again.
        chat.adult_sent = true;
        queued.push_back(ks_stream::chat::encode_up(ks_stream::chat::up::Adult{}));
    }
    if (!nick.empty() && chat.adult_sent && !chat.hello_sent) {
        chat.hello_sent = true;
        queued.push_back(ks_stream::chat::encode_up(ks_stream::chat::up::Hello{
            nick, ports.radio_settings.chat_avatar, chat.keyring.public_key_text(), false}));
    }
    return queued;
}

namespace {

// Takes the waiting events from the host and applies them in order; without a running host there
// is nothing to do.
void host_events(ChatPorts& ports, Chat& chat, EventLists& out) {
    if (!ports.radio.host) return;
    for (auto& event : ports.radio.host->take_events()) apply_host_event(ports, chat, std::move(event), out);
}

// Incoming texts are applied before the introduction is built, so a welcome received this turn is
// answered this turn. Texts that don't decode are skipped.
void listener_texts(ChatPorts& ports, Chat& chat) {
    ks_stream::listener::Listener* link = link_of(ports, chat);
    if (!link) return;
    for (const std::string& text : link->take_chat())
        if (auto message = ks_stream::chat::decode_down(text)) apply_down(ports, chat, std::move(*message));
    expire_share_requests(chat);
    for (std::string& text : introduction(ports, chat)) link->send_chat(std::move(text));
}

}  // namespace

// One turn of a chat. Only a hosted chat fills the returned lists; for a listening one they stay
// empty.
EventLists handle_events(ChatPorts& ports, Chat& chat) {
    EventLists out;
    if (!chat.waker) chat.waker = ports.repaint;
    chat.take_worker_notes();
    if (chat.listener)
        listener_texts(ports, chat);
    else
        host_events(ports, chat, out);
    return out;
}

}  // namespace kestruneplayer::chat
