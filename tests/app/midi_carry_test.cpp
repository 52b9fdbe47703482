// Matched MIDI mappings carried out on the player: presses become player
// actions, values set the volume and the player's tempo.
#include <gtest/gtest.h>

#include "app/midi/carry.hpp"
#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
using namespace ks_core::settings;
using kestruneplayer::midi::apply_midi_control;
using kestruneplayer::midi::CarryState;
using kestruneplayer::midi::MidiTargets;
using ks_control::midi::MidiValue;

struct World : PlaylistWorld {
    kestruneplayer::playback::MasterControls master;
    CarryState state;
    MidiTargets to{p, master};
    World() {
        for (std::int64_t id : {1, 2}) add_track(id);
        const auto tab = make_tab("Mix", tracks_of({1, 2}));
        p.play_row(tab, row_ids(tab)[0], true, 0.0);
        p.player.engine_track = p.current->track_id;
        p.player.playing = true;
        engine.take();
    }
};

MidiMapping mapping(MidiTargetKind kind, ControlMode mode = ControlMode::Absolute) {
    MidiMapping m;
    m.port = "Pad";
    m.target = MidiTarget::of(kind);
    m.mode = mode;
    return m;
}

}  // namespace

TEST(MidiCarry, APressPlaysOrPausesAndAReleaseDoesNothing) {
    World w;
    apply_midi_control(w.to, w.state, mapping(MidiTargetKind::PlayPause, ControlMode::Button),
                       MidiValue::seven(100));
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Toggle"}));
    apply_midi_control(w.to, w.state, mapping(MidiTargetKind::PlayPause, ControlMode::Button),
                       MidiValue::seven(0));
    EXPECT_TRUE(w.engine.take().empty());
}

TEST(MidiCarry, AFaderSetsTheTempoAndTheVolume) {
    World w;
    w.settings.playback.tempo_range = 8.0f;
    w.settings.playback.sync = true;
    apply_midi_control(w.to, w.state, mapping(MidiTargetKind::PlayerTempo), MidiValue::seven(127));
    EXPECT_FLOAT_EQ(w.settings.playback.tempo, 8.0f);
    EXPECT_FALSE(w.settings.playback.sync);
    EXPECT_TRUE(w.settings_changed);
    apply_midi_control(w.to, w.state, mapping(MidiTargetKind::PlayerTempo), MidiValue::seven(64));
    EXPECT_FLOAT_EQ(w.settings.playback.tempo, 0.0f);  // inside 1 % of the range: exactly 0
    apply_midi_control(w.to, w.state, mapping(MidiTargetKind::PlayerTempo),
                       MidiValue::fourteen(12288));  // 14-bit: finer steps
    EXPECT_NEAR(w.settings.playback.tempo, 4.0f, 0.01f);

    apply_midi_control(w.to, w.state, mapping(MidiTargetKind::Volume), MidiValue::seven(0));
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"MasterVolume -60.0"}));
    EXPECT_FLOAT_EQ(w.settings.playback.volume_db, -60.0f);
    // A relative encoder moves on from the value it last set.
    apply_midi_control(w.to, w.state, mapping(MidiTargetKind::Volume, ControlMode::RelativeTwos),
                       MidiValue::seven(64));  // -64: stays at the bottom
    apply_midi_control(w.to, w.state, mapping(MidiTargetKind::Volume, ControlMode::RelativeTwos),
                       MidiValue::seven(32));  // +32 of 128: a quarter up
    EXPECT_FLOAT_EQ(w.settings.playback.volume_db, -45.0f);
}

TEST(MidiCarry, AnEncoderScrollsTheListByWholeRows) {
    World w;
    auto m = mapping(MidiTargetKind::ListScroll, ControlMode::RelativeTwos);
    const auto before = w.p.tabs[0].cursor;
    apply_midi_control(w.to, w.state, m, MidiValue::seven(1));
    EXPECT_NE(w.p.tabs[0].cursor, before);
}
