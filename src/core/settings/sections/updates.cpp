// The `updates` section.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Binds the three keys to members of UpdateSettings; the description is created on the first call
// and the same object is returned from then on.
template <>
const RecordDesc<UpdateSettings>& record_desc<UpdateSettings>() {
    using U = UpdateSettings;
    static const RecordDesc<U> d{"UpdateSettings",
                                 {
                                     field("check", &U::check),
                                     field("install", &U::install),
                                     field("source", &U::source),
                                 }};
    return d;
}

}  // namespace ks_core::settings
