#pragma once
// A playback stream on the PulseAudio server's default sink, written from
// the server's own requests on libpulse's event thread: the samples are
// rendered straight into the buffer libpulse sends, with no blocking write
// and no hand-over between two threads for each block.

#include "platform/audio_host.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace ks_platform::audio {

// How long opening waits for the server to answer before it gives up.
inline constexpr std::chrono::milliseconds PULSE_OPEN_WAIT{3000};

// Builds the stream on the sink whose description is `device` (the name
// the device list shows), connected to the server, not yet playing:
// start() plays it. 32-bit float samples only. The data function is called with
// as many frames as the server asks for, in pieces of whatever size it
// asks; the error function hears DeviceNotAvailable once when the server
// or the stream goes away.
std::expected<std::unique_ptr<Stream>, HostError> open_pulse_output(const StreamParams& params,
                                                                     std::string device, DataFn data,
                                                                     ErrorFn error);

}  // namespace ks_platform::audio
