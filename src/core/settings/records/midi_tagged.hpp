/*
 * Maps the kind of a tagged value to the fields that hold its data, through specialisations chosen
 * at compile time. A reader asks shape() for the kind, builds the value with unit() and lets
 * data() hand references to its callback, which fills them in; a writer runs the same data() over
 * a const value. data() goes by the kind already in the value and does not check for kinds without
 * data, so shape() has to be asked first. shape() and data() must agree on the number of data for
 * each kind.
 */
#pragma once
// What each kind of the tagged MIDI values carries, in order: a value is a
// kind and, for some kinds, data (one datum, a pair or a triple). The
// settings file's codec and the JSON codec of template files and copied
// mapping lists both read and write these values by this one description.
//
// Tagged<T> gives, for a tagged type T:
//   using Type = T; using Kind;  static constexpr std::string_view NAME ("MidiTarget")
//   static Shape shape(Kind);                 // how many data the kind carries
//   static std::string_view tuple_name(Kind); // "MidiTarget::DjDeck" for a pair or triple
//   static T unit(Kind);                      // the value of the kind, its data at rest
//   static auto data(V& value, F&& f);        // f(datum...) with the kind's data in
//                                             // order, V being T or const T; for a kind
//                                             // without data it is not called
// A datum is a field of the value, or AsU8 over a wider field that holds a
// u8 for every kind but one.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/settings/records/dj_settings.hpp"
#include "core/settings/records/midi_settings.hpp"
#include "core/settings/records/midi_target.hpp"

namespace ks_core::settings {

enum class Shape : std::uint8_t { None, One, Pair, Triple };

// Gives the number of arguments data() passes to its callback for that shape, from 0 for None to 3
// for Triple.
constexpr std::size_t arity(Shape s) {
    return s == Shape::Triple ? 3 : s == Shape::Pair ? 2 : s == Shape::One ? 1 : 0;
}

// A u8 datum kept in a u16 field (a control's or message's number, which
// only NRPN uses in full): read as a u8, written as the number it holds.
template <class U16>
struct AsU8 {
    // A reference, so a copy of the wrapper still writes to the original field, and the wrapper
    // must not outlive the value.
    U16& field;
};
// Deduces U16 from the field with its const: over a const value, AsU8{v.number} wraps a const
// field and can only be read.
template <class U16>
AsU8(U16&) -> AsU8<U16>;

// Matches the bare type only. A const or reference-qualified AsU8 gives false, so strip the
// qualifiers from a deduced type before asking.
template <class X>
inline constexpr bool is_as_u8 = false;
template <class U16>
inline constexpr bool is_as_u8<AsU8<U16>> = true;

// Left undefined here, so a type without a specialisation has no NAME and is_tagged is false for
// it instead of failing to compile. The same holds for a const-qualified T.
template <class T>
struct Tagged;

template <class T>
inline constexpr bool is_tagged = requires { Tagged<T>::NAME; };

namespace tagged_detail {

// A kind of `T` and, for the kinds listed, the one number in `Field`.
template <class T, auto Field, auto... OneKinds>
struct OneField {
    using Type = T;
    using Kind = decltype(T{}.kind);
    // True if k equals one of OneKinds: for DeckCtl, StemSolo gives One and a kind outside its
    // list gives None. A new kind that carries the number must be added to that list, or its
    // number is not announced.
    static Shape shape(Kind k) { return ((k == OneKinds) || ...) ? Shape::One : Shape::None; }
    static std::string_view tuple_name(Kind) { return {}; }
    // Value-initialised first, so the number has its default until data() is used to fill it.
    static T unit(Kind k) {
        T t{};
        t.kind = k;
        return t;
    }
    // Field is a pointer to member, so f gets the field itself, const when V is const, and can
    // assign to it. The result of f is returned by value, because plain auto drops references.
    template <class V, class F>
    static auto data(V& v, F&& f) {
        return f(v.*Field);
    }
};

}  // namespace tagged_detail

// The datum of the three listed kinds is the stem; the other kinds are their name alone.
template <>
struct Tagged<DeckCtl>
    : tagged_detail::OneField<DeckCtl, &DeckCtl::stem, DeckCtlKind::StemMute,
                              DeckCtlKind::StemSolo, DeckCtlKind::StemVolume> {
    static constexpr std::string_view NAME = "DeckCtl";
};

// The four listed kinds keep their number in the same field, so what it means depends on the kind.
template <>
struct Tagged<ChannelCtl>
    : tagged_detail::OneField<ChannelCtl, &ChannelCtl::value, ChannelCtlKind::Eq,
                              ChannelCtlKind::Kill, ChannelCtlKind::Send, ChannelCtlKind::Side> {
    static constexpr std::string_view NAME = "ChannelCtl";
};

template <>
struct Tagged<FxCtl>
    : tagged_detail::OneField<FxCtl, &FxCtl::value, FxCtlKind::Knob, FxCtlKind::Insert> {
    static constexpr std::string_view NAME = "FxCtl";
};

template <>
struct Tagged<StripCtl> : tagged_detail::OneField<StripCtl, &StripCtl::band, StripCtlKind::Eq> {
    static constexpr std::string_view NAME = "StripCtl";
};

template <>
struct Tagged<LanePart> : tagged_detail::OneField<LanePart, &LanePart::index, LanePartKind::Input,
                                                  LanePartKind::Part, LanePartKind::DjUnit> {
    static constexpr std::string_view NAME = "LanePart";
};

template <>
struct Tagged<RollCtl> : tagged_detail::OneField<RollCtl, &RollCtl::value, RollCtlKind::Snap> {
    static constexpr std::string_view NAME = "RollCtl";
};

template <>
struct Tagged<NoteCtl>
    : tagged_detail::OneField<NoteCtl, &NoteCtl::value, NoteCtlKind::Pattern,
                              NoteCtlKind::PatternBank, NoteCtlKind::Preset,
                              NoteCtlKind::PresetBank, NoteCtlKind::Knob, NoteCtlKind::Page> {
    static constexpr std::string_view NAME = "NoteCtl";
};

// The number is the deck, counted from 0; the texts that do not belong to a deck carry none.
template <>
struct Tagged<OutText> : tagged_detail::OneField<OutText, &OutText::deck, OutTextKind::DjTitle,
                                                 OutTextKind::DjArtist, OutTextKind::DjBpm> {
    static constexpr std::string_view NAME = "OutText";
};

// Written out instead of using OneField because the data lie in different fields: Step and Notes
// each have a pair of their own, and the remaining kinds with data use value.
template <>
struct Tagged<RackCtl> {
    using Type = RackCtl;
    using Kind = RackCtlKind;
    static constexpr std::string_view NAME = "RackCtl";
    static Shape shape(Kind k) {
        switch (k) {
            case Kind::Pattern:
            case Kind::PatternBank:
            case Kind::Resolution:
            case Kind::DrumPreset:
            case Kind::DrumPresetBank:
            case Kind::Page:
            case Kind::Velocity:
            case Kind::Pad:
            case Kind::ChannelMute:
            case Kind::ChannelSolo:
            case Kind::ChannelPitch:
            case Kind::ChannelDecay:
            case Kind::ChannelPan:
            case Kind::ChannelLevel:
            case Kind::LaunchOn:
            case Kind::LooperPreset:
            case Kind::LooperPresetBank:
            case Kind::Slot:
            case Kind::ColumnStop:
            case Kind::ColumnMute:
            case Kind::ColumnLevel:
            case Kind::Kit:
            case Kind::ChannelSound:
            case Kind::Scene:
            case Kind::ColumnSolo:
                return Shape::One;
            case Kind::Step:
            case Kind::Notes:
                return Shape::Pair;
            // A kind not listed above counts as having no data, so a new kind with a number needs
            // a case here as well as the right field in data().
            default:
                return Shape::None;
        }
    }
    static std::string_view tuple_name(Kind k) {
        // Meaningful for the two pair kinds only: whatever is not Step gets the name of Notes.
        return k == Kind::Step ? "RackCtl::Step" : "RackCtl::Notes";
    }
    static RackCtl unit(Kind k) {
        RackCtl c;
        c.kind = k;
        return c;
    }
    template <class V, class F>
    static auto data(V& v, F&& f) {
        // These are ordinary ifs, so the calls with one and with two arguments are all compiled
        // for any callback. It must accept each form and return the same type from all of them, or
        // the auto return type cannot be deduced.
        if (v.kind == Kind::Step) return f(v.value, v.step);
        if (v.kind == Kind::Notes) return f(v.machine, v.note);
        return f(v.value);
    }
};

template <>
struct Tagged<MidiTarget> {
    using Type = MidiTarget;
    using Kind = MidiTargetKind;
    static constexpr std::string_view NAME = "MidiTarget";
    // Must be kept in step with data() below: a kind listed as One, Pair or Triple has to reach a
    // call with one, two or three arguments there.
    static Shape shape(Kind k) {
        switch (k) {
            case Kind::StemVolume:
            case Kind::FxSlot:
            case Kind::Tab:
            case Kind::StemMute:
            case Kind::StemSolo:
            case Kind::Send:
            case Kind::BeatLoop:
            case Kind::TimeLoop:
            case Kind::LoopMove:
            case Kind::BeatJump:
            case Kind::JumpSize:
            case Kind::DjClock:
            case Kind::Rack:
            case Kind::Roll:
                return Shape::One;
            case Kind::LoopNudge:
            case Kind::DjDeck:
            case Kind::DjChannel:
            case Kind::DjFx:
            case Kind::Strip:
            case Kind::Lane:
            case Kind::EqBand:
            case Kind::FxBypass:
                return Shape::Pair;
            case Kind::Param:
            case Kind::ParamPress:
                return Shape::Triple;
            default:
                return Shape::None;
        }
    }
    // Covers the eight pairs and the two triples. ParamPress is the default, so a kind with one
    // datum or none would get its name too; ask shape() first.
    static std::string_view tuple_name(Kind k) {
        switch (k) {
            case Kind::LoopNudge:
                return "MidiTarget::LoopNudge";
            case Kind::DjDeck:
                return "MidiTarget::DjDeck";
            case Kind::DjChannel:
                return "MidiTarget::DjChannel";
            case Kind::DjFx:
                return "MidiTarget::DjFx";
            case Kind::Strip:
                return "MidiTarget::Strip";
            case Kind::Lane:
                return "MidiTarget::Lane";
            case Kind::EqBand:
                return "MidiTarget::EqBand";
            case Kind::FxBypass:
                return "MidiTarget::FxBypass";
            case Kind::Param:
                return "MidiTarget::Param";
            default:
                return "MidiTarget::ParamPress";
        }
    }
    static MidiTarget unit(Kind k) { return MidiTarget::of(k); }
    template <class V, class F>
    static auto data(V& t, F&& f) {
        // The order of the arguments is the order in which the data are read and written, so
        // swapping two of them changes the stored form.
        switch (t.kind) {
            case Kind::BeatLoop:
            case Kind::TimeLoop:
                return f(t.value);
            case Kind::LoopMove:
            case Kind::BeatJump:
            case Kind::JumpSize:
                return f(t.direction);
            case Kind::DjClock:
                return f(t.clock_ctl);
            case Kind::Rack:
                return f(t.rack_ctl);
            case Kind::Roll:
                return f(t.roll_ctl);
            case Kind::LoopNudge:
                return f(t.index, t.direction);
            case Kind::DjDeck:
                return f(t.index, t.deck_ctl);
            case Kind::DjChannel:
                return f(t.index, t.channel_ctl);
            case Kind::DjFx:
                return f(t.index, t.fx_ctl);
            case Kind::Strip:
                return f(t.index, t.strip_ctl);
            case Kind::Lane:
                return f(t.index, t.lane_ctl);
            case Kind::EqBand:
                return f(t.index, t.band_ctl);
            case Kind::FxBypass:
                // The chain comes first here and the index second, whereas the other pairs begin
                // with the index.
                return f(t.chain, t.index);
            case Kind::Param:
            case Kind::ParamPress:
                return f(t.chain, t.index, t.value);
            default:
                // Serves StemVolume, FxSlot, Tab, StemMute, StemSolo and Send, whose one datum is
                // the index. Kinds without data would land here too.
                return f(t.index);
        }
    }
};

template <>
struct Tagged<MidiControl> {
    using Type = MidiControl;
    using Kind = MidiControlKind;
    static constexpr std::string_view NAME = "MidiControl";
    static Shape shape(Kind k) { return k == Kind::PitchBend ? Shape::None : Shape::One; }
    static std::string_view tuple_name(Kind) { return {}; }
    static MidiControl unit(Kind k) { return MidiControl{k, 0}; }
    template <class V, class F>
    static auto data(V& v, F&& f) {
        // Only NRPN needs the full field, its numbers going up to NRPN_MAX, 16383, far above the
        // 255 of a u8.
        if (v.kind == Kind::Nrpn) return f(v.number);
        // The wrapper is a temporary, so the callback must take it by value, const reference or
        // forwarding reference; a plain auto& parameter does not bind to it.
        return f(AsU8{v.number});
    }
};

template <>
struct Tagged<OutMessage> {
    using Type = OutMessage;
    using Kind = OutMessageKind;
    static constexpr std::string_view NAME = "OutMessage";
    static Shape shape(Kind k) { return k == Kind::PitchBend ? Shape::None : Shape::One; }
    static std::string_view tuple_name(Kind) { return {}; }
    static OutMessage unit(Kind k) {
        OutMessage m;
        m.kind = k;
        return m;
    }
    template <class V, class F>
    static auto data(V& v, F&& f) {
        // A callback meets three types here: the text of SysEx, the bare u16 of Nrpn and AsU8 for
        // the rest. Number 300 passes whole for Nrpn, while a Note with number 60 arrives wrapped.
        if (v.kind == Kind::SysEx) return f(v.sysex);
        if (v.kind == Kind::Nrpn) return f(v.number);
        return f(AsU8{v.number});
    }
};

template <>
struct Tagged<OutSource> {
    using Type = OutSource;
    using Kind = OutSourceKind;
    static constexpr std::string_view NAME = "OutSource";
    // Here the kinds without data are listed and the default is One, the reverse of RackCtl and
    // MidiTarget. A new kind without data must be added to the first group, or it is taken to
    // carry an index.
    static Shape shape(Kind k) {
        switch (k) {
            case Kind::Beat:
            case Kind::Downbeat:
            case Kind::EndWarning:
            case Kind::Level:
                return Shape::None;
            default:
                return Shape::One;
        }
    }
    static std::string_view tuple_name(Kind) { return {}; }
    static OutSource unit(Kind k) {
        OutSource s;
        s.kind = k;
        return s;
    }
    template <class V, class F>
    static auto data(V& v, F&& f) {
        // The data of Target and Text are themselves tagged values, MidiTarget and OutText, so the
        // callback has to descend into them; is_tagged tells them from the plain index.
        if (v.kind == Kind::Target) return f(v.target);
        if (v.kind == Kind::Text) return f(v.text);
        // The index is a deck for the four Dj kinds and a step for DrumStep.
        return f(v.index);
    }
};

template <>
struct Tagged<MidiInputSource> {
    using Type = MidiInputSource;
    using Kind = MidiInputSourceKind;
    static constexpr std::string_view NAME = "MidiInputSource";
    static Shape shape(Kind k) { return k == Kind::Port ? Shape::One : Shape::None; }
    static std::string_view tuple_name(Kind) { return {}; }
    // The port starts empty, which is also its state for the kinds that name no port.
    static MidiInputSource unit(Kind k) { return MidiInputSource{k, {}}; }
    template <class V, class F>
    static auto data(V& v, F&& f) {
        // Passes the port whatever the kind, so it is shape() that limits it to Port.
        return f(v.port);
    }
};

}  // namespace ks_core::settings
