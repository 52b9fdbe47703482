/*
 * Works out what the lamps and displays of MIDI controllers should show and sends bytes to them.
 * update_feedback wraps the application in an AppFeedbackPorts and hands it to the long-lived
 * feedback object, which can then ask for a source's value and send through the same functions
 * that other callers use. feedback_source turns a source into a number and a text, relying on
 * target_state for switches and on text_of for displays. Sending shares one output, held in
 * app.midi and started when first needed. output_ports lists the ports separately, from that
 * output or from a cache filled in the background.
 */
#include "app/app/midi_feedback.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/roll_app.hpp"
#include "app/stems/jobs.hpp"
#include "app/midi/midi_side.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/app/machines_ports.hpp"
#include "app/fx/midi_targets.hpp"
#include "app/app/midi_dj.hpp"
#include "app/machines/rack_controls.hpp"
#include "app/machines/rack_lamps.hpp"
#include "app/app/player_ports.hpp"
#include "app/player/cue.hpp"
#include "app/midi/carry.hpp"
#include "app/midi/console_targets.hpp"
#include "control/midi/targets.hpp"
#include "control/midi_out/feedback.hpp"
#include "control/midi_out/update.hpp"
#include "core/analysis.hpp"
#include "core/logging.hpp"
#include "dj/dj_engine.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::app {

using namespace ks_core::settings;
namespace mo = ks_control::midi_out;

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"ks_control::midi_out">(); }

// How long a listing of the output ports is used.
constexpr auto OUT_CACHE_FOR = std::chrono::seconds(2);

// Never gives None: callers return that themselves where a target has no state to show, which
// keeps it apart from Off.
TargetState state(bool on) { return on ? TargetState::On : TargetState::Off; }

// A flag the DJ engine shares as a number.
bool flag(const std::atomic<float>& value) { return value.load(std::memory_order_relaxed) >= 0.5f; }

// The player's loaded track, when the engine has it open.
const ks_library::Track* loaded_track(const App& app) {
    // Goes by engine_track, not by current_track, which the cue and stems lamps below read.
    if (!app.player.engine_track) return nullptr;
    return app.track_map.get(*app.player.engine_track);
}

// The beat at `t` of a track: its steady grid, else the tempo map held for it.
std::optional<double> beat_position(const ks_library::Track* track,
                                    const std::shared_ptr<const ks_core::analysis::TempoMap>& map,
                                    double t) {
    // With a first beat at 0.25 and a beat length of 0.5, time 1.75 is beat 3.0; times before the
    // first beat come out negative. A beat length of zero or less is passed over, as it cannot be
    // divided by, and the tempo map is tried instead.
    if (track && track->analysis && track->analysis->grid && track->analysis->grid->second > 0.0)
        return (t - track->analysis->grid->first) / track->analysis->grid->second;
    if (map) return map->beat_at(t);
    return std::nullopt;
}

// The map is used only if it was made for the loaded track; one still held for another track would
// put the beat lamps out of step. The caller gets shared ownership, so the map stays alive while
// it is read.
std::shared_ptr<const ks_core::analysis::TempoMap> player_map(const App& app) {
    const auto* track = loaded_track(app);
    if (track && app.player.tempo_map && app.player.tempo_map->track_id == track->id)
        return app.player.tempo_map->map;
    return nullptr;
}

// The track's own time signature goes before the one in the settings. A count of 0 is read as 1,
// so downbeat_lamp is never handed a bar without beats.
int beats_per_bar(const App& app, const ks_library::Track* track) {
    const int n = track && track->time_sig ? track->time_sig->beats
                                           : app.settings.playback.time_sig.beats;
    return n == 0 ? 1 : n;
}

// Rounds once, before splitting, so that a carry reaches the whole part: 127.96 becomes 1280
// tenths and then "128.0". The sign needs its own case when the whole part is 0, because 0 prints
// without one: -0.34 becomes -3 tenths and then "-0.3".
std::string one_decimal(double value) {
    const double tenths = std::round(value * 10.0);
    const auto whole = static_cast<long long>(std::trunc(tenths / 10.0));
    const auto frac = static_cast<long long>(std::fabs(tenths - static_cast<double>(whole) * 10.0));
    return (tenths < 0.0 && whole == 0 ? "-" : "") + std::to_string(whole) + "." + std::to_string(frac);
}

// Null while there is no DJ engine, which callers must test. The pointer carries no ownership, so
// it is for use within the call and not for keeping.
ks_dj::DjShared* dj_shared(App& app) {
    return app.dj.engine ? app.dj.engine->shared().get() : nullptr;
}

// The slot a plugin target names: none for a DJ unit's chain, an index or
// a slot out of range.
fx::Slot* fx_slot(fx::FxContext& c, const MidiTarget& t) {
    const auto chain = fx::chain_of_target(t.chain);
    if (!chain || t.index >= fx::SLOTS) return nullptr;
    return &fx::chain_of(c.chains, *chain).slots[t.index];
}

// None means that there is no engine, no such deck or stem, or no lamp for this control; Off means
// that the control exists and is not active.
TargetState deck_state(App& app, std::size_t d, const DeckCtl& ctl) {
    ks_dj::DjShared* sh = dj_shared(app);
    if (!sh || d >= ks_dj::DECKS) return TargetState::None;
    const ks_dj::DjStatus st = app.dj.engine->deck_status(d);
    const auto& deck = app.dj.decks[d];
    switch (ctl.kind) {
        case DeckCtlKind::Play: return state(st.playing);
        case DeckCtlKind::Cue:
            // Lit only while a loaded deck stands still at its cue point, within 0.03 either way:
            // with the cue at 12.00, a position of 12.02 lights it and 12.05 does not.
            return state(deck.track && !st.playing && std::fabs(st.position - deck.cue) <= 0.03);
        case DeckCtlKind::Sync: return state(flag(sh->decks[d].sync));
        case DeckCtlKind::Master:
            // The master deck is shared as a float, so it is rounded before the comparison: 1.0
            // lights deck index 1 and no other.
            return state(std::lround(sh->clock_master.load()) == static_cast<long>(d));
        case DeckCtlKind::Keylock: return state(flag(sh->decks[d].keylock));
        case DeckCtlKind::Loop:
        case DeckCtlKind::Reloop: return state(st.loop_range.has_value());
        // Nudges from the screen and from MIDI are added, so equal and opposite ones cancel out
        // and neither bend lamp is lit.
        case DeckCtlKind::BendDown: return state(deck.nudge_ui.held + deck.nudge_midi < 0);
        case DeckCtlKind::BendUp: return state(deck.nudge_ui.held + deck.nudge_midi > 0);
        case DeckCtlKind::Stems: return state(deck.stem_set.has_value());
        case DeckCtlKind::StemMute:
        case DeckCtlKind::StemSolo: {
            if (ctl.stem >= deck.stem_mix.size()) return TargetState::None;
            const auto& s = deck.stem_mix[ctl.stem];
            return state(ctl.kind == DeckCtlKind::StemMute ? s.mute : s.solo);
        }
        case DeckCtlKind::JogTouch: return state(app.jog && app.jog->is_touched(d));
        case DeckCtlKind::Flux: return state(flag(sh->decks[d].flux));
        default: return TargetState::None;
    }
}

TargetState channel_state(App& app, std::size_t c, const ChannelCtl& ctl) {
    ks_dj::DjShared* sh = dj_shared(app);
    if (!sh || c >= ks_dj::DECKS) return TargetState::None;
    const auto& ch = sh->channels[c];
    switch (ctl.kind) {
        case ChannelCtlKind::Kill:
            // There are three kill bands, 0 to 2; the test must come before the array is indexed.
            if (ctl.value > 2) return TargetState::None;
            return state(flag(ch.kill[ctl.value]));
        case ChannelCtlKind::Gate: return state(flag(ch.gate));
        case ChannelCtlKind::Repeat: return state(flag(ch.repeat));
        case ChannelCtlKind::Comp: return state(flag(ch.comp));
        case ChannelCtlKind::Limit: return state(flag(ch.limit));
        case ChannelCtlKind::Pfl: return state(flag(ch.pfl));
        case ChannelCtlKind::Side: {
            // Limited to the range of a byte before it is compared with the control's side. After
            // carry_dj has stored side 1, the lamp for side 1 is on and the one for side 2 off; a
            // second press stores 0 and puts the first out too.
            const long side = std::clamp(std::lround(ch.side.load()), 0L, 255L);
            return state(side == ctl.value);
        }
        // Kinds such as gain or volume are values, not switches, and have no lamp state here.
        default: return TargetState::None;
    }
}

std::string track_title(const ks_library::Track* t) { return t ? t->display_title() : std::string(); }
std::string track_artist(const ks_library::Track* t) { return t && t->meta.artist ? *t->meta.artist : std::string(); }

// An empty string stands for whatever is not known, such as a missing track, analysis or duration.
std::string text_of(App& app, const OutText& text) {
    const ks_library::Track* track = loaded_track(app);
    // Without a loaded track the position counts as 0, so Elapsed still gives a clock text while
    // the player's other texts are empty.
    const double position = track ? app.player.position : 0.0;
    switch (text.kind) {
        case OutTextKind::Title: return track_title(track);
        case OutTextKind::Artist: return track_artist(track);
        case OutTextKind::Bpm:
            if (!track || !track->analysis || !track->analysis->bpm) return {};
            // The player's tempo is a percentage of change: a track at 120 with tempo +5 shows 120
            // * 1.05, that is "126.0".
            return one_decimal(*track->analysis->bpm * (1.0 + app.settings.playback.tempo / 100.0));
        case OutTextKind::Key:
            if (!track || !track->analysis || !track->analysis->key) return {};
            return std::string(
                ks_core::analysis::key_name(*track->analysis->key, app.settings.ui.key_notation));
        case OutTextKind::Elapsed: return mo::clock_text(position);
        case OutTextKind::Remaining:
            if (!track || !app.player.duration) return {};
            return "-" + mo::clock_text(*app.player.duration - position);
        case OutTextKind::DjTitle:
        case OutTextKind::DjArtist:
        case OutTextKind::DjBpm: {
            if (text.deck >= ks_dj::DECKS || !app.dj.engine) return {};
            const auto& deck = app.dj.decks[text.deck];
            const ks_library::Track* t = deck.track ? app.track_map.get(*deck.track) : nullptr;
            if (text.kind == OutTextKind::DjTitle) return track_title(t);
            if (text.kind == OutTextKind::DjArtist) return track_artist(t);
            if (!t || !t->analysis || !t->analysis->bpm) return {};
            // A deck's rate is already a factor, unlike the player's percentage: 1.05 on a track
            // at 120 gives "126.0".
            const double rate = app.dj.engine->shared()->decks[text.deck].rate.load();
            return one_decimal(*t->analysis->bpm * rate);
        }
    }
    return {};
}

}  // namespace

// Answers for switches and buttons. Kinds that carry a value, and those not listed, give None;
// feedback_source reads continuous targets in another way and does not ask here for them.
TargetState target_state(App& app, const MidiTarget& t) {
    using K = MidiTargetKind;
    const auto& pb = app.settings.playback;
    switch (t.kind) {
        case K::PlayerSync: return state(pb.sync);
        case K::PlayerKeylock: return state(pb.keylock);
        case K::FilterOn: return state(app.master.filter.on);
        case K::PlayPause:
        case K::CuePlay: return state(app.player.playing);
        case K::Loop: return state(app.player.running_loop.has_value());
        case K::Cue: {
            // Returns before the player context is built, so an empty player has a dark cue lamp.
            if (!app.player.current_track) return TargetState::Off;
            bool rack_running = false;
            const playback::PlayerContext player = player_context(app, rack_running);
            analysis::WavesContext waves{app.track_map, app.tempo_ranges, app.analysis.waves, app.player};
            return state(playback::cue_light(player, waves));
        }
        case K::PlayerBendDown: return state(app.player.bend_ui + app.player.bend_midi < 0);
        case K::PlayerBendUp: return state(app.player.bend_ui + app.player.bend_midi > 0);
        case K::StopAfterTrack:
        case K::RepeatPlaylist:
        case K::RandomPlaylist: {
            // The three play modes belong to a playlist, so without one there is no state to show,
            // not even Off.
            const auto playlist = app.playlists ? app.playlists->play_mode_playlist() : std::nullopt;
            if (!playlist) return TargetState::None;
            const PlayModes modes = app.playlists->play_modes(*playlist);
            return state(t.kind == K::StopAfterTrack ? modes.stop_after
                         : t.kind == K::RepeatPlaylist ? modes.repeat
                                                       : modes.random);
        }
        case K::Snap: return state(app.settings.ui.snap);
        case K::FxOn: {
            // One occupied slot of the master chain that is not bypassed is enough to light this.
            // It stays Off if the callback does not run.
            bool on = false;
            with_fx(app, [&](fx::FxContext& c) {
                for (const fx::Slot& slot : fx::chain_of(c.chains, fx::ChainId::master()).slots)
                    on = on || (slot.occupied() && !slot.bypass);
            });
            return state(on);
        }
        case K::FxBypass: {
            // The lamp shows that the effect is working, so it is lit while the slot is not
            // bypassed, despite the target's name. An empty slot gives Off; a slot that fx_slot
            // cannot find leaves this unset and gives None.
            std::optional<bool> on;
            with_fx(app, [&](fx::FxContext& c) {
                if (const fx::Slot* slot = fx_slot(c, t)) on = slot->occupied() && !slot->bypass;
            });
            return on ? state(*on) : TargetState::None;
        }
        case K::StemsOn: return state(app.stems->player.plays(app.player.current_track));
        // Lit while the track's parts play along.
        case K::PartsOn:
            return state(app.settings.parts.on && parts::parts_are_current(app) && !parts::store(app).list.empty());
        case K::StemMute:
        case K::StemSolo:
            if (t.index > 5) return TargetState::None;
            return state(t.kind == K::StemMute ? app.stems->player.mix[t.index].mute
                                               : app.stems->player.mix[t.index].solo);
        case K::BeatLoop:
            // The target's value counts eighths of a beat: 8 is a loop of 1 beat and 32 one of 4.
            // Sizes are compared with a small tolerance because they are floating point, and a
            // loop of another kind does not match even if its size is equal.
            return state(app.player.running_loop && app.player.loop_kind == LoopKind::Beats &&
                         std::fabs(app.player.loop_size - t.value * 0.125) < 1e-9);
        case K::EqOn: return state(app.settings.eq.on);
        case K::CompOn: return state(app.settings.dynamics.comp_on);
        case K::LimitOn: return state(app.settings.dynamics.limit_on);
        case K::NormOn: return state(pb.normalize);
        case K::PlayerJogTouch: return state(app.jog && app.jog->wheel(0).touched);
        case K::DjDeck: return deck_state(app, t.index, t.deck_ctl);
        case K::DjChannel: return channel_state(app, t.index, t.channel_ctl);
        case K::Rack: {
            // Stays empty when there is no rack, so the result is None and not Off.
            std::optional<bool> lit;
            with_rack(app, [&](machines::RackContext& ctx) { lit = machines::rack_control_lit(ctx, t.rack_ctl); });
            return lit ? state(*lit) : TargetState::None;
        }
        case K::Strip:
        case K::Lane: {
            const std::optional<bool> lit = midi::console_lit(app.settings, t);
            return lit ? state(*lit) : TargetState::None;
        }
        case K::DjFx: {
            ks_dj::DjShared* sh = dj_shared(app);
            // Of a DJ effect unit's controls only the on switch has a lamp; the index is tested
            // before the unit is read.
            if (!sh || t.index >= sh->units.size() || t.fx_ctl.kind != FxCtlKind::On)
                return TargetState::None;
            return state(flag(sh->units[t.index].on));
        }
        default: return TargetState::None;
    }
}

// Returns a number and a text. Lamps give 1.0 or 0.0, continuous controls their present value, and
// only a Text source fills the text.
std::pair<double, std::string> feedback_source(App& app, const OutSource& s) {
    using K = OutSourceKind;
    const ks_library::Track* track = loaded_track(app);
    // Needs the track open in the engine as well as the playing flag, since the beat lamps read
    // that track's grid.
    const bool playing = track && app.player.playing;
    switch (s.kind) {
        case K::Target: {
            // Continuous targets are sorted by who holds their value: the DJ engine, an effect
            // slot, the rack, the stem mix or the roll. What none of these claims is read from the
            // settings and the master at the end, so a new kind held elsewhere needs its own case
            // before that.
            if (ks_control::midi::is_continuous(s.target)) {
                if (is_dj_target(s.target)) return {dj_target_value(app, s.target), {}};
                if (s.target.kind == MidiTargetKind::Param) {
                    // A built-in device in the program gives its value; a
                    // plugin's would cost a question to it every frame.
                    float value = 0.0f;
                    with_fx(app, [&](fx::FxContext& c) {
                        if (fx::Slot* slot = fx_slot(c, s.target); slot && slot->plugin.is_device())
                            value = slot->plugin.param_value(s.target.value);
                    });
                    return {value, {}};
                }
                if (is_rack_target(s.target)) {
                    float value = 0.0f;
                    with_rack(app, [&](machines::RackContext& ctx) {
                        value = machines::rack_control_value(ctx, s.target.rack_ctl);
                    });
                    return {value, {}};
                }
                // The player's stem faders, as their controls set them.
                if (s.target.kind == MidiTargetKind::StemVolume)
                    return {s.target.index < stems::STEM_SLOTS && app.stems
                                ? app.stems->player.mix[s.target.index].volume
                                : 0.0f,
                            {}};
                // The roll's zoom and key scroll, as their controls set them.
                if (s.target.kind == MidiTargetKind::Roll)
                    return {piano_roll::roll_value(app, s.target.roll_ctl.kind), {}};
                return {midi::target_value(app.settings, app.master, s.target), {}};
            }
            // Off and None both end as 0.0, so a lamp on a target without a state is simply dark.
            return {target_state(app, s.target) == TargetState::On ? 1.0 : 0.0, {}};
        }
        case K::Beat:
        case K::Downbeat: {
            if (!playing) return {0.0, {}};
            const auto beat = beat_position(track, player_map(app), app.player.position);
            // A track with neither a usable grid nor a tempo map has no beat to follow, so its
            // lamp stays dark.
            if (!beat) return {0.0, {}};
            const bool lit = s.kind == K::Beat ? mo::beat_lamp(*beat)
                                               : mo::downbeat_lamp(*beat, beats_per_bar(app, track));
            return {lit ? 1.0 : 0.0, {}};
        }
        case K::EndWarning:
            if (!playing || !app.player.duration) return {0.0, {}};
            return {mo::end_warning_lamp(*app.player.duration - app.player.position) ? 1.0 : 0.0, {}};
        case K::Level: {
            // The louder side counts, scaled over a range of 48: -48 or lower gives 0, -12 gives
            // 0.75, and 0 or higher gives 1.
            const double m = std::max(app.meters.left, app.meters.right);
            return {std::clamp((m + 48.0) / 48.0, 0.0, 1.0), {}};
        }
        case K::DjBeat:
        case K::DjEndWarning:
        case K::DjLevel:
        case K::DjLoaded: {
            if (s.index >= ks_dj::DECKS || !app.dj.engine) return {0.0, {}};
            const auto& deck = app.dj.decks[s.index];
            // Loaded and level are answered before the playing test below, so they also work on a
            // deck that stands still; the beat and end lamps need it to play.
            if (s.kind == K::DjLoaded) return {deck.track ? 1.0 : 0.0, {}};
            if (s.kind == K::DjLevel) {
                const float peak = app.dj.engine->shared()->channels[s.index].peak.load();
                // The square root lifts quiet peaks, so 0.25 shows as 0.5. A negative peak is
                // raised to 0 first, because its root would not be a number, and peaks above 1 are
                // held at 1.
                return {std::min(1.0, std::sqrt(std::max(0.0, static_cast<double>(peak)))), {}};
            }
            const ks_dj::DjStatus st = app.dj.engine->deck_status(s.index);
            if (!deck.track || !st.playing) return {0.0, {}};
            if (s.kind == K::DjEndWarning) {
                if (!st.length) return {0.0, {}};
                return {mo::end_warning_lamp(*st.length - st.position) ? 1.0 : 0.0, {}};
            }
            const auto beat =
                beat_position(app.track_map.get(*deck.track), deck.tempo_map, st.position);
            return {beat && mo::beat_lamp(*beat) ? 1.0 : 0.0, {}};
        }
        case K::DrumStep: {
            bool lit = false;
            with_rack(app, [&](machines::RackContext& ctx) { lit = machines::drum_step_lit(ctx, s.index); });
            return {lit ? 1.0 : 0.0, {}};
        }
        case K::Text:
            // The number is 1.0 even when the text is empty, so only the text tells whether there
            // is something to show.
            return {1.0, text_of(app, s.text)};
    }
    return {0.0, {}};
}

// Messages for any port but the phone need the running output, which the first such message starts
// and later ones reuse. Without a MIDI layer they are dropped.
void send_bytes(App& app, const std::string& port, const std::vector<std::uint8_t>& bytes) {
    auto& side = *app.midi;
    if (port != mo::PHONE_PORT) {
        if (!side.layer) return;
        if (!side.output) {
            auto started = mo::MidiOut::start({side.layer, app.repaint, {}});
            // A failed start leaves side.output empty: this message is lost, and the next one
            // tries to start it again.
            if (!started) {
                log().warn("{}", started.error());
                return;
            }
            side.output = std::move(*started);
        }
    }
    mo::route_bytes(port, bytes, side.phone, [&](std::vector<std::uint8_t> message) {
        // The output is tested again because the phone path above skips starting it and may arrive
        // here without one.
        if (side.output) side.output->send(port, message);
    });
}

// An index past the end of the list is ignored. A message that cannot be turned into bytes is
// shown to the user as a toast, while an output that will not start is only logged.
void send_message(App& app, std::size_t index) {
    const auto& sends = app.settings.midi.sends;
    if (index >= sends.size()) return;
    auto bytes = mo::named_message_bytes(sends[index]);
    if (!bytes) {
        push_error_toast(app, std::move(bytes.error()));
        return;
    }
    send_bytes(app, sends[index].port, *bytes);
}

namespace {

// Keeps nothing but a reference to the application; the output and the feedback's memory live in
// app.midi, so update_feedback can make a new one of these for each call.
class AppFeedbackPorts final : public mo::FeedbackPorts {
  public:
    explicit AppFeedbackPorts(App& app) : app_(app) {}
    std::pair<double, std::string> evaluate(const OutSource& source) override {
        return feedback_source(app_, source);
    }
    void send_bytes(const std::string& port, const std::vector<std::uint8_t>& bytes) override {
        // The app:: is needed here and in send_message, because inside the class the plain name
        // finds the member, which hides the free function.
        app::send_bytes(app_, port, bytes);
    }
    void send_message(std::size_t index) override { app::send_message(app_, index); }
    bool output_running() const override { return app_.midi->output != nullptr; }
    void start_output() override {
        // Does nothing if an output already runs, so a running one is not replaced, or if there is
        // no layer. After a failed start output_running still answers false.
        if (app_.midi->output || !app_.midi->layer) return;
        if (auto started = mo::MidiOut::start({app_.midi->layer, app_.repaint, {}}))
            app_.midi->output = std::move(*started);
        else
            log().warn("{}", started.error());
    }
    void set_ports(const std::set<std::string>& wanted) override {
        // Without an output the wanted ports are not remembered here, so they have to be given
        // again once one runs.
        if (app_.midi->output) app_.midi->output->set_ports(wanted);
    }
    std::vector<std::string> take_opened() override {
        return app_.midi->output ? app_.midi->output->take_opened() : std::vector<std::string>{};
    }

  private:
    App& app_;
};

}  // namespace

void update_feedback(App& app) {
    AppFeedbackPorts ports(app);
    app.midi->feedback.update(app.settings.midi, ports);
}

void forget_sent_feedback(App& app) { app.midi->feedback.forget_sent(); }

// Prefers the list the running output publishes; while that is empty or there is no output, it
// answers at once from the cache. The first call can therefore return an empty list, and an
// outdated one is still returned while a new listing is under way.
std::vector<mo::OutPort> output_ports(App& app) {
    auto& side = *app.midi;
    if (side.output) {
        auto published = side.output->ports();
        if (!published.empty()) return published;
    }
    auto& cache = side.out_cache;
    const auto now = app.clock->now();
    const bool stale = !cache.filled || now - *cache.filled >= OUT_CACHE_FOR;
    // The listing flag allows one task at a time, so calls on every frame do not pile up tasks
    // while a slow listing runs.
    if (stale && !cache.listing && side.layer) {
        cache.listing = true;
        // The task works on its own copy of the layer pointer, which keeps the layer alive
        // meanwhile. It leaves the cache alone; the step it returns writes the names there.
        const bool started = run_in_background(
            task_port(app), "ks-midi-ports", [layer = side.layer, &app]() -> UiStep {
                auto names = mo::output_port_names(*layer);
                return [names = std::move(names), &app]() mutable {
                    auto& c = app.midi->out_cache;
                    c.names = std::move(names);
                    // Stamped when the names arrive, not when they were asked for, so the two
                    // seconds of use are counted in full however long the listing took.
                    c.filled = app.clock->now();
                    c.listing = false;
                };
            });
        // Without this a task that could not start would leave the flag set, and the ports would
        // not be listed again.
        if (!started) cache.listing = false;
    }
    std::vector<mo::OutPort> out;
    for (const auto& name : cache.names) out.push_back({name, false});
    return out;
}

}  // namespace kestruneplayer::app
