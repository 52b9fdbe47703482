// The `stems` section: stem separation and transcription options.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<StemSettings>& record_desc<StemSettings>() {
    using S = StemSettings;
    // Only folder names a codec, the optional path one, because it may hold no path; the other
    // entries take the codec of their member's type. The model and lyrics_model keys fill separate
    // members, so setting one leaves the other as it was, and no rule here ties lyrics_model to
    // lyrics.
    static const RecordDesc<S> d{"StemSettings",
                                 {
                                     field("model", &S::model),
                                     field("quality", &S::quality),
                                     field("split", &S::split),
                                     field("format", &S::format),
                                     field<Opt<PathCodec>>("folder", &S::folder),
                                     field("midi", &S::midi),
                                     field("lyrics", &S::lyrics),
                                     field("lyrics_model", &S::lyrics_model),
                                     field("language", &S::language),
                                 }};
    return d;
}

}  // namespace ks_core::settings
