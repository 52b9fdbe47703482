// The settings window: its sections by prefix and the start-up switch's
// argument, what Apply writes (only what the window changed, so a value
// changed elsewhere meanwhile is never set back), the rules of the audio,
// dynamics, playback and keys sections; then headless frames over an
// application object: opening from the shortcut's action, a click on a
// section, Close, Escape, the backdrop, Apply with its notice and save;
// the Plugins section over a catalog of a folder.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "untranslated_check.hpp"
#include "active_language.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/i18n/i18n.hpp"
#include "app/app/app.hpp"
#include "app/app/engine_events.hpp"
#include "app/app/playlist_ports.hpp"
#include "app/app/tasks.hpp"
#include "engine/engine.hpp"
#include "app/midi/midi_side.hpp"
#include "app/midi_templates/templates.hpp"
#include "app/playback/actions.hpp"
#include "app/pump/saves.hpp"
#include "app/settings_save/settings_save.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/ui/dialog_windows.hpp"
#include "app/ui/dialogs/audio_section.hpp"
#include "app/ui/dialogs/dynamics_section.hpp"
#include "app/ui/dialogs/playback_section.hpp"
#include "app/ui/dialogs/plugins_section.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/dock/dock.hpp"
#include "app/ui/views.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "common/wait_until.hpp"
#include "platform/fake_audio_host.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/painter.hpp"
#include "playlists_fixture.hpp"
#include "settings_frames.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace dlg = kestruneplayer::ui::dialogs;
namespace settings = ks_core::settings;
using dlg::SettingsSection;
using kestruneplayer::ui::Dialog;
using ks_test::settings_frames::SettingsFrames;

TEST(SettingsSections, PrefixesFindTheFirstTitleInListOrder) {
    struct Case {
        std::string text;
        std::optional<SettingsSection> section;
    };
    const std::vector<Case> cases{
        {"", SettingsSection::AudioOutput},   {"key", SettingsSection::KeysTags},
        {"KEY", SettingsSection::KeysTags},   {"r", SettingsSection::Remote},
        {"ra", SettingsSection::Radio},       {"stem", SettingsSection::Stems},
        {"p", SettingsSection::Playback},     {"plug", SettingsSection::Plugins},
        {"d", SettingsSection::Desktop},      {"zzz", std::nullopt},
        {"updates!", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(dlg::section_by_prefix(c.text), c.section) << c.text;
}

TEST(SettingsSections, TheStartUpArgumentNamesASectionAndAScrollOffset) {
    struct Case {
        std::string argument;
        std::optional<SettingsSection> section;
        std::optional<float> scroll;
    };
    const std::vector<Case> cases{
        {"key@200", SettingsSection::KeysTags, 200.0f},
        {"key@x", SettingsSection::KeysTags, std::nullopt},
        {"key@", SettingsSection::KeysTags, std::nullopt},
        {"r", SettingsSection::Remote, std::nullopt},
        {"stem@12.5", SettingsSection::Stems, 12.5f},
        {"zzz@5", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const dlg::SettingsArgument a = dlg::parse_settings_argument(c.argument);
        EXPECT_EQ(a.section, c.section) << c.argument;
        EXPECT_EQ(a.scroll, c.scroll) << c.argument;
    }
}

TEST(SettingsApply, OnlyTheAudioFieldsChangedInTheWindowAreTaken) {
    settings::AudioSettings opened;
    opened.channel_offset = 4;
    settings::AudioSettings pending = opened;
    pending.asio_buffer_frames = 256;  // changed in the window
    settings::AudioSettings live = opened;
    live.channel_offset = 2;  // changed elsewhere meanwhile
    live.wasapi_device = "pulse:sink";
    const settings::AudioSettings out = dlg::audio_after_apply(live, opened, pending);
    EXPECT_EQ(out.asio_buffer_frames, 256u);
    EXPECT_EQ(out.channel_offset, 2);
    EXPECT_EQ(out.wasapi_device, "pulse:sink");
    // Nothing changed in the window: the live settings, unchanged.
    EXPECT_EQ(dlg::audio_after_apply(live, opened, opened), live);
}

TEST(SettingsApply, UneditedValuesFollowTheLiveSettings) {
    dlg::PendingValues opened;
    opened.stop_after_each = false;
    opened.filter_slope = settings::FilterSlope::Db24;
    dlg::PendingValues pending = opened;
    pending.key_notation = settings::KeyNotation::Musical;  // edited in the window
    dlg::PendingValues live = opened;
    live.filter_slope = settings::FilterSlope::Db12;  // the transport changed it
    live.key_notation = settings::KeyNotation::OpenKey;
    dlg::follow_live_values(opened, pending, live);
    EXPECT_EQ(pending.filter_slope, settings::FilterSlope::Db12);
    EXPECT_EQ(opened.filter_slope, settings::FilterSlope::Db12);
    EXPECT_EQ(pending.key_notation, settings::KeyNotation::Musical);
    EXPECT_EQ(opened.key_notation, settings::KeyNotation::Camelot);
}

TEST(AudioSection, PairsHintsAndTheMaster) {
    EXPECT_EQ(dlg::audio::pairs(8), 4);
    EXPECT_EQ(dlg::audio::pairs(1), 1);
    EXPECT_EQ(dlg::audio::pairs(0), 1);
    EXPECT_EQ(dlg::audio::pair_text(0), "1-2");
    EXPECT_EQ(dlg::audio::pair_text(2), "3-4");
    EXPECT_EQ(dlg::audio::master_on(6, 2), 2);  // 4 channels: 3-4
    EXPECT_EQ(dlg::audio::master_on(2, 4), 2);
    EXPECT_EQ(dlg::audio::custom_buffer_start(32), 64u);
    EXPECT_EQ(dlg::audio::custom_buffer_start(128), 128u);
    EXPECT_NE(dlg::audio::outputs_hint(settings::AudioBackend::Jack, 8).find("8 outputs"),
              std::string::npos);
    EXPECT_TRUE(dlg::audio::outputs_hint(settings::AudioBackend::Jack, 2).starts_with(
        "This device has two outputs"));
    EXPECT_TRUE(dlg::audio::outputs_hint(settings::AudioBackend::Pulse, 2).starts_with(
        "The desktop's sound server"));
}

TEST(AudioSection, TheListOfManyOutputsNamesEachDevicesBackend) {
    const struct {
        const char* id;
        const char* name;
        const char* label;
    } cases[] = {
        {"jack:system", "system", "system (JACK)"},
        {"alsa:default", "default", "default (ALSA)"},
        {"alsa:hw:CARD=USB,DEV=0", "USB Audio", "USB Audio (ALSA)"},
        {"pulse:sink", "Speakers", "Speakers"},
        {"system", "system", "system"},  // no backend in the identifier
    };
    for (const auto& c : cases) EXPECT_EQ(dlg::audio::device_label(c.id, c.name), c.label) << c.id;
}

TEST(AudioSection, ChannelsComeFromTheDeviceOnlyOnceItAnswered) {
    dlg::SettingsWindow w;
    w.pending.audio.backend = settings::AudioBackend::Jack;
    EXPECT_EQ(dlg::audio::channels(w).count, 2);
    EXPECT_FALSE(dlg::audio::channels(w).known);
    w.device.asio_info = ks_engine::output::DriverDetails{{48000}, 64, 1024, 8};
    EXPECT_EQ(dlg::audio::channels(w).count, 8);
    EXPECT_TRUE(dlg::audio::channels(w).known);
    w.pending.audio.backend = settings::AudioBackend::Pulse;
    EXPECT_FALSE(dlg::audio::channels(w).known);
    w.device.wasapi_info_known = true;
    w.device.wasapi_channels = 6;
    EXPECT_EQ(dlg::audio::channels(w).count, 6);
}

TEST(DynamicsSection, KnobsRoundTripOnTheirStepsAndHoldTheirRanges) {
    using K = dlg::DynamicsKnob;
    const settings::Dynamics d;
    struct Case {
        K knob;
        float value;
    };
    std::vector<Case> values{{K::Threshold, d.threshold_db}, {K::Ratio, d.ratio},
                             {K::Knee, d.knee_db},           {K::Attack, d.attack_ms},
                             {K::Release, d.release_ms},     {K::Makeup, d.makeup_db},
                             {K::Ceiling, d.ceiling_db},     {K::LimitRelease, d.limit_release_ms}};
    for (const auto& p : dlg::COMPRESSOR_PRESETS) {
        values.push_back({K::Threshold, p.threshold_db});
        values.push_back({K::Ratio, p.ratio});
        values.push_back({K::Knee, p.knee_db});
        values.push_back({K::Attack, p.attack_ms});
        values.push_back({K::Release, p.release_ms});
        values.push_back({K::Makeup, p.makeup_db});
    }
    // Showing the section changes none of the defaults or presets: else it
    // would send a command every frame.
    for (const Case& c : values) {
        const float once = dlg::knob_value(c.knob, dlg::knob_position(c.knob, c.value));
        EXPECT_FLOAT_EQ(once, c.value) << static_cast<int>(c.knob);
        EXPECT_FLOAT_EQ(dlg::knob_value(c.knob, dlg::knob_position(c.knob, once)), once);
    }
    // The default positions are the defaults'.
    for (const Case& c : std::vector<Case>(values.begin(), values.begin() + 8))
        EXPECT_FLOAT_EQ(dlg::knob_value(c.knob, dlg::knob_default_position(c.knob)), c.value);
    // Values off their step or range land on them.
    EXPECT_FLOAT_EQ(dlg::knob_value(K::Threshold, dlg::knob_position(K::Threshold, -18.4f)), -18.0f);
    EXPECT_FLOAT_EQ(dlg::knob_value(K::Attack, dlg::knob_position(K::Attack, 0.05f)), 0.1f);
    EXPECT_FLOAT_EQ(dlg::knob_value(K::Ratio, dlg::knob_position(K::Ratio, 0.5f)), 1.0f);
    EXPECT_EQ(dlg::knob_value_text(K::Ratio, 20.0f), "20.0:1");
    EXPECT_EQ(dlg::knob_value_text(K::Threshold, -18.0f), "-18 dB");
    EXPECT_EQ(dlg::knob_value_text(K::Makeup, 2.0f), "+2.0 dB");
    EXPECT_EQ(dlg::knob_value_text(K::Attack, 10.0f), "10.0 ms");
}

TEST(DynamicsSection, EveryWheelStepMovesTheValueByAtLeastItsOwnStep) {
    using K = dlg::DynamicsKnob;
    struct Case {
        K knob;
        float value;
        std::int32_t steps;
        float after;
    };
    const std::vector<Case> cases{
        {K::Threshold, -18.0f, 1, -17.0f}, {K::Threshold, -18.0f, -3, -21.0f},
        {K::Threshold, 0.0f, 1, 0.0f},     {K::Threshold, -48.0f, -1, -48.0f},
        {K::Knee, 6.0f, 1, 7.0f},          {K::Knee, 0.0f, -1, 0.0f},
        {K::Makeup, 0.0f, 1, 0.5f},        {K::Makeup, 2.0f, -2, 1.0f},
        {K::Ratio, 1.0f, 1, 1.1f},         {K::Attack, 0.1f, 1, 0.2f},
        {K::Ceiling, -1.0f, 1, -0.5f},     {K::LimitRelease, 10.0f, 1, 11.0f},
    };
    for (const Case& c : cases) {
        const float p = dlg::knob_wheel_position(c.knob, dlg::knob_position(c.knob, c.value), c.steps);
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
        EXPECT_FLOAT_EQ(dlg::knob_value(c.knob, p), c.after)
            << static_cast<int>(c.knob) << " from " << c.value << " by " << c.steps;
    }
    // Up and down again from every default returns to it.
    const settings::Dynamics d;
    for (const auto& [knob, value] : std::vector<std::pair<K, float>>{
             {K::Threshold, d.threshold_db}, {K::Ratio, d.ratio}, {K::Knee, d.knee_db},
             {K::Attack, d.attack_ms}, {K::Release, d.release_ms}, {K::Makeup, d.makeup_db},
             {K::Ceiling, d.ceiling_db}, {K::LimitRelease, d.limit_release_ms}}) {
        const float up = dlg::knob_wheel_position(knob, dlg::knob_position(knob, value), 1);
        EXPECT_NE(dlg::knob_value(knob, up), value) << static_cast<int>(knob);
        EXPECT_FLOAT_EQ(dlg::knob_value(knob, dlg::knob_wheel_position(knob, up, -1)), value)
            << static_cast<int>(knob);
    }
}

TEST(DynamicsSection, PresetsCurveAndMeter) {
    EXPECT_EQ(dlg::preset_tooltip(dlg::COMPRESSOR_PRESETS[0]), "-16 dB · 2:1 · 30 / 300 ms · +2 dB");
    EXPECT_EQ(dlg::preset_tooltip(dlg::COMPRESSOR_PRESETS[3]), "-12 dB · 1.5:1 · 50 / 400 ms · +1 dB");
    settings::Dynamics d;
    d.ceiling_db = -3.0f;
    d.comp_on = false;
    dlg::apply_preset(d, dlg::COMPRESSOR_PRESETS[2]);  // Loud
    EXPECT_TRUE(d.comp_on);
    EXPECT_FLOAT_EQ(d.threshold_db, -24.0f);
    EXPECT_FLOAT_EQ(d.ratio, 6.0f);
    EXPECT_FLOAT_EQ(d.makeup_db, 7.0f);
    EXPECT_FLOAT_EQ(d.ceiling_db, -3.0f);  // the limiter is not touched

    settings::Dynamics c;
    c.knee_db = 0.0f;
    c.threshold_db = -20.0f;
    c.ratio = 4.0f;
    c.makeup_db = 0.0f;
    EXPECT_FLOAT_EQ(dlg::transfer_output(c, -30.0f), -30.0f);
    EXPECT_FLOAT_EQ(dlg::transfer_output(c, -20.0f), -20.0f);  // the corner
    EXPECT_FLOAT_EQ(dlg::transfer_output(c, -12.0f), -18.0f);
    c.ratio = 1.0f;
    c.makeup_db = 3.0f;
    EXPECT_FLOAT_EQ(dlg::transfer_output(c, -10.0f), -7.0f);  // unity, raised
    EXPECT_FLOAT_EQ(dlg::transfer_output(c, 5.0f), 6.0f);     // cut at +6

    EXPECT_EQ(dlg::reduction_text(0.04f), "0.0 dB");
    EXPECT_EQ(dlg::reduction_text(15.0f), "\u221215.0 dB");
    EXPECT_EQ(dlg::reduction_text(3.21f), "\u22123.2 dB");
    EXPECT_FLOAT_EQ(dlg::reduction_width(15.0f), 160.0f);
    EXPECT_FLOAT_EQ(dlg::reduction_width(6.0f), 80.0f);
    EXPECT_FLOAT_EQ(dlg::reduction_width(-2.0f), 0.0f);
    EXPECT_FLOAT_EQ(dlg::reduction_width(std::nanf("")), 0.0f);
}

TEST(PlaybackSection, WheelRpmAndTheFourDeckJogs) {
    namespace pb = dlg::playback;
    EXPECT_FLOAT_EQ(pb::lufs_after_wheel(-14.0f, 3), -11.0f);
    EXPECT_FLOAT_EQ(pb::lufs_after_wheel(-6.0f, 5), -5.0f);
    EXPECT_FLOAT_EQ(pb::lufs_after_wheel(-29.0f, -4), -30.0f);
    EXPECT_EQ(pb::rpm_text(40.0f), "33⅓ rpm");
    EXPECT_EQ(pb::rpm_text(33.333332f), "33⅓ rpm");
    EXPECT_EQ(pb::rpm_text(40.5f), "45 rpm");
    std::vector<settings::JogSettings> two(2, settings::JogSettings{512, 45.0f, settings::JogMode::Jog});
    pb::four_deck_jogs(two);
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[1].ticks_per_turn, 512);
    EXPECT_EQ(two[3], settings::JogSettings{});
    std::vector<settings::JogSettings> six(6, settings::JogSettings{256, 45.0f, settings::JogMode::Jog});
    pb::four_deck_jogs(six);
    EXPECT_EQ(six.size(), 4u);
}

TEST(KeysSection, IntensityStepsAreStoredEmptyWhenTheyAreTheBuiltIns) {
    namespace pb = dlg::playback;
    std::vector<settings::IntensityLevel> levels = pb::working_levels({});
    ASSERT_EQ(levels.size(), 14u);
    EXPECT_EQ(pb::step_preview(levels[2]), "(10) Hard");
    levels[2].name = "Harder";
    EXPECT_EQ(pb::stored_levels(levels).size(), 14u);
    levels[2].name = "Hard";
    EXPECT_TRUE(pb::stored_levels(levels).empty());
    levels[2].color = std::array<std::uint8_t, 3>{1, 2, 3};
    EXPECT_EQ(pb::stored_levels(levels).size(), 14u) << "a colour of its own is a change";
    levels[2].color.reset();

    // In another language the names read in it, and what is stored stays
    // the English of a name left as it was; a list stored by a file written
    // before, equal to the built-ins, reads in the language too.
    namespace i18n = kestruneplayer::i18n;
    ks_core::text::set_translator(&i18n::translate);
    const i18n::Language* kept = &i18n::active_language();
    i18n::set_active_language(i18n::resolve_setting("fr"));
    std::vector<settings::IntensityLevel> french = pb::working_levels({});
    EXPECT_NE(french[2].name, "Hard");
    EXPECT_TRUE(pb::stored_levels(french).empty());
    EXPECT_EQ(pb::working_levels(pb::builtin_levels()), french);
    french[3].name = "Très haut";
    const auto stored = pb::stored_levels(french);
    ASSERT_EQ(stored.size(), 14u);
    EXPECT_EQ(stored[2].name, "Hard");
    EXPECT_EQ(stored[3].name, "Très haut");
    i18n::set_active_language(kept);

    std::vector<settings::IntensityLevel> built = pb::builtin_levels();
    pb::add_step(built);
    EXPECT_EQ(built.front().code, 13);
    EXPECT_EQ(pb::step_preview(built.front()), "(13)");
    std::vector<settings::IntensityLevel> high{{99, "Top", std::nullopt}};
    pb::add_step(high);
    EXPECT_EQ(high.front().code, 99);
    EXPECT_EQ(pb::steps_with(high, 99), 2u);
    std::vector<settings::IntensityLevel> none;
    pb::add_step(none);
    EXPECT_EQ(none.front().code, 0);
    EXPECT_EQ(pb::step_preview({5, "  Warm  ", std::nullopt}), "(5) Warm");
}

// --- headless frames over an application object -------------------------

TEST_F(SettingsFrames, TheShortcutsActionOpensOnAudioOutputAndASectionIsClicked) {
    kestruneplayer::playback::PlayerAction open{kestruneplayer::playback::PlayerAction::OpenSettings{}};
    kestruneplayer::playback::do_action(*app().playlists, app().master, open);
    ASSERT_TRUE(window());
    EXPECT_EQ(window()->section, SettingsSection::AudioOutput);
    frame();
    EXPECT_TRUE(find("Output device"));
    EXPECT_TRUE(find("Audio, playback and key changes apply with Apply; the rest at once."));
    click("Keys & tags");
    ASSERT_TRUE(window());
    EXPECT_EQ(window()->section, SettingsSection::KeysTags);
    frame();
    EXPECT_TRUE(find("Look for the tempo in"));
    EXPECT_FALSE(find("Output device"));
    // Every section draws its page.
    for (std::size_t n = 0; n < dlg::SECTION_COUNT; ++n) {
        window()->section = *dlg::section_number(n);
        frame();
        frame();
        ASSERT_TRUE(window()) << n;
        EXPECT_TRUE(find(dlg::section_description_text(window()->section))) << n;
    }
}

// Every section, and the hover texts of its controls, hold no text left in
// English in any built-in language.
TEST_F(SettingsFrames, EverySectionIsInEveryLanguage) {
    kestruneplayer::playback::PlayerAction open{kestruneplayer::playback::PlayerAction::OpenSettings{}};
    kestruneplayer::playback::do_action(*app().playlists, app().master, open);
    ASSERT_TRUE(window());
    const std::string left = ks_test::app::untranslated_in_every_language("settings", [&] {
        for (std::size_t n = 0; n < dlg::SECTION_COUNT; ++n) {
            ASSERT_TRUE(window()) << n;
            window()->section = *dlg::section_number(n);
            frame();
            frame();
            ks_test::app::open_every_popup([&] { frame(); });
            ks_test::app::hover_every_control(ui_, [&] { frame(); });
        }
    });
    EXPECT_TRUE(left.empty()) << "left in English (language, text, where drawn):\n" << left;
}

namespace {

std::vector<std::string>& section_list_texts() {
    static std::vector<std::string> texts;
    return texts;
}
void note_section_list_text(std::string_view text, std::string_view) { section_list_texts().emplace_back(text); }

}  // namespace

// In every language the program has, with its fonts: each section's entry
// in the list is drawn in the list's one type size, whole where it fits in
// the list's room and else cut with "…" within it; and the compressor's
// presets end at the inner margin of their card, not over its edge.
TEST_F(SettingsFrames, TheSectionListAndTheCompressorsPresetsFitInEveryLanguage) {
    namespace theme = kestruneplayer::ui::theme;
    constexpr float ROOM = 134.0f;  // the list's width less the icon and margins
    struct Unhook {
        ~Unhook() { gui::set_text_drawn_hook(nullptr); }
    } unhook;
    gui::set_text_drawn_hook(&note_section_list_text);
    for (const char* code : {"de", "es", "fr", "it", "ja", "ko", "pt-BR", "zh-CN"}) {
        SCOPED_TRACE(code);
        ks_test::ActiveLanguage language(code);
        theme::install_fonts(ui_.ctx(), std::string_view(code), false);
        ui_.build_fonts();
        open(dlg::SettingsSection::Dynamics);
        section_list_texts().clear();
        frame();
        const std::vector<std::string> drawn = section_list_texts();
        for (std::size_t n = 0; n < dlg::SECTION_COUNT; ++n) {
            const auto section = *dlg::section_number(n);
            const std::string title(ks_core::text::translate(dlg::section_title_text(section)));
            const gui::FontId font{section == dlg::SettingsSection::Dynamics ? gui::SEMIBOLD : gui::PROPORTIONAL,
                                   13.0f};
            // (The chosen section's title is the page's heading too.)
            const auto cut = std::find_if(drawn.begin(), drawn.end(), [&](const std::string& t) {
                return t.size() > 3 && t.ends_with("\u2026") && title.starts_with(t.substr(0, t.size() - 3));
            });
            if (cut == drawn.end()) {
                EXPECT_NE(std::find(drawn.begin(), drawn.end(), title), drawn.end()) << title << " is not in the list";
                EXPECT_LE(gui::Painter::text_size(font, title).x, ROOM) << title << " drawn whole past its room";
                continue;
            }
            EXPECT_LE(gui::Painter::text_size(font, *cut).x, ROOM) << *cut;
            EXPECT_GT(gui::Painter::text_size(font, title).x, ROOM) << title << " was cut though it fits";
        }

        // The presets: the right-most of them, and the card's right edge
        // where its fill reaches at the height of the card's heading.
        float presets_end = 0.0f;
        for (const auto& p : dlg::COMPRESSOR_PRESETS)
            if (const gui::WidgetInfo* w = find_kind(gui::WidgetKind::Button, ks_core::text::translate(p.name)))
                presets_end = std::max(presets_end, w->rect.max.x);
        const gui::WidgetInfo* heading = find(ks_core::text::translate("Compressor"));
        ASSERT_TRUE(heading);
        ASSERT_GT(presets_end, heading->rect.max.x);
        const std::uint32_t fill = gui::to_imgui_colour(theme::active_palette().bg);
        float card_right = 0.0f;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == fill && v.pos.y >= heading->rect.min.y - 24.0f && v.pos.y <= heading->rect.min.y &&
                    v.pos.x > heading->rect.max.x)
                    card_right = std::max(card_right, v.pos.x);
        ASSERT_GT(card_right, presets_end);
        // The card's inner margin is as wide on the right as on the left.
        EXPECT_NEAR(card_right - presets_end, 14.0f, 1.5f);
    }
}

TEST_F(SettingsFrames, CloseEscapeAndTheBackdropCloseWithoutApplying) {
    dlg::open_settings(app());
    window()->pending.key_notation = settings::KeyNotation::OpenKey;
    click("Close");
    EXPECT_FALSE(app().dialog.open());
    EXPECT_EQ(app().settings.ui.key_notation, settings::KeyNotation::Camelot);

    dlg::open_settings(app());
    frame();
    frame();
    gui::push_key_event(ui_.ctx(), {.key = gui::KEY_ESCAPE, .physical = gui::KEY_ESCAPE});
    frame();
    frame();
    EXPECT_FALSE(app().dialog.open());

    dlg::open_settings(app());
    frame();
    ui_.click({10.0f, 10.0f}, [&](gui::Ui&) { draw(); });
    EXPECT_FALSE(app().dialog.open());
    EXPECT_TRUE(app().toast_list.empty());
}

TEST_F(SettingsFrames, ApplyStoresWhatTheWindowChangedSavesAndSaysSo) {
    ks_test::playlists::FakeEngine engine;
    dlg::SettingsWindow& w = dlg::open_settings(app());
    w.pending.key_notation = settings::KeyNotation::Musical;
    w.pending.tag_write = false;
    // Meanwhile the transport switches the filter to 12 dB/oct and a
    // playlist's bar changes stop-after.
    auto filter = app().master.filter;
    filter.steep = false;
    kestruneplayer::playback::set_master_filter(*app().playlists, app().master, filter);
    app().settings.playback.stop_after_each = true;
    const std::size_t writes = world_.writes->size();

    dlg::apply_settings(app(), w, engine);
    EXPECT_EQ(app().settings.ui.key_notation, settings::KeyNotation::Musical);
    EXPECT_FALSE(app().settings.tags.write);
    EXPECT_EQ(app().settings.playback.filter_slope, settings::FilterSlope::Db12);
    EXPECT_FALSE(app().master.filter.steep);
    EXPECT_TRUE(app().settings.playback.stop_after_each);
    // The filter goes again; the output stays as it is.
    const auto sent = engine.take();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& c) { return c.starts_with("Filter"); }), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Output"), 0);
    EXPECT_EQ(world_.writes->size(), writes + 1);
    EXPECT_FALSE(app().settings_changed);
    ASSERT_FALSE(app().toast_list.empty());
    EXPECT_EQ(app().toast_list.back().text, "Settings applied");
    EXPECT_EQ(w.pending, dlg::PendingValues::of(app().settings));

    // A slope chosen in the window is applied with the filter; an output
    // changed in the window reopens it, once.
    w.pending.filter_slope = settings::FilterSlope::Db24;
    w.pending.audio.monitor_pair = 2;
    dlg::apply_settings(app(), w, engine);
    EXPECT_TRUE(app().master.filter.steep);
    EXPECT_EQ(app().settings.playback.filter_slope, settings::FilterSlope::Db24);
    EXPECT_EQ(app().settings.audio.monitor_pair, 2);
    const auto second = engine.take();
    EXPECT_EQ(std::count(second.begin(), second.end(), "Output"), 1);
    dlg::apply_settings(app(), w, engine);
    const auto third = engine.take();
    EXPECT_EQ(std::count(third.begin(), third.end(), "Output"), 0);

    // The chosen output is missing and the engine plays on the default (or
    // on nothing) meanwhile: Apply with the same device tries it again.
    kestruneplayer::app::apply_engine_event(
        {app().playlists ? &*app().playlists : nullptr, app().playlist_ports.notices,
         app().output_name, &app().output_stand_in},
        ks_engine::engine::EngineEvent{
            ks_engine::engine::EngineEvent::OutputOpened{48000, "No audio device", true}});
    dlg::apply_settings(app(), w, engine);
    const auto fourth = engine.take();
    EXPECT_EQ(std::count(fourth.begin(), fourth.end(), "Output"), 1);
    EXPECT_EQ(app().settings.audio.monitor_pair, 2) << "the same settings";
    // Back on the chosen output, Apply leaves it alone again.
    kestruneplayer::app::apply_engine_event(
        {app().playlists ? &*app().playlists : nullptr, app().playlist_ports.notices,
         app().output_name, &app().output_stand_in},
        ks_engine::engine::EngineEvent{
            ks_engine::engine::EngineEvent::OutputOpened{48000, "PulseAudio · Speakers · 48.0 kHz", false}});
    EXPECT_FALSE(app().output_stand_in);
    dlg::apply_settings(app(), w, engine);
    const auto fifth = engine.take();
    EXPECT_EQ(std::count(fifth.begin(), fifth.end(), "Output"), 0);
}

TEST_F(SettingsFrames, ApplyInTheWindowAndTheDevOpenSwitch) {
    kestruneplayer::ui::dialogs::open_settings_at(app(), SettingsSection::Playback);
    click("Apply");
    ASSERT_TRUE(window()) << "Apply alone leaves the window open";
    ASSERT_FALSE(app().toast_list.empty());
    EXPECT_EQ(app().toast_list.back().text, "Settings applied");
}

// The templates card of the MIDI section in the window of the default size:
// the save row with its output chooser goes on below where the card ends,
// so that the name and the button stay on the page and a click reaches
// them; a saved template's row, with both choosers, fits the card too.
TEST_F(SettingsFrames, TheTemplatesSaveRowAndATemplatesRowStayOnThePage) {
    settings::MidiMapping play;
    play.port = "ctl:pad";
    play.control = {settings::MidiControlKind::Note, 60};
    play.target = settings::MidiTarget::of(settings::MidiTargetKind::PlayPause);
    app().settings.midi.mappings.push_back(play);
    open(SettingsSection::Midi);
    const gui::WidgetInfo* apply = find("Apply");
    ASSERT_TRUE(apply);
    // The page's right edge: Apply stands at it, as the cards do.
    const float right = apply->rect.max.x;
    click_below("Template name");
    ui_.type("Pad lights");
    frame();
    for (const char* label : {"Template name", "Save the template"}) {
        const gui::WidgetInfo* w = find(label);
        ASSERT_TRUE(w) << label;
        EXPECT_LE(w->rect.max.x, right) << label;
    }
    click_below("Save the template");
    frame();
    const auto saved = kestruneplayer::midi_templates::templates_folder(app().dirs.root()) / "Pad lights.ksmidi";
    EXPECT_TRUE(std::filesystem::exists(saved)) << "the click on Save reached the button";
    // The listing is read again after its age: a frame of a later one.
    app().midi->templates.listing.reset();
    frame();
    frame();
    for (const char* label : {"Load", "Export…"}) {
        const gui::WidgetInfo* w = find(label);
        ASSERT_TRUE(w) << label;
        EXPECT_LE(w->rect.max.x, right) << label;
    }
}

// A device whose lights the settings send to a port of another name: the
// save row's lights chooser starts on that port and the template keeps
// them; "no output" is one of its choices, and a template saved with it
// holds no lights, not even those of the port of the device's name.
TEST_F(SettingsFrames, TheTemplatesLightsChooserStartsOnTheDevicesLightsAndOffersNoOutput) {
    settings::MidiMapping play;
    play.port = "ctl:pad";
    play.channel = 1;
    play.control = {settings::MidiControlKind::Note, 60};
    play.target = settings::MidiTarget::of(settings::MidiTargetKind::PlayPause);
    app().settings.midi.mappings.push_back(play);
    settings::MidiOutMapping lamp;
    lamp.port = "lamps:out";
    lamp.channel = 1;
    lamp.message = {settings::OutMessageKind::Note, 60, {}};
    lamp.source.kind = settings::OutSourceKind::Target;
    lamp.source.target = play.target;
    app().settings.midi.outs.push_back(lamp);
    // And a beat light on the port of the device's own name, which lights
    // none of its controls.
    settings::MidiOutMapping beat;
    beat.port = "ctl:pad";
    beat.message = {settings::OutMessageKind::Cc, 99, {}};
    app().settings.midi.outs.push_back(beat);
    open(SettingsSection::Midi);
    click_below("Template name");
    ASSERT_TRUE(find_kind(gui::WidgetKind::Button, "lamps:out")) << "the chooser starts on the lights' port";
    EXPECT_FALSE(find("no output"));
    const auto folder = kestruneplayer::midi_templates::templates_folder(app().dirs.root());
    const auto saved = [&](const char* name) { return ks_formats::midi_templates::parse_template(folder / name); };
    ui_.type("Lit");
    frame();
    click_below("Save the template");
    const auto lit = saved("Lit.ksmidi");
    ASSERT_TRUE(lit);
    EXPECT_EQ(lit->out_device, "lamps:out");
    ASSERT_EQ(lit->outs.size(), 1u);
    EXPECT_EQ(lit->outs[0].message.number, 60);

    click_below("lamps:out");
    ASSERT_TRUE(find_kind(gui::WidgetKind::Button, "no output")) << "offered among the ports";
    click("no output");
    frame();
    EXPECT_TRUE(app().midi->templates.save_out_device.empty());
    EXPECT_TRUE(find_kind(gui::WidgetKind::Button, "no output")) << "the chooser shows it";
    click_below("Template name");
    ui_.type("Dark");
    frame();
    click_below("Save the template");
    const auto dark = saved("Dark.ksmidi");
    ASSERT_TRUE(dark);
    EXPECT_EQ(dark->mappings.size(), 1u);
    EXPECT_TRUE(dark->outs.empty());
    EXPECT_TRUE(dark->out_device.empty());
}

TEST_F(SettingsFrames, ApplyOnAFullDiskSaysTheSettingsCouldNotBeSavedAndNotThatTheyWere) {
    namespace save = kestruneplayer::settings_save;
    const auto full = [](const settings::Settings&, const std::filesystem::path&)
        -> std::expected<void, settings::SettingsError> {
        return std::unexpected(settings::SettingsError(settings::SettingsError::Kind::Write, "No space left on device"));
    };
    const auto texts = [this] {
        std::vector<std::string> out;
        for (const auto& toast : app().toast_list) out.push_back((toast.error ? "error: " : "") + toast.text);
        return out;
    };
    const std::vector<std::string> failed{
        "error: The settings were applied but could not be saved: could not write settings: No space left on device"};
    // Written here (no writer thread), then through the writer: the notice
    // comes when the writer has answered.
    for (const bool writer : {false, true}) {
        SCOPED_TRACE(writer ? "through the writer" : "written here");
        app().toast_list.clear();
        app().settings_save_fn = full;
        if (writer) app().settings_writer = save::start_writer(full);
        kestruneplayer::ui::dialogs::open_settings_at(app(), SettingsSection::Playback);
        click("Apply");
        if (writer) {
            ASSERT_TRUE(ks_test::wait_until([&] {
                kestruneplayer::app::save_when_due(app());
                return !app().toast_list.empty();
            }));
        }
        EXPECT_EQ(texts(), failed);
        EXPECT_TRUE(app().settings_saves.failed) << "the save stays due";
        app().settings_writer.close();
    }
}

TEST_F(SettingsFrames, TheCompressorResetsAndIsStoredInTheFrameOfTheChange) {
    app().settings.dynamics.comp_on = true;
    app().settings.dynamics.threshold_db = -30.0f;
    dlg::open_settings_at(app(), SettingsSection::Dynamics);
    frame();
    app().settings_changed = false;
    click("Reset to defaults");
    EXPECT_EQ(app().settings.dynamics, settings::Dynamics{});
    EXPECT_TRUE(app().settings_changed);
    // Already the defaults: pressing again changes nothing.
    app().settings_changed = false;
    click("Reset to defaults");
    EXPECT_FALSE(app().settings_changed);
    // A preset switches the compressor on.
    click("Glue");
    EXPECT_TRUE(app().settings.dynamics.comp_on);
    EXPECT_FLOAT_EQ(app().settings.dynamics.threshold_db, -16.0f);
}

TEST_F(SettingsFrames, TheWheelOverTheCompressorsKnobsChangesTheirValues) {
    open(SettingsSection::Dynamics);
    struct Case {
        const char* label;
        float settings::Dynamics::*field;
        float step;
    };
    const std::vector<Case> cases{{"Threshold", &settings::Dynamics::threshold_db, 1.0f},
                                  {"Knee", &settings::Dynamics::knee_db, 1.0f},
                                  {"Make-up", &settings::Dynamics::makeup_db, 0.5f}};
    for (const Case& c : cases) {
        const gui::WidgetInfo* w = find_kind(gui::WidgetKind::Slider, c.label);
        ASSERT_TRUE(w) << c.label;
        const float before = app().settings.dynamics.*c.field;
        ui_.move_to(centre(*w));
        frame();
        ui_.wheel(1.0f);
        frame();
        frame();
        EXPECT_FLOAT_EQ(app().settings.dynamics.*c.field, before + c.step) << c.label;
        ui_.wheel(-1.0f);
        frame();
        frame();
        EXPECT_FLOAT_EQ(app().settings.dynamics.*c.field, before) << c.label;
    }
}

// The mapping editor is a window of its own: the modal settings window
// closes so that it is not left behind it.
TEST_F(SettingsFrames, OpeningTheMappingEditorClosesTheSettings) {
    open(SettingsSection::Midi);
    click_below("Open the mapping editor…");
    EXPECT_TRUE(app().midi->editor.open);
    EXPECT_FALSE(app().dialog.open());
    EXPECT_FALSE(window());
}

TEST_F(SettingsFrames, KeysAndPlaybackEditThePendingCopiesOnly) {
    dlg::open_settings_at(app(), SettingsSection::KeysTags);
    click("Open Key (1m)");
    ASSERT_TRUE(window());
    EXPECT_EQ(window()->pending.key_notation, settings::KeyNotation::OpenKey);
    EXPECT_EQ(app().settings.ui.key_notation, settings::KeyNotation::Camelot);
    // The intensities are stored at once (they are further down the page).
    scroll_to_end();
    click("Add a step");
    ASSERT_EQ(app().settings.tags.intensities.size(), 15u);
    EXPECT_EQ(app().settings.tags.intensities.front().code, 13);
    scroll_to_end();
    click("Restore the defaults");
    EXPECT_TRUE(app().settings.tags.intensities.empty()) << app().settings.tags.intensities.size();

    window()->section = SettingsSection::Playback;
    click("Stop after each track");
    EXPECT_TRUE(window()->pending.stop_after_each);
    EXPECT_FALSE(app().settings.playback.stop_after_each);
    click("12 dB/oct");
    EXPECT_EQ(window()->pending.filter_slope, settings::FilterSlope::Db12);
    EXPECT_EQ(app().settings.playback.filter_slope, settings::FilterSlope::Db24);
}

// The loudness target is greyed out while normalising is off, and the wheel
// over it changes nothing; ticked, three steps up from -14 give -11, and the
// wheel never takes it past -5.
TEST_F(SettingsFrames, TheLoudnessTargetTakesTheWheelOnlyWhileNormalising) {
    open(SettingsSection::Playback);
    window()->pending.normalize = false;
    window()->pending.target_lufs = -14.0f;
    frame();
    const auto wheel_over_target = [&](float steps) {
        const gui::WidgetInfo* field = find_kind(gui::WidgetKind::Slider, "Loudness");
        ASSERT_TRUE(field);
        ui_.move_to(centre(*field));
        frame();
        ui_.wheel(steps);
        frame();
        frame();
    };
    ASSERT_TRUE(find_kind(gui::WidgetKind::Slider, "Loudness"));
    EXPECT_FALSE(find_kind(gui::WidgetKind::Slider, "Loudness")->enabled);
    wheel_over_target(3.0f);
    EXPECT_FLOAT_EQ(window()->pending.target_lufs, -14.0f);
    click("Normalize to");
    ASSERT_TRUE(window()->pending.normalize);
    EXPECT_TRUE(find_kind(gui::WidgetKind::Slider, "Loudness")->enabled);
    wheel_over_target(3.0f);
    EXPECT_FLOAT_EQ(window()->pending.target_lufs, -11.0f);
    wheel_over_target(20.0f);
    EXPECT_FLOAT_EQ(window()->pending.target_lufs, -5.0f);
    EXPECT_FLOAT_EQ(app().settings.playback.target_lufs, -14.0f) << "only Apply stores it";
}

// The scratching and jog-wheel rows change the settings in the frame of the
// edit, without Apply: the player's row and four deck rows (a list of two
// is filled up with default wheels), the ticks field held to 8..16384.
TEST_F(SettingsFrames, TheJogWheelRowsChangeTheSettingsAtOnceForThePlayerAndFourDecks) {
    const settings::JogSettings fast{512, 45.0f, settings::JogMode::Jog};
    app().settings.dj.jogs = {fast, fast};
    open(SettingsSection::Playback);
    const auto reach = [&](std::string_view label) -> const gui::WidgetInfo* {
        for (float offset = 0.0f; offset < 4000.0f; offset += 80.0f) {
            window()->scroll_to = offset;
            frame();
            frame();
            const gui::WidgetInfo* w = find(label);
            if (w && w->rect.max.y < 700.0f) return w;  // above the footer
        }
        return nullptr;
    };
    ASSERT_TRUE(reach("Deck 4's jog wheel ticks"));
    for (const char* row : {"Player's jog wheel ticks", "Deck 1's jog wheel ticks", "Deck 2's jog wheel ticks",
                            "Deck 3's jog wheel ticks"})
        EXPECT_TRUE(find(row)) << row;
    ASSERT_EQ(app().settings.dj.jogs.size(), 4u);
    EXPECT_EQ(app().settings.dj.jogs[1], fast);
    EXPECT_EQ(app().settings.dj.jogs[3], settings::JogSettings{});
    app().settings_changed = false;
    frame();
    EXPECT_FALSE(app().settings_changed) << "drawn unchanged, nothing to save";

    // A number typed into a ticks field: too many, then too few.
    const auto type_ticks = [&](std::string_view row, const char* text) {
        const gui::WidgetInfo* w = reach(row);
        ASSERT_TRUE(w) << row;
        ui_.ctrl(true);
        ui_.click(centre(*w), [&](gui::Ui&) { draw(); });
        ui_.ctrl(false);
        frame();
        ui_.ctrl(true);
        ui_.key(ImGuiKey_A, true);
        frame();
        ui_.key(ImGuiKey_A, false);
        ui_.ctrl(false);
        ui_.type(text);
        frame();
        ui_.key(ImGuiKey_Enter, true);
        frame();
        ui_.key(ImGuiKey_Enter, false);
        frame();
    };
    type_ticks("Deck 2's jog wheel ticks", "20000");
    EXPECT_EQ(app().settings.dj.jogs[1].ticks_per_turn, 16384);
    EXPECT_TRUE(app().settings_changed) << "marked in the frame of the edit";
    EXPECT_FALSE(window()->pending.stop_after_each);
    type_ticks("Player's jog wheel ticks", "3");
    EXPECT_EQ(app().settings.playback.jog.ticks_per_turn, 8);
    EXPECT_EQ(app().settings.dj.jogs[0], fast) << "another row's wheel untouched";
}

// Two steps of one number are both previewed in the danger colour; "×"
// removes its own row, and removing the last step left stores the empty
// list, so the built-in steps come back.
TEST_F(SettingsFrames, TheIntensityStepsWarnOfATakenNumberAndTheLastRemovedBringsBackTheBuiltIns) {
    using Level = settings::IntensityLevel;
    const auto danger = [&] {
        return ui_.vertices_in_colour(gui::to_imgui_colour(kestruneplayer::ui::theme::active_palette().danger));
    };
    // The "×" on the row of step `i`.
    const auto remove = [&](std::size_t i) {
        scroll_to_end();
        const gui::WidgetInfo* name = find("name " + std::to_string(i));
        ASSERT_TRUE(name);
        const gui::WidgetInfo* cross = nullptr;
        for (const auto& w : ui_.ctx().described())
            if (w.label == "\u00D7" && w.rect.min.y < name->rect.max.y && w.rect.max.y > name->rect.min.y)
                cross = &w;
        ASSERT_TRUE(cross) << "row " << i;
        ui_.click(centre(*cross), [&](gui::Ui&) { draw(); });
    };
    app().settings.tags.intensities = {Level{10, "Hard", std::nullopt}, Level{11, "Loud", std::nullopt}};
    dlg::open_settings_at(app(), SettingsSection::KeysTags);
    scroll_to_end();
    const int apart = danger();
    app().settings.tags.intensities = {Level{10, "Hard", std::nullopt}, Level{10, "Loud", std::nullopt}};
    scroll_to_end();
    EXPECT_GT(danger(), apart) << "both previews of number 10 in the danger colour";

    remove(0);
    ASSERT_EQ(app().settings.tags.intensities.size(), 1u);
    EXPECT_EQ(app().settings.tags.intensities[0].name, "Loud");
    EXPECT_TRUE(app().settings_changed);
    scroll_to_end();
    EXPECT_EQ(danger(), apart) << "one step of the number is left";

    remove(0);
    EXPECT_TRUE(app().settings.tags.intensities.empty());
    scroll_to_end();
    EXPECT_TRUE(find("name 13")) << "the fourteen built-in steps are shown again";
    EXPECT_FALSE(find("name 14"));
}

}  // namespace

namespace {

// The audio section over the desktop's outputs: choosing another device
// asks for its channels at once, and the pairs and the hint follow.
TEST_F(SettingsFrames, ChoosingAnOutputAsksForItsChannelsAndThePairsFollow) {
    auto shared = std::make_shared<ks_platform::audio::FakeHost>("fake");
    shared->add_device("Loopback", 2);
    shared->add_device("Interface", 8);
    shared->add_device("default", 2);
    shared->set_default("Loopback");
    kestruneplayer::ui::views(app()).device_hosts.shared = shared;
    dlg::SettingsWindow& w = dlg::open_settings(app());
    w.live_engine = true;
    dlg::rescan_output_devices(app(), w);
    world_.finish_tasks();
    ASSERT_EQ(w.wasapi_outputs.size(), 3u);
    EXPECT_TRUE(w.device.wasapi_info_known);
    EXPECT_EQ(w.device.wasapi_channels, 2);
    click("Default device");
    click("Interface");
    ASSERT_TRUE(window());
    EXPECT_EQ(window()->pending.audio.wasapi_device, "fake:Interface");
    world_.finish_tasks();
    EXPECT_EQ(window()->device.wasapi_channels, 8);
    frame();
    EXPECT_TRUE(find(dlg::audio::outputs_hint(settings::AudioBackend::Pulse, 8)));
    // Four pairs in the headphones' list.
    click("None");
    EXPECT_TRUE(find("7-8"));
    EXPECT_EQ(app().settings.audio.wasapi_device, std::nullopt) << "nothing applied yet";
}

// JACK's and ALSA's devices share one list: each says which it is, and so
// does the chosen one.
TEST_F(SettingsFrames, JackAndAlsaDevicesSayWhichTheyAre) {
    auto multi = std::make_shared<ks_platform::audio::FakeHost>("jack");
    multi->add_device("system", 8);
    multi->add_device("default", 2).id = "alsa:default";
    kestruneplayer::ui::views(app()).device_hosts.multi = multi;
    dlg::SettingsWindow& w = dlg::open_settings(app());
    w.live_engine = true;
    dlg::rescan_output_devices(app(), w);
    world_.finish_tasks();
    ASSERT_EQ(w.asio_drivers.size(), 2u);
    click("JACK or ALSA, many outputs");
    click("Choose a device");
    EXPECT_TRUE(find("system (JACK)"));
    click("default (ALSA)");
    ASSERT_TRUE(window());
    EXPECT_EQ(window()->pending.audio.asio_driver, "alsa:default");
    EXPECT_EQ(window()->pending.audio.backend, settings::AudioBackend::Alsa);
    world_.finish_tasks();
    frame();
    EXPECT_TRUE(find("default (ALSA)"));
    EXPECT_FALSE(find("alsa:default"));
}

}  // namespace

namespace {

// A sound server that never tells its devices until it is let go.
class SilentHost final : public ks_platform::audio::Host {
  public:
    ~SilentHost() override { let_go(); }
    std::string api() const override { return "silent"; }
    std::expected<std::vector<ks_platform::audio::DeviceInfo>, ks_platform::audio::HostError> devices()
        override {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return free_; });
        return std::vector<ks_platform::audio::DeviceInfo>{};
    }
    std::optional<std::string> default_output() override { return std::nullopt; }
    std::expected<std::unique_ptr<ks_platform::audio::Stream>, ks_platform::audio::HostError> open_output(
        const std::string&, const ks_platform::audio::StreamParams&, ks_platform::audio::DataFn,
        ks_platform::audio::ErrorFn) override {
        return std::unexpected(ks_platform::audio::HostError{});
    }
    void let_go() {
        std::lock_guard guard(lock_);
        free_ = true;
        wake_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool free_ = false;
};

// A sound server that does not answer leaves the window usable: it says so,
// two channels are offered and the stored master pair stays as it is.
TEST_F(SettingsFrames, ASoundServerThatDoesNotAnswerIsToldAndTheMasterStays) {
    auto silent = std::make_shared<SilentHost>();
    auto& hosts = kestruneplayer::ui::views(app()).device_hosts;
    hosts.shared = silent;
    hosts.limit = std::chrono::milliseconds(20);
    app().settings.audio.channel_offset = 4;
    dlg::SettingsWindow& w = dlg::open_settings(app());
    w.live_engine = true;
    dlg::rescan_output_devices(app(), w);
    world_.finish_tasks();
    EXPECT_TRUE(w.device.shared_silent);
    EXPECT_FALSE(w.device.wasapi_info_known);
    EXPECT_TRUE(w.wasapi_outputs.empty());
    frame();
    frame();
    EXPECT_TRUE(find("The sound server did not answer: its devices and their outputs are not known "
                     "(press Rescan devices to ask again)."));
    EXPECT_EQ(window()->pending.audio.channel_offset, 4) << "an unknown count moves no pair";
    // Applying something else leaves the output where it was.
    ks_test::playlists::FakeEngine engine;
    window()->pending.key_notation = settings::KeyNotation::OpenKey;
    dlg::apply_settings(app(), *window(), engine);
    EXPECT_EQ(app().settings.audio.channel_offset, 4);
    const auto sent = engine.take();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Output"), 0);
    silent->let_go();
}

// A sound server that hangs holds no frame: the window opens and draws at
// once, says it is looking for devices, and shows them when the server
// answers (the query waits far longer than the test).
TEST_F(SettingsFrames, OpeningOnAHungSoundServerDrawsAtOnceAndSaysItIsLooking) {
    auto silent = std::make_shared<SilentHost>();
    auto& hosts = kestruneplayer::ui::views(app()).device_hosts;
    hosts.shared = silent;
    hosts.limit = std::chrono::hours(1);
    dlg::SettingsWindow& w = dlg::open_settings(app());
    w.live_engine = true;
    dlg::rescan_output_devices(app(), w);
    EXPECT_TRUE(w.device_asks.listing);
    frame();
    frame();
    EXPECT_TRUE(find("Looking for devices…"));
    EXPECT_FALSE(
        find("The sound server did not answer: its devices and their outputs are not known "
             "(press Rescan devices to ask again)."));
    // The pump takes nothing while the server hangs.
    kestruneplayer::app::run_finished_tasks(app());
    EXPECT_TRUE(window()->device_asks.listing);
    // The server answers (no device): the window stops looking.
    silent->let_go();
    world_.finish_tasks();
    ASSERT_TRUE(window());
    EXPECT_FALSE(window()->device_asks.listing);
    EXPECT_FALSE(window()->device_asks.asking);
    frame();
    frame();
    EXPECT_FALSE(find("Looking for devices…"));
}

}  // namespace

// --- the Plugins section over the plugin catalog ------------------------

namespace {

namespace fx = kestruneplayer::fx;
namespace fs = std::filesystem;

// A catalog of one folder with three plugin files: one described, one
// that failed, one never looked at.
struct PluginFolder {
    ks_test::TempDir dir{"ks-plugins-section"};
    fs::path folder = dir / "plugins";
    fx::PluginCatalog catalog{dir / "data"};

    PluginFolder() {
        fs::create_directories(folder);
        fs::create_directories(dir / "data");
        for (const char* name : {"Gain.so", "broken.so", "Later.so"})
            std::ofstream(folder / name, std::ios::binary) << "elf";
        catalog.set_folder_list([this](const fs::path&, std::span<const std::string>) {
            return std::vector<fs::path>{folder};
        });
        catalog.refresh({}, {}, true, fx::Clock::now());
        (void)ks_test::wait_until([&] {
            catalog.poll(fx::Clock::now());
            return catalog.files().has_value();
        });
        for (const fx::PluginFile& f : catalog.files().value_or(std::vector<fx::PluginFile>{})) {
            if (f.name == "Gain")
                catalog.put({f.path, f.modified, {{"Gain", "Kestrune", "", "Fx|Dynamics"}}, std::nullopt});
            if (f.name == "broken")
                catalog.put({f.path, f.modified, {}, "It crashed while being opened."});
        }
    }
};

TEST(PluginsSection, TheViewIsTheCatalogsListingAndCache) {
    const dlg::PluginsView none = dlg::plugins_view(nullptr);
    EXPECT_FALSE(none.files);
    EXPECT_FALSE(none.can_scan) << "no catalog: nothing to scan";

    PluginFolder p;
    ASSERT_TRUE(p.catalog.files());
    const dlg::PluginsView view = dlg::plugins_view(&p.catalog);
    EXPECT_EQ(view.looked_in, std::vector<fs::path>{p.folder});
    EXPECT_EQ(view.files, 3u);
    ASSERT_EQ(view.found.size(), 2u);
    EXPECT_EQ(view.found[0].name, "Gain");
    EXPECT_EQ(view.found[0].kind, fx::RowKind::Effect);
    EXPECT_EQ(view.found[1].name, "Later");
    EXPECT_EQ(view.found[1].kind, fx::RowKind::NotScanned);
    ASSERT_EQ(view.failed.size(), 1u);
    EXPECT_EQ(view.failed[0].path.filename(), "broken.so");
    EXPECT_EQ(view.failed[0].error, "It crashed while being opened.");
    EXPECT_EQ(view.unscanned, 1u);
    EXPECT_FALSE(view.scan);
    EXPECT_TRUE(view.can_scan);

    EXPECT_EQ(dlg::shown_folders(view.looked_in, std::vector<std::string>{p.folder.string() + "/", "/no/such"}),
              (std::vector<std::string>{p.folder.string(), "/no/such"}));
    EXPECT_EQ(dlg::scan_progress_text({"Gain.so", 1, 3}), "Opening Gain.so (2 of 3)");
    EXPECT_FLOAT_EQ(dlg::scan_fraction({"", 4, 3}), 1.0f);
    EXPECT_FLOAT_EQ(dlg::scan_fraction({"", 0, 0}), 0.0f);
}

// The section's groups driven with the pointer: what each button asks for.
TEST(PluginsSection, ItsButtonsAskForTheScanTheFolderAndTheSwitch) {
    PluginFolder p;
    dlg::PluginsView view = dlg::plugins_view(&p.catalog);
    ks_test::UiFixture ui{{900.0f, 1400.0f}};
    const std::vector<std::string> user{"/no/such"};
    bool bridge = false;
    bool changed = false;
    dlg::PluginsRequests requests;
    const auto draw = [&](gui::Ui&) {
        requests = {};
        changed = dlg::plugins_groups(view, user, bridge, requests) || changed;
    };
    const auto find = [&](std::string_view label) -> const gui::WidgetInfo* {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return &w;
        return nullptr;
    };
    // Clicks a widget; the requests are those of the release frame.
    const auto click = [&](std::string_view label) {
        ui.frames(2, draw);
        const gui::WidgetInfo* w = find(label);
        ASSERT_TRUE(w) << label;
        ui.click({(w->rect.min.x + w->rect.max.x) / 2, (w->rect.min.y + w->rect.max.y) / 2}, draw);
    };
    ui.frames(2, draw);
    EXPECT_TRUE(find("3 plugin files found."));
    EXPECT_TRUE(find("Instruments: 0 · effects: 1 · not scanned yet: 1 · could not be opened: 1"));
    EXPECT_TRUE(find("1 could not be opened"));
    EXPECT_TRUE(find("It crashed while being opened."));
    EXPECT_TRUE(find("not found")) << "the user's folder that is missing";

    click("Scan new plugins");
    EXPECT_EQ(requests.scan_all, false);
    click("Scan all again");
    EXPECT_EQ(requests.scan_all, true);
    click("Look again");
    EXPECT_TRUE(requests.look_again);
    click("Add folder…");
    EXPECT_TRUE(requests.add_folder);
    click("×");
    EXPECT_EQ(requests.remove, "/no/such");
    EXPECT_FALSE(changed);
    click("Run new plugins in their own process");
    EXPECT_TRUE(bridge);
    EXPECT_TRUE(changed);

    // A running scan shows its progress and Stop in place of the buttons.
    view.scan = fx::ScanProgress{"Later.so", 2, 3};
    ui.frames(2, draw);
    EXPECT_FALSE(find("Scan new plugins"));
    EXPECT_TRUE(find("Opening Later.so (3 of 3)"));
    click("Stop");
    EXPECT_TRUE(requests.stop);
}

}  // namespace
