// The JSON codec of MIDI-learn targets and the controls nested in them, read
// and written by the tagged-value engine of tagged_json.hpp.

#include "formats/midi_templates/target_json.hpp"

#include "formats/midi_templates/tagged_json.hpp"

namespace ks_formats::midi_templates {

namespace {

using namespace ks_core::settings;
using ks_core::json::Codec;
using ks_core::json::Error;
using ks_core::json::Writer;

// The four traits here serve enums whose variants carry no data, so their values are written as
// plain strings. NAME is the enum's name as error messages show it, not the name of the traits
// type.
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

}  // namespace

void serialize_json(Writer& w, const MidiTarget& target) {
    Codec<MidiTarget>::write(w, target);
}

// The value is parsed in full before it is matched against the target names, so malformed JSON is
// reported ahead of an unknown name, and on an unknown name the parser already stands after the
// value.
std::expected<MidiTarget, Error> deserialize_json(ks_core::json::Parser& p) {
    auto v = p.value();
    if (!v) return std::unexpected(std::move(v.error()));
    MidiTarget t;
    if (auto r = Codec<MidiTarget>::read(*v, t); !r) return std::unexpected(std::move(r.error()));
    return t;
}

// The name goes between the quotes unescaped. A name such as `cutoff"` closes the string early,
// and the quote left over fails the `at_end` test. A target that needs data fails sooner, since
// `read_tagged` refuses its bare name.
std::optional<MidiTarget> learn_switch_target(std::string_view name) {
    const std::string text = "\"" + std::string(name) + "\"";
    ks_core::json::Parser p(text);
    auto t = deserialize_json(p);
    if (!t || !p.at_end()) return std::nullopt;
    return *t;
}

}  // namespace ks_formats::midi_templates

namespace ks_core::json {

namespace mt = ks_formats::midi_templates;

// `settings::` is put before T but not before TRAITS, so the traits argument must be spelled in
// full.
#define KS_JSON_TAGGED_CODEC_IMPL(T, TRAITS)                            \
    Status Codec<settings::T>::read(const Value& v, settings::T& out) { \
        return mt::detail::read_tagged<TRAITS>(v, out);                 \
    }                                                                   \
    void Codec<settings::T>::write(Writer& w, const settings::T& v) {   \
        mt::detail::write_tagged<TRAITS>(w, v);                         \
    }

// Each type declared in target_json.hpp needs one line here, with traits that fit its variants.
// Nested values come back through these codecs: for {"dj_deck": [0, {"stem_mute": 2}]} the outer
// `read_tagged` checks for two data, reads 0, then reads the inner object through the codec of
// that datum's type.
KS_JSON_TAGGED_CODEC_IMPL(DeckCtl, settings::Tagged<settings::DeckCtl>)
KS_JSON_TAGGED_CODEC_IMPL(ChannelCtl, settings::Tagged<settings::ChannelCtl>)
KS_JSON_TAGGED_CODEC_IMPL(FxCtl, settings::Tagged<settings::FxCtl>)
KS_JSON_TAGGED_CODEC_IMPL(ClockCtl, mt::ClockTraits)
KS_JSON_TAGGED_CODEC_IMPL(StripCtl, settings::Tagged<settings::StripCtl>)
KS_JSON_TAGGED_CODEC_IMPL(LaneCtl, mt::LaneTraits)
KS_JSON_TAGGED_CODEC_IMPL(EqBandCtl, mt::BandTraits)
KS_JSON_TAGGED_CODEC_IMPL(LanePart, settings::Tagged<settings::LanePart>)
KS_JSON_TAGGED_CODEC_IMPL(RollCtl, settings::Tagged<settings::RollCtl>)
KS_JSON_TAGGED_CODEC_IMPL(NoteMachineKey, mt::MachineTraits)
KS_JSON_TAGGED_CODEC_IMPL(NoteCtl, settings::Tagged<settings::NoteCtl>)
KS_JSON_TAGGED_CODEC_IMPL(RackCtl, settings::Tagged<settings::RackCtl>)
KS_JSON_TAGGED_CODEC_IMPL(MidiTarget, settings::Tagged<settings::MidiTarget>)

#undef KS_JSON_TAGGED_CODEC_IMPL

}  // namespace ks_core::json
