// Runner events: an object tagged by its "event" key, or (a form the script
// never writes) an array of the tag and the kind's values in key order.

#include "formats/stems/runner_event.hpp"

#include <array>
#include <span>

#include "core/json/codec.hpp"
#include "core/json/parser.hpp"
#include "core/text.hpp"

namespace ks_formats::stems::run {

namespace {

namespace json = ks_core::json;
using json::Codec;
using json::Status;
using json::Value;

// One row of a kind's key table: the JSON name, whether it must be present, and the function that
// decodes its value into one member of T. Rows must stand in the order in which the array form
// lists its values, because read_array_kind matches them by position.
template <class T>
struct Key {
    std::string_view name;
    bool required = true;
    Status (*read)(const Value& v, T& out) = nullptr;
};

// With the member fixed as a template argument, each instance is a plain function of the type
// Key::read wants, which lets the tables below be constexpr.
template <class T, auto Member>
Status read_member(const Value& v, T& out) {
    return json::read_member<T, Member>(v, out);
}

// The value goes through the string codec first, so one that isn't a string fails there and leaves
// `out` untouched.
template <class T, auto Member>
Status read_path(const Value& v, T& out) {
    std::string text;
    if (auto r = Codec<std::string>::read(v, text); !r) return r;
    out.*Member = std::filesystem::path(std::move(text));
    return {};
}

// Walks the members in the line's order and looks each one up in the table. A key without a row,
// such as "event" itself, is skipped even when repeated; a known key given twice is refused before
// its second value is read.
template <class T>
Status read_object_kind(const Value& v, std::span<const Key<T>> keys, T& out) {
    // One flag per table row, so a table may have at most 8 rows; the longest here, CHECK, has 5.
    std::array<bool, 8> seen{};
    for (const json::Member& m : v.members) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].name != m.key) continue;
            if (seen[i]) return std::unexpected(json::Error::duplicate_field(m.key, m.key_end));
            seen[i] = true;
            if (auto r = keys[i].read(m.value, out); !r) return r;
            break;
        }
    }
    // This has to wait until the members are through, since keys may come in any order. The first
    // required row without a value is the one reported.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!seen[i] && keys[i].required)
            return std::unexpected(json::Error::missing_field(keys[i].name, v.end));
    return {};
}

// Takes the values by position: ["download", 5, 9] gives done 5 and total 9, while ["download", 5]
// fails at total with a length of 1. Optional rows past the end keep T's defaults, so they must
// stand last in their table.
template <class T>
Status read_array_kind(const Value& v, std::span<const Key<T>> keys, std::string_view tag, T& out) {
    // tag_of has already refused an empty array, so the subtraction can't wrap around.
    const std::size_t values = v.items.size() - 1;  // after the tag
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i < values) {
            if (auto r = keys[i].read(v.items[i + 1], out); !r) return r;
        } else if (keys[i].required) {
            return std::unexpected(json::Error::invalid_length(
                values,
                ks_core::text::tr("struct variant {tag} with {n} elements",
                                  {{"tag", tag}, {"n", keys.size()}}),
                v.end));
        }
    }
    // Item 0 is the tag, so the first surplus value sits at keys.size() + 1: ["midi", "a", "b"]
    // has 2 values for 1 key, and the error points to the end of item 2.
    if (values > keys.size())
        return std::unexpected(json::Error::invalid_length(values, "fewer elements in array",
                                                           v.items[keys.size() + 1].end));
    return {};
}

// T and N are deduced from the table. tag_of has let `v` through, so it is an object or else a
// non-empty array, and the value-initialised `out` supplies whatever an optional key leaves out.
template <class T, std::size_t N>
std::expected<RunnerEvent, json::Error> read_kind(const Value& v, const Key<T> (&keys)[N],
                                                  std::string_view tag) {
    T out{};
    const std::span<const Key<T>> span(keys, N);
    const Status r =
        v.is_object() ? read_object_kind(v, span, out) : read_array_kind(v, span, tag, out);
    if (!r) return std::unexpected(r.error());
    return out;
}

constexpr Key<Stage> STAGE[] = {{"text", true, &read_member<Stage, &Stage::text>}};
constexpr Key<Download> DOWNLOAD[] = {
    {"done", true, &read_member<Download, &Download::done>},
    {"total", true, &read_member<Download, &Download::total>},
};
constexpr Key<Start> START[] = {
    {"runs", true, &read_member<Start, &Start::runs>},
    {"device", true, &read_member<Start, &Start::device>},
};
constexpr Key<Progress> PROGRESS[] = {
    {"run", true, &read_member<Progress, &Progress::run>},
    {"done", true, &read_member<Progress, &Progress::done>},
    {"total", true, &read_member<Progress, &Progress::total>},
};
constexpr Key<File> FILE_KEYS[] = {
    {"stem", true, &read_member<File, &File::stem>},
    {"path", true, &read_path<File, &File::path>},
};
constexpr Key<Midi> MIDI[] = {{"path", true, &read_path<Midi, &Midi::path>}};
constexpr Key<Lyrics> LYRICS[] = {{"path", true, &read_path<Lyrics, &Lyrics::path>}};
// The last two keys may be missing and then read as false, so the array form takes 3, 4 or 5
// values after the tag.
constexpr Key<Check> CHECK[] = {
    {"torch", true, &read_member<Check, &Check::torch>},
    {"cuda", true, &read_member<Check, &Check::cuda>},
    {"device", true, &read_member<Check, &Check::device>},
    {"midi", false, &read_member<Check, &Check::midi>},
    {"lyrics", false, &read_member<Check, &Check::lyrics>},
};
constexpr Key<Error> ERROR_KEYS[] = {{"text", true, &read_member<Error, &Error::text>}};

// Keep this in step with the tests in parse_runner_event: a tag listed here without a branch there
// would come out as Done.
constexpr std::string_view TAGS[] = {"stage", "download", "start", "progress", "file",
                                     "midi",  "lyrics",   "check", "error",    "done"};

// The tag's value, from the object's one "event" key or the array's first
// element.
std::expected<std::string_view, json::Error> tag_of(const Value& v) {
    const Value* tag = nullptr;
    if (v.is_object()) {
        for (const json::Member& m : v.members) {
            // The loop goes on after a match, since a second "event" key has to be found and
            // refused.
            if (m.key != "event") continue;
            if (tag) return std::unexpected(json::Error::duplicate_field("event", m.key_end));
            tag = &m.value;
        }
        if (!tag) return std::unexpected(json::Error::missing_field("event", v.end));
    } else if (v.is_array() && !v.items.empty()) {
        tag = &v.items.front();
    } else {
        return std::unexpected(json::Error::invalid_type(v, "internally tagged enum RunnerEvent"));
    }
    if (!tag->is_string())
        return std::unexpected(json::Error::invalid_type(*tag, "variant identifier"));
    // The view returned is the one from TAGS, not the text inside the parsed value, so it stays
    // valid however long that value lives.
    for (std::string_view t : TAGS)
        if (t == tag->text) return t;
    return std::unexpected(json::Error::unknown_variant(tag->text, TAGS, tag->end));
}

}  // namespace

// A line that isn't JSON fails in json::parse, and JSON of another shape or with an unknown tag
// fails in tag_of, so library chatter comes back as an error and not as an event.
std::expected<RunnerEvent, json::Error> parse_runner_event(std::string_view line) {
    auto v = json::parse(line);
    if (!v) return std::unexpected(std::move(v.error()));
    auto tag = tag_of(*v);
    if (!tag) return std::unexpected(std::move(tag.error()));
    const std::string_view t = *tag;
    if (t == "stage") return read_kind(*v, STAGE, t);
    if (t == "download") return read_kind(*v, DOWNLOAD, t);
    if (t == "start") return read_kind(*v, START, t);
    if (t == "progress") return read_kind(*v, PROGRESS, t);
    if (t == "file") return read_kind(*v, FILE_KEYS, t);
    if (t == "midi") return read_kind(*v, MIDI, t);
    if (t == "lyrics") return read_kind(*v, LYRICS, t);
    if (t == "check") return read_kind(*v, CHECK, t);
    if (t == "error") return read_kind(*v, ERROR_KEYS, t);
    return Done{};  // further keys or values are ignored
}

}  // namespace ks_formats::stems::run
