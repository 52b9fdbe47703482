/*
 * Hands out run-local port numbers and stores the latest MIDI controller values in tables of
 * atomics. A port name becomes a number through a mutex-guarded list, and that number then picks
 * the row that record_controller writes. Recording takes no lock, so the slots written for one
 * message can be seen half updated.
 */
#include "core/live.hpp"

#include "core/logging.hpp"
#include "core/siphash.hpp"

namespace ks_core::live {

namespace {

void warn_no_number(std::string_view port_name) {
    logging::module<"ks_core::live">().warn("MIDI input {}: more than {} ports this run, so no instrument can be given it alone",
             port_name, MAX_NUMBERED_PORTS);
}

}  // namespace

// Forcing the lowest bit rules out a zero key, at the price that two hashes differing only in that
// bit give the same key.
std::uint64_t port_key(std::string_view port_name) {
    std::vector<std::uint8_t> bytes(port_name.begin(), port_name.end());
    bytes.push_back(0xFF);
    return siphash13(0, 0, bytes) | 1;
}

std::uint8_t PortNumbering::id(std::string_view port_name) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // Position plus one: the first name gets 1, which leaves 0 for names that found no place.
        // Names are never removed, so a number stays valid for the life of the instance.
        if (names_[i] == port_name) return static_cast<std::uint8_t>(i + 1);
    }
    if (names_.size() < MAX_NUMBERED_PORTS) {
        names_.emplace_back(port_name);
        return static_cast<std::uint8_t>(names_.size());
    }
    warn_no_number(port_name);
    return 0;
}

std::uint8_t input_port_id(std::string_view port_name) {
    static PortNumbering numbering;
    return numbering.id(port_name);
}

ControllerTables& controller_tables() {
    // Constant initialization means the tables are ready before any code runs, so the first call
    // has no set-up to wait for.
    static constinit ControllerTables tables{};
    return tables;
}

bool record_controller(std::span<const std::uint8_t> message, std::uint8_t port) {
    return record_controller(controller_tables(), message, port);
}

bool record_controller(ControllerTables& tables, std::span<const std::uint8_t> message,
                       std::uint8_t port) {
    if (message.empty()) return false;
    const std::uint8_t status = message[0];
    // Lets through 0xA0 to 0xEF: a note-on such as 0x90 and system messages such as 0xF8 are
    // refused before any table is touched.
    if (status < 0xA0 || status >= 0xF0) return false;
    // A data byte that is missing counts as 0, and the mask keeps d1 and d2 within 0 to 127, so d1
    // is a valid key index.
    const std::uint8_t d1 = message.size() > 1 ? message[1] & 0x7F : 0;
    const std::uint8_t d2 = message.size() > 2 ? message[2] & 0x7F : 0;
    const unsigned channel = status & 0x0F;
    constexpr auto relaxed = std::memory_order_relaxed;

    std::atomic<float> ControllerRecord::*field = nullptr;
    float value = 0.0f;
    switch (status >> 4) {
        case 0xA: {
            const float pressure = d2 / 127.0f;
            tables.per_port_key_pressure[port][d1].store(pressure, relaxed);
            if (port != PRIVATE_PORT) tables.any_port_key_pressure[d1].store(pressure, relaxed);
            return true;
        }
        case 0xB:
            if (d1 == 1) {
                field = &ControllerRecord::modulation;
            } else if (d1 == 74) {
                field = &ControllerRecord::timbre;
            } else {
                return false;
            }
            value = d2 / 127.0f;
            break;
        case 0xD:
            field = &ControllerRecord::pressure;
            value = d1 / 127.0f;
            break;
        case 0xE:
            field = &ControllerRecord::bend;
            // Two 7-bit halves, low one first: 0 and 64 give 8192 and so 0.0, 0 and 0 give -1.0,
            // 127 and 127 give 16383 and so 8191/8192.
            value = (static_cast<float>(d2 * 128 + d1) - 8192.0f) / 8192.0f;
            break;
        default:  // 0xC, program change
            return false;
    }
    (tables.per_port[port][channel + 1].*field).store(value, relaxed);
    (tables.per_port[port][0].*field).store(value, relaxed);
    // Here the channel is the index itself and 16 is the shared slot, unlike per_port, where slot
    // 0 is shared and channels are shifted by one.
    if (port != PRIVATE_PORT) {
        (tables.any_port[channel].*field).store(value, relaxed);
        (tables.any_port[16].*field).store(value, relaxed);
    }
    return true;
}

}  // namespace ks_core::live
