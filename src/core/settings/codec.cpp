/*
 * Holds the parts of the settings codec that need no template: readers for single TOML values,
 * enum name lookup and the shaping of errors. A reader checks the value's kind, converts it and
 * writes `out` only on success, so the caller's value survives a failure. An error gets its
 * position where it arises, then travels up through the record codecs, where with_key() adds the
 * enclosing keys.
 */
#include "core/settings/codec.hpp"

#include "core/logging.hpp"
#include "core/text.hpp"

namespace ks_core::settings {

std::string expected_names(const std::vector<std::string_view>& names) {
    if (names.empty()) return "no variants";
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

// Current names are searched before older ones, so a name in both lists means its current
// position. An older name yields its stored value, which callers cast to the enum just like a
// position.
std::expected<std::size_t, ReadError> variant_index(const EnumDesc& d, std::string_view text) {
    for (std::size_t i = 0; i < d.names.size(); ++i)
        if (d.names[i] == text) return i;
    for (const OlderKey& older : d.older)
        if (older.name == text) return older.value;
    return std::unexpected(ReadError::unknown_variant(text, expected_names(d.names)));
}

namespace detail {

// Places already set are kept. As errors pass from the inside out, the innermost value with a
// position wins and outer calls only fill a gap. `value_at` is set on both routes, `where` on the
// document route alone.
ReadError at(ReadError e, const toml::Value& v, Route route) {
    if (route == Route::Document && !e.where && v.position()) e.where = v.position();
    if (!e.value_at && v.position()) e.value_at = v.position();
    return e;
}

// Keys go in at the front because the innermost is added first: a fault in `b` inside table `a`
// gives the path b, then a, b.
ReadError with_key(ReadError e, std::string_view key, const toml::Value& v, Route route) {
    e.path.insert(e.path.begin(), std::string(key));
    return at(std::move(e), v, route);
}

ReadResult read_enum_index(const toml::Value& v, Route route, const EnumDesc& d, std::size_t& out) {
    // Whatever the value's fault, what it should have been is one of the names.
    auto fail = [&](ReadError e) -> ReadResult {
        // An unknown-variant error already carries the list of names from variant_index().
        if (e.cause != ReadError::Cause::UnknownVariant) {
            e.cause = ReadError::Cause::InvalidValue;
            e.wanted = expected_names(d.names);
        }
        return std::unexpected(at(std::move(e), v, route));
    };
    if (const std::string* s = v.string()) {
        auto i = variant_index(d, *s);
        if (!i) return fail(std::move(i.error()));
        out = *i;
        return {};
    }
    // An enum may also be a table with the name as its single key and an empty table or array as
    // its value, as in { name = {} }.
    if (const toml::Table* t = v.table()) {
        if (t->empty()) return fail(ReadError::custom("wanted exactly 1 element, found 0 elements"));
        if (t->size() > 1)
            return fail(ReadError::custom("wanted exactly 1 element, more than 1 element"));
        // The size checks above ensure that there is an entry to dereference.
        const auto& [key, val] = *t->begin();
        auto i = variant_index(d, key);
        if (!i) return fail(std::move(i.error()));
        if (const toml::Table* inner = val.table()) {
            if (!inner->empty()) return fail(ReadError::custom("expected empty table"));
        } else if (const toml::Array* inner_a = val.array()) {
            if (!inner_a->empty()) return fail(ReadError::custom("expected empty array"));
        } else {
            return fail(ReadError{std::string(text::translate("expected table, found ")) +
                                      std::string(toml::kind_name(val.kind())),
                                  {},
                                  {}});
        }
        out = *i;
        return {};
    }
    if (route == Route::Value) return fail(ReadError::invalid_type("unit variant", "string only"));
    return fail(ReadError::custom("wanted string or table"));
}

ReadResult read_string(const toml::Value& v, Route route, std::string& out,
                       std::string_view expected) {
    if (const std::string* s = v.string()) {
        out = *s;
        return {};
    }
    // On the value route an unquoted date is accepted for a text field and kept as its text; on
    // the document route it is a type error.
    if (route == Route::Value && v.datetime()) {
        out = v.datetime()->text;
        return {};
    }
    return std::unexpected(at(ReadError::invalid_type(found_text(v, route), expected), v, route));
}

ReadResult read_int(const toml::Value& v, Route route, std::int64_t lo, std::uint64_t hi,
                    std::string_view expected, std::int64_t& out) {
    const std::int64_t* i = v.integer();
    if (!i)
        return std::unexpected(
            at(ReadError::invalid_type(found_text(v, route), expected), v, route));
    const bool below = *i < lo;
    // The sign is tested before the cast, since -5 would become 2^64 - 5 and fail the i8 limit of
    // 127. The comparison is unsigned because `hi` can be 2^64 - 1 for u64.
    const bool above = *i > 0 && static_cast<std::uint64_t>(*i) > hi;
    if (below || above)
        return std::unexpected(
            at(ReadError::invalid_value(found_text(v, route), expected), v, route));
    out = *i;
    return {};
}

ReadResult read_number(const toml::Value& v, Route route, std::string_view expected, double& out) {
    if (const double* d = v.floating()) {
        out = *d;
        return {};
    }
    // A whole number is accepted where a float is expected, so 1 reads as 1.0; beyond 2^53 the
    // conversion may round.
    if (const std::int64_t* i = v.integer()) {
        out = static_cast<double>(*i);
        return {};
    }
    return std::unexpected(at(ReadError::invalid_type(found_text(v, route), expected), v, route));
}

ReadResult read_bool(const toml::Value& v, Route route, bool& out) {
    if (const bool* b = v.boolean()) {
        out = *b;
        return {};
    }
    return std::unexpected(
        at(ReadError::invalid_type(found_text(v, route), "a boolean"), v, route));
}

float to_f32(double d) {
    // Doubles at or above FLT_MAX plus half a unit in the last place round to infinity.
    constexpr double limit = 3.4028235677973366e38;
    // Infinities are chosen before the cast because converting a double outside float's range is
    // undefined in C++. NaN fails both comparisons and reaches the cast.
    if (d >= limit) return std::numeric_limits<float>::infinity();
    if (d <= -limit) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

WriteError unsealable(std::string_view key, std::string_view why) {
    return WriteError{text::tr("the secret `{key}` could not be sealed: {why}", {{"key", key}, {"why", why}})};
}

// Only the key is logged, not its value. For a list the caller drops just the bad element and
// still writes the rest.
void log_unwritable(std::string_view key) {
    logging::module<"ks_core::settings">().warn(
        "the value of `{}` is not valid UTF-8 and was left out of the saved settings", key);
}

std::optional<std::string> path_text(const std::filesystem::path& p) {
    const std::string& s = p.native();
    // Returning nothing makes the path codec skip the key with a log line, so one odd path does
    // not fail the whole save.
    if (!is_utf8(s)) return std::nullopt;
    return s;
}

}  // namespace detail
}  // namespace ks_core::settings
