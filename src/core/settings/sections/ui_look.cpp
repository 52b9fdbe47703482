// The look records: which blocks of the player show, the look of the lyrics
// panel, the user's grey theme (all in `ui`) and how a machine's panel of the
// rack shows. Every key has a default; colour texts are kept as written.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Binds the text of each key to the member that holds its value. A full specialisation is an
// ordinary function with a single definition, so it stands in a .cpp; in a header included by
// several sources it would be defined several times.
template <>
const RecordDesc<Blocks>& record_desc<Blocks>() {
    using B = Blocks;
    // Built on the first call and shared by later ones; the language runs this construction once
    // even when threads arrive together.
    static const RecordDesc<B> d{"Blocks",
                                 {
                                     field("waveform", &B::waveform),
                                     field("loops", &B::loops),
                                     field("filter", &B::filter),
                                     field("effects", &B::effects),
                                     field("playlist", &B::playlist),
                                 }};
    // The reference outlives the call because `d` is static.
    return d;
}

// The compiler checks that a member exists, not that it suits its key: two members of the same
// type swapped here would still compile and would exchange their settings.
template <>
const RecordDesc<LyricsLook>& record_desc<LyricsLook>() {
    using L = LyricsLook;
    // No value is checked or clamped here; the range rules belong to sanitize().
    static const RecordDesc<L> d{"LyricsLook",
                                 {
                                     field("zoom", &L::zoom),
                                     field("emphasis", &L::emphasis),
                                     field("spacing", &L::spacing),
                                     field("align", &L::align),
                                     field("font", &L::font),
                                     field("uppercase", &L::uppercase),
                                     field("color", &L::color),
                                     field("karaoke", &L::karaoke),
                                     field("dim_past", &L::dim_past),
                                     field("context", &L::context),
                                     field("follow", &L::follow),
                                     field("anchor", &L::anchor),
                                     field("offset_ms", &L::offset_ms),
                                 }};
    return d;
}

// A pointer to member belongs to the type and not to an object, so one description serves
// whichever MonoTheme it is applied to.
template <>
const RecordDesc<MonoTheme>& record_desc<MonoTheme>() {
    using M = MonoTheme;
    // A new member needs its own field() line, or the description doesn't know it.
    static const RecordDesc<M> d{"MonoTheme",
                                 {
                                     field("light", &M::light),
                                     field("tint", &M::tint),
                                     field("tint_amount", &M::tint_amount),
                                     field("accent", &M::accent),
                                     field("playhead", &M::playhead),
                                     field("wave", &M::wave),
                                     field("style", &M::style),
                                 }};
    return d;
}

// The key is a text of its own: renaming a member leaves it unchanged.
template <>
const RecordDesc<MachineView>& record_desc<MachineView>() {
    using V = MachineView;
    static const RecordDesc<V> d{"MachineView",
                                 {
                                     field("open", &V::open),
                                     field("place", &V::place),
                                     field("width", &V::width),
                                     field("chain", &V::chain),
                                     field("chain_below", &V::chain_below),
                                     field("folded", &V::folded),
                                 }};
    return d;
}

}  // namespace ks_core::settings
