/*
 * Runs the host thread as a loop of passes over one socket and one list of listeners. A pass takes
 * commands, polls address discovery and relay, answers waiting offers, sends sound, runs timers,
 * settles bans, hands chat to the hub, drops listeners that are gone, and then waits briefly for
 * one datagram. Whatever the hub decides comes back as a `HubOutput` that `deliver` spreads to
 * listeners and to the shared events. After queuing something on a connection the code calls
 * `drive`, which takes the transport to send it and tells whether the published list may have
 * changed. `stop` says the goodbyes once the loop ends.
 */
#include "stream/host/host_state.hpp"

#include <algorithm>

#include "core/logging.hpp"
#include "core/overloaded.hpp"
#include "core/text.hpp"
#include "stream/chat/messages.hpp"
#include "stream/rtc/sdp.hpp"

namespace ks_stream::host {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::host">();
}

constexpr std::string_view STOPPED = "The stream has stopped.";

}  // namespace

HostState::HostState(Parts p)
    : commands_(std::move(p.commands)),
      shared_(std::move(p.shared)),
      repaint_(std::move(p.repaint)),
      env_(std::move(p.environment)),
      local_(p.local),
      loopback_only_(p.loopback_only),
      relay_only_(p.relay_only),
      bitrate_(p.bitrate),
      peer_config_(std::move(p.peer_config)),
      rate_(std::move(p.rate)),
      stun_(p.stun_servers, true, env_.now(), env_.stun_resolver),
      meta_(meta_json("", {}, std::nullopt)),
      feed_(std::move(p.feed)),
      buffer_(4096) {
    // The transport starts with the socket alone; a relay client is put in once TURN servers are
    // named.
    transport_.emplace(std::move(p.socket), std::nullopt);
}

HostState::~HostState() {
    // Covers a state that is destroyed without `run` having reached its end, so that waiting
    // offers still get a reply.
    if (!stopped_) stop();
}

std::string HostState::translate_fill(std::string_view english, std::string_view why) const {
    return ks_core::text::fill(ks_core::text::translate(english), {{"why", why}});
}

void HostState::run() {
    while (pass()) {
    }
    stop();
}

ListenerConn* HostState::find(std::uint64_t id) {
    for (auto& l : listeners_)
        if (l->id() == id) return l.get();
    return nullptr;
}

bool HostState::drive(ListenerConn& l, Instant now) {
    return l.drive(now, *transport_, meta_);
}

// One round of the thread's work; false once a stop is asked for. The same `now` serves nearly the
// whole round, so that deadlines set in it agree; it is read afresh only around the wait for a
// datagram.
bool HostState::pass() {
    if (shared_->stop.load()) return false;
    const Instant now = env_.now();
    const Instant close_soon = now + REMOVAL_GRACE;
    const Instant ban_until = now + ADDRESS_BAN;
    changed_ = false;
    meta_changed_ = false;

    {
        // What the commands send goes before the sound.
        rtc::HeldSends held(*transport_);
        for (;;) {
            std::optional<HostCommand> c;
            // Ends the loop when the channel is empty and also when it is closed.
            if (commands_.try_recv(c) != ks_core::RecvStatus::Message) break;
            handle(*c, now, close_soon, ban_until);
        }

        // Built once after all commands are taken: a new title, cover and station name in one pass
        // cost a single message for each listener.
        if (meta_changed_) {
            meta_ = meta_json(station_name_, now_playing_, cover_);
            ++meta_builds_;
            for (auto& l : listeners_) {
                if (!l->meta_open()) continue;
                l->write_meta(meta_);
                if (drive(*l, now)) changed_ = true;
            }
        }
    }

    stun_.poll(now, transport_->socket());
    relay_step(now);

    if (!pending_.empty() && !offers_wait(now)) {
        std::vector<PendingOffer> offers;
        // Swapped out first, so the list is empty before any reply goes out.
        offers.swap(pending_);
        for (PendingOffer& o : offers) o.reply.send(accept_offer(o.sdp, now));
    }

    bool dropped = false;
    {
        rtc::HeldSends held(*transport_);
        station_sound(now);
        guest_sound(now);
        if (handle_timeouts(now)) changed_ = true;

        const std::uint64_t wall = env_.wall_ms();
        std::vector<std::pair<std::uint64_t, Inbound>> collected;
        // Bans come before the hub's work: `collected` holds only messages of listeners that may
        // still speak, and the replies are sent after the walk over the list is done.
        bans(now, collected);
        for (auto& [id, item] : collected) {
            if (item.chat_opened)
                deliver(hub_.greet(id), now);
            else
                deliver(hub_.handle_up(id, item.text, now, wall), now);
        }

        dropped = drop_listeners(now);
    }

    std::optional<std::chrono::nanoseconds> wait;
    // With sound still owed there is no wait at all: `receive` takes a datagram only if one is
    // already there, and the next pass goes on sending.
    if (audio_owed() == 0) {
        Instant deadline = now + LONGEST_WAIT;
        for (const auto& l : listeners_) deadline = std::min(deadline, l->next_timeout());
        const Instant fresh = env_.now();
        // Time spent in this pass is taken off: with the deadline 5 ms after `now` and 2 ms
        // already used, 3 ms are left. A deadline that has passed gives 0, never a negative wait.
        wait = std::clamp<std::chrono::nanoseconds>(deadline - fresh, std::chrono::nanoseconds(0),
                                                    LONGEST_WAIT);
    }
    if (receive(wait)) changed_ = true;

    if (dropped || changed_) publish_listeners();
    return true;
}

// Holds offers back until the addresses an answer should carry are known, since each offer is
// answered just once. A relay still being set up holds them for 3 seconds at most: one started at
// 10 s stops counting at 13 s, and the offers are then answered whatever its state.
bool HostState::offers_wait(Instant now) {
    if (!stun_.settled()) return true;
    const auto& relay = transport_->turn();
    if (relay && (relay->state() == turn::TurnState::Lookup ||
                  relay->state() == turn::TurnState::Allocating))
        return now < relay->started_at() + RELAY_SETTLE;
    return false;
}

void HostState::relay_step(Instant now) {
    auto& relay = transport_->turn();
    if (!relay) {
        shared_->relay.store(static_cast<std::uint8_t>(RelayStatus::None));
        return;
    }
    relay->poll(now, transport_->socket());
    switch (relay->state()) {
        case turn::TurnState::Allocated:
            shared_->relay.store(static_cast<std::uint8_t>(RelayStatus::Ready));
            break;
        case turn::TurnState::Lookup:
        case turn::TurnState::Allocating:
            shared_->relay.store(static_cast<std::uint8_t>(RelayStatus::SettingUp));
            break;
        case turn::TurnState::Off:
            // The client has given up. If the servers it tried are still the wanted ones, or none
            // are wanted, it is reported unreachable; a list that changed while it was at work
            // gets its turn now.
            if (turn_servers_.empty() || turn_servers_ == relay->servers())
                shared_->relay.store(static_cast<std::uint8_t>(RelayStatus::Unreachable));
            else
                restart_relay();
            break;
    }
}

void HostState::restart_relay() {
    auto& relay = transport_->turn();
    if (relay) {
        // Closed through the socket before it is destroyed, while it can still send.
        relay->close(transport_->socket());
        relay.reset();
    }
    relay.emplace(turn_servers_, env_.now(), env_.turn_resolver);
}

void HostState::handle(HostCommand& command, Instant now, Instant close_soon, Instant ban_until) {
    std::visit(
        ks_core::Overloaded{
            [&](command::AnswerOffer& c) { handle_offer(c, now); },
            [&](command::SetNowPlaying& c) {
                // An unchanged value sends nothing, so the caller may repeat the same command
                // freely. The cover and the station name follow the same rule.
                if (c.now_playing == now_playing_) return;
                now_playing_ = std::move(c.now_playing);
                meta_changed_ = true;
            },
            [&](command::SetCover& c) {
                if (c.cover == cover_) return;
                cover_ = std::move(c.cover);
                meta_changed_ = true;
            },
            [&](command::SetStationName& c) {
                if (c.name == station_name_) return;
                station_name_ = std::move(c.name);
                meta_changed_ = true;
            },
            [&](command::SetTurnServers& c) {
                // While a client is being set up or is ready, the new list is only stored;
                // `relay_step` looks at it again once that client is off.
                turn_servers_ = std::move(c.servers);
                auto& relay = transport_->turn();
                if (!relay) {
                    if (!turn_servers_.empty()) restart_relay();
                } else if (relay->state() == turn::TurnState::Off) {
                    // The list it gave up on is not tried again.
                    if (!turn_servers_.empty()) {
                        if (turn_servers_ != relay->servers()) restart_relay();
                    } else {
                        relay->close(transport_->socket());
                        relay.reset();
                    }
                }
            },
            [&](command::SetVoice& c) { set_voice(c, now); },
            [&](command::HostSay& c) { deliver(hub_.host_say(c.text, env_.wall_ms()), now); },
            [&](command::SendPrivate& c) { deliver(hub_.host_pm(c.to, c.iv, c.data), now); },
            [&](command::SetMuted& c) { deliver(hub_.set_muted(c.id, c.on), now); },
            [&](command::RemovePerson& c) { remove_person(c.id, close_soon, ban_until, now); },
            [&](command::DeleteMessage& c) { deliver(hub_.delete_message(c.id), now); },
            [&](command::ClearChat&) {
                HubOutput out;
                // No hub call here: the message is put together by hand and goes through
                // `deliver`, which keeps it to listeners with an open chat that the hub has
                // admitted.
                out.outgoing.push_back({Target::All, 0, chat::encode_down(chat::down::Clear{})});
                deliver(std::move(out), now);
            },
            [&](command::EndPrivate& c) { deliver(hub_.host_unpm(c.id), now); },
            [&](command::ClearBans&) {
                banned_addresses_.clear();
                banned_keys_.clear();
            },
            [&](command::SendPicture& c) {
                deliver(hub_.host_picture(c.id, c.part, c.parts, c.data, c.iv, c.is_private, c.to),
                        now);
            },
            [&](command::BotSay& c) { deliver(hub_.bot_say(c.text, env_.wall_ms()), now); },
            [&](command::SendFile& c) { send_file(c, now); },
            [&](command::ApplyChatSettings& c) {
                deliver(hub_.apply_settings(std::move(c.settings)), now);
            },
        },
        command);
}

void HostState::handle_offer(command::AnswerOffer& c, Instant now) {
    if (offers_wait(now)) {
        // Sdp and reply end are moved into the waiting list; the caller stays blocked in
        // `answer_offer` until `pass` or `stop` replies.
        pending_.push_back({std::move(c.sdp), std::move(c.reply)});
        return;
    }
    c.reply.send(accept_offer(c.sdp, now));
}

void HostState::set_voice(command::SetVoice& c, Instant now) {
    const bool on = c.rings.has_value();
    if (on) {
        const PersonState* e = hub_.entry(c.id);
        // Voice needs a person in the chat who has a microphone; otherwise nothing changes and the
        // hub isn't told.
        if (e == nullptr || !e->person || !e->person->mic) return;  // the rings go with `c`
        ListenerConn* l = find(c.id);
        if (l != nullptr) {
            auto decoder = opus::new_decoder();
            // The encoder is tried only when there is a decoder; otherwise it carries the
            // decoder's error, and the one test below covers both.
            auto encoder =
                decoder
                    ? opus::new_encoder(bitrate_)
                    : std::expected<opus::Encoder, std::string>(std::unexpected(decoder.error()));
            if (!decoder || !encoder) {
                log().warn("listener {}: no voice: {}", c.id,
                           decoder ? encoder.error() : decoder.error());
            } else {
                GuestRings rings = std::move(*c.rings);
                // The guest gets an encoder of its own because the mix it hears leaves out its own
                // voice, so the station's packets can't be shared with it.
                l->guest_voice().emplace(
                    std::move(*decoder),
                    AudioFeed(std::move(rings.guest_mix_out), rate_, std::move(*encoder)),
                    std::move(rings.guest_voice_in));
            }
        }
        c.rings.reset();
    } else if (ListenerConn* l = find(c.id)) {
        // Without a guest voice the listener counts again as one that hears the station's main
        // feed.
        l->guest_voice().reset();
    }
    deliver(hub_.set_voice(c.id, on), now);
}

void HostState::remove_person(std::uint64_t id, Instant close_soon, Instant ban_until,
                              Instant now) {
    HubOutput out = hub_.remove(id);
    // A person without a key can't be banned by key; an empty one would match everyone else
    // without a key.
    if (const PersonState* e = hub_.entry(id); e && e->person && !e->person->key.empty())
        banned_keys_.insert(e->person->key);
    if (ListenerConn* l = find(id)) {
        // Set ahead rather than closed at once: the hub's messages about the removal are delivered
        // below and need the 300 ms to get out.
        l->set_close_at(close_soon);
        // A relay's address stands for many listeners, so banning it would shut out people who did
        // nothing.
        if (l->address() && !l->connection().relayed())
            banned_addresses_[l->address()->ip_text()] = AddressBan{ban_until, now};
    }
    deliver(std::move(out), now);
}

void HostState::send_file(command::SendFile& c, Instant now) {
    for (auto& l : listeners_) {
        if (l->id() != c.id || !l->chat_open()) continue;
        // The file is moved away here, so the loop must end with this listener.
        l->queue_file(std::move(c.file), c.share_id);
        if (drive(*l, now)) changed_ = true;
        return;
    }
}

// Carries out what the hub decided. A message to one listener goes out whether or not it is
// admitted, which lets the hub answer somebody still outside the chat; the wider targets reach
// only open chats of admitted listeners. Each listener is driven right after its message is
// queued.
void HostState::deliver(HubOutput output, Instant now) {
    for (const Outgoing& o : output.outgoing) {
        if (o.target == Target::One) {
            if (ListenerConn* l = find(o.id)) {
                l->queue_chat(o.text, now);
                if (drive(*l, now)) changed_ = true;
            }
            continue;
        }
        for (auto& l : listeners_) {
            if (o.target == Target::AllBut && l->id() == o.id) continue;
            if (!l->chat_open() || !hub_.admitted(l->id())) continue;
            l->queue_chat(o.text, now);
            if (drive(*l, now)) changed_ = true;
        }
    }
    if (output.events.empty()) return;
    {
        std::lock_guard lock(shared_->events_mutex);
        for (HubEvent& e : output.events) shared_->events.push_back(std::move(e));
    }
    // Called once the lock is released, so a callback that reads the events straight away doesn't
    // block on this thread.
    if (repaint_) repaint_();
}

// Works in two steps spread over passes: with nothing owed it encodes new frames and notes who
// should get them; while some are owed it sends them to a limited number of listeners and encodes
// nothing. That keeps one pass short however many are listening, and `packets_` stays unchanged
// until the last listener has been served.
void HostState::station_sound(Instant now) {
    auto hears = [](const ListenerConn& l) {
        // A guest on the air is left out, as it hears its own feed from `guest_sound`; so is a
        // listener being turned away.
        return l.connected_at() && l.audio_ready() && !l.closed() && !l.has_guest_voice() &&
               !l.refused_at();
    };
    if (audio_owed() == 0) {
        const bool active = std::any_of(listeners_.begin(), listeners_.end(),
                                        [&](const auto& l) { return hears(*l); });
        packets_.clear();
        owed_.clear();
        // Ids are kept, not pointers, because a listener may be dropped before its turn comes in a
        // later pass.
        owed_next_ = 0;
        feed_.pump(now, active, packets_);
        if (packets_.empty()) return;
        for (const auto& l : listeners_)
            if (hears(*l)) owed_.push_back(l->id());
        // Encoding is a pass's worth: the sending starts with the next.
        return;
    }
    // A listener that went or stopped hearing since the frames were made
    // is passed over.
    for (std::size_t sent = 0; sent < AUDIO_SENDS_PER_PASS && owed_next_ < owed_.size();) {
        // The position moves on even for a listener that is skipped, while `sent` counts only real
        // sends, so those who left don't use up the pass's share.
        ListenerConn* l = find(owed_[owed_next_++]);
        if (l == nullptr || !hears(*l)) continue;
        for (const Packet& p : packets_) l->write_audio(p, FeedKind::Main, now);
        if (drive(*l, now)) changed_ = true;
        ++sent;
    }
}

void HostState::guest_sound(Instant now) {
    for (auto& l : listeners_) {
        auto& guest = l->guest_voice();
        if (!guest) continue;
        const bool active = l->connected_at() && l->audio_ready() && !l->closed();
        // Each guest has its own feed, filled and sent within the same pass; the packets are
        // cleared below so that none goes out twice.
        guest->feed().pump(now, active, guest->packets());
        for (const Packet& p : guest->packets()) l->write_audio(p, FeedKind::Guest, now);
        if (!guest->packets().empty() && drive(*l, now)) changed_ = true;
        guest->packets().clear();
    }
}

bool HostState::handle_timeouts(Instant now) {
    bool any = false;
    for (auto& l : listeners_) {
        if (l->next_timeout() > now) continue;
        // A failure is only logged: the listener is driven all the same, so that outputs still
        // waiting are taken.
        if (auto r = l->connection().handle_timeout(now); !r)
            log().debug("listener {}: {}", l->id(), r.error());
        if (drive(*l, now)) any = true;
    }
    return any;
}

bool HostState::address_banned(const ListenerConn& l) const {
    if (banned_addresses_.empty() || !l.address() || l.connection().relayed()) return false;
    const auto it = banned_addresses_.find(l.address()->ip_text());
    // Only listeners created since the ban are caught; others already connected from the same
    // address, a household say, stay. With a removal at 100 s, one created at 90 s is left alone,
    // while one created at 400 s is refused. The ban ends at 700 s.
    return it != banned_addresses_.end() && l.created() >= it->second.since;
}

// Called on every pass for a refused listener until it has a closing time. An open chat gets the
// bye first and 300 ms to deliver it; a chat that hasn't opened within 10 seconds of the refusal
// is closed at once.
void HostState::turn_away(ListenerConn& l, Instant now) {
    if (l.chat_open()) {
        // Told why, and closed once the bye is on its way.
        l.queue_chat(chat::encode_down(chat::down::Bye{std::string(chat::down::BYE_REFUSED)}), now);
        if (drive(l, now)) changed_ = true;
        l.set_close_at(now + REMOVAL_GRACE);
        log().info("listener {}: turned away, its address is banned", l.id());
    } else if (now >= *l.refused_at() + REFUSAL_TOLD_WITHIN) {
        l.set_close_at(now);
        log().info("listener {}: turned away without a word, its chat never opened", l.id());
    }
}

void HostState::bans(Instant now, std::vector<std::pair<std::uint64_t, Inbound>>& collected) {
    // Expired address bans go first, so none is applied past its end. Keys carry no end time: they
    // stay banned until the command that clears the bans.
    std::erase_if(banned_addresses_, [&](const auto& entry) { return entry.second.until <= now; });
    for (auto& l : listeners_) {
        // Those already leaving or refused are skipped, which keeps their closing time from being
        // pushed back on each pass.
        if (!l->close_at() && !l->refused_at()) {
            if (address_banned(*l)) {
                l->refuse(now);
            } else if (!banned_keys_.empty()) {
                const PersonState* e = hub_.entry(l->id());
                if (e && e->person && !e->person->key.empty() &&
                    banned_keys_.count(e->person->key) > 0) {
                    // Back in the chat under a key removed before: told so,
                    // as at its removal, and closed once the bye is on its way.
                    l->set_close_at(now + REMOVAL_GRACE);
                    deliver(hub_.remove(l->id()), now);
                }
            }
        }
        if (l->refused_at() && !l->close_at()) turn_away(*l, now);
        // The closing time set at a removal or refusal, in this pass or an earlier one, takes
        // effect here.
        if (l->close_at() && now >= *l->close_at()) l->mark_closed();
        // A listener on its way out, or turned away, is heard no more: what
        // it sent after its removal or ban goes nowhere.
        std::vector<Inbound> inbound = l->take_inbound();
        if (l->close_at() || l->refused_at()) continue;
        // Gathered, not handled here, so that the hub gets the messages only after the whole list
        // has been checked.
        for (Inbound& item : inbound) collected.emplace_back(l->id(), std::move(item));
    }
}

bool HostState::drop_listeners(Instant now) {
    std::vector<std::uint64_t> dropped;
    std::vector<std::unique_ptr<ListenerConn>> kept;
    kept.reserve(listeners_.size());
    for (auto& l : listeners_) {
        const auto reason = l->drop_reason(now);
        if (!reason) {
            // Leaves an empty pointer behind in `listeners_`, so nothing that walks the list,
            // `deliver` included, may run until it is replaced below.
            kept.push_back(std::move(l));
            continue;
        }
        if (*reason == "left" && l->connected_at())
            log().info("listener {} left", l->id());
        else
            log().warn("listener {} {}", l->id(), *reason);
        l->close_dropped(now, *transport_, meta_);
        dropped.push_back(l->id());
    }
    listeners_ = std::move(kept);
    // The hub is told only after the list holds the survivors alone: the news of a departure then
    // reaches those who remain, and no empty pointer is met.
    for (std::uint64_t id : dropped) deliver(hub_.leave(id), now);
    return !dropped.empty();
}

// Returns the answer's SDP or a translated reason for the refusal. The cheap checks on numbers and
// text come first and the peer is made last; a refusal at any step leaves the list of listeners as
// it was.
std::string HostState::accept_offer(std::string_view sdp, Instant now) {
    if (listeners_.size() >= MAX_LISTENERS)
        return std::string(ks_core::text::translate("Too many listeners already."));
    // Offers answered but not yet connected have a lower limit of their own, 16 against 64 in all,
    // so that a burst of unfinished ones can't take every place.
    const auto connecting =
        static_cast<std::size_t>(std::count_if(listeners_.begin(), listeners_.end(), [](auto& l) {
            return !l->connected_at() && !l->closed();
        }));
    if (connecting >= MAX_CONNECTING) {
        log().warn("stream host: {} listeners are still connecting: an offer refused", connecting);
        return std::string(ks_core::text::translate("Too many listeners already."));
    }
    if (!offer_asks_for_opus(sdp))
        return std::string(ks_core::text::translate("The offer doesn't ask for Opus audio."));
    const auto parsed = rtc::parse_sdp(sdp);
    if (!parsed) return translate_fill("That isn't a WebRTC offer: {why}", parsed.error());
    if (!loopback_only_) {
        const auto lan = env_.lan_address ? env_.lan_address() : std::nullopt;
        // The computer may have changed networks since the start, or had none then. Only the
        // address is replaced: the socket is bound to every address, so its port stays valid.
        if (lan && (!local_.is_v4() || !local_.same_ip(*lan))) {
            log().info("stream host: the LAN address is now {}", lan->ip_text());
            const std::uint16_t port = local_.port;
            local_ = *lan;
            local_.port = port;
        }
    }
    auto connection = std::make_unique<PeerConnection>(peer_config_, now);
    const auto& relay = transport_->turn();
    // Added before the answer is made, since the answer is handed over once and has to name the
    // addresses by then.
    if (auto added = rtc::add_candidates(connection->peer(), stun_.public_addresses(),
                                         relay ? &*relay : nullptr, local_, relay_only_);
        !added)
        return std::string(ks_core::text::translate(added.error()));
    auto answer = connection->peer().accept_offer(*parsed);
    if (!answer) return offer_error(answer.error());
    // Taken only after nothing more can be refused, so a failed offer uses up no id.
    const std::uint64_t id = next_listener_++;
    auto l = std::make_unique<ListenerConn>(id, std::move(connection), now);
    drive(*l, now);
    log().info("listener {}: answered its offer", id);
    listeners_.push_back(std::move(l));
    return rtc::stereo_answer(*answer);
}

// Takes at most one datagram and passes it to the listener it belongs to; true when driving that
// listener changed something worth publishing. Without a `wait` it only picks up what has already
// arrived; with one, a command's wake ends the wait early.
bool HostState::receive(std::optional<std::chrono::nanoseconds> wait) {
    const auto got =
        wait ? net::recv_datagram(transport_->socket(), buffer_, *wait, shared_->waker.fd())
             : net::recv_waiting_datagram(transport_->socket(), buffer_);
    if (!got) {
        // A command came: the next pass takes it.
        (void)shared_->waker.woken();
        return false;
    }
    const Instant now = env_.now();
    std::span<const std::uint8_t> contents(buffer_.data(), got->size);
    net::SocketAddress source = got->source;
    // Discovery shares the socket with the listeners, so its replies are picked out before
    // anything is taken for a connection's traffic.
    if (stun_.handle_datagram(contents, source, now)) return false;
    net::SocketAddress destination = local_;
    // Declared out here because `contents` points into it after the unwrapping below; it has to
    // outlive the hand-over to the connection.
    std::optional<std::pair<net::SocketAddress, turn::Bytes>> relayed;
    auto& relay = transport_->turn();
    if (relay && relay->server() && *relay->server() == source) {
        relayed = relay->handle_datagram(contents, now, transport_->socket());
        // Nothing to pass on: the datagram was the relay client's own business, or the relay isn't
        // ready.
        if (!relayed || relay->state() != turn::TurnState::Allocated || !relay->relayed())
            return false;
        // From here on the datagram looks as if it had come straight from the listener to the
        // relayed address, so the search below needs no special case for relays.
        source = relayed->first;
        destination = *relay->relayed();
        contents = relayed->second;
    }
    const auto input = rtc::classify_datagram(contents, source, destination, now);
    if (!input) return false;
    ListenerConn* taker = nullptr;
    // The address a connection already sends to settles most of the traffic cheaply. Only a source
    // that no connection knows, such as a listener still connecting, is offered to each in turn.
    for (auto& l : listeners_) {
        const auto remote = l->connection().remote_address();
        if (remote && *remote == source) {
            taker = l.get();
            break;
        }
    }
    if (taker == nullptr)
        for (auto& l : listeners_)
            if (l->connection().accepts(*input)) {
                taker = l.get();
                break;
            }
    if (taker == nullptr) return false;
    if (auto r = taker->connection().handle_input(*input); !r)
        log().debug("listener {}: {}", taker->id(), r.error());
    return drive(*taker, now);
}

// Gives the handle a fresh copy of the connected listeners, without those closed or refused. It
// may be called when nothing visible changed: the list is compared first, and the UI is asked for
// a frame only if an id or an address differs.
void HostState::publish_listeners() {
    std::vector<ListenerInfo> list;
    for (const auto& l : listeners_)
        if (!l->closed() && l->address() && l->connected_at() && !l->refused_at())
            list.push_back({*l->address(), l->id(), *l->connected_at()});
    bool replaced = false;
    {
        std::lock_guard lock(shared_->listeners_mutex);
        const auto& old = shared_->listeners;
        const bool same = old.size() == list.size() &&
                          std::equal(old.begin(), old.end(), list.begin(), [](auto& a, auto& b) {
                              return a.id == b.id && a.addr == b.addr;
                          });
        if (!same) {
            shared_->listeners = std::move(list);
            replaced = true;
        }
    }
    // After the lock, as in `deliver`, so that the callback can read the list.
    if (replaced && repaint_) repaint_();
}

void HostState::stop() {
    // Both `run` and the destructor may come here; the goodbyes are said once.
    if (stopped_) return;
    stopped_ = true;
    // Their callers are blocked waiting for a reply, so they are told now rather than left to time
    // out.
    for (PendingOffer& o : pending_) o.reply.send(std::string(ks_core::text::translate(STOPPED)));
    pending_.clear();
    const Instant deadline = env_.now() + STOP_WITHIN;
    std::vector<bool> done(listeners_.size(), false);
    for (;;) {
        const Instant now = env_.now();
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (done[i]) continue;
            ListenerConn& l = *listeners_[i];
            Connection& c = l.connection();
            if (!c.alive()) {
                done[i] = true;
            } else if (!l.connected_at()) {
                // With no connection made yet there is nobody to say goodbye to.
                c.disconnect();
                done[i] = true;
            } else if (c.close()) {
                // Sends the goodbyes, then runs the timers once; the drive at the end of the loop
                // body sends what that brought out. A `close` that fails leaves the listener
                // undone, to be tried again next round.
                drive(l, now);
                (void)c.handle_timeout(now);
                done[i] = true;
            }
            drive(l, now);
        }
        // With no listeners the test holds at once and nothing is waited for; otherwise the rounds
        // end after 500 ms even if somebody isn't done.
        if (std::all_of(done.begin(), done.end(), [](bool d) { return d; }) ||
            env_.now() >= deadline)
            break;
        handle_timeouts(env_.now());
        // A short wait of 2 ms lets replies in between rounds without using up the time allowed.
        receive(std::chrono::milliseconds(2));
    }
    // Emptied before publishing, so the handle's last list shows nobody connected.
    listeners_.clear();
    publish_listeners();
    if (auto& relay = transport_->turn()) {
        // The relay goes last, because goodbyes to listeners behind it travel through it.
        relay->close(transport_->socket());
        relay.reset();
    }
    log().info("stream host stopped");
}

}  // namespace ks_stream::host
