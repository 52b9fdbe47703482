#pragma once
// Opening a device output and asking what sound devices exist. The shared
// host stands for the desktop's sound server (the "pulse" backend of the
// settings); the multi-channel host for JACK and ALSA devices of many
// outputs (the "jack" and "alsa" backends): its devices are listed with the
// identifier "asio:" followed by the multi-channel host's own device
// identifier, and the settings name a device by that device identifier.

#include "core/settings/records/audio_settings.hpp"
#include "engine/output/callback.hpp"
#include "engine/output/map.hpp"
#include "engine/rt/shared.hpp"
#include "platform/audio_host.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ks_engine::output {

struct OutputHosts {
    ks_platform::audio::Host& shared;
    ks_platform::audio::Host& multi;
};

// Builds the renderer for the opened device's rate and routing.
using SourceFactory =
    std::function<std::unique_ptr<BlockSource>(std::uint32_t rate, const render::Routing&)>;

// A running device output. Dropping it stops the stream; the renderer goes
// with it, and so do the recording inputs opened on the same device.
struct DeviceOutput {
    std::unique_ptr<ks_platform::audio::Stream> stream;
    // The inputs' stream on a multi-channel device; none without inputs.
    std::unique_ptr<ks_platform::audio::Stream> input_stream;
    std::string description;
    std::uint32_t rate = 0;
    unsigned channels = 0;
    ChannelMap map;
    render::Routing routing{};
    // Pauses the stream while the mix rests; stopped first, before the
    // streams go.
    std::shared_ptr<StreamRest> rest;

    DeviceOutput() = default;
    DeviceOutput(DeviceOutput&&) noexcept = default;
    DeviceOutput& operator=(DeviceOutput&& other) noexcept {
        if (this != &other) {
            if (rest) rest->stop();
            rest = std::move(other.rest);
            input_stream = std::move(other.input_stream);
            stream = std::move(other.stream);
            description = std::move(other.description);
            rate = other.rate;
            channels = other.channels;
            map = std::move(other.map);
            routing = other.routing;
        }
        return *this;
    }
    ~DeviceOutput() {
        if (rest) rest->stop();
    }
};

// How long closing a device output may take. A stream whose sound server
// does not let go (a JACK client that was lost and opened again can hang in
// its close) is given up after it: it ends on its own thread, among the
// program's threads left running, and the engine goes on or exits.
inline constexpr std::chrono::milliseconds CLOSE_LIMIT{2000};

// Drops `output` on a thread of its own ("ks-output-close") and waits for it
// at most `limit`. True when it was closed; false when it was given up (the
// stream then holds what its callbacks use until it ends). Closes in place
// when no thread can be made.
bool close_within(DeviceOutput output, std::chrono::milliseconds limit = CLOSE_LIMIT);

// Opens the output the settings choose and starts it. `faults` receives
// what the stream's callbacks report. With the multi-channel backend and
// `inputs` holding at least one route, the recording inputs are opened on
// the same device at the output's rate and buffer size and started after
// the output; `inputs->sender` is told the outcome (the capture rings, or
// why there are none). A failure of the inputs never fails the output.
// `inputs` is the content of the shared `device_inputs` slot, read under
// its lock; nullptr for none.
std::expected<DeviceOutput, OutputError> open_device_output(
    OutputHosts hosts, const ks_core::settings::AudioSettings& settings,
    const SourceFactory& make_source, std::shared_ptr<FaultQueue> faults,
    const DeviceInputs* inputs = nullptr);

struct OutputDeviceInfo {
    std::string id;
    std::string name;
    bool operator==(const OutputDeviceInfo&) const = default;
};

struct InputDeviceInfo {
    std::string id;
    std::string name;
    std::uint16_t channels = 2;
    bool operator==(const InputDeviceInfo&) const = default;
};

struct DriverDetails {
    std::vector<std::uint32_t> sample_rates;
    std::uint32_t buffer_min = 0;
    std::uint32_t buffer_max = 0;
    std::uint16_t outputs = 0;
    bool operator==(const DriverDetails&) const = default;
};

inline constexpr std::array<std::uint32_t, 6> STANDARD_RATES{44100, 48000,  88200,
                                                             96000, 176400, 192000};
inline constexpr std::string_view DRIVER_PREFIX = "asio:";

std::vector<OutputDeviceInfo> list_output_devices(OutputHosts hosts, bool asio);
std::vector<InputDeviceInfo> list_input_devices(OutputHosts hosts);
// Channel count of a device's default output configuration (the shared
// host's default output without an id).
std::optional<std::uint16_t> output_channels(OutputHosts hosts, const std::optional<std::string>& id);
std::optional<DriverDetails> asio_driver_details(OutputHosts hosts, const std::string& name);
std::optional<std::uint16_t> asio_input_channels(OutputHosts hosts, const std::string& name);

// The list queries run from the UI thread: these answer within `limit` or
// give none (a sound server that hangs does not freeze the window).
inline constexpr std::chrono::milliseconds QUERY_LIMIT{4000};
std::optional<std::vector<OutputDeviceInfo>> list_output_devices_bounded(
    std::shared_ptr<ks_platform::audio::Host> shared,
    std::shared_ptr<ks_platform::audio::Host> multi, bool asio,
    std::chrono::milliseconds limit = QUERY_LIMIT);
std::optional<std::vector<InputDeviceInfo>> list_input_devices_bounded(
    std::shared_ptr<ks_platform::audio::Host> shared,
    std::shared_ptr<ks_platform::audio::Host> multi,
    std::chrono::milliseconds limit = QUERY_LIMIT);
// The outer none: no answer in time.
std::optional<std::optional<std::uint16_t>> output_channels_bounded(
    std::shared_ptr<ks_platform::audio::Host> shared,
    std::shared_ptr<ks_platform::audio::Host> multi, std::optional<std::string> id,
    std::chrono::milliseconds limit = QUERY_LIMIT);

}  // namespace ks_engine::output
