// The whole settings document: `version` and the nineteen sections.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<Settings>& record_desc<Settings>() {
    static const RecordDesc<Settings> d{
        "Settings",
        {
            // Always written, so that an older version can tell a newer one's file.
            field("version", &Settings::version).written_always(),
            field("audio", &Settings::audio),
            field("playback", &Settings::playback),
            field("ui", &Settings::ui),
            field("midi", &Settings::midi),
            field("tags", &Settings::tags),
            field("dynamics", &Settings::dynamics),
            field("eq", &Settings::eq),
            field("fx", &Settings::fx),
            field("stems", &Settings::stems),
            field("remote", &Settings::remote),
            field("updates", &Settings::updates),
            field("export", &Settings::export_),
            field("radio", &Settings::radio),
            field("dj", &Settings::dj),
            field("inputs", &Settings::inputs),
            field("parts", &Settings::parts),
            field("rack", &Settings::rack),
            field("chat", &Settings::chat),
        }};
    return d;
}

}  // namespace ks_core::settings
