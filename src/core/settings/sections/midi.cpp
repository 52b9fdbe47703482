// The `midi` section: learned input mappings, switched-off ports, output
// mappings, named messages, the phone pad's pages and the clock port.
//
// Keys that hold their usual value are left out where a reader gives that
// value back: an empty comment, enabled, lsb_first and invert off, no pad
// pages, no clock port.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

namespace {

// `f`, not written while the record's `member` equals `usual`.
template <class T, class M>
FieldDesc<T> unless(FieldDesc<T> f, M T::*member, M usual) {
    // The original writer is moved into the lambda before the lambda replaces it, so the new
    // writer still owns the one it wraps. Only writing changes; reading is left as field() set it
    // up. `usual` must therefore equal what the reader supplies for a missing key: if the default
    // of `enabled` became false while true stayed the usual value here, a mapping saved as enabled
    // would come back switched off.
    f.write = [write = std::move(f.write), member, usual = std::move(usual)](
                  TomlDocument& doc, TableId table, const T& rec) -> WriteResult {
        // Leaving early returns an empty WriteResult and does not touch the document, so the key
        // is simply absent from the table.
        if (rec.*member == usual) return {};
        return write(doc, table, rec);
    };
    return f;
}

}  // namespace

template <>
const RecordDesc<MidiMapping>& record_desc<MidiMapping>() {
    using M = MidiMapping;
    // The must() fields are those without which a mapping has no meaning, and none of them is
    // wrapped in unless(): a required key left out on writing could not be read back. The `{}` for
    // `comment` takes its type from the member pointer and stands for an empty text.
    static const RecordDesc<M> d{
        "MidiMapping",
        {
            field("port", &M::port).must(),
            field("channel", &M::channel).must(),
            field("control", &M::control).must(),
            field("target", &M::target).must(),
            field("mode", &M::mode).must(),
            unless(field("comment", &M::comment), &M::comment, {}),
            unless(field("enabled", &M::enabled), &M::enabled, true),
            unless(field("lsb_first", &M::lsb_first), &M::lsb_first, false),
        }};
    return d;
}

template <>
const RecordDesc<MidiOutMapping>& record_desc<MidiOutMapping>() {
    using O = MidiOutMapping;
    // `lo` and `hi` are neither required nor wrapped, so they are passed to their writers whatever
    // they hold, while `invert`, `comment` and `enabled` appear only when they differ from the
    // usual value.
    static const RecordDesc<O> d{"MidiOutMapping",
                                 {
                                     field("port", &O::port).must(),
                                     field("channel", &O::channel).must(),
                                     field("message", &O::message).must(),
                                     field("source", &O::source).must(),
                                     field("lo", &O::lo),
                                     field("hi", &O::hi),
                                     unless(field("invert", &O::invert), &O::invert, false),
                                     unless(field("comment", &O::comment), &O::comment, {}),
                                     unless(field("enabled", &O::enabled), &O::enabled, true),
                                 }};
    return d;
}

template <>
const RecordDesc<MidiSend>& record_desc<MidiSend>() {
    using S = MidiSend;
    // A message needs its name, port and bytes in `hex`; `on_open` may be missing.
    static const RecordDesc<S> d{"MidiSend",
                                 {
                                     field("name", &S::name).must(),
                                     field("port", &S::port).must(),
                                     field("hex", &S::hex).must(),
                                     field("on_open", &S::on_open),
                                 }};
    return d;
}

template <>
const RecordDesc<PadControl>& record_desc<PadControl>() {
    using C = PadControl;
    // `kind` and `number` are required, the same two values pad_control sets for the built-in
    // pages; `label` and `channel` may be left out and then keep their defaults.
    static const RecordDesc<C> d{"PadControl",
                                 {
                                     field("kind", &C::kind).must(),
                                     field("label", &C::label),
                                     field("channel", &C::channel),
                                     field("number", &C::number).must(),
                                 }};
    return d;
}

template <>
const RecordDesc<PadPage>& record_desc<PadPage>() {
    using P = PadPage;
    // All three keys are required, so a page cannot be read without its column count or its list
    // of controls.
    static const RecordDesc<P> d{"PadPage",
                                 {
                                     field("name", &P::name).must(),
                                     field("cols", &P::cols).must(),
                                     field("controls", &P::controls).must(),
                                 }};
    return d;
}

template <>
const RecordDesc<MidiSettings>& record_desc<MidiSettings>() {
    using S = MidiSettings;
    // `pad` is skipped when it equals a value-initialised member, meaning no pages. The other
    // lists are not wrapped, so their writers run even when they are empty.
    static const RecordDesc<S> d{"MidiSettings",
                                 {
                                     field("mappings", &S::mappings),
                                     field("disabled_ports", &S::disabled_ports),
                                     field("outs", &S::outs),
                                     field("sends", &S::sends),
                                     unless(field("pad", &S::pad), &S::pad, {}),
                                     field("clock_port", &S::clock_port),
                                 }};
    return d;
}

}  // namespace ks_core::settings
