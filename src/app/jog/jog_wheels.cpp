/*
 * Turns MIDI messages and mouse drags into touch and move events for the jog queues of the player
 * and the decks, or into a bend speed that fades. on_midi takes the lock, joins 14-bit halves in
 * per-port trackers and passes values to dispatch, which decodes them against the wheel of every
 * matching binding and queues the outcome. Controller input has no effect until sync has filled
 * the bindings and trackers from the settings; sync also ends touches whose control has gone.
 * drag_platter keeps apart from bindings and wheel state and feeds the queues or the touch
 * callback directly.
 */
#include "app/jog/jog_wheels.hpp"

#include <algorithm>
#include <cmath>

#include "core/settings/settings.hpp"
#include "dj/dj_shared.hpp"
#include "engine/player/jog_queue.hpp"
#include "engine/rt/shared.hpp"

namespace kestruneplayer::jog {

using ks_core::settings::ControlMode;
using ks_core::settings::JogMode;
using ks_core::settings::MidiControl;
using ks_core::settings::MidiControlKind;

namespace {

// x wrapped into -half .. half - 1.
int wrap_steps(int x, int half) {
    // The second "+ full" is needed because % keeps the sign of a negative number. With half 64, a
    // step from 127 to 1 gives x = -126 and returns 2; a jump of exactly 64 comes out as -64.
    const int full = 2 * half;
    return ((x + half) % full + full) % full - half;
}

// Signed steps in a 7-bit or 14-bit value. The relative modes read them from the value alone;
// Absolute and Button take the difference to `last`, which they also update.
int steps_of(ControlMode mode, int v, bool wide, Remembered& last) {
    const int half = wide ? 8192 : 64;
    const int sign_bit = wide ? 8192 : 64;
    switch (mode) {
        case ControlMode::RelativeTwos:
            // In 7 bits, 127 means -1 and 64 means -64. The offset mode below reads 65 as +1, and
            // the sign-bit mode reads the same 65 as -1.
            return v >= half ? v - 2 * half : v;
        case ControlMode::RelativeOffset:
            return v - half;
        case ControlMode::RelativeSigned:
            return (v & sign_bit) ? -(v & (sign_bit - 1)) : (v & (sign_bit - 1));
        case ControlMode::Absolute:
        case ControlMode::Button:
            break;
    }
    // The first absolute position has nothing to be compared with, so it is remembered and counts
    // as no movement; otherwise the record would jump by the wheel's resting position.
    if (!last.known) {
        last = {true, v};
        return 0;
    }
    // Wrapping takes the shorter way round, so a position that runs over its end goes on in the
    // same direction.
    const int e = wrap_steps(v - last.value, half);
    last.value = v;
    return e;
}

// Times are unsigned, so a `to` before `from` would wrap to a huge span; it counts as 0 seconds,
// which means no decay.
double seconds_between(std::uint64_t from, std::uint64_t to) {
    return to > from ? static_cast<double>(to - from) / 1e9 : 0.0;
}

// Does no range check: callers compare the deck with DECKS before they index wheels_ with the
// result.
std::size_t wheel_of(std::optional<std::size_t> deck) { return deck ? *deck + 1 : 0; }

// A channel has a single pitch bend, so its number is ignored in the comparison.
bool same_control(const MidiControl& a, const MidiControl& b) {
    return a.kind == b.kind && (a.kind == MidiControlKind::PitchBend || a.number == b.number);
}

}  // namespace

// Touch values set the wheel's touched flag. Turn and ring values become steps, then seconds of
// record, which either leave as a Move or are added to the bend speed. An empty result means there
// is nothing to queue, though the wheel's state may have changed. The caller holds the lock when
// the wheel is one of JogWheels' own.
Decoded decode_controller_value(WheelState& wheel, JogRole role, ControlMode mode, JogValue value,
                                std::uint64_t time_ns, bool playing) {
    const bool vinyl = wheel.settings.mode == JogMode::Vinyl;
    const int v = value.value;
    if (role == JogRole::Touch) {
        bool touched = false;
        switch (value.form) {
            case JogValue::Form::Note: touched = v > 0; break;
            case JogValue::Form::Cc7: touched = v >= 64; break;
            case JogValue::Form::Wide: touched = v >= 8192; break;
            case JogValue::Form::Steps: touched = v != 0; break;
        }
        // Controllers may repeat a touch value; an event goes out on a change alone. The flag is
        // kept in every mode, but a Touch is sent in vinyl mode only, and sync relies on that when
        // it decides which releases to queue.
        if (touched == wheel.touched) return {};
        wheel.touched = touched;
        if (vinyl) return Touch{touched};
        return {};
    }
    const std::size_t r = role == JogRole::Turn ? 0 : 1;
    int e = 0;
    switch (value.form) {
        // Step counts are already signed, so the binding's mode plays no part.
        case JogValue::Form::Steps: e = v; break;
        // Turn and ring, and 7-bit and 14-bit values, have separate memories, so absolute
        // positions of different controls or ranges are not subtracted from each other.
        case JogValue::Form::Wide: e = steps_of(mode, v, true, wheel.last14[r]); break;
        case JogValue::Form::Cc7:
        case JogValue::Form::Note: e = steps_of(mode, v, false, wheel.last7[r]); break;
    }
    if (e == 0) return {};
    const double ticks = wheel.settings.ticks_per_turn;
    // Settings above 39 rpm count as exactly 45, the rest as 33 1/3. One turn is then 60 / 33.33 =
    // 1.8 s of record, so 64 steps at 128 ticks per turn give 0.9 s. Zero ticks give 0 s instead
    // of a division by zero.
    const double turn = wheel.settings.rpm > 39.0f ? 45.0 : 100.0 / 3.0;
    const double s = ticks == 0.0 ? 0.0 : static_cast<double>(e) / ticks * 60.0 / turn;
    // While playing, the ring bends, and so does the turn unless a vinyl wheel is touched. In the
    // other cases the same steps move the record.
    const bool bends = role == JogRole::Ring ? playing
                                             : (vinyl ? playing && !wheel.touched : playing);
    if (!bends) return Move{s};
    // The stored speed is first brought down to its value at this moment, then the new push is
    // added. A push of s * 0.1 / BEND_DECAY_S that fades with that time constant adds up to s *
    // 0.1, so a bend shifts the record by a tenth of what a Move would, as long as the clamp to
    // half speed does not cut it.
    const double decayed =
        wheel.bend_speed * std::exp(-seconds_between(wheel.bend_time, time_ns) / BEND_DECAY_S);
    wheel.bend_speed = std::clamp(s * 0.1 / BEND_DECAY_S + decayed, -0.5, 0.5);
    wheel.bend_time = time_ns;
    return {};
}

// The player's targets leave `deck` empty, which later selects wheel 0. Deck targets that are not
// jog controls get no role and are dropped; the deck number is not checked here but in dispatch.
std::vector<JogBinding> jog_bindings(const std::vector<ks_core::settings::MidiMapping>& mappings) {
    using ks_core::settings::DeckCtlKind;
    using ks_core::settings::MidiTargetKind;
    std::vector<JogBinding> out;
    for (const auto& m : mappings) {
        if (!m.enabled) continue;
        std::optional<JogRole> role;
        std::optional<std::size_t> deck;
        switch (m.target.kind) {
            case MidiTargetKind::PlayerJogTouch: role = JogRole::Touch; break;
            case MidiTargetKind::PlayerJogTurn: role = JogRole::Turn; break;
            case MidiTargetKind::PlayerJogBend: role = JogRole::Ring; break;
            case MidiTargetKind::DjDeck:
                deck = m.target.index;
                if (m.target.deck_ctl.kind == DeckCtlKind::JogTouch) role = JogRole::Touch;
                if (m.target.deck_ctl.kind == DeckCtlKind::JogTurn) role = JogRole::Turn;
                if (m.target.deck_ctl.kind == DeckCtlKind::JogBend) role = JogRole::Ring;
                break;
            default: break;
        }
        if (!role) continue;
        out.push_back(JogBinding{deck, m.port, m.control, m.channel, *role, m.mode, m.lsb_first});
    }
    return out;
}

JogWheels::JogWheels(std::shared_ptr<ks_engine::shared::Shared> player,
                     std::shared_ptr<ks_dj::DjShared> decks)
    : player_(std::move(player)), decks_(std::move(decks)) {}

// Null when the player or mixer is absent or the deck is out of range; queue then drops the event.
ks_engine::scratch::JogQueue* JogWheels::queue_of(std::optional<std::size_t> deck) const {
    if (!deck) return player_ ? &player_->jog : nullptr;
    if (*deck >= ks_dj::DECKS || !decks_) return nullptr;
    return &decks_->decks[*deck].jog;
}

bool JogWheels::playing(std::optional<std::size_t> deck) const {
    if (!deck) return player_ && player_->playing.load();
    if (*deck >= ks_dj::DECKS || !decks_) return false;
    return decks_->cells[*deck].deck_state->playing.load();
}

// Reads no member that the lock guards, so dispatch calls it with the lock held and sync after
// letting it go. An empty result queues nothing, and a move that is not finite is dropped before
// it can reach the platter.
void JogWheels::queue(std::optional<std::size_t> deck, const Decoded& what, std::uint64_t time_ns) {
    auto* q = queue_of(deck);
    if (!q) return;
    if (const auto* touch = std::get_if<Touch>(&what)) {
        q->push_event(ks_engine::scratch::JogTouch{touch->touched}, time_ns);
    } else if (const auto* move = std::get_if<Move>(&what)) {
        if (std::isfinite(move->seconds))
            q->push_event(ks_engine::scratch::JogRelative{move->seconds}, time_ns);
    }
}

// Runs with the lock held. One value can drive several bindings, for example a deck and the
// player, each with its own role, mode and playing state.
void JogWheels::dispatch(const std::string& port, std::uint8_t channel, const MidiControl& control,
                         JogValue value, std::uint64_t time_ns) {
    for (const auto& b : bindings_) {
        if (b.port != port || b.channel != channel || !same_control(b.control, control)) continue;
        // Has to come before the wheel is looked up, since the deck number indexes wheels_.
        if (b.deck && *b.deck >= ks_dj::DECKS) continue;
        const Decoded what = decode_controller_value(wheels_[wheel_of(b.deck)], b.role, b.mode,
                                                     value, time_ns, playing(b.deck));
        queue(b.deck, what, time_ns);
    }
}

void JogWheels::dispatch_wide(const std::string& port, std::uint8_t channel,
                              const MidiControl& control, JogValue value, std::uint64_t time_ns) {
    dispatch(port, channel, control, value, time_ns);
}

// Sends a half whose partner did not come, joined with the partner's last known value. With MSB 5
// waiting and a last LSB of 12, the value is 5 * 128 + 12 = 652. It carries the time the half
// arrived, not the time it was given up.
void JogWheels::complete_pair(Tracker& t, CcPair& pair) {
    if (!pair.half.waiting) return;
    pair.half.waiting = false;
    (pair.lsb_first ? pair.last_lsb : pair.last_msb) = pair.half.value;
    dispatch_wide(t.port, pair.channel, MidiControl{MidiControlKind::Cc14, pair.msb},
                  {JogValue::Form::Wide, pair.last_msb * 128 + pair.last_lsb}, pair.half.time);
}

// The NRPN counterpart of complete_pair. The half is stored in any case, but it is sent only while
// a parameter is selected on the channel, as the parameter names the control.
void JogWheels::complete_nrpn(Tracker& t, std::uint8_t channel) {
    NrpnChannel& n = t.channels[channel];
    if (!n.half.waiting) return;
    n.half.waiting = false;
    (n.half_is_lsb ? n.data_lsb : n.data_msb) = n.half.value;
    if (n.parameter)
        dispatch_wide(t.port, channel, MidiControl{MidiControlKind::Nrpn, *n.parameter},
                      {JogValue::Form::Wide, n.data_msb * 128 + n.data_lsb}, n.half.time);
}

// Feeds one control change to the 14-bit pairs and the NRPN state of its port. `taken` is set to
// true as soon as a half belongs to a binding, even if nothing is sent yet, and is never set back
// to false.
void JogWheels::cc_in_tracker(Tracker& t, std::uint8_t channel, std::uint8_t number, int value,
                              std::uint64_t time_ns, bool& taken) {
    for (CcPair& pair : t.pairs) {
        if (pair.channel != channel || (number != pair.msb && number != pair.msb + 32)) continue;
        taken = true;
        const bool is_lsb = number == pair.msb + 32;
        // This is the half that the controller sends first. An older one still waiting is sent on
        // its own before the new one takes its place, so no movement is lost.
        if (is_lsb == pair.lsb_first) {
            complete_pair(t, pair);
            pair.half = {true, value, time_ns};
            continue;
        }
        // The second half completes the value, stamped with the time of the first, when the
        // movement happened. If no first half waits, the last known one is used, so a controller
        // that sends just the second half still works.
        std::uint64_t when = time_ns;
        if (pair.half.waiting) {
            (pair.lsb_first ? pair.last_lsb : pair.last_msb) = pair.half.value;
            pair.half.waiting = false;
            when = pair.half.time;
        }
        (is_lsb ? pair.last_lsb : pair.last_msb) = value;
        dispatch_wide(t.port, channel, MidiControl{MidiControlKind::Cc14, pair.msb},
                      {JogValue::Form::Wide, pair.last_msb * 128 + pair.last_lsb}, when);
    }
    // Parameter numbers are followed only on channels with an NRPN binding; complete_nrpn and
    // on_midi may still visit the others, where no half ever waits.
    const bool channel_used = std::any_of(t.nrpn.begin(), t.nrpn.end(),
                                          [&](const NrpnUse& u) { return u.channel == channel; });
    if (!channel_used) return;
    NrpnChannel& n = t.channels[channel];
    // The binding for the parameter selected on this channel, or null. Where several share it, the
    // first one decides which half comes first.
    const auto use = [&]() -> const NrpnUse* {
        if (!n.parameter) return nullptr;
        for (const auto& u : t.nrpn)
            if (u.channel == channel && u.parameter == *n.parameter) return &u;
        return nullptr;
    };
    switch (number) {
        case 99:
        case 98: {
            // The waiting half belongs to the old parameter, so it must be sent before the number
            // changes.
            complete_nrpn(t, channel);
            (number == 99 ? n.param_msb : n.param_lsb) = value;
            // Set after either part: 99 with 1 and then 98 with 5 select 1 * 128 + 5 = 133.
            // Between the two messages the number mixes the new part with the previous other part.
            n.parameter = static_cast<std::uint16_t>(n.param_msb * 128 + n.param_lsb);
            break;
        }
        case 6:
        case 38: {
            const NrpnUse* u = use();
            if (!u) break;
            taken = true;
            const bool is_lsb = number == 38;
            // Data entry follows the same first and second half rule as the pairs above, with its
            // state kept per channel.
            if (is_lsb == u->lsb_first) {
                complete_nrpn(t, channel);
                n.half = {true, value, time_ns};
                n.half_is_lsb = is_lsb;
                break;
            }
            std::uint64_t when = time_ns;
            if (n.half.waiting) {
                (n.half_is_lsb ? n.data_lsb : n.data_msb) = n.half.value;
                n.half.waiting = false;
                when = n.half.time;
            }
            (is_lsb ? n.data_lsb : n.data_msb) = value;
            dispatch_wide(t.port, channel, MidiControl{MidiControlKind::Nrpn, *n.parameter},
                          {JogValue::Form::Wide, n.data_msb * 128 + n.data_lsb}, when);
            break;
        }
        case 96:
        case 97: {
            if (!use()) break;
            taken = true;
            // Increment and decrement carry a step size; 0 and 127 count as one step. The Steps
            // form passes the signed count on, so the binding's mode is not applied.
            const int size = value >= 1 && value <= 126 ? value : 1;
            dispatch_wide(t.port, channel, MidiControl{MidiControlKind::Nrpn, *n.parameter},
                          {JogValue::Form::Steps, number == 96 ? size : -size}, time_ns);
            break;
        }
        case 100:
        case 101:
            // 100 and 101 select a registered parameter, which shares the data controllers 6 and
            // 38. The NRPN selection is cleared so that the data which follows is not read as a
            // jog value.
            complete_nrpn(t, channel);
            n.parameter.reset();
            break;
        default: break;
    }
}

// Late halves are completed on all ports first, then the message is decoded. The result tells
// whether a binding matched, not whether the wheel moved: a repeated touch value still counts as
// taken.
bool JogWheels::on_midi(const std::string& port, std::span<const std::uint8_t> message,
                        std::uint64_t time_ns) {
    if (message.empty()) return false;
    std::lock_guard lock(mutex_);
    // Done before the new message is read, so that a half older than PAIR_WAIT_NS is not joined
    // with a second half that belongs to a later movement. The test time_ns > time keeps the
    // unsigned subtraction from wrapping.
    for (Tracker& t : trackers_) {
        for (CcPair& pair : t.pairs)
            if (pair.half.waiting && time_ns > pair.half.time &&
                time_ns - pair.half.time > PAIR_WAIT_NS)
                complete_pair(t, pair);
        for (std::uint8_t ch = 0; ch < 16; ++ch) {
            const Half& h = t.channels[ch].half;
            if (h.waiting && time_ns > h.time && time_ns - h.time > PAIR_WAIT_NS)
                complete_nrpn(t, ch);
        }
    }
    const std::uint8_t status = message[0] & 0xF0;
    const std::uint8_t channel = message[0] & 0x0F;
    // Shorter messages hold no jog value, but their arrival has already completed the late halves
    // above.
    if (message.size() < 3) return false;
    const int d1 = message[1] & 0x7F;
    const int d2 = message[2] & 0x7F;
    const auto matches = [&](MidiControl control) {
        return std::any_of(bindings_.begin(), bindings_.end(), [&](const JogBinding& b) {
            return b.port == port && b.channel == channel && same_control(b.control, control);
        });
    };
    bool taken = false;
    // Points into trackers_; it stays valid because sync rebuilds that list under the same lock.
    Tracker* tracker = nullptr;
    for (Tracker& t : trackers_)
        if (t.port == port) tracker = &t;
    switch (status) {
        case 0x90:
        case 0x80: {
            const MidiControl note{MidiControlKind::Note, static_cast<std::uint16_t>(d1)};
            taken = matches(note);
            // A note-off counts as value 0 whatever its velocity, so it releases a touch just like
            // a note-on with velocity 0.
            dispatch(port, channel, note, {JogValue::Form::Note, status == 0x80 ? 0 : d2}, time_ns);
            break;
        }
        case 0xB0: {
            const MidiControl cc{MidiControlKind::Cc, static_cast<std::uint16_t>(d1)};
            taken = matches(cc);
            // A control change is first tried as a 7-bit control and then as a half of a wider
            // one, since both kinds of binding may exist for the same number.
            dispatch(port, channel, cc, {JogValue::Form::Cc7, d2}, time_ns);
            if (tracker)
                cc_in_tracker(*tracker, channel, static_cast<std::uint8_t>(d1), d2, time_ns, taken);
            break;
        }
        case 0xE0:
            if (tracker && tracker->pitch_bend[channel]) {
                const MidiControl bend{MidiControlKind::PitchBend, 0};
                taken = matches(bend);
                // Pitch bend sends its low 7 bits first, so both halves are in one message and
                // nothing has to wait. The centre, 64 and 0, gives 8192, which the offset mode
                // reads as no steps.
                dispatch_wide(port, channel, bend, {JogValue::Form::Wide, d2 * 128 + d1}, time_ns);
            }
            break;
        default: break;
    }
    return taken;
}

// Does on a timer what on_midi does on the next message, so the last half of a movement goes out
// even when the controller falls silent. A half that has waited exactly PAIR_WAIT_NS still counts
// as waiting.
bool JogWheels::complete_late_halves(std::uint64_t now_ns) {
    std::lock_guard lock(mutex_);
    bool waiting = false;
    const auto late = [now_ns](const Half& h) {
        return now_ns > h.time && now_ns - h.time > PAIR_WAIT_NS;
    };
    for (Tracker& t : trackers_) {
        for (CcPair& pair : t.pairs) {
            if (!pair.half.waiting) continue;
            if (late(pair.half))
                complete_pair(t, pair);
            else
                waiting = true;
        }
        for (std::uint8_t ch = 0; ch < 16; ++ch) {
            const Half& h = t.channels[ch].half;
            if (!h.waiting) continue;
            if (late(h))
                complete_nrpn(t, ch);
            else
                waiting = true;
        }
    }
    return waiting;
}

double JogWheels::bend_factor(std::optional<std::size_t> deck, std::uint64_t time_ns) {
    if (deck && *deck >= ks_dj::DECKS) return 1.0;
    std::lock_guard lock(mutex_);
    WheelState& w = wheels_[wheel_of(deck)];
    // The decay is worked out from the stored speed and time without writing them back, so
    // repeated calls do not decay it twice. A speed of 0.5 gives about 1.18 after 0.15 s.
    const double v = w.bend_speed * std::exp(-seconds_between(w.bend_time, time_ns) / BEND_DECAY_S);
    // Without this cut-off the exponential would stay above 0 for a long time and any_bending
    // would go on reporting a bend. From 0.5 it is reached after about 1.3 s.
    if (std::abs(v) < 0.0001) {
        w.bend_speed = 0.0;
        return 1.0;
    }
    return 1.0 + v;
}

bool JogWheels::is_touched(std::size_t deck) {
    if (deck >= ks_dj::DECKS) return false;
    std::lock_guard lock(mutex_);
    return wheels_[deck + 1].touched;
}

// Looks at the stored speeds, which do not fade by themselves: a wheel counts as bending until
// bend_factor is called for it and sets its speed to 0.
bool JogWheels::any_bending() {
    std::lock_guard lock(mutex_);
    return std::any_of(wheels_.begin(), wheels_.end(),
                       [](const WheelState& w) { return w.bend_speed != 0.0; });
}

WheelState JogWheels::wheel(std::size_t index) {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for an index of WHEELS or more.
    return wheels_.at(index);
}

std::vector<JogBinding> JogWheels::bindings() {
    std::lock_guard lock(mutex_);
    return bindings_;
}

// Called with the lock held after the bindings changed. Starting from empty trackers drops waiting
// halves, remembered halves and selected parameters; the wheels' own state is kept.
void JogWheels::rebuild_trackers() {
    trackers_.clear();
    for (const auto& b : bindings_) {
        const auto kind = b.control.kind;
        if (kind != MidiControlKind::Cc14 && kind != MidiControlKind::Nrpn &&
            kind != MidiControlKind::PitchBend)
            continue;
        // The per-channel arrays have 16 entries, so a higher channel must not get into a tracker.
        if (b.channel >= 16) continue;
        auto it = std::find_if(trackers_.begin(), trackers_.end(),
                               [&](const Tracker& t) { return t.port == b.port; });
        if (it == trackers_.end()) {
            trackers_.push_back(Tracker{});
            trackers_.back().port = b.port;
            it = trackers_.end() - 1;
        }
        Tracker& t = *it;
        // Only controllers 0 to 31 have an LSB partner, 32 above them. Bindings on the same
        // channel and number share one pair, so a message is joined and dispatched once; the first
        // of them sets the order of the halves.
        if (kind == MidiControlKind::Cc14 && b.control.number < 32) {
            const auto msb = static_cast<std::uint8_t>(b.control.number);
            if (std::none_of(t.pairs.begin(), t.pairs.end(), [&](const CcPair& p) {
                    return p.channel == b.channel && p.msb == msb;
                }))
                t.pairs.push_back(CcPair{b.channel, msb, b.lsb_first, {}, 0, 0});
        } else if (kind == MidiControlKind::Nrpn) {
            t.nrpn.push_back(NrpnUse{b.channel, b.control.number, b.lsb_first});
        } else if (kind == MidiControlKind::PitchBend) {
            t.pitch_bend[b.channel] = true;
        }
    }
}

// Settings, bindings and stale touches are handled under the lock; the releases are queued after
// it, and the platter times and flux go out last through atomic stores.
void JogWheels::sync(const ks_core::settings::Settings& settings, std::uint64_t now_ns) {
    std::vector<std::optional<std::size_t>> releases;
    {
        std::lock_guard lock(mutex_);
        // Taken before the settings are overwritten, because the release decision below needs the
        // mode in which the touch began.
        std::array<JogMode, WHEELS> old_modes{};
        for (std::size_t w = 0; w < WHEELS; ++w) old_modes[w] = wheels_[w].settings.mode;
        wheels_[0].settings = settings.playback.jog;
        for (std::size_t d = 0; d < ks_dj::DECKS; ++d)
            wheels_[d + 1].settings = d < settings.dj.jogs.size()
                                          ? settings.dj.jogs[d]
                                          : ks_core::settings::JogSettings{128, 33.33f, JogMode::Vinyl};
        auto next = jog_bindings(settings.midi.mappings);
        // Rebuilding only on a change matters because this runs every frame: otherwise a half
        // waiting for its partner would be lost each time.
        if (next != bindings_) {
            bindings_ = std::move(next);
            rebuild_trackers();
        }
        for (std::size_t w = 0; w < WHEELS; ++w) {
            WheelState& wheel = wheels_[w];
            if (!wheel.touched) continue;
            const std::optional<std::size_t> deck =
                w == 0 ? std::nullopt : std::optional<std::size_t>(w - 1);
            const bool has_touch = std::any_of(bindings_.begin(), bindings_.end(), [&](const auto& b) {
                return b.role == JogRole::Touch && b.deck == deck;
            });
            // A touch stays while its control is still bound and the mode is the same. Otherwise
            // its release might never arrive and the platter would stay held.
            if (has_touch && wheel.settings.mode == old_modes[w]) continue;
            wheel.touched = false;
            // Only vinyl mode queued a Touch{true}, so only there does the queue need the matching
            // release.
            if (old_modes[w] == JogMode::Vinyl) releases.push_back(deck);
        }
    }
    for (const auto& deck : releases) queue(deck, Touch{false}, now_ns);

    if (player_) {
        const float up = settings.playback.scratch.spin_up_ms / 1000.0f;
        const float brake = settings.playback.scratch.brake_ms / 1000.0f;
        if (std::isfinite(up)) player_->jog.spin_up.store(up);
        if (std::isfinite(brake)) player_->jog.brake.store(brake);
    }
    if (decks_) {
        // Milliseconds become seconds within fixed limits. std::clamp lets NaN through, which is
        // why the finite check still follows before the store.
        const float up = std::clamp(settings.dj.scratch.spin_up_ms / 1000.0f, 0.0f, 5.0f);
        const float brake = std::clamp(settings.dj.scratch.brake_ms / 1000.0f, 0.0f, 10.0f);
        for (std::size_t d = 0; d < ks_dj::DECKS; ++d) {
            auto& jog = decks_->decks[d].jog;
            if (std::isfinite(up)) jog.spin_up.store(up);
            if (std::isfinite(brake)) jog.brake.store(brake);
            const bool flux = d < settings.dj.flux.size() && settings.dj.flux[d];
            decks_->decks[d].flux.store(flux ? 1.0f : 0.0f);
        }
    }
}

// Called by a widget with its own deck. `held` is the only state kept between frames, and its
// last_x is the point up to which movement has already been sent.
void drag_platter(std::optional<MouseWheel>& held, const PlatterPointer& pointer,
                  std::optional<std::size_t> deck, double seconds_per_point,
                  ks_engine::scratch::JogQueue* player_queue, ks_dj::DjShared* decks,
                  const std::function<void(std::size_t, bool)>& deck_touch) {
    const auto queue_of = [&](std::optional<std::size_t> d) -> ks_engine::scratch::JogQueue* {
        if (!d) return player_queue;
        return decks && *d < ks_dj::DECKS ? &decks->decks[*d].jog : nullptr;
    };
    const auto touch = [&](std::optional<std::size_t> d, bool on) {
        if (!d) {
            if (player_queue) player_queue->push_touch(on);
        } else if (*d < ks_dj::DECKS && deck_touch) {
            deck_touch(*d, on);
        }
    };
    const auto move = [&](std::optional<std::size_t> d, double seconds) {
        if (!std::isfinite(seconds)) return;
        if (auto* q = queue_of(d)) q->push_move(seconds);
    };
    if (pointer.pressed) {
        // A wheel still held from an earlier drag is released first, so that no platter stays
        // touched when the drag changes wheels.
        if (held) touch(held->deck, false);
        touch(deck, true);
        // The pointer may have moved before the drag was recognised; that distance is sent after
        // the touch. At 0.01 s per point, 10 points to the left give +0.1 s.
        if (pointer.x != pointer.press_x)
            move(deck, -static_cast<double>(pointer.x - pointer.press_x) * seconds_per_point);
        held = MouseWheel{deck, pointer.x};
        return;
    }
    // Widgets of other wheels also report the pointer; they must not move or release the wheel
    // that is held.
    if (!held || held->deck != deck) return;
    if (pointer.dragged && pointer.x != held->last_x) {
        move(deck, -static_cast<double>(pointer.x - held->last_x) * seconds_per_point);
        held->last_x = pointer.x;
    }
    // Comes after the move, so the last stretch of the drag reaches the queue before the release.
    if (pointer.released) {
        held.reset();
        touch(deck, false);
    }
}

}  // namespace kestruneplayer::jog
