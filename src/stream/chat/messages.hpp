#pragma once
// The station chat's messages on the "chat" data channel: `Up` from a
// listener to the station, `Down` from the station to its listeners, their
// records, and `Private`, the plaintext inside a sealed private message.
//
// One message is one compact JSON object tagged by its member "t". The
// writers put "t" first and every field in its fixed order; the readers are
// strict: a repeated field or "t", an unknown tag, a value of the wrong JSON
// type, a number with a fraction or exponent (3.0 included), negative or out
// of its width, anything but white space after the object, and a text over
// 16,384 bytes are refused. Members a message doesn't define are ignored.
// The readers also take the array form ["tag", field, ...] that no sender
// writes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.hpp"

namespace ks_stream::chat {

// The largest chat message either side reads.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 16384;
// The station's host and its bot.
inline constexpr std::uint64_t HOST_ID = 0;
inline constexpr std::uint64_t BOT_ID = 2147483646;

struct Person {
    std::uint64_t id = 0;
    std::string nick;
    std::uint8_t avatar = 0;
    std::string key;  // Base64 of the public key; empty: no private messages
    bool mic = false;
    bool voice = false;
    bool operator==(const Person&) const = default;
};

struct Message {
    std::uint64_t id = 0;
    std::uint64_t from = 0;
    std::string nick;
    std::uint8_t avatar = 0;
    bool host = false;
    std::string text;
    std::uint64_t at = 0;  // Unix milliseconds
    bool bot = false;
    bool operator==(const Message&) const = default;
};

struct Share {
    std::uint32_t id = 0;
    std::string name;
    std::uint64_t size = 0;
    bool operator==(const Share&) const = default;
};

struct Private {
    std::string text;
    std::uint64_t at = 0;  // Unix milliseconds, the writer's clock
    bool operator==(const Private&) const = default;
};

namespace up {
struct Adult {
    bool operator==(const Adult&) const = default;
};
struct Hello {
    std::string nick;
    std::uint8_t avatar = 0;
    std::string key;
    bool mic = false;
    bool operator==(const Hello&) const = default;
};
struct Voice {
    bool on = false;
    bool operator==(const Voice&) const = default;
};
struct Say {
    std::string text;
    bool operator==(const Say&) const = default;
};
struct Pm {
    std::uint64_t to = 0;
    std::string iv;
    std::string data;
    bool operator==(const Pm&) const = default;
};
struct Unpm {
    std::uint64_t to = 0;
    bool operator==(const Unpm&) const = default;
};
struct Img {
    std::uint32_t id = 0;
    std::uint16_t part = 0;
    std::uint16_t parts = 0;
    std::string data;
    std::optional<std::uint64_t> to;  // none: a public picture
    std::string iv;
    bool operator==(const Img&) const = default;
};
struct Shares {
    bool operator==(const Shares&) const = default;
};
struct Get {
    std::uint32_t id = 0;
    bool operator==(const Get&) const = default;
};
}  // namespace up

using Up = std::variant<up::Adult, up::Hello, up::Voice, up::Say, up::Pm, up::Unpm, up::Img,
                        up::Shares, up::Get>;

namespace down {
struct Welcome {
    std::uint64_t you = 0;
    bool chat = false;
    std::uint32_t slow = 0;
    Person host;
    bool operator==(const Welcome&) const = default;
};
struct Age {
    bool operator==(const Age&) const = default;
};
struct Roster {
    std::vector<Person> people;
    bool operator==(const Roster&) const = default;
};
struct Avatars {
    std::uint8_t count = 0;
    bool operator==(const Avatars&) const = default;
};
struct Avatar {
    std::uint8_t n = 0;
    std::string data;
    bool operator==(const Avatar&) const = default;
};
struct Img {
    std::uint64_t from = 0;
    std::uint32_t id = 0;
    std::uint16_t part = 0;
    std::uint16_t parts = 0;
    std::string data;
    std::string iv;
    bool is_private = false;  // "private" on the wire
    bool operator==(const Img&) const = default;
};
struct Msg {
    Message message;
    bool operator==(const Msg&) const = default;
};
struct Pm {
    std::uint64_t from = 0;
    std::string iv;
    std::string data;
    bool operator==(const Pm&) const = default;
};
struct Delete {
    std::uint64_t id = 0;
    bool operator==(const Delete&) const = default;
};
struct Clear {
    bool operator==(const Clear&) const = default;
};
struct Unpm {
    std::uint64_t from = 0;
    bool operator==(const Unpm&) const = default;
};
struct Slow {
    std::uint32_t wait = 0;
    bool operator==(const Slow&) const = default;
};
struct Shares {
    std::vector<Share> list;
    bool operator==(const Shares&) const = default;
};
struct File {
    std::uint32_t id = 0;
    std::uint32_t part = 0;
    std::uint32_t parts = 0;
    std::string data;
    bool operator==(const File&) const = default;
};
struct Voice {
    bool on = false;
    bool operator==(const Voice&) const = default;
};
struct Bye {
    std::string reason;
    bool operator==(const Bye&) const = default;
};
// The reasons of a "bye": the host removed this listener; the station
// turned it away, as it came from an address banned before it came.
inline constexpr std::string_view BYE_REMOVED = "removed";
inline constexpr std::string_view BYE_REFUSED = "refused";
}  // namespace down

using Down = std::variant<down::Welcome, down::Age, down::Roster, down::Avatars, down::Avatar,
                          down::Img, down::Msg, down::Pm, down::Delete, down::Clear, down::Unpm,
                          down::Slow, down::Shares, down::File, down::Voice, down::Bye>;

// The writers: compact JSON, "t" first, the fields in their order, the
// optional ones left out when empty or false. They can't fail.
std::string encode_up(const Up& message);
std::string encode_down(const Down& message);
std::string encode_private(const Private& message);

// The readers. The error is never shown or sent; it says what was wrong.
std::expected<Up, ks_core::json::Error> decode_up(std::string_view text);
std::expected<Down, ks_core::json::Error> read_down(std::string_view text);
// A `Down`, or none for any text read_down() refuses.
std::optional<Down> decode_down(std::string_view text);
// `Private`: both fields required, unknown ones ignored, a repeated one
// refused, the array form [text, at] taken.
std::optional<Private> decode_private(std::string_view text);

// One line: every character below U+0020 and from U+007F to U+009F becomes a
// space, white space is trimmed at both ends, at most `max_chars` characters
// are kept. Invalid UTF-8 becomes U+FFFD first.
std::string clean_line(std::string_view text, std::size_t max_chars);

// The bidirectional controls: the embeddings and overrides (U+202A to
// U+202E) and the isolates (U+2066 to U+2069).
bool is_bidi_control(char32_t c);
// The text without them.
std::string drop_bidi_controls(std::string_view text);
// A name from outside (a person's, a shared file's, a station's): one line
// of at most `max_chars` characters (clean_line) without bidirectional
// controls, so that it can't show as someone else's name or dress one kind
// of file as another.
std::string clean_name(std::string_view text, std::size_t max_chars);
// A message's text with its bidirectional controls kept inside it: a closer
// without its opener goes, what is left open is closed at the end, and the
// whole becomes one isolate (FSI … PDI), so that its direction can't reach
// what is shown after it. A text without them, or one isolated already,
// comes back as it is.
std::string isolate_text(std::string_view text);

// A sealed private payload's outer shape: data of at most 4,096 characters,
// iv decoding to exactly 12 bytes and data to more than 16.
bool is_sealed(std::string_view iv, std::string_view data);

}  // namespace ks_stream::chat
