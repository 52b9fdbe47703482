// The `fx` section: the master effect chain and the plug-in folders; and the
// effect-slot record every `chain` holds.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Describes one effect slot and the section that holds the master chain, each in a static built on
// first use. Paths are the special case: `path` and `folders` name PathCodec explicitly, singly or
// inside a List, while the other fields leave the choice of codec to field().
template <>
const RecordDesc<FxSlotSettings>& record_desc<FxSlotSettings>() {
    using F = FxSlotSettings;
    // The key `class` maps to class_name because `class` is a C++ keyword and cannot name a
    // member.
    static const RecordDesc<F> d{"FxSlotSettings",
                                 {
                                     field<PathCodec>("path", &F::path),
                                     field("format", &F::format),
                                     field("class", &F::class_name),
                                     field("name", &F::name),
                                     field("bypass", &F::bypass),
                                     field("state_file", &F::state_file),
                                     field("own_process", &F::own_process),
                                 }};
    return d;
}

template <>
const RecordDesc<FxSettings>& record_desc<FxSettings>() {
    using F = FxSettings;
    static const RecordDesc<F> d{"FxSettings",
                                 {
                                     field("chain", &F::chain),
                                     field<List<PathCodec>>("folders", &F::folders),
                                     field("bridge_default", &F::bridge_default),
                                 }};
    return d;
}

}  // namespace ks_core::settings
