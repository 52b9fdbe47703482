// Readers and writers of the tagged MIDI values (see midi_codec.hpp).
//
// What each kind carries comes from Tagged<T> (records/midi_tagged.hpp); one
// engine below turns it into the reader, the table-form writer and the
// one-line writer.

#include "core/settings/midi_codec.hpp"

#include <span>
#include <vector>

#include "core/settings/records/midi_tagged.hpp"
#include "core/text.hpp"

namespace ks_core::settings {

namespace {

using Elements = std::span<const toml::Value* const>;
using Texts = std::vector<std::optional<std::string>>;

ReadError message(std::string text) {
    return ReadError{std::move(text), {}, {}};
}

ReadError found_kind(std::string_view prefix_english, const toml::Value& v) {
    return message(std::string(text::translate(prefix_english)) +
                   std::string(toml::kind_name(v.kind())));
}

WriteError write_failed() {
    return WriteError{"an error occurred when writing a value"};
}

// A key of a position-keyed table: decimal digits naming `index`.
bool names_index(std::string_view key, std::size_t index) {
    // An empty key would otherwise leave n at 0 and pass for index 0. At most 18 digits keeps n
    // below 10^18, so the sum below cannot overflow a 64-bit std::size_t.
    if (key.empty() || key.size() > 18) return false;
    std::size_t n = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    // Values are compared, not spellings, so "01" also names index 1.
    return n == index;
}

// The elements of a pair or triple: an array of exactly `n` elements, or a
// table keyed by the positions "0", "1" (and "2") in order.
ReadResult tuple_elements(const toml::Value& v, Route r, std::size_t n,
                          std::vector<const toml::Value*>& out) {
    auto fail = [&](ReadError e) -> ReadResult {
        return std::unexpected(detail::at(std::move(e), v, r));
    };
    auto wrong_length = [&] {
        return fail(message(text::tr("expected tuple with length {n}", {{"n", n}})));
    };
    // The pointers collected here point into v, so v must outlive the use of out. On failure out
    // may hold only some of the elements.
    out.clear();
    if (const toml::Array* a = v.array()) {
        if (a->size() != n) return wrong_length();
        for (const auto& e : *a) out.push_back(&e);
        return {};
    }
    if (const toml::Table* t = v.table()) {
        std::size_t i = 0;
        for (const auto& [key, e] : *t) {
            // Keys are checked against their place while iterating, before the count is known: for
            // a pair, the keys 0, 2 fail at the second entry (index 1), while 0, 1, 2 pass here
            // and fail on the length afterwards.
            if (!names_index(key, i))
                return fail(message(text::tr("expected table key `{index}`, but was `{key}`",
                                             {{"index", i}, {"key", key}})));
            out.push_back(&e);
            ++i;
        }
        if (out.size() != n) return wrong_length();
        return {};
    }
    return fail(found_kind("expected table, found ", v));
}

// The value under the name of a kind without data: an empty table or array.
ReadResult empty_data(const toml::Value& v, Route r) {
    auto fail = [&](ReadError e) -> ReadResult {
        return std::unexpected(detail::at(std::move(e), v, r));
    };
    // A kind without data can thus be written as a table entry too: `play_pause = {}` or
    // `play_pause = []` gives the same value as the string "play_pause".
    if (const toml::Table* t = v.table()) {
        if (!t->empty()) return fail(ReadError::custom("expected empty table"));
        return {};
    }
    if (const toml::Array* a = v.array()) {
        if (!a->empty()) return fail(ReadError::custom("expected empty array"));
        return {};
    }
    return fail(found_kind("expected table, found ", v));
}

// --------------------------------------------------------- element helpers

template <class X>
ReadResult read_datum(const toml::Value& v, Route r, X& out) {
    if constexpr (is_as_u8<X>) {
        // The number goes into a local byte first, so the wrapped field changes only when the read
        // succeeds.
        std::uint8_t n = 0;
        auto res = Codec<std::uint8_t>::read(v, r, n);
        if (res) out.field = n;
        return res;
    } else {
        return Codec<X>::read(v, r, out);
    }
}

// Reads element i into the i-th datum, up to the first error.
template <class... D>
ReadResult read_data(Elements e, Route r, D&... d) {
    // The && fold runs left to right and stops at the first failed read, leaving that error in res
    // and the later data unread. i advances once per datum, so e must hold at least as many
    // elements as there are data.
    ReadResult res{};
    std::size_t i = 0;
    (void)((res = read_datum(*e[i++], r, d), res.has_value()) && ...);
    return res;
}

// The writer is picked at compile time: a wrapped byte becomes its decimal number, a codec with
// inline_text also gets multi_line, and the rest use text. For a nested tagged value this leads
// back into inline_tagged.
template <class X>
std::optional<std::string> datum_text(const X& x, bool multi_line) {
    if constexpr (is_as_u8<X>)
        return std::to_string(x.field);
    else if constexpr (requires { Codec<X>::inline_text(x, multi_line); })
        return Codec<X>::inline_text(x, multi_line);
    else
        return Codec<X>::text(x);
}

// ------------------------------------------------------------------ engine

template <class T>
ReadResult read_tagged(const toml::Value& v, Route r, T& out) {
    using Tr = Tagged<T>;
    using Kind = typename Tr::Kind;
    // The index of a name in this description is cast straight to Kind, and name_of goes the other
    // way, so the names must stand in the order of the enumeration's values.
    const EnumDesc& d = enum_desc<Kind>();
    auto fail = [&](ReadError e, const toml::Value& where) -> ReadResult {
        return std::unexpected(detail::at(std::move(e), where, r));
    };
    // A bare string can only stand for a kind without data. A known name whose kind needs data is
    // an error that tells one datum (newtype variant) from several (tuple variant).
    if (const std::string* s = v.string()) {
        auto i = variant_index(d, *s);
        if (!i) return fail(std::move(i.error()), v);
        const auto kind = static_cast<Kind>(*i);
        switch (Tr::shape(kind)) {
            case Shape::None:
                out = Tr::unit(kind);
                return {};
            case Shape::One:
                return fail(ReadError::invalid_type("unit variant", "newtype variant"), v);
            default:
                return fail(ReadError::invalid_type("unit variant", "tuple variant"), v);
        }
    }
    if (const toml::Table* t = v.table()) {
        if (t->empty())
            return fail(ReadError::custom("wanted exactly 1 element, found 0 elements"), v);
        if (t->size() > 1)
            return fail(ReadError::custom("wanted exactly 1 element, more than 1 element"), v);
        // Exactly one entry is left at this point, so begin() is valid. For `{ time_loop = 500 }`
        // key is time_loop and data is 500; an unknown name is reported at data, not at the
        // enclosing table.
        const auto& [key, data] = *t->begin();
        auto i = variant_index(d, key);
        if (!i) return fail(std::move(i.error()), data);
        const auto kind = static_cast<Kind>(*i);
        // x must carry its kind before Tr::data is called, as that call is given no kind of its
        // own. Reading into x rather than out leaves out unchanged when a datum fails.
        T x = Tr::unit(kind);
        const Shape shape = Tr::shape(kind);
        if (shape == Shape::None) {
            auto res = empty_data(data, r);
            if (!res) return res;
        } else {
            std::vector<const toml::Value*> elements;
            if (shape == Shape::One) {
                // A single datum is the entry's value itself, not an array of one, so a nested
                // value reaches its own codec as the string or table it was written as.
                elements.push_back(&data);
            } else {
                auto res = tuple_elements(data, r, arity(shape), elements);
                if (!res) return res;
            }
            auto res = Tr::data(x, [&](auto&&... datum) -> ReadResult {
                return read_data(Elements(elements), r, datum...);
            });
            if (!res) return res;
        }
        out = std::move(x);
        return {};
    }
    if (r == Route::Value) return fail(ReadError::invalid_type("unit variant", "string only"), v);
    return fail(ReadError::custom("wanted string or table"), v);
}

// The name of the value's kind; none when the kind is out of range.
template <class T>
std::optional<std::string_view> name_of(const T& v) {
    const auto& names = enum_desc<typename Tagged<T>::Kind>().names;
    const auto i = static_cast<std::size_t>(v.kind);
    // Both inline_tagged and write_tagged ask for the name first, so a kind outside the table ends
    // in none or an error instead of an index past the end.
    if (i >= names.size()) return std::nullopt;
    return names[i];
}

// The data of a value with data in the one-line form: the single value, or
// the array of a pair or triple.
template <class T>
std::optional<std::string> data_text(const T& v, bool multi_line) {
    // The braces evaluate the data left to right, which keeps the texts in the order read_data
    // takes them. For `dj_deck = [1, "play"]` the parts are `1` and `"play"`, quotes included.
    Texts parts = Tagged<T>::data(v, [&](const auto&... datum) {
        return Texts{datum_text(datum, multi_line)...};
    });
    std::vector<std::string> elements;
    elements.reserve(parts.size());
    for (auto& p : parts) {
        if (!p) return std::nullopt;
        elements.push_back(std::move(*p));
    }
    if (Tagged<T>::shape(v.kind) == Shape::One) {
        if (elements.empty()) return std::nullopt;
        return std::move(elements[0]);
    }
    return toml_text::array(elements, multi_line);
}

template <class T>
std::optional<std::string> inline_tagged(const T& v, bool multi_line) {
    const auto name = name_of(v);
    if (!name) return std::nullopt;
    if (Tagged<T>::shape(v.kind) == Shape::None) return toml_text::string(*name);
    auto data = data_text(v, multi_line);
    if (!data) return std::nullopt;
    return "{ " + toml_text::key(*name) + " = " + *data + " }";
}

// A value whose one datum is itself a tagged value (a rack or piano-roll
// control, a feedback source's target or text) writes that datum as a
// further sub-table; a plain datum stays a line.
template <class T>
WriteResult write_tagged(TomlDocument& doc, TableId table, std::string_view key, const T& v) {
    // The name is checked before the document is touched, so a value with an unknown kind adds
    // neither a line nor a sub-table.
    const auto name = name_of(v);
    if (!name) return std::unexpected(write_failed());
    const Shape shape = Tagged<T>::shape(v.kind);
    if (shape == Shape::None) {
        doc.key_line(table, key, toml_text::string(*name));
        return {};
    }
    const TableId sub = doc.open_table(table, key);
    if (shape == Shape::One) {
        // An empty optional means the datum is not a nested value and its line is still to be
        // written; a result, success or error, is final. A nested `rack` control with data opens a
        // further table under sub, while one without data becomes a `rack = "name"` line in sub.
        auto nested = Tagged<T>::data(v, [&](const auto&... datum) -> std::optional<WriteResult> {
            if constexpr (sizeof...(datum) == 1 && (is_tagged<std::decay_t<decltype(datum)>> && ...))
                return (Codec<std::decay_t<decltype(datum)>>::write(doc, sub, *name, datum), ...);
            else
                return std::nullopt;
        });
        if (nested) return *nested;
    }
    // Pairs and triples come here even when an element is a nested value: inside an array it takes
    // the one-line form.
    auto data = data_text(v, doc.multi_line_arrays);
    if (!data) return std::unexpected(write_failed());
    doc.key_line(sub, *name, *data);
    return {};
}

}  // namespace

// Defines the members that the header declares for each Codec specialisation, all on the engine
// above. A type listed only here fails to compile; one listed only in the header fails to link
// once used.
#define KS_SETTINGS_TAGGED_CODEC_IMPL(T)                                               \
    ReadResult Codec<T>::read(const toml::Value& v, Route r, T& out) {                  \
        return read_tagged(v, r, out);                                                  \
    }                                                                                   \
    WriteResult Codec<T>::write(TomlDocument& doc, TableId table, std::string_view key, \
                                const T& v) {                                           \
        return write_tagged(doc, table, key, v);                                        \
    }                                                                                   \
    std::optional<std::string> Codec<T>::inline_text(const T& v, bool multi_line) {     \
        return inline_tagged(v, multi_line);                                            \
    }

KS_SETTINGS_TAGGED_CODEC_IMPL(DeckCtl)
KS_SETTINGS_TAGGED_CODEC_IMPL(ChannelCtl)
KS_SETTINGS_TAGGED_CODEC_IMPL(FxCtl)
KS_SETTINGS_TAGGED_CODEC_IMPL(StripCtl)
KS_SETTINGS_TAGGED_CODEC_IMPL(LanePart)
KS_SETTINGS_TAGGED_CODEC_IMPL(RollCtl)
KS_SETTINGS_TAGGED_CODEC_IMPL(NoteCtl)
KS_SETTINGS_TAGGED_CODEC_IMPL(RackCtl)
KS_SETTINGS_TAGGED_CODEC_IMPL(MidiTarget)
KS_SETTINGS_TAGGED_CODEC_IMPL(MidiControl)
KS_SETTINGS_TAGGED_CODEC_IMPL(OutMessage)
KS_SETTINGS_TAGGED_CODEC_IMPL(OutText)
KS_SETTINGS_TAGGED_CODEC_IMPL(OutSource)
KS_SETTINGS_TAGGED_CODEC_IMPL(MidiInputSource)

#undef KS_SETTINGS_TAGGED_CODEC_IMPL

}  // namespace ks_core::settings
