// Readers and writers of the tagged MIDI values (see midi_codec.hpp).
//
// Every tagged type is described by a small traits struct: its names, the
// shape of each kind's data (nothing, one value, a pair or a triple), how
// the data is read and how it is written. One engine below turns a traits
// struct into the reader, the table-form writer and the one-line writer.

#include "core/settings/midi_codec.hpp"

#include <span>
#include <vector>

#include "core/text.hpp"

namespace ks_core::settings {

namespace {

enum class Shape : std::uint8_t { None, One, Pair, Triple };

std::size_t arity(Shape s) {
    switch (s) {
        case Shape::None:
            return 0;
        case Shape::One:
            return 1;
        case Shape::Pair:
            return 2;
        case Shape::Triple:
            return 3;
    }
    return 0;
}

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
    if (key.empty() || key.size() > 18) return false;
    std::size_t n = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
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
    out.clear();
    if (const toml::Array* a = v.array()) {
        if (a->size() != n) return wrong_length();
        for (const auto& e : *a) out.push_back(&e);
        return {};
    }
    if (const toml::Table* t = v.table()) {
        std::size_t i = 0;
        for (const auto& [key, e] : *t) {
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

// ------------------------------------------------------------------ engine

template <class Tr>
ReadResult read_tagged(const toml::Value& v, Route r, typename Tr::Type& out) {
    using T = typename Tr::Type;
    const EnumDesc& d = enum_desc<typename Tr::Kind>();
    auto fail = [&](ReadError e, const toml::Value& where) -> ReadResult {
        return std::unexpected(detail::at(std::move(e), where, r));
    };
    if (const std::string* s = v.string()) {
        auto i = variant_index(d, *s);
        if (!i) return fail(std::move(i.error()), v);
        const auto kind = static_cast<typename Tr::Kind>(*i);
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
        const auto& [key, data] = *t->begin();
        auto i = variant_index(d, key);
        if (!i) return fail(std::move(i.error()), data);
        const auto kind = static_cast<typename Tr::Kind>(*i);
        T x = Tr::unit(kind);
        const Shape shape = Tr::shape(kind);
        if (shape == Shape::None) {
            auto res = empty_data(data, r);
            if (!res) return res;
        } else if (shape == Shape::One) {
            auto res = Tr::read_one(data, r, x);
            if (!res) return res;
        } else {
            std::vector<const toml::Value*> elements;
            auto res = tuple_elements(data, r, arity(shape), elements);
            if (!res) return res;
            res = Tr::read_elements(Elements(elements), r, x);
            if (!res) return res;
        }
        out = std::move(x);
        return {};
    }
    if (r == Route::Value) return fail(ReadError::invalid_type("unit variant", "string only"), v);
    return fail(ReadError::custom("wanted string or table"), v);
}

// The name of the value's kind; none when the kind is out of range.
template <class Tr>
std::optional<std::string_view> name_of(const typename Tr::Type& v) {
    const auto& names = enum_desc<typename Tr::Kind>().names;
    const auto i = static_cast<std::size_t>(v.kind);
    if (i >= names.size()) return std::nullopt;
    return names[i];
}

// The data of a value with data in the one-line form: the single value, or
// the array of a pair or triple.
template <class Tr>
std::optional<std::string> data_text(const typename Tr::Type& v, bool multi_line) {
    Texts parts = Tr::texts(v, multi_line);
    std::vector<std::string> elements;
    elements.reserve(parts.size());
    for (auto& p : parts) {
        if (!p) return std::nullopt;
        elements.push_back(std::move(*p));
    }
    if (Tr::shape(v.kind) == Shape::One) {
        if (elements.empty()) return std::nullopt;
        return std::move(elements[0]);
    }
    return toml_text::array(elements, multi_line);
}

template <class Tr>
std::optional<std::string> inline_tagged(const typename Tr::Type& v, bool multi_line) {
    const auto name = name_of<Tr>(v);
    if (!name) return std::nullopt;
    if (Tr::shape(v.kind) == Shape::None) return toml_text::string(*name);
    auto data = data_text<Tr>(v, multi_line);
    if (!data) return std::nullopt;
    return "{ " + toml_text::key(*name) + " = " + *data + " }";
}

template <class Tr>
WriteResult write_tagged(TomlDocument& doc, TableId table, std::string_view key,
                         const typename Tr::Type& v) {
    const auto name = name_of<Tr>(v);
    if (!name) return std::unexpected(write_failed());
    if (Tr::shape(v.kind) == Shape::None) {
        doc.key_line(table, key, toml_text::string(*name));
        return {};
    }
    const TableId sub = doc.open_table(table, key);
    if constexpr (requires { Tr::write_nested(doc, sub, *name, v); }) {
        if (auto res = Tr::write_nested(doc, sub, *name, v)) return *res;
    }
    auto data = data_text<Tr>(v, doc.multi_line_arrays);
    if (!data) return std::unexpected(write_failed());
    doc.key_line(sub, *name, *data);
    return {};
}

// --------------------------------------------------------- element helpers

template <class X>
ReadResult read_as(const toml::Value& v, Route r, X& out) {
    return Codec<X>::read(v, r, out);
}

std::optional<std::string> num(std::int64_t n) {
    return std::to_string(n);
}

template <class X>
std::optional<std::string> one_line(const X& x, bool multi_line) {
    if constexpr (requires { Codec<X>::inline_text(x, multi_line); })
        return Codec<X>::inline_text(x, multi_line);
    else
        return Codec<X>::text(x);
}

// Controls with at most one u8: a kind and one number field.
template <class T, class K, auto Field, Shape (*ShapeOf)(K)>
struct OneNumber {
    using Type = T;
    using Kind = K;
    static Shape shape(K k) { return ShapeOf(k); }
    static T unit(K k) {
        T t{};
        t.kind = k;
        return t;
    }
    static ReadResult read_one(const toml::Value& v, Route r, T& out) {
        return read_as(v, r, out.*Field);
    }
    static ReadResult read_elements(Elements, Route, T&) { return {}; }
    static Texts texts(const T& v, bool) { return {num(v.*Field)}; }
};

// One number for the listed kinds, nothing for the others.
template <class K, K... Kinds>
Shape one_for(K k) {
    return ((k == Kinds) || ...) ? Shape::One : Shape::None;
}

using DeckK = DeckCtlKind;
using DeckTraits = OneNumber<DeckCtl, DeckK, &DeckCtl::stem,
                             one_for<DeckK, DeckK::StemMute, DeckK::StemSolo, DeckK::StemVolume>>;
using ChanK = ChannelCtlKind;
using ChannelTraits = OneNumber<ChannelCtl, ChanK, &ChannelCtl::value,
                                one_for<ChanK, ChanK::Eq, ChanK::Kill, ChanK::Send, ChanK::Side>>;
using FxTraits = OneNumber<FxCtl, FxCtlKind, &FxCtl::value,
                           one_for<FxCtlKind, FxCtlKind::Knob, FxCtlKind::Insert>>;
using StripTraits =
    OneNumber<StripCtl, StripCtlKind, &StripCtl::band, one_for<StripCtlKind, StripCtlKind::Eq>>;
using PartK = LanePartKind;
using LanePartTraits = OneNumber<LanePart, PartK, &LanePart::index,
                                 one_for<PartK, PartK::Input, PartK::Part, PartK::DjUnit>>;
using RollTraits =
    OneNumber<RollCtl, RollCtlKind, &RollCtl::value, one_for<RollCtlKind, RollCtlKind::Snap>>;
using NoteK = NoteCtlKind;
using NoteTraits = OneNumber<NoteCtl, NoteK, &NoteCtl::value,
                             one_for<NoteK, NoteK::Pattern, NoteK::PatternBank, NoteK::Preset,
                                     NoteK::PresetBank, NoteK::Knob, NoteK::Page>>;
using TextK = OutTextKind;
using OutTextTraits = OneNumber<OutText, TextK, &OutText::deck,
                                one_for<TextK, TextK::DjTitle, TextK::DjArtist, TextK::DjBpm>>;

// ---- RackCtl

struct RackTraits {
    using Type = RackCtl;
    using Kind = RackCtlKind;
    using K = RackCtlKind;
    static Shape shape(K k) {
        switch (k) {
            case K::Pattern:
            case K::PatternBank:
            case K::Resolution:
            case K::DrumPreset:
            case K::DrumPresetBank:
            case K::Page:
            case K::Velocity:
            case K::Pad:
            case K::ChannelMute:
            case K::ChannelSolo:
            case K::ChannelPitch:
            case K::ChannelDecay:
            case K::ChannelPan:
            case K::ChannelLevel:
            case K::LaunchOn:
            case K::LooperPreset:
            case K::LooperPresetBank:
            case K::Slot:
            case K::ColumnStop:
            case K::ColumnMute:
            case K::ColumnLevel:
            case K::Kit:
            case K::ChannelSound:
            case K::Scene:
            case K::ColumnSolo:
                return Shape::One;
            case K::Step:
            case K::Notes:
                return Shape::Pair;
            default:
                return Shape::None;
        }
    }
    static RackCtl unit(K k) {
        RackCtl c;
        c.kind = k;
        return c;
    }
    static ReadResult read_one(const toml::Value& v, Route r, RackCtl& out) {
        return read_as(v, r, out.value);
    }
    static ReadResult read_elements(Elements e, Route r, RackCtl& out) {
        if (out.kind == K::Step) {
            auto res = read_as(*e[0], r, out.value);
            if (!res) return res;
            return read_as(*e[1], r, out.step);
        }
        auto res = read_as(*e[0], r, out.machine);
        if (!res) return res;
        return read_as(*e[1], r, out.note);
    }
    static Texts texts(const RackCtl& v, bool ml) {
        if (v.kind == K::Step) return {num(v.value), num(v.step)};
        if (v.kind == K::Notes) return {one_line(v.machine, ml), one_line(v.note, ml)};
        return {num(v.value)};
    }
};

// ---- MidiTarget

struct TargetTraits {
    using Type = MidiTarget;
    using Kind = MidiTargetKind;
    using K = MidiTargetKind;
    static Shape shape(K k) {
        switch (k) {
            case K::StemVolume:
            case K::FxSlot:
            case K::Tab:
            case K::StemMute:
            case K::StemSolo:
            case K::Send:
            case K::BeatLoop:
            case K::TimeLoop:
            case K::LoopMove:
            case K::BeatJump:
            case K::JumpSize:
            case K::DjClock:
            case K::Rack:
            case K::Roll:
                return Shape::One;
            case K::LoopNudge:
            case K::DjDeck:
            case K::DjChannel:
            case K::DjFx:
            case K::Strip:
            case K::Lane:
            case K::EqBand:
            case K::FxBypass:
                return Shape::Pair;
            case K::Param:
            case K::ParamPress:
                return Shape::Triple;
            default:
                return Shape::None;
        }
    }
    static MidiTarget unit(K k) { return MidiTarget::of(k); }
    static ReadResult read_one(const toml::Value& v, Route r, MidiTarget& t) {
        switch (t.kind) {
            case K::BeatLoop:
            case K::TimeLoop:
                return read_as(v, r, t.value);
            case K::LoopMove:
            case K::BeatJump:
            case K::JumpSize:
                return read_as(v, r, t.direction);
            case K::DjClock:
                return read_as(v, r, t.clock_ctl);
            case K::Rack:
                return read_as(v, r, t.rack_ctl);
            case K::Roll:
                return read_as(v, r, t.roll_ctl);
            default:
                return read_as(v, r, t.index);
        }
    }
    static ReadResult read_elements(Elements e, Route r, MidiTarget& t) {
        if (t.kind == K::FxBypass || t.kind == K::Param || t.kind == K::ParamPress) {
            auto res = read_as(*e[0], r, t.chain);
            if (!res) return res;
            res = read_as(*e[1], r, t.index);
            if (!res || t.kind == K::FxBypass) return res;
            return read_as(*e[2], r, t.value);
        }
        auto res = read_as(*e[0], r, t.index);
        if (!res) return res;
        switch (t.kind) {
            case K::LoopNudge:
                return read_as(*e[1], r, t.direction);
            case K::DjDeck:
                return read_as(*e[1], r, t.deck_ctl);
            case K::DjChannel:
                return read_as(*e[1], r, t.channel_ctl);
            case K::DjFx:
                return read_as(*e[1], r, t.fx_ctl);
            case K::Strip:
                return read_as(*e[1], r, t.strip_ctl);
            case K::Lane:
                return read_as(*e[1], r, t.lane_ctl);
            default:
                return read_as(*e[1], r, t.band_ctl);  // EqBand
        }
    }
    static Texts texts(const MidiTarget& t, bool ml) {
        switch (t.kind) {
            case K::BeatLoop:
            case K::TimeLoop:
                return {num(t.value)};
            case K::LoopMove:
            case K::BeatJump:
            case K::JumpSize:
                return {num(t.direction)};
            case K::DjClock:
                return {one_line(t.clock_ctl, ml)};
            case K::Rack:
                return {one_line(t.rack_ctl, ml)};
            case K::Roll:
                return {one_line(t.roll_ctl, ml)};
            case K::LoopNudge:
                return {num(t.index), num(t.direction)};
            case K::DjDeck:
                return {num(t.index), one_line(t.deck_ctl, ml)};
            case K::DjChannel:
                return {num(t.index), one_line(t.channel_ctl, ml)};
            case K::DjFx:
                return {num(t.index), one_line(t.fx_ctl, ml)};
            case K::Strip:
                return {num(t.index), one_line(t.strip_ctl, ml)};
            case K::Lane:
                return {num(t.index), one_line(t.lane_ctl, ml)};
            case K::EqBand:
                return {num(t.index), one_line(t.band_ctl, ml)};
            case K::FxBypass:
                return {one_line(t.chain, ml), num(t.index)};
            case K::Param:
            case K::ParamPress:
                return {one_line(t.chain, ml), num(t.index), num(t.value)};
            default:
                return {num(t.index)};
        }
    }
    // A rack or piano-roll control that has data of its own becomes a
    // further sub-table; a plain one stays a line.
    static std::optional<WriteResult> write_nested(TomlDocument& doc, TableId sub,
                                                   std::string_view name, const MidiTarget& t) {
        if (t.kind == K::Rack) return Codec<RackCtl>::write(doc, sub, name, t.rack_ctl);
        if (t.kind == K::Roll) return Codec<RollCtl>::write(doc, sub, name, t.roll_ctl);
        return std::nullopt;
    }
};

// ---- MidiControl, OutMessage

struct ControlTraits {
    using Type = MidiControl;
    using Kind = MidiControlKind;
    using K = MidiControlKind;
    static Shape shape(K k) { return k == K::PitchBend ? Shape::None : Shape::One; }
    static MidiControl unit(K k) { return MidiControl{k, 0}; }
    static ReadResult read_one(const toml::Value& v, Route r, MidiControl& out) {
        if (out.kind == K::Nrpn) return read_as(v, r, out.number);
        std::uint8_t n = 0;
        auto res = read_as(v, r, n);
        if (res) out.number = n;
        return res;
    }
    static ReadResult read_elements(Elements, Route, MidiControl&) { return {}; }
    static Texts texts(const MidiControl& v, bool) { return {num(v.number)}; }
};

struct MessageTraits {
    using Type = OutMessage;
    using Kind = OutMessageKind;
    using K = OutMessageKind;
    static Shape shape(K k) { return k == K::PitchBend ? Shape::None : Shape::One; }
    static OutMessage unit(K k) {
        OutMessage m;
        m.kind = k;
        return m;
    }
    static ReadResult read_one(const toml::Value& v, Route r, OutMessage& out) {
        if (out.kind == K::SysEx) return detail::read_string(v, r, out.sysex, "a string");
        if (out.kind == K::Nrpn) return read_as(v, r, out.number);
        std::uint8_t n = 0;
        auto res = read_as(v, r, n);
        if (res) out.number = n;
        return res;
    }
    static ReadResult read_elements(Elements, Route, OutMessage&) { return {}; }
    static Texts texts(const OutMessage& v, bool) {
        if (v.kind == K::SysEx) return {toml_text::string(v.sysex)};
        return {num(v.number)};
    }
};

// ---- OutSource

struct SourceTraits {
    using Type = OutSource;
    using Kind = OutSourceKind;
    using K = OutSourceKind;
    static Shape shape(K k) {
        switch (k) {
            case K::Beat:
            case K::Downbeat:
            case K::EndWarning:
            case K::Level:
                return Shape::None;
            default:
                return Shape::One;
        }
    }
    static OutSource unit(K k) {
        OutSource s;
        s.kind = k;
        return s;
    }
    static ReadResult read_one(const toml::Value& v, Route r, OutSource& out) {
        if (out.kind == K::Target) return read_as(v, r, out.target);
        if (out.kind == K::Text) return read_as(v, r, out.text);
        return read_as(v, r, out.index);
    }
    static ReadResult read_elements(Elements, Route, OutSource&) { return {}; }
    static Texts texts(const OutSource& v, bool ml) {
        if (v.kind == K::Target) return {one_line(v.target, ml)};
        if (v.kind == K::Text) return {one_line(v.text, ml)};
        return {num(v.index)};
    }
    static std::optional<WriteResult> write_nested(TomlDocument& doc, TableId sub,
                                                   std::string_view name, const OutSource& s) {
        if (s.kind == K::Target) return Codec<MidiTarget>::write(doc, sub, name, s.target);
        if (s.kind == K::Text) return Codec<OutText>::write(doc, sub, name, s.text);
        return std::nullopt;
    }
};

// ---- MidiInputSource

struct InputSourceTraits {
    using Type = MidiInputSource;
    using Kind = MidiInputSourceKind;
    using K = MidiInputSourceKind;
    static Shape shape(K k) { return k == K::Port ? Shape::One : Shape::None; }
    static MidiInputSource unit(K k) { return MidiInputSource{k, {}}; }
    static ReadResult read_one(const toml::Value& v, Route r, MidiInputSource& out) {
        return detail::read_string(v, r, out.port, "a string");
    }
    static ReadResult read_elements(Elements, Route, MidiInputSource&) { return {}; }
    static Texts texts(const MidiInputSource& v, bool) { return {toml_text::string(v.port)}; }
};

}  // namespace

#define KS_SETTINGS_TAGGED_CODEC_IMPL(T, TRAITS)                                        \
    ReadResult Codec<T>::read(const toml::Value& v, Route r, T& out) {                  \
        return read_tagged<TRAITS>(v, r, out);                                          \
    }                                                                                   \
    WriteResult Codec<T>::write(TomlDocument& doc, TableId table, std::string_view key, \
                                const T& v) {                                           \
        return write_tagged<TRAITS>(doc, table, key, v);                                \
    }                                                                                   \
    std::optional<std::string> Codec<T>::inline_text(const T& v, bool multi_line) {     \
        return inline_tagged<TRAITS>(v, multi_line);                                    \
    }

KS_SETTINGS_TAGGED_CODEC_IMPL(DeckCtl, DeckTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(ChannelCtl, ChannelTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(FxCtl, FxTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(StripCtl, StripTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(LanePart, LanePartTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(RollCtl, RollTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(NoteCtl, NoteTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(RackCtl, RackTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(MidiTarget, TargetTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(MidiControl, ControlTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(OutMessage, MessageTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(OutText, OutTextTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(OutSource, SourceTraits)
KS_SETTINGS_TAGGED_CODEC_IMPL(MidiInputSource, InputSourceTraits)

#undef KS_SETTINGS_TAGGED_CODEC_IMPL

}  // namespace ks_core::settings
