/*
 * Gathers the MIDI messages that together carry one 14-bit value and appends finished
 * CombinedValue records to the caller's vector. `refresh` turns the pairing keys into a table per
 * port, and must run before messages are fed so that the table fits the current mappings.
 * `on_message` looks its message up there, parks the half expected first and emits when the
 * partner arrives. `flush_stale` finishes halves whose partner stayed away, so it has to be called
 * repeatedly; `pending` tells whether another round is due.
 */
#include "control/midi/combine.hpp"

#include "control/midi/targets.hpp"

namespace ks_control::midi {

using ks_core::settings::MidiControl;
using ks_core::settings::MidiControlKind;
using ks_core::settings::MidiMapping;

namespace {

bool same_key(const PairingKey& a, const PairingKey& b) {
    if (a.port != b.port || a.channel != b.channel || a.control.kind != b.control.kind ||
        a.lsb_first != b.lsb_first)
        return false;
    // Pitch bend exists once per channel, so two such keys that differ only in their number count
    // as equal.
    return a.control.kind == MidiControlKind::PitchBend || a.control.number == b.control.number;
}

// b − a in ns, 0 when a lies after b.
std::uint64_t age(std::uint64_t a, std::uint64_t b) { return b > a ? b - a : 0; }

}  // namespace

// The comparison goes by position: the same keys in another order count as different and make
// `refresh` rebuild.
bool same_keys(const std::vector<PairingKey>& a, const std::vector<PairingKey>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_key(a[i], b[i])) return false;
    return true;
}

std::vector<PairingKey> pairing_keys(const std::vector<MidiMapping>& mappings) {
    std::vector<PairingKey> keys;
    for (const MidiMapping& m : mappings) {
        const auto k = m.control.kind;
        if (!m.enabled || is_jog_target(m.target)) continue;
        if (k != MidiControlKind::Cc14 && k != MidiControlKind::Nrpn &&
            k != MidiControlKind::PitchBend)
            continue;
        // The channel is cut to 0..15 because `refresh` uses it as an index into the 16-entry
        // arrays of a port.
        keys.push_back({m.port, m.control, static_cast<std::uint8_t>(m.channel & 0x0F), m.lsb_first});
    }
    return keys;
}

bool Combiner::refresh(const std::vector<PairingKey>& keys) {
    if (same_keys(keys, keys_)) return false;
    keys_ = keys;
    ports_.clear();
    for (const PairingKey& k : keys_) {
        PortPairing* pp = nullptr;
        for (auto& p : ports_)
            if (p.port == k.port) pp = &p;
        if (pp == nullptr) {
            ports_.emplace_back();
            pp = &ports_.back();
            pp->port = k.port;
        }
        switch (k.control.kind) {
            case MidiControlKind::Cc14: {
                // The LSB partner is number + 32, so an MSB number must lie in 0..31; a larger one
                // gets no pair and produces nothing.
                if (k.control.number >= 32) break;
                // One pair per channel and controller. A second pair would emit every value twice,
                // while `matching_mappings` already hands one value to all mappings that match it.
                // When keys disagree on `lsb_first`, the earliest mapping decides.
                bool found = false;
                for (const auto& pair : pp->pairs)
                    found |= pair.channel == k.channel && pair.msb_number == k.control.number;
                if (!found)
                    pp->pairs.push_back({k.lsb_first, k.channel,
                                         static_cast<std::uint8_t>(k.control.number), {}});
                break;
            }
            case MidiControlKind::Nrpn: {
                // Cut to 14 bits, the range that `param()` can reach from two 7-bit bytes.
                const std::uint16_t n = k.control.number & 0x3FFF;
                if (nrpn_key(*pp, k.channel, n) == nullptr)
                    pp->nrpn_keys.push_back({n, k.channel, k.lsb_first});
                break;
            }
            case MidiControlKind::PitchBend:
                pp->pitch_bend[k.channel] = true;
                break;
            default:
                break;
        }
    }
    return true;
}

const Combiner::NrpnKey* Combiner::nrpn_key(const PortPairing& pp, std::uint8_t channel,
                                            std::uint16_t number) const {
    for (const auto& k : pp.nrpn_keys)
        if (k.channel == channel && k.number == number) return &k;
    return nullptr;
}

// Emits up to two values per call. With the MSB expected first, MSB 64 at 0 ms is parked; LSB 5 at
// 1 ms then gives 64 * 128 + 5 = 8197. If that LSB comes at 6 ms instead, the late MSB is emitted
// first with the old LSB (8192 if that was 0) and its own time, then 8197 follows.
void Combiner::feed_pair(Pair& p, bool is_msb, bool first_half, std::uint8_t v, std::uint64_t time,
                         const std::function<void(std::uint16_t, std::uint64_t)>& emit) {
    if (p.pending) {
        const Half waiting = *p.pending;
        p.pending.reset();
        // The waiting half is always a first half, so it sits in the slot
        // opposite to a second half's.
        const bool waiting_is_msb = first_half ? is_msb : !is_msb;
        p.store(waiting, waiting_is_msb);
        if (first_half || age(waiting.time, time) > PAIR_WINDOW_NS) emit(p.value(), waiting.time);
    }
    if (first_half) {
        p.pending = Half{v, time};
        return;
    }
    // A second half needs no waiting partner: it joins the stored other half. After 8197, LSB 6
    // alone gives 8198.
    p.store(Half{v, time}, is_msb);
    emit(p.value(), time);
}

// Completes the waiting half of the selected parameter whatever its age, so callers test the
// window themselves. It reads the number from the channel state and therefore has to run before
// that number changes.
void Combiner::flush_nrpn(PortPairing& pp, std::uint8_t ch, std::vector<CombinedValue>& out) {
    NrpnChannel& st = pp.nrpn[ch];
    if (!st.data.pending) return;
    const NrpnKey* key = nrpn_key(pp, ch, st.param());
    if (key == nullptr) return;
    const Half h = *st.data.pending;
    st.data.pending.reset();
    // Only the half expected first ever waits: the MSB, unless the key says `lsb_first`.
    st.data.store(h, !key->lsb_first);
    out.push_back({pp.port, false, st.data.value(), 0, h.time,
                   MidiControl{MidiControlKind::Nrpn, st.param()}, ch});
}

void Combiner::on_message(const std::string& port, std::uint8_t status, std::uint8_t d1,
                          std::uint8_t d2, std::uint64_t time, std::vector<CombinedValue>& out) {
    PortPairing* pp = nullptr;
    for (auto& p : ports_)
        if (p.port == port) pp = &p;
    if (pp == nullptr) return;
    const std::uint8_t ch = status & 0x0F;
    const std::uint8_t kind = status & 0xF0;
    // Both data bytes are held to 7 bits, which keeps combined values within 0..16383.
    d1 &= 0x7F;
    d2 &= 0x7F;
    // Pitch bend carries both halves in one message, LSB first, so nothing waits: d1 = 0 and d2 =
    // 64 give the centre, 8192.
    if (kind == 0xE0) {
        if (pp->pitch_bend[ch])
            out.push_back({port, false, static_cast<std::uint16_t>(d2 * 128 + d1), 0, time,
                           MidiControl{MidiControlKind::PitchBend, 0}, ch});
        return;
    }
    if (kind != 0xB0) return;
    const std::uint8_t c = d1;
    const std::uint8_t v = d2;

    // There is no return after a match, since a controller can serve twice: 6 and 38 form the cc14
    // pair numbered 6 and are also the NRPN data entry handled below.
    for (auto& pair : pp->pairs) {
        if (pair.channel != ch) continue;
        const std::uint8_t m = pair.msb_number;
        if (c != m && c != m + 32) continue;
        const bool is_msb = c == m;
        const bool first = is_msb != pair.lsb_first;
        feed_pair(pair.pair, is_msb, first, v, time, [&](std::uint16_t value, std::uint64_t t) {
            out.push_back({port, false, value, 0, t, MidiControl{MidiControlKind::Cc14, m}, ch});
        });
    }

    bool channel_has_key = false;
    for (const auto& k : pp->nrpn_keys) channel_has_key |= k.channel == ch;
    if (!channel_has_key) return;
    NrpnChannel& st = pp->nrpn[ch];
    switch (c) {
        case 99:
        case 98: {
            const std::uint8_t new_msb = c == 99 ? v : st.param_msb;
            const std::uint8_t new_lsb = c == 98 ? v : st.param_lsb;
            const auto number = static_cast<std::uint16_t>(new_msb * 128 + new_lsb);
            // Selecting another parameter finishes the old one's waiting half under its old
            // number, then clears the data so that no half of the old value leaks into the new
            // one. Sending the same number again keeps the data. Number 300 arrives as 99 = 2 and
            // 98 = 44, since 2 * 128 + 44 = 300.
            if (number != st.param()) {
                flush_nrpn(*pp, ch, out);
                st.data.pending.reset();
                st.data.msb = 0;
                st.data.lsb = 0;
            }
            st.param_msb = new_msb;
            st.param_lsb = new_lsb;
            st.selected = true;
            break;
        }
        // These select a registered parameter. Data entry after them belongs to it, so it is
        // ignored here until 98 or 99 selects an NRPN again.
        case 101:
        case 100:
            flush_nrpn(*pp, ch, out);
            st.data.pending.reset();
            st.selected = false;
            break;
        case 6:
        case 38: {
            if (!st.selected) break;
            const NrpnKey* key = nrpn_key(*pp, ch, st.param());
            if (key == nullptr) break;
            const bool is_msb = c == 6;
            const bool first = is_msb != key->lsb_first;
            const std::uint16_t number = st.param();
            feed_pair(st.data, is_msb, first, v, time, [&](std::uint16_t value, std::uint64_t t) {
                out.push_back(
                    {port, false, value, 0, t, MidiControl{MidiControlKind::Nrpn, number}, ch});
            });
            break;
        }
        case 96:
        case 97: {
            if (!st.selected || nrpn_key(*pp, ch, st.param()) == nullptr) break;
            // A value of 1..126 is the number of steps; 0 and 127 count as one. Controller 97
            // turns the sign: 3 gives -3, 127 gives -1.
            std::int32_t n = (v >= 1 && v <= 126) ? v : 1;
            if (c == 97) n = -n;
            out.push_back({port, true, 0, n, time, MidiControl{MidiControlKind::Nrpn, st.param()},
                           ch});
            break;
        }
        default:
            break;
    }
}

void Combiner::flush_stale(std::uint64_t now, std::vector<CombinedValue>& out, bool all) {
    for (auto& pp : ports_) {
        for (auto& pair : pp.pairs) {
            if (!pair.pair.pending) continue;
            const Half h = *pair.pair.pending;
            // A half exactly 5 ms old still waits, the same limit that `feed_pair` applies.
            if (!all && age(h.time, now) <= PAIR_WINDOW_NS) continue;
            pair.pair.pending.reset();
            pair.pair.store(h, !pair.lsb_first);
            out.push_back({pp.port, false, pair.pair.value(), 0, h.time,
                           MidiControl{MidiControlKind::Cc14, pair.msb_number}, pair.channel});
        }
        for (std::uint8_t ch = 0; ch < 16; ++ch) {
            const auto& pending = pp.nrpn[ch].data.pending;
            if (!pending) continue;
            if (!all && age(pending->time, now) <= PAIR_WINDOW_NS) continue;
            flush_nrpn(pp, ch, out);
        }
    }
}

bool Combiner::pending() const {
    for (const auto& pp : ports_) {
        for (const auto& pair : pp.pairs)
            if (pair.pair.pending) return true;
        // `flush_nrpn` leaves a half alone when its parameter has no key, so counting such a half
        // would report work that never gets done. The channel is the element's position in the
        // array.
        for (const auto& st : pp.nrpn)
            if (st.data.pending && nrpn_key(pp, static_cast<std::uint8_t>(&st - pp.nrpn),
                                            st.param()) != nullptr)
                return true;
    }
    return false;
}

}  // namespace ks_control::midi
