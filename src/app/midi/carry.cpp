#include "app/midi/carry.hpp"

#include <algorithm>
#include <cmath>

#include "control/midi/dispatch.hpp"
#include "core/settings/settings.hpp"

namespace kestruneplayer::midi {

using namespace ks_core::settings;
using A = playback::PlayerAction;
using ks_control::midi::Carry;
using ks_control::midi::MidiValue;

namespace {

std::optional<A> press_action(const MidiTarget& t) {
    using K = MidiTargetKind;
    switch (t.kind) {
        case K::PlayPause: return A::PlayPause{};
        case K::NextTrack: return A::NextTrack{};
        case K::PrevTrack: return A::PreviousTrack{};
        case K::PlaySelected: return A::PlaySelected{};
        case K::CueSelected: return A::CueSelected{};
        case K::ListUp: return A::MoveSelection{-1};
        case K::ListDown: return A::MoveSelection{1};
        case K::NewTab: return A::NewTab{};
        case K::Loop: return A::ToggleLoop{};
        case K::LoopHalve: return A::HalveLoop{};
        case K::LoopDouble: return A::DoubleLoop{};
        case K::LoopMove: return A::MoveLoop{t.direction < 0 ? -1 : 1};
        case K::LoopIn: return A::LoopIn{};
        case K::LoopOut: return A::LoopOut{};
        case K::Snap: return A::ToggleSnap{};
        case K::SaveLoop: return A::ExportLoop{};
        case K::BpmTap: return A::TapTempo{};
        case K::FilterOn: return A::ToggleFilter{};
        case K::BeatLoop: return A::BeatLoop{t.value * 0.125};
        case K::TimeLoop: return A::TimeLoop{static_cast<double>(t.value)};
        default: return std::nullopt;
    }
}

template <class V>
V* find(std::vector<std::pair<MidiTarget, V>>& list, const MidiTarget& t) {
    for (auto& [k, v] : list)
        if (k == t) return &v;
    return nullptr;
}

// The player's tempo in percent from v: (2v − 1) × range, 0 inside 1 % of
// the range, in steps of `step` percent.
void set_player_tempo(MidiTargets& to, double v, double step) {
    auto& pb = to.playlists.services().settings.playback;
    const double range = pb.tempo_range;
    pb.tempo = static_cast<float>(ks_control::midi::player_tempo_from(v, range, step));
    pb.sync = false;
    to.playlists.services().settings_changed = true;
}

void set_value(MidiTargets& to, const MidiTarget& t, float v) {
    switch (t.kind) {
        case MidiTargetKind::Volume:
            playback::set_master_volume(to.playlists, to.master, 60.0f * v - 60.0f);
            break;
        case MidiTargetKind::PlayerTempo:
            set_player_tempo(to, v, 1.0);
            break;
        default:
            break;
    }
}

}  // namespace

float target_value(MidiTargets& to, const MidiTarget& t) {
    const auto& pb = to.playlists.services().settings.playback;
    switch (t.kind) {
        case MidiTargetKind::Volume:
            return std::clamp((to.master.volume_db + 60.0f) / 60.0f, 0.0f, 1.0f);
        case MidiTargetKind::PlayerTempo:
            if (pb.tempo_range <= 0.0f) return 0.5f;
            return std::clamp((pb.tempo / pb.tempo_range + 1.0f) / 2.0f, 0.0f, 1.0f);
        default:
            return 0.0f;
    }
}

void apply_midi_control(MidiTargets& to, CarryState& state, const MidiMapping& mapping,
                        MidiValue value) {
    const MidiTarget& t = mapping.target;
    // The 14-bit and step-driven tempo keeps its finer steps.
    if (t.kind == MidiTargetKind::PlayerTempo && value.tag() != 0) {
        const float* last = find(state.last_set, t);
        const Carry c = ks_control::midi::carry(mapping, value, last ? std::optional(*last) : std::nullopt,
                                                target_value(to, t));
        if (c.kind != Carry::Kind::Value) return;
        set_player_tempo(to, c.value, 0.01);
        if (float* l = find(state.last_set, t)) *l = c.value;
        else state.last_set.emplace_back(t, c.value);
        return;
    }
    const float* last = find(state.last_set, t);
    const Carry c = ks_control::midi::carry(mapping, value, last ? std::optional(*last) : std::nullopt,
                                            target_value(to, t));
    switch (c.kind) {
        case Carry::Kind::Nothing:
            return;
        case Carry::Kind::Press:
            if (auto action = press_action(t)) {
                playback::do_action(to.playlists, to.master, *action);
            } else if (t.kind == MidiTargetKind::PlayerSync || t.kind == MidiTargetKind::PlayerKeylock) {
                auto& pb = to.playlists.services().settings.playback;
                bool& flag = t.kind == MidiTargetKind::PlayerSync ? pb.sync : pb.keylock;
                flag = !flag;
                to.playlists.services().settings_changed = true;
            }
            return;
        case Carry::Kind::Steps: {
            double* rem = find(state.remainders, t);
            if (rem == nullptr) {
                state.remainders.emplace_back(t, 0.0);
                rem = &state.remainders.back().second;
            }
            const std::int32_t steps = ks_control::midi::accumulate_steps(*rem, c.movement);
            if (steps != 0 && t.kind == MidiTargetKind::ListScroll)
                playback::do_action(to.playlists, to.master, A::MoveSelection{steps});
            return;
        }
        case Carry::Kind::Value:
            set_value(to, t, c.value);
            if (float* l = find(state.last_set, t)) *l = c.value;
            else state.last_set.emplace_back(t, c.value);
            return;
    }
}

}  // namespace kestruneplayer::midi
