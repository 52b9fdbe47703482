// The live input console's rules without a window: dB texts and the fader
// law, the strips in use and their order, the capture line, the strip's
// layout at its height thresholds, the plugin rows and colours, the knobs'
// steps and the pan hover, the device chooser's texts and channel counts.

#include "app/ui/console/console_rules.hpp"

#include <gtest/gtest.h>

#include "app/ui/theme/colours.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace console = kestruneplayer::ui::console;
namespace inputs = kestruneplayer::inputs;
namespace theme = kestruneplayer::ui::theme;
using ks_platform::gui::Colour;

TEST(ConsoleRules, DbTextsCarryTheirSignAndOneDecimalAndMinusInfinityAtTheBottom) {
    struct Case {
        float db;
        const char* want;
    };
    // The sign belongs to the rounded number: -0.04 rounds to zero and must read "+0.0", not
    // "-0.0". From -59.9 down the text is minus infinity, while -59.8 is still a number. NaN also
    // reads as minus infinity.
    for (const Case& c :
         {Case{0.0f, "+0.0"}, Case{3.5f, "+3.5"}, Case{-12.0f, "-12.0"}, Case{-12.46f, "-12.5"},
          Case{-0.04f, "+0.0"}, Case{-59.8f, "-59.8"}, Case{-59.9f, "\u2212\u221E"},
          Case{-70.0f, "\u2212\u221E"}, Case{-INFINITY, "\u2212\u221E"}, Case{NAN, "\u2212\u221E"},
          Case{5.81f, "+5.8"}})
        EXPECT_EQ(console::db_text(c.db), c.want) << c.db;
    EXPECT_EQ(console::readout_text(0.0f), "+0.0 dB");
    EXPECT_EQ(console::readout_text(-59.9f), "\u2212\u221E dB");
}

TEST(ConsoleRules, TheFaderLawPutsZeroDbAtFourFifthsAndSilenceAtTheBottom) {
    // The values fit 60 · log10(position / 0.8). Position 0.8 gives 0 dB, the top gives 60 ·
    // log10(1.25) = 5.81 dB, and 0.0801 gives about -59.97 dB.
    EXPECT_FLOAT_EQ(console::fader_db(0.8f), 0.0f);
    EXPECT_NEAR(console::fader_db(1.0f), 5.81f, 0.01f);
    // Positions this low lie under the -60 dB floor and give true minus infinity, so a fader at
    // the bottom is silent and not merely quiet.
    EXPECT_EQ(console::fader_db(0.001f), -INFINITY);
    EXPECT_EQ(console::fader_db(0.0f), -INFINITY);
    EXPECT_NEAR(console::fader_db(0.0801f), -59.97f, 0.05f) << "just above the floor";
    EXPECT_FLOAT_EQ(console::fader_position_of_db(0.0f), 0.8f);
    // 6 dB would need 0.8 · 10^0.1 = 1.007, which is past the top.
    EXPECT_FLOAT_EQ(console::fader_position_of_db(6.0f), 1.0f) << "limited to the top";
    // The way back has a step: at -60 dB the position is 0, just above it about 0.08. The fader
    // does not creep through the lowest part.
    EXPECT_EQ(console::fader_position_of_db(-60.0f), 0.0f);
    EXPECT_EQ(console::fader_position_of_db(-70.0f), 0.0f);
    EXPECT_NEAR(console::fader_position_of_db(-59.99f), 0.08f, 0.001f);
    // Within the fader's range the two functions undo each other, so storing a level and drawing
    // it again does not move the cap.
    for (const float db : {-48.0f, -12.0f, -3.0f, 0.0f, 4.0f})
        EXPECT_NEAR(console::fader_db(console::fader_position_of_db(db)), db, 1e-4f);
}

TEST(ConsoleRules, AStemsFaderIsHeardSquared) {
    struct Case {
        float volume, db;
    };
    // The volume is squared before it is heard, so its level is 40 · log10(volume): 0.5 is heard
    // as 0.25, which is -12.04 dB, and 0.1 gives -40 dB. 0.0316 lands a little under -60 and is
    // held there. Zero and NaN give -60 as well, never minus infinity.
    for (const Case& c : {Case{1.0f, 0.0f}, Case{0.5f, -12.04f}, Case{0.1f, -40.0f},
                          Case{0.0316f, -60.0f}, Case{0.001f, -60.0f}, Case{0.0f, -60.0f},
                          Case{NAN, -60.0f}})
        EXPECT_NEAR(console::stem_level_db(c.volume), c.db, 0.01f) << c.volume;
    EXPECT_EQ(console::db_text(console::stem_level_db(0.5f)), "-12.0");
    EXPECT_EQ(console::db_text(console::stem_level_db(0.0f)), "\u2212\u221E");
    // The way back is 10^(dB / 40), so -12 dB gives 10^-0.3, about 0.501.
    EXPECT_NEAR(console::stem_volume_of_db(-12.0f), std::pow(10.0f, -0.3f), 1e-6f);
    EXPECT_NEAR(console::stem_volume_of_db(-12.0f), 0.501f, 0.001f);
    EXPECT_EQ(console::stem_volume_of_db(0.0f), 1.0f);
    EXPECT_EQ(console::stem_volume_of_db(3.0f), 1.0f) << "never above 1";
    // -60 dB must be exactly zero. The formula alone would give 0.0316, which can still be heard.
    EXPECT_EQ(console::stem_volume_of_db(-60.0f), 0.0f) << "exactly silent";
    EXPECT_EQ(console::stem_volume_of_db(-INFINITY), 0.0f);
    EXPECT_GT(console::stem_volume_of_db(-59.9f), 0.0f);
}

TEST(ConsoleRules, TheMixerRowLeadsWithTheDeckThenAtMostSixStems) {
    using S = console::MixerStrip;
    struct Case {
        bool dj_on;
        std::size_t stems;
        std::vector<S> want;
    };
    // The first number of a strip tells the deck (0) from a stem (1), the second is the stem's
    // index. With the DJ mixer on the deck's strip is left out, so the row can be empty. Of seven
    // stems the seventh gets no strip.
    for (const Case& c :
         {Case{false, 0, {S{0, 0}}}, Case{true, 0, {}},
          Case{false, 2, {S{0, 0}, S{1, 0}, S{1, 1}}}, Case{true, 2, {S{1, 0}, S{1, 1}}},
          Case{true, 7, {S{1, 0}, S{1, 1}, S{1, 2}, S{1, 3}, S{1, 4}, S{1, 5}}}})
        EXPECT_EQ(console::mixer_strips(c.dj_on, c.stems), c.want) << c.dj_on << " " << c.stems;
}

TEST(ConsoleRules, UsedStripsListTheSlotsFirstThenTheVoices) {
    ks_core::settings::InputsSettings in;
    EXPECT_TRUE(console::used_strips(in).empty());
    // The strips are marked out of order on purpose. The four slots take indexes 0 to 3 and the
    // voices go on from 4, so voices[1] is strip 5.
    in.voices[1].used = true;
    in.slots[2].used = true;
    in.slots[0].used = true;
    EXPECT_EQ(console::used_strips(in), (std::vector<std::size_t>{0, 2, 5}));
    // Comparing addresses proves that the caller gets the stored settings themselves, so a change
    // made through the result is kept.
    EXPECT_EQ(&console::strip_settings(in, 5), &in.voices[1]);
    EXPECT_EQ(&console::strip_settings(in, 3), &in.slots[3]);
}

TEST(ConsoleRules, TheCaptureLineSaysWhatTheStripRecordsFromAndHowWell) {
    const theme::Palette pal = theme::active_palette();
    ks_core::settings::InputSettings s;
    const inputs::CaptureStatus usb = inputs::Recording{"USB Mic", 48000};
    // The rate is shown in kHz with one decimal. The dropouts are added only when there are some,
    // with the singular for 1, and they turn the line from the ok colour to the accent colour.
    EXPECT_EQ(console::capture_status(s, usb, 0, pal),
              (console::StatusLine{"USB Mic \u00B7 48.0 kHz", pal.ok}));
    EXPECT_EQ(console::capture_status(s, usb, 3, pal),
              (console::StatusLine{"USB Mic \u00B7 48.0 kHz \u00B7 3 dropouts", pal.accent}));
    EXPECT_EQ(console::capture_status(s, usb, 1, pal).text,
              "USB Mic \u00B7 48.0 kHz \u00B7 1 dropout");
    EXPECT_EQ(console::capture_status(s, inputs::Recording{"Line", 44100}, 0, pal).text,
              "Line \u00B7 44.1 kHz");
    // A failure without a reason is read as not started yet and gives the same text as no status
    // at all. Only a failure with a text turns the line red.
    EXPECT_EQ(console::capture_status(s, inputs::Failed{""}, 0, pal),
              (console::StatusLine{"Starting\u2026", pal.text_dim}));
    EXPECT_EQ(console::capture_status(s, std::monostate{}, 0, pal).text, "Starting\u2026");
    EXPECT_EQ(console::capture_status(s, inputs::Failed{"the device is busy"}, 0, pal),
              (console::StatusLine{"Not capturing: the device is busy", pal.danger}));
    // Switched off comes before the status: the device still reports recording with 3 dropouts,
    // yet the line reads Off.
    s.on = false;
    EXPECT_EQ(console::capture_status(s, usb, 3, pal),
              (console::StatusLine{"Off", theme::muted_text(pal)}));
}

TEST(ConsoleRules, AStripsLayoutChangesAtItsHeightThresholds) {
    struct Case {
        float height;
        bool tall;
        std::uint32_t rows;
        bool eq;
    };
    // The heights lie on both sides of the changes: the equaliser comes at 300 and the tall layout
    // with one plugin row at 410. 435 points give two rows, 470 three and 471 four. More height
    // adds no fifth row.
    for (const Case& c :
         {Case{250.0f, false, 0, false}, Case{299.0f, false, 0, false},
          Case{300.0f, false, 0, true}, Case{409.0f, false, 0, true}, Case{410.0f, true, 1, true},
          Case{434.0f, true, 1, true}, Case{435.0f, true, 2, true}, Case{470.0f, true, 3, true},
          Case{471.0f, true, 4, true}, Case{800.0f, true, 4, true}}) {
        const console::StripLayout l = console::strip_layout(c.height);
        EXPECT_EQ(l.tall, c.tall) << c.height;
        EXPECT_EQ(l.plugin_rows, c.rows) << c.height;
        EXPECT_EQ(l.eq_row, c.eq) << c.height;
    }
    // This offset is counted from the strip's own top, so the caller adds the strip's y.
    EXPECT_FLOAT_EQ(console::strip_layout(299.0f).after_source, 95.0f)
        << "the fader starts at y + 95";
    // One plugin row: the area ends at 131 + 36, then 2 and 4 more.
    EXPECT_FLOAT_EQ(console::strip_layout(410.0f).after_source, 173.0f);
}

TEST(ConsoleRules, PluginsThatDoNotFitGiveUpTheLastRowToSayHowManyMore) {
    struct Case {
        std::size_t plugins, rows, shown, hidden;
    };
    // When the plugins do not fit, one row is spent on the remainder. Five plugins in four rows
    // show 3 and hide 2; two in a single row show none and hide both. Shown and hidden together
    // must equal the number of plugins, or the "more" count is wrong.
    for (const Case& c : {Case{0, 4, 0, 0}, Case{2, 4, 2, 0}, Case{4, 4, 4, 0}, Case{5, 4, 3, 2},
                          Case{2, 1, 0, 2}, Case{1, 1, 1, 0}, Case{8, 2, 1, 7}}) {
        const console::PluginRows r = console::plugin_rows(c.plugins, c.rows);
        EXPECT_EQ(r.shown, c.shown) << c.plugins << " in " << c.rows;
        EXPECT_EQ(r.hidden, c.hidden) << c.plugins << " in " << c.rows;
    }
}

TEST(ConsoleRules, APluginsColourFollowsItsNameAndDimsToThirtyFivePercent) {
    // An empty name leaves the hash at its starting value 0x811C9DC5. Both entries fit the hash
    // modulo 8: the last digit 5 gives 5, and the C of the name "a" gives 12 mod 8 = 4.
    EXPECT_EQ(console::plugin_colour(""), Colour::hex(0xE05C9E))
        << "the hash's offset basis is entry 5";
    EXPECT_EQ(console::plugin_colour("ZamComp"), console::plugin_colour("ZamComp"));
    // FNV-1a of "a" is 0xE40C292C: entry 4.
    EXPECT_EQ(console::plugin_colour("a"), Colour::hex(0xE0B43C));
    // Alpha is scaled with the colour and fractions are dropped: 224 · 0.35 = 78.4 becomes 78, and
    // 255 · 0.35 = 89.25 becomes 89.
    EXPECT_EQ(console::scaled_colour(Colour::hex(0xE05C9E), 0.35f), (Colour{78, 32, 55, 89}));
}

TEST(ConsoleRules, KnobsStepInHalfDecibelsAndPanIsContinuous) {
    EXPECT_FLOAT_EQ(console::gain_of_knob(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(console::gain_of_knob(0.0f), -24.0f);
    EXPECT_FLOAT_EQ(console::gain_of_knob(1.0f), 24.0f);
    // The knob covers 48 dB, so 0.51 means 0.48 dB and snaps to 0.5, while 0.503 means 0.144 dB
    // and snaps to 0. The equaliser covers 30 dB around the same middle.
    EXPECT_FLOAT_EQ(console::gain_of_knob(0.51f), 0.5f);
    EXPECT_FLOAT_EQ(console::gain_of_knob(0.503f), 0.0f);
    EXPECT_FLOAT_EQ(console::eq_of_knob(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(console::eq_of_knob(1.0f), 15.0f);
    EXPECT_FLOAT_EQ(console::eq_of_knob(0.25f), -7.5f);
    // Pan is 2 · knob - 1 without steps: 0.325 gives -0.35. A knob value above 1 is held at the
    // right end.
    EXPECT_NEAR(console::pan_of_knob(0.325f), -0.35f, 1e-6f);
    EXPECT_FLOAT_EQ(console::pan_of_knob(1.2f), 1.0f);
    EXPECT_EQ(console::pan_hover(-0.35f), "Pan: left 35 % (double-click: centre)");
    EXPECT_EQ(console::pan_hover(0.6f), "Pan: right 60 % (double-click: centre)");
    // Half a percent off the middle still reads as centre, so the text never says "right 0 %" or
    // "right 1 %" for it.
    EXPECT_EQ(console::pan_hover(0.005f), "Pan: centre (double-click)");
}

TEST(ConsoleRules, TheDeviceChoosersTextAndChannelsFollowTheStoredDevice) {
    // A device listed with 0 channels must still offer 1, or the channel chooser would be empty.
    const std::vector<console::RecordingDevice> listed{
        {"pulse:usb", "USB Mic", 1}, {"pulse:card", "Card", 8}, {"pulse:odd", "Odd", 0}};
    const console::AsioInputs asio{"system", 16};
    struct Case {
        std::optional<std::string> device;
        bool asio_known;
        const char* text;
        std::uint16_t channels;
    };
    // A stored device that is no longer listed keeps its place with a text that says so, and falls
    // back to 2 channels. The id "asio" is not looked up in the list: its name and its 16 channels
    // come from the ASIO inputs, when these are known.
    for (const Case& c :
         {Case{std::nullopt, false, "System default", 2}, Case{"pulse:usb", false, "USB Mic", 1},
          Case{"pulse:card", false, "Card", 8}, Case{"pulse:odd", false, "Odd", 1},
          Case{"pulse:gone", false, "A device that isn't there", 2},
          Case{"asio", true, "system (ASIO)", 16},
          Case{"asio", false, "ASIO (choose it in Routing\u2026)", 2}}) {
        const console::DeviceChoice d = console::device_choice(
            c.device, listed, c.asio_known ? std::optional(asio) : std::nullopt);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.channels, c.channels) << c.text;
    }
    // Channels are stored from 0 and shown from 1: index 5 reads "6", and a stereo pair starting
    // at index 2 reads "3-4".
    EXPECT_EQ(console::channel_text(5, false), "6 mono");
    EXPECT_EQ(console::channel_text(2, true), "3-4 stereo");
    EXPECT_FLOAT_EQ(console::output_column_width(true), 538.0f);
    EXPECT_FLOAT_EQ(console::output_column_width(false), 420.0f);
}

}  // namespace
