/*
 * Turns saved chat entries into JSON text and back, and names the file a chat is kept in. Writing
 * streams each entry through write_entry; reading parses the whole text first, then fills one
 * Entry per array item by way of SHAPE and FIELDS. The two directions share no list of keys, so a
 * new Entry member needs a line both in write_entry and in FIELDS. Errors travel as json errors
 * and become text only in read_history.
 */
#include "formats/chat_history/history.hpp"

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/text_helpers.hpp"

namespace ks_formats::chat_history {

namespace {

namespace json = ks_core::json;
using json::Codec;
using json::Status;
using json::Value;

// "with": null, or [person id, nick].
Status read_with(const Value& v, Entry& out) {
    if (v.is_null()) {
        out.with.reset();
        return {};
    }
    if (!v.is_array()) return std::unexpected(json::Error::invalid_type(v, "null or [id, nick]"));
    if (v.items.size() != 2)
        return std::unexpected(json::Error::invalid_length(v.items.size(), "2 elements", v.end));
    // Filled apart from the entry, so a bad id or nick leaves out.with as it was.
    std::pair<std::uint64_t, std::string> with;
    if (auto r = Codec<std::uint64_t>::read(v.items[0], with.first); !r) return r;
    if (auto r = Codec<std::string>::read(v.items[1], with.second); !r) return r;
    out.with = std::move(with);
    return {};
}

// Goes through a plain number because Entry::id is optional: the member is set only when the key
// is there and its value reads as an unsigned integer.
Status read_id(const Value& v, Entry& out) {
    std::uint64_t id = 0;
    if (auto r = Codec<std::uint64_t>::read(v, id); !r) return r;
    out.id = id;
    return {};
}

// The flag after each name says whether the key must be present. A missing optional key leaves the
// member's default, which is how an entry written without "id" or "bot" comes back equal.
constexpr json::Field<Entry> FIELDS[] = {
    {"id", false, &read_id},
    json::field<Entry, &Entry::at>("at", true),
    json::field<Entry, &Entry::nick>("nick", true),
    json::field<Entry, &Entry::avatar>("avatar", true),
    json::field<Entry, &Entry::text>("text", true),
    json::field<Entry, &Entry::host>("host", false),
    json::field<Entry, &Entry::mine>("mine", false),
    {"with", false, &read_with},
    json::field<Entry, &Entry::notice>("notice", false),
    json::field<Entry, &Entry::bot>("bot", false),
};

constexpr json::RecordShape SHAPE{"struct Entry", false};

void write_entry(json::Writer& w, const Entry& e) {
    w.begin_object();
    if (e.id) {
        w.key("id");
        w.unsigned_number(*e.id);
    }
    w.key("at");
    w.unsigned_number(e.at);
    w.key("nick");
    w.string(e.nick);
    w.key("avatar");
    w.unsigned_number(e.avatar);
    w.key("text");
    w.string(e.text);
    w.key("host");
    w.boolean(e.host);
    w.key("mine");
    w.boolean(e.mine);
    w.key("with");
    if (e.with) {
        w.begin_array();
        w.unsigned_number(e.with->first);
        w.string(e.with->second);
        w.end_array();
    } else {
        w.null();
    }
    w.key("notice");
    w.boolean(e.notice);
    if (e.bot) {
        w.key("bot");
        w.boolean(true);
    }
    w.end_object();
}

}  // namespace

std::string write_history(std::span<const Entry> entries) {
    json::Writer w(json::Writer::Layout::Compact);
    w.begin_array();
    for (const Entry& e : entries) write_entry(w, e);
    w.end_array();
    return w.take();
}

std::expected<std::vector<Entry>, std::string> read_history(std::string_view text) {
    // Checked before parsing, so an oversized text costs no parsing work or memory.
    if (text.size() > MAX_FILE_BYTES) return std::unexpected(std::string("the file is too large"));
    auto v = json::parse(text);
    if (!v) return std::unexpected(v.error().display());
    if (!v->is_array())
        return std::unexpected(json::Error::invalid_type(*v, "a sequence").display());
    std::vector<Entry> out;
    out.reserve(v->items.size());
    for (const Value& item : v->items) {
        Entry e;
        if (auto r = json::read_record(item, SHAPE, FIELDS, e); !r)
            return std::unexpected(r.error().display());
        out.push_back(std::move(e));
    }
    return out;
}

// The padding to 16 digits gives every name the same length: a hash of 0xab becomes
// 00000000000000ab.json.
std::string file_name(std::string_view key) {
    return fmt::format("{:016x}.json", ks_core::fnv1a64(key));
}

}  // namespace ks_formats::chat_history
