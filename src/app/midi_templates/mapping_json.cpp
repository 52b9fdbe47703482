/*
 * Reads and writes MIDI mappings, their parts and stored sends as JSON. Values that carry a kind
 * go through read_tagged and write_tagged, steered by a traits struct that says which kinds hold
 * data and how that data is read and written. Records are read through field tables but written
 * key by key, so a table and its writer have to be changed together. Each record reader fills a
 * local value and hands it over only on success, so a failed read leaves the caller's record
 * untouched.
 */
#include "app/midi_templates/mapping_json.hpp"

#include "app/midi_templates/tagged_json.hpp"

namespace kestruneplayer::midi_templates {

namespace {

using namespace ks_core::settings;
using detail::Shape;
using ks_core::json::Codec;
using ks_core::json::Field;
using ks_core::json::RecordShape;
using ks_core::json::Status;
using ks_core::json::Value;
using ks_core::json::Writer;

// Pitch bend is the one control without a number and is written as its bare name; every other kind
// is a one-key object, such as one holding 7 for controller 7.
struct ControlTraits {
    using Type = MidiControl;
    using Kind = MidiControlKind;
    using K = MidiControlKind;
    static constexpr std::string_view NAME = "MidiControl";
    static Shape shape(K k) { return k == K::PitchBend ? Shape::None : Shape::One; }
    static std::string_view tuple_name(K) { return {}; }
    static MidiControl unit(K k) { return MidiControl{k, 0}; }
    static Status read_one(const Value& v, MidiControl& out) {
        // read_tagged builds the value with unit before calling this, so out.kind is already set
        // and can choose the width. Only Nrpn numbers are read as 16 bits.
        if (out.kind == K::Nrpn) return Codec<std::uint16_t>::read(v, out.number);
        // The other kinds are read as 8 bits through a temporary, since number is the wider field
        // that Nrpn needs. It is stored only if the read succeeded.
        std::uint8_t n = 0;
        auto r = Codec<std::uint8_t>::read(v, n);
        if (r) out.number = n;
        return r;
    }
    // Never called, as no kind here has a tuple shape, but read_tagged names it for every traits
    // type and wouldn't compile without it. The same goes for the empty tuple_name.
    static Status read_elements(std::span<const Value>, MidiControl&) { return {}; }
    static void write_data(Writer& w, const MidiControl& v) { w.unsigned_number(v.number); }
};

// Every mode is a bare name, so UnitEnum supplies all the behaviour and only the name used in
// error messages is added.
struct ModeTraits : detail::UnitEnum<ControlMode> {
    static constexpr std::string_view NAME = "ControlMode";
};

// Works like ControlTraits, with one more kind whose datum is text instead of a number.
struct MessageTraits {
    using Type = OutMessage;
    using Kind = OutMessageKind;
    using K = OutMessageKind;
    static constexpr std::string_view NAME = "OutMessage";
    static Shape shape(K k) { return k == K::PitchBend ? Shape::None : Shape::One; }
    static std::string_view tuple_name(K) { return {}; }
    // Sets only the kind; number and sysex keep their defaults until read_one fills the one that
    // applies.
    static OutMessage unit(K k) {
        OutMessage m;
        m.kind = k;
        return m;
    }
    static Status read_one(const Value& v, OutMessage& out) {
        if (out.kind == K::SysEx) return Codec<std::string>::read(v, out.sysex);
        if (out.kind == K::Nrpn) return Codec<std::uint16_t>::read(v, out.number);
        std::uint8_t n = 0;
        auto r = Codec<std::uint8_t>::read(v, n);
        if (r) out.number = n;
        return r;
    }
    static Status read_elements(std::span<const Value>, OutMessage&) { return {}; }
    static void write_data(Writer& w, const OutMessage& v) {
        // Must make the same choice as read_one, or a written message couldn't be read back.
        if (v.kind == K::SysEx)
            w.string(v.sysex);
        else
            w.unsigned_number(v.number);
    }
};

struct TextTraits {
    using Type = OutText;
    using Kind = OutTextKind;
    using K = OutTextKind;
    static constexpr std::string_view NAME = "OutText";
    // The three deck texts carry their deck number, and the rest are bare names. shifted_copy
    // moves the deck of these same three, so a new deck text has to be added in both places.
    static Shape shape(K k) {
        return k == K::DjTitle || k == K::DjArtist || k == K::DjBpm ? Shape::One : Shape::None;
    }
    static std::string_view tuple_name(K) { return {}; }
    static OutText unit(K k) { return OutText{k, 0}; }
    static Status read_one(const Value& v, OutText& out) {
        return Codec<std::uint8_t>::read(v, out.deck);
    }
    static Status read_elements(std::span<const Value>, OutText&) { return {}; }
    static void write_data(Writer& w, const OutText& v) { w.unsigned_number(v.deck); }
};

struct SourceTraits {
    using Type = OutSource;
    using Kind = OutSourceKind;
    using K = OutSourceKind;
    static constexpr std::string_view NAME = "OutSource";
    // Only the four kinds listed are bare names. A kind added to the enum falls into the default
    // and is expected to carry data, which read_one and write_data treat as an index unless told
    // otherwise.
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
    static std::string_view tuple_name(K) { return {}; }
    static OutSource unit(K k) {
        OutSource s;
        s.kind = k;
        return s;
    }
    static Status read_one(const Value& v, OutSource& out) {
        // A target or text is itself a tagged value, so its codec runs inside this one and the
        // JSON nests: the source's name holds the target's or text's own form. Other kinds hold a
        // plain number, such as index 2.
        if (out.kind == K::Target) return Codec<MidiTarget>::read(v, out.target);
        if (out.kind == K::Text) return Codec<OutText>::read(v, out.text);
        return Codec<std::uint8_t>::read(v, out.index);
    }
    static Status read_elements(std::span<const Value>, OutSource&) { return {}; }
    static void write_data(Writer& w, const OutSource& v) {
        if (v.kind == K::Target)
            Codec<MidiTarget>::write(w, v.target);
        else if (v.kind == K::Text)
            Codec<OutText>::write(w, v.text);
        else
            w.unsigned_number(v.index);
    }
};

// ---- records

using ks_core::json::field;

// The seven keys of an input mapping, after "port" where it has one.
template <class M>
constexpr Field<M> INPUT_FIELDS[] = {
    field<M, &M::channel>("channel", true),      field<M, &M::control>("control", true),
    field<M, &M::target>("target", true),        field<M, &M::mode>("mode", true),
    field<M, &M::comment>("comment", false),     field<M, &M::enabled>("enabled", false),
    field<M, &M::lsb_first>("lsb_first", false),
};

// Adds "port" in front of the shared input keys, picked from INPUT_FIELDS by position. A key added
// to that table needs its own entry here, and a line in write_input_keys, to take part in both
// directions.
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
// lo and hi are marked false like the keys the writer may skip, yet the writer always puts them
// out.
constexpr Field<O> OUT_FIELDS[] = {
    field<O, &O::port>("port", true),        field<O, &O::channel>("channel", true),
    field<O, &O::message>("message", true),  field<O, &O::source>("source", true),
    field<O, &O::lo>("lo", false),           field<O, &O::hi>("hi", false),
    field<O, &O::invert>("invert", false),   field<O, &O::comment>("comment", false),
    field<O, &O::enabled>("enabled", false),
};

constexpr Field<MidiSend> SEND_FIELDS[] = {
    field<MidiSend, &MidiSend::name>("name", true),
    field<MidiSend, &MidiSend::port>("port", true),
    field<MidiSend, &MidiSend::hex>("hex", true),
    field<MidiSend, &MidiSend::on_open>("on_open", false),
};

// Writes the keys shared by MidiMapping and TemplateMapping into an object the caller has already
// opened and will close, which lets MidiMapping put its port first.
template <class M>
void write_input_keys(Writer& w, const M& m) {
    w.key("channel");
    w.unsigned_number(m.channel);
    w.key("control");
    Codec<MidiControl>::write(w, m.control);
    w.key("target");
    Codec<MidiTarget>::write(w, m.target);
    w.key("mode");
    Codec<ControlMode>::write(w, m.mode);
    // The last three keys appear only when they say something unusual, which keeps a plain mapping
    // down to its main keys.
    if (!m.comment.empty()) {
        w.key("comment");
        w.string(m.comment);
    }
    // Only false is ever written, so a mapping without this key stands for an enabled one.
    // lsb_first is the reverse: its absence means false.
    if (!m.enabled) {
        w.key("enabled");
        w.boolean(false);
    }
    if (m.lsb_first) {
        w.key("lsb_first");
        w.boolean(true);
    }
}

}  // namespace

}  // namespace kestruneplayer::midi_templates

namespace ks_core::json {

namespace mt = kestruneplayer::midi_templates;
using namespace ks_core::settings;

// The codecs of tagged values only pair a type with its traits. read_tagged assigns out as its
// last step, so here too an error leaves the old value in place.
Status Codec<MidiControl>::read(const Value& v, MidiControl& out) {
    return mt::detail::read_tagged<mt::ControlTraits>(v, out);
}
void Codec<MidiControl>::write(Writer& w, const MidiControl& v) {
    mt::detail::write_tagged<mt::ControlTraits>(w, v);
}

Status Codec<ControlMode>::read(const Value& v, ControlMode& out) {
    return mt::detail::read_tagged<mt::ModeTraits>(v, out);
}
void Codec<ControlMode>::write(Writer& w, const ControlMode& v) {
    mt::detail::write_tagged<mt::ModeTraits>(w, v);
}

Status Codec<OutMessage>::read(const Value& v, OutMessage& out) {
    return mt::detail::read_tagged<mt::MessageTraits>(v, out);
}
void Codec<OutMessage>::write(Writer& w, const OutMessage& v) {
    mt::detail::write_tagged<mt::MessageTraits>(w, v);
}

Status Codec<OutText>::read(const Value& v, OutText& out) {
    return mt::detail::read_tagged<mt::TextTraits>(v, out);
}
void Codec<OutText>::write(Writer& w, const OutText& v) {
    mt::detail::write_tagged<mt::TextTraits>(w, v);
}

// Nested values come back through Codec: read_tagged calls SourceTraits::read_one, which calls the
// codec of MidiTarget or OutText for those two kinds.
Status Codec<OutSource>::read(const Value& v, OutSource& out) {
    return mt::detail::read_tagged<mt::SourceTraits>(v, out);
}
void Codec<OutSource>::write(Writer& w, const OutSource& v) {
    mt::detail::write_tagged<mt::SourceTraits>(w, v);
}

Status Codec<MidiMapping>::read(const Value& v, MidiMapping& out) {
    MidiMapping m;
    auto r = read_record(v, RecordShape{"struct MidiMapping", true}, mt::MAPPING_FIELDS, m);
    if (r) out = std::move(m);
    return r;
}
void Codec<MidiMapping>::write(Writer& w, const MidiMapping& m) {
    w.begin_object();
    w.key("port");
    w.string(m.port);
    mt::write_input_keys(w, m);
    w.end_object();
}

// Uses the shared table directly, so a template mapping has no "port" key, neither here nor in its
// writer.
Status Codec<mt::TemplateMapping>::read(const Value& v, mt::TemplateMapping& out) {
    mt::TemplateMapping m;
    auto r = read_record(v, RecordShape{"struct TemplateMapping", true},
                         mt::INPUT_FIELDS<mt::TemplateMapping>, m);
    if (r) out = std::move(m);
    return r;
}
void Codec<mt::TemplateMapping>::write(Writer& w, const mt::TemplateMapping& m) {
    w.begin_object();
    mt::write_input_keys(w, m);
    w.end_object();
}

Status Codec<MidiOutMapping>::read(const Value& v, MidiOutMapping& out) {
    MidiOutMapping m;
    auto r = read_record(v, RecordShape{"struct MidiOutMapping", true}, mt::OUT_FIELDS, m);
    if (r) out = std::move(m);
    return r;
}
// Written by hand, since write_input_keys would add the control, target and mode that a feedback
// mapping doesn't have. The optional keys follow the same rule as there: invert only when true,
// comment only when not empty, enabled only when false.
void Codec<MidiOutMapping>::write(Writer& w, const MidiOutMapping& m) {
    w.begin_object();
    w.key("port");
    w.string(m.port);
    w.key("channel");
    w.unsigned_number(m.channel);
    w.key("message");
    Codec<OutMessage>::write(w, m.message);
    w.key("source");
    Codec<OutSource>::write(w, m.source);
    w.key("lo");
    w.unsigned_number(m.lo);
    w.key("hi");
    w.unsigned_number(m.hi);
    if (m.invert) {
        w.key("invert");
        w.boolean(true);
    }
    if (!m.comment.empty()) {
        w.key("comment");
        w.string(m.comment);
    }
    if (!m.enabled) {
        w.key("enabled");
        w.boolean(false);
    }
    w.end_object();
}

Status Codec<MidiSend>::read(const Value& v, MidiSend& out) {
    MidiSend s;
    auto r = read_record(v, RecordShape{"struct MidiSend", true}, mt::SEND_FIELDS, s);
    if (r) out = std::move(s);
    return r;
}
// All four keys are written every time, including on_open when it is false, unlike the flags of
// the mappings.
void Codec<MidiSend>::write(Writer& w, const MidiSend& s) {
    w.begin_object();
    w.key("name");
    w.string(s.name);
    w.key("port");
    w.string(s.port);
    w.key("hex");
    w.string(s.hex);
    w.key("on_open");
    w.boolean(s.on_open);
    w.end_object();
}

}  // namespace ks_core::json
