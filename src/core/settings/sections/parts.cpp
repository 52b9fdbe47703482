// The `parts` section: the MIDI parts switch and the eight part lanes.
#include "core/settings/sections/rack_records.hpp"

namespace ks_core::settings {

// The string is the key in the settings file and the pointer is the member it fills, so a member
// can be renamed freely while a changed string loses the value stored under the old key.
template <>
const RecordDesc<LaneSettings>& record_desc<LaneSettings>() {
    using L = LaneSettings;
    static const RecordDesc<L> d{"LaneSettings",
                                 {
                                     field("part", &L::part),
                                     field("volume", &L::volume),
                                     field("mute", &L::mute),
                                     field("solo", &L::solo),
                                     field("chain", &L::chain),
                                     field("input", &L::input),
                                 }};
    return d;
}

template <>
const RecordDesc<PartsSettings>& record_desc<PartsSettings>() {
    using P = PartsSettings;
    // Built on the first call, once even with several threads, and shared by later callers through
    // the returned reference. The lanes are described by their own record above.
    static const RecordDesc<P> d{"PartsSettings",
                                 {
                                     field("on", &P::on),
                                     field("lanes", &P::lanes),
                                 }};
    return d;
}

}  // namespace ks_core::settings
