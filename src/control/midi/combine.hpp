#pragma once
// Combination of 14-bit MIDI values: 14-bit controller pairs (MSB n, LSB
// n + 32), NRPN data entry and steps, and pitch bend.
//
// A first half waits up to 5 ms for its partner; a half left alone is
// completed with the other half's last value, by the next first half or by
// `flush_stale` once it is older than 5 ms. The learn analysis replays its
// captured messages through the same decoder.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/records/midi_settings.hpp"

namespace ks_control::midi {

// One eligible mapping (enabled, 14-bit kind, not a jog target).
struct PairingKey {
    std::string port;
    ks_core::settings::MidiControl control;
    std::uint8_t channel = 0;
    bool lsb_first = false;
};
bool same_keys(const std::vector<PairingKey>& a, const std::vector<PairingKey>& b);

// The keys of the mappings that take part in combination, in mapping order.
std::vector<PairingKey> pairing_keys(const std::vector<ks_core::settings::MidiMapping>& mappings);

struct CombinedValue {
    std::string port;
    bool is_steps = false;
    std::uint16_t value = 0;  // 14-bit value
    std::int32_t steps = 0;   // signed step count
    std::uint64_t time = 0;
    ks_core::settings::MidiControl control;  // cc14 (MSB number), nrpn (parameter), pitch_bend
    std::uint8_t channel = 0;
};

// A first half older than this (in ns) no longer pairs.
inline constexpr std::uint64_t PAIR_WINDOW_NS = 5'000'000;

class Combiner {
  public:
    // Keeps all state when `keys` equal the stored keys; otherwise rebuilds
    // the per-port state (pending halves and stored values are lost).
    // Returns whether it rebuilt.
    bool refresh(const std::vector<PairingKey>& keys);

    // One channel message of `port` (a port without keys produces nothing).
    void on_message(const std::string& port, std::uint8_t status, std::uint8_t d1, std::uint8_t d2,
                    std::uint64_t time, std::vector<CombinedValue>& out);

    // Completes the halves that waited more than 5 ms at `now`; with
    // `all`, every waiting half whatever its age.
    void flush_stale(std::uint64_t now, std::vector<CombinedValue>& out, bool all = false);

    // Some half still waits for its partner.
    bool pending() const;

  private:
    struct Half {
        std::uint8_t value = 0;
        std::uint64_t time = 0;
    };
    struct Pair {  // two 7-bit halves making one 14-bit value
        std::optional<Half> pending;
        std::uint8_t msb = 0;
        std::uint8_t lsb = 0;
        void store(const Half& h, bool is_msb) { (is_msb ? msb : lsb) = h.value; }
        std::uint16_t value() const { return static_cast<std::uint16_t>(msb * 128 + lsb); }
    };
    struct Cc14Pair {
        bool lsb_first = false;
        std::uint8_t channel = 0;
        std::uint8_t msb_number = 0;
        Pair pair;
    };
    struct NrpnKey {
        std::uint16_t number = 0;
        std::uint8_t channel = 0;
        bool lsb_first = false;
    };
    struct NrpnChannel {
        Pair data;
        bool selected = false;
        std::uint8_t param_msb = 0;
        std::uint8_t param_lsb = 0;
        std::uint16_t param() const { return static_cast<std::uint16_t>(param_msb * 128 + param_lsb); }
    };
    struct PortPairing {
        std::string port;
        std::vector<Cc14Pair> pairs;
        std::vector<NrpnKey> nrpn_keys;
        NrpnChannel nrpn[16];
        bool pitch_bend[16] = {};
    };

    static void feed_pair(Pair& p, bool is_msb, bool first_half, std::uint8_t v, std::uint64_t time,
                          const std::function<void(std::uint16_t, std::uint64_t)>& emit);
    const NrpnKey* nrpn_key(const PortPairing& pp, std::uint8_t channel, std::uint16_t number) const;
    void flush_nrpn(PortPairing& pp, std::uint8_t channel, std::vector<CombinedValue>& out);

    std::vector<PairingKey> keys_;
    std::vector<PortPairing> ports_;
};

}  // namespace ks_control::midi
