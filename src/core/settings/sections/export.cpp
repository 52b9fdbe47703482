// The `export` section: where exported playlists go.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Binds the export keys to their members in a description built once; `folder` names its codec
// outright, as an optional path, to match the std::optional<PathText> it is stored in.
template <>
const RecordDesc<ExportSettings>& record_desc<ExportSettings>() {
    using E = ExportSettings;
    static const RecordDesc<E> d{"ExportSettings",
                                 {
                                     field<Opt<PathCodec>>("folder", &E::folder),
                                     field("zip", &E::zip),
                                     field("numbered", &E::numbered),
                                 }};
    return d;
}

}  // namespace ks_core::settings
