// The now-playing panel's texts and rules as pure tables: the time text,
// the readout row (REMAIN's warning colour, KEY and BPM before and after
// the analysis, the tempo as heard, the TAP readout), the BPM menu's scale
// labels, the NORM hover text with the track's gain, the MIDI button's
// states and the details line.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ui/player/now_playing.hpp"
#include "app/ui/player/now_playing_readouts.hpp"
#include "app/ui/player/track_tools.hpp"
#include "core/analysis.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "library/db/track.hpp"
#include "core/text.hpp"
#include "platform/gui/reading_order.hpp"

namespace {

namespace ui = kestruneplayer::ui;
using kestruneplayer::PlayerState;
using ks_core::TimeSig;
using ks_library::Track;
using ks_library::TrackAnalysis;
using ui::ReadoutInk;

// The value is rounded to whole tenths before it is split, so 59.96 s becomes 600 tenths and
// carries to 1:00.0 instead of showing 0:60.0. Minutes keep counting past an hour: 3725.4 s is 62
// × 60 + 5.4, hence 62:05.4. Seconds are padded to two digits, minutes are not. Negative and NaN
// input read as zero.
TEST(NowPlayingText, TimeTextRoundsToTenthsWithoutAnHoursField) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {-0.3, "0:00.0"},
        {0.0, "0:00.0"},
        {0.04, "0:00.0"},
        {0.05, "0:00.1"},
        {59.96, "1:00.0"},
        {600.0, "10:00.0"},
        {3725.4, "62:05.4"},
        {170.5, "2:50.5"},
        {std::nan(""), "0:00.0"},
        {1e30, "30744573456182586:01.5"},  // saturates at the largest count of tenths
    };
    for (const auto& c : cases) EXPECT_EQ(ui::time_text(c.seconds), c.text) << c.seconds;
}

// Sets only the position and the length. All other inputs keep their defaults, which the tests
// below rely on: a row built from this alone counts as not analysed and not tapping.
ui::ReadoutInputs inputs(double position, std::optional<double> duration) {
    ui::ReadoutInputs in;
    in.position = position;
    in.duration = duration;
    return in;
}

// The value is the length minus the position, so 200 - 170.5 gives 29.5 and the accent. Past the
// end it stops at zero rather than counting up, and keeps the accent. The sign is U+2212, not an
// ASCII hyphen, and the strings are compared exactly.
TEST(NowPlayingText, RemainTurnsToTheAccentBelowThirtySecondsAndIsADashWithoutALength) {
    const struct {
        double position;
        std::optional<double> duration;
        const char* value;
        ReadoutInk ink;
    } cases[] = {
        {170.0, 200.0, "\u22120:30.0", ReadoutInk::TextDim},  // 30 s is not below 30 s
        {170.5, 200.0, "\u22120:29.5", ReadoutInk::Accent},
        {250.0, 200.0, "\u22120:00.0", ReadoutInk::Accent},  // past the end
        {10.0, std::nullopt, "\u2014", ReadoutInk::TextDim},
    };
    for (const auto& c : cases) {
        // The order of the row is fixed: 0 is REMAIN, 1 is TIME, 2 is KEY and 3 is BPM or TAP. The
        // tests below index it the same way.
        const auto row = ui::readout_row(inputs(c.position, c.duration));
        EXPECT_EQ(row[0].caption, "REMAIN");
        EXPECT_EQ(row[0].value, c.value) << c.position;
        EXPECT_EQ(row[0].ink, c.ink) << c.position;
        EXPECT_EQ(row[1].caption, "TIME");
        // TIME follows the position as given, without a limit at the length: with 250 s in a 200 s
        // track it still shows 250 s while REMAIN has stopped at zero.
        EXPECT_EQ(row[1].value, ui::time_text(c.position));
    }
}

// Three middle dots mean the analysis has not been done; a dash means it was done and found
// nothing. A beat length gives 60 / 0.46875 = 128.00, and at rate 1.05 it gives 134.40. Without a
// beat length the stored tempo is shown with a tilde and one decimal, and the rate is not applied
// to it.
TEST(NowPlayingText, KeyAndBpmReadTheAnalysis) {
    const auto analysed = [](std::optional<double> bpm, std::optional<double> beat,
                             std::optional<std::uint8_t> key, double rate) {
        ui::ReadoutInputs in = inputs(0.0, 200.0);
        in.analysed = true;
        in.bpm = bpm;
        in.beat_length = beat;
        // Key 0 is a real key, shown as 8B, so absence has to be told by the empty optional and
        // not by a zero value.
        in.key = key;
        in.rate = rate;
        return in;
    };
    const struct {
        const char* what;
        ui::ReadoutInputs in;
        const char* key;
        ReadoutInk key_ink;
        const char* bpm;
    } cases[] = {
        {"not analysed", inputs(0.0, 200.0), "\u00b7\u00b7\u00b7", ReadoutInk::TextDim,
         "\u00b7\u00b7\u00b7"},
        {"no grid: the stored tempo", analysed(128.0, std::nullopt, 0, 1.05), "8B", ReadoutInk::Key,
         "~128.0"},
        {"a grid at its own speed", analysed(128.0, 0.46875, 0, 1.0), "8B", ReadoutInk::Key,
         "128.00"},
        {"a grid as heard", analysed(128.0, 0.46875, 0, 1.05), "8B", ReadoutInk::Key, "134.40"},
        {"analysed without tempo or key", analysed(std::nullopt, std::nullopt, std::nullopt, 1.0),
         "\u2014", ReadoutInk::TextDim, "\u2014"},
    };
    for (const auto& c : cases) {
        const auto row = ui::readout_row(c.in);
        EXPECT_EQ(row[2].caption, "KEY") << c.what;
        EXPECT_EQ(row[2].value, c.key) << c.what;
        EXPECT_EQ(row[2].ink, c.key_ink) << c.what;
        EXPECT_EQ(row[3].caption, "BPM") << c.what;
        EXPECT_EQ(row[3].value, c.bpm) << c.what;
        // Unlike KEY, the BPM value keeps the plain text ink in each case, including the dots and
        // the dash.
        EXPECT_EQ(row[3].ink, ReadoutInk::Text) << c.what;
    }
}

// Index 0 is the rightmost readout and the row is laid out leftwards. The steps of 134, 122 and 80
// between the right edges are widths of 112, 100 and 58 plus the gap of 22.
TEST(NowPlayingText, TheWidthsPlaceTheRowFromItsRightEdge) {
    const auto row = ui::readout_row(inputs(0.0, std::nullopt));
    float r = 1000.0f;
    std::vector<float> rights;
    for (const auto& readout : row) {
        rights.push_back(r);
        r = r - readout.width - 22.0f;
    }
    EXPECT_EQ(rights, (std::vector<float>{1000.0f, 866.0f, 744.0f, 664.0f}));
    // ROW_WIDTH includes the gap left of the last readout, because the loop subtracts 22 after
    // each one.
    EXPECT_EQ(r, 1000.0f - ui::ROW_WIDTH);
    // The two BPM area constants are distances from the row's right edge, not x positions, so the
    // left one is the larger. They have to change together with the widths in readout_row.
    EXPECT_EQ(rights[3], 1000.0f - ui::BPM_AREA_RIGHT);
    EXPECT_EQ(rights[3] - row[3].width, 1000.0f - ui::BPM_AREA_LEFT);
}

TEST(NowPlayingText, TheCaptionNamesASignatureOtherThanFourFour) {
    EXPECT_EQ(ui::bpm_caption("BPM", TimeSig{3, 4}), "BPM \u00b7 3/4");
    EXPECT_EQ(ui::bpm_caption("BPM", TimeSig{7, 8}), "BPM \u00b7 7/8");
    EXPECT_EQ(ui::bpm_caption("BPM", TimeSig{4, 4}), "BPM");

    // The track's own signature wins over the default.
    Track track;
    track.time_sig = TimeSig{3, 4};
    PlayerState player;
    // The default of 6/8 differs from both the track's 3/4 and the usual 4/4, so the result shows
    // which source was used.
    EXPECT_EQ(
        ui::readout_inputs(player, std::nullopt, track, {}, TimeSig{6, 8}, std::nullopt).time_sig,
        (TimeSig{3, 4}));
    track.time_sig.reset();
    EXPECT_EQ(
        ui::readout_inputs(player, std::nullopt, track, {}, TimeSig{6, 8}, std::nullopt).time_sig,
        (TimeSig{6, 8}));
}

// A tap value replaces the caption, the text and the ink of the fourth readout, and it wins over
// the dots that this track without an analysis would otherwise show. The text is passed through
// unchanged.
TEST(NowPlayingText, WhileTappingTheLastReadoutIsTapInTheAccent) {
    ui::ReadoutInputs in = inputs(0.0, 200.0);
    in.tap_value = "\u2022\u2022\u2022";
    const auto row = ui::readout_row(in);
    EXPECT_EQ(row[3].caption, "TAP");
    EXPECT_EQ(row[3].value, "\u2022\u2022\u2022");
    EXPECT_EQ(row[3].ink, ReadoutInk::Accent);
    EXPECT_EQ(row[3].width, 112.0f);
}

// The steps share one player and one track and build on each other, so their order matters: the
// engine's track, then the seek, the tempo map, the grid and at last the missing length.
TEST(NowPlayingText, PositionDurationAndBeatLengthComeFromThePlayerAndTheTrack) {
    Track track;
    track.id = 5;
    track.meta.duration_secs = 180.0;
    track.analysis = TrackAnalysis{};
    track.analysis->bpm = 120.0;
    PlayerState player;
    player.current_track = 5;
    player.position = 42.0;

    // The engine holds another track: position 0, the track's own length.
    player.engine_track = 9;
    // The player's 300 s and the track's 180 s differ on purpose, so each check shows where the
    // length came from.
    player.duration = 300.0;
    auto in = ui::readout_inputs(player, std::nullopt, track, {}, {}, std::nullopt);
    EXPECT_EQ(in.position, 0.0);
    EXPECT_EQ(in.duration, 180.0);

    // Once the engine's track id matches the track, the player's position and length are used, and
    // its length wins over the stored one.
    player.engine_track = 5;
    in = ui::readout_inputs(player, std::nullopt, track, {}, {}, std::nullopt);
    EXPECT_EQ(in.position, 42.0);
    EXPECT_EQ(in.duration, 300.0);

    // A seek being chosen shows its target.
    EXPECT_EQ(ui::readout_inputs(player, 90.0, track, {}, {}, std::nullopt).position, 90.0);

    // No grid: the tempo map held for this track gives the beat at P; one
    // held for another track does not count.
    EXPECT_FALSE(in.beat_length);
    // The beats are 0.5 s apart up to 2.0 s and 0.4 s apart after it, so the tempo depends on the
    // position.
    auto map = ks_core::analysis::TempoMap::create({0.0, 0.5, 1.0, 1.5, 2.0, 2.4, 2.8, 3.2}, 0);
    // The map is dereferenced below, so the test has to stop here if none was made.
    ASSERT_TRUE(map);
    player.tempo_map =
        kestruneplayer::HeldTempoMap{9, std::make_shared<const ks_core::analysis::TempoMap>(*map)};
    player.position = 1.2;
    EXPECT_FALSE(ui::readout_inputs(player, std::nullopt, track, {}, {}, std::nullopt).beat_length);
    // Only the owner's id changes; the map and the position of 1.2 s stay, so the id alone decides
    // whether the map counts.
    player.tempo_map->track_id = 5;
    in = ui::readout_inputs(player, std::nullopt, track, {}, {}, std::nullopt);
    ASSERT_TRUE(in.beat_length);
    EXPECT_DOUBLE_EQ(*in.beat_length, 0.5);
    // Two decimals and no tilde show that the value comes from the beat, 60 / 0.5, and not from
    // the stored tempo, which is also 120.
    EXPECT_EQ(ui::bpm_value(in), "120.00");
    // 2.5 s lies between the beats at 2.4 and 2.8, so the tempo is 60 / 0.4 = 150.
    player.position = 2.5;
    EXPECT_EQ(ui::bpm_value(ui::readout_inputs(player, std::nullopt, track, {}, {}, std::nullopt)),
              "150.00");

    // A fixed grid wins over the map.
    track.analysis->grid = std::pair{0.1, 0.46875};
    // The second number of the grid is the beat length. The map is still held and would give 0.4
    // here.
    EXPECT_EQ(ui::readout_inputs(player, std::nullopt, track, {}, {}, std::nullopt).beat_length,
              0.46875);

    // Without a length anywhere there is no duration.
    track.meta.duration_secs = 0.0;
    // A stored length of 0 counts as unknown. The player's length must go too, since the engine
    // still holds this track.
    player.duration.reset();
    EXPECT_FALSE(ui::readout_inputs(player, std::nullopt, track, {}, {}, std::nullopt).duration);
}

TEST(NowPlayingText, TheScaleEntriesShowTheirResultWhenThereIsATempo) {
    EXPECT_EQ(ui::scale_label("Halve", 128.0, 0.5), "Halve  \u2192  64.00");
    EXPECT_EQ(ui::scale_label("Double", 128.0, 2.0), "Double  \u2192  256.00");
    EXPECT_EQ(ui::scale_label("Double", 87.55, 2.0), "Double  \u2192  175.10");
    EXPECT_EQ(ui::scale_label("Halve", std::nullopt, 0.5), "Halve");
}

// Loudness and peak are stored only with an analysis, while the replay gain sits in the metadata
// either way. The path has an extension and there is no artist, album or sample rate, so the
// details line starts with MP3.
Track loud_track(bool analysed, std::optional<float> loudness, std::optional<float> peak,
                 std::optional<float> replay_gain) {
    Track t;
    t.id = 1;
    t.path = "/music/a.mp3";
    if (analysed) {
        t.analysis = TrackAnalysis{};
        t.analysis->loudness = loudness;
        t.analysis->true_peak = peak;
    }
    t.meta.replaygain_db = replay_gain;
    return t;
}

TEST(NowPlayingText, TheNormToolTipAndTheDetailsLineShowTheSameGain) {
    ks_core::settings::PlaybackSettings playback;
    playback.normalize = true;
    playback.target_lufs = -14.0f;
    // The gain is the target minus the loudness: -14 + 6 = -8. At -40 LUFS it would be +26, but a
    // peak of -3 dB allows only +2, which brings it to -1 dB; without a peak the limit is +12. A
    // replay gain is read against -18 LUFS, so 4 dB is added for a target of -14: -6 gives -2 and
    // +6 gives +10.
    const struct {
        const char* what;
        Track track;
        const char* gain;
        // True when the gain does not come from a measured loudness. The details line marks it;
        // the tooltip shows the same number without the mark.
        bool estimated;
    } cases[] = {
        {"loud, with a peak", loud_track(true, -6.0f, -0.5f, std::nullopt), "-8.0", false},
        {"quiet, lowered by its peak", loud_track(true, -40.0f, -3.0f, std::nullopt), "+2.0",
         false},
        {"quiet, no peak: clamped", loud_track(true, -40.0f, std::nullopt, std::nullopt), "+12.0",
         false},
        {"nothing known; a peak is not consulted",
         loud_track(false, std::nullopt, -0.5f, std::nullopt), "-5.0", true},
        {"replay gain -6", loud_track(false, std::nullopt, std::nullopt, -6.0f), "-2.0", true},
        {"replay gain +6", loud_track(false, std::nullopt, std::nullopt, 6.0f), "+10.0", true},
        {"analysed without loudness", loud_track(true, std::nullopt, std::nullopt, -6.0f), "-2.0",
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::norm_tooltip(playback, &c.track),
                  "Loudness normalization on: every track plays at -14 LUFS (this one " +
                      std::string(c.gain) + " dB). Click to play tracks as they are.")
            << c.what;
        const std::string norm =
            "Norm " + std::string(c.gain) + " dB" + (c.estimated ? " (estimated)" : "");
        EXPECT_EQ(ui::details_line(c.track, playback), "MP3  \u00b7  " + norm) << c.what;
    }
    // Without a track the gain is 0.
    EXPECT_NE(ui::norm_tooltip(playback, nullptr).find("(this one +0.0 dB)"), std::string::npos);

    playback.normalize = false;
    // This track would get -8.0 dB, yet with normalization off no gain is named, only the target
    // that a click would bring back.
    EXPECT_EQ(ui::norm_tooltip(playback, &cases[0].track),
              "Loudness normalization off: tracks play as they are. Click to play every track "
              "at -14 LUFS.");
}

// Parts are joined by a middle dot with two spaces on each side, and an empty artist or album is
// skipped like a missing one, so no stray separator appears. The format is the extension in
// capitals and the rate in kHz with one decimal, each left out when unknown.
TEST(NowPlayingText, TheDetailsLineJoinsWhatTheTrackHas) {
    ks_core::settings::PlaybackSettings off;
    off.normalize = false;
    const auto track = [](const char* path, std::optional<std::string> artist,
                          std::optional<std::string> album, std::optional<std::uint32_t> rate) {
        Track t;
        t.path = path;
        t.meta.artist = std::move(artist);
        t.meta.album = std::move(album);
        t.meta.sample_rate = rate;
        return t;
    };
    const struct {
        Track track;
        const char* line;
    } cases[] = {
        {track("/m/a.mp3", std::nullopt, "", 48000), "MP3 48.0 kHz"},
        {track("/m/a.flac", "Artist", "Album", 44100),
         "Artist  \u00b7  Album  \u00b7  FLAC 44.1 kHz"},
        {track("/m/noext", "Artist", std::nullopt, 48000), "Artist  \u00b7  48.0 kHz"},
        {track("/m/noext", std::nullopt, std::nullopt, std::nullopt), ""},
        {track("/m/a.wav", "", "Album", std::nullopt), "Album  \u00b7  WAV"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::details_line(c.track, off), c.line);
}

// Names written right to left inside the program's lines, as they are
// laid out to be drawn: each name reads right to left in its own place, and
// the program's words keep theirs.
TEST(NowPlayingText, RightToLeftNamesKeepTheirPlacesInTheProgramsLines) {
    // The Unicode marks that open and close an isolate. They keep a name's direction from
    // reordering the text around it, and they remain in the string that reading_order returns.
    const std::string fsi = "\u2068", pdi = "\u2069";
    ks_core::settings::PlaybackSettings off;
    off.normalize = false;
    Track t;
    t.path = "/m/a.mp3";
    t.meta.artist = "עפרה חזה";
    t.meta.album = "שירים";
    t.meta.sample_rate = 44100;
    const struct {
        std::string line;
        // The characters from left to right as drawn, so the Hebrew letters are stored in reverse.
        // An editor that applies bidirectional layout may display these literals in another order
        // than the stored one.
        std::string shown;
    } cases[] = {
        {ui::details_line(t, off),
         fsi + "הזח הרפע" + pdi + "  \u00b7  " + fsi + "םיריש" + pdi + "  \u00b7  MP3 44.1 kHz"},
        {ks_core::text::tr("{name} on {server}", {{"name", "רדיו שלום"}, {"server", "127.0.0.1:18764"}}),
         fsi + "םולש וידר" + pdi + " on 127.0.0.1:18764"},
        {ui::radio_lines(ks_stream::listener::state::Listening{"Song", "עפרה"}, "", "G3F8X-1IA8G").second,
         fsi + "הרפע" + pdi + " \u00b7 Radio \u00b7 G3F8X-1IA8G"},
        // A name of letters and digits keeps its digits in their order.
        {ks_core::text::tr("{name} on {server}", {{"name", "רדיו 99"}, {"server", "radio.example:80"}}),
         fsi + "99 וידר" + pdi + " on radio.example:80"},
    };
    for (const auto& c : cases) EXPECT_EQ(ks_platform::gui::reading_order(c.line), c.shown) << c.line;
}

TEST(NowPlayingText, TheMidiButtonSaysWhatAClickDoes) {
    // The second argument is true here and the button is still off: playing counts only when the
    // track has parts.
    const auto none = ui::midi_tool(false, true);
    EXPECT_FALSE(none.on);
    EXPECT_EQ(none.tooltip,
              "MIDI parts for this track: a new one, a MIDI file, or MIDI made from its stems");
    const auto playing = ui::midi_tool(true, true);
    EXPECT_TRUE(playing.on);
    EXPECT_EQ(playing.tooltip,
              "The MIDI parts play along on their instruments — click to stop "
              "them · right-click for more");
    const auto stopped = ui::midi_tool(true, false);
    EXPECT_FALSE(stopped.on);
    EXPECT_EQ(stopped.tooltip,
              "This track has MIDI parts: play them along on VST instruments, "
              "on the track's own clock");
}

TEST(NowPlayingText, AStationShowsItsTitleOverRadioAndItsCodeOrWhyItIsNoLongerHeard) {
    namespace ls = ks_stream::listener::state;
    const struct {
        ks_stream::listener::ListenerState state;
        // When this is empty, the code stands in for the name, as in "G3F8X-1IA8G has ended its
        // stream." While listening, the second line shows the code even if a name is known.
        const char* station;
        // Without a title the artist is dropped as well and the second line stays empty. For
        // Stopped, a true flag gives the lost connection sentence with the station's name, and a
        // false one quotes the reason after "Not listening:".
        ui::RadioLines lines;
    } cases[] = {
        {ls::TuningIn{}, "", {"Tuning in to G3F8X-1IA8G\u2026", ""}},
        {ls::Listening{"Song", "Band"}, "Attic FM", {"Song", "Band \u00b7 Radio \u00b7 G3F8X-1IA8G"}},
        {ls::Listening{"Song", ""}, "Attic FM", {"Song", "Radio \u00b7 G3F8X-1IA8G"}},
        {ls::Listening{"", "Band"}, "Attic FM", {"Listening to G3F8X-1IA8G", ""}},
        // No longer listening: why, and never "Listening to".
        {ls::Ended{true, false}, "Attic FM",
         {"Attic FM removed you from its listeners.", "Radio \u00b7 G3F8X-1IA8G"}},
        {ls::Ended{true, true}, "Attic FM",
         {"Attic FM turned you away: its host removed someone at your address a short while ago.",
          "Radio \u00b7 G3F8X-1IA8G"}},
        {ls::Ended{}, "", {"G3F8X-1IA8G has ended its stream.", "Radio \u00b7 G3F8X-1IA8G"}},
        {ls::Stopped{"Lost the connection to the host.", true}, "Attic FM",
         {"The connection to Attic FM was lost.", "Radio \u00b7 G3F8X-1IA8G"}},
        {ls::Stopped{"The station is off air.", false}, "",
         {"Not listening: The station is off air.", "Radio \u00b7 G3F8X-1IA8G"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::radio_lines(c.state, c.station, "G3F8X-1IA8G"), c.lines) << c.lines.title;
}

}  // namespace
