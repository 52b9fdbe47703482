// The `audio` section: output system, device or driver, and channel pairs.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Ties each key of the audio table to the AudioSettings member that holds its value. The
// description is a function-local static: it is built on the first call, and later calls return a
// reference to the same object. No field is marked must(), so none of these keys is required when
// the section is read.
template <>
const RecordDesc<AudioSettings>& record_desc<AudioSettings>() {
    using A = AudioSettings;
    static const RecordDesc<A> d{"AudioSettings",
                                 {
                                     field("backend", &A::backend),
                                     field("wasapi_device", &A::wasapi_device),
                                     field("asio_driver", &A::asio_driver),
                                     field("asio_sample_rate", &A::asio_sample_rate),
                                     field("asio_buffer_frames", &A::asio_buffer_frames),
                                     field("channel_offset", &A::channel_offset),
                                     field("monitor_pair", &A::monitor_pair),
                                     field("player_pair", &A::player_pair),
                                     field("deck_pairs", &A::deck_pairs),
                                 }};
    return d;
}

}  // namespace ks_core::settings
