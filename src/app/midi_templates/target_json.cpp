// The JSON codec of MIDI-learn targets: one traits struct per type, read and
// written by the tagged-value engine of tagged_json.hpp.

#include "app/midi_templates/target_json.hpp"

#include "app/midi_templates/tagged_json.hpp"

namespace kestruneplayer::midi_templates {

namespace {

using namespace ks_core::settings;
using detail::Shape;
using ks_core::json::Codec;
using ks_core::json::Error;
using ks_core::json::Status;
using ks_core::json::Value;
using ks_core::json::Writer;

// Finds the codec by the type of the field, so the traits below name just the member to fill. A
// field that is itself a tagged control, such as the rack_ctl of a target, comes back through here
// into its own traits. Callers test the Status with !r and pass a failure straight up.
template <class X>
Status read_as(const Value& v, X& out) {
    return Codec<X>::read(v, out);
}

// The counterpart of read_as: whatever one writes for a field type, the other has to accept.
template <class X>
void write_as(Writer& w, const X& x) {
    // Integers skip the codec and go to the writer by signedness, so a std::uint8_t takes the
    // unsigned call and a signed step such as -1 the signed one. std::is_integral_v also holds for
    // bool, which would take the unsigned branch.
    if constexpr (std::is_integral_v<X>) {
        if constexpr (std::is_signed_v<X>)
            w.signed_number(x);
        else
            w.unsigned_number(x);
    } else {
        // Enums and structs land here, since neither is integral; their codecs are the ones
        // defined at the end through KS_JSON_TAGGED_CODEC_IMPL.
        Codec<X>::write(w, x);
    }
}

// Controls with at most one u8: a kind and one number field.
template <class T, class K, auto Field, Shape (*ShapeOf)(K)>
struct OneNumber {
    using Type = T;
    using Kind = K;
    // ShapeOf is a one_for instance in each struct below, so the answer is One or None, never Pair
    // or Triple.
    static Shape shape(K k) { return ShapeOf(k); }
    // Empty because a tuple name matters only to kinds of several elements, and there are none
    // here.
    static std::string_view tuple_name(K) { return {}; }
    // The braces value-initialise T, so a kind without data still has a settled number field
    // instead of an indeterminate one.
    static T unit(K k) {
        T t{};
        t.kind = k;
        return t;
    }
    // Field is a pointer to member: for DeckTraits, out.*Field is out.stem. Only the number is
    // touched, so the kind has to be set by someone else, as unit does.
    static Status read_one(const Value& v, T& out) { return read_as(v, out.*Field); }
    // Reads nothing, as no kind here has Shape::Pair or Shape::Triple.
    static Status read_elements(std::span<const Value>, T&) { return {}; }
    // Writes the number without looking at the kind, so it suits only the kinds for which shape
    // answers One.
    static void write_data(Writer& w, const T& v) { write_as(w, v.*Field); }
};

// Folds the listed kinds into one test. With StemMute, StemSolo and StemVolume listed, StemSolo
// gives false || true || false, hence One, and a kind outside the list gives None. A new kind that
// carries a number must be added to its list, or it is taken for one without data.
template <class K, K... Kinds>
Shape one_for(K k) {
    return ((k == Kinds) || ...) ? Shape::One : Shape::None;
}

using DeckK = DeckCtlKind;
// The three stem kinds keep their number in stem, not in a general value field; the third template
// argument must name the member that the listed kinds really use.
struct DeckTraits : OneNumber<DeckCtl, DeckK, &DeckCtl::stem,
                              one_for<DeckK, DeckK::StemMute, DeckK::StemSolo, DeckK::StemVolume>> {
    static constexpr std::string_view NAME = "DeckCtl";
};
using ChanK = ChannelCtlKind;
struct ChannelTraits : OneNumber<ChannelCtl, ChanK, &ChannelCtl::value,
                                 one_for<ChanK, ChanK::Eq, ChanK::Kill, ChanK::Send, ChanK::Side>> {
    static constexpr std::string_view NAME = "ChannelCtl";
};
struct FxTraits : OneNumber<FxCtl, FxCtlKind, &FxCtl::value,
                            one_for<FxCtlKind, FxCtlKind::Knob, FxCtlKind::Insert>> {
    static constexpr std::string_view NAME = "FxCtl";
};
// Only Eq carries a number, the band; the other strip kinds are names alone.
struct StripTraits
    : OneNumber<StripCtl, StripCtlKind, &StripCtl::band, one_for<StripCtlKind, StripCtlKind::Eq>> {
    static constexpr std::string_view NAME = "StripCtl";
};
using PartK = LanePartKind;
struct LanePartTraits : OneNumber<LanePart, PartK, &LanePart::index,
                                  one_for<PartK, PartK::Input, PartK::Part, PartK::DjUnit>> {
    static constexpr std::string_view NAME = "LanePart";
};
struct RollTraits
    : OneNumber<RollCtl, RollCtlKind, &RollCtl::value, one_for<RollCtlKind, RollCtlKind::Snap>> {
    static constexpr std::string_view NAME = "RollCtl";
};
using NoteK = NoteCtlKind;
struct NoteTraits : OneNumber<NoteCtl, NoteK, &NoteCtl::value,
                              one_for<NoteK, NoteK::Pattern, NoteK::PatternBank, NoteK::Preset,
                                      NoteK::PresetBank, NoteK::Knob, NoteK::Page>> {
    static constexpr std::string_view NAME = "NoteCtl";
};
// This struct and the next three add only a name to UnitEnum: they give no number field and no
// list of kinds that carry one.
struct ClockTraits : detail::UnitEnum<ClockCtl> {
    static constexpr std::string_view NAME = "ClockCtl";
};
struct LaneTraits : detail::UnitEnum<LaneCtl> {
    static constexpr std::string_view NAME = "LaneCtl";
};
struct BandTraits : detail::UnitEnum<EqBandCtl> {
    static constexpr std::string_view NAME = "EqBandCtl";
};
struct MachineTraits : detail::UnitEnum<NoteMachineKey> {
    static constexpr std::string_view NAME = "NoteMachineKey";
};

// OneNumber cannot hold this type: Step and Notes carry two values each, and not in the same
// members. Step uses value and step, Notes uses machine and note, and the kinds with one number
// use value.
struct RackTraits {
    using Type = RackCtl;
    using Kind = RackCtlKind;
    using K = RackCtlKind;
    static constexpr std::string_view NAME = "RackCtl";
    // The shape has to agree with the read and write functions below: a One kind goes through
    // value, a Pair kind needs its own branch in read_elements and write_data.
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
            // Takes in every kind not listed above. Because of this default the compiler does not
            // warn about an enumerator left out, so a new kind with data has to be added by hand.
            default:
                return Shape::None;
        }
    }
    // Tells apart just the two Pair kinds; any kind but Step is answered as Notes, so the name
    // means something only where shape says Pair.
    static std::string_view tuple_name(K k) {
        return k == K::Step ? "RackCtl::Step" : "RackCtl::Notes";
    }
    static RackCtl unit(K k) {
        RackCtl c;
        c.kind = k;
        return c;
    }
    static Status read_one(const Value& v, RackCtl& out) { return read_as(v, out.value); }
    // The kind in out must be set before the call, as it decides which members are filled. Both
    // e[0] and e[1] are read without a length check, so the span must hold the two elements that
    // Shape::Pair promises. For Step, the elements 3 and 12 give value 3 and step 12.
    static Status read_elements(std::span<const Value> e, RackCtl& out) {
        if (out.kind == K::Step) {
            // The first failure ends the read, which can leave out partly filled; a caller should
            // use it only on success.
            if (auto r = read_as(e[0], out.value); !r) return r;
            return read_as(e[1], out.step);
        }
        if (auto r = read_as(e[0], out.machine); !r) return r;
        return read_as(e[1], out.note);
    }
    // Writes the elements in the order in which read_elements takes them; swapping two lines here
    // would swap the fields on the next load.
    static void write_data(Writer& w, const RackCtl& v) {
        if (v.kind == K::Step) {
            write_as(w, v.value);
            write_as(w, v.step);
        } else if (v.kind == K::Notes) {
            write_as(w, v.machine);
            write_as(w, v.note);
        } else {
            write_as(w, v.value);
        }
    }
};

// The outermost type. Its data can be plain numbers or a whole nested control, and which member
// holds them depends on the kind, so shape, read_one, read_elements and write_data each switch on
// it and must be changed together.
struct TargetTraits {
    using Type = MidiTarget;
    using Kind = MidiTargetKind;
    using K = MidiTargetKind;
    static constexpr std::string_view NAME = "MidiTarget";
    // One kinds are read by read_one, Pair and Triple kinds by read_elements, which indexes two or
    // three elements on the strength of this answer.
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
    // Nine of the ten kinds with several elements are listed, and ParamPress is the default. A new
    // Pair or Triple kind without a case here would go under the name of ParamPress.
    static std::string_view tuple_name(K k) {
        switch (k) {
            case K::LoopNudge:
                return "MidiTarget::LoopNudge";
            case K::DjDeck:
                return "MidiTarget::DjDeck";
            case K::DjChannel:
                return "MidiTarget::DjChannel";
            case K::DjFx:
                return "MidiTarget::DjFx";
            case K::Strip:
                return "MidiTarget::Strip";
            case K::Lane:
                return "MidiTarget::Lane";
            case K::EqBand:
                return "MidiTarget::EqBand";
            case K::FxBypass:
                return "MidiTarget::FxBypass";
            case K::Param:
                return "MidiTarget::Param";
            default:
                return "MidiTarget::ParamPress";
        }
    }
    static MidiTarget unit(K k) { return MidiTarget::of(k); }
    // The default covers the six One kinds that keep their number in index: StemVolume, FxSlot,
    // Tab, StemMute, StemSolo and Send. A new One kind that uses another member needs a case here
    // and in write_data.
    static Status read_one(const Value& v, MidiTarget& t) {
        switch (t.kind) {
            case K::BeatLoop:
            case K::TimeLoop:
                return read_as(v, t.value);
            case K::LoopMove:
            case K::BeatJump:
            case K::JumpSize:
                return read_as(v, t.direction);
            case K::DjClock:
                return read_as(v, t.clock_ctl);
            case K::Rack:
                return read_as(v, t.rack_ctl);
            case K::Roll:
                return read_as(v, t.roll_ctl);
            default:
                return read_as(v, t.index);
        }
    }
    // There are two layouts. FxBypass, Param and ParamPress begin with the chain and then the
    // index; the other seven begin with the index, followed by a direction or a nested control.
    static Status read_elements(std::span<const Value> e, MidiTarget& t) {
        if (t.kind == K::FxBypass || t.kind == K::Param || t.kind == K::ParamPress) {
            if (auto r = read_as(e[0], t.chain); !r) return r;
            // Ends here on a failure and also for FxBypass, whose r is then a success. FxBypass is
            // a Pair, so e[2] below would be past the end of its span.
            if (auto r = read_as(e[1], t.index); !r || t.kind == K::FxBypass) return r;
            return read_as(e[2], t.value);
        }
        if (auto r = read_as(e[0], t.index); !r) return r;
        switch (t.kind) {
            case K::LoopNudge:
                return read_as(e[1], t.direction);
            case K::DjDeck:
                return read_as(e[1], t.deck_ctl);
            case K::DjChannel:
                return read_as(e[1], t.channel_ctl);
            case K::DjFx:
                return read_as(e[1], t.fx_ctl);
            case K::Strip:
                return read_as(e[1], t.strip_ctl);
            case K::Lane:
                return read_as(e[1], t.lane_ctl);
            default:
                return read_as(e[1], t.band_ctl);  // EqBand
        }
    }
    // Mirrors read_one and read_elements, member for member and in the same order. A Param with
    // chain 1, index 4 and value 7 writes 1, 4, 7, which read_elements puts back into the same
    // three members.
    static void write_data(Writer& w, const MidiTarget& t) {
        switch (t.kind) {
            case K::BeatLoop:
            case K::TimeLoop:
                return write_as(w, t.value);
            case K::LoopMove:
            case K::BeatJump:
            case K::JumpSize:
                return write_as(w, t.direction);
            case K::DjClock:
                return write_as(w, t.clock_ctl);
            case K::Rack:
                return write_as(w, t.rack_ctl);
            case K::Roll:
                return write_as(w, t.roll_ctl);
            case K::LoopNudge:
                write_as(w, t.index);
                return write_as(w, t.direction);
            case K::DjDeck:
                write_as(w, t.index);
                return write_as(w, t.deck_ctl);
            case K::DjChannel:
                write_as(w, t.index);
                return write_as(w, t.channel_ctl);
            case K::DjFx:
                write_as(w, t.index);
                return write_as(w, t.fx_ctl);
            case K::Strip:
                write_as(w, t.index);
                return write_as(w, t.strip_ctl);
            case K::Lane:
                write_as(w, t.index);
                return write_as(w, t.lane_ctl);
            case K::EqBand:
                write_as(w, t.index);
                return write_as(w, t.band_ctl);
            case K::FxBypass:
                write_as(w, t.chain);
                return write_as(w, t.index);
            case K::Param:
            case K::ParamPress:
                write_as(w, t.chain);
                write_as(w, t.index);
                return write_as(w, t.value);
            default:
                return write_as(w, t.index);
        }
    }
};

}  // namespace

void serialize_json(Writer& w, const MidiTarget& target) {
    Codec<MidiTarget>::write(w, target);
}

// Parses one whole JSON value first and then decodes it, so a syntax error and an unknown or
// ill-typed target come back through the same Error. Text after the value is not looked at; a
// caller that minds must ask at_end, as learn_switch_target does.
std::expected<MidiTarget, Error> deserialize_json(ks_core::json::Parser& p) {
    auto v = p.value();
    if (!v) return std::unexpected(std::move(v.error()));
    MidiTarget t;
    if (auto r = Codec<MidiTarget>::read(*v, t); !r) return std::unexpected(std::move(r.error()));
    return t;
}

std::optional<MidiTarget> learn_switch_target(std::string_view name) {
    // The quotes turn the bare name into a JSON string, so that the same codec decides which names
    // are known. The text is a named local declared before the parser and so outlives it.
    const std::string text = "\"" + std::string(name) + "\"";
    ks_core::json::Parser p(text);
    auto t = deserialize_json(p);
    // A successful read is not enough: at_end also refuses text left over behind the string.
    if (!t || !p.at_end()) return std::nullopt;
    return *t;
}

}  // namespace kestruneplayer::midi_templates

namespace ks_core::json {

namespace mt = kestruneplayer::midi_templates;

// Ties each settings type to its traits. The definitions stand in ks_core::json because members of
// a Codec specialization must be defined in a namespace that encloses it; the traits, though in an
// unnamed namespace, can be reached through mt in this translation unit.
#define KS_JSON_TAGGED_CODEC_IMPL(T, TRAITS)                            \
    Status Codec<settings::T>::read(const Value& v, settings::T& out) { \
        return mt::detail::read_tagged<mt::TRAITS>(v, out);             \
    }                                                                   \
    void Codec<settings::T>::write(Writer& w, const settings::T& v) {   \
        mt::detail::write_tagged<mt::TRAITS>(w, v);                     \
    }

// Every type with a traits struct above needs its line, since read_as and write_as reach a codec
// by type alone. The order of the lines does not matter.
KS_JSON_TAGGED_CODEC_IMPL(DeckCtl, DeckTraits)
KS_JSON_TAGGED_CODEC_IMPL(ChannelCtl, ChannelTraits)
KS_JSON_TAGGED_CODEC_IMPL(FxCtl, FxTraits)
KS_JSON_TAGGED_CODEC_IMPL(ClockCtl, ClockTraits)
KS_JSON_TAGGED_CODEC_IMPL(StripCtl, StripTraits)
KS_JSON_TAGGED_CODEC_IMPL(LaneCtl, LaneTraits)
KS_JSON_TAGGED_CODEC_IMPL(EqBandCtl, BandTraits)
KS_JSON_TAGGED_CODEC_IMPL(LanePart, LanePartTraits)
KS_JSON_TAGGED_CODEC_IMPL(RollCtl, RollTraits)
KS_JSON_TAGGED_CODEC_IMPL(NoteMachineKey, MachineTraits)
KS_JSON_TAGGED_CODEC_IMPL(NoteCtl, NoteTraits)
KS_JSON_TAGGED_CODEC_IMPL(RackCtl, RackTraits)
KS_JSON_TAGGED_CODEC_IMPL(MidiTarget, TargetTraits)

#undef KS_JSON_TAGGED_CODEC_IMPL

}  // namespace ks_core::json
