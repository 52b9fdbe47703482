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

namespace {

// The intensity levels: no key at all while the list is empty (an absent key
// reads as the empty list again).
struct IntensityList {
    static constexpr bool plain = false;
    using List = std::vector<IntensityLevel>;
    static ReadResult read(const toml::Value& v, Route r, List& out) {
        return Codec<List>::read(v, r, out);
    }
    static WriteResult write(TomlDocument& doc, TableId table, std::string_view key,
                             const List& levels) {
        if (levels.empty()) return {};
        return write_value<List>(doc, table, key, levels);
    }
};

}  // namespace

template <>
const RecordDesc<TagSettings>& record_desc<TagSettings>() {
    using T = TagSettings;
    static const RecordDesc<T> d{"TagSettings",
                                 {
                                     field("write", &T::write),
                                     field("notation", &T::notation),
                                     field<IntensityList>("intensities", &T::intensities),
                                 }};
    return d;
}

}  // namespace ks_core::settings
