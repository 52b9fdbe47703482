#include "engine/inputs/capture.hpp"

#include "core/text.hpp"
#include "engine/rt/rt_thread.hpp"

#include <algorithm>

namespace ks_engine::inputs {

namespace audio = ks_platform::audio;
using ks_core::text::tr;

namespace {

float from_i16(std::int16_t s) noexcept {
    return static_cast<float>(s) * (1.0f / 32768.0f);
}

// A 24-bit sample in the low bits of a 32-bit word, sign-extended from bit
// 23 whether or not the driver extended it.
float from_i24(std::int32_t s) noexcept {
    const auto extended = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) << 8) >> 8;
    return static_cast<float>(extended) * (1.0f / 8388608.0f);
}

float from_i32(std::int32_t s) noexcept {
    return static_cast<float>(s) * (1.0f / 2147483648.0f);
}

float from_f32(float s) noexcept {
    return s;
}

template <typename S, float (*Convert)(S)>
void capture_block(CaptureState& state, const void* buffer, std::size_t frames) noexcept {
    set_denormals_off();
    const S* in = static_cast<const S*>(buffer);
    const std::size_t channels = state.channels;
    for (CaptureRoute& route : state.routes) {
        if (route.strip < STRIPS)
            state.status->strips[route.strip].block_frames.store(static_cast<std::uint32_t>(frames),
                                                                 std::memory_order_relaxed);
        if (!route.ring) continue;
        const std::size_t left = route.left;
        const std::size_t right = route.right;
        // Sample k of the run is frame k / 2, left side for even k.
        route.ring.write_run_with(
            2 * static_cast<std::uint64_t>(frames),
            [&](float* out, std::uint64_t first, std::uint64_t count) noexcept {
                for (std::uint64_t i = 0; i < count; ++i) {
                    const std::uint64_t k = first + i;
                    const std::size_t frame = static_cast<std::size_t>(k >> 1);
                    out[i] = Convert(in[frame * channels + ((k & 1) != 0 ? right : left)]);
                }
            });
    }
}

std::vector<unsigned> strips_of(std::span<const InputRoute> routes) {
    std::vector<unsigned> strips;
    strips.reserve(routes.size());
    for (const auto& r : routes) strips.push_back(r.strip);
    return strips;
}

}  // namespace

CaptureRings capture_rings(std::span<const InputRoute> routes, std::uint16_t channels,
                           std::uint32_t sample_rate, InputsStatus& status) {
    CaptureRings out;
    out.routes.reserve(routes.size());
    out.rings.reserve(routes.size());
    for (const InputRoute& route : routes) {
        const unsigned left = route.channel < channels ? route.channel : 0u;
        const unsigned right = route.stereo != 0 && left + 1u < channels ? left + 1u : left;
        auto [producer, consumer] = SampleRing::create(2 * static_cast<std::uint64_t>(sample_rate));
        if (route.strip < STRIPS) status.strips[route.strip].lost.store(0);
        out.routes.push_back(CaptureRoute{std::move(producer), route.strip, left, right});
        out.rings.push_back(CaptureRing{std::move(consumer), route.strip});
    }
    return out;
}

std::optional<audio::InputFn> capture_callback(audio::SampleFormat format,
                                               std::shared_ptr<CaptureState> state) {
    if (!state || !state->status || state->channels == 0) return std::nullopt;
    switch (format) {
        case audio::SampleFormat::I16:
            return audio::InputFn([state](const void* buffer, std::size_t frames) {
                capture_block<std::int16_t, from_i16>(*state, buffer, frames);
            });
        case audio::SampleFormat::I24:
            return audio::InputFn([state](const void* buffer, std::size_t frames) {
                capture_block<std::int32_t, from_i24>(*state, buffer, frames);
            });
        case audio::SampleFormat::I32:
            return audio::InputFn([state](const void* buffer, std::size_t frames) {
                capture_block<std::int32_t, from_i32>(*state, buffer, frames);
            });
        case audio::SampleFormat::F32:
            return audio::InputFn([state](const void* buffer, std::size_t frames) {
                capture_block<float, from_f32>(*state, buffer, frames);
            });
        default:
            return std::nullopt;
    }
}

bool loses_device(audio::ErrorKind kind) noexcept {
    switch (kind) {
        case audio::ErrorKind::DeviceBusy:
        case audio::ErrorKind::RouteChanged:
        case audio::ErrorKind::DeviceNotAvailable:
        case audio::ErrorKind::ConfigInvalidated:
            return true;
        default:
            return false;
    }
}

audio::ErrorFn capture_error_callback(std::vector<unsigned> strips,
                                      std::shared_ptr<InputsStatus> status) {
    return [strips = std::move(strips), status = std::move(status)](audio::ErrorKind kind) {
        if (!status || !loses_device(kind)) return;
        for (unsigned strip : strips)
            if (strip < STRIPS) status->strips[strip].lost.store(1);
    };
}

std::expected<OpenedInputs, std::string> open_devices(audio::Host& host,
                                                      const std::optional<std::string>& id,
                                                      std::span<const InputRoute> routes,
                                                      std::shared_ptr<InputsStatus> status) {
    std::optional<audio::DeviceInfo> device;
    if (id) {
        device = audio::find_device(host, *id);
        if (!device) return std::unexpected(tr("the recording device isn't there any more"));
    } else {
        if (auto def = host.default_input()) device = audio::find_device(host, *def);
        if (!device) return std::unexpected(tr("The system has no default recording device"));
    }
    const std::string name = device->name.empty() ? tr("recording device") : device->name;
    auto config = audio::default_input_config(*device);
    if (!config) return std::unexpected(config.error().text);
    if (!status) status = InputsStatus::create();

    CaptureRings made = capture_rings(routes, config->channels, config->rate, *status);
    auto state = std::make_shared<CaptureState>();
    state->routes = std::move(made.routes);
    state->status = status;
    state->channels = config->channels;
    // A shared-mode device records 16-bit, 32-bit integer or float samples.
    std::optional<audio::InputFn> data;
    if (config->format != audio::SampleFormat::I24)
        data = capture_callback(config->format, std::move(state));
    if (!data) return std::unexpected(std::string(audio::format_name(config->format)));

    const audio::StreamParams params{config->channels, config->rate, 0, config->format, false};
    auto stream = host.open_input(device->id, params, std::move(*data),
                                  capture_error_callback(strips_of(routes), status));
    if (!stream) return std::unexpected(stream.error().text);
    if (auto started = (*stream)->start(); !started) return std::unexpected(started.error().text);

    OpenedInputs out;
    out.stream = std::move(*stream);
    out.name = name;
    out.sample_rate = config->rate;
    out.channels = config->channels;
    out.rings = std::move(made.rings);
    return out;
}

std::uint16_t device_input_channels(std::uint16_t device_inputs,
                                    std::span<const InputRoute> routes) noexcept {
    if (routes.empty()) return 1;
    std::uint32_t reach = 1;
    for (const InputRoute& r : routes)
        reach = std::max<std::uint32_t>(reach, std::uint32_t{r.channel} + (r.stereo != 0 ? 2 : 1));
    return static_cast<std::uint16_t>(
        std::max<std::uint32_t>(1, std::min<std::uint32_t>(device_inputs, reach)));
}

std::expected<DeviceCapture, std::string> open_device_inputs(audio::Host& host,
                                                             const audio::DeviceInfo& device,
                                                             std::uint32_t sample_rate,
                                                             std::uint32_t buffer_frames,
                                                             const DeviceInputs& inputs) {
    auto config = audio::default_input_config(device);
    if (!config) return std::unexpected(config.error().text);
    const std::uint16_t channels = device_input_channels(config->channels, inputs.routes);
    auto status = inputs.status ? inputs.status : InputsStatus::create();

    CaptureRings made = capture_rings(inputs.routes, channels, sample_rate, *status);
    auto state = std::make_shared<CaptureState>();
    state->routes = std::move(made.routes);
    state->status = status;
    state->channels = channels;
    auto data = capture_callback(config->format, std::move(state));
    if (!data) return std::unexpected(std::string(audio::format_name(config->format)));

    const audio::StreamParams params{channels, sample_rate, buffer_frames, config->format, false};
    auto stream = host.open_input(device.id, params, std::move(*data),
                                  capture_error_callback(strips_of(inputs.routes), status));
    if (!stream) return std::unexpected(stream.error().text);
    return DeviceCapture{std::move(*stream), std::move(made.rings)};
}

}  // namespace ks_engine::inputs
