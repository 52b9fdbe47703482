// What the settings window's Apply does: the values changed in the window
// reach the settings and their parts of the program, all at once; then the
// settings are saved and, once they are, "Settings applied" is shown.

#include "app/analysis/app_analysis.hpp"
#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/playlist_ports.hpp"
#include "app/playback/services.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "core/settings/settings.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::ui::dialogs {

namespace settings = ks_core::settings;
using ks_engine::engine::EngineCommand;

settings::AudioSettings audio_after_apply(const settings::AudioSettings& live,
                                          const settings::AudioSettings& opened,
                                          const settings::AudioSettings& pending) {
    settings::AudioSettings out = live;
    each_audio_field(out, opened, pending, [](auto& into, const auto& was, const auto& now) {
        if (was != now) into = now;
    });
    return out;
}

void apply_settings(App& app, SettingsWindow& window) {
    apply_settings(app, window, app.playlist_ports.engine);
}

void apply_settings(App& app, SettingsWindow& window, playback::EnginePort& engine) {
    const PendingValues& was = window.opened;
    const PendingValues& now = window.pending;
    settings::Settings& s = app.settings;
    const auto take = [&app](auto& into, const auto& before, const auto& after) {
        if (before == after || into == after) return;
        into = after;
        app.settings_changed = true;
    };

    // Loudness: the gains of the player and the decks follow at once.
    take(s.playback.normalize, was.normalize, now.normalize);
    take(s.playback.target_lufs, was.target_lufs, now.target_lufs);
    if (app.playlists) app.playlists->apply_normalization();

    // How keys are shown and written.
    take(s.tags.write, was.tag_write, now.tag_write);
    take(s.tags.notation, was.tag_notation, now.tag_notation);
    take(s.ui.key_notation, was.key_notation, now.key_notation);

    // The tempo range: every track is analysed again in the new one.
    const std::uint8_t range = std::min<std::uint8_t>(now.bpm_range, 3);
    if (was.bpm_range != now.bpm_range && range != s.playback.bpm_range)
        analysis::change_bpm_range(app, range);

    take(s.playback.time_sig, was.time_sig, now.time_sig);

    // The audio output reopens when what it is to open changed, or when
    // the chosen output is missing now (something else stands in for it):
    // Apply then tries it again at once.
    const settings::AudioSettings audio = audio_after_apply(s.audio, was.audio, now.audio);
    if (audio != s.audio) {
        s.audio = audio;
        app.settings_changed = true;
        engine.send(EngineCommand::Output{audio});
    } else if (app.output_stand_in) {
        engine.send(EngineCommand::Output{audio});
    }

    take(s.playback.stop_after_each, was.stop_after_each, now.stop_after_each);

    // The player's filter is sent again every time; the slope changes only
    // when it was changed here.
    ks_engine::render::FilterSetting filter = app.master.filter;
    if (was.filter_slope != now.filter_slope)
        filter.steep = now.filter_slope == settings::FilterSlope::Db24;
    app.master.filter = filter;
    engine.send(EngineCommand::Filter{filter});
    const settings::FilterSlope slope = filter.steep ? settings::FilterSlope::Db24 : settings::FilterSlope::Db12;
    if (s.playback.filter_slope != slope || s.playback.filter_type != filter.kind) {
        s.playback.filter_slope = slope;
        s.playback.filter_type = filter.kind;
        app.settings_changed = true;
    }

    // "Settings applied" once they are written; a save that fails says so.
    save_applied_settings(app);
    window.opened = window.pending = PendingValues::of(s);
}

}  // namespace kestruneplayer::ui::dialogs
