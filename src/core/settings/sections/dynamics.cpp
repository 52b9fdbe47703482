// The `dynamics` section: the player's compressor and the limiters.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Binds the keys of one flat table to the members of Dynamics, with the compressor's values first
// and the limiter's after them. The two parts have separate switches, `comp_on` and `limit_on`,
// and separate release times, `release_ms` and `limit_release_ms`. The description is built once,
// on first use, and no key is required.
template <>
const RecordDesc<Dynamics>& record_desc<Dynamics>() {
    using D = Dynamics;
    static const RecordDesc<D> d{"Dynamics",
                                 {
                                     field("comp_on", &D::comp_on),
                                     field("threshold_db", &D::threshold_db),
                                     field("ratio", &D::ratio),
                                     field("attack_ms", &D::attack_ms),
                                     field("release_ms", &D::release_ms),
                                     field("knee_db", &D::knee_db),
                                     field("makeup_db", &D::makeup_db),
                                     field("limit_on", &D::limit_on),
                                     field("ceiling_db", &D::ceiling_db),
                                     field("limit_release_ms", &D::limit_release_ms),
                                 }};
    return d;
}

}  // namespace ks_core::settings
