#pragma once
// Typed reading of parsed JSON values, the common part of every data-file
// codec: numbers within their width, strings, booleans, lists, optional
// values, and records (objects whose keys are matched exactly, unknown keys
// skipped with their values, a key given twice refused, missing keys refused
// or left at their defaults, and optionally the array form of a record).
//
// Codec<T>::read(value, out) fills `out` or gives the error, placed at the
// value that failed. Reading stops at the first fault; the caller drops the
// whole document then. Codec<T>::write(writer, in) writes the value; a
// record is written from the same table of fields it is read with, so that
// the reader and the writer cannot drift apart.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/parser.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace ks_core::json {

using Status = std::expected<void, Error>;

template <class T>
struct Codec;  // static Status read(const Value& v, T& out);

// A type whose codec can also write it.
template <class T>
concept Writable = requires(Writer& w, const T& v) { Codec<T>::write(w, v); };

// Whole numbers: a JSON integer without fraction or exponent, within the
// type's range ("u8", "u16", "u32", "u64", "i8", "i32").
Status read_u64(const Value& v, std::uint64_t& out, std::uint64_t max, std::string_view type);
Status read_i64(const Value& v, std::int64_t& out, std::int64_t min, std::int64_t max,
                std::string_view type);

template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)struct Codec<T> {
    static constexpr std::string_view type_name() {
        if constexpr (std::is_same_v<T, std::uint8_t>)
            return "u8";
        else if constexpr (std::is_same_v<T, std::uint16_t>)
            return "u16";
        else if constexpr (std::is_same_v<T, std::uint32_t>)
            return "u32";
        else if constexpr (std::is_same_v<T, std::uint64_t>)
            return "u64";
        else if constexpr (std::is_same_v<T, std::int8_t>)
            return "i8";
        else if constexpr (std::is_same_v<T, std::int16_t>)
            return "i16";
        else if constexpr (std::is_same_v<T, std::int32_t>)
            return "i32";
        else
            return "i64";
    }
    static Status read(const Value& v, T& out) {
        if constexpr (std::is_unsigned_v<T>) {
            std::uint64_t n = 0;
            auto r = read_u64(v, n, std::numeric_limits<T>::max(), type_name());
            if (r) out = static_cast<T>(n);
            return r;
        } else {
            std::int64_t n = 0;
            auto r = read_i64(v, n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                              type_name());
            if (r) out = static_cast<T>(n);
            return r;
        }
    }
    static void write(Writer& w, T in) {
        if constexpr (std::is_unsigned_v<T>)
            w.unsigned_number(in);
        else
            w.signed_number(in);
    }
};

template <>
struct Codec<bool> {
    static Status read(const Value& v, bool& out);
    static void write(Writer& w, bool in) { w.boolean(in); }
};

template <>
struct Codec<std::string> {
    static Status read(const Value& v, std::string& out);
    static void write(Writer& w, const std::string& in) { w.string(in); }
};

// Any JSON number, taken as the nearest 32-bit float.
template <>
struct Codec<float> {
    static Status read(const Value& v, float& out);
    static void write(Writer& w, float in) { w.f32(in); }
};

// Any JSON number, as a 64-bit float (the reader never gives one that is
// not finite).
template <>
struct Codec<double> {
    static Status read(const Value& v, double& out);
    static void write(Writer& w, double in) { w.f64(in); }
};

template <class T>
struct Codec<std::vector<T>> {
    static Status read(const Value& v, std::vector<T>& out) {
        if (!v.is_array()) return std::unexpected(Error::invalid_type(v, "a sequence"));
        std::vector<T> items;
        items.reserve(v.items.size());
        for (const Value& item : v.items) {
            T x{};
            if (auto r = Codec<T>::read(item, x); !r) return r;
            items.push_back(std::move(x));
        }
        out = std::move(items);
        return {};
    }
    static void write(Writer& w, const std::vector<T>& in) requires Writable<T> {
        w.begin_array();
        for (const T& item : in) Codec<T>::write(w, item);
        w.end_array();
    }
};

// null gives none; any other value is read as T.
template <class T>
struct Codec<std::optional<T>> {
    static Status read(const Value& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        T x{};
        if (auto r = Codec<T>::read(v, x); !r) return r;
        out = std::move(x);
        return {};
    }
    static void write(Writer& w, const std::optional<T>& in) requires Writable<T> {
        if (in)
            Codec<T>::write(w, *in);
        else
            w.null();
    }
};

// ---- records ----------------------------------------------------------------

template <class T>
struct Field {
    std::string_view key;
    bool required = false;  // a document without it is refused; else it keeps its default
    Status (*read)(const Value& v, T& out) = nullptr;
    // Writes the field's value (after its key).
    void (*write)(Writer& w, const T& in) = nullptr;
    // Whether the record leaves the key out; none: the key is always written.
    bool (*omit)(const T& in) = nullptr;
};

// Which values of a field the writer leaves out.
enum class Omit : std::uint8_t {
    Never,
    // The value of a record made with its defaults, which the reader gives
    // a record without the key.
    Default,
};

template <class T, auto Member>
using MemberType = std::remove_cvref_t<decltype(std::declval<const T&>().*Member)>;

// A field read by Codec<M> from, and written by Codec<M> into, the member
// `Member` of T.
template <class T, auto Member>
Status read_member(const Value& v, T& out) {
    return Codec<MemberType<T, Member>>::read(v, out.*Member);
}

template <class T, auto Member>
void write_member(Writer& w, const T& in) {
    Codec<MemberType<T, Member>>::write(w, in.*Member);
}

template <class T, auto Member>
bool member_is_default(const T& in) {
    static const T defaults{};
    return in.*Member == defaults.*Member;
}

template <class T, auto Member, Omit omit = Omit::Never>
constexpr Field<T> field(std::string_view key, bool required) {
    Field<T> f{key, required, &read_member<T, Member>};
    if constexpr (Writable<MemberType<T, Member>>) f.write = &write_member<T, Member>;
    if constexpr (omit == Omit::Default) f.omit = &member_is_default<T, Member>;
    return f;
}

struct RecordShape {
    std::string_view expected;  // "struct MidiSend", for messages
    bool array_form = false;    // the record may also be an array of its values in key order
};

namespace detail {
// Finds the first key given twice among an object's members.
const Member* first_repeated_key(const Value& object);
Status not_a_record(const Value& v, const RecordShape& shape);
Status too_short(const Value& v, const RecordShape& shape, std::size_t fields);
Status too_long(const Value& v, std::size_t fields);
}  // namespace detail

// Reads the record `v` into `out`, which holds the defaults of the keys that
// may be missing.
template <class T>
Status read_record(const Value& v, const RecordShape& shape, std::span<const Field<T>> fields,
                   T& out) {
    if (v.is_object()) {
        if (const Member* twice = detail::first_repeated_key(v))
            return std::unexpected(Error::duplicate_field(twice->key, twice->key_end));
        std::vector<bool> seen(fields.size(), false);
        for (const Member& m : v.members) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != m.key) continue;
                seen[i] = true;
                if (auto r = fields[i].read(m.value, out); !r) return r;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].required)
                return std::unexpected(Error::missing_field(fields[i].key, v.end));
        return {};
    }
    if (v.is_array() && shape.array_form) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < v.items.size()) {
                if (auto r = fields[i].read(v.items[i], out); !r) return r;
            } else if (fields[i].required) {
                return detail::too_short(v, shape, fields.size());
            }
        }
        if (v.items.size() > fields.size()) return detail::too_long(v, fields.size());
        return {};
    }
    return detail::not_a_record(v, shape);
}

template <class T, std::size_t N>
Status read_record(const Value& v, const RecordShape& shape, const Field<T> (&fields)[N], T& out) {
    return read_record(v, shape, std::span<const Field<T>>(fields, N), out);
}

// Writes `in` as an object: the keys of `fields` in their order, each but
// those the field leaves out for this record.
template <class T>
void write_record(Writer& w, std::span<const Field<T>> fields, const T& in) {
    w.begin_object();
    for (const Field<T>& f : fields) {
        if (f.omit != nullptr && f.omit(in)) continue;
        w.key(f.key);
        f.write(w, in);
    }
    w.end_object();
}

template <class T, std::size_t N>
void write_record(Writer& w, const Field<T> (&fields)[N], const T& in) {
    write_record(w, std::span<const Field<T>>(fields, N), in);
}

// A whole document read as T: parsed strictly, then read by Codec<T>.
template <class T>
std::expected<T, Error> read_document(std::string_view text) {
    auto v = parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    T out{};
    if (auto r = Codec<T>::read(*v, out); !r) return std::unexpected(std::move(r.error()));
    return out;
}

// A whole document read as the record T of `fields`: parsed strictly, then
// read by read_record.
template <class T, std::size_t N>
std::expected<T, Error> read_document(std::string_view text, const RecordShape& shape,
                                      const Field<T> (&fields)[N]) {
    auto v = parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    T out{};
    if (auto r = read_record(*v, shape, fields, out); !r)
        return std::unexpected(std::move(r.error()));
    return out;
}

}  // namespace ks_core::json
