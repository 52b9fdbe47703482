// A PulseAudio playback stream driven by the server's requests.
//
// libpulse's threaded main loop runs one thread; the stream's write
// request arrives there with the loop's lock held, and the samples are
// rendered into the buffer pa_stream_begin_write hands out and sent from
// the same thread. Every other use of the stream and the context takes the
// loop's lock, so once close() has taken it and dropped the callbacks,
// nothing of the owner's is called again.

#include "platform/audio_pulse_output.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace ks_platform::audio {

namespace {

// libpulse's loop lock orders the owner's thread and the loop's thread, but
// the thread checker is told to ignore what libpulse calls (it is built
// without it), the lock among them; these tell it of the lock's order.
// One mark stands for every loop's lock, so that a callback can tell it
// before it reads anything of its owner's.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
char loop_lock_mark;
inline void lock_taken(void*) noexcept { __tsan_acquire(&loop_lock_mark); }
inline void lock_given(void*) noexcept { __tsan_release(&loop_lock_mark); }
#else
inline void lock_taken(void*) noexcept {}
inline void lock_given(void*) noexcept {}
#endif

// A callback of the loop's thread, which runs with the loop's lock held.
class InLoop {
  public:
    explicit InLoop(void* loop) noexcept : loop_(loop) { lock_taken(loop_); }
    ~InLoop() { lock_given(loop_); }
    InLoop(const InLoop&) = delete;
    InLoop& operator=(const InLoop&) = delete;

  private:
    void* loop_;
};

// Blocks of the server's requests: the stream asks for more whenever a
// quarter of its target has played out.
constexpr std::uint32_t DEFAULT_PERIOD_FRAMES = 512;
constexpr std::uint32_t TARGET_PERIODS = 8;
constexpr std::uint32_t REQUEST_PERIODS = 4;

HostError server_error(pa_context* context, const char* what) {
    const int code = context ? pa_context_errno(context) : PA_ERR_UNKNOWN;
    return HostError{ErrorKind::HostNotAvailable, std::string(what) + ": " + pa_strerror(code)};
}

class PulseOutput final : public Stream {
  public:
    PulseOutput(const StreamParams& params, std::string device, DataFn data, ErrorFn error)
        : params_(params), device_(std::move(device)), data_(std::move(data)),
          error_(std::move(error)),
          frame_bytes_(sizeof(float) * std::max<std::uint16_t>(params.channels, 1)) {}

    ~PulseOutput() override { close(); }

    // Connects to the server (the stream itself is made by start()).
    std::expected<void, HostError> connect() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return std::unexpected(HostError{ErrorKind::ResourceLimit, "no PulseAudio loop"});
        pa_threaded_mainloop_set_name(loop_, "ks-pulse-out");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "KestrunePlayer");
        if (!context_) return std::unexpected(HostError{ErrorKind::ResourceLimit, "no PulseAudio context"});
        pa_context_set_state_callback(context_, &PulseOutput::on_context, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(server_error(context_, "cannot reach the PulseAudio server"));
        if (pa_threaded_mainloop_start(loop_) < 0)
            return std::unexpected(HostError{ErrorKind::ResourceLimit, "no PulseAudio thread"});
        const bool ready = wait([this] {
            const pa_context_state_t s = pa_context_get_state(context_);
            return s == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(s) ? 0 : -1;
        });
        if (!ready) return std::unexpected(server_error(context_, "the PulseAudio server does not answer"));
        return find_sink();
    }

    // The sink the device's description names, looked up afresh at each
    // connection (sinks come and go).
    std::expected<void, HostError> find_sink() {
        struct Look {
            const std::string* description;
            std::optional<std::string> name;
            bool done = false;
        } look{&device_, std::nullopt, false};
        pa_threaded_mainloop_lock(loop_);
        lock_taken(loop_);
        pa_operation* op = pa_context_get_sink_info_list(
            context_,
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                const InLoop in_loop(user);
                auto* l = static_cast<Look*>(user);
                if (eol != 0) {
                    l->done = true;
                    return;
                }
                if (info && !l->name && info->description && *l->description == info->description)
                    l->name = info->name;
            },
            &look);
        lock_given(loop_);
        pa_threaded_mainloop_unlock(loop_);
        if (!op) return std::unexpected(server_error(context_, "cannot list the PulseAudio sinks"));
        const bool listed = wait([&] {
            return look.done ? 1 : pa_operation_get_state(op) == PA_OPERATION_RUNNING ? 0 : -1;
        });
        pa_threaded_mainloop_lock(loop_);
        lock_taken(loop_);
        pa_operation_cancel(op);
        pa_operation_unref(op);
        lock_given(loop_);
        pa_threaded_mainloop_unlock(loop_);
        if (!listed) return std::unexpected(server_error(context_, "the PulseAudio server does not answer"));
        if (!look.name)
            return std::unexpected(HostError{ErrorKind::DeviceNotAvailable, "no device pulse:" + device_});
        sink_ = *look.name;
        return {};
    }

    std::expected<void, HostError> start() override {
        if (!context_) {
            if (auto connected = connect(); !connected) {
                close();
                return connected;
            }
        }
        if (stream_) return {};
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = params_.rate;
        spec.channels = static_cast<std::uint8_t>(std::clamp<unsigned>(params_.channels, 1, PA_CHANNELS_MAX));
        pa_channel_map map;
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        const std::uint32_t period =
            params_.buffer_frames != 0 ? params_.buffer_frames : DEFAULT_PERIOD_FRAMES;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(period * TARGET_PERIODS * frame_bytes_);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(period * REQUEST_PERIODS * frame_bytes_);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        target_seconds_ = static_cast<double>(period * TARGET_PERIODS) / params_.rate;

        std::optional<HostError> failed;
        pa_threaded_mainloop_lock(loop_);
        lock_taken(loop_);
        stream_ = pa_stream_new(context_, "KestrunePlayer", &spec, &map);
        if (!stream_) {
            failed = server_error(context_, "the PulseAudio server refused the stream");
        } else {
            pa_stream_set_state_callback(stream_, &PulseOutput::on_stream, this);
            pa_stream_set_write_callback(stream_, &PulseOutput::on_write, this);
            const auto flags = static_cast<pa_stream_flags_t>(
                PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                PA_STREAM_AUTO_TIMING_UPDATE);
            if (pa_stream_connect_playback(stream_, sink_.c_str(), &attr,
                                           flags, nullptr, nullptr) < 0)
                failed = server_error(context_, "the PulseAudio server refused the stream");
        }
        lock_given(loop_);
        pa_threaded_mainloop_unlock(loop_);
        if (!failed && !wait([this] {
                const pa_stream_state_t s = pa_stream_get_state(stream_);
                return s == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(s) ? 0 : -1;
            }))
            failed = server_error(context_, "the stream did not start");
        if (failed) {
            close();
            return std::unexpected(*failed);
        }
        return {};
    }

    // Paused, the stream and the connection are closed: the server mixes
    // nothing of the program's while the mix rests.
    bool can_pause() const override { return true; }
    std::expected<void, HostError> pause() override {
        close();
        return {};
    }
    std::expected<void, HostError> resume() override { return start(); }

  private:
    // Waits up to PULSE_OPEN_WAIT for `check` (run under the loop's lock)
    // to say 1 (done) or -1 (failed); true when done.
    template <typename Check>
    bool wait(Check check) {
        const auto until = std::chrono::steady_clock::now() + PULSE_OPEN_WAIT;
        while (true) {
            pa_threaded_mainloop_lock(loop_);
        lock_taken(loop_);
            const int state = check();
            lock_given(loop_);
        pa_threaded_mainloop_unlock(loop_);
            if (state != 0) return state > 0;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void close() noexcept {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        lock_taken(loop_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        lock_given(loop_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        lost_told_ = false;
        realtime_asked_ = false;
    }

    // The server or the stream went away: told once, as a lost device.
    void lost() noexcept {
        if (lost_told_) return;
        lost_told_ = true;
        if (error_) error_(ErrorKind::DeviceNotAvailable);
    }

    static void on_context(pa_context* context, void* user) noexcept {
        const InLoop in_loop(user);
        auto* self = static_cast<PulseOutput*>(user);
        const pa_context_state_t s = pa_context_get_state(context);
        if ((s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) && self->stream_) self->lost();
    }

    static void on_stream(pa_stream* stream, void* user) noexcept {
        const InLoop in_loop(user);
        auto* self = static_cast<PulseOutput*>(user);
        const pa_stream_state_t s = pa_stream_get_state(stream);
        if (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED) self->lost();
    }

    static void on_write(pa_stream* stream, std::size_t bytes, void* user) noexcept {
        const InLoop in_loop(user);
        auto* self = static_cast<PulseOutput*>(user);
        if (!self->realtime_asked_) {
            // The stream asked for real-time scheduling: its thread takes it
            // where the system allows, once.
            self->realtime_asked_ = true;
            if (self->params_.realtime) {
                sched_param param{};
                param.sched_priority = sched_get_priority_min(SCHED_FIFO);
                (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            }
        }
        const std::size_t frame = self->frame_bytes_;
        while (bytes >= frame) {
            void* buffer = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(stream, &buffer, &size) < 0 || buffer == nullptr) return;
            const std::size_t frames = std::min(size, bytes) / frame;
            if (frames == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            pa_usec_t latency = 0;
            int negative = 0;
            const double heard = pa_stream_get_latency(stream, &latency, &negative) == 0 && !negative
                                     ? static_cast<double>(latency) / 1e6
                                     : self->target_seconds_;
            const double now = static_cast<double>(self->written_) / self->params_.rate;
            self->data_(buffer, frames, CallbackTimes{now, now + heard});
            if (pa_stream_write(stream, buffer, frames * frame, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            self->written_ += frames;
            bytes -= frames * frame;
        }
    }

    StreamParams params_;
    std::string device_;  // the sink's description
    std::string sink_;    // its name on the server
    DataFn data_;
    ErrorFn error_;
    std::size_t frame_bytes_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    double target_seconds_ = 0.0;
    std::uint64_t written_ = 0;  // frames since the stream was made, for its clock
    bool lost_told_ = false;
    bool realtime_asked_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Stream>, HostError> open_pulse_output(const StreamParams& params,
                                                                     std::string device, DataFn data,
                                                                     ErrorFn error) {
    if (params.format != SampleFormat::F32)
        return std::unexpected(HostError{ErrorKind::ConfigNotSupported, "sample format not supported"});
    if (!data) return std::unexpected(HostError{ErrorKind::InvalidArgument, "no callback"});
    auto stream = std::make_unique<PulseOutput>(params, std::move(device), std::move(data), std::move(error));
    if (auto connected = stream->connect(); !connected) return std::unexpected(connected.error());
    return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace ks_platform::audio
