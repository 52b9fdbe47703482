// The `ui` section. Its keys are not read yet: the section keeps its
// built-in values and is not written. Describing it replaces this file.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<UiSettings>& record_desc<UiSettings>() {
    static const RecordDesc<UiSettings> d{"UiSettings", {}, {}, false};
    return d;
}

}  // namespace ks_core::settings
