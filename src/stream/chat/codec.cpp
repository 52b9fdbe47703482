/*
 * Turns chat messages into JSON text and back, and cleans or isolates text for display. Writing
 * visits the message's variant and builds an object with its tag "t" first. Reading parses the
 * text, finds the tag, and lets the tag choose the branch that lays the members out in a fixed
 * order and checks each by type. The tag and the members are only pointed to inside the parsed
 * value, which must stay alive until the message is built. The text functions work on UTF-8 and
 * step over bytes that don't decode one at a time.
 */
#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"

namespace ks_stream::chat {

namespace {

using ks_core::json::Error;
using ks_core::json::Kind;
using ks_core::json::Value;

// ---- writing ----

class Out {
  public:
    // Opens an object that has its tag already: Out("age").done() gives {"t":"age"}.
    explicit Out(std::string_view tag) {
        text_ = "{\"t\":";
        ks_core::json::append_string(text_, tag);
    }
    // For records without a tag: people, shares and the private text.
    Out() { text_ = "{"; }

    // Text longer than the opening brace means that a member is there, so a comma is due. After
    // the tagged constructor that holds for the first key too. Repeated names are not noticed.
    Out& key(std::string_view name) {
        if (text_.size() > 1) text_ += ',';
        ks_core::json::append_string(text_, name);
        text_ += ':';
        // Returning the object lets a chain run on a temporary, which lives until done() at the
        // chain's end has moved the text out.
        return *this;
    }
    Out& num(std::string_view name, std::uint64_t v) {
        key(name);
        text_ += std::to_string(v);
        return *this;
    }
    Out& flag(std::string_view name, bool v) {
        key(name);
        text_ += v ? "true" : "false";
        return *this;
    }
    Out& str(std::string_view name, std::string_view v) {
        key(name);
        ks_core::json::append_string(text_, v);
        return *this;
    }
    // json goes in as it stands, so it must be one complete JSON value; the callers pass what
    // person_json and list_json built.
    Out& raw(std::string_view name, std::string_view json) {
        key(name);
        text_ += json;
        return *this;
    }
    // Empties the object, so it is the last call made on it.
    std::string done() {
        text_ += '}';
        return std::move(text_);
    }

  private:
    std::string text_;
};

// mic and voice are written only when true; read_person takes a missing one as false.
std::string person_json(const Person& p) {
    Out o;
    o.num("id", p.id).str("nick", p.nick).num("avatar", p.avatar).str("key", p.key);
    if (p.mic) o.flag("mic", true);
    if (p.voice) o.flag("voice", true);
    return o.done();
}

std::string share_json(const Share& s) {
    Out o;
    o.num("id", s.id).str("name", s.name).num("size", s.size);
    return o.done();
}

// write gives the JSON of one item. No items give [], which reads back as an empty list, whereas a
// list left out is an error in read_list.
template <typename T, typename F>
std::string list_json(const std::vector<T>& items, F write) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += write(items[i]);
    }
    out += ']';
    return out;
}

// Writes the members in the order in which read_down_value names them. host is written even when
// false and bot is not; the reader takes either as false when it is absent.
void message_fields(Out& o, const Message& m) {
    o.num("id", m.id)
        .num("from", m.from)
        .str("nick", m.nick)
        .num("avatar", m.avatar)
        .flag("host", m.host);
    o.str("text", m.text).num("at", m.at);
    if (m.bot) o.flag("bot", true);
}

// ---- reading ----

// The defined members of one record, found by name (object form) or by place
// (array form).
template <std::size_t N>
struct Fields {
    // Null for a member that was not given; the others point into the record and are good only as
    // long as it is.
    std::array<const Value*, N> values{};
    // The end of the record, where the error for a missing field is placed.
    ks_core::json::Position at;
};

// Puts the members in the order of names, so that callers find a field by its index whichever form
// came. For to, iv and data, both {"t":"pm","iv":"a","to":5} and ["pm",5,"a"] give 5, "a" and
// null. An object's unknown members are passed over, but a known one given twice is an error, as
// are more elements in an array than there are names.
template <std::size_t N>
std::expected<Fields<N>, Error> collect(const Value& record,
                                        const std::array<std::string_view, N>& names, bool tagged) {
    Fields<N> out;
    out.at = record.end;
    if (record.is_object()) {
        for (const auto& member : record.members) {
            // tag_of has read it already and refused a second one.
            if (tagged && member.key == "t") continue;
            for (std::size_t i = 0; i < N; ++i) {
                if (names[i] != member.key) continue;
                if (out.values[i] != nullptr)
                    return std::unexpected(Error::duplicate_field(member.key, member.key_end));
                out.values[i] = &member.value;
            }
        }
        return out;
    }
    if (record.is_array()) {
        const std::size_t first = tagged ? 1 : 0;
        // Can't wrap below zero: a tagged array comes here through tag_of, which refuses an empty
        // one.
        const std::size_t count = record.items.size() - first;
        if (count > N)
            return std::unexpected(Error::invalid_length(count, "fewer elements", record.end));
        // A short array passes. The values past its end stay null, and the field readers then use
        // their fallback or report the field as missing.
        for (std::size_t i = 0; i < count; ++i) out.values[i] = &record.items[first + i];
        return out;
    }
    return std::unexpected(Error::invalid_type(record, "a map or a sequence"));
}

// The tag of a message: exactly one "t" (object form) or the first element
// (array form), a string.
std::expected<std::string_view, Error> tag_of(const Value& v) {
    const Value* tag = nullptr;
    if (v.is_object()) {
        for (const auto& member : v.members) {
            if (member.key != "t") continue;
            if (tag != nullptr) return std::unexpected(Error::duplicate_field("t", member.key_end));
            tag = &member.value;
        }
        if (tag == nullptr) return std::unexpected(Error::missing_field("t", v.end));
    } else if (v.is_array()) {
        if (v.items.empty()) return std::unexpected(Error::invalid_length(0, "a tag", v.end));
        tag = &v.items[0];
    } else {
        return std::unexpected(Error::invalid_type(v, "a map or a sequence"));
    }
    if (!tag->is_string()) return std::unexpected(Error::invalid_type(*tag, "a string"));
    // A view into v, so v must outlive the tag.
    return std::string_view(tag->text);
}

// One field's value by its type; `name` for the error of a missing one.
// `null_is_absent` only where null stands for "not given".
template <typename T>
std::expected<T, Error> number(const Value* v, std::string_view name, ks_core::json::Position at,
                               std::optional<T> fallback = std::nullopt) {
    // A null pointer is a member left out. A JSON null is a value that is there, and it fails the
    // test of the kind below even where a fallback exists.
    if (v == nullptr) {
        if (fallback) return *fallback;
        return std::unexpected(Error::missing_field(name, at));
    }
    if (v->kind != Kind::Unsigned)
        return std::unexpected(Error::invalid_type(*v, "an unsigned integer"));
    // Tested before the cast, which would cut the number: an avatar of 300 is refused rather than
    // turned into 44.
    if (v->unsigned_number > std::numeric_limits<T>::max())
        return std::unexpected(Error::invalid_value(*v, "a smaller integer"));
    return static_cast<T>(v->unsigned_number);
}

std::expected<bool, Error> flag(const Value* v, std::string_view name, ks_core::json::Position at,
                                std::optional<bool> fallback = std::nullopt) {
    if (v == nullptr) {
        if (fallback) return *fallback;
        return std::unexpected(Error::missing_field(name, at));
    }
    if (v->kind != Kind::Boolean) return std::unexpected(Error::invalid_type(*v, "a boolean"));
    return v->boolean;
}

std::expected<std::string, Error> text(const Value* v, std::string_view name,
                                       ks_core::json::Position at,
                                       std::optional<std::string_view> fallback = std::nullopt) {
    if (v == nullptr) {
        if (fallback) return std::string(*fallback);
        return std::unexpected(Error::missing_field(name, at));
    }
    if (!v->is_string()) return std::unexpected(Error::invalid_type(*v, "a string"));
    return v->text;
}

// Unwraps an expected into `out`, or returns its error from the function.
#define KS_TAKE(out, expr)                                   \
    do {                                                     \
        auto taken_ = (expr);                                \
        if (!taken_) return std::unexpected(taken_.error()); \
        out = std::move(*taken_);                            \
    } while (false)

// Only nick must be given; the others fall back to 0, false or an empty text.
std::expected<Person, Error> read_person(const Value& v) {
    static constexpr std::array<std::string_view, 6> NAMES{"id",  "nick", "avatar",
                                                           "key", "mic",  "voice"};
    Fields<6> f;
    KS_TAKE(f, collect(v, NAMES, false));
    Person p;
    KS_TAKE(p.id, number<std::uint64_t>(f.values[0], "id", f.at, 0));
    KS_TAKE(p.nick, text(f.values[1], "nick", f.at));
    KS_TAKE(p.avatar, number<std::uint8_t>(f.values[2], "avatar", f.at, 0));
    KS_TAKE(p.key, text(f.values[3], "key", f.at, ""));
    KS_TAKE(p.mic, flag(f.values[4], "mic", f.at, false));
    KS_TAKE(p.voice, flag(f.values[5], "voice", f.at, false));
    return p;
}

// Unlike a person's, all of a share's fields must be given.
std::expected<Share, Error> read_share(const Value& v) {
    static constexpr std::array<std::string_view, 3> NAMES{"id", "name", "size"};
    Fields<3> f;
    KS_TAKE(f, collect(v, NAMES, false));
    Share s;
    KS_TAKE(s.id, number<std::uint32_t>(f.values[0], "id", f.at));
    KS_TAKE(s.name, text(f.values[1], "name", f.at));
    KS_TAKE(s.size, number<std::uint64_t>(f.values[2], "size", f.at));
    return s;
}

// Stops at the first item that doesn't read, so the caller gets the whole list or an error and
// never a part. The room reserved is for items already parsed, not for a count that the sender
// states.
template <typename T, typename F>
std::expected<std::vector<T>, Error> read_list(const Value* v, std::string_view name,
                                               ks_core::json::Position at, F read_one) {
    if (v == nullptr) return std::unexpected(Error::missing_field(name, at));
    if (!v->is_array()) return std::unexpected(Error::invalid_type(*v, "a sequence"));
    std::vector<T> out;
    out.reserve(v->items.size());
    for (const auto& item : v->items) {
        auto one = read_one(item);
        if (!one) return std::unexpected(one.error());
        out.push_back(std::move(*one));
    }
    return out;
}

// For a record that must be present inside another: collect only tells whether it is there, and
// its own members are checked here.
std::expected<Person, Error> read_person_field(const Value* v, std::string_view name,
                                               ks_core::json::Position at) {
    if (v == nullptr) return std::unexpected(Error::missing_field(name, at));
    return read_person(*v);
}

// Parses one JSON value with only white space after it, within the size limit.
std::expected<Value, Error> parse_message(std::string_view input) {
    // Counted in bytes and before parsing, so an overlong message costs no parse.
    if (input.size() > MAX_MESSAGE_BYTES)
        return std::unexpected(Error::custom("The message is longer than 16,384 bytes.", {}));
    ks_core::json::Parser parser(input);
    auto value = parser.value();
    if (!value) return value;
    if (auto end = parser.finish(); !end) return std::unexpected(end.error());
    return value;
}

// The names given to collect fix what each index of f.values means, so the two must change
// together. They are also the order of the array form, ["hello", nick, avatar, key, mic]; a new
// field belongs at the end, as one put in between would shift the places of those after it.
std::expected<Up, Error> read_up(const Value& v, std::string_view tag) {
    if (tag == "adult") {
        Fields<0> f;
        // There are no fields to take, yet the call has a use: ["adult",1] is refused for its
        // extra element, while an object's extra members are passed over.
        KS_TAKE(f, collect(v, std::array<std::string_view, 0>{}, true));
        return up::Adult{};
    }
    if (tag == "hello") {
        Fields<4> f;
        KS_TAKE(f,
                collect(v, std::array<std::string_view, 4>{"nick", "avatar", "key", "mic"}, true));
        up::Hello m;
        KS_TAKE(m.nick, text(f.values[0], "nick", f.at));
        // Avatar, key and mic may be left out, so {"t":"hello","nick":"A"} is a whole message.
        KS_TAKE(m.avatar, number<std::uint8_t>(f.values[1], "avatar", f.at, 0));
        KS_TAKE(m.key, text(f.values[2], "key", f.at, ""));
        KS_TAKE(m.mic, flag(f.values[3], "mic", f.at, false));
        return m;
    }
    if (tag == "voice") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"on"}, true));
        up::Voice m;
        KS_TAKE(m.on, flag(f.values[0], "on", f.at));
        return m;
    }
    if (tag == "say") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"text"}, true));
        up::Say m;
        KS_TAKE(m.text, text(f.values[0], "text", f.at));
        return m;
    }
    if (tag == "pm") {
        Fields<3> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 3>{"to", "iv", "data"}, true));
        up::Pm m;
        KS_TAKE(m.to, number<std::uint64_t>(f.values[0], "to", f.at));
        KS_TAKE(m.iv, text(f.values[1], "iv", f.at));
        KS_TAKE(m.data, text(f.values[2], "data", f.at));
        return m;
    }
    if (tag == "unpm") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"to"}, true));
        up::Unpm m;
        KS_TAKE(m.to, number<std::uint64_t>(f.values[0], "to", f.at));
        return m;
    }
    if (tag == "img") {
        Fields<6> f;
        KS_TAKE(
            f,
            collect(v, std::array<std::string_view, 6>{"id", "part", "parts", "data", "to", "iv"},
                    true));
        up::Img m;
        KS_TAKE(m.id, number<std::uint32_t>(f.values[0], "id", f.at));
        // Only the type and the 16-bit range are checked here, not how part and parts relate.
        KS_TAKE(m.part, number<std::uint16_t>(f.values[1], "part", f.at));
        KS_TAKE(m.parts, number<std::uint16_t>(f.values[2], "parts", f.at));
        KS_TAKE(m.data, text(f.values[3], "data", f.at));
        // "to" alone may be null: a public picture, as when it is absent.
        if (f.values[4] != nullptr && !f.values[4]->is_null()) {
            std::uint64_t to = 0;
            KS_TAKE(to, number<std::uint64_t>(f.values[4], "to", f.at));
            // An m.to without a value stays distinct from an id of 0.
            m.to = to;
        }
        KS_TAKE(m.iv, text(f.values[5], "iv", f.at, ""));
        return m;
    }
    if (tag == "shares") {
        Fields<0> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 0>{}, true));
        return up::Shares{};
    }
    if (tag == "get") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"id"}, true));
        up::Get m;
        KS_TAKE(m.id, number<std::uint32_t>(f.values[0], "id", f.at));
        return m;
    }
    // Used only for the error about an unknown tag. It is not tied to the branches above, so a new
    // branch needs its tag added here by hand; the list in read_down_value is kept the same way.
    static constexpr std::array<std::string_view, 9> TAGS{"adult", "hello", "voice",  "say", "pm",
                                                          "unpm",  "img",   "shares", "get"};
    return std::unexpected(Error::unknown_variant(tag, TAGS, v.end));
}

// Built like read_up, but the two can't share branches: the same tag may carry other fields in the
// other direction. A pm goes up with "to" and comes down with "from", and shares goes up bare and
// comes down with a list.
std::expected<Down, Error> read_down_value(const Value& v, std::string_view tag) {
    if (tag == "welcome") {
        Fields<4> f;
        KS_TAKE(f,
                collect(v, std::array<std::string_view, 4>{"you", "chat", "slow", "host"}, true));
        down::Welcome m;
        KS_TAKE(m.you, number<std::uint64_t>(f.values[0], "you", f.at));
        KS_TAKE(m.chat, flag(f.values[1], "chat", f.at));
        KS_TAKE(m.slow, number<std::uint32_t>(f.values[2], "slow", f.at));
        KS_TAKE(m.host, read_person_field(f.values[3], "host", f.at));
        return m;
    }
    // Neither has fields, so one check serves both and the tag picks the type afterwards.
    if (tag == "age" || tag == "clear") {
        Fields<0> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 0>{}, true));
        if (tag == "age") return down::Age{};
        return down::Clear{};
    }
    if (tag == "roster") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"people"}, true));
        down::Roster m;
        // One person that doesn't read makes the whole roster an error.
        KS_TAKE(m.people, read_list<Person>(f.values[0], "people", f.at, read_person));
        return m;
    }
    if (tag == "avatars") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"count"}, true));
        down::Avatars m;
        KS_TAKE(m.count, number<std::uint8_t>(f.values[0], "count", f.at));
        return m;
    }
    if (tag == "avatar") {
        Fields<2> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 2>{"n", "data"}, true));
        down::Avatar m;
        KS_TAKE(m.n, number<std::uint8_t>(f.values[0], "n", f.at));
        KS_TAKE(m.data, text(f.values[1], "data", f.at));
        return m;
    }
    if (tag == "img") {
        Fields<7> f;
        KS_TAKE(f, collect(v,
                           std::array<std::string_view, 7>{"from", "id", "part", "parts", "data",
                                                           "iv", "private"},
                           true));
        down::Img m;
        KS_TAKE(m.from, number<std::uint64_t>(f.values[0], "from", f.at));
        KS_TAKE(m.id, number<std::uint32_t>(f.values[1], "id", f.at));
        KS_TAKE(m.part, number<std::uint16_t>(f.values[2], "part", f.at));
        KS_TAKE(m.parts, number<std::uint16_t>(f.values[3], "parts", f.at));
        KS_TAKE(m.data, text(f.values[4], "data", f.at));
        // DownWriter leaves out an empty iv and a false private, so both need their fallback.
        KS_TAKE(m.iv, text(f.values[5], "iv", f.at, ""));
        KS_TAKE(m.is_private, flag(f.values[6], "private", f.at, false));
        return m;
    }
    if (tag == "msg") {
        Fields<8> f;
        KS_TAKE(f, collect(v,
                           std::array<std::string_view, 8>{"id", "from", "nick", "avatar", "host",
                                                           "text", "at", "bot"},
                           true));
        down::Msg m;
        Message& g = m.message;
        KS_TAKE(g.id, number<std::uint64_t>(f.values[0], "id", f.at));
        KS_TAKE(g.from, number<std::uint64_t>(f.values[1], "from", f.at));
        KS_TAKE(g.nick, text(f.values[2], "nick", f.at));
        // Must be given here, while a person's avatar may be left out and is then 0.
        KS_TAKE(g.avatar, number<std::uint8_t>(f.values[3], "avatar", f.at));
        KS_TAKE(g.host, flag(f.values[4], "host", f.at, false));
        KS_TAKE(g.text, text(f.values[5], "text", f.at));
        KS_TAKE(g.at, number<std::uint64_t>(f.values[6], "at", f.at));
        KS_TAKE(g.bot, flag(f.values[7], "bot", f.at, false));
        return m;
    }
    if (tag == "pm") {
        Fields<3> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 3>{"from", "iv", "data"}, true));
        down::Pm m;
        KS_TAKE(m.from, number<std::uint64_t>(f.values[0], "from", f.at));
        KS_TAKE(m.iv, text(f.values[1], "iv", f.at));
        KS_TAKE(m.data, text(f.values[2], "data", f.at));
        return m;
    }
    if (tag == "delete") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"id"}, true));
        down::Delete m;
        KS_TAKE(m.id, number<std::uint64_t>(f.values[0], "id", f.at));
        return m;
    }
    if (tag == "unpm") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"from"}, true));
        down::Unpm m;
        KS_TAKE(m.from, number<std::uint64_t>(f.values[0], "from", f.at));
        return m;
    }
    if (tag == "slow") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"wait"}, true));
        down::Slow m;
        KS_TAKE(m.wait, number<std::uint32_t>(f.values[0], "wait", f.at));
        return m;
    }
    if (tag == "shares") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"list"}, true));
        down::Shares m;
        KS_TAKE(m.list, read_list<Share>(f.values[0], "list", f.at, read_share));
        return m;
    }
    if (tag == "file") {
        Fields<4> f;
        KS_TAKE(f,
                collect(v, std::array<std::string_view, 4>{"id", "part", "parts", "data"}, true));
        down::File m;
        KS_TAKE(m.id, number<std::uint32_t>(f.values[0], "id", f.at));
        // 32 bits wide where a picture's part numbers have 16, so a file may come in more than
        // 65535 parts.
        KS_TAKE(m.part, number<std::uint32_t>(f.values[1], "part", f.at));
        KS_TAKE(m.parts, number<std::uint32_t>(f.values[2], "parts", f.at));
        KS_TAKE(m.data, text(f.values[3], "data", f.at));
        return m;
    }
    if (tag == "voice") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"on"}, true));
        down::Voice m;
        KS_TAKE(m.on, flag(f.values[0], "on", f.at));
        return m;
    }
    if (tag == "bye") {
        Fields<1> f;
        KS_TAKE(f, collect(v, std::array<std::string_view, 1>{"reason"}, true));
        down::Bye m;
        KS_TAKE(m.reason, text(f.values[0], "reason", f.at));
        return m;
    }
    static constexpr std::array<std::string_view, 16> TAGS{
        "welcome", "age",   "roster", "avatars", "avatar", "img",  "msg",   "pm",
        "delete",  "clear", "unpm",   "slow",    "shares", "file", "voice", "bye"};
    return std::unexpected(Error::unknown_variant(tag, TAGS, v.end));
}

// std::visit needs a call for each type that Up can hold, so a type added without one doesn't
// compile. Each writes the members that read_up takes for its tag, in the same order.
struct UpWriter {
    std::string operator()(const up::Adult&) const { return Out("adult").done(); }
    std::string operator()(const up::Hello& m) const {
        Out o("hello");
        o.str("nick", m.nick).num("avatar", m.avatar).str("key", m.key);
        if (m.mic) o.flag("mic", true);
        return o.done();
    }
    std::string operator()(const up::Voice& m) const {
        return Out("voice").flag("on", m.on).done();
    }
    std::string operator()(const up::Say& m) const { return Out("say").str("text", m.text).done(); }
    std::string operator()(const up::Pm& m) const {
        return Out("pm").num("to", m.to).str("iv", m.iv).str("data", m.data).done();
    }
    std::string operator()(const up::Unpm& m) const { return Out("unpm").num("to", m.to).done(); }
    std::string operator()(const up::Img& m) const {
        Out o("img");
        o.num("id", m.id).num("part", m.part).num("parts", m.parts).str("data", m.data);
        // What is left out reads back the same: no "to" gives an optional without a value, no "iv"
        // an empty text.
        if (m.to) o.num("to", *m.to);
        if (!m.iv.empty()) o.str("iv", m.iv);
        return o.done();
    }
    std::string operator()(const up::Shares&) const { return Out("shares").done(); }
    std::string operator()(const up::Get& m) const { return Out("get").num("id", m.id).done(); }
};

// The counterpart of read_down_value. A person or a list is first built as JSON text and goes in
// through raw(), since str() would quote and escape it into a string.
struct DownWriter {
    std::string operator()(const down::Welcome& m) const {
        return Out("welcome")
            .num("you", m.you)
            .flag("chat", m.chat)
            .num("slow", m.slow)
            .raw("host", person_json(m.host))
            .done();
    }
    std::string operator()(const down::Age&) const { return Out("age").done(); }
    std::string operator()(const down::Roster& m) const {
        return Out("roster").raw("people", list_json(m.people, person_json)).done();
    }
    std::string operator()(const down::Avatars& m) const {
        return Out("avatars").num("count", m.count).done();
    }
    std::string operator()(const down::Avatar& m) const {
        return Out("avatar").num("n", m.n).str("data", m.data).done();
    }
    std::string operator()(const down::Img& m) const {
        Out o("img");
        o.num("from", m.from)
            .num("id", m.id)
            .num("part", m.part)
            .num("parts", m.parts)
            .str("data", m.data);
        if (!m.iv.empty()) o.str("iv", m.iv);
        if (m.is_private) o.flag("private", true);
        return o.done();
    }
    std::string operator()(const down::Msg& m) const {
        Out o("msg");
        message_fields(o, m.message);
        return o.done();
    }
    std::string operator()(const down::Pm& m) const {
        return Out("pm").num("from", m.from).str("iv", m.iv).str("data", m.data).done();
    }
    std::string operator()(const down::Delete& m) const {
        return Out("delete").num("id", m.id).done();
    }
    std::string operator()(const down::Clear&) const { return Out("clear").done(); }
    std::string operator()(const down::Unpm& m) const {
        return Out("unpm").num("from", m.from).done();
    }
    std::string operator()(const down::Slow& m) const {
        return Out("slow").num("wait", m.wait).done();
    }
    std::string operator()(const down::Shares& m) const {
        return Out("shares").raw("list", list_json(m.list, share_json)).done();
    }
    std::string operator()(const down::File& m) const {
        return Out("file")
            .num("id", m.id)
            .num("part", m.part)
            .num("parts", m.parts)
            .str("data", m.data)
            .done();
    }
    std::string operator()(const down::Voice& m) const {
        return Out("voice").flag("on", m.on).done();
    }
    std::string operator()(const down::Bye& m) const {
        return Out("bye").str("reason", m.reason).done();
    }
};

}  // namespace

// Sizes are not checked in writing, while parse_message refuses more than 16,384 bytes; the caller
// has to keep a message within that if it is to be read back.
std::string encode_up(const Up& message) {
    return std::visit(UpWriter{}, message);
}

std::string encode_down(const Down& message) {
    return std::visit(DownWriter{}, message);
}

// There is one kind of private content, so it carries no tag: {"text":"hi","at":5}.
std::string encode_private(const Private& message) {
    Out o;
    o.str("text", message.text).num("at", message.at);
    return o.done();
}

// Each step can fail with its own error, and the first one is returned. tag points into value,
// which lives until read_up has copied the strings into the message.
std::expected<Up, Error> decode_up(std::string_view input) {
    auto value = parse_message(input);
    if (!value) return std::unexpected(value.error());
    auto tag = tag_of(*value);
    if (!tag) return std::unexpected(tag.error());
    return read_up(*value, *tag);
}

// Keeps the reason for a failure, with its place in the text; decode_down is the same reading for
// callers who only need to know that it failed.
std::expected<Down, Error> read_down(std::string_view input) {
    auto value = parse_message(input);
    if (!value) return std::unexpected(value.error());
    auto tag = tag_of(*value);
    if (!tag) return std::unexpected(tag.error());
    return read_down_value(*value, *tag);
}

std::optional<Down> decode_down(std::string_view input) {
    auto read = read_down(input);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// Both fields must be given, as an object or as an array [text, at]. A failure at any step gives
// none, without the reason.
std::optional<Private> decode_private(std::string_view input) {
    auto value = parse_message(input);
    if (!value) return std::nullopt;
    auto f = collect(*value, std::array<std::string_view, 2>{"text", "at"}, false);
    if (!f) return std::nullopt;
    auto t = text(f->values[0], "text", f->at);
    auto at = number<std::uint64_t>(f->values[1], "at", f->at);
    if (!t || !at) return std::nullopt;
    return Private{std::move(*t), *at};
}

// Turns control characters into spaces, trims both ends, and then keeps at most max_chars code
// points. Trimming comes before the cut, so blanks in front don't use up the limit: a tab, "ab", a
// line break and "cd", cut to 4, give "ab c". Spaces inside are not merged.
std::string clean_line(std::string_view input, std::size_t max_chars) {
    std::string spaced;
    spaced.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        // ASCII, most of every text, byte by byte.
        if (const auto b = static_cast<unsigned char>(input[i]); b < 0x80) {
            // A space rather than nothing, so that words on two lines don't run together.
            spaced += b < 0x20 || b == 0x7F ? ' ' : static_cast<char>(b);
            ++i;
            continue;
        }
        const auto ch = ks_core::decode_utf8(input, i);
        const char32_t c = ch.code_point;
        // A length of 0 would leave i in place and the loop without an end, so one byte is stepped
        // over then.
        i += ch.length == 0 ? 1 : ch.length;
        // Beyond ASCII this catches the controls U+0080 to U+009F, which UTF-8 writes in two
        // bytes, so the branch above doesn't see them.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            spaced += ' ';
        } else {
            ks_core::append_utf8(spaced, c);
        }
    }
    const std::string_view trimmed = ks_core::trim_white_space(spaced);
    std::size_t end = 0;
    // Walks whole characters to find the byte to cut at, so none is split: "éa" cut to 1 ends
    // after byte 2.
    for (std::size_t count = 0; end < trimmed.size() && count < max_chars; ++count)
        end += static_cast<unsigned char>(trimmed[end]) < 0x80
                   ? 1
                   : std::max<std::size_t>(ks_core::decode_utf8(trimmed, end).length, 1);
    return std::string(trimmed.substr(0, std::min(end, trimmed.size())));
}

// The first range is the embeddings, the overrides and their closer PDF; the second is the
// isolates and their closer PDI. Marks such as U+200E are not counted, as they open nothing that
// would need closing.
bool is_bidi_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string drop_bidi_controls(std::string_view input) {
    // Every control is three bytes from E2 80 AA to E2 81 A9.
    if (input.find('\xE2') == std::string_view::npos) return std::string(input);
    // The byte E2 also begins other characters, such as the euro sign (E2 82 AC), so finding one
    // only means that the text must be looked through.
    std::string kept;
    kept.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        const auto ch = ks_core::decode_utf8(input, i);
        const std::size_t length = ch.length == 0 ? 1 : ch.length;
        // A byte that doesn't decode is kept as it came; only the controls go.
        if (ch.length == 0 || !is_bidi_control(ch.code_point)) kept.append(input.substr(i, length));
        i += length;
    }
    return kept;
}

// The controls are dropped first, so they don't count towards max_chars, and white space that
// stood behind one at either end is trimmed.
std::string clean_name(std::string_view input, std::size_t max_chars) {
    return clean_line(drop_bidi_controls(input), max_chars);
}

namespace {

// The text with every closer that has no opener dropped and what is left
// open closed at the end, as the bidirectional algorithm pairs them: a PDF
// closes the embedding or override opened last inside its own isolate, a
// PDI its isolate and whatever was opened inside it.
std::string balanced(std::string_view input) {
    constexpr char32_t PDF = 0x202C, PDI = 0x2069;
    // True stands for an isolate, false for an embedding or override.
    std::vector<bool> isolates;  // what is open, innermost last
    std::string out;
    out.reserve(input.size() + 8);
    for (std::size_t i = 0; i < input.size();) {
        const auto ch = ks_core::decode_utf8(input, i);
        const std::size_t length = ch.length == 0 ? 1 : ch.length;
        const char32_t c = ch.code_point;
        const std::string_view bytes = input.substr(i, length);
        i += length;
        if (ch.length == 0 || !is_bidi_control(c)) {
            out.append(bytes);
        } else if (c == PDF) {
            // Only the innermost entry counts, as a PDF can't reach out of an isolate. In LRE LRI
            // PDF the PDF is dropped, and the end then adds PDI and PDF.
            if (!isolates.empty() && !isolates.back()) {
                isolates.pop_back();
                out.append(bytes);
            }
        } else if (c == PDI) {
            // Searches from the innermost entry outwards, past embeddings opened since, for the
            // isolate that this PDI closes. With no isolate open the PDI is dropped.
            const auto at = std::find(isolates.rbegin(), isolates.rend(), true);
            if (at != isolates.rend()) {
                // base() lies one past the entry found, so prev() names the isolate itself. It is
                // erased with all that was opened inside it: after LRI LRE PDI nothing is left
                // open, and no PDF is added at the end.
                isolates.erase(std::prev(at.base()), isolates.end());
                out.append(bytes);
            }
        } else {
            // PDF and PDI are dealt with above, so from U+2066 on only the isolates LRI, RLI and
            // FSI remain, and below that the embeddings and overrides.
            isolates.push_back(c >= 0x2066);
            out.append(bytes);
        }
    }
    // Closed from the innermost outwards, each with its own closer: an LRE and then an LRI left
    // open end in PDI, PDF.
    for (auto open = isolates.rbegin(); open != isolates.rend(); ++open)
        ks_core::append_utf8(out, *open ? PDI : PDF);
    return out;
}

// A balanced text that is one isolate already: an FSI whose PDI ends it.
bool one_isolate(std::string_view text) {
    constexpr std::string_view FSI = "\u2068";
    if (!text.starts_with(FSI)) return false;
    // Counts open isolates only; embeddings don't affect which PDI ends the first FSI.
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = ks_core::decode_utf8(text, i);
        i += ch.length == 0 ? 1 : ch.length;
        if (ch.code_point >= 0x2066 && ch.code_point <= 0x2068) ++depth;
        // The first return to zero is the PDI of the opening FSI, and the text is one isolate only
        // if it ends there. FSI a PDI passes; FSI a PDI b FSI c PDI stops at the first PDI and
        // fails. depth is at least 1 here, since the text starts with an FSI and the loop is left
        // at zero.
        if (ch.code_point == 0x2069 && --depth == 0) return i == text.size();
    }
    return false;
}

}  // namespace

// A text with bidirectional controls is balanced and wrapped in FSI and PDI, which keeps their
// effect from reaching the text shown around it. A text without them is returned as it came, with
// no wrapping.
std::string isolate_text(std::string_view input) {
    bool any = false;
    for (std::size_t i = 0; i < input.size() && !any;) {
        const auto ch = ks_core::decode_utf8(input, i);
        any = ch.length != 0 && is_bidi_control(ch.code_point);
        i += ch.length == 0 ? 1 : ch.length;
    }
    if (!any) return std::string(input);
    // Has to come before the wrapping: a stray PDI inside would close the added FSI too early, and
    // an isolate left open would use up the added PDI.
    std::string inner = balanced(input);
    // Isolated once, it stays so (a history read back, a text filed twice).
    if (one_isolate(inner)) return inner;
    return "\u2068" + inner + "\u2069";
}

// Judges the form alone and decrypts nothing: iv must decode to 12 bytes and data to more than 16.
bool is_sealed(std::string_view iv, std::string_view data) {
    // Counts Base64 characters, so at most 3072 bytes are ever decoded from data.
    if (data.size() > 4096) return false;
    const auto nonce = base64_decode(iv);
    if (!nonce || nonce->size() != 12) return false;
    const auto sealed = base64_decode(data);
    // The least that passes is 17 bytes, which are 24 characters with padding.
    return sealed && sealed->size() > 16;
}

}  // namespace ks_stream::chat
