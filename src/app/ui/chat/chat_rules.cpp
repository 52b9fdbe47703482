/*
 * Holds the chat's decisions and arithmetic apart from any drawing: who is who in the people list,
 * time and size labels, picture scales and when the composer may be used. Apart from
 * `local_clock_now`, which reads the system clock and time zone, results depend on the arguments
 * alone. The time labels share one path: milliseconds plus the zone's offset become a local day
 * and second, and the day becomes a calendar date.
 */
#include "app/ui/chat/chat_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "app/chat/roster_order.hpp"
#include "app/chatbot/bot.hpp"

namespace kestruneplayer::ui::chat {

namespace kc = kestruneplayer::chat;

bool own_row(std::uint64_t id, std::uint64_t my_id, bool listener) {
    // Id 0 is the host, so it is the user's own row only when the user isn't a listener. For a
    // listener with id 7, row 7 is their own and row 0 is not.
    return id == 0 ? !listener : id == my_id;
}

bool invited(std::uint64_t id, std::span<const GuestSlotState> slots) {
    return std::any_of(slots.begin(), slots.end(), [&](const auto& s) { return s.person == id && !s.joined; });
}

bool in_guest_slot(std::uint64_t id, std::span<const GuestSlotState> slots) {
    return std::any_of(slots.begin(), slots.end(), [&](const auto& s) { return s.person == id; });
}

// Looked up where the people list draws it: i18n: "on air"
std::optional<std::string_view> role_tag(const Person& person, std::uint64_t my_id, bool listener,
                                         std::span<const GuestSlotState> slots) {
    // The first match wins, so the order is the precedence: a listener who is on the air is tagged
    // "on air" even in their own row, and "you" is left for rows with nothing else to say.
    if (person.id == 0) return "host";
    if (person.voice) return "on air";
    if (invited(person.id, slots)) return "invited";
    if (person.id == kc::BOT_CHAT_ID) return "bot";
    if (own_row(person.id, my_id, listener)) return "you";
    return std::nullopt;
}

std::vector<Person> roster_order(std::vector<Person> people, std::uint64_t my_id,
                                 const std::optional<Person>& host_entry) {
    const bool has_host = std::any_of(people.begin(), people.end(), [](const Person& p) { return p.id == 0; });
    // Added only when no entry has id 0, so the host can't appear twice.
    if (!has_host && host_entry) people.insert(people.begin(), *host_entry);
    // The stable sort keeps people the comparison finds equal in the order they came, so their
    // rows don't swap between frames.
    std::stable_sort(people.begin(), people.end(),
                     [my_id](const Person& a, const Person& b) { return kc::cmp_roster_lt(my_id, a, b); });
    return people;
}

// --- time labels -------------------------------------------------------------

namespace {

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day number (days since 1970-01-01).
Civil civil_from_days(std::int64_t z) {
    // Counts from 0000-03-01 instead of 1970-01-01. With years that start in March the leap day
    // comes last and the month lengths follow a regular pattern.
    z += 719468;
    // 146097 days make 400 Gregorian years. The adjusted numerator rounds down for negative day
    // numbers, which keeps `doe` within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // For day 0, `z` is 719468, the era 4, `doe` 135080, `yoe` 369 and `doy` 306. That gives `mp`
    // 10, so day 1 of month 1.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March year before, so they add one: 1969 becomes 1970 in
    // the example.
    return {m <= 2 ? y + 1 : y, m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // C++ division rounds towards zero; this takes one off when there is a remainder and the signs
    // differ, so -1 over 86400 gives -1 and not 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

struct LocalMoment {
    std::int64_t day;
    std::int64_t second_of_day;
};

LocalMoment local(std::uint64_t at_ms, std::int64_t offset_s) {
    const std::int64_t s = static_cast<std::int64_t>(at_ms / 1000) + offset_s;
    // A moment of 0 ms with an offset of -3600 s gives second -3600, which is day -1 and second
    // 82800, so 23:00 of the day before.
    const std::int64_t day = floor_div(s, 86400);
    return {day, s - day * 86400};
}

std::string clock_text(std::int64_t second_of_day) {
    return fmt::format("{:02}:{:02}", second_of_day / 3600, second_of_day / 60 % 60);
}

}  // namespace

LocalClock local_clock_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Falls back to an offset of 0 when the local time can't be had.
    const std::int64_t raw = localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
    return {chatbot::quarter_hour_offset(raw), ms > 0 ? static_cast<std::uint64_t>(ms) : 0};
}

bool same_local_day(std::uint64_t at_ms, const LocalClock& clock) {
    return local(at_ms, clock.offset_s).day == local(clock.now_ms, clock.offset_s).day;
}

std::string short_time(std::uint64_t at_ms, const LocalClock& clock) {
    const LocalMoment at = local(at_ms, clock.offset_s);
    // Today's moments show the time alone; others get month and day in front, without the year,
    // which `full_time` has.
    if (same_local_day(at_ms, clock)) return clock_text(at.second_of_day);
    const Civil c = civil_from_days(at.day);
    return fmt::format("{:02}-{:02} {}", c.month, c.day, clock_text(at.second_of_day));
}

std::string full_time(std::uint64_t at_ms, const LocalClock& clock) {
    const LocalMoment at = local(at_ms, clock.offset_s);
    const Civil c = civil_from_days(at.day);
    return fmt::format("{}-{:02}-{:02} {}", c.year, c.month, c.day, clock_text(at.second_of_day));
}

// --- shares ------------------------------------------------------------------

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    // Kilobytes are cut to whole numbers and megabytes keep one decimal: 1536 bytes give "1 KB",
    // 1572864 give "1.5 MB".
    if (bytes < 1048576) return fmt::format("{} KB", bytes / 1024);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

float download_fraction(std::uint32_t received, std::uint32_t parts) {
    // Zero parts count as one, so there is no division by zero, and the result stays at 1 if more
    // parts arrive than were announced.
    return std::min(1.0f, static_cast<float>(received) / static_cast<float>(std::max<std::uint32_t>(parts, 1)));
}

// --- pictures ----------------------------------------------------------------

float tile_size(float available_width) {
    // A width of 282 gives (282 - 42) / 8 = 30 for each of the eight tiles in a row; the clamp
    // keeps tiles between 22 and 40.
    return std::clamp((available_width - 42.0f) / 8.0f, 22.0f, 40.0f);
}

std::vector<std::vector<std::uint8_t>> picture_rows(std::size_t station_pictures) {
    std::vector<std::vector<std::uint8_t>> rows;
    const auto add_part = [&rows](std::uint8_t first, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // The count starts again for each part, so station pictures and built-in ones don't
            // share a row. Ten station pictures make rows of 8 and 2, then the 48 others make six
            // more.
            if (i % 8 == 0) rows.emplace_back();
            rows.back().push_back(static_cast<std::uint8_t>(first + i));
        }
    };
    // Station pictures are numbered from 48. The limit of 64 makes 111 the highest number, which
    // fits the byte.
    add_part(48, std::min<std::size_t>(station_pictures, 64));
    add_part(0, 48);
    return rows;
}

unsigned picture_label_number(std::uint8_t picture) {
    // Both groups are labelled from 1: picture 48 and picture 0 both give 1.
    return picture >= 48 ? picture - 47u : picture + 1u;
}

float viewer_scale(float window_w, float window_h, std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return 1.0f;
    const float sx = 0.86f * window_w / static_cast<float>(w);
    const float sy = 0.86f * window_h / static_cast<float>(h);
    // The tighter side decides: a 2000 by 1000 picture in a 1000 by 800 window gets min(0.43,
    // 0.688) = 0.43. A NaN for the height leaves the width to decide, a NaN for the width ends as
    // 1, and small pictures aren't enlarged.
    float s = std::isnan(sy) ? sx : std::min(sx, sy);
    if (std::isnan(s)) s = 1.0f;
    return std::min(s, 1.0f);
}

float conversation_picture_scale(float available_w, std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return 1.0f;
    const float box_w = std::min(std::max(available_w, 1.0f), 260.0f);
    // A 520 by 300 picture with 400 available gets min(260/520, 200/300, 1) = 0.5.
    return std::min({box_w / static_cast<float>(w), 200.0f / static_cast<float>(h), 1.0f});
}

// --- the composer ------------------------------------------------------------

// Looked up where the composer draws it:
// i18n: "Write to {nick} privately…" "They aren't in the chat now" "Write to everyone…" "Joining…"
std::string_view composer_hint(bool private_person, bool private_open, bool can_write, bool listener) {
    if (private_person) return "Write to {nick} privately…";
    if (private_open) return "They aren't in the chat now";
    // The host sees the normal hint even when writing isn't possible; "Joining…" is for a listener
    // who can't write yet.
    if (can_write || !listener) return "Write to everyone…";
    return "Joining…";
}

bool composer_enabled(bool can_write, bool listener, bool private_open, bool private_person) {
    // The host too waits while the partner of a private conversation is
    // gone: what was typed stays in the field for when they are back.
    if (private_open && !private_person) return false;
    return can_write || !listener;
}

bool writing_possible(const kc::Chat& chat) {
    // Tested before the role, so a closed chat stops the host as well. A listener must also have
    // sent the hello, and in a private conversation the partner must be the host or still in the
    // list.
    if (!chat.open) return false;
    if (!chat.listener) return true;
    if (!chat.hello_sent) return false;
    if (!chat.view) return true;
    const std::uint64_t id = *chat.view;
    return id == 0 || std::any_of(chat.people.begin(), chat.people.end(), [id](const Person& p) { return p.id == id; });
}

// --- messages ----------------------------------------------------------------

std::optional<std::uint64_t> message_author(const kc::ChatEntry& entry, const Conversation& conversation,
                                            std::span<const std::pair<std::uint64_t, std::string>> people,
                                            std::uint64_t my_id) {
    // No author is given for private conversations, the user's own entries and notices. Other
    // entries are matched to the people by nick, so someone who has left or changed their name
    // isn't found.
    if (conversation || entry.mine || entry.notice) return std::nullopt;
    for (const auto& [id, nick] : people)
        if (nick == entry.nick && id != my_id) return id;
    return std::nullopt;
}

}  // namespace kestruneplayer::ui::chat
