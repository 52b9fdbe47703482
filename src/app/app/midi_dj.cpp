#include "app/app/midi_dj.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/dj/controls.hpp"
#include "app/midi/midi_side.hpp"
#include "control/midi/dispatch.hpp"
#include "control/midi/targets.hpp"
#include "dj/dj_engine.hpp"

namespace kestruneplayer::app {

using namespace ks_core::settings;
using ks_control::midi::Carry;

namespace {

std::atomic<float>* channel_value(ks_dj::DjShared& sh, std::size_t c, const ChannelCtl& ctl) {
    auto& ch = sh.channels[c];
    switch (ctl.kind) {
        case ChannelCtlKind::Gain: return &ch.gain;
        case ChannelCtlKind::Eq: return ctl.value < 3 ? &ch.eq[ctl.value] : nullptr;
        case ChannelCtlKind::Filter: return &ch.filter;
        case ChannelCtlKind::Resonance: return &ch.resonance;
        case ChannelCtlKind::Send: return ctl.value < ch.send.size() ? &ch.send[ctl.value] : nullptr;
        case ChannelCtlKind::GateDepth: return &ch.gate_depth;
        case ChannelCtlKind::Volume: return &ch.volume;
        default: return nullptr;
    }
}

std::atomic<float>* channel_switch(ks_dj::DjShared& sh, std::size_t c, const ChannelCtl& ctl) {
    auto& ch = sh.channels[c];
    switch (ctl.kind) {
        case ChannelCtlKind::Kill: return ctl.value < 3 ? &ch.kill[ctl.value] : nullptr;
        case ChannelCtlKind::Gate: return &ch.gate;
        case ChannelCtlKind::Comp: return &ch.comp;
        case ChannelCtlKind::Limit: return &ch.limit;
        case ChannelCtlKind::Pfl: return &ch.pfl;
        default: return nullptr;
    }
}

void toggle(std::atomic<float>& flag) { flag.store(flag.load() >= 0.5f ? 0.0f : 1.0f); }

// A stepped choice (the gate rate, the repeat length) moved to the next of
// 0..last, and after the last back to 0; the stored float is read as a
// whole number, a negative or broken one as 0.
void step_on(std::atomic<float>& step, int last) {
    const float v = step.load();
    const int n = std::isfinite(v) && v > 0.0f ? static_cast<int>(std::min(std::floor(v), 255.0f)) : 0;
    step.store(n >= last ? 0.0f : static_cast<float>(n + 1));
}

// The crossfader side a press of side `x` gives: off again when the channel
// is already on that side, else that side (B at most).
float pressed_side(float stored, std::uint8_t x) {
    const int now = std::isfinite(stored) ? static_cast<int>(std::lround(std::clamp(stored, 0.0f, 255.0f))) : 0;
    return now == x ? 0.0f : static_cast<float>(std::min<int>(x, 2));
}

// The last step of the five gate rates and of the six repeat lengths.
constexpr int LAST_GATE_RATE = 4;
constexpr int LAST_REPEAT_SIZE = 5;

}  // namespace

bool is_dj_target(const MidiTarget& t) {
    using K = MidiTargetKind;
    return t.kind == K::DjDeck || t.kind == K::DjChannel || t.kind == K::DjFx ||
           t.kind == K::DjClock || t.kind == K::DjCrossfader || t.kind == K::DjMasterLevel;
}

float dj_target_value(App& app, const MidiTarget& t) {
    if (!app.dj.engine) return 0.0f;
    if (dj::is_dj_control(t)) return dj_midi_value(app, t);
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    switch (t.kind) {
        case MidiTargetKind::DjChannel: {
            if (t.index >= dj::DECKS) return 0.0f;
            // A band past the third reads as a band at its centre.
            if (t.channel_ctl.kind == ChannelCtlKind::Eq && t.channel_ctl.value >= 3) return 0.5f;
            const auto* value = channel_value(sh, t.index, t.channel_ctl);
            return value ? std::clamp(value->load(), 0.0f, 1.0f) : 0.0f;
        }
        case MidiTargetKind::DjCrossfader: return std::clamp(sh.xfader.load(), 0.0f, 1.0f);
        case MidiTargetKind::DjMasterLevel:
            return std::clamp((sh.master_gain_db.load() + 60.0f) / 72.0f, 0.0f, 1.0f);
        default: return 0.0f;
    }
}

void carry_dj(App& app, const MidiMapping& mapping, ks_control::midi::MidiValue value) {
    if (!app.dj.engine) return;
    const MidiTarget& t = mapping.target;
    auto& last_set = app.midi->carry.last_set;
    std::optional<float> last;
    for (const auto& [k, v] : last_set)
        if (k == t) last = v;
    const Carry carry = ks_control::midi::carry(mapping, value, last, dj_target_value(app, t));
    // A control that takes a value and was given none (a button mapping).
    if (carry.kind == Carry::Kind::Nothing && ks_control::midi::is_continuous(t)) return;
    // The decks, a channel's repeat, the effect units and the clock are the
    // DJ side's own controls; held ones need the release as well.
    if (dj::is_dj_control(t) && carry.kind != Carry::Kind::Value) {
        if (carry.kind == Carry::Kind::Steps) return;
        apply_dj_midi(app, t,
                      value.pressed() ? dj::ControlInput::press() : dj::ControlInput::release());
        return;
    }
    if (carry.kind == Carry::Kind::Nothing || carry.kind == Carry::Kind::Steps) return;
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    const float v = std::clamp(carry.value, 0.0f, 1.0f);
    if (carry.kind == Carry::Kind::Value) {
        bool found = false;
        for (auto& [k, stored] : last_set)
            if (k == t) {
                stored = v;
                found = true;
            }
        if (!found) last_set.emplace_back(t, v);
    }
    if (dj::is_dj_control(t)) {
        apply_dj_midi(app, t, dj::ControlInput::to(v));
        return;
    }
    const bool press = carry.kind == Carry::Kind::Press;
    with_dj(app, [&](dj::DjContext&) {
        switch (t.kind) {
            case MidiTargetKind::DjChannel: {
                if (t.index >= dj::DECKS) return;
                if (press) {
                    auto& ch = sh.channels[t.index];
                    if (t.channel_ctl.kind == ChannelCtlKind::Side)
                        ch.side.store(pressed_side(ch.side.load(), t.channel_ctl.value));
                    else if (t.channel_ctl.kind == ChannelCtlKind::GateRate)
                        step_on(ch.gate_rate, LAST_GATE_RATE);
                    else if (t.channel_ctl.kind == ChannelCtlKind::RepeatSize)
                        step_on(ch.repeat_size, LAST_REPEAT_SIZE);
                    else if (auto* flag = channel_switch(sh, t.index, t.channel_ctl))
                        toggle(*flag);
                } else if (auto* target = channel_value(sh, t.index, t.channel_ctl)) {
                    target->store(v);
                }
                return;
            }
            case MidiTargetKind::DjCrossfader:
                if (!press) sh.xfader.store(v);
                return;
            case MidiTargetKind::DjMasterLevel:
                if (!press) sh.master_gain_db.store(72.0f * v - 60.0f);
                return;
            default:
                return;
        }
    });
}

}  // namespace kestruneplayer::app
