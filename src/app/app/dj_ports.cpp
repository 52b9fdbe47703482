/*
 * Joins the DJ actions to the application object. An action runs inside with_dj, which builds its
 * context from App's own state for that one call. start_dj has to come first: until it has made
 * app.dj.engine, with_dj runs nothing, and the functions built on it change nothing in the decks.
 * Afterwards the app's events come in through the last functions, which match decks by track id
 * and refresh what those decks hold.
 */
#include "app/app/dj_ports.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/analysis/app_analysis.hpp"
#include "app/analysis/track_waves.hpp"
#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/hosted/unit_effect.hpp"
#include "app/lyrics/lyrics_app.hpp"
#include "app/player/cue.hpp"
#include "app/plughost_file/plughost_file.hpp"
#include "core/logging.hpp"
#include "engine/engine.hpp"
#include "library/stems/stem_set.hpp"

namespace kestruneplayer::app {

namespace {

analysis::WavesContext waves_of(App& app) {
    return {app.track_map, app.tempo_ranges, app.analysis.waves, app.player};
}

}  // namespace

// A control pressed again while its notice still shows does not stack it.
void AppDjServices::notice(std::string text) { add_toast(app_.toast_list, Toast{std::move(text), std::nullopt, false}); }
void AppDjServices::error_notice(std::string text) { push_error_toast(app_, std::move(text)); }
void AppDjServices::settings_changed() { app_.settings_changed = true; }

double AppDjServices::auto_cue_point(std::int64_t track) {
    auto waves = waves_of(app_);
    return playback::auto_cue_point(waves, track);
}

void AppDjServices::prioritize_analysis(std::int64_t track, const std::filesystem::path& path) {
    // While there is no worker the request is dropped, not kept for a later one.
    if (app_.analysis.worker) app_.analysis.worker->jobs().prioritize(track, path);
}

dj::SharedWaveform AppDjServices::waveform_of(std::int64_t track) {
    auto waves = waves_of(app_);
    return analysis::waveform_of(waves, track);
}

dj::SharedTempoMap AppDjServices::tempo_map_of(std::int64_t track) {
    auto waves = waves_of(app_);
    return analysis::tempo_map_of(waves, track);
}

void AppDjServices::store_track_analysis(std::int64_t track, const ks_library::TrackAnalysis& values) {
    analysis::store_track_analysis(app_, track, values);
}

void AppDjServices::set_track_tempo_map(std::int64_t track, dj::SharedTempoMap map) {
    analysis::set_track_tempo_map(app_, track, std::move(map));
}

// Nothing is cached: each call looks up the track, searches for its stems folder and loads the set
// again. An unknown track, a missing folder and a set that fails to load all give nullopt, so a
// caller can't tell them apart.
std::optional<ks_library::stems::StemSet> AppDjServices::stem_set_of(std::int64_t track) {
    const ks_library::Track* t = app_.track_map.get(track);
    if (!t) return std::nullopt;
    const auto folder = ks_library::stems::find_stems_folder(lyrics::stems_base(app_), t->path);
    if (!folder) return std::nullopt;
    auto set = ks_library::stems::load_stem_set(*folder);
    if (!set) return std::nullopt;
    return std::move(*set);
}

bool AppDjServices::player_playing() const { return app_.player.playing; }

std::optional<std::pair<std::string, double>> AppDjServices::player_track() const {
    // engine_track wins when both are set; current_track is the fallback. An id that is not in the
    // track map gives nullopt, just as having no track does.
    const std::optional<std::int64_t> id = app_.player.engine_track ? app_.player.engine_track
                                                                    : app_.player.current_track;
    if (!id) return std::nullopt;
    const ks_library::Track* track = app_.track_map.get(*id);
    if (!track) return std::nullopt;
    return std::pair{track->display_title(), app_.player.position};
}

void AppDjServices::show_unit_in_devices(std::size_t unit) {
    // The check must stay ahead of the next line, which indexes the slots with unit. The last
    // argument there is true for a slot with no effect open.
    if (unit >= dj::UNITS) return;
    fx::show_unit(app_.fx.devices, app_.settings.ui, unit, !app_.dj.units.slots[unit].effect);
    app_.settings_changed = true;
}

unsigned long AppDjServices::owner_window() const { return app_.window_id; }

void AppDjServices::pause_player() {
    if (app_.engine) app_.engine->send(ks_engine::engine::EngineCommand::Pause{});
}

// The context, the decks and the services live on this stack frame, so an action must not keep a
// reference to them. True says that the action ran, not that it succeeded; results come back
// through its captures, as in dj_midi_value.
bool with_dj(App& app, const std::function<void(dj::DjContext&)>& action) {
    if (!app.dj.engine) return false;
    dj::EngineDecks decks(*app.dj.engine);
    AppDjServices services(app);
    dj::DjContext c{decks, app.dj.decks, app.dj.units, app.settings, app.track_map, services};
    action(c);
    return true;
}

bool apply_dj_midi(App& app, const ks_core::settings::MidiTarget& target, dj::ControlInput input) {
    if (!dj::is_dj_control(target)) return false;
    return with_dj(app, [&](dj::DjContext& c) {
        dj::apply_dj_control(c, app.dj.clock_bend_midi, target, input);
    });
}

float dj_midi_value(App& app, const ks_core::settings::MidiTarget& target) {
    float value = 0.0f;
    with_dj(app, [&](dj::DjContext& c) { value = dj::dj_control_value(c, target); });
    return value;
}

// The engine is made first because the shared controls, the jog wheels and with_dj need it. The
// opener, folder and writable flag are set before with_dj passes the units on. The callbacks hold
// app by reference, so app must outlive them.
void start_dj(App& app) {
    ks_dj::DjEngine::Options options;
    options.tables_built = app.repaint;
    app.dj.engine = ks_dj::DjEngine::start(std::move(options));
    auto& sh = *app.dj.engine->shared();
    const auto& dj = app.settings.dj;
    // clock_ext wins: with both flags set the mode is 3, with clock_main alone 1, with neither 0.
    sh.clock_mode.store(dj.clock_ext ? 3.0f : dj.clock_main ? 1.0f : 0.0f);
    // std::clamp would let a NaN through, hence the finite check; a tempo that fails it leaves
    // main_bpm as the engine set it. A saved 300 becomes 250, a saved 20 becomes 40.
    if (std::isfinite(dj.clock_bpm)) sh.main_bpm.store(std::clamp(dj.clock_bpm, 40.0f, 250.0f));
    // Bounded on both sides: saved units beyond UNITS are ignored, and units with no saved entry
    // keep the engine's values.
    for (std::size_t u = 0; u < dj.units.size() && u < dj::UNITS; ++u) {
        const auto& unit = dj.units[u];
        auto& block = sh.units[u];
        // On unless its effect was switched off: an empty unit is on, ready for one.
        block.on.store(!unit.plugin || !unit.plugin->bypass ? 1.0f : 0.0f);
        block.insert.store(unit.insert ? 1.0f : 0.0f);
        block.target.store(static_cast<float>(std::min<std::uint8_t>(unit.target, 4)));
        if (std::isfinite(unit.mix)) block.mix.store(unit.mix);
    }
    // Effects open in the app, or in a plug-in host process when asked. The
    // notice that the plug-in host is missing is the chains' too: once a run.
    app.dj.units.opener = hosted::unit_opener(
        hosted::host_path_source(plughost_file::program_host_file()),
        [&app](std::string text) {
            // The exchange is reached only for the missing-host notice, so other errors don't use
            // up the flag and are shown every time.
            if (text == hosted::no_host_notice() && std::exchange(app.fx.host_notice_shown, true)) return;
            push_error_toast(app, std::move(text));
        },
        [&app] { return app.clock->now(); });
    app.dj.units.fx_dir = app.dirs.data_dir() / "fx";
    app.dj.units.writable = app.app_folder_writable;
    with_dj(app, [&](dj::DjContext& c) {
        dj::adopt_unit_state_files(c, std::chrono::system_clock::now());
    });
    // Without an audio engine the wheels get null for its shared state, so the audio engine should
    // exist before this runs.
    app.jog = std::make_shared<jog::JogWheels>(
        app.engine ? app.engine->shared() : nullptr, app.dj.engine->shared());
    app.jog->sync(app.settings, ks_engine::scratch::monotonic_ns());
    hand_dj_source_when_used(app);
}

void hand_dj_source_when_used(App& app) {
    if (!app.engine || !app.dj.engine) return;
    const bool used = app.settings.dj.on ||
                      std::any_of(app.dj.decks.begin(), app.dj.decks.end(),
                                  [](const dj::DeckState& d) { return d.track.has_value(); });
    if (!used) return;
    // The scratch tables are made once the decks are in use.
    app.dj.engine->prepare_decks();
    // The source is moved away, and when take_source gives none nothing is sent, so this function
    // can be called repeatedly.
    if (auto source = app.dj.engine->take_source())
        app.engine->send(ks_engine::engine::EngineCommand::DjSource{std::move(source)});
}

void dj_output_rate(App& app, std::uint32_t rate) {
    // A rate of 0 is ignored, which keeps the rate already stored.
    if (!app.dj.engine || rate == 0) return;
    app.dj.engine->set_output_rate(rate);
    auto& units = app.dj.units;
    units.output_rate = rate;
    for (auto& slot : units.slots)
        if (slot.effect && !slot.effect->any_running()) slot.needs_install = true;
    // The first output opens the effects saved last time.
    with_dj(app, [](dj::DjContext& c) { dj::restore_fx_units(c); });
}

void decks_follow_tempo(App& app, std::int64_t track) {
    with_dj(app, [&](dj::DjContext& c) {
        for (std::size_t d = 0; d < dj::DECKS; ++d) {
            // An empty deck holds nullopt, which equals no id, so it is skipped. A track loaded on
            // two decks updates both.
            if (c.decks[d].track != track) continue;
            c.decks[d].tempo_map = c.services.tempo_map_of(track);
            dj::apply_track_tempo(c, d);
        }
    });
}

void decks_take_analysis(App& app, std::int64_t track) {
    with_dj(app, [&](dj::DjContext& c) {
        for (std::size_t d = 0; d < dj::DECKS; ++d) {
            dj::DeckState& deck = c.decks[d];
            if (deck.track != track) continue;
            dj::SharedWaveform wave = c.services.waveform_of(track);
            // A track without a waveform gets an empty one, so the deck's pointer is not left null
            // here.
            deck.waveform = wave ? wave : std::make_shared<const ks_core::analysis::Waveform>();
            deck.tempo_map = c.services.tempo_map_of(track);
            const ks_dj::DjStatus status = c.engine.deck_status(d);
            // Only a stopped deck within 0.01 of its cue is moved: with the cue at 0, a position
            // of 0.004 follows the new cue point, while 12.5 keeps both cue and position.
            if (!status.playing && std::abs(status.position - deck.cue) <= 0.01) {
                deck.cue = c.services.auto_cue_point(track);
                c.engine.seek(d, deck.cue);
            }
            dj::apply_track_tempo(c, d);
            if (const auto* t = c.tracks.get(track)) {
                // Decibels become a linear factor: 0 dB gives 1, -20 dB gives 0.1, and the clamp
                // keeps the factor between 0.01 and 100.
                const float db = std::clamp(dj::deck_gain_db(c.settings, *t), -40.0f, 40.0f);
                c.engine.push(ks_dj::DjCommand::for_deck(
                    d, ks_dj::DjCommand::SetGain{std::pow(10.0f, db / 20.0f)}));
            }
        }
    });
}

}  // namespace kestruneplayer::app
