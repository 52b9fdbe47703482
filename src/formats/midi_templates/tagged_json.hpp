#pragma once
// The JSON form of the tagged MIDI values (an enum whose variants may carry
// data), shared by the target, control and mapping codecs of this folder.
//
// A variant without data is the string of its name; the reader also takes a
// one-key object holding null. A variant with data is a one-key object, the
// name, whose value is the datum (newtype) or the array of its data (tuple).
//
// What each kind carries is ks_core::settings::Tagged<T>, the description the
// settings file reads and writes by too; UnitEnum<E> below describes an enum
// whose variants carry nothing.

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/settings/enum_keys.hpp"
#include "core/settings/records/midi_tagged.hpp"
#include "core/text.hpp"

namespace ks_formats::midi_templates::detail {

using ks_core::json::Error;
using ks_core::json::Member;
using ks_core::json::Status;
using ks_core::json::Value;
using ks_core::json::Writer;

using ks_core::settings::Shape;

template <class X>
Status read_datum(const Value& v, X& out) {
    if constexpr (ks_core::settings::is_as_u8<X>) {
        std::uint8_t n = 0;
        auto r = ks_core::json::Codec<std::uint8_t>::read(v, n);
        if (r) out.field = n;
        return r;
    } else {
        return ks_core::json::Codec<X>::read(v, out);
    }
}

// Reads item i into the i-th datum, up to the first error.
template <class... D>
Status read_data([[maybe_unused]] std::span<const Value> items, D&... d) {
    Status r{};
    [[maybe_unused]] std::size_t i = 0;
    (void)((r = read_datum(items[i++], d), r.has_value()) && ...);
    return r;
}

template <class X>
void write_datum(Writer& w, const X& x) {
    if constexpr (ks_core::settings::is_as_u8<X>)
        w.unsigned_number(x.field);
    else if constexpr (std::is_same_v<X, std::string>)
        w.string(x);
    else if constexpr (std::is_integral_v<X> && std::is_signed_v<X>)
        w.signed_number(x);
    else if constexpr (std::is_integral_v<X>)
        w.unsigned_number(x);
    else
        ks_core::json::Codec<X>::write(w, x);
}

template <class Kind>
std::span<const std::string_view> names_of() {
    const auto& keys = ks_core::settings::EnumKeys<Kind>::keys;
    return {keys.data(), keys.size()};
}

template <class Kind>
std::expected<Kind, Error> kind_named(std::string_view name, ks_core::json::Position at) {
    if (auto k = ks_core::settings::from_key<Kind>(name)) return *k;
    return std::unexpected(Error::unknown_variant(name, names_of<Kind>(), at));
}

template <class Tr>
Status read_tagged(const Value& v, typename Tr::Type& out) {
    using Kind = typename Tr::Kind;
    namespace text = ks_core::text;
    if (v.is_string()) {
        auto kind = kind_named<Kind>(v.text, v.end);
        if (!kind) return std::unexpected(std::move(kind.error()));
        switch (Tr::shape(*kind)) {
            case Shape::None:
                out = Tr::unit(*kind);
                return {};
            case Shape::One:
                return std::unexpected(
                    Error::invalid_type("unit variant", "newtype variant", v.end));
            default:
                return std::unexpected(Error::invalid_type("unit variant", "tuple variant", v.end));
        }
    }
    if (!v.is_object()) {
        const std::string expected = text::tr("enum {name}", {{"name", Tr::NAME}});
        return std::unexpected(Error::invalid_type(v, expected));
    }
    if (v.members.empty())
        return std::unexpected(Error::custom("wanted exactly 1 element, found 0 elements", v.end));
    if (v.members.size() > 1)
        return std::unexpected(
            Error::custom("wanted exactly 1 element, more than 1 element", v.members[1].key_end));
    const Member& m = v.members.front();
    auto kind = kind_named<Kind>(m.key, m.key_end);
    if (!kind) return std::unexpected(std::move(kind.error()));
    typename Tr::Type x = Tr::unit(*kind);
    const Shape shape = Tr::shape(*kind);
    const Value& data = m.value;
    if (shape == Shape::None) {
        if (!data.is_null()) return std::unexpected(Error::invalid_type(data, "unit"));
    } else if (shape == Shape::One) {
        auto r = Tr::data(x, [&](auto&&... datum) -> Status {
            return read_data(std::span<const Value>(&data, 1), datum...);
        });
        if (!r) return r;
    } else {
        const std::string_view tuple = Tr::tuple_name(*kind);
        const std::size_t n = arity(shape);
        const std::string expected = text::tr("tuple variant {name}", {{"name", tuple}});
        if (!data.is_array()) return std::unexpected(Error::invalid_type(data, expected));
        if (data.items.size() != n) {
            const std::string with_count =
                text::tr("tuple variant {name} with {n} elements", {{"name", tuple}, {"n", n}});
            const auto at = data.items.size() < n ? data.end : data.items[n].end;
            return std::unexpected(Error::invalid_length(data.items.size(), with_count, at));
        }
        auto r = Tr::data(x, [&](auto&&... datum) -> Status {
            return read_data(std::span<const Value>(data.items), datum...);
        });
        if (!r) return r;
    }
    out = std::move(x);
    return {};
}

template <class Tr>
void write_tagged(Writer& w, const typename Tr::Type& v) {
    typename Tr::Kind kind;
    if constexpr (std::is_enum_v<typename Tr::Type>)
        kind = v;
    else
        kind = v.kind;
    const std::string_view name = ks_core::settings::key_of(kind);
    const Shape shape = Tr::shape(kind);
    if (shape == Shape::None) {
        w.string(name);
        return;
    }
    w.begin_object();
    w.key(name);
    auto write_data = [&] {
        Tr::data(v, [&](const auto&... datum) { (write_datum(w, datum), ...); });
    };
    if (shape == Shape::One) {
        write_data();
    } else {
        w.begin_array();
        write_data();
        w.end_array();
    }
    w.end_object();
}

// Enums whose variants carry nothing: the value itself is the kind.
template <class E>
struct UnitEnum {
    using Type = E;
    using Kind = E;
    static Shape shape(E) { return Shape::None; }
    static std::string_view tuple_name(E) { return {}; }
    static E unit(E e) { return e; }
    template <class V, class F>
    static auto data(V&, F&& f) {
        return f();
    }
};

}  // namespace ks_formats::midi_templates::detail
