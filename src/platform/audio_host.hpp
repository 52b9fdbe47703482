#pragma once
// The audio device layer: lists sound devices, opens output and input
// streams and reports stream errors by kind. Two hosts serve the program: the shared
// host (the desktop's sound server or ALSA's default device, any stereo
// output) and the multi-channel host (JACK or ALSA hardware devices, whose
// channels the routing spreads pairs over). A device is named by a stable
// identifier text, "<api>:<device name>", never by a host's list index.
//
// This header includes no third-party header; the RtAudio-backed hosts live
// in audio_host_rtaudio.cpp, a scriptable fake in fake_audio_host.hpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks_platform::audio {

enum class SampleFormat : std::uint8_t { I16, I24, I32, F32, F64 };

// The layer's own name of a format ("I16", "I24", "I32", "F32", "F64").
std::string_view format_name(SampleFormat format);

// What went wrong, for callers that must tell errors apart.
enum class ErrorKind : std::uint8_t {
    DeviceBusy,             // used by another program or stream for now
    RouteChanged,           // the stream was moved to another device
    DeviceNotAvailable,     // unplugged, disabled, gone
    HostNotAvailable,       // the sound server or host API is not running
    InvalidArgument,
    PermissionDenied,
    RealtimeRefused,        // real-time scheduling was refused
    ResourceLimit,
    ConfigInvalidated,      // the stream must be rebuilt (reset, rate change)
    ConfigNotSupported,
    OperationNotSupported,
    BufferXrun,             // a buffer ran empty or over
    Unclassified,
    Other,
};

struct HostError {
    ErrorKind kind = ErrorKind::Other;
    std::string text;  // the layer's own words
};

struct RateRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

struct BufferRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

struct DeviceInfo {
    std::string id;    // "<api>:<name>", stable across runs
    std::string name;  // as the device reports it; may be empty when unreadable
    std::uint16_t outputs = 0;
    std::uint16_t inputs = 0;
    std::uint32_t default_rate = 0;  // 0: unknown (inputs and outputs share it)
    // Format of the default configuration; none when the device reports none.
    std::optional<SampleFormat> format = SampleFormat::F32;
    // Format of the default input configuration; none when the device reports none.
    std::optional<SampleFormat> input_format = SampleFormat::F32;
    std::vector<RateRange> rates;  // supported output rate ranges
    std::optional<BufferRange> buffer_range;
    // False when the default configuration cannot be read.
    bool config_readable = true;
};

struct StreamParams {
    std::uint16_t channels = 2;
    std::uint32_t rate = 48000;
    std::uint32_t buffer_frames = 0;  // 0: the device's default
    SampleFormat format = SampleFormat::F32;
    // Ask for real-time scheduling of the stream's thread (refused quietly
    // when the system does not allow it).
    bool realtime = false;
};

// Time stamps of one callback on the layer's clock, in seconds.
struct CallbackTimes {
    double callback = 0.0;
    double playback = 0.0;  // when the buffer's first frame is heard
};

// Fills `frames` interleaved frames of the stream's format. Runs on the
// device's thread; must not block.
using DataFn = std::function<void(void* buffer, std::size_t frames, CallbackTimes times)>;
// Takes `frames` interleaved frames of the stream's format that the device
// recorded. Runs on the device's thread; must not block.
using InputFn = std::function<void(const void* buffer, std::size_t frames)>;
// A stream error; may run on another thread than the data callback.
using ErrorFn = std::function<void(ErrorKind kind)>;

class Stream {
  public:
    virtual ~Stream() = default;  // stops the stream and waits for its callbacks to end
    virtual std::expected<void, HostError> start() = 0;
    // Whether the stream can stop calling back for a while and go on later
    // (a server-driven stream such as JACK's keeps calling back).
    virtual bool can_pause() const { return false; }
    // Stops the callbacks (what the device still holds may play out) until
    // resume(); from a thread that may wait, never from a callback.
    virtual std::expected<void, HostError> pause() {
        return std::unexpected(HostError{ErrorKind::OperationNotSupported, "cannot pause"});
    }
    virtual std::expected<void, HostError> resume() { return start(); }
};

class Host {
  public:
    virtual ~Host() = default;
    // The API's short name ("pulse", "alsa", "jack", "fake"...).
    virtual std::string api() const = 0;
    // Every device of this host in its own order.
    virtual std::expected<std::vector<DeviceInfo>, HostError> devices() = 0;
    // Identifier of the default output device; none when there is none.
    virtual std::optional<std::string> default_output() = 0;
    virtual std::expected<std::unique_ptr<Stream>, HostError> open_output(
        const std::string& id, const StreamParams& params, DataFn data, ErrorFn error) = 0;
    // Identifier of the default input (recording) device; none when there
    // is none. A host that records nothing keeps this default.
    virtual std::optional<std::string> default_input() { return std::nullopt; }
    // Builds a recording stream; it runs once start() is called. A host
    // that records nothing refuses every open.
    virtual std::expected<std::unique_ptr<Stream>, HostError> open_input(
        const std::string& id, const StreamParams& params, InputFn data, ErrorFn error);
};

// A device's default input configuration.
struct InputConfig {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// The default input configuration of `device`, or an error in the layer's
// words when the device cannot record or reports no usable configuration.
std::expected<InputConfig, HostError> default_input_config(const DeviceInfo& device);

// Finds a device by identifier in `host`'s list; none when the list cannot
// be read or no device has it.
std::optional<DeviceInfo> find_device(Host& host, std::string_view id);

// The RtAudio hosts of this machine. They never fail to be made: a host
// whose API is missing lists no devices and opens nothing.
std::unique_ptr<Host> make_shared_host();  // PulseAudio, else ALSA
std::unique_ptr<Host> make_multi_host();   // JACK, else ALSA

// Runs `query` on a helper thread and waits at most `limit`; none when it did
// not answer in time (the helper then finishes among the program's threads
// left running, see platform/threads, and its answer is dropped). For callers that must not hang on a sound server.
template <typename T>
std::optional<T> bounded_query(std::function<T()> query, std::chrono::milliseconds limit);

}  // namespace ks_platform::audio

#include "platform/audio_query.hpp"
