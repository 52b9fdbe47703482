#pragma once
// The chat panel's rules without a window: roles and tags of the people,
// time labels in the local time of this frame, share sizes, picture tiles
// and scales, the composer's hint and whether one may write, and who wrote
// a message.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/chat/chat.hpp"

namespace kestruneplayer::ui::chat {

using kestruneplayer::chat::Conversation;
using ks_stream::chat::Person;

// --- the people list ---------------------------------------------------------

// The row of this user: the host's own (id 0) on the host's side, the row
// with the own id on a listener's.
bool own_row(std::uint64_t id, std::uint64_t my_id, bool listener);

struct GuestSlotState {
    std::uint64_t person = 0;
    bool joined = false;
};

// The English tag of a row ("host", "on air", "invited", "bot", "you"),
// none for everyone else.
std::optional<std::string_view> role_tag(const Person& person, std::uint64_t my_id, bool listener,
                                         std::span<const GuestSlotState> slots);
bool invited(std::uint64_t id, std::span<const GuestSlotState> slots);
bool in_guest_slot(std::uint64_t id, std::span<const GuestSlotState> slots);

// The people in roster order: the host (id 0) first, the bot, the own row,
// everyone else, each group by lower-cased name (a stable sort); the host's
// own entry put first when the list has no id 0.
std::vector<Person> roster_order(std::vector<Person> people, std::uint64_t my_id,
                                 const std::optional<Person>& host_entry);

// --- time labels -------------------------------------------------------------

// The local clock of one frame: the offset from UTC in whole quarter hours
// and the time now (Unix milliseconds).
struct LocalClock {
    std::int64_t offset_s = 0;
    std::uint64_t now_ms = 0;
};
// The system's clock now, read once for a frame.
LocalClock local_clock_now();

// Whether the time falls on today's local date.
bool same_local_day(std::uint64_t at_ms, const LocalClock& clock);
// "14:05" today, "03-07 14:05" on another day.
std::string short_time(std::uint64_t at_ms, const LocalClock& clock);
// "2025-03-07 14:05".
std::string full_time(std::uint64_t at_ms, const LocalClock& clock);

// --- shares ------------------------------------------------------------------

// "512 B", "3 KB", "4.5 MB".
std::string size_text(std::uint64_t bytes);
// Parts received over parts in all (0 taken as 1), at most 1.
float download_fraction(std::uint32_t received, std::uint32_t parts);

// --- pictures ----------------------------------------------------------------

// The identity dialog's tile: (width − 42) / 8 within 22 to 40 points.
float tile_size(float available_width);
// The picture numbers offered, in rows of at most 8: the station's
// (48, 49, … for at most 64) and then the 48 built-in ones, each part
// starting its own row.
std::vector<std::vector<std::uint8_t>> picture_rows(std::size_t station_pictures);
// The number people see: 1 to 48 for the built-in pictures, 1 to 64 for
// the station's.
unsigned picture_label_number(std::uint8_t picture);
// The enlarged picture's scale in a window: 0.86 of either side at most,
// never above 1.
float viewer_scale(float window_w, float window_h, std::uint32_t w, std::uint32_t h);
// A picture in a conversation: into min(width, 260) × 200, never enlarged.
float conversation_picture_scale(float available_w, std::uint32_t w, std::uint32_t h);

// --- the composer ------------------------------------------------------------

// The English hint of the text field (with "{nick}" still to fill).
std::string_view composer_hint(bool private_person, bool private_open, bool can_write,
                               bool listener);
// The field, the picture button and "Send" take input.
bool composer_enabled(bool can_write, bool listener, bool private_open, bool private_person);

// Whether this user can write in the conversation on screen: the chat is
// on, and the host always; a listener once its hello went out, in a
// private conversation only while the person is there (or is the host).
bool writing_possible(const kestruneplayer::chat::Chat& chat);

// --- messages ----------------------------------------------------------------

// Whom "Write to {nick} privately" writes to: in the public chat, for a
// message not written here, the first person of that name who is not this
// user.
std::optional<std::uint64_t> message_author(const kestruneplayer::chat::ChatEntry& entry,
                                            const Conversation& conversation,
                                            std::span<const std::pair<std::uint64_t, std::string>> people,
                                            std::uint64_t my_id);

}  // namespace kestruneplayer::ui::chat
