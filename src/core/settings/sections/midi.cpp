// The `midi` section. Its keys are not read yet: the section keeps its
// built-in values and is not written. Describing it replaces this file.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<MidiSettings>& record_desc<MidiSettings>() {
    static const RecordDesc<MidiSettings> d{"MidiSettings", {}, {}, false};
    return d;
}

}  // namespace ks_core::settings
