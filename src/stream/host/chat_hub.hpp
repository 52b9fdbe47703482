#pragma once
// The station's chat as its host keeps it: the chat settings (the host's own
// identity, the station's pictures and shared files, the bot, slow mode,
// whether listeners may write), one entry per listener that opened the chat,
// the muted listeners and the counter of public messages.
//
// The hub does no input or output. Each operation takes what happened (a
// message a listener sent, a command of the host's user, a listener gone)
// with the time, changes the state and gives back the chat messages to send,
// each addressed to one listener, to everyone admitted, or to everyone
// admitted but one, and the events for the host's own chat.
//
// Strangers talk to it, so everything they send is checked before anything
// is done with it: texts are cut, names made unique, keys and sealed
// payloads checked for their form only (the hub never opens private
// content), and every counted action goes through one rate limit (five in
// any five seconds, slow mode for public messages, a picture allowance),
// after every text has spent one of the listener's message allowance.
// Admission rests on the listener's own statement that its user is an adult:
// the station cannot check it; until a listener has made that statement it
// gets nothing meant for everyone and every other message of its is answered
// with "age".

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "stream/chat/messages.hpp"

namespace ks_stream::host {

using HubClock = std::chrono::steady_clock;
using HubInstant = HubClock::time_point;

inline constexpr std::size_t MAX_NICK_CHARS = 24;
inline constexpr std::size_t MAX_TEXT_CHARS = 500;
inline constexpr std::size_t MAX_SHARE_NAME_CHARS = 160;
inline constexpr std::size_t MAX_STATION_PICTURES = 64;
inline constexpr std::size_t MAX_PICTURE_CHARS = 12000;  // a station picture, a picture part
inline constexpr std::size_t MAX_SHARES = 64;
inline constexpr std::uint64_t MAX_SHARE_BYTES = 314'572'800;  // 300 MiB
inline constexpr std::uint16_t MAX_PICTURE_PARTS = 64;
inline constexpr std::size_t RATE_ACTIONS = 5;
inline constexpr auto RATE_WINDOW = std::chrono::seconds(5);
// Every text a listener sends, whatever it is, spends one of these; beyond
// them its texts are dropped unread. Above two whole pictures' parts at once.
inline constexpr double MESSAGE_BURST = 200;
inline constexpr double MESSAGE_REFILL = 50;         // texts a second
inline constexpr double PICTURE_BUDGET = 1'536'000;  // Base64 characters
inline constexpr double PICTURE_REFILL = 100'000;    // characters a second
inline constexpr std::uint8_t BUILT_IN_AVATARS = 48;
inline constexpr std::string_view DEFAULT_HOST_NICK = "Host";
inline constexpr std::string_view DEFAULT_BOT_NICK = "KestruneBot";

struct HubSettings {
    chat::Person host{0, std::string(DEFAULT_HOST_NICK), 0, {}, false, false};
    std::vector<std::string> avatars;  // the station's pictures, Base64
    std::vector<chat::Share> shares;
    std::optional<chat::Person> bot;
    std::uint32_t slow = 0;  // seconds between two public messages of one person; 0 off
    bool chat_on = true;
    bool operator==(const HubSettings&) const = default;
};

// Whom a chat text goes to.
enum class Target : std::uint8_t { One, All, AllBut };

struct Outgoing {
    Target target = Target::All;
    std::uint64_t id = 0;  // the one listener, or the one left out
    std::string text;      // one Down message
    bool operator==(const Outgoing&) const = default;
};

namespace hub_event {
struct Message {
    chat::Message message;
    bool operator==(const Message&) const = default;
};
struct PrivateToHost {
    std::string iv;
    std::string data;
    std::uint64_t from = 0;
    bool operator==(const PrivateToHost&) const = default;
};
struct UnpmHost {
    std::uint64_t from = 0;
    bool operator==(const UnpmHost&) const = default;
};
struct Roster {
    std::vector<chat::Person> people;
    bool operator==(const Roster&) const = default;
};
struct PicturePart {
    std::string data;
    std::string iv;
    std::uint64_t from = 0;
    std::uint32_t id = 0;
    std::uint16_t part = 0;
    std::uint16_t parts = 0;
    bool is_private = false;
    bool operator==(const PicturePart&) const = default;
};
struct Voice {
    std::uint64_t id = 0;
    bool on = false;
    bool operator==(const Voice&) const = default;
};
struct FileRequest {
    std::uint64_t from = 0;
    std::uint32_t share_id = 0;
    bool operator==(const FileRequest&) const = default;
};
}  // namespace hub_event

using HubEvent = std::variant<hub_event::Message, hub_event::PrivateToHost, hub_event::UnpmHost,
                              hub_event::Roster, hub_event::PicturePart, hub_event::Voice,
                              hub_event::FileRequest>;

// What one operation of the hub gives back.
struct HubOutput {
    std::vector<Outgoing> outgoing;
    std::vector<HubEvent> events;
};

enum class VoiceState : std::uint8_t { None, Asked, OnAir };

enum class TransferKind : std::uint8_t { None, Public, Private };

// The picture a person is sending, part by part.
struct PictureTransfer {
    TransferKind kind = TransferKind::None;
    std::uint64_t to = 0;
    std::uint32_t id = 0;
    std::uint16_t next_part = 0;
    std::uint16_t parts = 0;
};

struct PersonState {
    PictureTransfer transfer;
    std::deque<HubInstant> recent_actions;  // at most 5
    std::optional<chat::Person> person;     // once it said hello
    std::optional<HubInstant> last_message_at;
    double picture_budget = PICTURE_BUDGET;
    std::optional<HubInstant> budget_at;
    double messages_left = MESSAGE_BURST;
    std::optional<HubInstant> messages_at;
    // The listener said that its user is an adult: its own statement.
    bool stated_adult = false;
    VoiceState voice = VoiceState::None;
};

class ChatHub {
  public:
    ChatHub() = default;

    // The station's settings, made safe and announced to whom they concern.
    HubOutput apply_settings(HubSettings settings);

    // A listener's chat channel opened: its entry (when it has none) and the
    // welcome for it alone.
    HubOutput greet(std::uint64_t id);
    // One text a listener sent on its chat channel; `wall_ms` is the Unix
    // time in milliseconds for the messages it makes.
    HubOutput handle_up(std::uint64_t id, std::string_view text, HubInstant now,
                        std::uint64_t wall_ms);

    HubOutput set_voice(std::uint64_t id, bool on);
    HubOutput set_muted(std::uint64_t id, bool on);
    // The host's user removes a listener: it is told why.
    HubOutput remove(std::uint64_t id);
    // A listener is gone.
    HubOutput leave(std::uint64_t id);

    // The host's user and the bot.
    HubOutput host_say(std::string_view text, std::uint64_t wall_ms);
    HubOutput bot_say(std::string_view text, std::uint64_t wall_ms);
    HubOutput host_pm(std::uint64_t to, std::string_view iv, std::string_view data);
    HubOutput host_picture(std::uint32_t picture_id, std::uint16_t part, std::uint16_t parts,
                           std::string_view data, std::string_view iv, bool is_private,
                           std::uint64_t to);
    HubOutput host_unpm(std::uint64_t to);
    HubOutput delete_message(std::uint64_t message_id);

    // Everyone in the chat now: the host, the bot, then each listener that
    // introduced itself by ascending id, its voice flag set while on the air.
    std::vector<chat::Person> people() const;
    // `nick` as `id` may use it: unchanged when free, else its first 21
    // characters, a space and the first number from 2 that is free. A name
    // is taken when it reads the same as the host's, the bot's or another
    // person's (compatibility forms and case folded).
    std::string unique_nick(std::uint64_t id, std::string_view nick) const;
    // A counted action of `id` at `now`: accepted (none), or refused with the
    // seconds to wait.
    std::optional<std::uint32_t> check_rate(std::uint64_t id, bool public_message, HubInstant now);
    // One of the listener's message allowance, or false when it has none left.
    bool spend_message(std::uint64_t id, HubInstant now);

    const HubSettings& settings() const { return settings_; }
    const PersonState* entry(std::uint64_t id) const;
    // Whether everything for everyone reaches this listener.
    bool admitted(std::uint64_t id) const;
    bool muted(std::uint64_t id) const { return muted_.count(id) > 0; }
    std::uint64_t next_message_id() const { return next_message_id_; }

  private:
    PersonState& entry_of(std::uint64_t id);
    bool has_person(std::uint64_t id) const;
    void roster(HubOutput& out) const;
    void avatars(HubOutput& out, Target target, std::uint64_t id) const;
    void welcome(HubOutput& out, std::uint64_t id) const;
    chat::Message make_message(const chat::Person& from, bool host, bool bot, std::string text,
                               std::uint64_t wall_ms);
    std::uint8_t clamp_avatar(std::uint8_t avatar) const;
    bool nick_taken(std::uint64_t id, const std::string& key) const;

    void hello(std::uint64_t id, const chat::up::Hello& m, HubInstant now, HubOutput& out);
    void voice(std::uint64_t id, bool on, HubOutput& out);
    void say(std::uint64_t id, const chat::up::Say& m, HubInstant now, std::uint64_t wall_ms,
             HubOutput& out);
    void pm(std::uint64_t id, const chat::up::Pm& m, HubInstant now, HubOutput& out);
    void unpm(std::uint64_t id, const chat::up::Unpm& m, HubInstant now, HubOutput& out);
    void relay_picture(std::uint64_t id, const chat::up::Img& m, HubInstant now, HubOutput& out);
    void shares(std::uint64_t id, HubOutput& out) const;
    void get(std::uint64_t id, const chat::up::Get& m, HubInstant now, HubOutput& out);

    HubSettings settings_;
    std::set<std::uint64_t> muted_;
    std::map<std::uint64_t, PersonState> people_;
    std::uint64_t next_message_id_ = 1;
};

// A listener's name as the hub takes it: one line, any leading "@" (or a
// character that reads as one) dropped, at most 24 characters.
std::string listener_nick(std::string_view nick);
// Whether two names read the same.
bool same_name(std::string_view a, std::string_view b);

}  // namespace ks_stream::host
