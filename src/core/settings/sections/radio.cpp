// The `radio` section. Its keys are not read yet: the section keeps its
// built-in values and is not written. Describing it replaces this file.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<RadioSettings>& record_desc<RadioSettings>() {
    static const RecordDesc<RadioSettings> d{"RadioSettings", {}, {}, false};
    return d;
}

}  // namespace ks_core::settings
