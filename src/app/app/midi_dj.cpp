#include "app/app/midi_dj.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/midi/midi_side.hpp"
#include "control/midi/dispatch.hpp"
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

void press_deck(App& app, dj::DjContext& c, std::size_t d, const DeckCtl& ctl) {
    auto& deck = app.dj.decks[d];
    switch (ctl.kind) {
        case DeckCtlKind::Play: dj::play_pause(c, d); break;
        case DeckCtlKind::Cue: dj::cue(c, d); break;
        case DeckCtlKind::Sync: dj::sync(c, d); break;
        case DeckCtlKind::KeyDown: dj::shift_key(c, d, -1.0f); break;
        case DeckCtlKind::KeyUp: dj::shift_key(c, d, 1.0f); break;
        case DeckCtlKind::KeyMatch: dj::key_match(c, d); break;
        case DeckCtlKind::Loop: dj::beat_loop(c, d, dj::loop_size_beats(deck.loop_size)); break;
        case DeckCtlKind::LoopHalve: dj::resize_loop(c, d, 0.5); break;
        case DeckCtlKind::LoopDouble: dj::resize_loop(c, d, 2.0); break;
        case DeckCtlKind::LoopIn: dj::loop_in(c, d); break;
        case DeckCtlKind::LoopOut: dj::loop_out(c, d); break;
        case DeckCtlKind::Reloop: dj::reloop(c, d); break;
        case DeckCtlKind::Stems: dj::toggle_stems(c, d, !deck.stem_set.has_value()); break;
        case DeckCtlKind::GridDownbeat: dj::set_downbeat(c, d); break;
        case DeckCtlKind::Flux: dj::toggle_flux(c, d); break;
        case DeckCtlKind::StemMute:
        case DeckCtlKind::StemSolo:
            if (ctl.stem < deck.stem_mix.size()) {
                auto& s = deck.stem_mix[ctl.stem];
                bool& flag = ctl.kind == DeckCtlKind::StemMute ? s.mute : s.solo;
                flag = !flag;
                dj::apply_stem_mix(c, d);
            }
            break;
        case DeckCtlKind::Keylock: toggle(app.dj.engine->shared()->decks[d].keylock); break;
        default: break;
    }
}

}  // namespace

bool is_dj_target(const MidiTarget& t) {
    using K = MidiTargetKind;
    return t.kind == K::DjDeck || t.kind == K::DjChannel || t.kind == K::DjFx ||
           t.kind == K::DjClock || t.kind == K::DjCrossfader || t.kind == K::DjMasterLevel;
}

float dj_target_value(App& app, const MidiTarget& t) {
    if (!app.dj.engine) return 0.0f;
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    switch (t.kind) {
        case MidiTargetKind::DjDeck:
            if (t.index >= dj::DECKS) return 0.0f;
            if (t.deck_ctl.kind == DeckCtlKind::Tempo)
                return std::clamp((app.dj.decks[t.index].tempo_fader + 1.0f) / 2.0f, 0.0f, 1.0f);
            if (t.deck_ctl.kind == DeckCtlKind::StemVolume && t.deck_ctl.stem < dj::STEM_CHANNELS)
                return app.dj.decks[t.index].stem_mix[t.deck_ctl.stem].volume;
            return 0.0f;
        case MidiTargetKind::DjChannel: {
            if (t.index >= dj::DECKS) return 0.0f;
            const auto* value = channel_value(sh, t.index, t.channel_ctl);
            return value ? std::clamp(value->load(), 0.0f, 1.0f) : 0.0f;
        }
        case MidiTargetKind::DjFx:
            if (t.index >= sh.units.size() || t.fx_ctl.kind != FxCtlKind::Mix) return 0.0f;
            return std::clamp(sh.units[t.index].mix.load(), 0.0f, 1.0f);
        case MidiTargetKind::DjCrossfader: return std::clamp(sh.xfader.load(), 0.0f, 1.0f);
        case MidiTargetKind::DjMasterLevel:
            return std::clamp((sh.master_gain_db.load() + 60.0f) / 72.0f, 0.0f, 1.0f);
        case MidiTargetKind::DjClock:
            if (t.clock_ctl != ClockCtl::Bpm) return 0.0f;
            return std::clamp((sh.main_bpm.load() - 60.0f) / 120.0f, 0.0f, 1.0f);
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
    const bool press = carry.kind == Carry::Kind::Press;
    with_dj(app, [&](dj::DjContext& c) {
        switch (t.kind) {
            case MidiTargetKind::DjDeck: {
                if (t.index >= dj::DECKS) return;
                if (press) {
                    press_deck(app, c, t.index, t.deck_ctl);
                } else if (t.deck_ctl.kind == DeckCtlKind::Tempo) {
                    dj::set_tempo_fader(c, t.index, 2.0f * v - 1.0f);
                } else if (t.deck_ctl.kind == DeckCtlKind::StemVolume &&
                           t.deck_ctl.stem < dj::STEM_CHANNELS) {
                    app.dj.decks[t.index].stem_mix[t.deck_ctl.stem].volume = v;
                    dj::apply_stem_mix(c, t.index);
                }
                return;
            }
            case MidiTargetKind::DjChannel: {
                if (t.index >= dj::DECKS) return;
                if (press) {
                    if (t.channel_ctl.kind == ChannelCtlKind::Side)
                        sh.channels[t.index].side.store(static_cast<float>(t.channel_ctl.value));
                    else if (auto* flag = channel_switch(sh, t.index, t.channel_ctl))
                        toggle(*flag);
                } else if (auto* target = channel_value(sh, t.index, t.channel_ctl)) {
                    target->store(v);
                }
                return;
            }
            case MidiTargetKind::DjFx:
                if (t.index >= sh.units.size()) return;
                if (!press && t.fx_ctl.kind == FxCtlKind::Mix) dj::set_fx_unit_mix(c, t.index, v);
                if (press && t.fx_ctl.kind == FxCtlKind::On)
                    dj::set_fx_unit_on(c, t.index, sh.units[t.index].on.load() < 0.5f);
                if (press && t.fx_ctl.kind == FxCtlKind::Learn) dj::fx_unit_learn(c, t.index);
                return;
            case MidiTargetKind::DjCrossfader:
                if (!press) sh.xfader.store(v);
                return;
            case MidiTargetKind::DjMasterLevel:
                if (!press) sh.master_gain_db.store(72.0f * v - 60.0f);
                return;
            case MidiTargetKind::DjClock:
                if (!press && t.clock_ctl == ClockCtl::Bpm) dj::set_clock_bpm(c, 120.0f * v + 60.0f);
                if (press && t.clock_ctl == ClockCtl::Main) dj::clock_main(c);
                return;
            default:
                return;
        }
    });
}

}  // namespace kestruneplayer::app
