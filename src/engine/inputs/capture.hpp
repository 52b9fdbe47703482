#pragma once
// The capture side of the live inputs: opening a recording device for a
// group of strips, the capture callbacks that turn the device's samples
// into stereo float frames and write one ring per strip, and the error
// callback that marks the strips whose device went away.
//
// Two ways in: a recording device of the shared host, each running at its
// own default configuration (open_devices), and the inputs of the
// multi-channel device that plays the output, opened by the output opener
// at the output's rate (open_device_inputs).

#include "engine/inputs/inputs.hpp"
#include "engine/rt/shared.hpp"
#include "platform/audio_host.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ks_engine::inputs {

// One route as the capture callback holds it: the producer end of the
// strip's ring and the device channels of its two sides.
struct CaptureRoute {
    SampleProducer ring;
    unsigned strip = 0;
    unsigned left = 0;
    unsigned right = 0;
};

struct CaptureRings {
    std::vector<CaptureRoute> routes;  // for the capture callback
    std::vector<CaptureRing> rings;    // for the inputs source
};

// One ring of one second of stereo frames per route, both lists in route
// order; clears the strips' `lost` flags. A channel the device does not
// have falls back to channel 0; a stereo route on the last channel takes
// that channel on both sides.
CaptureRings capture_rings(std::span<const InputRoute> routes, std::uint16_t channels,
                           std::uint32_t sample_rate, InputsStatus& status);

// What a capture callback holds.
struct CaptureState {
    std::vector<CaptureRoute> routes;
    std::shared_ptr<InputsStatus> status;
    unsigned channels = 1;
};

// The data callback for a stream of `format` (16-bit, 24-bit in a 32-bit
// word, 32-bit integer or 32-bit float samples); none for any other format.
// For each buffer it stores the frame count into every route's strip and
// writes each route's frames as one run, or nothing when the ring has no
// room for all of them.
std::optional<ks_platform::audio::InputFn> capture_callback(ks_platform::audio::SampleFormat format,
                                                            std::shared_ptr<CaptureState> state);

// Whether a stream error means the device is lost for its strips.
bool loses_device(ks_platform::audio::ErrorKind kind) noexcept;

// The error callback: sets `lost` for the stream's strips when the device
// went away (busy, route changed, gone, configuration invalidated);
// every other kind is ignored.
ks_platform::audio::ErrorFn capture_error_callback(std::vector<unsigned> strips,
                                                   std::shared_ptr<InputsStatus> status);

// A running recording stream. Dropping it stops the stream and releases
// the rings' producer ends.
struct OpenedInputs {
    std::unique_ptr<ks_platform::audio::Stream> stream;
    std::string name;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::vector<CaptureRing> rings;
};

// Opens and starts the recording device `id` of the shared host (its
// default input device without an id) at its default configuration, with
// one ring per route. The error is the text to show the user.
std::expected<OpenedInputs, std::string> open_devices(ks_platform::audio::Host& host,
                                                      const std::optional<std::string>& id,
                                                      std::span<const InputRoute> routes,
                                                      std::shared_ptr<InputsStatus> status);

// A built, not yet started recording stream of the output's device.
struct DeviceCapture {
    std::unique_ptr<ks_platform::audio::Stream> stream;
    std::vector<CaptureRing> rings;
};

// Opens the inputs of the multi-channel `device` that plays the output, at
// the output's rate and buffer size (0: the driver's default), as many
// channels as the routes reach. The stream is not started.
std::expected<DeviceCapture, std::string> open_device_inputs(
    ks_platform::audio::Host& host, const ks_platform::audio::DeviceInfo& device,
    std::uint32_t sample_rate, std::uint32_t buffer_frames, const DeviceInputs& inputs);

// Channels the device's inputs are opened with: enough for every route,
// at most the device's count, 1 without a route.
std::uint16_t device_input_channels(std::uint16_t device_inputs,
                                    std::span<const InputRoute> routes) noexcept;

}  // namespace ks_engine::inputs
