#pragma once
// A test's JACK MIDI output that loses nothing: messages wait in a queue
// until a period's buffer has room for them. RtMidi's JACK output drops
// whatever one period's buffer cannot hold: when a busy machine holds the
// server back for seconds, the MIDI clock ticks sent meanwhile would mostly
// be lost, and whoever follows the clock would be behind for good.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace ks_test {

class JackMidiPad {
  public:
    JackMidiPad() = default;
    JackMidiPad(const JackMidiPad&) = delete;
    JackMidiPad& operator=(const JackMidiPad&) = delete;
    ~JackMidiPad() { close(); }

    // Opens client `name` on the default server with one output `port` and
    // activates it. False when the server is not there or refuses.
    bool open(const std::string& name, const std::string& port) {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client_ == nullptr) return false;
        port_ = jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (port_ == nullptr || jack_set_process_callback(client_, &JackMidiPad::process, this) != 0 ||
            jack_activate(client_) != 0) {
            close();
            return false;
        }
        return true;
    }

    void close() {
        if (client_ == nullptr) return;
        jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
        port_ = nullptr;
    }

    // Sends `message` at the start of the next period with room for it.
    void send(const std::vector<unsigned char>& message) {
        std::lock_guard lock(mutex_);
        queue_.push_back(message);
    }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackMidiPad*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        jack_midi_clear_buffer(buffer);
        // The sender holds the lock only to append: a period that meets it
        // leaves the queue to the next one.
        std::unique_lock lock(self->mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return 0;
        while (!self->queue_.empty()) {
            const auto& m = self->queue_.front();
            jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, m.size());
            if (data == nullptr) break;  // full: the rest go next period
            std::memcpy(data, m.data(), m.size());
            self->queue_.pop_front();
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::mutex mutex_;
    std::deque<std::vector<unsigned char>> queue_;
};

}  // namespace ks_test
