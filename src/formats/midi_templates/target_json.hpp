#pragma once
// The JSON form of a MIDI-learn target and of the control enums nested in it,
// as MIDI template files and copied mapping lists hold it (the settings file
// keeps the same values in its own TOML form).
//
//   "cutoff"                                a target without data
//   {"tab": 3}                              one datum
//   {"dj_deck": [0, {"stem_mute": 2}]}      several data, in order
//   {"rack": {"notes": ["bass", {"pattern": 3}]}}
//
// The writer lays a value out in the pretty form at the writer's place; the
// reader takes one value at the parser's place. Names are matched byte for
// byte; numbers must be whole and within their width (u8, u16, i8).

#include <expected>
#include <optional>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/settings/records/midi_target.hpp"

namespace ks_core::json {

#define KS_JSON_TAGGED_CODEC(T)                     \
    template <>                                     \
    struct Codec<T> {                               \
        static Status read(const Value& v, T& out); \
        static void write(Writer& w, const T& v);   \
    }

KS_JSON_TAGGED_CODEC(settings::DeckCtl);
KS_JSON_TAGGED_CODEC(settings::ChannelCtl);
KS_JSON_TAGGED_CODEC(settings::FxCtl);
KS_JSON_TAGGED_CODEC(settings::ClockCtl);
KS_JSON_TAGGED_CODEC(settings::StripCtl);
KS_JSON_TAGGED_CODEC(settings::LaneCtl);
KS_JSON_TAGGED_CODEC(settings::EqBandCtl);
KS_JSON_TAGGED_CODEC(settings::LanePart);
KS_JSON_TAGGED_CODEC(settings::RollCtl);
KS_JSON_TAGGED_CODEC(settings::NoteMachineKey);
KS_JSON_TAGGED_CODEC(settings::NoteCtl);
KS_JSON_TAGGED_CODEC(settings::RackCtl);
KS_JSON_TAGGED_CODEC(settings::MidiTarget);

#undef KS_JSON_TAGGED_CODEC

}  // namespace ks_core::json

namespace ks_formats::midi_templates {

using ks_core::settings::MidiTarget;

// Writes `target` where the writer's next value is due.
void serialize_json(ks_core::json::Writer& w, const MidiTarget& target);

// Reads one target at the parser's place and leaves the parser just after
// it; what may follow is the caller's business. The parser refuses strings
// that are not UTF-8, so text and the raw bytes of a file read alike.
std::expected<MidiTarget, ks_core::json::Error> deserialize_json(ks_core::json::Parser& p);

// The target a developer switch "learn:<name>" names: the name between
// double quotes read as a target with nothing but white space after it.
// Only targets without data can be named so; anything else gives none.
std::optional<MidiTarget> learn_switch_target(std::string_view name);

}  // namespace ks_formats::midi_templates
