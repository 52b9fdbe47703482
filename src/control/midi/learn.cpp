/*
 * Turns a short burst of MIDI messages into a mapping. record_learn_message gathers messages from
 * one port, and learn() lets the first usable one decide the control, replaying the burst through
 * a Combiner where values are made of several messages. For a target learn, complete_learn then
 * picks the mode with one of the guess functions, and add_learned_mapping puts the result in the
 * list. A row learn uses row_learn_decides to see whether it must wait for more messages, and
 * fills an existing row from the same Learned result.
 */
#include "control/midi/learn.hpp"

#include <algorithm>

#include "control/midi/combine.hpp"
#include "control/midi/targets.hpp"

namespace ks_control::midi {

using namespace ks_core::settings;

bool record_learn_message(LearnCapture& capture, const MidiEvent& event, bool accept_notes,
                          bool accept_pitch_bend, std::uint64_t now) {
    const std::uint8_t kind = event.bytes[0] & 0xF0;
    // A note-on with velocity 0 is MIDI's other form of note-off, so releasing a key is not
    // captured.
    const bool take = kind == 0xB0 || (kind == 0x90 && accept_notes && event.bytes[2] != 0) ||
                      (kind == 0xE0 && accept_pitch_bend);
    if (!take) return false;
    if (!capture.port) {
        // Only a message of an accepted kind gets this far, so a port that sends nothing but
        // refused messages cannot claim the capture.
        capture.port = event.port;
        capture.started = now;
    } else if (*capture.port != event.port) {
        return false;
    }
    if (capture.captures.size() >= LEARN_CAPTURE_MAX) return false;
    capture.captures.push_back({event.bytes[0], event.bytes[1], event.bytes[2], event.time});
    return true;
}

namespace {

// Feeds the captures through a decoder that knows only the learned control.
void replay(std::span<const Captured> captures, Learned& out) {
    Combiner combiner;
    // The port name is empty here and in on_message below; the two must agree for the combiner to
    // recognize the control.
    combiner.refresh({PairingKey{"", out.control, out.channel, out.lsb_first}});
    std::vector<CombinedValue> produced;
    for (const Captured& m : captures)
        combiner.on_message("", m.status, m.d1, m.d2, m.time, produced);
    combiner.flush_stale(0, produced, true);
    for (const CombinedValue& v : produced) {
        if (v.is_steps)
            out.steps.push_back(v.steps);
        else
            out.values.push_back(v.value);
    }
}

}  // namespace

std::optional<Learned> learn(std::span<const Captured> captures, bool allow_pitch_bend) {
    // The first usable message fixes channel, kind and number. Messages of other controls caught
    // in the same burst do not change that choice.
    const Captured* deciding = nullptr;
    for (const Captured& m : captures) {
        const std::uint8_t k = m.status & 0xF0;
        if (k == 0x90 || k == 0xB0 || (allow_pitch_bend && k == 0xE0)) {
            deciding = &m;
            break;
        }
    }
    if (deciding == nullptr) return std::nullopt;
    Learned out;
    const std::uint8_t c = deciding->status & 0x0F;
    const std::uint8_t kind = deciding->status & 0xF0;
    const std::uint8_t n = deciding->d1 & 0x7F;
    out.channel = c;
    auto on_c = [&](const Captured& m, std::uint8_t k) {
        return (m.status & 0xF0) == k && (m.status & 0x0F) == c;
    };

    if (kind == 0x90) {
        out.control = {MidiControlKind::Note, n};
        for (const Captured& m : captures)
            if (on_c(m, 0x90) && (m.d1 & 0x7F) == n) out.values.push_back(m.d2 & 0x7F);
        return out;
    }
    if (kind == 0xE0) {
        // Pitch bend has no controller number, so the number is 0.
        out.control = {MidiControlKind::PitchBend, 0};
        replay(captures, out);
        return out;
    }
    if (n == 98 || n == 99) {
        // Controllers 99 and 98 carry the high and low seven bits of an NRPN number, and a data
        // message (6, 38, 96 or 97) then applies to it. With 99 = 1 and 98 = 8 the number is 1 *
        // 128 + 8 = 136. A half that was not seen counts as 0. When no data message follows, the
        // code falls through to a plain controller 98 or 99.
        std::uint8_t msb = 0, lsb = 0;
        for (const Captured& m : captures) {
            if (!on_c(m, 0xB0)) continue;
            const std::uint8_t cc = m.d1 & 0x7F;
            if (cc == 99) msb = m.d2 & 0x7F;
            if (cc == 98) lsb = m.d2 & 0x7F;
            if (cc == 6 || cc == 38 || cc == 96 || cc == 97) {
                out.control = {MidiControlKind::Nrpn, static_cast<std::uint16_t>(msb * 128 + lsb)};
                // The first data message shows the device's order: 38 is the low half, so the low
                // half comes first.
                out.lsb_first = cc == 38;
                replay(captures, out);
                return out;
            }
        }
    } else if (n < 64) {
        // Controllers 0 to 31 can have a low half 32 higher. Whichever half came first, `m` is the
        // high one: n = 39 gives m = 7 with the partner 39.
        const std::uint8_t m = n < 32 ? n : static_cast<std::uint8_t>(n - 32);
        bool paired = false;
        for (const Captured& a : captures) {
            if (!on_c(a, 0xB0) || (a.d1 & 0x7F) != m) continue;
            for (const Captured& b : captures) {
                if (!on_c(b, 0xB0) || (b.d1 & 0x7F) != m + 32) continue;
                // The times are unsigned, so the smaller is subtracted from the larger; the halves
                // may come in either order.
                const std::uint64_t gap = a.time > b.time ? a.time - b.time : b.time - a.time;
                if (gap <= PAIR_WINDOW_NS) paired = true;
            }
            if (paired) break;
        }
        if (paired) {
            out.control = {MidiControlKind::Cc14, m};
            // The deciding message was the low half when its number is 32 or more.
            out.lsb_first = n >= 32;
            replay(captures, out);
            return out;
        }
    }
    // Reached by controllers without a partner within the window and by an NRPN selection without
    // data, as well as by ordinary controllers from 64 up.
    out.control = {MidiControlKind::Cc, n};
    out.lsb_first = false;
    for (const Captured& m : captures)
        if (on_c(m, 0xB0) && (m.d1 & 0x7F) == n) out.values.push_back(m.d2 & 0x7F);
    return out;
}

namespace {

template <class Pred>
bool all_of(std::span<const std::uint16_t> v, Pred p) {
    return std::all_of(v.begin(), v.end(), p);
}
template <class Pred>
bool any_of(std::span<const std::uint16_t> v, Pred p) {
    return std::any_of(v.begin(), v.end(), p);
}
bool in(int x, int lo, int hi) { return x >= lo && x <= hi; }

}  // namespace

// Recognizes small steps around zero. In two's complement 1 is +1 and 127 is -1; with an offset of
// 64, 65 is +1 and 63 is -1. Both ranges leave out the value for no movement, so a single 0 or 64
// makes the result Absolute, as does having fewer than two values.
ControlMode guess_mode(std::span<const std::uint16_t> values) {
    if (values.size() < 2) return ControlMode::Absolute;
    auto low = [](std::uint16_t v) { return v & 0xFF; };
    if (all_of(values, [&](auto v) { return in(low(v), 1, 4) || in(low(v), 124, 127); }))
        return ControlMode::RelativeTwos;
    if (all_of(values, [&](auto v) { return in(low(v), 60, 63) || in(low(v), 65, 68); }))
        return ControlMode::RelativeOffset;
    return ControlMode::Absolute;
}

// The same test on 14 bits with steps up to 64: 16383 is -1 and 16320 is -64 in two's complement,
// while the offset form is centred on 8192.
ControlMode guess_mode_14bit(std::span<const std::uint16_t> values) {
    if (values.size() < 2) return ControlMode::Absolute;
    if (all_of(values, [](int v) { return in(v, 1, 64) || in(v, 16320, 16383); }))
        return ControlMode::RelativeTwos;
    if (all_of(values, [](int v) { return in(v, 8128, 8191) || in(v, 8193, 8256); }))
        return ControlMode::RelativeOffset;
    return ControlMode::Absolute;
}

// A 7-bit jog control is taken to be relative, so Absolute is never returned. The encodings
// overlap and the order decides: 65 and 66 alone count as offset steps +1 and +2, while 1 together
// with 65 can only be signed, +1 and -1. Values from 1 to 31 alone, or none at all, end as
// RelativeTwos.
ControlMode guess_jog_mode(std::span<const std::uint16_t> values) {
    if (any_of(values, [](int v) { return v >= 97; }) &&
        all_of(values, [](int v) { return in(v, 97, 127) || in(v, 1, 31); }))
        return ControlMode::RelativeTwos;
    if (!values.empty() && all_of(values, [](int v) { return in(v, 33, 95); }))
        return ControlMode::RelativeOffset;
    if (any_of(values, [](int v) { return in(v, 65, 95); }) &&
        all_of(values, [](int v) { return in(v, 1, 31) || in(v, 65, 95); }))
        return ControlMode::RelativeSigned;
    return ControlMode::RelativeTwos;
}

// First finds a relative encoding whose ranges hold all values, with steps up to 2048, then checks
// whether the values look more like the position of a turning wheel. Unlike the 7-bit version, it
// can therefore return Absolute.
ControlMode guess_jog_mode_14bit(std::span<const std::uint16_t> raw) {
    std::vector<std::uint16_t> vals;
    for (auto v : raw) vals.push_back(v & 0x3FFF);
    std::span<const std::uint16_t> values(vals);
    std::optional<ControlMode> candidate;
    if (any_of(values, [](int v) { return in(v, 14336, 16383); }) &&
        all_of(values, [](int v) { return in(v, 14336, 16383) || in(v, 1, 2048); }))
        candidate = ControlMode::RelativeTwos;
    else if (!values.empty() &&
             all_of(values, [](int v) { return in(v, 6144, 8191) || in(v, 8193, 10240); }))
        candidate = ControlMode::RelativeOffset;
    else if (any_of(values, [](int v) { return in(v, 8193, 10240); }) &&
             all_of(values, [](int v) { return in(v, 1, 2048) || in(v, 8193, 10240); }))
        candidate = ControlMode::RelativeSigned;
    else if (!values.empty() && all_of(values, [](int v) { return in(v, 1, 2048); }))
        candidate = ControlMode::RelativeTwos;

    const ControlMode fallback = candidate.value_or(ControlMode::RelativeTwos);
    if (values.size() < 2) return fallback;
    std::vector<int> diffs;
    for (std::size_t i = 1; i < values.size(); ++i) {
        int d = int{values[i]} - int{values[i - 1]};
        // Wraps the difference into -8192 to 8191, so a position passing the top counts as a small
        // move: from 16380 to 4 is -16376, which becomes 8. The second addition is needed because
        // % keeps the sign of a negative number.
        d = ((d + 8192) % 16384 + 16384) % 16384 - 8192;
        // A turning wheel's position changes a little with every message. A repeated value or a
        // jump of 2048 or more speaks against a position, so the relative reading stands.
        if (d == 0 || d >= 2048 || d <= -2048) return fallback;
        diffs.push_back(d);
    }
    // The values move in small changes but fit no relative encoding, which leaves a position.
    if (!candidate) return ControlMode::Absolute;
    // Reads a value as a signed step in the candidate's encoding: 8195 is +3 as an offset step and
    // -3 as a signed one, and 16381 is -3 in two's complement.
    auto decode = [&](int v) {
        switch (*candidate) {
            case ControlMode::RelativeOffset:
                return v - 8192;
            case ControlMode::RelativeSigned:
                return v < 8192 ? (v & 8191) : -(v & 8191);
            default:
                return v < 8192 ? v : v - 16384;
        }
    };
    // Compares how unevenly the control would have moved under each reading: `a` sums the changes
    // in speed if the values are positions, `r` if they are steps. For 100, 110, 120, 130 `a` is 0
    // and `r` is 30, so Absolute wins; for 1, 2, 1, 3 `a` is 5 and `r` is 4, so the steps win. A
    // tie goes to the relative candidate. With just two values `a` is 0 and `r` is not, which
    // gives Absolute.
    long long a = 0, r = 0;
    for (std::size_t i = 1; i < diffs.size(); ++i) a += std::abs(diffs[i] - diffs[i - 1]);
    for (std::size_t i = 1; i < values.size(); ++i)
        r += std::abs(decode(values[i]) - decode(values[i - 1]));
    return a < r ? ControlMode::Absolute : *candidate;
}

// The result stays Nothing, with only the target filled in, when no message was captured or none
// decides.
LearnResult complete_learn(const LearnCapture& capture, const MidiTarget& target) {
    LearnResult result;
    result.mapping.target = target;
    if (!capture.port) return result;
    const bool c = is_continuous(target);
    // Pitch bend may decide only for a continuous target; for others it is passed over and a later
    // note or controller can decide.
    const auto learned = learn(capture.captures, c);
    if (!learned) return result;
    const bool jog = is_jog_target(target);
    const auto kind = learned->control.kind;
    // Kept for a target that is not continuous, whatever values came in.
    ControlMode mode = ControlMode::Button;
    if (c) {
        if (kind == MidiControlKind::Note) {
            result.kind = LearnResult::Kind::NeedsFader;
            return result;
        }
        if (kind == MidiControlKind::Cc)
            mode = jog ? guess_jog_mode(learned->values) : guess_mode(learned->values);
        else if (learned->values.empty())
            mode = ControlMode::RelativeTwos;
        else
            mode = jog ? guess_jog_mode_14bit(learned->values) : guess_mode_14bit(learned->values);
    }
    MidiMapping& m = result.mapping;
    m.port = *capture.port;
    m.channel = learned->channel;
    m.control = learned->control;
    m.mode = mode;
    m.comment.clear();
    m.enabled = true;
    m.lsb_first = learned->lsb_first;
    m.target = target;
    result.kind = LearnResult::Kind::Mapped;
    // Absolute is only ever chosen for a continuous target, and notes have returned by now, so the
    // seven-bit branch below serves plain controllers alone. The last captured value is used
    // because it is where the control stands now.
    if (mode == ControlMode::Absolute && !jog && !learned->values.empty()) {
        const std::uint16_t last = learned->values.back();
        if (kind == MidiControlKind::Cc14 || kind == MidiControlKind::Nrpn ||
            kind == MidiControlKind::PitchBend)
            result.apply_now = MidiValue::fourteen(last);
        else
            result.apply_now = MidiValue::seven(static_cast<std::uint8_t>(last));
    }
    return result;
}

void add_learned_mapping(std::vector<MidiMapping>& mappings, const MidiMapping& learned) {
    // `learned` must not refer to an element of `mappings`: erasing moves the elements before the
    // new one is copied in.
    std::erase_if(mappings, [&](const MidiMapping& m) {
        return m.port == learned.port && m.channel == learned.channel &&
               m.control.matches(learned.control);
    });
    mappings.push_back(learned);
}

// Says whether one message is enough. Controllers 0 to 63 may be half of a 14-bit pair, and 96 to
// 101 step or select parameter numbers, so those wait for more: 74 settles at once, while 7 waits
// in case 39 follows.
bool row_learn_decides(const Captured& first) {
    const std::uint8_t k = first.status & 0xF0;
    if (k == 0x90 || k == 0xE0) return true;
    if (k != 0xB0) return false;
    const std::uint8_t n = first.d1 & 0x7F;
    return (n >= 64 && n <= 95) || n >= 102;
}

void fill_input_row(MidiMapping& row, const std::string& port, const Learned& learned) {
    row.port = port;
    row.channel = learned.channel;
    row.control = learned.control;
    row.lsb_first = learned.lsb_first;
    const auto k = learned.control.kind;
    const bool wide = k == MidiControlKind::Cc14 || k == MidiControlKind::Nrpn ||
                      k == MidiControlKind::PitchBend;
    // Any mode other than Button is left as the row had it, and a 7-bit control leaves Button too.
    // The captured values play no part in the choice here.
    if (row.mode == ControlMode::Button && wide && is_continuous(row.target))
        row.mode = is_jog_target(row.target) ? ControlMode::RelativeTwos : ControlMode::Absolute;
}

void fill_output_row(MidiOutMapping& row, const std::string& port, const Learned& learned) {
    row.port = port;
    row.channel = learned.channel;
    // Starts from a fresh message that replaces the row's whole message, so nothing of the old one
    // is carried over.
    OutMessage msg;
    msg.number = learned.control.number;
    switch (learned.control.kind) {
        case MidiControlKind::Cc:
            msg.kind = OutMessageKind::Cc;
            break;
        case MidiControlKind::Note:
            msg.kind = OutMessageKind::Note;
            break;
        case MidiControlKind::Cc14:
            msg.kind = OutMessageKind::Cc14;
            break;
        case MidiControlKind::Nrpn:
            msg.kind = OutMessageKind::Nrpn;
            break;
        case MidiControlKind::PitchBend:
            msg.kind = OutMessageKind::PitchBend;
            msg.number = 0;
            break;
    }
    row.message = msg;
}

}  // namespace ks_control::midi
