#pragma once
// A `ui` section with every field, nested ones included, away from its
// default, and within the ranges that sanitising keeps (so a load leaves it
// as it is). Used by whole-file round-trip tests.

#include "core/settings/records/ui_settings.hpp"

namespace ks_test {

inline ks_core::settings::UiSettings away_ui() {
    namespace ks = ks_core::settings;
    ks::UiSettings u;
    u.key_notation = ks::KeyNotation::OpenKey;
    u.snap = false;
    u.zoom_secs = 7.25;
    u.theme = "Dusk \"2\" \xc3\xa9";
    u.jump_beats = 16;
    // the user's order, with a repeat
    u.columns = {ks::PlaylistColumn::Key, ks::PlaylistColumn::Bpm, ks::PlaylistColumn::AlbumArtist,
                 ks::PlaylistColumn::Key};
    u.language = "pt-BR";
    u.column_widths = {{ks::PlaylistColumn::Artist, 210.5f},
                       {ks::PlaylistColumn::Bpm, 60.0f},
                       {ks::PlaylistColumn::Format, 88.25f}};
    u.blocks = {false, false, false, false, false};
    u.chat_panel = false;
    u.chat_width = 300.5f;
    u.chat_people = false;
    u.lyrics_panel = true;
    u.lyrics_width = 512.0f;
    u.rack_dock = ks::DockSide::Side;
    u.devices_dock = ks::DockSide::Side;
    u.rack_width = 640.0f;
    u.devices_width = 333.25f;
    u.main_view = ks::PanelKey::Seq;
    u.lyrics_look = {2.5f,  1.75f, -4.0f, ks::LyricsAlign::Center, ks::LyricsFont::Mono,
                     true,  ks::LyricsColor::Pink, false, false, 5,
                     false, 0.25f, -250};
    u.lyrics_look_open = true;
    u.minimize_to_tray = false;
    u.mono = {true, "#102030", 0.4f, "#ff8800", "#00FF00", "", ks::WaveStyle::Bars};
    return u;
}

}  // namespace ks_test
