/*
 * Keeps at most two chats alive, one for the station and one for a guest visit, each tied to a
 * link that serves as its history key. On every call pump() works out the two links wanted, moves
 * the existing chats into locals, saves and drops those that no longer match, opens the missing
 * ones and puts them back as shown and parked. Events come before the bot and the bot before
 * finished pictures, since each later step reads what the earlier ones left in the chat. The order
 * matters: while events are handled both places are empty, and bot_ports() needs the shown chat
 * back in its place.
 */
#include "app/chat/pump.hpp"

#include <algorithm>

#include "app/chat/history.hpp"
#include "app/chat/host_chat.hpp"
#include "app/radio/radio_side.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "stream/base64.hpp"
#include "stream/host/host.hpp"
#include "stream/radio/radio.hpp"

namespace kestruneplayer::chat {

namespace {

namespace sr = ks_stream::radio;
using ks_core::text::tr;

// Base64 characters in one picture part. Being a multiple of 4, it cuts the text between whole
// groups, so a full part stands for exactly 9,000 bytes.
inline constexpr std::size_t PART_CHARS = 12000;

// The station chat that should exist now; no key means none. pump() compares both fields, so going
// from hosting to listening on the same link still closes one chat and opens another.
struct Wanted {
    std::optional<std::string> key;
    bool listener = false;
};

// Hosting wins over listening: while the radio is on, a listener's connection isn't looked at,
// even when no link can be made from the settings.
Wanted station_key(const ChatPorts& ports) {
    Wanted w;
    if (ports.radio.radio) {
        const std::string server = sr::server_base(ports.radio_settings.server);
        // Without a server or a code there is no link to name the chat by, so pump() closes a
        // hosted chat that was open.
        if (!server.empty() && !ports.radio_settings.code.empty())
            w.key = sr::listen_link(server, ports.radio_settings.code);
        return w;
    }
    w.listener = true;
    if (ports.radio.listener && ports.radio.listener->chat_open())
        w.key = sr::listen_link(ports.radio.listening_server, ports.radio.listening_to);
    return w;
}

// More than a question: a guest visit that has ended is reported and taken down here. While the
// connection is still being made there is no key, but the guest stays and is asked again on the
// next call.
std::optional<std::string> guest_key(ChatPorts& ports) {
    auto& guest = ports.side.guest;
    if (!guest || !guest->listener) return std::nullopt;
    const auto status = guest->listener->status();
    std::optional<std::string> toast;
    // Refused is tested before removed, so it decides the text when both are set.
    if (const auto* ended = std::get_if<ks_stream::listener::state::Ended>(&status))
        toast = ended->refused   ? tr("{code}'s host turned you away: someone at your address was removed a "
                                      "short while ago.",
                                      {{"code", guest->code}})
                : ended->removed ? tr("{code}'s host removed you from its chat.", {{"code", guest->code}})
                                 : tr("{code} went off the air.", {{"code", guest->code}});
    else if (const auto* stopped = std::get_if<ks_stream::listener::state::Stopped>(&status))
        toast = tr("Couldn't join {code}'s chat: {why}", {{"code", guest->code}, {"why", stopped->reason}});
    if (toast) {
        if (ports.error_notice) ports.error_notice(*toast);
        // Its end waits for its thread.
        auto held = std::make_shared<ks_stream::listener::Listener>(std::move(*guest->listener));
        // The notice was built from the guest's code beforehand, because the code goes with the
        // guest here. The next call finds no guest, which keeps the notice from being shown twice.
        guest.reset();
        if (!app::spawn_task(ports.tasks, "ks-guest-end", [held]() mutable { held.reset(); })) held.reset();
        return std::nullopt;
    }
    if (!guest->listener->chat_open()) return std::nullopt;
    return sr::listen_link(guest->server, guest->code);
}

// The key picks the history file and is what pump() later matches the chat by. A host's own id is
// 0 from the start, while a listener begins with UNKNOWN_ID.
Chat open_chat(ChatPorts& ports, const std::string& key, bool listener, bool guest) {
    Chat chat(listener, key, listener ? UNKNOWN_ID : 0, load_history(chat_folder(ports.data_dir), key),
              ports.clock);
    chat.guest = guest;
    chat.waker = ports.repaint;
    chat.decoder = std::make_shared<pictures::DecodeQueue>(ports.tasks, ports.repaint);
    // Holds the decoder and the clock themselves, not the chat: pump() moves chats between places,
    // and a reference to one would be left dangling. Pictures submitted this way count against the
    // sender's allowance and the default queue limit.
    chat.spawn_picture = [decoder = chat.decoder, clock = chat.clock](std::uint64_t sender,
                                                                      std::vector<std::uint8_t> bytes) {
        return decoder->submit(sender, std::move(bytes), pictures::SHOWN_SIDE, clock->now());
    };
    return chat;
}

// Built afresh for each use, as it carries a pointer to the shown chat that holds only until that
// place changes. Ports left empty get a working default here.
chatbot::BotPorts bot_ports(ChatPorts& ports) {
    const Chat* shown = ports.side.shown ? &*ports.side.shown : nullptr;
    std::function<void(std::string)> post;
    // The function shares ownership of the host, so it can still be called after the radio lets go
    // of it. Without a host it stays empty.
    if (auto host = ports.radio.host)
        post = [host](std::string text) { host->send(ks_stream::host::command::BotSay{std::move(text)}); };
    auto spawn = ports.spawn_bot_request;
    if (!spawn)
        spawn = [tasks = ports.tasks, wake = ports.repaint](chatbot::AiRequest r) {
            return chatbot::spawn_request(std::move(r), tasks, wake);
        };
    auto wall_ns = ports.wall_ns;
    if (!wall_ns)
        wall_ns = [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
        };
    return chatbot::BotPorts{ports.side.bot,
                             ports.chat_settings.bot,
                             ports.radio_settings,
                             shown,
                             shown && !shown->listener && ports.radio.radio.has_value(),
                             std::move(post),
                             ports.current_track,
                             ports.track,
                             ports.key_name,
                             std::move(wall_ns),
                             ports.local_offset_s,
                             ports.error_notice,
                             std::move(spawn)};
}

}  // namespace

// Jobs whose worker is done leave the list first and are sent afterwards. A check that fails drops
// the picture with a line in the chat or a notice; nothing is tried again. pump() calls this for
// the shown chat only, so a parked chat's pictures wait in its list.
void send_finished_pictures(ChatPorts& ports, Chat& chat) {
    std::vector<std::pair<PictureJob, pictures::Prepared>> done;
    for (auto it = chat.picture_shares.begin(); it != chat.picture_shares.end();) {
        std::optional<pictures::Prepared> result;
        const auto status = it->result.try_recv(result);
        if (status == ks_core::RecvStatus::Empty) {
            ++it;
            continue;
        }
        // A status other than Empty without a result, such as a worker that ended without sending,
        // becomes an empty Prepared and is reported below like a picture that can't be shared.
        done.emplace_back(std::move(*it), result ? std::move(*result) : pictures::Prepared{});
        it = chat.picture_shares.erase(it);
    }
    for (auto& [job, prepared] : done) {
        if (!prepared) {
            if (ports.error_notice)
                ports.error_notice(tr("That picture can't be shared: choose a JPEG, PNG or BMP (not too big)."));
            continue;
        }
        const auto [name, avatar] = host_identity(ports);
        if (!chat.open) {
            chat.note_line(tr("The chat is off: the picture wasn't sent."));
            continue;
        }
        // The preparation can finish before the listener has introduced itself to the station, or
        // after the chat was turned off.
        if (chat.listener && !chat.hello_sent) {
            chat.note_line(tr("You aren't in the chat yet: the picture wasn't sent."));
            continue;
        }
        std::string iv;
        std::span<const std::uint8_t> bytes = prepared->jpeg;
        std::vector<std::uint8_t> sealed;
        std::optional<std::pair<std::uint64_t, std::string>> with;
        // The recipient is looked up now and not when the picture was chosen, since the person may
        // have left during the preparation.
        if (job.is_private) {
            const Person* found = chat.find_person(job.to);
            if (!found) {
                chat.note_line(tr("That person isn't in the chat now: the picture wasn't sent."));
                continue;
            }
            const Person to = *found;
            auto seal = ks_stream::e2e::seal_picture(chat.keyring, to, prepared->jpeg);
            if (!seal) {
                chat.note_line(tr("This person can't get private messages."));
                continue;
            }
            iv = std::move(seal->iv);
            sealed = std::move(seal->sealed);
            // From here on the sealed bytes are what gets encoded. Their vector is declared
            // outside this block because the span only points into it.
            bytes = sealed;
            with.emplace(to.id, to.nick);
        }
        const std::string text = ks_stream::base64_encode(bytes);
        // Rounded up: 24,001 characters give (24,001 + 11,999) / 12,000 = 3 parts. Empty text
        // would still count as one.
        const std::size_t parts = std::max<std::size_t>(1, (text.size() + PART_CHARS - 1) / PART_CHARS);
        if (parts > MAX_PICTURE_PARTS) {
            chat.note_line(tr("That picture is too big to send."));
            continue;
        }
        const std::shared_ptr<ks_stream::host::Host> host = ports.radio.host;
        ks_stream::listener::Listener* link = nullptr;
        // A listener's picture must go out on the connection its chat belongs to: the guest's own
        // for a guest chat, the radio's otherwise.
        if (chat.listener) {
            if (chat.guest)
                link = ports.side.guest && ports.side.guest->listener ? &*ports.side.guest->listener : nullptr;
            else
                link = ports.radio.listener ? &*ports.radio.listener : nullptr;
        }
        // The last check before anything is changed. A picture that fails here takes no id and
        // leaves no entry in the log.
        if (chat.listener ? !link : !host) {
            chat.note_line(tr("The picture couldn't be sent: the connection is gone."));
            continue;
        }
        // One id for all the parts, so that they can be told from those of another picture.
        const std::uint32_t id = ++chat.last_picture_id;
        ChatEntry e;
        e.from = chat.own_id();
        e.nick = chat.listener ? name : chat.host_person.nick;
        e.avatar = avatar;
        // Marked as the host's only when public; a private picture from the host carries the
        // recipient in `with` instead.
        e.host = !job.is_private && !chat.listener;
        e.mine = true;
        e.with = with;
        e.picture = prepared->shown;
        e.at = chat.clock->wall_ms();
        chat.push_entry(std::move(e), false);
        // Parts are numbered from 0 and the last is whatever remains: 30,000 characters go out as
        // 12,000, 12,000 and 6,000.
        for (std::size_t i = 0; i < parts; ++i) {
            std::string part = text.substr(i * PART_CHARS, PART_CHARS);
            if (!chat.listener) {
                host->send(ks_stream::host::command::SendPicture{id, static_cast<std::uint16_t>(i),
                                                                 static_cast<std::uint16_t>(parts), std::move(part),
                                                                 job.is_private, job.to, iv});
            } else {
                ks_stream::chat::up::Img img{id, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(parts),
                                             std::move(part), std::nullopt, iv};
                // Only a private picture names a recipient; without one the message is for the
                // whole chat.
                if (job.is_private) img.to = job.to;
                link->send_chat(ks_stream::chat::encode_up(img));
            }
        }
    }
}

void pump(ChatPorts& ports) {
    ChatSide& side = ports.side;
    const std::filesystem::path folder = chat_folder(ports.data_dir);
    // 1, 2: the chats wanted.
    const Wanted station = station_key(ports);
    const std::optional<std::string> guest = guest_key(ports);
    // 3: the chats there are, matched against them.
    const bool guest_was_shown = side.shown && side.shown->guest;
    std::optional<Chat> station_chat, guest_chat;
    // Each chat is either moved out or saved and dropped. Side and key must both match, and a
    // second chat matching the same wish would be closed too.
    for (std::optional<Chat>* place : {&side.shown, &side.parked}) {
        if (!*place) continue;
        Chat& c = **place;
        if (!c.guest && !station_chat && station.key && c.listener == station.listener && c.history_key == *station.key)
            station_chat = std::move(c);
        else if (c.guest && !guest_chat && guest && c.history_key == *guest)
            guest_chat = std::move(c);
        else
            save_history(folder, ports.allowed, c, true);
        // An optional whose content was moved away still counts as filled, so it is emptied
        // explicitly.
        place->reset();
    }
    // 4: the missing ones opened.
    bool station_opened = false, guest_opened_to_show = false;
    if (station.key && !station_chat) {
        station_chat.emplace(open_chat(ports, *station.key, station.listener, false));
        station_opened = true;
    }
    if (guest && !guest_chat) {
        guest_chat.emplace(open_chat(ports, *guest, true, true));
        // The request is read only when the guest chat opens and cleared only once used, so it
        // survives the calls made while the connection is being set up.
        guest_opened_to_show = side.show_guest_request;
    }
    // 5: their events.
    EventLists lists;
    if (station_chat) lists = handle_events(ports, *station_chat);
    if (guest_chat) {
        // The guest chat's names and messages follow the station's in the same lists, so the bot
        // gets one set per call.
        EventLists more = handle_events(ports, *guest_chat);
        for (auto& n : more.joined) lists.joined.push_back(std::move(n));
        for (auto& s : more.said) lists.said.push_back(std::move(s));
    }
    // 6: back into their places.
    const bool show_guest = guest_chat && (guest_was_shown || guest_opened_to_show || !station_chat);
    if (guest_opened_to_show) side.show_guest_request = false;
    // A lone chat always ends up shown: with no station chat a parked guest moves to the front,
    // and with no guest the station is there. Parked is filled only when both exist.
    if (show_guest) {
        side.shown = std::move(guest_chat);
        side.parked = std::move(station_chat);
    } else {
        side.shown = std::move(station_chat);
        side.parked = std::move(guest_chat);
    }
    // 7: the station's settings to the stream host.
    if ((station_opened && ports.radio.radio) || side.resend_request || side.pictures.changed) push_host_chat(ports);
    // 8: the bot's turn.
    chatbot::BotPorts bot = bot_ports(ports);
    // This call's newcomers and messages reach the bot before its step, so that the step can
    // already take them into account.
    chatbot::greet_newcomers(bot, lists.joined);
    for (const auto& [nick, text] : lists.said) chatbot::note_public_message(bot, nick, text);
    chatbot::step(bot);
    // 9: pictures ready to go.
    if (side.shown && !side.shown->picture_shares.empty()) send_finished_pictures(ports, *side.shown);
    // 10: the histories.
    if (side.shown) save_history(folder, ports.allowed, *side.shown, false);
    // These chats go on, hence false; the chat closed in step 3 is saved with true.
    if (side.parked) save_history(folder, ports.allowed, *side.parked, false);
}

// Leaves either a result or a request in flight, not both: when build_request() refuses, its error
// becomes the result and nothing is spawned.
void start_bot_test(ChatPorts& ports, const std::string& question) {
    chatbot::ChatBotState& s = ports.side.bot;
    s.test_result.reset();
    s.test_in_flight.reset();
    chatbot::BotPorts bot = bot_ports(ports);
    auto request = chatbot::build_request(bot, question);
    if (!request) {
        s.test_result = chatbot::BotResult(std::unexpected(std::move(request.error())));
        return;
    }
    s.test_in_flight = bot.spawn(std::move(*request));
}

}  // namespace kestruneplayer::chat
