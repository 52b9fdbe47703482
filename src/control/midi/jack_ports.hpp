#pragma once
// JACK MIDI connections of the program's own, one JACK client each: an
// input that hands every message to its callback, an output that sends
// what it is given. Each notices when the server lets go of its client (a
// server with a client timeout drops a client that stalled, and a server
// that ends drops them all) and says so through `lost()`, so the MIDI
// threads close it and open it again. Made and closed under client_lock().

#include "control/midi/port_layer.hpp"

#include <expected>
#include <memory>
#include <string>

namespace ks_control::midi {

// Opens client `client` with one input port "in" connected from the JACK
// port `source` (a full port name, "client:port"). System-exclusive and
// active-sensing messages are left out. The callback runs on the client's
// process thread with the message's time on JACK's clock in microseconds.
std::expected<std::unique_ptr<InputConnection>, std::string> open_jack_input(
    const std::string& client, const std::string& source, InputCallback callback);

// Opens client `client` with one output port "out" connected to the JACK
// port `destination`. Messages wait in a queue of their own until a
// period's buffer has room for them.
std::expected<std::unique_ptr<OutputConnection>, std::string> open_jack_output(
    const std::string& client, const std::string& destination);

}  // namespace ks_control::midi
