// The RtAudio-backed hosts. RtAudio numbers devices by their place in its
// list, which changes when devices come and go; this layer hands out
// "<api>:<name>" identifiers and looks the index up again at every open.

#include "platform/audio_host.hpp"

#include "platform/audio_pulse_output.hpp"
#include "platform/process/broken_pipes.hpp"

#include <RtAudio.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <string_view>
#include <thread>

namespace ks_platform::audio {

std::string_view format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
    }
    return "F32";
}

std::expected<InputConfig, HostError> default_input_config(const DeviceInfo& device) {
    const std::string& name = device.name.empty() ? device.id : device.name;
    if (device.inputs == 0)
        return std::unexpected(HostError{ErrorKind::InvalidArgument, name + " cannot record"});
    if (!device.config_readable || !device.input_format)
        return std::unexpected(HostError{ErrorKind::ConfigNotSupported,
                                         name + " reports no input configuration"});
    return InputConfig{device.inputs, device.default_rate != 0 ? device.default_rate : 48000,
                       *device.input_format};
}

std::expected<std::unique_ptr<Stream>, HostError> Host::open_input(const std::string& id,
                                                                   const StreamParams&, InputFn,
                                                                   ErrorFn) {
    return std::unexpected(HostError{ErrorKind::OperationNotSupported, id + " cannot record"});
}

namespace {
// The outer none: `host` is not one of the RtAudio hosts.
std::optional<std::optional<DeviceInfo>> rt_device(Host& host, std::string_view id);
}  // namespace

std::optional<DeviceInfo> find_device(Host& host, std::string_view id) {
    // An RtAudio host asks only the API the identifier names: opening the
    // PulseAudio default does not probe every ALSA device as well.
    if (auto found = rt_device(host, id)) return std::move(*found);
    auto list = host.devices();
    if (!list) return std::nullopt;
    for (auto& d : *list)
        if (d.id == id) return std::move(d);
    return std::nullopt;
}

namespace {

std::string api_name(RtAudio::Api api) {
    switch (api) {
        case RtAudio::LINUX_ALSA: return "alsa";
        case RtAudio::LINUX_PULSE: return "pulse";
        case RtAudio::UNIX_JACK: return "jack";
        case RtAudio::LINUX_OSS: return "oss";
        default: return "dummy";
    }
}

// Whether the device layer's words say "busy", in any case. Runs on audio
// threads: looks in place, copies nothing.
bool mentions_busy(std::string_view text) noexcept {
    constexpr std::string_view busy = "busy";
    for (std::size_t i = 0; i + busy.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < busy.size() &&
               std::tolower(static_cast<unsigned char>(text[i + k])) == busy[k])
            ++k;
        if (k == busy.size()) return true;
    }
    return false;
}

// RtAudio's PulseAudio streams report a failed write or read (the server
// went away or dropped the stream) only as a warning and then keep calling
// back without waiting: the stream is lost, not short of a buffer.
bool pulse_stream_lost(RtAudioError::Type type, std::string_view text) noexcept {
    return type == RtAudioError::WARNING &&
           (text.starts_with("RtApiPulse::callbackEvent: audio write error") ||
            text.starts_with("RtApiPulse::callbackEvent: audio read error"));
}

// Set on a stream's own thread once its stream is lost; its next callback
// then stops the stream instead of rendering.
thread_local bool this_stream_lost = false;

ErrorKind kind_of(RtAudioError::Type type, std::string_view text) noexcept {
    if (pulse_stream_lost(type, text)) return ErrorKind::DeviceNotAvailable;
    switch (type) {
        case RtAudioError::WARNING:
        case RtAudioError::DEBUG_WARNING: return ErrorKind::BufferXrun;
        case RtAudioError::NO_DEVICES_FOUND:
        case RtAudioError::INVALID_DEVICE: return ErrorKind::DeviceNotAvailable;
        case RtAudioError::MEMORY_ERROR: return ErrorKind::ResourceLimit;
        case RtAudioError::INVALID_PARAMETER: return ErrorKind::InvalidArgument;
        case RtAudioError::INVALID_USE: return ErrorKind::OperationNotSupported;
        case RtAudioError::THREAD_ERROR: return ErrorKind::RealtimeRefused;
        case RtAudioError::DRIVER_ERROR:
        case RtAudioError::SYSTEM_ERROR:
            return mentions_busy(text) ? ErrorKind::DeviceBusy : ErrorKind::DeviceNotAvailable;
        case RtAudioError::UNSPECIFIED: return ErrorKind::Unclassified;
    }
    return ErrorKind::Other;
}

class RtStream;

// RtAudio's error callback carries no user pointer. A stream's errors are
// raised on its own callback thread, which the stream's callback marks, or
// on the thread that opens or starts it; errors from anywhere else (a
// stream that is being closed) are dropped.
thread_local RtStream* callback_stream = nullptr;

// While a stream is being opened on this thread, its errors land here.
thread_local std::optional<HostError>* opening_error = nullptr;

void forward_error(RtAudioError::Type type, const std::string& text);

// How long a look at the PulseAudio server may wait for it. A server that
// takes the connection but never answers (stopped, or stuck while it
// starts) counts as not answering, so that nobody waits on it for ever.
constexpr std::chrono::milliseconds PULSE_WAIT{3000};

// What a look at the PulseAudio server found: it answered; nothing takes
// the connection (no server runs); or a server takes it but does not
// answer within PULSE_WAIT (stopped, or stuck).
enum class PulseLook { Answers, Absent, Hung };

PulseLook look_at_pulse_server() {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return PulseLook::Absent;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "KestrunePlayer");
    PulseLook found = PulseLook::Absent;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto until = std::chrono::steady_clock::now() + PULSE_WAIT;
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) found = PulseLook::Answers;
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                found = PulseLook::Hung;
                break;
            }
            if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
                pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return found;
}

// A server found hung serves the looks of the next second as well: listing
// the devices asks about the server for PulseAudio's list and again for
// ALSA's, and a hung server is waited for once, not at every step. A server
// that answers, or none, is told at once, so those are looked at anew.
constexpr std::chrono::milliseconds PULSE_HUNG_KEPT{1000};

PulseLook pulse_look() {
    static std::mutex guard;
    static std::optional<std::chrono::steady_clock::time_point> hung_at;
    {
        const std::lock_guard lock(guard);
        if (hung_at && std::chrono::steady_clock::now() - *hung_at < PULSE_HUNG_KEPT)
            return PulseLook::Hung;
    }
    const PulseLook found = look_at_pulse_server();
    const std::lock_guard lock(guard);
    if (found == PulseLook::Hung) hung_at = std::chrono::steady_clock::now();
    else hung_at.reset();
    return found;
}

// RtAudio hands out the PulseAudio devices of its last successful look
// again when the server no longer answers; the server is asked first, for
// PULSE_WAIT at most.
bool pulse_server_answers() {
    return pulse_look() == PulseLook::Answers;
}

// ALSA's default device is PulseAudio's plugin while a server runs (the
// system's ALSA configuration loads it then), and the plugin waits for the
// server without a limit when it connects: while a server takes the
// connection but does not answer, ALSA's devices are not looked at or
// opened, or the thread that does would wait on that server for ever.
bool alsa_waits_on_pulse(RtAudio::Api api) {
    return api == RtAudio::LINUX_ALSA && pulse_look() == PulseLook::Hung;
}

// RtAudio keeps what it learns of the PulseAudio server while it lists the
// server's devices in globals of its own (the main loop it runs, the lists
// it fills): two threads listing at once (the engine opening its output
// while the live inputs open theirs) quit each other's loop, and one of
// them then waits for an answer that never comes. Every RtAudio call that
// lists or opens PulseAudio's devices holds this lock; it is never taken
// on a device's own thread. A holder may hang inside libpulse (a stream
// opened on a server that stopped answering): the lock is waited for
// PULSE_WAIT at most, and none then means the server does not answer.
// The wait is a few tries a second at a plain mutex, which every checker of
// threads follows, where a timed mutex's wait is not seen by all of them.
using Listing = std::unique_lock<std::mutex>;
std::optional<Listing> pulse_listing(RtAudio::Api api) {
    static std::mutex listing;
    if (api != RtAudio::LINUX_PULSE) return Listing{};
    Listing lock(listing, std::try_to_lock);
    const auto until = std::chrono::steady_clock::now() + PULSE_WAIT;
    while (!lock.owns_lock()) {
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.try_lock();
    }
    return lock;
}

HostError pulse_not_answering() {
    return HostError{ErrorKind::HostNotAvailable, "the PulseAudio server does not answer"};
}

// The place in `audio`'s list of the device `id` names; none when the list
// lacks it. The caller holds the PulseAudio listing lock.
std::optional<unsigned> device_index(RtAudio& audio, RtAudio::Api api, std::string_view id) {
    const unsigned count = audio.getDeviceCount();
    for (unsigned i = 0; i < count; ++i) {
        try {
            auto info = audio.getDeviceInfo(i);
            if (info.probed && api_name(api) + ":" + info.name == id) return i;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// What a stream was opened with, to open it again in place.
struct OpenedAs {
    std::string id;
    RtAudio::Api api = RtAudio::UNSPECIFIED;
    bool recording = false;
    unsigned channels = 2;
    RtAudioFormat format = RTAUDIO_FLOAT32;
    std::uint32_t rate = 48000;
    unsigned frames = 512;
    RtAudioStreamFlags flags = 0;
};

// Lets the device's threads into a stream's callbacks until the stream is
// closed, and tells the closing thread when the last one has left. Entering
// and leaving are two atomic operations; closing waits (on a thread that
// may wait) until no callback is inside.
class CallbackGate {
  public:
    // False once the gate is closed: the caller must not touch the stream.
    bool enter() noexcept {
        inside_.fetch_add(1, std::memory_order_seq_cst);
        if (closed_.load(std::memory_order_seq_cst)) {
            inside_.fetch_sub(1, std::memory_order_release);
            return false;
        }
        return true;
    }
    void leave() noexcept { inside_.fetch_sub(1, std::memory_order_release); }

    // Refuses every later entry and returns once every callback that
    // entered before has left.
    void close() noexcept {
        closed_.store(true, std::memory_order_seq_cst);
        wait_empty();
    }
    // Returns once no callback is inside (after the device has stopped:
    // the last look at the gate by any of its threads happens before).
    void wait_empty() const noexcept {
        while (inside_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    }

  private:
    std::atomic<std::uint32_t> inside_{0};
    std::atomic<bool> closed_{false};
};

class RtStream final : public Stream {
  public:
    RtStream(std::unique_ptr<RtAudio> audio, DataFn data, InputFn input, ErrorFn error,
             OpenedAs opened, std::size_t frame_bytes)
        : audio_(std::move(audio)), data_(std::move(data)), input_(std::move(input)),
          error_(std::move(error)), opened_(std::move(opened)), rate_(opened_.rate),
          frame_bytes_(frame_bytes) {}

    // The callbacks are shut out and waited for before the stream stops:
    // once the gate is closed nothing of the caller's is called again, so
    // what the callbacks use may go as soon as this returns.
    ~RtStream() override {
        gate_.close();
        try {
            // A PulseAudio stream is closed running (see pause()).
            if (opened_.api != RtAudio::LINUX_PULSE && audio_->isStreamRunning())
                audio_->abortStream();
            if (audio_->isStreamOpen()) audio_->closeStream();
        } catch (...) {
        }
        // The device's threads have stopped; a callback that came in after
        // the gate closed has left it too.
        gate_.wait_empty();
    }

    std::expected<void, HostError> start() override {
        std::optional<HostError> failure;
        try {
            latency_.store(static_cast<double>(audio_->getStreamLatency()) / rate_,
                           std::memory_order_relaxed);
            opening_error = &failure;
            audio_->startStream();
            opening_error = nullptr;
            if (!audio_->isStreamRunning())
                return std::unexpected(failure.value_or(
                    HostError{ErrorKind::Unclassified, "the stream did not start"}));
        } catch (const RtAudioError& e) {
            opening_error = nullptr;
            return std::unexpected(HostError{kind_of(e.getType(), e.getMessage()), e.getMessage()});
        } catch (const std::exception& e) {
            opening_error = nullptr;
            return std::unexpected(HostError{ErrorKind::Other, e.what()});
        }
        return {};
    }

    // PulseAudio and ALSA streams stop and start in place; a JACK stream
    // would leave the server's graph and lose its connections.
    bool can_pause() const override {
        const RtAudio::Api api = audio_->getCurrentApi();
        return api == RtAudio::LINUX_PULSE || api == RtAudio::LINUX_ALSA;
    }

    // A PulseAudio stream is closed, not stopped: RtAudio's stopped stream
    // stays connected and uncorked, and the server goes on mixing it (and
    // its underruns) as if it played. Closed, the server has no stream of
    // ours while the mix rests; resume() opens it again as it was opened.
    std::expected<void, HostError> pause() override {
        if (!can_pause()) return Stream::pause();
        try {
            if (opened_.api == RtAudio::LINUX_PULSE) {
                // Closed running, with no stop first: RtAudio's stop lets
                // the stream's real-time thread spin on the stream's lock
                // until the stop takes it, on one core up to a second of
                // that core at each rest.
                if (audio_->isStreamOpen()) audio_->closeStream();
            } else if (audio_->isStreamRunning()) {
                // The device holds silence by now: dropped, not played out.
                audio_->abortStream();
            }
        } catch (const RtAudioError& e) {
            return std::unexpected(HostError{kind_of(e.getType(), e.getMessage()), e.getMessage()});
        } catch (const std::exception& e) {
            return std::unexpected(HostError{ErrorKind::Other, e.what()});
        }
        return {};
    }

    std::expected<void, HostError> resume() override {
        if (!audio_->isStreamOpen())
            if (auto opened = open(); !opened) return opened;
        if (audio_->isStreamRunning()) return {};
        return start();
    }

    // Opens the stream on the device it was made for (looked up again by
    // its identifier: the list may have changed meanwhile). Errors raised
    // while it opens come back as the result.
    std::expected<void, HostError> open() {
        std::optional<HostError> failure;
        if (alsa_waits_on_pulse(opened_.api)) return std::unexpected(pulse_not_answering());
        try {
            const auto listing = pulse_listing(opened_.api);
            if (!listing) return std::unexpected(pulse_not_answering());
            const auto index = device_index(*audio_, opened_.api, opened_.id);
            if (!index)
                return std::unexpected(
                    HostError{ErrorKind::DeviceNotAvailable, "no device " + opened_.id});
            RtAudio::StreamParameters channels;
            channels.deviceId = *index;
            channels.nChannels = opened_.channels;
            channels.firstChannel = 0;
            unsigned frames = opened_.frames;
            RtAudio::StreamOptions options;
            options.flags = opened_.flags;
            options.streamName = "KestrunePlayer";
            opening_error = &failure;
            try {
                audio_->openStream(opened_.recording ? nullptr : &channels,
                                   opened_.recording ? &channels : nullptr, opened_.format,
                                   opened_.rate, &frames, &RtStream::callback, this, &options,
                                   &forward_error);
            } catch (...) {
                opening_error = nullptr;
                throw;
            }
            opening_error = nullptr;
        } catch (const RtAudioError& e) {
            return std::unexpected(HostError{kind_of(e.getType(), e.getMessage()), e.getMessage()});
        } catch (const std::exception& e) {
            return std::unexpected(HostError{ErrorKind::Other, e.what()});
        }
        if (!audio_->isStreamOpen())
            return std::unexpected(
                failure.value_or(HostError{ErrorKind::Unclassified, "the stream did not open"}));
        return {};
    }

    // A stream error on one of the stream's threads: its kind goes to the
    // owner's error function while the stream is open.
    void report(ErrorKind kind) noexcept {
        if (!gate_.enter()) return;
        if (error_) error_(kind);
        gate_.leave();
    }

    static int callback(void* out, void* in, unsigned frames, double time, RtAudioStreamStatus,
                        void* user) {
        if (this_stream_lost) return 2;  // abort: RtAudio stops calling back
        auto* self = static_cast<RtStream*>(user);
        callback_stream = self;
        if (!self->gate_.enter()) {
            // Closing: silence until the device stops.
            if (out != nullptr) std::memset(out, 0, frames * self->frame_bytes_);
            return 0;
        }
        if (self->input_) {
            if (in != nullptr) self->input_(in, frames);
        } else {
            self->data_(out, frames,
                        CallbackTimes{time, time + self->latency_.load(std::memory_order_relaxed)});
        }
        self->gate_.leave();
        return 0;
    }

  private:
    std::unique_ptr<RtAudio> audio_;
    DataFn data_;
    InputFn input_;
    ErrorFn error_;
    OpenedAs opened_;
    std::uint32_t rate_;
    std::size_t frame_bytes_;  // of the interleaved output buffer
    std::atomic<double> latency_{0.0};
    CallbackGate gate_;
};

// RtAudio's error callback. On a stream's callback thread it only sorts the
// error into a kind (no copy of the text, no lock) and hands the kind on;
// the owner's error function queues it for its own thread, where any text
// about it is made.
void forward_error(RtAudioError::Type type, const std::string& text) {
    if (pulse_stream_lost(type, text)) this_stream_lost = true;
    if (opening_error) {
        if (type != RtAudioError::WARNING && type != RtAudioError::DEBUG_WARNING)
            *opening_error = HostError{kind_of(type, text), text};
        return;
    }
    if (callback_stream != nullptr) callback_stream->report(kind_of(type, text));
}

class RtHost final : public Host {
  public:
    explicit RtHost(std::vector<RtAudio::Api> wanted) {
        std::vector<RtAudio::Api> compiled;
        RtAudio::getCompiledApi(compiled);
        for (auto api : wanted)
            if (std::find(compiled.begin(), compiled.end(), api) != compiled.end())
                apis_.push_back(api);
    }

    std::string api() const override {
        return apis_.empty() ? std::string("dummy") : api_name(apis_.front());
    }

    // The device `id` names, from its own API's list only; none when that
    // list cannot be read or lacks it.
    std::optional<DeviceInfo> device(std::string_view id) const {
        for (auto api : apis_) {
            const std::string prefix = api_name(api) + ":";
            if (!id.starts_with(prefix)) continue;
            auto list = devices_of(api);
            if (!list) return std::nullopt;
            for (auto& d : *list)
                if (d.id == id) return std::move(d);
            return std::nullopt;
        }
        return std::nullopt;
    }

    std::expected<std::vector<DeviceInfo>, HostError> devices() override {
        std::vector<DeviceInfo> out;
        std::optional<HostError> failure;
        for (auto api : apis_) {
            auto part = devices_of(api);
            if (!part) {
                failure = part.error();
                continue;
            }
            for (auto& d : *part) out.push_back(std::move(d));
        }
        if (out.empty() && failure) return std::unexpected(*failure);
        return out;
    }

    static std::expected<std::vector<DeviceInfo>, HostError> devices_of(RtAudio::Api api) {
        std::vector<DeviceInfo> out;
        if ((api == RtAudio::LINUX_PULSE && !pulse_server_answers()) || alsa_waits_on_pulse(api))
            return std::unexpected(pulse_not_answering());
        try {
            const auto listing = pulse_listing(api);
            if (!listing) return std::unexpected(pulse_not_answering());
            RtAudio audio(api);
            audio.showWarnings(false);
            const unsigned count = audio.getDeviceCount();
            for (unsigned i = 0; i < count; ++i) {
                RtAudio::DeviceInfo info;
                try {
                    info = audio.getDeviceInfo(i);
                } catch (...) {
                    continue;
                }
                if (!info.probed || info.name.empty()) continue;
                DeviceInfo d;
                d.name = info.name;
                d.id = api_name(api) + ":" + info.name;
                d.outputs = static_cast<std::uint16_t>(std::min(info.outputChannels, 65535u));
                d.inputs = static_cast<std::uint16_t>(std::min(info.inputChannels, 65535u));
                d.default_rate = info.preferredSampleRate;
                // RtAudio converts to and from 32-bit float itself.
                d.format = SampleFormat::F32;
                for (unsigned rate : info.sampleRates) d.rates.push_back(RateRange{rate, rate});
                out.push_back(std::move(d));
            }
        } catch (const RtAudioError& e) {
            return std::unexpected(HostError{kind_of(e.getType(), e.getMessage()), e.getMessage()});
        } catch (const std::exception& e) {
            return std::unexpected(HostError{ErrorKind::HostNotAvailable, e.what()});
        }
        return out;
    }

    std::optional<std::string> default_output() override {
        for (auto api : apis_) {
            if (api == RtAudio::LINUX_PULSE && !pulse_server_answers()) continue;
            if (alsa_waits_on_pulse(api)) continue;
            try {
                const auto listing = pulse_listing(api);
                if (!listing) continue;
                RtAudio audio(api);
                audio.showWarnings(false);
                if (audio.getDeviceCount() == 0) continue;
                auto info = audio.getDeviceInfo(audio.getDefaultOutputDevice());
                if (!info.probed || info.name.empty() || info.outputChannels == 0) continue;
                return api_name(api) + ":" + info.name;
            } catch (...) {
            }
        }
        return std::nullopt;
    }

    std::expected<std::unique_ptr<Stream>, HostError> open_output(const std::string& id,
                                                                  const StreamParams& params,
                                                                  DataFn data,
                                                                  ErrorFn error) override {
        return open_stream(id, params, std::move(data), nullptr, std::move(error));
    }

    std::optional<std::string> default_input() override {
        for (auto api : apis_) {
            if (alsa_waits_on_pulse(api)) continue;
            try {
                const auto listing = pulse_listing(api);
                if (!listing) continue;
                RtAudio audio(api);
                audio.showWarnings(false);
                if (audio.getDeviceCount() == 0) continue;
                auto info = audio.getDeviceInfo(audio.getDefaultInputDevice());
                if (!info.probed || info.name.empty() || info.inputChannels == 0) continue;
                return api_name(api) + ":" + info.name;
            } catch (...) {
            }
        }
        return std::nullopt;
    }

    std::expected<std::unique_ptr<Stream>, HostError> open_input(const std::string& id,
                                                                 const StreamParams& params,
                                                                 InputFn data,
                                                                 ErrorFn error) override {
        if (!data) return std::unexpected(HostError{ErrorKind::InvalidArgument, "no callback"});
        return open_stream(id, params, nullptr, std::move(data), std::move(error));
    }

  private:
    // One RtAudio instance per stream. With `input` set the stream records,
    // else it plays through `data`.
    std::expected<std::unique_ptr<Stream>, HostError> open_stream(const std::string& id,
                                                                  const StreamParams& params,
                                                                  DataFn data, InputFn input,
                                                                  ErrorFn error) {
        const bool recording = static_cast<bool>(input);
        std::optional<RtAudio::Api> api;
        for (auto a : apis_)
            if (id.starts_with(api_name(a) + ":")) api = a;
        if (!api)
            return std::unexpected(HostError{ErrorKind::DeviceNotAvailable, "no device " + id});
        if (alsa_waits_on_pulse(*api)) return std::unexpected(pulse_not_answering());
        // A PulseAudio output is written from the server's requests on
        // libpulse's own thread rather than through RtAudio's blocking
        // write, which woke two threads and handed the main loop's lock
        // between them for every block.
        if (*api == RtAudio::LINUX_PULSE && !recording && params.format == SampleFormat::F32)
            return open_pulse_output(params, id.substr(api_name(*api).size() + 1), std::move(data),
                                     std::move(error));
        RtAudioFormat format = RTAUDIO_FLOAT32;
        switch (params.format) {
            case SampleFormat::I16: format = RTAUDIO_SINT16; break;
            case SampleFormat::I32: format = RTAUDIO_SINT32; break;
            case SampleFormat::F32: format = RTAUDIO_FLOAT32; break;
            default:
                return std::unexpected(
                    HostError{ErrorKind::ConfigNotSupported, "sample format not supported"});
        }
        OpenedAs as;
        as.id = id;
        as.api = *api;
        as.recording = recording;
        as.channels = params.channels;
        as.format = format;
        as.rate = params.rate;
        as.frames = params.buffer_frames ? params.buffer_frames : 512;
        as.flags = RTAUDIO_MINIMIZE_LATENCY;
        if (params.realtime) as.flags |= RTAUDIO_SCHEDULE_REALTIME;
        const std::size_t sample_bytes = format == RTAUDIO_SINT16 ? 2 : 4;
        std::unique_ptr<RtStream> stream;
        try {
            std::unique_ptr<RtAudio> audio;
            {
                const auto listing = pulse_listing(*api);
                if (!listing) return std::unexpected(pulse_not_answering());
                audio = std::make_unique<RtAudio>(*api);
            }
            audio->showWarnings(false);
            stream = std::make_unique<RtStream>(std::move(audio), std::move(data), std::move(input),
                                                std::move(error), std::move(as),
                                                sample_bytes * params.channels);
        } catch (const RtAudioError& e) {
            return std::unexpected(HostError{kind_of(e.getType(), e.getMessage()), e.getMessage()});
        } catch (const std::exception& e) {
            return std::unexpected(HostError{ErrorKind::Other, e.what()});
        }
        if (auto opened = stream->open(); !opened) return std::unexpected(opened.error());
        return std::unique_ptr<Stream>(std::move(stream));
    }

    std::vector<RtAudio::Api> apis_;
};

std::optional<std::optional<DeviceInfo>> rt_device(Host& host, std::string_view id) {
    if (auto* rt = dynamic_cast<RtHost*>(&host)) return rt->device(id);
    return std::nullopt;
}

}  // namespace

std::unique_ptr<Host> make_shared_host() {
    return std::make_unique<RtHost>(
        std::vector<RtAudio::Api>{RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA});
}

std::unique_ptr<Host> make_multi_host() {
    ks_platform::process::ignore_broken_pipes();
    return std::make_unique<RtHost>(
        std::vector<RtAudio::Api>{RtAudio::UNIX_JACK, RtAudio::LINUX_ALSA});
}

}  // namespace ks_platform::audio
