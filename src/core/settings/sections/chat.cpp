// The `chat` section. Its keys are not read yet: the section keeps its
// built-in values and is not written. Describing it replaces this file.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<ChatSettings>& record_desc<ChatSettings>() {
    static const RecordDesc<ChatSettings> d{"ChatSettings", {}, {}, false};
    return d;
}

}  // namespace ks_core::settings
