/*
 * Sorts MIDI targets by the kind of input they take, looking only at the target's kind and, where
 * a kind groups several controls, at the control chosen inside it. The functions keep no state and
 * can be called in any order. Their answers fit together: a jog motion is also a jog target and
 * also continuous, while a jog touch is a jog target that counts as a press.
 */
#include "control/midi/targets.hpp"

namespace ks_control::midi {

using namespace ks_core::settings;

// Whatever is not named here counts as a press, so a new knob or fader kind has to be added to the
// list to receive values.
bool is_continuous(const MidiTarget& t) {
    using K = MidiTargetKind;
    switch (t.kind) {
        case K::Cutoff:
        case K::Resonance:
        case K::Volume:
        case K::RadioLevel:
        case K::MonitorLevel:
        case K::CueMix:
        case K::DeckLevel:
        case K::PlayerTempo:
        case K::CompThreshold:
        case K::CompRatio:
        case K::CompGain:
        case K::LimitCeiling:
        case K::ListScroll:
        case K::StemVolume:
        case K::DjCrossfader:
        case K::DjMasterLevel:
        case K::Param:
        case K::PlayerJogTurn:
        case K::PlayerJogBend:
            return true;
        // One deck kind covers buttons and faders alike, so the answer depends on the control:
        // Tempo takes a value, JogTouch is a press.
        case K::DjDeck: {
            const auto k = t.deck_ctl.kind;
            return k == DeckCtlKind::Tempo || k == DeckCtlKind::StemVolume ||
                   k == DeckCtlKind::JogTurn || k == DeckCtlKind::JogBend;
        }
        case K::DjChannel: {
            using C = ChannelCtlKind;
            const auto k = t.channel_ctl.kind;
            return k == C::Gain || k == C::Eq || k == C::Filter || k == C::Resonance ||
                   k == C::Send || k == C::GateDepth || k == C::Volume;
        }
        case K::DjFx:
            return t.fx_ctl.kind == FxCtlKind::Mix || t.fx_ctl.kind == FxCtlKind::Knob;
        case K::DjClock:
            return t.clock_ctl == ClockCtl::Bpm;
        case K::Strip: {
            const auto k = t.strip_ctl.kind;
            return k == StripCtlKind::Gain || k == StripCtlKind::Eq || k == StripCtlKind::Pan ||
                   k == StripCtlKind::Fader;
        }
        case K::Lane:
            return t.lane_ctl == LaneCtl::Volume;
        // Put the other way round from the cases above: everything on a band except its On switch
        // takes a value, and so would a control added later.
        case K::EqBand:
            return t.band_ctl != EqBandCtl::On;
        case K::Roll:
            return t.roll_ctl.kind == RollCtlKind::Zoom || t.roll_ctl.kind == RollCtlKind::Keys;
        case K::Rack: {
            using R = RackCtlKind;
            switch (t.rack_ctl.kind) {
                case R::Bpm:
                case R::Steps:
                case R::Shuffle:
                case R::DrumLevel:
                case R::ChannelPitch:
                case R::ChannelDecay:
                case R::ChannelPan:
                case R::ChannelLevel:
                case R::LooperLevel:
                case R::ColumnLevel:
                case R::ChannelSound:
                case R::LibraryBrowse:
                case R::Then:
                case R::Repeats:
                    return true;
                // Notes holds a further control of its own, so the decision goes one level deeper.
                case R::Notes: {
                    const auto k = t.rack_ctl.note.kind;
                    return k == NoteCtlKind::Level || k == NoteCtlKind::Knob ||
                           k == NoteCtlKind::Steps;
                }
                default:
                    return false;
            }
        }
        default:
            return false;
    }
}

// Covers the player's own wheel and the decks' wheels, touch included. The deck control is looked
// at only when the kind is DjDeck.
bool is_jog_target(const MidiTarget& t) {
    using K = MidiTargetKind;
    if (t.kind == K::PlayerJogTouch || t.kind == K::PlayerJogTurn || t.kind == K::PlayerJogBend)
        return true;
    if (t.kind != K::DjDeck) return false;
    const auto k = t.deck_ctl.kind;
    return k == DeckCtlKind::JogTouch || k == DeckCtlKind::JogTurn || k == DeckCtlKind::JogBend;
}

// The same set without the two touch targets. A new turning or bending target belongs here, in
// is_jog_target and in is_continuous, or the three would disagree.
bool is_jog_motion(const MidiTarget& t) {
    using K = MidiTargetKind;
    if (t.kind == K::PlayerJogTurn || t.kind == K::PlayerJogBend) return true;
    return t.kind == K::DjDeck &&
           (t.deck_ctl.kind == DeckCtlKind::JogTurn || t.deck_ctl.kind == DeckCtlKind::JogBend);
}

}  // namespace ks_control::midi
