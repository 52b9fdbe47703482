// The `parts` section. Its keys are not read yet: the section keeps its
// built-in values and is not written. Describing it replaces this file.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<PartsSettings>& record_desc<PartsSettings>() {
    static const RecordDesc<PartsSettings> d{"PartsSettings", {}, {}, false};
    return d;
}

}  // namespace ks_core::settings
