/*
 * Each connection is one JACK client with a single MIDI port, built and opened under client_lock
 * by the two functions at the end. An input's process callback hands messages straight to the
 * given callback on JACK's thread. An output has two sides: send() puts length-prefixed records
 * into a ring buffer, and the process callback moves them into the port's buffer. The shutdown
 * notice sets a flag owned by the connection, which lost() reports and which decides how the
 * client is closed.
 */
#include "control/midi/jack_ports.hpp"

#include "platform/process/broken_pipes.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace ks_control::midi {

namespace {

// One client and its port; closes both (under client_lock) when it goes.
class JackClient {
  public:
    JackClient() = default;
    // A copy would hold the same client handle and close it a second time.
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;
    // Does nothing when the owner has already closed the client with its own lost flag, because
    // close() clears the handle.
    ~JackClient() { close(false); }

    // Opens `name` on the server with one MIDI port; an error in words.
    std::expected<void, std::string> open(const std::string& name, const char* port,
                                          unsigned long flags) {
        // When the port is refused the client stays open here, and the caller has to call close(),
        // as both connection classes do.
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client_ == nullptr)
            return std::unexpected((status & JackServerFailed) != 0
                                       ? std::string("the JACK server is not running")
                                       : std::string("the JACK server refused a new client"));
        port_ = jack_port_register(client_, port, JACK_DEFAULT_MIDI_TYPE, flags, 0);
        if (port_ == nullptr) return std::unexpected(std::string("JACK refused the MIDI port"));
        return {};
    }

    // Starts the client with `process` and the shutdown notice that marks
    // it lost, then connects `from` to `to`.
    std::expected<void, std::string> start(JackProcessCallback process, void* arg,
                                           std::atomic<bool>& lost, const std::string& from,
                                           const std::string& to) {
        // The order matters: JACK takes the shutdown and process callbacks only before activation,
        // and it connects ports only of an active client.
        jack_on_info_shutdown(client_, &JackClient::on_shutdown, &lost);
        if (jack_set_process_callback(client_, process, arg) != 0 || jack_activate(client_) != 0)
            return std::unexpected(std::string("JACK did not start the client"));
        // Set before connecting, so that close() also deactivates a client whose connection
        // failed.
        active_ = true;
        if (jack_connect(client_, from.c_str(), to.c_str()) != 0)
            return std::unexpected("JACK could not connect " + from + " to " + to);
        return {};
    }

    // Closes the client; `lost`: the server let go of it, and it is only
    // freed (deactivating it would ask a server that no longer answers for
    // it).
    void close(bool lost) {
        // Closing twice is harmless, because the first call leaves the handle null.
        if (client_ == nullptr) return;
        if (active_ && !lost) jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
        port_ = nullptr;
        active_ = false;
    }

    jack_client_t* client() const { return client_; }
    jack_port_t* port() const { return port_; }
    // The full "client:port" name is asked of JACK, not put together from the requested name,
    // since the server may make a client name unique when it is already taken.
    std::string port_name() const { return port_ ? jack_port_name(port_) : std::string(); }

  private:
    // Runs on a thread of JACK's, so it only sets the flag; the release store pairs with the
    // acquire load in lost(). The flag must outlive the client.
    static void on_shutdown(jack_status_t, const char*, void* arg) {
        static_cast<std::atomic<bool>*>(arg)->store(true, std::memory_order_release);
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    bool active_ = false;
};

// callback_ and lost_ are declared before jack_ and so are destroyed after it; JACK's threads use
// both for as long as the client exists.
class JackInput final : public InputConnection {
  public:
    explicit JackInput(InputCallback callback) : callback_(std::move(callback)) {}
    ~JackInput() override {
        // The server stops calling back before the callback goes.
        if (jack_.client() == nullptr) return;
        // A failed open() has already closed the client, and the object then dies while
        // open_jack_input still holds client_lock. The return above keeps that case from taking
        // the lock a second time.
        const std::lock_guard lock(client_lock());
        jack_.close(lost());
    }

    // Under client_lock; what failed is closed again before it returns.
    std::expected<void, std::string> open(const std::string& client, const std::string& source) {
        auto opened = jack_.open(client, "in", JackPortIsInput);
        // port_name() is read only after open() has registered the port; before that it would be
        // empty.
        if (opened) opened = jack_.start(&JackInput::process, this, lost_, source, jack_.port_name());
        if (!opened) jack_.close(lost());
        return opened;
    }

    bool lost() const override { return lost_.load(std::memory_order_acquire); }

  private:
    // Runs once per period on JACK's process thread, so the callback it calls must not block.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackInput*>(arg);
        void* buffer = jack_port_get_buffer(self->jack_.port(), frames);
        // The frame at which this period began; each event's time is an offset in frames from it,
        // and the sum is converted to microseconds below.
        const jack_nframes_t cycle = jack_last_frame_time(self->jack_.client());
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
            const std::uint8_t status = event.buffer[0];
            if (status == 0xF0 || status == 0xFE) continue;  // SysEx, active sensing
            const jack_time_t at = jack_frames_to_time(self->jack_.client(), cycle + event.time);
            // A time of 0 is passed on as 1, so the callback never gets a zero stamp. The span
            // points into JACK's buffer, which is valid only during this period, so the callback
            // must copy whatever it keeps.
            self->callback_(at == 0 ? 1 : at,
                            std::span<const std::uint8_t>(event.buffer, event.size));
        }
        return 0;
    }

    InputCallback callback_;
    std::atomic<bool> lost_{false};
    JackClient jack_;
};

// The ring buffer takes one writer and one reader without a lock. A second sending thread would
// need its own synchronization.
class JackOutput final : public OutputConnection {
  public:
    // Room for a few seconds of a busy controller's lights.
    static constexpr std::size_t QUEUE_BYTES = 64 * 1024;

    // The ring buffer keeps one byte free, so 65535 bytes are usable. A three-byte message takes 4
    // + 3 = 7 bytes, which leaves room for 9362 of them. A failed allocation shows up as null and
    // is reported by open().
    JackOutput() : queue_(jack_ringbuffer_create(QUEUE_BYTES)) {}
    ~JackOutput() override {
        if (jack_.client() != nullptr) {
            const std::lock_guard lock(client_lock());
            // The client goes before the queue is freed, because process() reads the queue until
            // the client is closed.
            jack_.close(lost());
        }
        if (queue_ != nullptr) jack_ringbuffer_free(queue_);
    }

    // Under client_lock, as JackInput::open.
    std::expected<void, std::string> open(const std::string& client,
                                          const std::string& destination) {
        if (queue_ == nullptr) return std::unexpected(std::string("no memory for the queue"));
        auto opened = jack_.open(client, "out", JackPortIsOutput);
        if (opened)
            opened = jack_.start(&JackOutput::process, this, lost_, jack_.port_name(), destination);
        if (!opened) jack_.close(lost());
        return opened;
    }

    // Only the MIDI output thread sends; the process thread is the queue's
    // one reader.
    std::expected<void, std::string> send(std::span<const std::uint8_t> message) override {
        if (lost()) return std::unexpected(std::string("the JACK server let go of this port"));
        if (message.empty()) return std::unexpected(std::string("an empty message"));
        const auto size = static_cast<std::uint32_t>(message.size());
        // Room is checked for the length and the body together, so a message is queued whole or
        // not at all and the reader never loses its place.
        if (jack_ringbuffer_write_space(queue_) < sizeof size + message.size())
            return std::unexpected(std::string("the port's queue is full"));
        jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(&size), sizeof size);
        jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(message.data()),
                              message.size());
        return {};
    }

    bool lost() const override { return lost_.load(std::memory_order_acquire); }

  private:
    // Moves as many whole records as fit from the queue to this period's buffer, in the order they
    // were sent.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackOutput*>(arg);
        void* buffer = jack_port_get_buffer(self->jack_.port(), frames);
        // JACK wants an output buffer cleared in every period before events are reserved in it,
        // even when nothing is sent.
        jack_midi_clear_buffer(buffer);
        jack_ringbuffer_t* queue = self->queue_;
        for (;;) {
            std::uint32_t size = 0;
            if (jack_ringbuffer_read_space(queue) < sizeof size) break;
            // Only peeked at: the record stays in the queue until its body is there and the port
            // has room for it.
            jack_ringbuffer_peek(queue, reinterpret_cast<char*>(&size), sizeof size);
            // send() writes the length and the body separately, so the length can be visible
            // first; the record then waits for the next period.
            if (jack_ringbuffer_read_space(queue) < sizeof size + size) break;
            // Every message gets frame offset 0, the start of the period, which also meets JACK's
            // rule that event times must not go backwards.
            jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, size);
            if (data == nullptr) break;  // this period is full: the rest go in the next
            jack_ringbuffer_read_advance(queue, sizeof size);
            jack_ringbuffer_read(queue, reinterpret_cast<char*>(data), size);
        }
        return 0;
    }

    jack_ringbuffer_t* queue_ = nullptr;
    std::atomic<bool> lost_{false};
    JackClient jack_;
};

}  // namespace

std::expected<std::unique_ptr<InputConnection>, std::string> open_jack_input(
    const std::string& client, const std::string& source, InputCallback callback) {
    ks_platform::process::ignore_broken_pipes();
    const std::lock_guard lock(client_lock());
    // Created after the lock, so a failed input is destroyed before the lock is released. It lives
    // on the heap because JACK keeps its address as the process argument; returning it moves only
    // the pointer.
    auto input = std::make_unique<JackInput>(std::move(callback));
    if (auto opened = input->open(client, source); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<InputConnection>(std::move(input));
}

std::expected<std::unique_ptr<OutputConnection>, std::string> open_jack_output(
    const std::string& client, const std::string& destination) {
    ks_platform::process::ignore_broken_pipes();
    const std::lock_guard lock(client_lock());
    // Same order and same fixed address as in open_jack_input.
    auto output = std::make_unique<JackOutput>();
    if (auto opened = output->open(client, destination); !opened)
        return std::unexpected(opened.error());
    return std::unique_ptr<OutputConnection>(std::move(output));
}

}  // namespace ks_control::midi
