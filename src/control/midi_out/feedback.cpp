/*
 * Builds the MIDI bytes that show the program's state on a controller, and works out the lamp and
 * clock values to show. A mapping and a value 0..1 become bytes in encode_feedback; route_bytes
 * then either stores them in the phone's table or splits them into single messages for a queue.
 * The lamp and clock functions are plain calculations on beats and seconds. The only state changed
 * here is the phone table the caller passes in.
 */
#include "control/midi_out/feedback.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "control/midi_out/sysex_template.hpp"
#include "core/text.hpp"

namespace ks_control::midi_out {

using namespace ks_core::settings;

// lo may be above hi, which turns the direction round: from 127 to 0, v = 0.25 gives 95.
std::uint8_t seven_bit_value(std::uint8_t lo, std::uint8_t hi, double v) {
    const double s = std::round(lo + (static_cast<double>(hi) - lo) * v);
    return static_cast<std::uint8_t>(std::clamp(s, 0.0, 127.0));
}

std::optional<std::vector<std::uint8_t>> encode_feedback(const MidiOutMapping& m, double v,
                                                         std::string_view text) {
    if (m.invert) v = 1.0 - v;
    // Written as a negated comparison so that NaN becomes 0 too; a NaN must not reach the integer
    // casts below.
    if (!(v >= 0.0)) v = 0.0;
    v = std::min(v, 1.0);
    const std::uint8_t s = seven_bit_value(m.lo, m.hi, v);
    const std::uint8_t ch = m.channel & 0x0F;
    // Stretches the mapping's 7-bit limits to 14 bits: 0 to 127 covers 0 to 16383, and v = 0.5
    // gives 8192. Limits above 127 count as 127.
    auto wide = [&] {
        const double lo = std::min<int>(m.lo, 127) * 16383.0 / 127.0;
        const double hi = std::min<int>(m.hi, 127) * 16383.0 / 127.0;
        return static_cast<int>(std::clamp(std::round(lo + (hi - lo) * v), 0.0, 16383.0));
    };
    auto b = [](int x) { return static_cast<std::uint8_t>(x); };
    switch (m.message.kind) {
        case OutMessageKind::Cc:
            return std::vector<std::uint8_t>{b(0xB0 | ch), b(m.message.number & 0x7F), s};
        case OutMessageKind::Note:
            return std::vector<std::uint8_t>{b(0x90 | ch), b(m.message.number & 0x7F), s};
        case OutMessageKind::PitchBend: {
            // Pitch bend uses the full range and passes over lo and hi. The low seven bits go
            // first, unlike the pairs below: 8192 is sent as 0, 64.
            const int p = static_cast<int>(std::clamp(std::round(v * 16383.0), 0.0, 16383.0));
            return std::vector<std::uint8_t>{b(0xE0 | ch), b(p & 0x7F), b(p >> 7)};
        }
        case OutMessageKind::Cc14: {
            const int p = wide();
            // The low half goes to the controller 32 above the high half, so only numbers 0 to 31
            // can form a pair.
            const int c = std::min<int>(m.message.number, 31);
            return std::vector<std::uint8_t>{b(0xB0 | ch), b(c), b(p >> 7),
                                             b(0xB0 | ch), b(c + 32), b(p & 0x7F)};
        }
        case OutMessageKind::Nrpn: {
            const int p = wide();
            const int q = std::min<int>(m.message.number, 16383);
            // Controllers 99 and 98 choose the parameter, then 6 and 38 carry its value, high half
            // first. Parameter 300 is sent as 2 and 44. The order matters, since the value goes to
            // the parameter chosen last.
            return std::vector<std::uint8_t>{b(0xB0 | ch), 99, b(q >> 7), b(0xB0 | ch), 98, b(q & 0x7F),
                                             b(0xB0 | ch), 6,  b(p >> 7), b(0xB0 | ch), 38, b(p & 0x7F)};
        }
        case OutMessageKind::SysEx: {
            auto bytes = parse_sysex_template(m.message.sysex, s, text);
            // A template that can't be parsed gives no message; the reason is dropped here.
            if (!bytes) return std::nullopt;
            return std::move(*bytes);
        }
    }
    return std::nullopt;
}

std::vector<std::vector<std::uint8_t>> split_commands(std::span<const std::uint8_t> bytes) {
    std::vector<std::vector<std::uint8_t>> out;
    // Six bytes from a 14-bit controller become two messages, twelve from an NRPN four. System
    // exclusive stays whole whatever its length. Empty input gives one empty message, which
    // refused_message turns down.
    if (bytes.size() >= 4 && bytes.size() % 3 == 0 && bytes[0] != 0xF0) {
        for (std::size_t i = 0; i < bytes.size(); i += 3)
            out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                             bytes.begin() + static_cast<std::ptrdiff_t>(i + 3));
    } else {
        out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
}

bool refused_message(std::span<const std::uint8_t> bytes) {
    return bytes.empty() || (bytes.size() > 3 && bytes[0] != 0xF0);
}

bool store_phone_value(PhoneValues& table, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    const std::uint8_t first = bytes[0];
    const bool note = first >= 0x80 && first <= 0x9F;
    const bool cc = first >= 0xB0 && first <= 0xBF;
    if (!note && !cc) return false;
    const std::uint8_t channel = first & 0x0F;
    const std::uint8_t number = bytes.size() >= 2 ? bytes[1] : 0;
    // A note-off is stored as value 0 under the same key as its note-on, so the table shows the
    // note as dark.
    const bool carries = (first >= 0x90 && first <= 0x9F) || cc;
    const std::uint8_t value = carries && bytes.size() >= 3 ? bytes[2] : 0;
    const auto key = std::make_tuple(channel, number, note);
    auto it = table.values.find(key);
    // Only a real change raises `rev`. A key seen for the first time counts as a change even when
    // its value is 0.
    if (it != table.values.end() && it->second == value) return false;
    table.values[key] = value;
    ++table.rev;
    return true;
}

// True only when the phone's table changed; bytes handed to the queue give false.
bool route_bytes(std::string_view port, std::span<const std::uint8_t> bytes, PhoneValues& phone,
                 const std::function<void(std::vector<std::uint8_t>)>& queue) {
    if (port == PHONE_PORT) return store_phone_value(phone, bytes);
    for (auto& command : split_commands(bytes)) queue(std::move(command));
    return false;
}

std::expected<std::vector<std::uint8_t>, std::string> named_message_bytes(const MidiSend& send) {
    auto bytes = parse_sysex_template(send.hex, 0, "");
    if (bytes) return std::move(*bytes);
    return std::unexpected(ks_core::text::fill(
        ks_core::text::translate("The MIDI message \u201C{name}\u201D can't be sent: {why}"),
        {{"name", send.name}, {"why", bytes.error()}}));
}

bool beat_lamp(double beat) {
    if (!std::isfinite(beat)) return false;
    // floor, not truncation, keeps the phase right before beat zero: -0.9 has phase 0.1 and is
    // lit.
    const double f = beat - std::floor(beat);
    return f < 0.25;
}

bool downbeat_lamp(double beat, int beats_per_bar) {
    if (!beat_lamp(beat)) return false;
    // A bar length of zero or less counts as one beat, so every beat is a downbeat. With four,
    // beat 8.1 lights the lamp and 5.1 does not.
    const double n = beats_per_bar <= 0 ? 1.0 : beats_per_bar;
    const double r = beat - std::floor(beat / n) * n;
    return r < 1.0;
}

bool end_warning_lamp(double remaining) {
    if (!(remaining < 30.0)) return false;
    // Counts half seconds, lit on even ones: 29.4 s gives 58 and is lit, 29.8 s gives 59 and is
    // dark.
    const double halves = std::trunc(2.0 * remaining);
    return std::fmod(halves, 2.0) == 0.0;
}

std::string clock_text(double seconds) {
    // Negative times and NaN show as 0:00.
    if (!(seconds > 0.0)) seconds = 0.0;
    const auto whole = static_cast<long long>(seconds);
    // Minutes run on past an hour: 3725.9 s shows as 62:05, the fraction cut off.
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace ks_control::midi_out
