// The `tags` section: tag writing, the key notation and the intensity levels.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// `code` and `name` are required; a level without `color` has no colour of
// its own.
template <>
const RecordDesc<IntensityLevel>& record_desc<IntensityLevel>() {
    using L = IntensityLevel;
    static const RecordDesc<L> d{"IntensityLevel",
                                 {
                                     field("code", &L::code).must(),
                                     field("name", &L::name).must(),
                                     field("color", &L::color),
                                 }};
    return d;
}

template <>
const RecordDesc<TagSettings>& record_desc<TagSettings>() {
    using T = TagSettings;
    static const RecordDesc<T> d{"TagSettings",
                                 {
                                     field("write", &T::write),
                                     field("notation", &T::notation),
                                     field("intensities", &T::intensities),
                                 }};
    return d;
}

}  // namespace ks_core::settings
