#pragma once
// The JSON form of the tagged MIDI values (an enum whose variants may carry
// data), shared by the target, control and mapping codecs of this folder.
//
// A variant without data is the string of its name; the reader also takes a
// one-key object holding null. A variant with data is a one-key object, the
// name, whose value is the datum (newtype) or the array of its data (tuple).
//
// A traits struct describes one type:
//   using Type, Kind;  static constexpr std::string_view NAME ("MidiTarget")
//   static Shape shape(Kind);
//   static std::string_view tuple_name(Kind);         // "MidiTarget::DjDeck"
//   static Type unit(Kind);                            // the value without data
//   static Status read_one(const Value&, Type&);       // a newtype's datum
//   static Status read_elements(std::span<const Value>, Type&);  // a tuple's data
//   static void write_data(Writer&, const Type&);      // the datum, or each element

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/settings/enum_keys.hpp"
#include "core/text.hpp"

namespace kestruneplayer::midi_templates::detail {

using ks_core::json::Error;
using ks_core::json::Member;
using ks_core::json::Status;
using ks_core::json::Value;
using ks_core::json::Writer;

enum class Shape : std::uint8_t { None, One, Pair, Triple };

inline std::size_t arity(Shape s) {
    return s == Shape::Pair ? 2 : s == Shape::Triple ? 3 : s == Shape::One ? 1 : 0;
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
        if (auto r = Tr::read_one(data, x); !r) return r;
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
        if (auto r = Tr::read_elements(data.items, x); !r) return r;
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
    if (shape == Shape::One) {
        Tr::write_data(w, v);
    } else {
        w.begin_array();
        Tr::write_data(w, v);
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
    static Status read_one(const Value&, E&) { return {}; }
    static Status read_elements(std::span<const Value>, E&) { return {}; }
    static void write_data(Writer&, const E&) {}
};

}  // namespace kestruneplayer::midi_templates::detail
