/*
 * Checks a default-constructed settings record against literal values, then checks that sanitizing
 * leaves such a record alone and that enumerations keep their stored names and sizes. The first
 * test spot-checks fields section by section, not every field. The tests share nothing and each
 * builds its own record. A deliberate change of a default or a stored name has to be made here
 * too.
 */
#include <gtest/gtest.h>

#include "core/settings/settings.hpp"

namespace ks = ks_core::settings;

// Defaults where a wrong value would change what the user hears or sees on
// the first start.
TEST(SettingsDefaults, BuiltInRecord) {
    // Nothing is loaded or sanitized first, so the values come from the member initializers and
    // constructors alone.
    const ks::Settings s;
    EXPECT_EQ(s.version, 1u);
    EXPECT_EQ(s.audio.backend, ks::AudioBackend::Pulse);
    // The extra parentheses are needed: the preprocessor would otherwise split the macro argument
    // at the commas inside the braces.
    EXPECT_EQ(s.audio.deck_pairs, (std::array<std::int32_t, 4>{-1, -1, -1, -1}));
    EXPECT_FALSE(s.audio.monitor_pair.has_value());

    EXPECT_EQ(s.playback.filter_type, ks::FilterType::LowPass);
    EXPECT_EQ(s.playback.filter_slope, ks::FilterSlope::Db24);
    EXPECT_FALSE(s.playback.keylock);
    EXPECT_TRUE(s.playback.normalize);
    // EXPECT_EQ compares floats exactly, here and below. This works because a default is stored,
    // not computed; a default derived by arithmetic could miss by the last bit.
    EXPECT_EQ(s.playback.target_lufs, -14.0f);
    EXPECT_EQ(s.playback.tempo_range, 8.0f);
    EXPECT_EQ(s.playback.time_sig, (ks_core::TimeSig{4, 4}));
    EXPECT_EQ(s.playback.jog.rpm, 33.333332f);
    EXPECT_EQ(s.playback.jog.ticks_per_turn, 128);
    EXPECT_EQ(s.playback.scratch.spin_up_ms, 50.0f);

    EXPECT_FALSE(s.dynamics.comp_on);
    EXPECT_TRUE(s.dynamics.limit_on);
    EXPECT_EQ(s.dynamics.ceiling_db, -1.0f);
    EXPECT_EQ(s.dynamics.limit_release_ms, 80.0f);

    EXPECT_FALSE(s.eq.on);
    EXPECT_EQ(s.eq.bands[0].kind, ks::BandKind::LowCut);
    EXPECT_FALSE(s.eq.bands[0].on);
    EXPECT_EQ(s.eq.bands[5].freq, 6000.0f);
    EXPECT_EQ(s.eq.bands[6].q, 0.71f);
    EXPECT_FALSE(s.eq.bands[7].on);

    EXPECT_EQ(s.ui.zoom_secs, 12.0);
    EXPECT_EQ(s.ui.theme, "Midnight");
    EXPECT_EQ(s.ui.language, "auto");
    // Vector equality covers order as well as content, so moving a column in the default list
    // fails here.
    EXPECT_EQ(s.ui.columns,
              (std::vector<ks::PlaylistColumn>{
                  ks::PlaylistColumn::Artist, ks::PlaylistColumn::Album, ks::PlaylistColumn::Genre,
                  ks::PlaylistColumn::Rating, ks::PlaylistColumn::Intensity,
                  ks::PlaylistColumn::Bpm, ks::PlaylistColumn::Key, ks::PlaylistColumn::Time}));
    EXPECT_EQ(s.ui.mono.tint, "#7F8FA6");
    EXPECT_EQ(s.ui.mono.style, ks::WaveStyle::Solid);
    EXPECT_EQ(s.ui.lyrics_look.emphasis, 1.3f);
    EXPECT_EQ(s.tags.notation, ks::KeyNotation::Musical);
    EXPECT_EQ(s.stems.quality, ks::StemQuality::Maximum);

    EXPECT_FALSE(s.remote.enabled);
    EXPECT_EQ(s.remote.port, 41414);
    EXPECT_TRUE(s.remote.key.empty());

    EXPECT_EQ(s.dj.decks, 4);
    // The playback section's tempo_range starts at 8.0 and this one at 0.08, so a value cannot be
    // copied from one to the other unchanged.
    EXPECT_EQ(s.dj.tempo_range, 0.08f);
    EXPECT_EQ(s.dj.jogs.size(), 4u);
    // One flag for each of the four default decks; a different length would fail too.
    EXPECT_EQ(s.dj.flux, std::vector<bool>(4, false));

    EXPECT_EQ(s.inputs.panel_height, 480.0f);
    // Names count from 1 while indices count from 0: slot 3 is "Mic 4" and voice 2 is "Voice 3".
    EXPECT_EQ(s.inputs.slots[0].name, "Mic 1");
    EXPECT_EQ(s.inputs.slots[3].name, "Mic 4");
    EXPECT_EQ(s.inputs.voices[2].name, "Voice 3");
    EXPECT_EQ(s.inputs.slots[1].fader, 0.8f);
    EXPECT_TRUE(s.inputs.slots[1].low_cut);

    EXPECT_TRUE(s.parts.on);
    EXPECT_EQ(s.parts.lanes[7].volume, 1.0f);

    EXPECT_EQ(s.rack.bpm, 120.0f);
    EXPECT_EQ(s.rack.seq_view.width, 760.0f);
    EXPECT_EQ(s.rack.bass.scale_root, 9);
    EXPECT_EQ(s.rack.synth.scale, 2);
    EXPECT_EQ(s.rack.seq.level, 0.7f);
    EXPECT_EQ(s.rack.looper.cols, 4u);

    EXPECT_TRUE(s.midi.pad.empty());
    EXPECT_EQ(s.radio.bitrate, 128000u);
    EXPECT_TRUE(s.radio.is_public);
    EXPECT_EQ(s.chat.bot.name, "KestruneBot");
    EXPECT_EQ(s.chat.bot.avatar, 21);
    EXPECT_EQ(s.chat.bot.temperature, 0.8f);
    EXPECT_EQ(s.chat.bot.api, ks::BotApi::OpenAi);
}

TEST(SettingsDefaults, SanitizeKeepsTheDefaults) {
    ks::Settings s;
    // Works in place. A default lying outside the limits that sanitize enforces would be altered
    // here, and the comparison of the whole record would show it.
    ks::sanitize(s);
    EXPECT_EQ(s, ks::Settings{});
}

TEST(SettingsDefaults, EnumKeys) {
    EXPECT_EQ(ks::key_of(ks::FilterType::BandPass), "band_pass");
    EXPECT_EQ(ks::key_of(ks::FilterSlope::Db12), "12");
    EXPECT_EQ(ks::from_key<ks::PlaylistColumn>("track_no"), ks::PlaylistColumn::TrackNo);
    // An unknown name gives an empty optional, not some default value, so the caller has to choose
    // what to do.
    EXPECT_EQ(ks::from_key<ks::WaveStyle>("Bands"), std::nullopt);
    // Ties the list of names to the count that other tests use as their loop limit.
    EXPECT_EQ(ks::EnumKeys<ks::MidiTargetKind>::keys.size(), ks::MIDI_TARGET_COUNT);
    EXPECT_EQ(ks::key_of(ks::MidiTargetKind::PlayerJogBend), "player_jog_bend");
}

// The stored names that differ from a plain snake_case of the value's name,
// and the sizes of the tagged enumerations' kind lists.
TEST(SettingsDefaults, StoredNamesOfTheFile) {
    EXPECT_EQ(ks::key_of(ks::KeyNotation::OpenKey), "openkey");
    EXPECT_EQ(ks::key_of(ks::StemModel::SixStems), "six_stems");
    EXPECT_EQ(ks::key_of(ks::StemSplit::VocalsInstrumental), "vocals_instrumental");
    EXPECT_EQ(ks::key_of(ks::StemFormat::Flac24), "flac24");
    EXPECT_EQ(ks::key_of(ks::BotApi::OpenAi), "open_ai");
    EXPECT_EQ(ks::key_of(ks::ControlMode::RelativeTwos), "relative_twos");
    EXPECT_EQ(ks::key_of(ks::OutMessageKind::SysEx), "sys_ex");
    EXPECT_EQ(ks::key_of(ks::OutSourceKind::DjEndWarning), "dj_end_warning");
    EXPECT_EQ(ks::key_of(ks::StripCtlKind::AirOnly), "air_only");
    EXPECT_EQ(ks::key_of(ks::LanePartKind::DjUnit), "dj_unit");
    EXPECT_EQ(ks::key_of(ks::MidiControlKind::Cc14), "cc14");
    EXPECT_EQ(ks::key_of(ks::PanelPlace::Side), "side");
    // The sizes are written out so that adding a kind fails here as well as in the row tables of
    // the control tests, for example the 31 rows for decks. Update both together.
    EXPECT_EQ(ks::EnumKeys<ks::DeckCtlKind>::keys.size(), 31u);
    EXPECT_EQ(ks::EnumKeys<ks::ChannelCtlKind>::keys.size(), 16u);
    EXPECT_EQ(ks::EnumKeys<ks::RackCtlKind>::keys.size(), 64u);
    EXPECT_EQ(ks::EnumKeys<ks::NoteCtlKind>::keys.size(), 22u);
    EXPECT_EQ(ks::EnumKeys<ks::RollCtlKind>::keys.size(), 14u);
    EXPECT_EQ(ks::EnumKeys<ks::OutSourceKind>::keys.size(), 11u);
    EXPECT_EQ(ks::EnumKeys<ks::PlaylistColumn>::keys.size(), 18u);
}
