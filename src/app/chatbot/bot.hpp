#pragma once
// The station's chat bot: it greets newcomers, says what starts playing and,
// through an AI service, answers whoever writes its name. It has no thread
// of its own: its turn is a step of the chat pump, taken on the UI thread;
// answers come from one "ks-chat-bot" request at a time. It talks only in
// the station's own chat while the station is on the air.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/chatbot/request.hpp"
#include "core/channel.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer::chat {
struct Chat;
}

namespace kestruneplayer::chatbot {

inline constexpr std::size_t MAX_REMEMBERED = 512;
inline constexpr std::size_t MAX_WAITING = 3;
inline constexpr std::int64_t GREET_AGAIN_AFTER_S = 1800;

// Nicks (lower-cased) by the wall time they were last seen, nanoseconds.
using Recent = std::map<std::string, std::int64_t>;

struct ChatBotState {
    Recent greeted;
    Recent asked;
    std::deque<std::string> waiting;
    std::optional<ks_core::Receiver<BotResult>> in_flight;
    std::optional<std::string> last_error;
    // What the bot last saw in the player: nothing looked at yet (none), no
    // track (an empty inner value) or a track id.
    std::optional<std::optional<std::int64_t>> track_seen;
    std::optional<ks_core::Receiver<BotResult>> test_in_flight;
    std::optional<BotResult> test_result;
};

// What the bot knows of a track.
struct TrackFacts {
    std::string title;  // the display title
    std::string artist, album, genre;
    std::optional<std::int32_t> year;
    std::optional<double> bpm;
    std::optional<std::uint8_t> key;  // 0 to 23
};

// What the bot reaches of the application.
struct BotPorts {
    ChatBotState& state;
    const ks_core::settings::BotSettings& bot;
    const ks_core::settings::RadioSettings& radio;
    // The chat in the shown place, and whether it is the station's own.
    const chat::Chat* shown = nullptr;
    bool shown_is_host = false;
    // Hands a line to the stream host; empty while it doesn't run.
    std::function<void(std::string)> post;
    std::optional<std::int64_t> current_track;
    std::function<std::optional<TrackFacts>(std::int64_t id)> track;
    // A key's name in the user's notation.
    std::function<std::string(std::uint8_t key)> key_name;
    // Nanoseconds since 1970 UTC, and the local clock's offset from UTC in
    // seconds.
    std::function<std::int64_t()> wall_ns;
    std::function<std::int64_t()> local_offset_s;
    std::function<void(std::string)> error_notice;
    std::function<ks_core::Receiver<BotResult>(AiRequest)> spawn;
};

bool active(const BotPorts& ports);
void greet_newcomers(BotPorts& ports, const std::vector<std::string>& nicks);
void note_public_message(BotPorts& ports, std::string_view nick, std::string_view text);
void step(BotPorts& ports);

void remember_recent(Recent& map, const std::string& key, std::int64_t now_ns, std::int64_t window_s);
// Whether `name` stands in `text` (both lower-cased) with no letter or digit
// right before or after it.
bool mentions_name(std::string_view text, std::string_view name);
std::string clean_answer(std::string_view answer, std::string_view name);
// At most two pieces of at most 500 characters.
std::vector<std::string> split_answer(std::string_view text);

// ---- what the bot says and asks -----------------------------------------

std::string station_name(std::string_view name);
std::string suggested_welcome_lines();
std::string suggested_now_playing_line();
extern const std::string_view CLUB_HOST;
extern const std::string_view MUSIC_NERD;
extern const std::string_view SHORT_AND_SWEET;

using Pairs = std::vector<std::pair<std::string, std::string>>;
// The track text and the nine values, or none without a known track.
std::optional<std::pair<std::string, Pairs>> now_playing_details(const BotPorts& ports);
// The offset rounded to whole quarter hours (halves away from zero).
std::int64_t quarter_hour_offset(std::int64_t offset_s);
// "2026-12-16" and "21:05" of the local time.
std::pair<std::string, std::string> local_date_time(std::int64_t wall_ns, std::int64_t offset_s);
std::expected<AiRequest, std::string> build_request(const BotPorts& ports,
                                                    const std::optional<std::string>& question);

}  // namespace kestruneplayer::chatbot
