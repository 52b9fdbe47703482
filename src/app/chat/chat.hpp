#pragma once
// The state of one open chat: the station's own chat while it is on the
// air, or another station's chat that the user listens to or joined as a
// guest. It holds the log the panel shows (public messages, private
// conversations, pictures and notes), the people, the keys of the private
// conversations, the composer's drafts, the unread marks and the flags the
// panels read. Only the UI thread touches it; the pictures its entries hold
// are shared with the workers that decode them.
//
// What arrives from the other side is applied through the operations below;
// whatever breaks the chat's limits (too many parts, parts out of order, a
// sender who isn't there, a seal that doesn't open) is dropped without a
// word.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/chat/pictures.hpp"
#include "core/channel.hpp"
#include "stream/chat/messages.hpp"
#include "stream/e2e/keyring.hpp"

namespace kestruneplayer::chat {

using ks_stream::chat::Person;
using ks_stream::chat::Share;

inline constexpr std::size_t MAX_LOG = 500;
inline constexpr std::size_t MAX_KEPT_PICTURES = 30;
inline constexpr std::uint64_t MAX_PICTURE_MEMORY = 268'435'456;
inline constexpr std::uint16_t MAX_PICTURE_PARTS = 64;
inline constexpr std::size_t MAX_PART_CHARS = 12000;
inline constexpr auto PICTURE_PARTS_EXPIRE = std::chrono::seconds(60);
// A listener's own id until the station's welcome names it.
inline constexpr std::uint64_t UNKNOWN_ID = ~std::uint64_t{0};

// The conversation something belongs to: everyone (none) or the private
// conversation with one person id.
using Conversation = std::optional<std::uint64_t>;

enum class NoteKind : std::uint8_t { Plain = 0, Joined = 1, Left = 2, NewName = 3 };

struct ChatEntry {
    std::optional<std::uint64_t> id;    // the host's number of a public message
    std::optional<std::uint64_t> from;  // the sender
    std::string nick;
    std::string text;
    // The private conversation: the other person's id and nick.
    std::optional<std::pair<std::uint64_t, std::string>> with;
    std::uint64_t at = 0;  // Unix milliseconds
    pictures::PictureHandle picture;
    bool host = false;
    bool mine = false;
    bool notice = false;
    bool bot = false;
    NoteKind kind = NoteKind::Plain;
    std::uint8_t avatar = 0;

    Conversation conversation() const {
        return with ? Conversation(with->first) : std::nullopt;
    }
};

// A picture still arriving, part by part.
struct PictureParts {
    std::vector<std::string> parts;
    std::string iv;
    std::chrono::steady_clock::time_point started;
    std::uint16_t count = 0;
    bool is_private = false;
};

// A shared file arriving (listener side).
struct Download {
    std::vector<std::uint8_t> bytes;
    std::uint32_t next = 0;
    std::uint32_t parts = 0;
    // When its last part came: a download the station stops sending is
    // dropped after a while.
    std::chrono::steady_clock::time_point last_part{};
};

// A picture the user shares, being prepared.
struct PictureJob {
    bool is_private = false;
    std::uint64_t to = 0;
    Conversation conversation;
    ks_core::Receiver<pictures::Prepared> result;
};

// The chat's clocks: monotonic for limits and intervals, Unix milliseconds
// for what is stamped. Tests give their own.
struct ChatClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<std::uint64_t()> wall_ms;
    static std::shared_ptr<const ChatClock> system();
};

// Starts the decoding of a picture that arrived whole from `sender`; gives
// the picture, waiting, or none when it is refused (it is then dropped).
using PictureSpawner =
    std::function<pictures::PictureHandle(std::uint64_t sender, std::vector<std::uint8_t> bytes)>;
// The sender the station's own pictures are queued under.
inline constexpr std::uint64_t STATION_PICTURES_SENDER = ~std::uint64_t{0} - 1;

struct Chat {
    // `listener`: another station's chat (own id UNKNOWN_ID until welcomed);
    // the host's chat has own id 0. The restored entries lose their ids.
    Chat(bool listener, std::string history_key, std::uint64_t own_id,
         std::vector<ChatEntry> restored,
         std::shared_ptr<const ChatClock> clock = ChatClock::system());
    Chat(Chat&&) = default;
    Chat& operator=(Chat&&) = default;

    ks_stream::e2e::Keyring keyring;
    Conversation view;
    std::string history_key;
    std::vector<Person> people;
    Person host_person{0, {}, 0, {}, false, false};
    std::vector<ChatEntry> log;
    std::string draft;
    // A listener's public text sent and not yet seen back from the host:
    // refused by slow mode, it goes back into the composer.
    std::optional<std::string> said;
    // Slot i is the station's picture 48 + i (empty while none came).
    std::vector<pictures::PictureHandle> station_pictures;
    std::vector<Share> shares;
    std::vector<PictureJob> picture_shares;
    std::optional<std::pair<std::string, std::uint8_t>> name_dialog;
    std::chrono::steady_clock::time_point last_saved;
    std::set<std::uint64_t> muted;
    std::set<Conversation> unread;
    std::set<std::uint64_t> closed;
    std::map<Conversation, std::string> drafts;
    std::map<std::pair<std::uint64_t, std::uint32_t>, PictureParts> incoming;
    std::map<std::uint32_t, Download> downloads;
    std::set<std::uint32_t> asked;
    // When each asked share was asked for: an unanswered request is
    // cleared after a while, so that it can be asked again.
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> asked_at;
    std::uint64_t unread_count = 0;
    std::function<void()> waker;
    PictureSpawner spawn_picture;
    // Where the pictures that arrive are decoded; spawn_picture goes to it.
    std::shared_ptr<pictures::DecodeQueue> decoder;
    std::uint32_t slow = 0;
    std::uint32_t last_picture_id = 0;
    bool listener = false;
    bool open = true;  // the chat is on
    bool adult_sent = false;
    bool hello_sent = false;
    bool people_shown = false;
    bool roster_seen = false;
    bool guest = false;
    bool shares_shown = false;
    bool unsaved = false;
    std::shared_ptr<const ChatClock> clock;
    // Notes that the chat's workers (a download being saved) leave for its
    // public conversation, with the share a download saved and the name it
    // was saved under; taken every frame.
    struct WorkerNote {
        std::string text;
        std::optional<std::pair<std::uint32_t, std::string>> saved;
    };
    ks_core::Sender<WorkerNote> notes_to_file;
    ks_core::Receiver<WorkerNote> notes_filed;
    // Shares downloaded here: the file name each was saved under.
    std::map<std::uint32_t, std::string> fetched;

    // This user's id in the chat; none for a listener not welcomed yet.
    std::optional<std::uint64_t> own_id() const;
    // The person with that id; the host's record for id 0 when the list
    // has none.
    const Person* find_person(std::uint64_t id) const;

    void push_entry(ChatEntry entry, bool counted);
    // A plain note in the conversation on screen.
    void note_line(std::string text);
    // A note in the given conversation.
    void add_message(std::optional<std::pair<std::uint64_t, std::string>> with, std::string text,
                     NoteKind kind = NoteKind::Plain);
    void clear_public();
    void erase_private(std::string_view nick);
    void erased_by_peer(std::uint64_t id);
    bool delete_message(std::uint64_t id);
    // The nicks of the people who just joined (none for the first list).
    std::vector<std::string> apply_roster(std::vector<Person> people);
    void receive_private(std::uint64_t from, std::string_view iv, std::string_view data);
    void open_private(std::uint64_t from, std::uint32_t picture_id, std::uint16_t part,
                      std::uint16_t parts, std::string data, std::string iv, bool is_private);
    void switch_conversation(Conversation target);
    // Empties the log and its bookkeeping (the chat's file is erased by the
    // caller).
    void clear_log();
    // Files the notes the workers left.
    void take_worker_notes();
};

// The note that replaces a picture no longer kept.
std::string older_picture_text();

}  // namespace kestruneplayer::chat
