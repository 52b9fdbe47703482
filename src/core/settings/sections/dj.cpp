// The `dj` section: the DJ mixer, its effect units, platters and jog wheels.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Describes the mixer settings as nested records, from a single knob through an effect unit and
// the visibility choices up to the whole section. Each function binds keys to members in a static
// built on its first call and returned by reference afterwards. None of the fields is marked
// must(), so a table may leave out keys at any of these levels.
template <>
const RecordDesc<DjKnob>& record_desc<DjKnob>() {
    static const RecordDesc<DjKnob> d{"DjKnob",
                                      {field("id", &DjKnob::id), field("name", &DjKnob::name)}};
    return d;
}

template <>
const RecordDesc<DjUnitSettings>& record_desc<DjUnitSettings>() {
    using U = DjUnitSettings;
    // `knobs` holds the unit's DjKnob entries, each with its own `id` and `name`, so a knob is
    // stored inside the unit whose `plugin` it belongs to.
    static const RecordDesc<U> d{"DjUnitSettings",
                                 {
                                     field("plugin", &U::plugin),
                                     field("knobs", &U::knobs),
                                     field("insert", &U::insert),
                                     field("target", &U::target),
                                     field("mix", &U::mix),
                                 }};
    return d;
}

template <>
const RecordDesc<DjShow>& record_desc<DjShow>() {
    using S = DjShow;
    // These keys sit in the `show` table of the section, which keeps names such as `units` apart
    // from the section's own.
    static const RecordDesc<S> d{"DjShow",
                                 {
                                     field("gain", &S::gain),
                                     field("eq", &S::eq),
                                     field("filter", &S::filter),
                                     field("fx", &S::fx),
                                     field("volume", &S::volume),
                                     field("units", &S::units),
                                     field("crossfader", &S::crossfader),
                                 }};
    return d;
}

template <>
const RecordDesc<DjSettings>& record_desc<DjSettings>() {
    using D = DjSettings;
    // `units` here is bound to DjSettings::units, not to the member of the same name in DjShow. A
    // key needs to be unique only within its own record, so both can stand side by side.
    static const RecordDesc<D> d{"DjSettings",
                                 {
                                     field("on", &D::on),
                                     field("decks", &D::decks),
                                     field("tempo_range", &D::tempo_range),
                                     field("quantize", &D::quantize),
                                     field("jump_beats", &D::jump_beats),
                                     field("units", &D::units),
                                     field("clock_main", &D::clock_main),
                                     field("clock_ext", &D::clock_ext),
                                     field("clock_bpm", &D::clock_bpm),
                                     field("show", &D::show),
                                     field("scratch", &D::scratch),
                                     field("jogs", &D::jogs),
                                     field("flux", &D::flux),
                                 }};
    return d;
}

}  // namespace ks_core::settings
