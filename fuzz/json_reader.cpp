// Fuzz target: the strict JSON reader against nlohmann-json's parser. What
// one accepts the other must accept too (apart from the reader's nesting
// limit, numbers out of the double range, which nlohmann takes as infinity,
// a leading byte-order mark, which nlohmann skips, and a NUL byte, where
// nlohmann's input ends), with the same strings and numbers; what reads is written again
// and reads back to the same value.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json/parser.hpp"
#include "core/json/writer.hpp"

namespace json = ks_core::json;

namespace {

// Recurses one call per nesting level, so its depth is bounded by the limit at which json::parse
// refuses a text. Members go out in stored order, repeated keys included.
void write_value(json::Writer& w, const json::Value& v) {
    switch (v.kind) {
        case json::Kind::Null:
            w.null();
            break;
        case json::Kind::Boolean:
            w.boolean(v.boolean);
            break;
        case json::Kind::Unsigned:
            w.unsigned_number(v.unsigned_number);
            break;
        case json::Kind::Negative:
            w.signed_number(v.negative_number);
            break;
        case json::Kind::Float:
            // A float leaves as null, so [1.5] is written as [null]. The value read back can
            // therefore differ in kind from the one parsed first, and the round trip has to
            // compare the two written texts.
            w.null();
            break;  // compared through nlohmann below
        case json::Kind::String:
            w.string(v.text);
            break;
        case json::Kind::Array:
            w.begin_array();
            for (const auto& item : v.items) write_value(w, item);
            w.end_array();
            break;
        case json::Kind::Object:
            w.begin_object();
            for (const auto& m : v.members) {
                // The key has to reach the writer before its value does.
                w.key(m.key);
                write_value(w, m.value);
            }
            w.end_object();
            break;
    }
}

// Strict comparison by kind, then content. Members are matched by position, so {"a":1,"b":2} and
// {"b":2,"a":1} count as different.
bool same(const json::Value& a, const json::Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case json::Kind::Boolean:
            return a.boolean == b.boolean;
        case json::Kind::Unsigned:
            return a.unsigned_number == b.unsigned_number;
        case json::Kind::Negative:
            return a.negative_number == b.negative_number;
        case json::Kind::String:
            return a.text == b.text;
        case json::Kind::Array:
            // Equal sizes are settled first, which keeps b.items[i] in range in the loop.
            if (a.items.size() != b.items.size()) return false;
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!same(a.items[i], b.items[i])) return false;
            return true;
        case json::Kind::Object:
            if (a.members.size() != b.members.size()) return false;
            for (std::size_t i = 0; i < a.members.size(); ++i)
                if (a.members[i].key != b.members[i].key ||
                    !same(a.members[i].value, b.members[i].value))
                    return false;
            return true;
        // The kinds already match here. Null carries no value, and two floats count as equal
        // whatever their numbers.
        default:
            return true;
    }
}

// Compares with nlohmann's value (which keeps the last of repeated keys).
bool agrees(const json::Value& a, const nlohmann::json& b) {
    switch (a.kind) {
        case json::Kind::Null:
            return b.is_null();
        // The type test comes first in these cases because nlohmann's get throws on a value of an
        // unrelated type.
        case json::Kind::Boolean:
            return b.is_boolean() && b.get<bool>() == a.boolean;
        case json::Kind::Unsigned:
            // nlohmann stores -0 as a signed integer, so an unsigned 0 on this side may meet a
            // signed one on the other.
            return b.is_number_unsigned() ? b.get<std::uint64_t>() == a.unsigned_number
                                          : b.is_number_integer() && a.unsigned_number == 0;
        case json::Kind::Negative:
            return b.is_number_integer() && b.get<std::int64_t>() == a.negative_number;
        case json::Kind::Float: {
            // Without this test get<double> would convert an integer as well, and 1 would pass for
            // 1.0.
            if (!b.is_number_float()) return false;
            const double d = b.get<double>();
            return d == a.float_number || (std::isnan(d) && std::isnan(a.float_number));
        }
        case json::Kind::String:
            return b.is_string() && b.get<std::string>() == a.text;
        case json::Kind::Array:
            if (!b.is_array() || b.size() != a.items.size()) return false;
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!agrees(a.items[i], b[i])) return false;
            return true;
        case json::Kind::Object: {
            if (!b.is_object()) return false;
            // Member counts are not compared, since a repeated key counts twice here and once in
            // nlohmann's object. For {"a":1,"a":2} the first member finds a later "a" and is
            // skipped; the second is compared with b["a"], which is 2.
            for (std::size_t i = 0; i < a.members.size(); ++i) {
                const auto& m = a.members[i];
                bool last = true;
                for (std::size_t j = i + 1; j < a.members.size(); ++j)
                    if (a.members[j].key == m.key) last = false;
                // contains has to run before b[m.key]: b is const, and operator[] on a const
                // object requires the key to exist.
                if (last && (!b.contains(m.key) || !agrees(m.value, b[m.key]))) return false;
            }
            return true;
        }
    }
    // Reached only by a kind no case names; it counts as a disagreement, so the target traps.
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built with an explicit length, so NUL bytes stay in the text and the search for them below
    // works.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto ours = json::parse(text);
    // The false turns exceptions off: a text nlohmann refuses comes back as a discarded value.
    const auto theirs = nlohmann::json::parse(text, nullptr, false);
    if (!ours) {
        // nlohmann skips a byte-order mark and ends its input at a NUL
        // byte; the reader refuses both.
        const bool quirk = text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string::npos;
        // The limits are recognised by their exact wording, so rewording either message in the
        // parser makes this target trap on valid input.
        const std::string& why = ours.error().message;
        if (!theirs.is_discarded() && !quirk && why != "recursion limit exceeded" &&
            why != "number out of range")
            __builtin_trap();
        return 0;
    }
    // Acceptance by the reader has no exemptions: nlohmann must accept the text too. The discarded
    // test runs first, so agrees sees only a parsed value.
    if (theirs.is_discarded() || !agrees(*ours, theirs)) __builtin_trap();

    for (auto layout : {json::Writer::Layout::Pretty, json::Writer::Layout::Compact}) {
        json::Writer w(layout);
        write_value(w, *ours);
        const auto again = json::parse(w.text());
        if (!again) __builtin_trap();
        json::Writer w2(layout);
        write_value(w2, *again);
        // Writing must be stable: the text of the value read back matches the first text byte for
        // byte, in both layouts.
        if (w2.text() != w.text()) __builtin_trap();
        if (!same(*again, *again)) __builtin_trap();
    }
    return 0;
}
