#pragma once
// The settings codec: one descriptor-driven reader and writer for every
// settings record and enum.
//
// A record describes itself once, in its own file under sections/: its type
// name, its keys in declaration order, how each key is read and written, and
// which keys are required. Missing keys take the value of the record's default
// (T{} unless the descriptor says otherwise). The same descriptor serves both
// routes (Route::Value for settings.toml, Route::Document for defaults.toml)
// and the writer.
//
//   template <>
//   const RecordDesc<ExportSettings>& record_desc<ExportSettings>() {
//       static const RecordDesc<ExportSettings> d{
//           "ExportSettings",
//           {field("folder", &ExportSettings::folder), field("zip", &ExportSettings::zip)}};
//       return d;
//   }

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/settings/enum_keys.hpp"
#include "core/settings/read_error.hpp"
#include "core/settings/storage/secret.hpp"
#include "core/settings/toml/toml_value.hpp"
#include "core/settings/toml/toml_writer.hpp"

namespace ks_core::settings {

using ReadResult = std::expected<void, ReadError>;
using TableId = TomlDocument::TableId;

// ---------------------------------------------------------------- descriptors

template <class T>
struct FieldDesc {
    std::string_view key;
    bool required = false;
    // Written even when it holds the default's value.
    bool always = false;
    std::function<ReadResult(const toml::Value&, Route, T&)> read;
    std::function<WriteResult(TomlDocument&, TableId, const T&)> write;
    // Whether two records hold the same value in this field. A key whose
    // value is the record default's is left out of the file (the reader
    // gives that value back); a field without it is always written.
    std::function<bool(const T&, const T&)> same;

    // A key that has no default: its absence fails the read.
    FieldDesc&& must() && {
        required = true;
        return std::move(*this);
    }
    // A key written at its default value too.
    FieldDesc&& written_always() && {
        always = true;
        return std::move(*this);
    }
};

template <class T>
struct RecordDesc {
    std::string_view name;  // "ExportSettings": errors expect "struct ExportSettings"
    std::vector<FieldDesc<T>> fields;
    std::function<T()> make_default = {};  // the record missing keys come from; T{} when empty
    // False for a section whose keys are not read yet: its value is skipped
    // (the section keeps its default) and nothing of it is written.
    bool described = true;

    std::string expected() const { return "struct " + std::string(name); }
    T defaults() const { return make_default ? make_default() : T{}; }
    // The index of the field named exactly `key`, or fields.size() for an unknown key.
    std::size_t field_visit_str(std::string_view key) const {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].key == key) return i;
        return fields.size();
    }
};

// Each record type defines this in its section file.
template <class T>
const RecordDesc<T>& record_desc();

struct EnumDesc {
    std::string_view type_name;
    std::vector<std::string_view> names;  // in list order; position = value
    std::vector<OlderKey> older = {};     // read, never written
};

// The names of a settings enum, from its EnumKeys table.
template <class E>
const EnumDesc& enum_desc() {
    static const EnumDesc d{"",
                            {EnumKeys<E>::keys.begin(), EnumKeys<E>::keys.end()},
                            {EnumOlderKeys<E>::keys.begin(), EnumOlderKeys<E>::keys.end()}};
    return d;
}

// "`a` or `b`", or "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names);

// The enum value named exactly `text`, or the unknown-variant error.
std::expected<std::size_t, ReadError> variant_index(const EnumDesc& d, std::string_view text);
template <class E>
std::expected<E, ReadError> variant_visit_str(std::string_view text) {
    auto i = variant_index(enum_desc<E>(), text);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
}

// --------------------------------------------------------------- read helpers

namespace detail {

// Sets the error's place in the text from `v` on the document route.
ReadError at(ReadError e, const toml::Value& v, Route route);
ReadError with_key(ReadError e, std::string_view key, const toml::Value& v, Route route);
ReadResult read_enum_index(const toml::Value& v, Route route, const EnumDesc& d, std::size_t& out);
ReadResult read_string(const toml::Value& v, Route route, std::string& out,
                       std::string_view expected);
ReadResult read_int(const toml::Value& v, Route route, std::int64_t lo, std::uint64_t hi,
                    std::string_view expected, std::int64_t& out);
ReadResult read_number(const toml::Value& v, Route route, std::string_view expected, double& out);
ReadResult read_bool(const toml::Value& v, Route route, bool& out);
// Logs that a key was left out of the file because its text can't be stored.
void log_unwritable(std::string_view key);
// Rounds to the nearest single-precision value; beyond its range, an infinity.
float to_f32(double d);
std::optional<std::string> path_text(const std::filesystem::path& p);

template <class I>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else return "i64";
}

}  // namespace detail

// -------------------------------------------------------------------- codecs
//
// A codec reads one TOML value into a C++ value and writes it back. Plain
// values (`plain = true`) give their TOML text; the others write themselves
// as tables, arrays of tables or maps.

template <class T>
struct Codec;  // records: defined below, after the plain codecs

template <>
struct Codec<bool> {
    static constexpr bool plain = true;
    static ReadResult read(const toml::Value& v, Route r, bool& out) {
        return detail::read_bool(v, r, out);
    }
    static std::optional<std::string> text(bool b) { return b ? "true" : "false"; }
};

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
    static constexpr bool plain = true;
    static constexpr std::string_view expected = detail::int_name<I>();
    static ReadResult read(const toml::Value& v, Route r, I& out) {
        std::int64_t x = 0;
        const std::int64_t lo = static_cast<std::int64_t>(std::numeric_limits<I>::min());
        const std::uint64_t hi = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
        auto res = detail::read_int(v, r, lo, hi, expected, x);
        if (res) out = static_cast<I>(x);
        return res;
    }
    static std::optional<std::string> text(I x) {
        // A TOML integer holds at most 2^63-1; larger unsigned counts are clamped.
        if constexpr (std::is_unsigned_v<I> && sizeof(I) == 8)
            if (x > static_cast<I>(std::numeric_limits<std::int64_t>::max()))
                x = static_cast<I>(std::numeric_limits<std::int64_t>::max());
        return std::to_string(x);
    }
};

// An unsigned size: read and written as u64, named "usize" in errors.
struct UsizeCodec {
    static constexpr bool plain = true;
    static ReadResult read(const toml::Value& v, Route r, std::uint64_t& out) {
        std::int64_t x = 0;
        auto res = detail::read_int(v, r, 0, std::numeric_limits<std::int64_t>::max(), "usize", x);
        if (res) out = static_cast<std::uint64_t>(x);
        return res;
    }
    static std::optional<std::string> text(std::uint64_t x) { return Codec<std::uint64_t>::text(x); }
};

template <>
struct Codec<float> {
    static constexpr bool plain = true;
    static ReadResult read(const toml::Value& v, Route r, float& out) {
        double d = 0;
        auto res = detail::read_number(v, r, "f32", d);
        if (res) out = detail::to_f32(d);
        return res;
    }
    static std::optional<std::string> text(float f) { return toml_text::f32(f); }
};

template <>
struct Codec<double> {
    static constexpr bool plain = true;
    static ReadResult read(const toml::Value& v, Route r, double& out) {
        return detail::read_number(v, r, "f64", out);
    }
    static std::optional<std::string> text(double d) { return toml_text::f64(d); }
};

template <>
struct Codec<std::string> {
    static constexpr bool plain = true;
    static ReadResult read(const toml::Value& v, Route r, std::string& out) {
        return detail::read_string(v, r, out, "a string");
    }
    static std::optional<std::string> text(const std::string& s) { return toml_text::string(s); }
};

template <>
struct Codec<std::filesystem::path> {
    static constexpr bool plain = true;
    static ReadResult read(const toml::Value& v, Route r, std::filesystem::path& out) {
        std::string s;
        auto res = detail::read_string(v, r, s, "path string");
        if (res) out = std::filesystem::path(std::move(s));
        return res;
    }
    // A path that is not UTF-8 can't be stored in TOML: nothing.
    static std::optional<std::string> text(const std::filesystem::path& p) {
        auto t = detail::path_text(p);
        if (!t) return std::nullopt;
        return toml_text::string(*t);
    }
};

namespace detail {
// While set, the reader of secret fields notes the place of every value it
// reads: how a kept copy of a damaged file finds the secrets in it.
inline thread_local std::vector<toml::Position>* secret_places = nullptr;
// While set, secrets are written as "" without being sealed: for a text that
// only shows which keys a save writes.
inline thread_local bool secrets_left_blank = false;
WriteError unsealable(std::string_view key, std::string_view why);
}  // namespace detail

// A secret: plain in memory, sealed in the file. A secret that can't be
// sealed fails the write, so that it is neither stored in clear nor lost.
template <>
struct Codec<SecretString> {
    static constexpr bool plain = true;
    static ReadResult read(const toml::Value& v, Route r, SecretString& out) {
        if (detail::secret_places && v.position()) detail::secret_places->push_back(*v.position());
        std::string s;
        auto res = detail::read_string(v, r, s, "a string");
        if (res) out = secret::from_file(s);
        return res;
    }
    static WriteResult write(TomlDocument& doc, TableId table, std::string_view key, const SecretString& s) {
        if (detail::secrets_left_blank) {
            doc.key_line(table, key, "\"\"");
            return {};
        }
        auto stored = secret::to_file(s);
        if (!stored) return std::unexpected(detail::unsealable(key, stored.error()));
        doc.key_line(table, key, toml_text::string(*stored));
        return {};
    }
};

template <class E>
    requires std::is_enum_v<E>
struct Codec<E> {
    static constexpr bool plain = true;
    static ReadResult read(const toml::Value& v, Route r, E& out) {
        std::size_t i = 0;
        auto res = detail::read_enum_index(v, r, enum_desc<E>(), i);
        if (res) out = static_cast<E>(i);
        return res;
    }
    static std::optional<std::string> text(E e) {
        const auto& names = enum_desc<E>().names;
        const auto i = static_cast<std::size_t>(e);
        return toml_text::string(i < names.size() ? names[i] : std::string_view{});
    }
};

// ------------------------------------------------------ writing: generic part

namespace detail {
// While set, every key is written, those at their default value too: for
// the texts that show every key a file may hold.
inline thread_local bool defaults_written = false;
}  // namespace detail

// Writes every key of the records, those at their default value too, while
// it lives.
class WritingDefaults {
public:
    WritingDefaults() : was_(detail::defaults_written) { detail::defaults_written = true; }
    ~WritingDefaults() { detail::defaults_written = was_; }
    WritingDefaults(const WritingDefaults&) = delete;
    WritingDefaults& operator=(const WritingDefaults&) = delete;

private:
    bool was_;
};

template <class T, class C = Codec<T>>
WriteResult write_value(TomlDocument& doc, TableId table, std::string_view key, const T& v);

// The record's keys in declaration order, without those that hold the
// value of the record's default (required and always-written keys stay).
template <class T>
WriteResult write_fields(TomlDocument& doc, TableId table, const T& rec) {
    const RecordDesc<T>& d = record_desc<T>();
    static const T usual = d.defaults();
    for (const auto& f : d.fields) {
        if (!detail::defaults_written && !f.required && !f.always && f.same && f.same(rec, usual))
            continue;
        auto res = f.write(doc, table, rec);
        if (!res) return res;
    }
    return {};
}

// Records: a table (key form) or an array of the fields in declaration order.
template <class T>
struct Codec {
    static constexpr bool plain = false;

    static ReadResult read(const toml::Value& v, Route r, T& out) {
        const RecordDesc<T>& d = record_desc<T>();
        if (!d.described) return {};
        switch (v.kind()) {
            case toml::Kind::Table: return read_table(*v.table(), v, r, out);
            case toml::Kind::Array: return read_array(*v.array(), v, r, out);
            case toml::Kind::DateTime:
                if (r == Route::Document) return read_table(toml::Table{}, v, r, out);
                [[fallthrough]];
            default:
                return std::unexpected(
                    detail::at(ReadError::invalid_type(found_text(v, r), d.expected()), v, r));
        }
    }

    static ReadResult read_table(const toml::Table& t, const toml::Value& v, Route r, T& out) {
        const RecordDesc<T>& d = record_desc<T>();
        T rec = d.defaults();
        std::vector<bool> seen(d.fields.size(), false);
        for (const auto& [key, val] : t) {
            const std::size_t i = d.field_visit_str(key);
            if (i == d.fields.size()) continue;
            if (seen[i])
                return std::unexpected(detail::at(ReadError::duplicate_field(key), val, r));
            auto res = d.fields[i].read(val, r, rec);
            if (!res) return std::unexpected(detail::with_key(std::move(res.error()), key, val, r));
            seen[i] = true;
        }
        for (std::size_t i = 0; i < d.fields.size(); ++i)
            if (d.fields[i].required && !seen[i])
                return std::unexpected(detail::at(ReadError::missing_field(d.fields[i].key), v, r));
        out = std::move(rec);
        return {};
    }

    static ReadResult read_array(const toml::Array& a, const toml::Value& v, Route r, T& out) {
        const RecordDesc<T>& d = record_desc<T>();
        T rec = d.defaults();
        const std::size_t n = d.fields.size();
        for (std::size_t i = 0; i < n && i < a.size(); ++i) {
            auto res = d.fields[i].read(a[i], r, rec);
            if (!res) return std::unexpected(detail::at(std::move(res.error()), a[i], r));
        }
        // The count is the position of the first required field the array
        // does not reach (its length when the required fields come first).
        for (std::size_t i = a.size(); i < n; ++i)
            if (d.fields[i].required)
                return std::unexpected(detail::at(
                    ReadError::invalid_length(
                        i, d.expected() + " with " + std::to_string(n) + " elements"),
                    v, r));
        if (a.size() > n && r == Route::Value)
            return std::unexpected(
                detail::at(ReadError::invalid_length(a.size(), "fewer elements in array"), v, r));
        out = std::move(rec);
        return {};
    }

    static WriteResult write(TomlDocument& doc, TableId parent, std::string_view key, const T& v) {
        if (!record_desc<T>().described) return {};
        return write_fields(doc, doc.open_table(parent, key), v);
    }
    static WriteResult write_entry(TomlDocument& doc, TableId parent, std::string_view key,
                                   const T& v) {
        return write_fields(doc, doc.open_array_entry(parent, key), v);
    }
};

template <class X>
struct Codec<std::optional<X>> {
    static constexpr bool plain = Codec<X>::plain;
    static ReadResult read(const toml::Value& v, Route r, std::optional<X>& out) {
        X x{};
        auto res = Codec<X>::read(v, r, x);
        if (res) out = std::move(x);
        return res;
    }
};

template <class X>
struct Codec<std::vector<X>> {
    static constexpr bool plain = false;
    static ReadResult read(const toml::Value& v, Route r, std::vector<X>& out) {
        const toml::Array* a = v.array();
        if (!a)
            return std::unexpected(
                detail::at(ReadError::invalid_type(found_text(v, r), "a sequence"), v, r));
        std::vector<X> list;
        list.reserve(a->size());
        for (const auto& e : *a) {
            X x{};
            auto res = Codec<X>::read(e, r, x);
            if (!res) return std::unexpected(detail::at(std::move(res.error()), e, r));
            list.push_back(std::move(x));
        }
        out = std::move(list);
        return {};
    }
};

template <class X, std::size_t N>
struct Codec<std::array<X, N>> {
    static constexpr bool plain = false;
    static std::string expected() { return "an array of length " + std::to_string(N); }
    static ReadResult read(const toml::Value& v, Route r, std::array<X, N>& out) {
        const toml::Array* a = v.array();
        if (!a)
            return std::unexpected(
                detail::at(ReadError::invalid_type(found_text(v, r), expected()), v, r));
        std::array<X, N> arr{};
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= a->size())
                return std::unexpected(
                    detail::at(ReadError::invalid_length(a->size(), expected()), v, r));
            auto res = Codec<X>::read((*a)[i], r, arr[i]);
            if (!res) return std::unexpected(detail::at(std::move(res.error()), (*a)[i], r));
        }
        if (a->size() > N && r == Route::Value)
            return std::unexpected(
                detail::at(ReadError::invalid_length(a->size(), "fewer elements in array"), v, r));
        out = std::move(arr);
        return {};
    }
};

template <class X>
struct Codec<std::map<std::string, X>> {
    static constexpr bool plain = false;
    static ReadResult read(const toml::Value& v, Route r, std::map<std::string, X>& out) {
        const toml::Table* t = v.table();
        if (!t)
            return std::unexpected(
                detail::at(ReadError::invalid_type(found_text(v, r), "a map"), v, r));
        std::map<std::string, X> m;
        for (const auto& [key, val] : *t) {
            X x{};
            auto res = Codec<X>::read(val, r, x);
            if (!res) return std::unexpected(detail::with_key(std::move(res.error()), key, val, r));
            m.emplace(key, std::move(x));
        }
        out = std::move(m);
        return {};
    }
};

// Writes one key of a table: a key line for plain values and arrays of plain
// values, a sub-table for a record, entries of an array of tables for a list
// of records, a sub-table for a map. Absent optional values write nothing.
template <class T, class C>
WriteResult write_value(TomlDocument& doc, TableId table, std::string_view key, const T& v) {
    if constexpr (requires { C::text(v); }) {
        auto t = C::text(v);
        if (!t) {
            detail::log_unwritable(key);
            return {};
        }
        doc.key_line(table, key, *t);
        return {};
    } else if constexpr (requires { C::write(doc, table, key, v); }) {
        return C::write(doc, table, key, v);
    } else if constexpr (requires { typename T::value_type; v.has_value(); }) {
        if (!v) return {};
        return write_value<typename T::value_type>(doc, table, key, *v);
    } else if constexpr (requires { v.begin(); v.size(); typename T::value_type; }) {
        using X = typename T::value_type;
        if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
            using M = typename T::mapped_type;
            const TableId map_table = doc.open_table(table, key);
            for (const auto& [k, val] : v) {
                auto res = write_value<M>(doc, map_table, k, val);
                if (!res) return res;
            }
            return {};
        } else if constexpr (Codec<X>::plain) {
            std::vector<std::string> elements;
            elements.reserve(v.size());
            for (const auto& e : v) {
                auto t = Codec<X>::text(e);
                if (!t) {
                    detail::log_unwritable(key);
                    continue;
                }
                elements.push_back(std::move(*t));
            }
            doc.key_line(table, key, toml_text::array(elements, doc.multi_line_arrays));
            return {};
        } else {
            if (v.size() == 0) {
                doc.key_line(table, key, "[]");
                return {};
            }
            for (const auto& e : v) {
                auto res = Codec<X>::write_entry(doc, table, key, e);
                if (!res) return res;
            }
            return {};
        }
    } else {
        static_assert(sizeof(T) == 0, "no writer for this settings value");
        return {};
    }
}

// A path kept as text: expected "path string"; a path that is not UTF-8 is
// left out of the file (with a log line) rather than failing the save.
struct PathCodec {
    static constexpr bool plain = true;
    static ReadResult read(const toml::Value& v, Route r, std::string& out) {
        return detail::read_string(v, r, out, "path string");
    }
    static std::optional<std::string> text(const std::string& p) {
        if (!is_utf8(p)) return std::nullopt;
        return toml_text::string(p);
    }
};

// An optional value read and written by codec C.
template <class C>
struct Opt {
    static constexpr bool plain = true;
    template <class X>
    static ReadResult read(const toml::Value& v, Route r, std::optional<X>& out) {
        X x{};
        auto res = C::read(v, r, x);
        if (res) out = std::move(x);
        return res;
    }
    template <class X>
    static WriteResult write(TomlDocument& doc, TableId table, std::string_view key,
                             const std::optional<X>& v) {
        if (!v) return {};
        auto t = C::text(*v);
        if (!t) {
            detail::log_unwritable(key);
            return {};
        }
        doc.key_line(table, key, *t);
        return {};
    }
};

// A list of any length whose elements codec C reads and writes.
template <class C>
struct List {
    static constexpr bool plain = false;
    template <class X>
    static ReadResult read(const toml::Value& v, Route r, std::vector<X>& out) {
        const toml::Array* a = v.array();
        if (!a)
            return std::unexpected(
                detail::at(ReadError::invalid_type(found_text(v, r), "a sequence"), v, r));
        std::vector<X> list;
        for (const auto& e : *a) {
            X x{};
            auto res = C::read(e, r, x);
            if (!res) return std::unexpected(detail::at(std::move(res.error()), e, r));
            list.push_back(std::move(x));
        }
        out = std::move(list);
        return {};
    }
    template <class X>
    static WriteResult write(TomlDocument& doc, TableId table, std::string_view key,
                             const std::vector<X>& v) {
        std::vector<std::string> elements;
        for (const auto& e : v) {
            auto t = C::text(e);
            if (!t) {
                detail::log_unwritable(key);
                continue;
            }
            elements.push_back(std::move(*t));
        }
        doc.key_line(table, key, toml_text::array(elements, doc.multi_line_arrays));
        return {};
    }
};

// ------------------------------------------------------------ field builders

// A field read and written by the codec of its member's type, or by `C`.
template <class C = void, class T, class M>
FieldDesc<T> field(std::string_view key, M T::*member) {
    using Use = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    FieldDesc<T> f;
    f.key = key;
    f.read = [member](const toml::Value& v, Route r, T& rec) { return Use::read(v, r, rec.*member); };
    f.write = [member, key](TomlDocument& doc, TableId t, const T& rec) {
        return write_value<M, Use>(doc, t, key, rec.*member);
    };
    f.same = [member](const T& a, const T& b) { return a.*member == b.*member; };
    return f;
}

// ------------------------------------------------------------- entry points

template <class T>
std::expected<T, ReadError> deserialize(const toml::Value& v, Route r) {
    T out = record_desc<T>().defaults();
    auto res = Codec<T>::read(v, r, out);
    if (!res) return std::unexpected(std::move(res.error()));
    return out;
}

// Writes the record's keys into the document's root table.
template <class T>
std::expected<std::string, WriteError> serialize(const T& rec) {
    TomlDocument doc;
    doc.multi_line_arrays = true;
    auto res = write_fields(doc, TomlDocument::ROOT, rec);
    if (!res) return std::unexpected(std::move(res.error()));
    return doc.print();
}

}  // namespace ks_core::settings
