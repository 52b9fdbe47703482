#pragma once
// MIDI input port numbers for the run and the live controller state that
// instruments read without locks.
//
// Port numbers: 1-253 are the port names in the order they were first
// numbered this run; 0 is shared by every port after the first 253 names
// (no instrument reads it as its own); 255 is never given by the numbering,
// and messages recorded under it stay out of the any-port state.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::live {

// Names that get a number of their own in one run.
inline constexpr std::size_t MAX_NUMBERED_PORTS = 253;
// Port number whose messages are kept out of the any-port state.
inline constexpr std::uint8_t PRIVATE_PORT = 255;

// The numbering of port names. One process-wide instance serves
// input_port_id(); separate instances exist only for tests.
class PortNumbering {
  public:
    std::uint8_t id(std::string_view port_name);

  private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

// The port's number for this run (see above). Logs a warning each time a
// name beyond the first 253 asks.
std::uint8_t input_port_id(std::string_view port_name);

// A run-independent, never-zero key of a port name: SipHash-1-3 with both
// keys 0 over the name's bytes and one 0xFF byte, lowest bit set.
std::uint64_t port_key(std::string_view port_name);


// Latest controller values. Each field is one 32-bit word stored and loaded
// whole; a record is not updated as a unit.
struct ControllerRecord {
    std::atomic<float> modulation{0.0f};  // control change 1, value / 127
    std::atomic<float> pressure{0.0f};    // channel pressure, value / 127
    std::atomic<float> bend{0.0f};        // pitch bend, -1 ... 8191/8192
    std::atomic<float> timbre{0.0f};      // control change 74, value / 127
};
static_assert(std::atomic<float>::is_always_lock_free);

struct ControllerTables {
    // [port][0]: latest on any channel of the port; [port][1 + n]: channel n.
    std::array<std::array<ControllerRecord, 17>, 256> per_port;
    // [port][key]: polyphonic key pressure, value / 127.
    std::array<std::array<std::atomic<float>, 128>, 256> per_port_key_pressure;
    // [n]: channel n of any port; [16]: latest on any channel of any port.
    std::array<ControllerRecord, 17> any_port;
    std::array<std::atomic<float>, 128> any_port_key_pressure;
};

// The process-wide tables, all zero at start. Readers load from them
// directly (relaxed loads suffice).
ControllerTables& controller_tables();

// Records a key pressure, modulation (CC 1), timbre (CC 74), channel
// pressure or pitch bend message of `port` into the process-wide tables.
// True when the message was recorded. Lock-free and allocation-free.
bool record_controller(std::span<const std::uint8_t> message, std::uint8_t port);

// The same into given tables.
bool record_controller(ControllerTables& tables, std::span<const std::uint8_t> message,
                       std::uint8_t port);

}  // namespace ks_core::live
