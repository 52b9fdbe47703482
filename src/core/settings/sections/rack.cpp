// The `rack` section. Its keys are not read yet: the section keeps its
// built-in values and is not written. Describing it replaces this file.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<RackSettings>& record_desc<RackSettings>() {
    static const RecordDesc<RackSettings> d{"RackSettings", {}, {}, false};
    return d;
}

}  // namespace ks_core::settings
