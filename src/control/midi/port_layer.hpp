#pragma once
// The MIDI port layer the input and output threads work through: listing
// ports with a device identity, opening an input with a per-message
// callback, opening and sending on an output. `rtmidi_layer` is the real one
// (the ALSA sequencer through RtMidi where the machine has one, else JACK
// MIDI, whose connections are JACK clients of the program's own that notice
// when the server drops them); tests may give their own.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace ks_control::midi {

struct PortInfo {
    std::string name;
    // Tells two devices of one name apart: the system's address of the port.
    std::string identity;

    bool operator==(const PortInfo&) const = default;
};

// Called on the driver's thread for each message, with the driver's time
// stamp in microseconds (0 when it gives none).
using InputCallback = std::function<void(std::uint64_t stamp_us, std::span<const std::uint8_t>)>;

class InputConnection {
  public:
    virtual ~InputConnection() = default;  // closes the port
    // True once the system let go of this connection while the port is
    // still there: a JACK server that dropped the program's client (after a
    // stall longer than its client timeout), or that went away. Nothing
    // arrives on it any more; it is to be closed and opened again.
    virtual bool lost() const { return false; }
};

class OutputConnection {
  public:
    virtual ~OutputConnection() = default;  // resets and closes the port
    virtual std::expected<void, std::string> send(std::span<const std::uint8_t> message) = 0;
    // As InputConnection::lost: what is sent goes nowhere any more.
    virtual bool lost() const { return false; }
};

class PortLayer {
  public:
    virtual ~PortLayer() = default;
    virtual std::vector<PortInfo> inputs() = 0;
    virtual std::vector<PortInfo> outputs() = 0;
    // Whether the last inputs() reached the system's MIDI service. False
    // when it could not (a JACK server that does not answer): an open input
    // that listing leaves out went with the server, it was not unplugged.
    virtual bool inputs_answered() const { return true; }
    // System-exclusive and active-sensing messages are filtered out.
    virtual std::expected<std::unique_ptr<InputConnection>, std::string> open_input(
        const PortInfo& port, InputCallback callback) = 0;
    virtual std::expected<std::unique_ptr<OutputConnection>, std::string> open_output(
        const PortInfo& port) = 0;
};

// The system's MIDI ports through RtMidi. `client` names this program's
// connections where the system shows them (JACK clients, sequencer clients);
// ports of clients with that name start are never listed, so the program
// never hears its own outputs.
std::shared_ptr<PortLayer> rtmidi_layer(std::string client = "KestrunePlayer");

// Held while a MIDI client of this process is made, opened, listed, closed
// or ended: JACK's client library can hang a client's activation made while
// another thread of the process makes a client, and the input and output
// threads each make theirs. Code that makes RtMidi clients of its own beside
// the layer's (a test's controller) takes it too.
std::mutex& client_lock();

}  // namespace ks_control::midi
