/*
 * Lists and opens MIDI ports through RtMidi, choosing one system API for the whole process on
 * first need. Listing makes a short-lived client per call, reads the port names and, through JACK,
 * spaces out its tries after failures. Opening an input or output through the ALSA sequencer looks
 * the port up again by name and hands the RtMidi client to an owner object, which closes it when
 * destroyed. Through JACK, opening goes to the separate JACK connections instead. Incoming
 * messages run from RtMidi's driver thread through a static function into the caller's callback,
 * with a running time stamp added.
 */
#include "control/midi/port_layer.hpp"

#include "control/midi/jack_ports.hpp"
#include "control/midi/scan_backoff.hpp"

#include <RtMidi.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace ks_control::midi {

namespace {

// The API that works here: the ALSA sequencer when it opens, else JACK.
RtMidi::Api pick_api(const std::string& client) {
    // The choice is made once and kept for the life of the process, so only the first caller's
    // client name is used for the probe. A sequencer that turns up later is not noticed.
    static std::once_flag once;
    static RtMidi::Api api = RtMidi::UNIX_JACK;
    std::call_once(once, [&] {
        try {
            // Making the client is the whole test: RtMidi throws when it can't open the sequencer.
            // The probe ends with this block, before any real client uses the API.
            RtMidiIn probe(RtMidi::LINUX_ALSA, client + " probe");
            api = RtMidi::LINUX_ALSA;
        } catch (const RtMidiError&) {
            api = RtMidi::UNIX_JACK;
        }
    });
    return api;
}

void quiet(RtMidiError::Type, const std::string&, void*) {}

}  // namespace

// The mutex is a function-local static, made on first use, so it doesn't depend on the order in
// which other files' globals are set up. It is not recursive: code that holds it must not destroy
// a connection, since the destructors here take it too.
std::mutex& client_lock() {
    static std::mutex m;
    return m;
}

namespace {

// What the driver's callback needs between messages. It lives on the heap, owned beside the RtMidi
// client, because RtMidi keeps a plain pointer to it.
struct InputState {
    InputCallback callback;
    // Seconds since the port's first message, summed from RtMidi's deltas.
    double elapsed = 0.0;
    bool first = true;
};

// Owns an open output client. Only closing takes client_lock(); sending neither makes nor ends a
// client and goes without it.
class RtOutput final : public OutputConnection {
  public:
    explicit RtOutput(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}
    ~RtOutput() override {
        const std::lock_guard lock(client_lock());
        // An exception that left a destructor would end the program, so a failed close is dropped
        // here.
        try {
            out_->closePort();
        } catch (const RtMidiError&) {
        }
        // Ends the client while the lock is still held. Left to the member's own destruction, it
        // would happen after the lock guard had gone.
        out_.reset();
    }
    std::expected<void, std::string> send(std::span<const std::uint8_t> message) override {
        try {
            out_->sendMessage(message.data(), message.size());
            return {};
        } catch (const RtMidiError& e) {
            return std::unexpected(e.getMessage());
        }
    }

  private:
    std::unique_ptr<RtMidiOut> out_;
};

// The layer itself. It holds no open connections: each one belongs to the caller who opened it,
// and may outlive the layer.
class RtLayer final : public PortLayer {
  public:
    explicit RtLayer(std::string client) : client_(std::move(client)) {}

    std::vector<PortInfo> inputs() override {
        bool answered = true;
        auto listed = scan<RtMidiIn>(input_tries_, answered);
        // Stored apart from the list so that inputs_answered() can be read from another thread
        // without waiting for a scan that holds the lock.
        inputs_answered_.store(answered);
        return listed;
    }
    std::vector<PortInfo> outputs() override {
        // Needed only to satisfy scan(); the interface reports the answer for inputs alone.
        bool answered = true;
        return scan<RtMidiOut>(output_tries_, answered);
    }
    bool inputs_answered() const override { return inputs_answered_.load(); }

    // Through JACK the connections are the program's own clients, which
    // notice when the server drops them (RtMidi's never hear of it).
    std::expected<std::unique_ptr<InputConnection>, std::string> open_input(
        const PortInfo& port, InputCallback callback) override {
        if (api() == RtMidi::UNIX_JACK)
            return open_jack_input(client_ + " in", port.name, std::move(callback));
        const std::lock_guard lock(client_lock());
        try {
            auto in = std::make_unique<RtMidiIn>(api(), client_ + " in", 1024);
            // Port numbers shift as devices come and go, so the index is looked up on the very
            // client that opens the port. A number kept from an earlier listing could open another
            // device.
            const auto index = find(*in, port);
            if (!index) return std::unexpected(std::string("the device went away"));
            auto state = std::make_unique<InputState>();
            state->callback = std::move(callback);
            // The arguments are system exclusive, timing and active sensing: timing messages are
            // let through, the other two are dropped.
            in->ignoreTypes(true, false, true);
            // Set before the port opens, so the first message already finds its callback. Moving
            // the unique_ptr later leaves the state's address unchanged.
            in->setCallback(&RtLayer::on_message, state.get());
            in->openPort(*index, "in");
            return std::unique_ptr<InputConnection>(
                new RtInputOwner(std::move(in), std::move(state)));
        } catch (const RtMidiError& e) {
            return std::unexpected(e.getMessage());
        }
    }

    std::expected<std::unique_ptr<OutputConnection>, std::string> open_output(
        const PortInfo& port) override {
        if (api() == RtMidi::UNIX_JACK) return open_jack_output(client_ + " out", port.name);
        const std::lock_guard lock(client_lock());
        try {
            auto out = std::make_unique<RtMidiOut>(api(), client_ + " out");
            const auto index = find(*out, port);
            if (!index) return std::unexpected(std::string("the device went away"));
            out->openPort(*index, "out");
            return std::unique_ptr<OutputConnection>(new RtOutput(std::move(out)));
        } catch (const RtMidiError& e) {
            return std::unexpected(e.getMessage());
        }
    }

  private:
    class RtInputOwner final : public InputConnection {
      public:
        RtInputOwner(std::unique_ptr<RtMidiIn> in, std::unique_ptr<InputState> state)
            : in_(std::move(in)), state_(std::move(state)) {}
        // Closing comes first so that no new messages arrive, then the callback is taken off, then
        // the client ends, all under the lock.
        ~RtInputOwner() override {
            const std::lock_guard lock(client_lock());
            try {
                in_->closePort();
                in_->cancelCallback();
            } catch (const RtMidiError&) {
            }
            // The client ends before the state its callback reads.
            in_.reset();
        }

      private:
        // Members are destroyed in reverse order, which would free the state before the client.
        // That is why the destructor resets this one by hand.
        std::unique_ptr<RtMidiIn> in_;
        std::unique_ptr<InputState> state_;
    };

    static void on_message(double delta, std::vector<unsigned char>* message, void* user) {
        auto* state = static_cast<InputState*>(user);
        if (message == nullptr) return;
        // RtMidi gives the time since the previous message; summed, it is a
        // stamp on the driver's clock from the port's first message (which
        // itself has none).
        std::uint64_t stamp = 0;
        // The first message keeps stamp 0, meaning none. With later deltas of 0.5 s and 0.25 s the
        // stamps are 500000 and 750000.
        if (state->first) {
            state->first = false;
        } else {
            if (delta > 0) state->elapsed += delta;
            stamp = static_cast<std::uint64_t>(state->elapsed * 1e6);
            // A message that follows the first at once would also come to 0 and read as having no
            // stamp, so it gets 1 microsecond.
            if (stamp == 0) stamp = 1;
        }
        // The span points into the vector RtMidi passed in, so the callback must copy whatever it
        // wants to keep.
        state->callback(stamp, std::span<const std::uint8_t>(message->data(), message->size()));
    }

    RtMidi::Api api() { return pick_api(client_); }

    std::atomic<bool> inputs_answered_{true};

    // Lists the ports of one side; `answered` says whether the system's
    // MIDI service was reached. Through JACK, a server that did not answer
    // is tried again only as `tries` allows (and counts as not answering
    // until then).
    template <class Side>
    std::vector<PortInfo> scan(ScanBackoff& tries, bool& answered) {
        // Declared before the client below, so the lock outlives it and covers its end as well as
        // its making.
        const std::lock_guard lock(client_lock());
        const bool jack = api() == RtMidi::UNIX_JACK;
        const auto now = ScanBackoff::Clock::now();
        answered = false;
        // Too early for another try: the empty list goes back with `answered` false, so the caller
        // can tell it from a system without ports.
        if (jack && !tries.due(now)) return {};
        try {
            Side side(api(), client_ + " scan");
            bool refused = false;
            // A missing JACK server is reported through this callback, not necessarily by an
            // exception, so both ways are counted as a failed try.
            side.setErrorCallback(&note_refusal, &refused);
            std::vector<PortInfo> listed = list(side);
            if (jack) tries.tried(now, !refused);
            answered = !refused;
            return listed;
        } catch (const RtMidiError&) {
            if (jack) tries.tried(now, false);
            return {};
        }
    }

    // RtMidi's JACK client says so when it finds no server to connect to.
    static void note_refusal(RtMidiError::Type, const std::string& text, void* user) {
        if (text.find("JACK server not running") != std::string::npos)
            *static_cast<bool*>(user) = true;
    }

    // Matches by prefix because the layer's clients add endings such as " in", " out" and " scan"
    // to the name. An empty client name would match every port and leave the lists empty.
    bool own(const std::string& name) const { return name.starts_with(client_); }

    template <class Side>
    std::vector<PortInfo> list(Side& side) {
        std::vector<PortInfo> out;
        const unsigned n = side.getPortCount();
        for (unsigned i = 0; i < n; ++i) {
            std::string name = side.getPortName(i);
            if (name.empty() || own(name)) continue;
            out.push_back({name, name});
        }
        return out;
    }

    template <class Side>
    std::optional<unsigned> find(Side& side, const PortInfo& port) {
        side.setErrorCallback(&quiet);
        const unsigned n = side.getPortCount();
        for (unsigned i = 0; i < n; ++i)
            if (side.getPortName(i) == port.name) return i;
        return std::nullopt;
    }

    std::string client_;
    // Inputs and outputs are spaced out separately, so a failed look for one side doesn't delay
    // the other.
    ScanBackoff input_tries_;   // under client_lock()
    ScanBackoff output_tries_;  // under client_lock()
};

}  // namespace

std::shared_ptr<PortLayer> rtmidi_layer(std::string client) {
    return std::make_shared<RtLayer>(std::move(client));
}

}  // namespace ks_control::midi
