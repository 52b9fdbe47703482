/*
 * Keeps the log of one chat and the state that hangs on it. Every new entry goes through
 * push_entry, which sets the unread marks and holds the log and its pictures to their limits;
 * notes reach it by way of add_message. Private messages and pictures are opened with the keyring
 * and the sender's record, so a sender must be in the people list that apply_roster sets, the host
 * (id 0) excepted. Workers leave notes on a channel, and take_worker_notes moves them into the
 * log.
 */
#include "app/chat/chat.hpp"

#include <algorithm>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"
#include "stream/host/chat_hub.hpp"

namespace kestruneplayer::chat {

namespace {

const ks_core::logging::Logger& chat_log() {
    return ks_core::logging::module<"kestruneplayer::chat">();
}

using ks_core::text::tr;

bool has_person(const std::vector<Person>& people, std::uint64_t id) {
    return std::any_of(people.begin(), people.end(), [id](const Person& p) { return p.id == id; });
}

const Person* person_in(const std::vector<Person>& people, std::uint64_t id) {
    for (const Person& p : people)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace

std::shared_ptr<const ChatClock> ChatClock::system() {
    // Built on the first call and shared by all chats that are given no clock of their own.
    static const auto clock = std::make_shared<const ChatClock>(ChatClock{
        [] { return std::chrono::steady_clock::now(); },
        [] {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
            // A system clock set before 1970 gives a negative count, which would turn into a huge
            // unsigned number; it becomes 0.
            return ms > 0 ? static_cast<std::uint64_t>(ms) : std::uint64_t{0};
        }});
    return clock;
}

std::string older_picture_text() { return tr("An older picture: no longer kept here."); }

Chat::Chat(bool is_listener, std::string key, std::uint64_t own, std::vector<ChatEntry> restored,
           std::shared_ptr<const ChatClock> chat_clock)
    : keyring(own), history_key(std::move(key)), log(std::move(restored)), listener(is_listener),
      clock(chat_clock ? std::move(chat_clock) : ChatClock::system()) {
    auto [sender, receiver] = ks_core::make_channel<WorkerNote>();
    notes_to_file = std::move(sender);
    notes_filed = std::move(receiver);
    // An id left on a restored entry could match a number the host uses now, and delete_message
    // would then remove the wrong message.
    for (ChatEntry& e : log) e.id.reset();
    // The newest entries stay: of 620 restored, the first 120 go.
    if (log.size() > MAX_LOG) log.erase(log.begin(), log.end() - MAX_LOG);
    last_saved = clock->now();
}

std::optional<std::uint64_t> Chat::own_id() const {
    const std::uint64_t id = keyring.own_id();
    if (id == UNKNOWN_ID) return std::nullopt;
    return id;
}

// The people list is searched first, so a listed person with id 0 wins over host_person. The
// pointer may lead into that list and must not be used after apply_roster replaces it.
const Person* Chat::find_person(std::uint64_t id) const {
    if (const Person* p = person_in(people, id)) return p;
    if (id == 0) return &host_person;
    return nullptr;
}

void Chat::push_entry(ChatEntry entry, bool counted) {
    // Read before the entry is moved into the log, as is with_picture below.
    const Conversation conversation = entry.conversation();
    if (counted) {
        ++unread_count;
        // A message in the conversation on screen raises the count but leaves no mark.
        if (conversation != view) unread.insert(conversation);
    }
    // A new entry in a closed private conversation opens it again.
    if (entry.with) closed.erase(entry.with->first);
    // Pictures and notices alone give no reason to save.
    if (!entry.picture && !entry.notice) unsaved = true;
    const bool with_picture = entry.picture != nullptr;
    log.push_back(std::move(entry));
    if (log.size() > MAX_LOG) log.erase(log.begin(), log.end() - MAX_LOG);
    // Only a new picture can break the picture limits, so other entries skip the walk.
    if (!with_picture) return;

    // From the newest back: past 30 pictures or 256 MiB of their pixels,
    // every older picture goes.
    std::size_t count = 0;
    std::uint64_t total = 0;
    // Once set it stays set, so a small old picture can't survive a larger newer one that was
    // dropped. With pictures of 200, 100 and 1 MiB, newest first, the total reaches 300 at the
    // second: it goes, and so does the third.
    bool dropping = false;
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (!it->picture) continue;
        if (!dropping) {
            ++count;
            total += it->picture->memory_bytes();
            dropping = count > MAX_KEPT_PICTURES || total > MAX_PICTURE_MEMORY;
        }
        if (dropping) {
            it->picture.reset();
            it->notice = true;
            it->text = older_picture_text();
        }
    }
}

void Chat::note_line(std::string text) {
    std::optional<std::pair<std::uint64_t, std::string>> with;
    if (view) with.emplace(*view, std::string());
    add_message(std::move(with), std::move(text));
}

void Chat::add_message(std::optional<std::pair<std::uint64_t, std::string>> with, std::string text,
                       NoteKind kind) {
    ChatEntry e;
    e.text = std::move(text);
    e.with = std::move(with);
    e.at = clock->wall_ms();
    e.notice = true;
    e.kind = kind;
    // Not counted: a note neither raises the unread count nor marks its conversation.
    push_entry(std::move(e), false);
}

void Chat::clear_public() {
    // Entries without a private partner are the public ones, so public notes go as well.
    std::erase_if(log, [](const ChatEntry& e) { return !e.with; });
    unsaved = true;
}

void Chat::erase_private(std::string_view nick) {
    // Matched by nick, not by id: entries filed under another nick of the same person stay.
    std::erase_if(log, [nick](const ChatEntry& e) { return e.with && e.with->second == nick; });
    unsaved = true;
}

void Chat::erased_by_peer(std::uint64_t id) {
    const Person* person = find_person(id);
    if (!person) return;
    const std::string nick = person->nick;
    erase_private(nick);
    // Filed in the public conversation, so the private one stays empty after the erasing.
    add_message(std::nullopt, tr("{nick} erased your private conversation.", {{"nick", nick}}));
}

bool Chat::delete_message(std::uint64_t id) {
    const std::size_t removed =
        std::erase_if(log, [id](const ChatEntry& e) { return e.id && *e.id == id; });
    if (removed == 0) return false;
    unsaved = true;
    return true;
}

std::vector<std::string> Chat::apply_roster(std::vector<Person> next) {
    // Cleaned before the comparison below, since the stored list holds cleaned nicks; a raw one
    // could pass for a new name.
    for (Person& p : next) p.nick = ks_stream::chat::clean_name(p.nick, ks_stream::host::MAX_NICK_CHARS);
    const std::uint64_t own = keyring.own_id();
    // The pictures of those who left go with them.
    for (const Person& old : people) {
        if (old.id == own || has_person(next, old.id)) continue;
        for (ChatEntry& e : log) {
            if (!e.picture || !e.from || *e.from != old.id) continue;
            e.picture.reset();
            e.notice = true;
            e.text = tr("{nick} left: their picture went with them.", {{"nick", old.nick}});
        }
    }
    std::vector<std::string> joined;
    // The first list has nothing to be compared with: everyone in it would be announced as just
    // joined.
    if (roster_seen) {
        std::vector<std::pair<std::string, NoteKind>> notes;
        for (const Person& p : next) {
            if (p.id == own) continue;
            const Person* before = person_in(people, p.id);
            if (!before) {
                // The bot's arrival gets a note, but its nick is not among those returned.
                if (p.id != ks_stream::chat::BOT_ID) joined.push_back(p.nick);
                notes.emplace_back(tr("{nick} joined", {{"nick", p.nick}}), NoteKind::Joined);
            } else if (before->nick != p.nick) {
                notes.emplace_back(tr("{old} is now {nick}", {{"old", before->nick}, {"nick", p.nick}}),
                                   NoteKind::NewName);
            }
        }
        for (const Person& old : people)
            if (old.id != own && !has_person(next, old.id))
                notes.emplace_back(tr("{nick} left", {{"nick", old.nick}}), NoteKind::Left);
        for (auto& [text, kind] : notes) add_message(std::nullopt, std::move(text), kind);
    }
    roster_seen = true;
    // Must come last: the steps above compare with the old list. From Ann (1) and Bob (2) to Rob
    // (2) and Cy (3), the notes are "Bob is now Rob", "Cy joined", "Ann left", and only Cy is
    // returned.
    people = std::move(next);
    return joined;
}

void Chat::receive_private(std::uint64_t from, std::string_view iv, std::string_view data) {
    const Person* found = find_person(from);
    if (!found) return;
    const Person sender = *found;
    auto opened = ks_stream::e2e::open_private(keyring, sender, iv, data, clock->wall_ms());
    if (!opened) {
        chat_log().debug("chat: a private message that doesn't open");
        return;
    }
    ChatEntry e;
    e.nick = sender.nick;
    e.text = ks_stream::chat::isolate_text(opened->text);
    e.with.emplace(from, sender.nick);
    e.at = opened->at;
    e.host = from == 0;
    e.avatar = sender.avatar;
    push_entry(std::move(e), true);
}

void Chat::open_private(std::uint64_t from, std::uint32_t picture_id, std::uint16_t part,
                        std::uint16_t parts, std::string data, std::string iv, bool is_private) {
    if (from == keyring.own_id()) return;
    // With at most 64 parts of 12,000 characters, one picture can gather no more than 768,000
    // characters.
    if (parts == 0 || parts > MAX_PICTURE_PARTS || part >= parts || data.size() > MAX_PART_CHARS)
        return;
    const auto now = clock->now();
    // The time runs from part 0 and later parts don't renew it, so a picture has 60 seconds to
    // arrive whole.
    std::erase_if(incoming, [now](const auto& item) {
        return now >= item.second.started && now - item.second.started >= PICTURE_PARTS_EXPIRE;
    });
    const auto key = std::make_pair(from, picture_id);
    // Part 0 opens the record and replaces an unfinished one under the same key. The iv and the
    // private flag are taken from this part alone.
    if (part == 0) {
        PictureParts record;
        record.iv = std::move(iv);
        record.started = now;
        record.count = parts;
        record.is_private = is_private;
        incoming[key] = std::move(record);
    }
    auto it = incoming.find(key);
    // The number of parts held is the index expected next: after parts 0 and 1 only part 2 is
    // taken. A repeated 1 or an early 3 is dropped and the record keeps waiting.
    if (it == incoming.end() || it->second.count != parts || it->second.parts.size() != part) return;
    it->second.parts.push_back(std::move(data));
    if (it->second.parts.size() < parts) return;

    PictureParts record = std::move(it->second);
    // Removed before the checks that follow, so a picture that fails them leaves nothing behind.
    incoming.erase(it);
    const Person* found = find_person(from);
    if (!found) return;
    const Person sender = *found;
    std::string joined;
    for (const std::string& p : record.parts) joined += p;
    // Decoded only once joined, because a part may end in the middle of a Base64 group.
    auto bytes = ks_stream::base64_decode(joined);
    if (!bytes) return;
    if (record.is_private) {
        auto opened = ks_stream::e2e::open_picture(keyring, sender, record.iv, *bytes);
        if (!opened) {
            chat_log().debug("chat: a private picture that doesn't open");
            return;
        }
        bytes = std::move(opened);
    }
    ChatEntry e;
    e.from = from;
    e.nick = sender.nick;
    if (record.is_private) e.with.emplace(from, sender.nick);
    e.at = clock->wall_ms();
    if (spawn_picture) {
        e.picture = spawn_picture(from, std::move(*bytes));
    } else {
        e.picture = std::make_shared<pictures::ChatPicture>(pictures::SHOWN_SIDE);
    }
    // The spawner refused the picture, so no entry is made.
    if (!e.picture) return;
    e.host = from == 0;
    e.avatar = sender.avatar;
    push_entry(std::move(e), true);
}

void Chat::switch_conversation(Conversation target) {
    if (target == view) return;
    if (!draft.empty())
        drafts[view] = std::move(draft);
    else
        drafts.erase(view);
    view = target;
    // The draft may have been moved from above, which leaves its content unspecified; it must be
    // cleared before use.
    draft.clear();
    if (auto it = drafts.find(target); it != drafts.end()) {
        draft = std::move(it->second);
        drafts.erase(it);
    }
    unread.erase(target);
    if (target) closed.erase(*target);
}

void Chat::take_worker_notes() {
    std::optional<WorkerNote> note;
    // Ends at the first status other than a message, so a frame takes just what is waiting.
    while (notes_filed.try_recv(note) == ks_core::RecvStatus::Message) {
        if (note->saved) fetched[note->saved->first] = std::move(note->saved->second);
        add_message(std::nullopt, std::move(note->text));
        note.reset();
    }
}

void Chat::clear_log() {
    log.clear();
    unread.clear();
    unread_count = 0;
    // Later parts of a picture cut off here find no record and are dropped.
    incoming.clear();
    unsaved = false;
}

}  // namespace kestruneplayer::chat
