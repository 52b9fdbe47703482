/*
 * Sorts the mappings of each parsed device into input mappings, output mappings or counts of what
 * was skipped. translate_devices reads the control name first, then asks traktor_target for an
 * input, or traktor_source for an output, what the command number means; traktor_source falls back
 * on traktor_target for most numbers. Only then is the control mode of an input settled, since it
 * depends on the target found. The helpers keep no state of their own: results gather in one
 * Translated value, and duplicate jog mappings go last, once the mappings of every device are in
 * it.
 */
#include "control/tsi/import.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "control/midi/targets.hpp"
#include "control/tsi/command_names.hpp"
#include "core/text_case.hpp"

namespace ks_control::tsi {

using namespace ks_core::settings;

const char* skip_reason_text(SkipReason reason) {
    switch (reason) {
        case SkipReason::UntranslatedCommand:
            return "no such function in KestrunePlayer";
        case SkipReason::UnreadableControl:
            return "a message KestrunePlayer can't read";
        case SkipReason::UnsupportedWay:
            return "played in a way KestrunePlayer has no match for (reset, increment on a knob…)";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// Scans the whole table anew on each call and returns the first row whose number matches. Rows
// without a tab or with a malformed number are passed over, so a bad row costs only its own name.
std::string traktor_command_name(std::int32_t command) {
    std::string_view text = TRAKTOR_COMMAND_NAMES;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view row = text.substr(0, nl);
        // The row is cut off before it is examined, so every `continue` below still moves on. A
        // last row without a line feed leaves the text empty and ends the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        const auto tab = row.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string_view num = row.substr(0, tab);
        bool negative = false;
        if (!num.empty() && (num[0] == '-' || num[0] == '+')) {
            negative = num[0] == '-';
            num.remove_prefix(1);
        }
        // Ten digits hold any 32-bit number, and keep n far from overflowing a long long.
        if (num.empty() || num.size() > 10) continue;
        long long n = 0;
        bool ok = true;
        for (char c : num) {
            if (c < '0' || c > '9') ok = false;
            else n = n * 10 + (c - '0');
        }
        if (!ok) continue;
        // The sign is applied in long long, so -2147483648 compares correctly as well.
        if ((negative ? -n : n) == command) return std::string(row.substr(tab + 1));
    }
    return fmt::format("#{}", command);
}

namespace {

// Brings the assignment into 0 to 3, so -1 gives 0 and 7 gives 3. The same index serves as deck,
// channel and effect unit.
std::uint8_t deck_of(const TsiMapping& m) {
    return static_cast<std::uint8_t>(std::clamp(m.assignment, 0, 3));
}
// The sign of the mapping's value tells the two directions of one command number apart, as with
// 403, 406 and 2380 below.
bool negative(const TsiMapping& m) { return m.value_number() < 0.0; }

MidiTarget deck(const TsiMapping& m, DeckCtlKind k) { return MidiTarget::dj_deck(deck_of(m), {k, 0}); }
MidiTarget channel(const TsiMapping& m, ChannelCtlKind k, std::uint8_t v = 0) {
    return MidiTarget::dj_channel(deck_of(m), {k, v});
}
MidiTarget unit(const TsiMapping& m, FxCtlKind k, std::uint8_t v = 0) {
    return MidiTarget::dj_fx(deck_of(m), {k, v});
}

}  // namespace

// Several numbers may share one target, and some numbers need more than the command: the value's
// sign, the interaction or the control type. An empty result makes the caller count the mapping as
// untranslated.
std::optional<MidiTarget> traktor_target(const TsiMapping& m) {
    using K = MidiTargetKind;
    switch (m.command) {
        case 5: return MidiTarget::of(K::DjCrossfader);
        case 6: return MidiTarget::of(K::DjMasterLevel);
        case 8: return MidiTarget::of(K::MonitorLevel);
        case 17: return MidiTarget::of(K::CueMix);
        case 19: return deck(m, DeckCtlKind::TempoRange);
        case 64: return MidiTarget::dj_clock(ClockCtl::Bpm);
        case 100: return deck(m, DeckCtlKind::Play);
        case 102: return channel(m, ChannelCtlKind::Volume);
        case 117: return channel(m, ChannelCtlKind::Gain);
        case 119: return channel(m, ChannelCtlKind::Pfl);
        case 120:
        case 121: return deck(m, DeckCtlKind::JogTurn);
        case 122:
        case 124:
        case 125: return deck(m, DeckCtlKind::Sync);
        case 123: return deck(m, DeckCtlKind::Tempo);
        case 202:
        case 2192:
        case 2317: return deck(m, DeckCtlKind::Loop);
        case 206: return deck(m, DeckCtlKind::Cue);
        case 301:
        case 302:
        // The distance from the first number of the run is the index: 301, 302 and 303 give 0, 1
        // and 2. The kill and knob runs below work the same way.
        case 303: return channel(m, ChannelCtlKind::Eq, static_cast<std::uint8_t>(m.command - 301));
        case 304:
        case 305:
        case 306: return channel(m, ChannelCtlKind::Kill, static_cast<std::uint8_t>(m.command - 304));
        case 320: return channel(m, ChannelCtlKind::Filter);
        case 365: return unit(m, FxCtlKind::Mix);
        case 366:
        case 367:
        case 368: return unit(m, FxCtlKind::Knob, static_cast<std::uint8_t>(m.command - 366));
        case 369: return unit(m, FxCtlKind::On);
        case 400: return deck(m, DeckCtlKind::Keylock);
        case 403: return deck(m, negative(m) ? DeckCtlKind::KeyDown : DeckCtlKind::KeyUp);
        case 404: return deck(m, DeckCtlKind::JogBend);
        case 406: return deck(m, negative(m) ? DeckCtlKind::BendDown : DeckCtlKind::BendUp);
        case 2187: return deck(m, DeckCtlKind::JogTouch);
        case 2311: return MidiTarget::of(K::Snap);
        case 2350: return deck(m, DeckCtlKind::Flux);
        case 2380: return deck(m, negative(m) ? DeckCtlKind::JumpBack : DeckCtlKind::JumpForward);
        case 2392: return deck(m, DeckCtlKind::LoopIn);
        case 2393: return deck(m, DeckCtlKind::LoopOut);
        case 3200: {
            // Scrolling needs both a fitting interaction and a fitting control type; otherwise the
            // mapping is a single step. Interaction 3 with type 4 scrolls, while interaction 5
            // with the value -1 gives ListUp and with 1 gives ListDown.
            const bool knob = (m.interaction == 3 || m.interaction == 4) &&
                              (m.control_type == 2 || m.control_type == 4 || m.control_type == 5);
            if (knob) return MidiTarget::of(K::ListScroll);
            return MidiTarget::of(m.interaction == 6 || negative(m) ? K::ListUp : K::ListDown);
        }
        default: return std::nullopt;
    }
}

// Numbers that only report a state are handled first; any other output shows the state of the
// target that the same number would control as an input.
std::optional<OutSource> traktor_source(const TsiMapping& m) {
    OutSource s;
    const std::uint8_t d = deck_of(m);
    const auto c = m.command;
    if (c == 513) { s.kind = OutSourceKind::DjBeat; s.index = d; return s; }
    if (c == 520) { s.kind = OutSourceKind::DjEndWarning; s.index = d; return s; }
    if (c == 2591) { s.kind = OutSourceKind::DjLoaded; s.index = d; return s; }
    // These three lie inside the range tested next, so they must be taken out first or they would
    // become deck levels.
    if (c == 2694 || c == 2695 || c == 2703) { s.kind = OutSourceKind::Level; return s; }
    if (c >= 2690 && c <= 2713) { s.kind = OutSourceKind::DjLevel; s.index = d; return s; }
    s.kind = OutSourceKind::Target;
    // traktor_target doesn't know this number, so it works as an output only and shares the loop
    // target of 202.
    if (c == 203) {
        s.target = MidiTarget::dj_deck(d, {DeckCtlKind::Loop, 0});
        return s;
    }
    const auto t = traktor_target(m);
    if (!t) return std::nullopt;
    s.target = *t;
    return s;
}

std::string match_traktor_port(const std::string& traktor_name, const std::vector<std::string>& ports) {
    const std::string want = ks_core::lower_case(traktor_name);
    // The empty name has to leave here: the search for parts of names below would find it in every
    // port.
    if (want.empty() || want == "none" || want == "all ports") return {};
    for (const auto& p : ports)
        if (ks_core::lower_case(p) == want) return p;
    // Runs only after no port matched in full, so an exact name later in the list beats a partial
    // one earlier. Either name may contain the other: "Pad" finds "USB Pad 1", and "USB Pad 1"
    // finds "Pad". The first such port wins.
    for (const auto& p : ports) {
        const std::string low = ks_core::lower_case(p);
        if (low.find(want) != std::string::npos || want.find(low) != std::string::npos) return p;
    }
    // A name that matches no port is kept as it was, so the mapping doesn't lose it.
    return traktor_name;
}

// Other targets pass without touching the set. Mode, comment and enabled state aren't part of the
// key, so jog mappings that differ only in those count as duplicates, and their order decides
// which one stays.
bool keep_first_jog_mapping(std::set<std::string>& seen, const MidiMapping& m) {
    if (!midi::is_jog_target(m.target)) return true;
    const std::uint16_t number = m.control.kind == MidiControlKind::PitchBend ? 0 : m.control.number;
    // The separator keeps neighbouring fields apart: without it, 1 followed by 12 would read the
    // same as 11 followed by 2.
    const std::string key =
        fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", m.port, m.channel,
                    static_cast<int>(m.control.kind), number, static_cast<int>(m.target.kind),
                    m.target.index, static_cast<int>(m.target.deck_ctl.kind));
    return seen.insert(key).second;
}

// A new key starts at zero, so the first skip counts as 1. Commands that share a name and a reason
// share one count.
void note_skipped(std::uint32_t command, Skipped& skipped, SkipReason reason) {
    ++skipped[{traktor_command_name(static_cast<std::int32_t>(command)), reason}];
}

Translated translate_devices(const std::vector<TsiDevice>& devices,
                             const std::vector<std::string>& input_ports,
                             const std::vector<std::string>& output_ports) {
    Translated out;
    for (const TsiDevice& dev : devices) {
        const std::string in_port = match_traktor_port(dev.in_port, input_ports);
        const std::string out_port = match_traktor_port(dev.out_port, output_ports);
        for (const TsiMapping& m : dev.mappings) {
            const auto control = parse_control_name(m.control);
            if (!control) {
                note_skipped(m.command, out.skipped, SkipReason::UnreadableControl);
                continue;
            }
            // Only a mapping with both conditions zero comes in enabled. Any other is stored
            // disabled, with the names of its conditions added to the comment.
            const bool enabled = m.condition1 == 0 && m.condition2 == 0;
            std::string comment = m.comment;
            if (!enabled) {
                std::vector<std::string> names;
                for (auto c : {m.condition1, m.condition2})
                    if (c != 0) names.push_back(traktor_command_name(static_cast<std::int32_t>(c)));
                const std::string why =
                    fmt::format("Traktor: only when {}", fmt::join(names, ", "));
                comment = comment.empty() ? why : comment + " \xC2\xB7 " + why;
            }
            MidiControl mc;
            switch (control->kind) {
                case TsiControlKind::Cc: mc = {MidiControlKind::Cc, control->number}; break;
                case TsiControlKind::Note: mc = {MidiControlKind::Note, control->number}; break;
                case TsiControlKind::PitchBend: mc = {MidiControlKind::PitchBend, 0}; break;
            }
            if (!m.is_output) {
                const auto target = traktor_target(m);
                if (!target) {
                    note_skipped(m.command, out.skipped, SkipReason::UntranslatedCommand);
                    continue;
                }
                const bool continuous = midi::is_continuous(*target);
                // Only counts the skip; each caller needs its own `continue`, since a lambda can't
                // leave the loop around it.
                auto unsupported = [&] { note_skipped(m.command, out.skipped, SkipReason::UnsupportedWay); };
                if (control->kind == TsiControlKind::PitchBend && !continuous) { unsupported(); continue; }
                if (m.interaction < 1 || m.interaction > 6) { unsupported(); continue; }
                // Encoder mode 1 alone selects RelativeTwos; every other value, zero included,
                // gives RelativeOffset.
                const ControlMode relative =
                    m.encoder_mode == 1 ? ControlMode::RelativeTwos : ControlMode::RelativeOffset;
                ControlMode mode = ControlMode::Button;
                switch (m.interaction) {
                    // On a target that isn't continuous this interaction stays a button. On a
                    // continuous one the control type decides: 4 gives a relative mode, 0 an
                    // absolute one, 7 is skipped. The `continue` belongs to the loop over
                    // mappings, not to the switch.
                    case 3:
                        if (!continuous) break;
                        if (m.control_type == 4 || m.control_type == 5 || m.control_type == 16)
                            mode = relative;
                        else if (m.control_type == 0 || m.control_type == 2)
                            mode = ControlMode::Absolute;
                        else { unsupported(); continue; }
                        break;
                    case 4: mode = relative; break;
                    case 5:
                    case 6:
                        if (continuous) { unsupported(); continue; }
                        break;
                    default: break;
                }
                MidiMapping mm;
                mm.port = in_port;
                mm.comment = comment;
                mm.control = mc;
                mm.target = *target;
                mm.enabled = enabled;
                mm.lsb_first = false;
                mm.mode = mode;
                mm.channel = control->channel;
                out.mappings.push_back(std::move(mm));
            } else {
                const auto source = traktor_source(m);
                if (!source) {
                    note_skipped(m.command, out.skipped, SkipReason::UntranslatedCommand);
                    continue;
                }
                MidiOutMapping om;
                om.port = out_port;
                om.comment = comment;
                om.message.kind = control->kind == TsiControlKind::Cc     ? OutMessageKind::Cc
                                  : control->kind == TsiControlKind::Note ? OutMessageKind::Note
                                                                          : OutMessageKind::PitchBend;
                om.message.number = control->kind == TsiControlKind::PitchBend ? 0 : control->number;
                om.source = *source;
                om.invert = m.invert;
                om.enabled = enabled;
                om.channel = control->channel;
                // Limited before the cast, since 300 would otherwise wrap round to 44.
                om.lo = static_cast<std::uint8_t>(std::min<std::uint32_t>(m.out_low, 127));
                om.hi = static_cast<std::uint8_t>(std::min<std::uint32_t>(m.out_high, 127));
                out.outs.push_back(std::move(om));
            }
            // Skipped mappings have left the loop by now, so only conditional mappings that were
            // stored are counted.
            if (!enabled) ++out.conditional;
        }
    }
    // One set serves all devices, so a jog key used by an earlier device also drops a later
    // device's mapping. The lambda holds the set by reference, so copies of it made by the
    // algorithm still share what was seen.
    std::set<std::string> seen;
    std::erase_if(out.mappings, [&](const MidiMapping& m) { return !keep_first_jog_mapping(seen, m); });
    return out;
}

}  // namespace ks_control::tsi
