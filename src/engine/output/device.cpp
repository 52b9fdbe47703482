/*
 * Opens, closes and lists audio devices on two hosts, one for shared-mode and one for
 * multi-channel backends. open_device_output settles device, channels, rate and format first,
 * builds the source and callback state from them, then opens and starts the output and, where
 * asked for, recording inputs on the same device. The resulting DeviceOutput owns the streams, and
 * close_within destroys it on a thread of its own so that the caller waits only for a limited
 * time. The listing and query functions read the same hosts, and their bounded forms run them
 * under a time limit.
 */
#include "engine/output/device.hpp"

#include "core/logging.hpp"
#include "core/text.hpp"
#include "engine/inputs/capture.hpp"
#include "engine/inputs/inputs.hpp"
#include "platform/threads/thread_set.hpp"

#include <algorithm>
#include <cctype>

namespace ks_engine::output {

namespace audio = ks_platform::audio;
using ks_core::settings::multi_channel;
using ks_core::settings::AudioSettings;
using ks_core::text::tr;

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_engine::output">();
}

// Only a busy device is kept apart, under its name; other errors carry the host's own text.
OutputError from_host(const audio::HostError& e, const std::string& device) {
    if (e.kind == audio::ErrorKind::DeviceBusy) return OutputError::in_use(device);
    return OutputError::device(e.text);
}

// The backend's label in the description: the API that serves the device.
std::string backend_label(std::string_view id) {
    // The part before the first colon names the API; without a colon the whole id is taken. An id
    // starting with "jack:" gives JACK, and one starting with "oss:" falls through to the
    // upper-case form, OSS.
    const std::string api(id.substr(0, id.find(':')));
    if (api == "pulse") return "PulseAudio";
    if (api == "alsa") return "ALSA";
    if (api == "jack") return "JACK";
    std::string upper = api;
    // The cast to unsigned char comes first because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// A rate from the settings wins and is not checked against the device's ranges; the device's
// default comes next.
std::uint32_t pick_multi_rate(const AudioSettings& s, const audio::DeviceInfo& d) {
    if (s.asio_sample_rate && *s.asio_sample_rate != 0) return *s.asio_sample_rate;
    if (d.default_rate != 0) return d.default_rate;
    // Ranges are tried in the device's order, and 48000 goes before 44100 only within one range:
    // if the first range holds just 44100, that is the answer even when a later one holds 48000.
    for (const auto& r : d.rates) {
        if (r.min <= 48000 && 48000 <= r.max) return 48000;
        if (r.min <= 44100 && 44100 <= r.max) return 44100;
    }
    return 48000;
}

}  // namespace

// Each failure up to the start of the output returns an error, and the locals release what was
// built so far. Failing inputs do not stop the output; they are logged and, if there is a sender,
// reported.
std::expected<DeviceOutput, OutputError> open_device_output(OutputHosts hosts,
                                                            const AudioSettings& settings,
                                                            const SourceFactory& make_source,
                                                            std::shared_ptr<FaultQueue> faults,
                                                            const DeviceInputs* inputs) {
    const bool multi = multi_channel(settings.backend);
    audio::Host& host = multi ? hosts.multi : hosts.shared;
    std::optional<audio::DeviceInfo> device;
    if (multi) {
        if (!settings.asio_driver)
            return std::unexpected(OutputError::not_found(tr("no ASIO driver selected")));
        device = audio::find_device(host, *settings.asio_driver);
        if (!device) return std::unexpected(OutputError::not_found(*settings.asio_driver));
    } else if (settings.wasapi_device) {
        device = audio::find_device(host, *settings.wasapi_device);
        if (!device) return std::unexpected(OutputError::not_found(*settings.wasapi_device));
    } else {
        // With no device chosen, the host's current default is looked up by its id; no default and
        // a default that cannot be found end in the same error.
        auto id = host.default_output();
        if (id) device = audio::find_device(host, *id);
        if (!device) return std::unexpected(OutputError::not_found(tr("system default output")));
    }
    const std::string name = device->name.empty() ? std::string("audio device") : device->name;

    unsigned channels = 0;
    std::uint32_t rate = 0;
    // Stays 0 unless a multi-channel device accepts the buffer size from the settings.
    std::uint32_t buffer = 0;
    // A shared-mode stream keeps this float format; only a multi-channel device replaces it with
    // its own.
    audio::SampleFormat format = audio::SampleFormat::F32;
    if (!multi) {
        if (device->outputs == 0 || !device->config_readable)
            return std::unexpected(OutputError::device(tr("{device} cannot play", {{"device", name}})));
        // A shared-mode device mixes what it gets; open the channels the
        // routing needs, at least a stereo pair, never more than it has.
        channels = std::min<unsigned>(device->outputs,
                                      std::max<unsigned>(2, settings.channels_needed()));
        rate = device->default_rate != 0 ? device->default_rate : 48000;
    } else {
        if (!device->config_readable || !device->format)
            return std::unexpected(
                OutputError::device(tr("{device} has no output configuration", {{"device", name}})));
        const unsigned outputs = device->outputs;
        // The first pair must fit behind the offset: offset 6 needs 8 outputs, and a device with 7
        // is refused.
        if (outputs < static_cast<unsigned>(settings.channel_offset) + 2)
            return std::unexpected(OutputError::message(
                tr("{device} has only {outputs} outputs", {{"device", name}, {"outputs", outputs}})));
        channels = std::min<unsigned>(outputs, settings.channels_needed());
        rate = pick_multi_rate(settings, *device);
        // A size outside the device's range, or a device that gives no range, is not an error:
        // buffer just stays 0.
        if (settings.asio_buffer_frames && device->buffer_range &&
            device->buffer_range->min <= *settings.asio_buffer_frames &&
            *settings.asio_buffer_frames <= device->buffer_range->max)
            buffer = *settings.asio_buffer_frames;
        format = *device->format;
    }
    // The callback's store has no 64-bit case and would write 32-bit floats into the buffer, so
    // this format must not get as far as a stream.
    if (format == audio::SampleFormat::F64)
        return std::unexpected(OutputError::message(
            tr("unsupported sample format {format}",
               {{"format", std::string(audio::format_name(format))}})));

    // Pairs that do not fit the opened channels are only warned about; the output still opens with
    // the rest.
    ChannelMap map = channel_map(settings, channels);
    for (const auto& text : map.unfit)
        log().warn("{} has {} channels: {} left out", name, channels, text);
    const render::Routing routing = routing_of(map);

    // The source is built for a fixed rate and routing, so both have to be final by now.
    std::unique_ptr<BlockSource> source = make_source(rate, routing);
    // Shared because the stream's callback holds it too: the state lives on after this function
    // returns, for as long as that callback exists.
    auto state = std::make_shared<CallbackState>(std::move(source), map, faults, format,
                                                 static_cast<double>(rate), channels, !multi);
    auto rest = std::make_shared<StreamRest>();
    // Set before the stream is opened, so no callback can run while this pointer is being written.
    state->rest = rest;
    // The shared-mode stream asks for real-time scheduling, as a Windows
    // output joins "Pro Audio"; a multi-channel server schedules its own.
    audio::StreamParams params{static_cast<std::uint16_t>(channels), rate, buffer, format, !multi};
    // The two callbacks own what they touch: one holds the state, the other the fault queue.
    // Neither refers to locals of this function.
    auto stream = host.open_output(
        device->id, params,
        [state](void* buf, std::size_t frames, audio::CallbackTimes t) {
            data_callback(*state, buf, frames, t);
        },
        [faults](audio::ErrorKind kind) { error_callback(*faults, kind); });
    if (!stream) return std::unexpected(from_host(stream.error(), name));

    // Recording inputs on the same multi-channel device, built now and
    // started once the output runs. The application hears of them only
    // after both have started, so it is never handed rings that a stream
    // which did not start will never fill.
    const bool with_inputs = multi && inputs != nullptr && !inputs->routes.empty();
    std::unique_ptr<audio::Stream> input_stream;
    std::vector<inputs::CaptureRing> capture;
    std::optional<std::string> inputs_failed;
    if (with_inputs) {
        // Inputs are opened with the output's rate and buffer size, so this has to come after both
        // are chosen.
        auto opened = inputs::open_device_inputs(host, *device, rate, buffer, *inputs);
        if (opened) {
            input_stream = std::move(opened->stream);
            capture = std::move(opened->rings);
        } else {
            log().warn("{}: no inputs: {}", name, opened.error());
            inputs_failed = opened.error();
        }
    }

    // If the output does not start, both streams are dropped on return and the sender hears
    // nothing; the caller gets the error instead.
    if (auto started = (*stream)->start(); !started)
        return std::unexpected(from_host(started.error(), name));
    if (input_stream) {
        if (auto started = input_stream->start(); !started) {
            log().warn("{}: the inputs did not start: {}", name, started.error().text);
            inputs_failed = started.error().text;
            // Stream and rings go together: without the stream nothing would fill the rings. The
            // empty pointer also lets the output rest further down.
            input_stream.reset();
            capture.clear();
        }
    }
    if (with_inputs && inputs->sender) {
        // One report goes out per opening: the failure text if either opening or starting the
        // inputs failed, otherwise the rings with the device's name and rate.
        if (inputs_failed)
            inputs->sender(
                inputs::DeviceInputsReport{inputs::DeviceInputsReport::Failed{*inputs_failed}});
        else
            inputs->sender(inputs::DeviceInputsReport{
                inputs::DeviceInputsReport::Opened{std::move(capture), name, rate}});
    }

    // Recording inputs on the device keep its output running.
    if (!input_stream) rest->watch(**stream);

    DeviceOutput out;
    out.rest = std::move(rest);
    out.stream = std::move(*stream);
    out.input_stream = std::move(input_stream);
    // Has to come before the map is moved out below, as the description reads it.
    out.description = describe(backend_label(device->id), name, rate, map, channels);
    out.rate = rate;
    out.channels = channels;
    out.map = std::move(map);
    out.routing = routing;
    return out;
}

// True when the output was closed in time, or when no thread could be had and it was closed right
// here; false when the limit ran out.
bool close_within(DeviceOutput output, std::chrono::milliseconds limit) {
    ks_platform::threads::ThreadSet closer;
    // Without a thread the body, and the output in it, goes on this one.
    const auto started = closer.spawn("ks-output-close", [out = std::move(output)]() mutable {
        // Moved into a local of the body, so the streams are destroyed when the body ends, on the
        // closing thread, and not whenever the closure itself is destroyed. The lambda is mutable
        // for this move.
        DeviceOutput closing = std::move(out);
    });
    if (!started) {
        log().warn("no thread to close the output on: {}", started.error().what());
        return true;
    }
    if (closer.close_within(limit)) return true;
    log().warn("the audio output did not close within {} ms: given up", limit.count());
    return false;
}

// A host that cannot list its devices gives an empty list, the same as a host without devices.
std::vector<OutputDeviceInfo> list_output_devices(OutputHosts hosts, bool asio) {
    std::vector<OutputDeviceInfo> out;
    auto list = (asio ? hosts.multi : hosts.shared).devices();
    if (!list) return out;
    for (const auto& d : *list) {
        // Entries without an id, a name or outputs are left out, as they could not be chosen,
        // shown or played on.
        if (d.id.empty() || d.name.empty() || d.outputs == 0) continue;
        // The prefix marks the id as one of the multi-channel host; output_channels looks for it
        // to pick the host and strips it before the search.
        if (asio)
            out.push_back({std::string(DRIVER_PREFIX) + d.id, d.name});
        else
            out.push_back({d.id, d.name});
    }
    return out;
}

std::vector<InputDeviceInfo> list_input_devices(OutputHosts hosts) {
    std::vector<InputDeviceInfo> out;
    auto list = hosts.shared.devices();
    if (!list) return out;
    for (const auto& d : *list) {
        if (d.id.empty() || d.name.empty() || d.inputs == 0) continue;
        // If the configuration cannot be read, the device is listed with 2 inputs, whatever count
        // it gives.
        out.push_back({d.id, d.name, d.config_readable ? d.inputs : std::uint16_t{2}});
    }
    return out;
}

// An id with the driver prefix asks the multi-channel host, another id the shared one, and no id
// means the shared host's default output.
std::optional<std::uint16_t> output_channels(OutputHosts hosts,
                                             const std::optional<std::string>& id) {
    std::optional<audio::DeviceInfo> device;
    if (id) {
        const std::string_view text = *id;
        if (text.starts_with(DRIVER_PREFIX)) {
            device = audio::find_device(hosts.multi, text.substr(DRIVER_PREFIX.size()));
            // A format is asked for here as well, because open_device_output refuses a
            // multi-channel device without one.
            if (!device || device->outputs == 0 || !device->format || !device->config_readable)
                return std::nullopt;
            return device->outputs;
        }
        device = audio::find_device(hosts.shared, text);
    } else if (auto def = hosts.shared.default_output()) {
        device = audio::find_device(hosts.shared, *def);
    }
    // Also catches a missing default output, which leaves device empty.
    if (!device || device->outputs == 0 || !device->config_readable) return std::nullopt;
    return device->outputs;
}

// Gives nothing for a driver that is not found, cannot be read, or has no outputs or no format.
// Without a buffer range the two buffer limits keep their initial values.
std::optional<DriverDetails> asio_driver_details(OutputHosts hosts, const std::string& name) {
    auto device = audio::find_device(hosts.multi, name);
    if (!device || !device->config_readable || device->outputs == 0 || !device->format)
        return std::nullopt;
    DriverDetails details;
    details.outputs = device->outputs;
    if (device->buffer_range) {
        details.buffer_min = device->buffer_range->min;
        details.buffer_max = device->buffer_range->max;
    }
    // Collects the standard rates that lie in at least one range. Ranges can overlap, so a rate
    // already in the list is not added again.
    for (const auto& range : device->rates)
        for (std::uint32_t rate : STANDARD_RATES)
            if (range.min <= rate && rate <= range.max &&
                std::find(details.sample_rates.begin(), details.sample_rates.end(), rate) ==
                    details.sample_rates.end())
                details.sample_rates.push_back(rate);
    // The rates were gathered range by range, so they need sorting to come out in ascending order.
    std::sort(details.sample_rates.begin(), details.sample_rates.end());
    return details;
}

std::optional<std::uint16_t> asio_input_channels(OutputHosts hosts, const std::string& name) {
    auto device = audio::find_device(hosts.multi, name);
    // Needs the input format, not the output one: a driver that can play but gives no input format
    // has no answer here.
    if (!device || !device->config_readable || device->inputs == 0 || !device->input_format)
        return std::nullopt;
    return device->inputs;
}

std::optional<std::vector<OutputDeviceInfo>> list_output_devices_bounded(
    std::shared_ptr<audio::Host> shared, std::shared_ptr<audio::Host> multi, bool asio,
    std::chrono::milliseconds limit) {
    // The query holds its own shares of both hosts, so they stay alive while it does, even if the
    // caller lets go of them. OutputHosts itself is only built inside the call.
    return audio::bounded_query<std::vector<OutputDeviceInfo>>(
        [shared, multi, asio] { return list_output_devices(OutputHosts{*shared, *multi}, asio); },
        limit);
}

std::optional<std::vector<InputDeviceInfo>> list_input_devices_bounded(
    std::shared_ptr<audio::Host> shared, std::shared_ptr<audio::Host> multi,
    std::chrono::milliseconds limit) {
    return audio::bounded_query<std::vector<InputDeviceInfo>>(
        [shared, multi] { return list_input_devices(OutputHosts{*shared, *multi}); }, limit);
}

std::optional<std::optional<std::uint16_t>> output_channels_bounded(
    std::shared_ptr<audio::Host> shared, std::shared_ptr<audio::Host> multi,
    std::optional<std::string> id, std::chrono::milliseconds limit) {
    // Two layers of optional: the outer one belongs to the bounded query, the inner one is the
    // answer of output_channels, empty when the device is missing or unreadable. The id is moved
    // into the query, so the text it searches by does not depend on the caller.
    return audio::bounded_query<std::optional<std::uint16_t>>(
        [shared, multi, id = std::move(id)] {
            return output_channels(OutputHosts{*shared, *multi}, id);
        },
        limit);
}

}  // namespace ks_engine::output
