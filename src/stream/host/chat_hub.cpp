/*
 * Each public operation checks its input, changes the state, and returns a HubOutput for the
 * caller to deliver and act on; nothing is sent from here. Listener texts all enter through
 * handle_up, which spends the message allowance, decodes, handles the adult statement, turns away
 * whoever has not made it, and then passes the message to one private handler. The handlers share
 * the per-listener entries in people_: hello fills in the person that most others require, and
 * check_rate keeps the times of counted actions. Commands from the host's side skip those limits.
 * Announcements are built from the state as it stands, so each change is made before roster or
 * welcome is called.
 */
#include "stream/host/chat_hub.hpp"

#include <algorithm>
#include <limits>

#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "stream/base64.hpp"

namespace ks_stream::host {

namespace {

// 21 characters, a space and a number of up to two digits make 24, which is MAX_NICK_CHARS.
constexpr std::size_t UNIQUE_STEM_CHARS = 21;
constexpr std::size_t PUBLIC_KEY_BYTES = 65;

// Whole seconds to wait for `left`, rounded up, at least 1, saturating.
std::uint32_t wait_seconds(HubClock::duration left) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    if (ns <= 0) return 1;
    const std::int64_t s = (ns + 999'999'999) / 1'000'000'000;
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(s, 1, std::numeric_limits<std::uint32_t>::max()));
}

// Counts decoded characters, not bytes, so a cut never falls inside a character that decoded
// whole. A decoded length of 0 is taken as one byte, without which the loop would stand still.
std::string first_chars(std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0, count = 0; i < text.size() && count < n; ++count) {
        const auto ch = ks_core::decode_utf8(text, i);
        const std::size_t length = ch.length == 0 ? 1 : ch.length;
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// Checks the form alone: Base64 of 65 bytes, the first of them 4. hello stores an empty key when
// this fails and still accepts the person.
bool valid_key(std::string_view key) {
    const auto bytes = base64_decode(key);
    return bytes && bytes->size() == PUBLIC_KEY_BYTES && bytes->front() == 4;
}

// Only the decoded length is checked, 12 bytes; relay_picture asks this of private parts, while
// public ones must carry no nonce at all.
bool nonce_ok(std::string_view iv) {
    const auto bytes = base64_decode(iv);
    return bytes && bytes->size() == 12;
}

void to_one(HubOutput& out, std::uint64_t id, const chat::Down& message) {
    out.outgoing.push_back({Target::One, id, chat::encode_down(message)});
}
// The text is encoded once however many listeners there are. The id means nothing for Target::All
// and is left at 0.
void to_all(HubOutput& out, const chat::Down& message) {
    out.outgoing.push_back({Target::All, 0, chat::encode_down(message)});
}

// Events are made in place: moved into a vector of variants GCC takes
// them for maybe uninitialised.
template <typename E>
void emit(HubOutput& out, E event) {
    out.events.emplace_back(std::in_place_type<E>, std::move(event));
}

chat::down::Slow slow(std::uint32_t wait) {
    return chat::down::Slow{wait};
}

}  // namespace

std::string listener_nick(std::string_view nick) {
    // No length limit yet: the cut to 24 comes after the leading characters are dropped, so they
    // do not use up room in the name.
    const std::string text = chat::clean_name(nick, std::numeric_limits<std::size_t>::max());
    // Leading "@", the characters that read as one (＠, ﹫) and the white
    // space between them go, in one pass over the name.
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '@') {
            ++at;
            continue;
        }
        const auto ch = ks_core::decode_utf8(text, at);
        const std::size_t length = ch.length == 0 ? 1 : ch.length;
        const char32_t c = ch.code_point;
        // "@ ＠Anna" loses "@", the space and "＠" and becomes "Anna". The name_key test catches
        // other characters that fold to "@"; it is kept to code points from 0x80 since the plain
        // "@" was handled above. A name made only of such characters comes out empty, which hello
        // treats as no name.
        const bool goes = ks_core::is_white_space(c) || c == U'\uFF20' || c == U'\uFE6B' ||
                          (c >= 0x80 && ks_core::name_key(text.substr(at, length)) == "@");
        if (!goes) break;
        at += length;
    }
    return first_chars(std::string_view(text).substr(at), MAX_NICK_CHARS);
}

bool same_name(std::string_view a, std::string_view b) {
    return ks_core::name_key(a) == ks_core::name_key(b);
}

// Looks up without creating, unlike entry_of, so asking about an unknown id leaves no entry
// behind. The pointer holds until leave erases that listener.
const PersonState* ChatHub::entry(std::uint64_t id) const {
    const auto it = people_.find(id);
    return it == people_.end() ? nullptr : &it->second;
}

// Makes a default entry when there is none: full allowances, no person, not admitted. References
// into the map stay valid while other entries come and go, so callers may hold one across
// check_rate.
PersonState& ChatHub::entry_of(std::uint64_t id) {
    return people_[id];
}

bool ChatHub::admitted(std::uint64_t id) const {
    const PersonState* e = entry(id);
    return e != nullptr && e->stated_adult;
}

// A person is set only by hello, which handle_up reaches only for admitted listeners, and the
// adult statement is never taken back. Whoever passes here is therefore admitted too, and the
// private sends rely on this test alone.
bool ChatHub::has_person(std::uint64_t id) const {
    const PersonState* e = entry(id);
    return e != nullptr && e->person.has_value();
}

// Avatar numbers run through the built-in ones and on into the station's pictures. With 48 built
// in and 3 pictures the highest is 48 - 1 + 3 = 50, so 200 becomes 50. The cap of 64 pictures
// keeps the highest at 111, within a byte.
std::uint8_t ChatHub::clamp_avatar(std::uint8_t avatar) const {
    const std::size_t most = BUILT_IN_AVATARS - 1 + settings_.avatars.size();
    return static_cast<std::uint8_t>(std::min<std::size_t>(avatar, most));
}

std::vector<chat::Person> ChatHub::people() const {
    std::vector<chat::Person> list;
    list.push_back(settings_.host);
    if (settings_.bot) list.push_back(*settings_.bot);
    for (const auto& [id, e] : people_) {
        if (!e.person) continue;
        // The stored person keeps its voice flag false; the flag is set on this copy from the
        // entry's voice state. That lets hello compare a stored person with a new one without
        // voice getting in the way.
        chat::Person p = *e.person;
        p.voice = e.voice == VoiceState::OnAir;
        list.push_back(std::move(p));
    }
    return list;
}

// Sends the whole list, not the difference, to the listeners and to the host's own chat. Call it
// after the change it announces.
void ChatHub::roster(HubOutput& out) const {
    auto list = people();
    to_all(out, chat::down::Roster{list});
    emit(out, hub_event::Roster{std::move(list)});
}

void ChatHub::avatars(HubOutput& out, Target target, std::uint64_t id) const {
    auto add = [&](const chat::Down& m) {
        out.outgoing.push_back({target, id, chat::encode_down(m)});
    };
    // The count goes first, then each picture under its avatar number: two pictures go out as 48
    // and 49. A count of 0 is sent as well, when apply_settings has just emptied the list.
    add(chat::down::Avatars{static_cast<std::uint8_t>(settings_.avatars.size())});
    for (std::size_t i = 0; i < settings_.avatars.size(); ++i)
        add(chat::down::Avatar{static_cast<std::uint8_t>(BUILT_IN_AVATARS + i),
                               settings_.avatars[i]});
}

void ChatHub::welcome(HubOutput& out, std::uint64_t id) const {
    to_one(out, id, chat::down::Welcome{id, settings_.chat_on, settings_.slow, settings_.host});
}

// `key` must already be a name_key result. The asker's own entry is passed over, so a listener
// repeating its hello does not collide with itself.
bool ChatHub::nick_taken(std::uint64_t id, const std::string& key) const {
    if (ks_core::name_key(settings_.host.nick) == key) return true;
    if (settings_.bot && ks_core::name_key(settings_.bot->nick) == key) return true;
    for (const auto& [other, e] : people_)
        if (other != id && e.person && ks_core::name_key(e.person->nick) == key) return true;
    return false;
}

std::string ChatHub::unique_nick(std::uint64_t id, std::string_view nick) const {
    std::string wanted(nick);
    if (!nick_taken(id, ks_core::name_key(wanted))) return wanted;
    // With "Anna" and "Anna 2" taken, the next one becomes "Anna 3". Each candidate is tested by
    // its key, so a numbered name someone chose by hand is passed over too.
    const std::string stem = first_chars(wanted, UNIQUE_STEM_CHARS);
    // At most 65 people are in a chat, so a free number is found long
    // before the counter could run out.
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = stem + " " + std::to_string(n);
        if (!nick_taken(id, ks_core::name_key(candidate))) return candidate;
    }
}

// An accepted action is recorded, a refused one is not, so trying again too early does not
// lengthen the wait. Call it only once the input has passed the checks that should cost nothing.
std::optional<std::uint32_t> ChatHub::check_rate(std::uint64_t id, bool public_message,
                                                 HubInstant now) {
    PersonState& e = entry_of(id);
    // Only actions older than 5 s leave, so one exactly 5 s old still counts. After actions at 0,
    // 1, 2, 3 and 4 s, a sixth at 4.5 s is refused with 0.5 s left, rounded up to 1.
    while (!e.recent_actions.empty() && now - e.recent_actions.front() > RATE_WINDOW)
        e.recent_actions.pop_front();
    if (e.recent_actions.size() >= RATE_ACTIONS)
        return wait_seconds(e.recent_actions.front() + RATE_WINDOW - now);
    // With slow at 10 and the last public message at 0 s, one at 3.5 s has 6.5 s left and is told
    // 7. Private actions neither wait for this nor move last_message_at; the first part of a
    // public picture does both, just as a written message does.
    if (public_message && settings_.slow != 0 && e.last_message_at) {
        const auto slow_time = std::chrono::seconds(settings_.slow);
        const auto passed = now - *e.last_message_at;
        if (passed < slow_time) return wait_seconds(slow_time - passed);
    }
    e.recent_actions.push_back(now);
    if (public_message) e.last_message_at = now;
    return std::nullopt;
}

chat::Message ChatHub::make_message(const chat::Person& from, bool host, bool bot, std::string text,
                                    std::uint64_t wall_ms) {
    chat::Message m;
    // Numbers are shared by listeners, host and bot, and are taken only here, after a text has
    // passed its checks, so a refused text uses none.
    m.id = next_message_id_++;
    m.from = from.id;
    m.nick = from.nick;
    m.avatar = from.avatar;
    m.host = host;
    m.text = std::move(text);
    m.at = wall_ms;
    m.bot = bot;
    return m;
}

HubOutput ChatHub::apply_settings(HubSettings s) {
    HubOutput out;
    // Unusable pictures go before the list is cut, so they do not take places among the 64. The
    // highest avatar number must be worked out after both steps, because it depends on how many
    // pictures remain.
    std::erase_if(s.avatars, [](const std::string& a) {
        return a.size() > MAX_PICTURE_CHARS || !base64_decode(a);
    });
    if (s.avatars.size() > MAX_STATION_PICTURES) s.avatars.resize(MAX_STATION_PICTURES);
    const std::size_t most_avatar = BUILT_IN_AVATARS - 1 + s.avatars.size();
    // clamp_avatar would not do here: it reads settings_, which still holds the old pictures.
    auto clamp = [&](std::uint8_t a) {
        return static_cast<std::uint8_t>(std::min<std::size_t>(a, most_avatar));
    };

    s.host.nick = chat::clean_name(s.host.nick, MAX_NICK_CHARS);
    if (s.host.nick.empty()) s.host.nick = DEFAULT_HOST_NICK;
    s.host.id = chat::HOST_ID;
    s.host.avatar = clamp(s.host.avatar);
    s.host.mic = s.host.voice = false;
    if (s.bot) {
        s.bot->id = chat::BOT_ID;
        s.bot->key.clear();
        s.bot->avatar = clamp(s.bot->avatar);
        s.bot->mic = s.bot->voice = false;
        s.bot->nick = chat::clean_name(s.bot->nick, MAX_NICK_CHARS);
        // The host's name is final by now, so the bot is compared with the name that will really
        // be shown.
        if (s.bot->nick.empty() || same_name(s.bot->nick, s.host.nick))
            s.bot->nick = DEFAULT_BOT_NICK;
    }
    std::erase_if(s.shares, [](const chat::Share& f) { return f.size > MAX_SHARE_BYTES; });
    if (s.shares.size() > MAX_SHARES) s.shares.resize(MAX_SHARES);
    for (chat::Share& f : s.shares) f.name = chat::clean_name(f.name, MAX_SHARE_NAME_CHARS);

    // Compared after the clean-up and before the move: the stored settings were cleaned the same
    // way, so applying equal settings again announces no change. After the move there would be
    // nothing to compare with.
    const bool identity_changed = s.host != settings_.host || s.bot != settings_.bot;
    const bool pictures_changed = s.avatars != settings_.avatars;
    const bool shares_changed = s.shares != settings_.shares;
    settings_ = std::move(s);

    // Every entry gets the welcome, admitted or not, and whether or not anything changed, since it
    // carries the chat switch and slow mode.
    for (const auto& [id, e] : people_) welcome(out, id);
    if (pictures_changed) avatars(out, Target::All, 0);
    if (shares_changed) to_all(out, chat::down::Shares{settings_.shares});
    if (identity_changed) roster(out);
    return out;
}

HubOutput ChatHub::greet(std::uint64_t id) {
    HubOutput out;
    // Called for its effect: the entry is made if missing, and an existing one keeps its person,
    // limits and admission.
    entry_of(id);
    welcome(out, id);
    return out;
}

HubOutput ChatHub::handle_up(std::uint64_t id, std::string_view text, HubInstant now,
                             std::uint64_t wall_ms) {
    HubOutput out;
    // Spent before the size check and the decoding, so a text that is too long or cannot be read
    // costs as much as a good one.
    if (!spend_message(id, now)) return out;
    if (text.size() > chat::MAX_MESSAGE_BYTES) return out;
    const auto up = chat::decode_up(text);
    if (!up) return out;
    // Handled ahead of the admission check, since this is the message that admits. A second
    // statement changes nothing and gets no answer, so the roster and pictures are not sent again.
    if (std::holds_alternative<chat::up::Adult>(*up)) {
        PersonState& e = entry_of(id);
        if (e.stated_adult) return out;
        e.stated_adult = true;
        to_one(out, id, chat::down::Roster{people()});
        // The pictures and the shares come only when there are any.
        if (!settings_.avatars.empty()) avatars(out, Target::One, id);
        if (!settings_.shares.empty()) to_one(out, id, chat::down::Shares{settings_.shares});
        return out;
    }
    if (!admitted(id)) {
        to_one(out, id, chat::down::Age{});
        return out;
    }
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, chat::up::Hello>)
                hello(id, m, now, out);
            else if constexpr (std::is_same_v<T, chat::up::Voice>)
                voice(id, m.on, out);
            else if constexpr (std::is_same_v<T, chat::up::Say>)
                say(id, m, now, wall_ms, out);
            else if constexpr (std::is_same_v<T, chat::up::Pm>)
                pm(id, m, now, out);
            else if constexpr (std::is_same_v<T, chat::up::Unpm>)
                unpm(id, m, now, out);
            else if constexpr (std::is_same_v<T, chat::up::Img>)
                relay_picture(id, m, now, out);
            else if constexpr (std::is_same_v<T, chat::up::Shares>)
                shares(id, out);
            else if constexpr (std::is_same_v<T, chat::up::Get>)
                get(id, m, now, out);
        },
        *up);
    return out;
}

// The allowance refills with time up to 200. From 0 left, 0.1 s at 50 a second gives 5, one of
// which is spent at once. Fractions stay in messages_left, so moving messages_at forward on a
// refusal loses none of the refill. A `now` earlier than the last one adds nothing.
bool ChatHub::spend_message(std::uint64_t id, HubInstant now) {
    PersonState& e = entry_of(id);
    if (e.messages_at) {
        const double seconds = std::chrono::duration<double>(now - *e.messages_at).count();
        e.messages_left =
            std::min(MESSAGE_BURST, e.messages_left + std::max(0.0, seconds) * MESSAGE_REFILL);
    }
    e.messages_at = now;
    if (e.messages_left < 1) return false;
    e.messages_left -= 1;
    return true;
}

void ChatHub::hello(std::uint64_t id, const chat::up::Hello& m, HubInstant now, HubOutput& out) {
    const std::string nick = listener_nick(m.nick);
    // A name of nothing changes nothing, and counts as any change would.
    if (nick.empty()) {
        // The check is made for its record as much as for its answer: when accepted, the action is
        // counted and nothing is sent.
        if (const auto wait = check_rate(id, false, now)) to_one(out, id, slow(*wait));
        return;
    }
    chat::Person p;
    p.id = id;
    p.key = valid_key(m.key) ? m.key : std::string();
    p.avatar = clamp_avatar(m.avatar);
    // Worked out anew on each hello, so a listener shown as "Anna 2" becomes "Anna" on its next
    // hello once that name is free.
    p.nick = unique_nick(id, nick);
    p.mic = m.mic;
    p.voice = false;
    PersonState& e = entry_of(id);
    // A first introduction is not counted, and repeating the same details is neither counted nor
    // announced. Only a real change to an existing person goes through the rate limit.
    if (e.person) {
        if (*e.person == p) return;
        if (const auto wait = check_rate(id, false, now)) {
            to_one(out, id, slow(*wait));
            return;
        }
    }
    people_[id].person = std::move(p);
    roster(out);
}

// The listener's answer to set_voice. Asked moves to OnAir on yes and to None on no, and OnAir
// moves to None on no. A yes that was never asked for changes nothing, so a listener cannot put
// itself on the air.
void ChatHub::voice(std::uint64_t id, bool on, HubOutput& out) {
    PersonState& e = entry_of(id);
    const VoiceState before = e.voice;
    VoiceState after = before;
    if (before == VoiceState::Asked)
        after = on ? VoiceState::OnAir : VoiceState::None;
    else if (before == VoiceState::OnAir && !on)
        after = VoiceState::None;
    if (after == before) return;
    e.voice = after;
    emit(out, hub_event::Voice{id, on});
    // The roster shows only who is on the air, so declining a request, Asked to None, sends the
    // event but no new list.
    if (before == VoiceState::OnAir || after != VoiceState::None) roster(out);
}

HubOutput ChatHub::set_voice(std::uint64_t id, bool on) {
    HubOutput out;
    const auto it = people_.find(id);
    // Asking needs a person that said it has a microphone. The request itself only sets Asked; the
    // roster waits until the listener accepts.
    if (it == people_.end() || !it->second.person || !it->second.person->mic) return out;
    PersonState& e = it->second;
    const VoiceState before = e.voice;
    if (on) {
        if (before != VoiceState::None) return out;
        e.voice = VoiceState::Asked;
        to_one(out, id, chat::down::Voice{true});
        return out;
    }
    if (before == VoiceState::None) return out;
    e.voice = VoiceState::None;
    to_one(out, id, chat::down::Voice{false});
    // Withdrawing a request that was not yet accepted alters nothing in the roster, so a new list
    // goes out only when the person was on the air.
    if (before == VoiceState::OnAir) roster(out);
    return out;
}

HubOutput ChatHub::set_muted(std::uint64_t id, bool on) {
    if (on)
        muted_.insert(id);
    else
        muted_.erase(id);
    return {};
}

// Only sends the goodbye. The entry, and with it the person's place in the roster, stays until
// leave is called for this id.
HubOutput ChatHub::remove(std::uint64_t id) {
    HubOutput out;
    if (entry(id) != nullptr)
        to_one(out, id, chat::down::Bye{std::string(chat::down::BYE_REMOVED)});
    return out;
}

HubOutput ChatHub::leave(std::uint64_t id) {
    HubOutput out;
    // Muting is kept apart from the entries and may be set for an id that has none, so it is
    // cleared before the early return.
    muted_.erase(id);
    const auto it = people_.find(id);
    if (it == people_.end()) return out;
    // Both facts are read before the erase, which invalidates `it`. The roster is built after it,
    // so the list no longer holds the one who left.
    const bool had_person = it->second.person.has_value();
    const bool had_voice = it->second.voice != VoiceState::None;
    people_.erase(it);
    if (had_person) roster(out);
    if (had_voice) emit(out, hub_event::Voice{id, false});
    return out;
}

void ChatHub::say(std::uint64_t id, const chat::up::Say& m, HubInstant now, std::uint64_t wall_ms,
                  HubOutput& out) {
    if (!settings_.chat_on || !has_person(id)) return;
    std::string text = chat::clean_line(m.text, MAX_TEXT_CHARS);
    if (text.empty()) return;
    if (const auto wait = check_rate(id, true, now)) {
        to_one(out, id, slow(*wait));
        return;
    }
    const chat::Person& from = *people_.at(id).person;
    chat::Message message = make_message(from, false, false, std::move(text), wall_ms);
    // Muting is looked at only after the rate check and the numbering, so the writer meets the
    // same waits and gets a properly numbered message back.
    if (muted(id)) {
        // Its writer sees it as sent; nobody else does.
        to_one(out, id, chat::down::Msg{message});
        return;
    }
    to_all(out, chat::down::Msg{message});
    emit(out, hub_event::Message{std::move(message)});
}

void ChatHub::pm(std::uint64_t id, const chat::up::Pm& m, HubInstant now, HubOutput& out) {
    if (!settings_.chat_on || !has_person(id)) return;
    if (!chat::is_sealed(m.iv, m.data)) return;
    if (const auto wait = check_rate(id, false, now)) {
        to_one(out, id, slow(*wait));
        return;
    }
    // Checked after the rate limit, so a muted sender is told to wait just as others are. A
    // message to itself or to someone without a person is likewise counted, then dropped without
    // an answer.
    if (muted(id)) return;
    if (m.to == chat::HOST_ID) {
        emit(out, hub_event::PrivateToHost{m.iv, m.data, id});
    } else if (m.to != id && has_person(m.to)) {
        to_one(out, m.to, chat::down::Pm{id, m.iv, m.data});
    }
}

// Does not look at chat_on, so a listener can still send this while the chat is switched off.
void ChatHub::unpm(std::uint64_t id, const chat::up::Unpm& m, HubInstant now, HubOutput& out) {
    if (!has_person(id)) return;
    if (const auto wait = check_rate(id, false, now)) {
        to_one(out, id, slow(*wait));
        return;
    }
    if (m.to == chat::HOST_ID)
        emit(out, hub_event::UnpmHost{id});
    else if (m.to != id && has_person(m.to))
        to_one(out, m.to, chat::down::Unpm{id});
}

void ChatHub::relay_picture(std::uint64_t id, const chat::up::Img& m, HubInstant now,
                            HubOutput& out) {
    if (!settings_.chat_on || !has_person(id)) return;
    PersonState& e = people_.at(id);
    const bool is_private = m.to.has_value();
    // The tests run from cheap to costly, with the size limited before anything is decoded. Any
    // failure ends the transfer under way, so the picture must start again from part 0.
    bool valid = m.parts >= 1 && m.parts <= MAX_PICTURE_PARTS && m.part < m.parts &&
                 !m.data.empty() && m.data.size() <= MAX_PICTURE_CHARS &&
                 base64_decode(m.data).has_value();
    if (valid && !is_private) valid = m.iv.empty();
    if (valid && is_private)
        valid = *m.to != id && nonce_ok(m.iv) && (*m.to == chat::HOST_ID || has_person(*m.to));
    if (!valid) {
        e.transfer = {};
        return;
    }
    if (m.part == 0) {
        // One picture counts as one action however many parts it has. A refused first part starts
        // no transfer.
        if (const auto wait = check_rate(id, !is_private, now)) {
            to_one(out, id, slow(*wait));
            return;
        }
        e.transfer = {is_private ? TransferKind::Private : TransferKind::Public, m.to.value_or(0),
                      m.id, 0, m.parts};
    }
    // The allowance refills whether or not a picture is on its way.
    if (e.budget_at) {
        const double seconds = std::chrono::duration<double>(now - *e.budget_at).count();
        e.picture_budget =
            std::min(PICTURE_BUDGET, e.picture_budget + std::max(0.0, seconds) * PICTURE_REFILL);
    } else {
        // The first part seen fills the allowance: 1,536,000 characters, or two pictures of 64
        // parts at 12,000 each.
        e.picture_budget = PICTURE_BUDGET;
    }
    e.budget_at = now;
    const double length = static_cast<double>(m.data.size());
    if (length > e.picture_budget) {
        e.transfer = {};
        to_one(out, id,
               slow(static_cast<std::uint32_t>(
                   std::max<std::size_t>(1, (m.data.size() + 99'999) / 100'000))));
        return;
    }
    // Charged before the order is checked, so parts that turn out not to fit the transfer still
    // use up allowance.
    e.picture_budget -= length;
    const PictureTransfer& t = e.transfer;
    // A part must be exactly the next one of the same picture, with the same part count, kind and
    // recipient. For 3 parts next_part goes 0, 1, 2 and then 3, which ends the transfer; sending
    // part 1 twice drops it, and part 2 is then refused as well.
    const bool continues = t.kind != TransferKind::None && t.id == m.id && t.next_part == m.part &&
                           t.parts == m.parts &&
                           (is_private ? t.kind == TransferKind::Private && t.to == *m.to
                                       : t.kind == TransferKind::Public);
    if (!continues) {
        e.transfer = {};
        return;
    }
    ++e.transfer.next_part;
    if (e.transfer.next_part == e.transfer.parts) e.transfer = {};
    // Muted senders stop here, after the transfer and allowance have moved on, so the limits treat
    // them like anyone else.
    if (muted(id)) return;
    const chat::down::Img img{id, m.id, m.part, m.parts, m.data, m.iv, is_private};
    if (is_private && *m.to != chat::HOST_ID) {
        to_one(out, *m.to, img);
    } else if (is_private) {
        emit(out, hub_event::PicturePart{m.data, m.iv, id, m.id, m.part, m.parts, true});
    } else {
        // The sender is left out since it has the picture already; the host's chat gets it as an
        // event instead.
        out.outgoing.push_back({Target::AllBut, id, chat::encode_down(img)});
        emit(out, hub_event::PicturePart{m.data, m.iv, id, m.id, m.part, m.parts, false});
    }
}

void ChatHub::shares(std::uint64_t id, HubOutput& out) const {
    to_one(out, id, chat::down::Shares{settings_.shares});
}

void ChatHub::get(std::uint64_t id, const chat::up::Get& m, HubInstant now, HubOutput& out) {
    const bool shared = std::any_of(settings_.shares.begin(), settings_.shares.end(),
                                    [&](const chat::Share& f) { return f.id == m.id; });
    // An id that is not shared is dropped before the rate check, so it does not use up one of the
    // five actions.
    if (!shared) return;
    if (const auto wait = check_rate(id, false, now)) {
        to_one(out, id, slow(*wait));
        return;
    }
    emit(out, hub_event::FileRequest{id, m.id});
}

// Does not look at chat_on: the host can write while listeners may not. The message goes back to
// the host's own chat as an event, under the number the listeners see.
HubOutput ChatHub::host_say(std::string_view text, std::uint64_t wall_ms) {
    HubOutput out;
    std::string line = chat::clean_line(text, MAX_TEXT_CHARS);
    if (line.empty()) return out;
    chat::Message message = make_message(settings_.host, true, false, std::move(line), wall_ms);
    to_all(out, chat::down::Msg{message});
    emit(out, hub_event::Message{std::move(message)});
    return out;
}

HubOutput ChatHub::bot_say(std::string_view text, std::uint64_t wall_ms) {
    HubOutput out;
    if (!settings_.bot) return out;
    std::string line = chat::clean_line(text, MAX_TEXT_CHARS);
    if (line.empty()) return out;
    chat::Message message = make_message(*settings_.bot, false, true, std::move(line), wall_ms);
    to_all(out, chat::down::Msg{message});
    emit(out, hub_event::Message{std::move(message)});
    return out;
}

HubOutput ChatHub::host_pm(std::uint64_t to, std::string_view iv, std::string_view data) {
    HubOutput out;
    // Sealed form is required of the host too, and the recipient must have introduced itself;
    // otherwise nothing is sent and the output is empty.
    if (to == chat::HOST_ID || !chat::is_sealed(iv, data) || !has_person(to)) return out;
    to_one(out, to, chat::down::Pm{chat::HOST_ID, std::string(iv), std::string(data)});
    return out;
}

// Each part is passed on by itself: no transfer is tracked and no allowance spent, so the caller
// must send the parts in order. A private part for someone without a person is dropped.
HubOutput ChatHub::host_picture(std::uint32_t picture_id, std::uint16_t part, std::uint16_t parts,
                                std::string_view data, std::string_view iv, bool is_private,
                                std::uint64_t to) {
    HubOutput out;
    if (part >= parts || parts < 1 || parts > MAX_PICTURE_PARTS || data.size() > MAX_PICTURE_CHARS)
        return out;
    const chat::down::Img img{chat::HOST_ID,     picture_id,      part,      parts,
                              std::string(data), std::string(iv), is_private};
    if (!is_private)
        to_all(out, img);
    else if (to != chat::HOST_ID && has_person(to))
        to_one(out, to, img);
    return out;
}

HubOutput ChatHub::host_unpm(std::uint64_t to) {
    HubOutput out;
    if (to != chat::HOST_ID && has_person(to)) to_one(out, to, chat::down::Unpm{chat::HOST_ID});
    return out;
}

// The hub keeps no messages, so the number is not checked and the deletion is simply announced to
// everyone.
HubOutput ChatHub::delete_message(std::uint64_t message_id) {
    HubOutput out;
    to_all(out, chat::down::Delete{message_id});
    return out;
}

}  // namespace ks_stream::host
