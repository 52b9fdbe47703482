// Records of the platters, held by `playback` and `dj`.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<JogSettings>& record_desc<JogSettings>() {
    using J = JogSettings;
    // Used for each JogSettings member, whichever section holds it, so a key changed here changes
    // in the files of both `playback` and `dj`.
    static const RecordDesc<J> d{"JogSettings",
                                 {
                                     field("ticks_per_turn", &J::ticks_per_turn),
                                     field("rpm", &J::rpm),
                                     field("mode", &J::mode),
                                 }};
    return d;
}

template <>
const RecordDesc<ScratchSettings>& record_desc<ScratchSettings>() {
    using S = ScratchSettings;
    // Kept apart from JogSettings: a section holds the two under separate keys, as `playback` does
    // with `scratch` and `jog`, and can leave out one without the other.
    static const RecordDesc<S> d{"ScratchSettings",
                                 {
                                     field("spin_up_ms", &S::spin_up_ms),
                                     field("brake_ms", &S::brake_ms),
                                 }};
    return d;
}

}  // namespace ks_core::settings
