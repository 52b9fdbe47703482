/*
 * Reads and writes the MIDI mapping records and the tagged values inside them as JSON. Records go
 * through `read_record` and `write_record`, steered by the constant field tables, while tagged
 * values go through `read_tagged` and `write_tagged`, steered by a traits type. Each pair of codec
 * functions names the same table or traits for both directions, which keeps what is written
 * readable. The readers leave their output as it was when they fail.
 */
#include "formats/midi_templates/mapping_json.hpp"

#include "formats/midi_templates/tagged_json.hpp"

namespace ks_formats::midi_templates {

namespace {

using namespace ks_core::settings;
using ks_core::json::Codec;
using ks_core::json::Field;
using ks_core::json::RecordShape;
using ks_core::json::Status;
using ks_core::json::Value;
using ks_core::json::Writer;

// `UnitEnum` supplies the shape and value functions for an enum without data; NAME completes the
// message "enum ControlMode" when a value is neither a string nor an object.
struct ModeTraits : detail::UnitEnum<ControlMode> {
    static constexpr std::string_view NAME = "ControlMode";
};

// ---- records

using ks_core::json::field;
using ks_core::json::Omit;

// The seven keys of an input mapping, after "port" where it has one.
template <class M>
constexpr Field<M> INPUT_FIELDS[] = {
    field<M, &M::channel>("channel", true),      field<M, &M::control>("control", true),
    field<M, &M::target>("target", true),        field<M, &M::mode>("mode", true),
    field<M, &M::comment, Omit::Default>("comment", false),
    field<M, &M::enabled, Omit::Default>("enabled", false),
    field<M, &M::lsb_first, Omit::Default>("lsb_first", false),
};

// The port, then the entries of INPUT_FIELDS one by one. The list is spelled out by index, so a
// key added to INPUT_FIELDS reaches template mappings at once but full mappings only when it is
// added here too. Position matters as well: in the array form the channel is value 1 here and
// value 0 in a template mapping.
constexpr Field<MidiMapping> MAPPING_FIELDS[] = {
    field<MidiMapping, &MidiMapping::port>("port", true),
    INPUT_FIELDS<MidiMapping>[0],
    INPUT_FIELDS<MidiMapping>[1],
    INPUT_FIELDS<MidiMapping>[2],
    INPUT_FIELDS<MidiMapping>[3],
    INPUT_FIELDS<MidiMapping>[4],
    INPUT_FIELDS<MidiMapping>[5],
    INPUT_FIELDS<MidiMapping>[6],
};

using O = MidiOutMapping;
// The order is also that of the array form, so a new key put anywhere but last would shift the
// values of arrays already written. `lo` and `hi` do not carry the `Omit::Default` that the three
// keys after them have.
constexpr Field<O> OUT_FIELDS[] = {
    field<O, &O::port>("port", true),        field<O, &O::channel>("channel", true),
    field<O, &O::message>("message", true),  field<O, &O::source>("source", true),
    field<O, &O::lo>("lo", false),           field<O, &O::hi>("hi", false),
    field<O, &O::invert, Omit::Default>("invert", false),
    field<O, &O::comment, Omit::Default>("comment", false),
    field<O, &O::enabled, Omit::Default>("enabled", false),
};

// `on_open` is the flag that `hold_sends_on_open` in template_file.cpp clears after a file is
// read.
constexpr Field<MidiSend> SEND_FIELDS[] = {
    field<MidiSend, &MidiSend::name>("name", true),
    field<MidiSend, &MidiSend::port>("port", true),
    field<MidiSend, &MidiSend::hex>("hex", true),
    field<MidiSend, &MidiSend::on_open>("on_open", false),
};

}  // namespace

}  // namespace ks_formats::midi_templates

namespace ks_core::json {

namespace mt = ks_formats::midi_templates;
using namespace ks_core::settings;

// This specialization is also what `read_datum` falls back on when a control is a datum of another
// tagged value.
Status Codec<MidiControl>::read(const Value& v, MidiControl& out) {
    return mt::detail::read_tagged<Tagged<MidiControl>>(v, out);
}
void Codec<MidiControl>::write(Writer& w, const MidiControl& v) {
    mt::detail::write_tagged<Tagged<MidiControl>>(w, v);
}

// Takes both the plain name and a one-key object holding null; the writer below produces only the
// plain name.
Status Codec<ControlMode>::read(const Value& v, ControlMode& out) {
    return mt::detail::read_tagged<mt::ModeTraits>(v, out);
}
void Codec<ControlMode>::write(Writer& w, const ControlMode& v) {
    mt::detail::write_tagged<mt::ModeTraits>(w, v);
}

Status Codec<OutMessage>::read(const Value& v, OutMessage& out) {
    return mt::detail::read_tagged<Tagged<OutMessage>>(v, out);
}
void Codec<OutMessage>::write(Writer& w, const OutMessage& v) {
    mt::detail::write_tagged<Tagged<OutMessage>>(w, v);
}

Status Codec<OutText>::read(const Value& v, OutText& out) {
    return mt::detail::read_tagged<Tagged<OutText>>(v, out);
}
void Codec<OutText>::write(Writer& w, const OutText& v) {
    mt::detail::write_tagged<Tagged<OutText>>(w, v);
}

Status Codec<OutSource>::read(const Value& v, OutSource& out) {
    return mt::detail::read_tagged<Tagged<OutSource>>(v, out);
}
void Codec<OutSource>::write(Writer& w, const OutSource& v) {
    mt::detail::write_tagged<Tagged<OutSource>>(w, v);
}

// Reading into a fresh record lets keys absent from the input keep their defaults, rather than
// whatever `out` held before, and a failure halfway leaves `out` untouched.
Status Codec<MidiMapping>::read(const Value& v, MidiMapping& out) {
    MidiMapping m;
    auto r = read_record(v, RecordShape{"struct MidiMapping", true}, mt::MAPPING_FIELDS, m);
    if (r) out = std::move(m);
    return r;
}
void Codec<MidiMapping>::write(Writer& w, const MidiMapping& m) {
    write_record(w, mt::MAPPING_FIELDS, m);
}

// A "port" key counts as unknown here and is skipped, so the object form of a full mapping also
// reads as a template mapping, losing its port.
Status Codec<mt::TemplateMapping>::read(const Value& v, mt::TemplateMapping& out) {
    mt::TemplateMapping m;
    auto r = read_record(v, RecordShape{"struct TemplateMapping", true},
                         mt::INPUT_FIELDS<mt::TemplateMapping>, m);
    if (r) out = std::move(m);
    return r;
}
// With no comment, `enabled` true and `lsb_first` false, four keys are written: channel, control,
// target and mode.
void Codec<mt::TemplateMapping>::write(Writer& w, const mt::TemplateMapping& m) {
    write_record(w, mt::INPUT_FIELDS<mt::TemplateMapping>, m);
}

Status Codec<MidiOutMapping>::read(const Value& v, MidiOutMapping& out) {
    MidiOutMapping m;
    auto r = read_record(v, RecordShape{"struct MidiOutMapping", true}, mt::OUT_FIELDS, m);
    if (r) out = std::move(m);
    return r;
}
void Codec<MidiOutMapping>::write(Writer& w, const MidiOutMapping& m) {
    write_record(w, mt::OUT_FIELDS, m);
}

// Reads into a fresh record for the same reasons as the mappings above. The text in `hex` is not
// checked at this point beyond what the field's own reader does.
Status Codec<MidiSend>::read(const Value& v, MidiSend& out) {
    MidiSend s;
    auto r = read_record(v, RecordShape{"struct MidiSend", true}, mt::SEND_FIELDS, s);
    if (r) out = std::move(s);
    return r;
}
void Codec<MidiSend>::write(Writer& w, const MidiSend& s) {
    write_record(w, mt::SEND_FIELDS, s);
}

}  // namespace ks_core::json
