/*
 * Builds the list of MIDI targets offered for learning, and the text naming the input ports. The
 * list is written out by hand, group by group, and is rebuilt on each call; groups and targets
 * keep the order in which they are pushed. Indices count from 0 throughout, so eight slots are 0
 * to 7. Group names stay untranslated here, whereas the port text is translated as it is put
 * together.
 */
#include "control/midi/catalogue.hpp"

#include "core/text.hpp"

// The groups' names are looked up where the MIDI editor's picker draws them
// (i18n: texts in tables).

namespace ks_control::midi {

using namespace ks_core::settings;

// A target missing from these groups is not in the result, so a new kind has to be added here by
// hand. Blocks in braces keep their short enum aliases and vectors to themselves, which lets `v`
// be reused from group to group.
std::vector<CatalogueGroup> learn_target_catalogue() {
    using K = MidiTargetKind;
    using T = MidiTarget;
    std::vector<CatalogueGroup> g;
    g.push_back({"Transport", {T::of(K::PlayPause), T::of(K::Cue), T::of(K::CuePlay),
                               T::of(K::PrevTrack), T::of(K::NextTrack)}});
    g.push_back({"Play modes", {T::of(K::StopAfterTrack), T::of(K::RepeatPlaylist),
                                T::of(K::RandomPlaylist)}});
    // The direction is part of the target: back (-1) and forward (1) are two entries, each of
    // which can be learned separately.
    g.push_back({"Beat jump", {T::with_direction(K::BeatJump, -1), T::with_direction(K::BeatJump, 1),
                               T::with_direction(K::JumpSize, -1), T::with_direction(K::JumpSize, 1)}});
    {
        std::vector<T> loops{T::of(K::Loop)};
        // Beat lengths double from 1 to 256; the last does not fit in eight bits, hence the 16-bit
        // type.
        for (std::uint16_t e : {1, 2, 4, 8, 16, 32, 64, 128, 256}) loops.push_back(T::beat_loop(e));
        // Lengths in milliseconds, doubling from an eighth of a second to eight seconds.
        for (std::uint16_t ms : {125, 250, 500, 1000, 2000, 4000, 8000}) loops.push_back(T::time_loop(ms));
        for (K k : {K::LoopHalve, K::LoopDouble}) loops.push_back(T::of(k));
        loops.push_back(T::with_direction(K::LoopMove, -1));
        loops.push_back(T::with_direction(K::LoopMove, 1));
        loops.push_back(T::of(K::LoopIn));
        loops.push_back(T::of(K::LoopOut));
        // Four entries, both directions of edge 0 before those of edge 1: (0, -1), (0, 1), (1,
        // -1), (1, 1).
        for (std::uint8_t edge : {0, 1})
            for (std::int8_t dir : {-1, 1}) loops.push_back(T::loop_nudge(edge, dir));
        loops.push_back(T::of(K::Snap));
        loops.push_back(T::of(K::SaveLoop));
        g.push_back({"Loops", std::move(loops)});
    }
    g.push_back({"Filter", {T::of(K::FilterOn), T::of(K::FilterType), T::of(K::Cutoff),
                            T::of(K::Resonance)}});
    {
        std::vector<T> v{T::of(K::EqOn), T::of(K::FxOn)};
        // The same kind eight times, told apart by the slot index alone.
        for (std::uint8_t i = 0; i < 8; ++i) v.push_back(T::of(K::FxSlot, i));
        for (K k : {K::CompOn, K::CompThreshold, K::CompRatio, K::CompGain, K::LimitOn,
                    K::LimitCeiling, K::NormOn})
            v.push_back(T::of(k));
        g.push_back({"EQ, effects and dynamics", std::move(v)});
    }
    g.push_back({"Outputs", {T::of(K::Volume), T::of(K::DeckLevel), T::of(K::RadioLevel),
                             T::of(K::MonitorLevel), T::of(K::CueMix)}});
    g.push_back({"BPM", {T::of(K::BpmTap), T::of(K::Reanalyze), T::of(K::BpmHalve),
                         T::of(K::BpmDouble), T::of(K::PlayerTempo), T::of(K::PlayerSync),
                         T::of(K::PlayerKeylock), T::of(K::PlayerBendDown), T::of(K::PlayerBendUp)}});
    {
        std::vector<T> v{T::of(K::StemsOn), T::of(K::PartsOn)};
        // Grouped by stem, not by control: mute, solo and volume of stem 0, then those of stem 1,
        // making 12 entries after the two switches.
        for (std::uint8_t s = 0; s < 4; ++s)
            for (K k : {K::StemMute, K::StemSolo, K::StemVolume}) v.push_back(T::of(k, s));
        g.push_back({"Stems", std::move(v)});
    }
    {
        std::vector<T> v;
        for (K k : {K::ListScroll, K::ListUp, K::ListDown, K::PlaySelected, K::CueSelected,
                    K::ShowPlaying, K::PrevTab, K::NextTab, K::NewTab})
            v.push_back(T::of(k));
        // Tabs are reached by position, 0 to 7; the previous and next entries above are not tied
        // to a position.
        for (std::uint8_t t = 0; t < 8; ++t) v.push_back(T::of(K::Tab, t));
        g.push_back({"Playlist and tabs", std::move(v)});
    }
    g.push_back({"Jog wheel", {T::of(K::PlayerJogTouch), T::of(K::PlayerJogTurn), T::of(K::PlayerJogBend)}});
    {
        using D = DeckCtlKind;
        std::vector<T> v;
        // Each deck repeats the whole set: 28 single controls with index 0, then three controls
        // for each of four stems, so 40 a deck and 160 in all.
        for (std::uint8_t d = 0; d < 4; ++d) {
            for (D k : {D::Play, D::Cue, D::Sync, D::Master, D::Tempo, D::BendDown, D::BendUp,
                        D::Keylock, D::KeyDown, D::KeyUp, D::KeyMatch, D::Loop, D::LoopHalve,
                        D::LoopDouble, D::LoopIn, D::LoopOut, D::Reloop, D::JumpBack, D::JumpForward,
                        D::TempoRange, D::Stems, D::GridEarlier, D::GridLater, D::GridDownbeat,
                        D::JogTouch, D::JogTurn, D::JogBend, D::Flux})
                v.push_back(T::dj_deck(d, {k, 0}));
            for (std::uint8_t s = 0; s < 4; ++s)
                for (D k : {D::StemMute, D::StemSolo, D::StemVolume}) v.push_back(T::dj_deck(d, {k, s}));
        }
        g.push_back({"DJ decks", std::move(v)});
    }
    {
        using C = ChannelCtlKind;
        std::vector<T> v;
        for (std::uint8_t c = 0; c < 4; ++c) {
            // Spelled out as pairs because the index means something different for each kind: Eq
            // and Kill run from 2 down to 0, Send runs from 0 to 3, Side takes 1 and 2, and the
            // rest carry 0. That makes 24 entries a channel.
            const std::vector<ChannelCtl> ctls{
                {C::Gain, 0}, {C::Eq, 2},   {C::Eq, 1},        {C::Eq, 0},        {C::Kill, 2},
                {C::Kill, 1}, {C::Kill, 0}, {C::Filter, 0},    {C::Resonance, 0}, {C::Send, 0},
                {C::Send, 1}, {C::Send, 2}, {C::Send, 3},      {C::Gate, 0},      {C::GateRate, 0},
                {C::GateDepth, 0}, {C::Repeat, 0}, {C::RepeatSize, 0}, {C::Comp, 0}, {C::Limit, 0},
                {C::Pfl, 0},  {C::Volume, 0}, {C::Side, 1},    {C::Side, 2}};
            for (const ChannelCtl& ctl : ctls) v.push_back(T::dj_channel(c, ctl));
        }
        // These two belong to no single channel, so they are added once after the loop, bringing
        // the group to 4 * 24 + 2 = 98.
        v.push_back(T::of(K::DjCrossfader));
        v.push_back(T::of(K::DjMasterLevel));
        g.push_back({"DJ mixer", std::move(v)});
    }
    {
        std::vector<T> v;
        // The clock is a single thing, so its targets carry neither a unit number nor an index.
        for (ClockCtl c : {ClockCtl::Auto, ClockCtl::Main, ClockCtl::Ext, ClockCtl::BpmDown,
                           ClockCtl::BpmUp, ClockCtl::Bpm, ClockCtl::BendDown, ClockCtl::BendUp})
            v.push_back(T::dj_clock(c));
        g.push_back({"DJ main clock", std::move(v)});
    }
    {
        using F = FxCtlKind;
        std::vector<T> v;
        // Each unit gives 4 + 5 + 8 = 17 entries, 68 for the four. Insert and Knob have separate
        // index ranges, so Insert 0 and Knob 0 are different targets.
        for (std::uint8_t u = 0; u < 4; ++u) {
            for (F k : {F::On, F::Learn, F::Mix, F::Send}) v.push_back(T::dj_fx(u, {k, 0}));
            for (std::uint8_t p = 0; p < 5; ++p) v.push_back(T::dj_fx(u, {F::Insert, p}));
            for (std::uint8_t n = 0; n < 8; ++n) v.push_back(T::dj_fx(u, {F::Knob, n}));
        }
        g.push_back({"DJ effect units", std::move(v)});
    }
    {
        using S = StripCtlKind;
        std::vector<T> v;
        for (std::uint8_t s = 0; s < 8; ++s) {
            // Eleven controls for each of eight strips, with the Eq bands again listed from 2 down
            // to 0.
            const std::vector<StripCtl> ctls{{S::On, 0},  {S::Gain, 0},  {S::LowCut, 0}, {S::Eq, 2},
                                             {S::Eq, 1},  {S::Eq, 0},    {S::Pan, 0},    {S::Fader, 0},
                                             {S::Mute, 0}, {S::Cue, 0},  {S::AirOnly, 0}};
            for (const StripCtl& c : ctls) v.push_back(T::strip(s, c));
        }
        g.push_back({"Mixer strips", std::move(v)});
    }
    {
        std::vector<T> v;
        for (std::uint8_t l = 0; l < 8; ++l)
            for (LaneCtl c : {LaneCtl::Volume, LaneCtl::Mute, LaneCtl::Solo}) v.push_back(T::lane(l, c));
        g.push_back({"MIDI lanes", std::move(v)});
    }
    {
        std::vector<T> v;
        // Band by band, so the four controls of one band stand together: 32 entries.
        for (std::uint8_t b = 0; b < 8; ++b)
            for (EqBandCtl c : {EqBandCtl::On, EqBandCtl::Freq, EqBandCtl::Gain, EqBandCtl::Q})
                v.push_back(T::eq_band(b, c));
        g.push_back({"EQ bands", std::move(v)});
    }
    {
        using R = RollCtlKind;
        std::vector<T> v;
        for (R k : {R::PrevPart, R::NextPart, R::SnapNext, R::Follow, R::Quantize, R::Delete, R::Undo,
                    R::SelectAll, R::NewPart, R::RemovePart, R::Export, R::Zoom, R::Keys})
            v.push_back(T::roll({k, 0}));
        // Snap 0 to 6 pick a setting directly, next to SnapNext among the 13 single controls
        // above.
        for (std::uint8_t s = 0; s < 7; ++s) v.push_back(T::roll({R::Snap, s}));
        g.push_back({"Piano roll", std::move(v)});
    }
    return g;
}

// Ports are joined in the order given, and no ports give an empty text. One note at most is added
// to a name, the first that applies: an open port has none even when its name is in `disabled`,
// and a port both cut off and disabled reads as cut off. With A open, B disabled and C neither,
// the result is "A, B (off), C (busy)" before translation.
std::string port_labels(const std::vector<InputPort>& ports, const std::set<std::string>& disabled) {
    std::string out;
    for (const InputPort& p : ports) {
        // Looks at the text so far, not at a position, so no comma leads or trails.
        if (!out.empty()) out += ", ";
        if (p.open)
            out += p.name;
        else if (p.cut_off)
            out += ks_core::text::fill(ks_core::text::translate("{port} (cut off)"), {{"port", p.name}});
        else if (disabled.contains(p.name))
            out += ks_core::text::fill(ks_core::text::translate("{port} (off)"), {{"port", p.name}});
        else
            out += ks_core::text::fill(ks_core::text::translate("{port} (busy)"), {{"port", p.name}});
    }
    return out;
}

}  // namespace ks_control::midi
