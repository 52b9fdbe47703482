// The settings sections beside the audio, playback and keys ones: the rules
// of Appearance, Remote control, Language, Stem separation, Desktop
// integration and MIDI controllers as pure functions, the playlist's column
// chooser driven with the pointer, then each section driven with the pointer
// and the keyboard over an application object: a preset's colour changed
// becomes the "Custom" theme (one notice for a run of failed saves), Save as
// and Delete, the theme files listed off the window's thread, Mono Custom, a
// language chosen from the lang folder, the remote switched on with its key,
// the stem defaults and folder, the desktop entry added and removed and the
// desktop's choice of program for mp3 files made from it, the tray switch,
// the chat's pictures switch, the radio server and a MIDI learn started.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/desktop/registration.hpp"
#include "app/i18n/i18n.hpp"
#include "app/midi/midi_side.hpp"
#include "app/remote/remote_key.hpp"
#include "app/app/midi_ports.hpp"
#include "app/app/remote_app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/stems_ports.hpp"
#include "app/remote/server.hpp"
#include "app/ui/dialogs/appearance_section.hpp"
#include "app/ui/dialogs/desktop_section.hpp"
#include "app/ui/dialogs/language_section.hpp"
#include "app/ui/dialogs/midi_section.hpp"
#include "app/ui/dialogs/network_sections.hpp"
#include "app/ui/dialogs/plugins_section.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/dialogs/stems_section.hpp"
#include "app/ui/playlist/header.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/theme_file.hpp"
#include "app/ui/widget_helpers.hpp"
#include "control/midi/catalogue.hpp"
#include "platform/gui/boxed_glyphs.hpp"
#include "common/fake_midi_ports.hpp"
#include "common/shell.hpp"
#include "common/wait_until.hpp"
#include "common/loopback.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "settings_frames.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace dlg = kestruneplayer::ui::dialogs;
namespace theme = kestruneplayer::ui::theme;
namespace settings = ks_core::settings;
namespace i18n = kestruneplayer::i18n;
using dlg::SettingsSection;
using ks_test::settings_frames::SettingsFrames;

std::size_t errors_in(const std::vector<kestruneplayer::Toast>& toasts) {
    return static_cast<std::size_t>(
        std::count_if(toasts.begin(), toasts.end(), [](const auto& t) { return t.error; }));
}

// --- rules -----------------------------------------------------------------

TEST(AppearanceRules, TheAutomaticCopyNeverChangesAPresetAndHasAName) {
    std::vector<theme::Theme> themes = theme::list_themes(fs::path("/no/such/themes"), {});
    themes.push_back({"Late", theme::midnight(), false, {}});
    EXPECT_EQ(dlg::appearance::automatic_copy_name(themes, "Midnight"), "Custom");
    EXPECT_EQ(dlg::appearance::automatic_copy_name(themes, std::string(theme::MONO_CUSTOM)), "Custom");
    EXPECT_EQ(dlg::appearance::automatic_copy_name(themes, ""), "Custom") << "never a file named .toml";
    EXPECT_EQ(dlg::appearance::automatic_copy_name(themes, "Late"), "Late");
    EXPECT_EQ(dlg::appearance::automatic_copy_name(themes, "Gone from the list"), "Gone from the list");
    EXPECT_EQ(dlg::appearance::colour_text(gui::Colour::rgb(0x0a, 0xb0, 0xff)), "#0AB0FF");
}

TEST(AppearanceRules, UserThemesStayInNameOrderAfterTheProgramsOwn) {
    std::vector<theme::Theme> themes = theme::list_themes({}, {});
    const std::size_t own = themes.size();
    const auto names = [&] {
        std::vector<std::string> out;
        for (std::size_t i = own; i < themes.size(); ++i) out.push_back(themes[i].name);
        return out;
    };
    dlg::appearance::keep_user_theme(themes, {"night", theme::midnight(), false, "/t/night.toml"});
    dlg::appearance::keep_user_theme(themes, {"Custom", theme::midnight(), false, "/t/Custom.toml"});
    dlg::appearance::keep_user_theme(themes, {"Zebra", theme::midnight(), false, "/t/Zebra.toml"});
    EXPECT_EQ(names(), (std::vector<std::string>{"Custom", "night", "Zebra"}));
    // Written again: the entry is replaced, not added.
    theme::Palette changed = theme::midnight();
    changed.dark = !changed.dark;
    dlg::appearance::keep_user_theme(themes, {"night", changed, false, "/t/night.toml"});
    EXPECT_EQ(names(), (std::vector<std::string>{"Custom", "night", "Zebra"}));
    EXPECT_EQ(theme::find_theme(themes, "night")->palette, changed);
    // A user theme named like a preset never replaces the preset.
    dlg::appearance::keep_user_theme(themes, {"Midnight", changed, false, "/t/Midnight.toml"});
    EXPECT_EQ(theme::find_theme(themes, "Midnight")->palette, theme::midnight());
    dlg::appearance::drop_user_theme(themes, "Midnight");
    dlg::appearance::drop_user_theme(themes, "night");
    EXPECT_EQ(names(), (std::vector<std::string>{"Custom", "Zebra"}));
    EXPECT_EQ(themes.size(), own + 2);
    // The folder's listing adds what the list does not have yet.
    dlg::appearance::take_listed_themes(
        themes, {{"Custom", changed, false, "/t/Custom.toml"}, {"Amber", changed, false, "/t/Amber.toml"}});
    EXPECT_EQ(names(), (std::vector<std::string>{"Amber", "Custom", "Zebra"}));
    EXPECT_EQ(theme::find_theme(themes, "Custom")->palette, theme::midnight()) << "the newer one stays";
}

TEST(RemoteRules, SwitchingOnWithoutAKeyMakesOneAndEveryChangeIsStored) {
    settings::RemoteSettings stored;
    settings::RemoteSettings work = stored;
    EXPECT_FALSE(dlg::remote_follow_up(work, stored));
    EXPECT_TRUE(work.key.empty()) << "off: no key is made";

    work.enabled = true;
    EXPECT_TRUE(dlg::remote_follow_up(work, stored));
    const std::string key(work.key.text);
    ASSERT_EQ(key.size(), kestruneplayer::RANDOM_NAME_LENGTH);
    for (const char c : key)
        EXPECT_NE(kestruneplayer::RANDOM_NAME_ALPHABET.find(c), std::string_view::npos) << c;
    // A stored key stays.
    stored = work;
    EXPECT_FALSE(dlg::remote_follow_up(work, stored));
    EXPECT_EQ(work.key.text, key);
    work.port = 5000;
    EXPECT_TRUE(dlg::remote_follow_up(work, stored));

    // Keys do not repeat (31^10 of them).
    std::set<std::string> keys;
    for (int i = 0; i < 200; ++i) keys.insert(kestruneplayer::random_name());
    EXPECT_EQ(keys.size(), 200u);
    EXPECT_EQ(dlg::remote_state(true, true), dlg::RemoteState::On);
    EXPECT_EQ(dlg::remote_state(false, true), dlg::RemoteState::NotRunning);
    EXPECT_EQ(dlg::remote_state(false, false), dlg::RemoteState::Off);
}

TEST(LanguageRules, TheAutomaticEntryComesFirstAndTheSettingChoosesExactly) {
    const std::vector<std::pair<std::string, std::string>> languages{{"en", "English"}, {"de", "Deutsch"}};
    const auto entries = dlg::language_entries("de", "English", languages);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (dlg::LanguageEntry{"auto", "Automatic: English, like the desktop", false}));
    EXPECT_EQ(entries[2], (dlg::LanguageEntry{"de", "Deutsch", true}));
    const auto automatic = dlg::language_entries("auto", "Deutsch", languages);
    EXPECT_TRUE(automatic[0].chosen);
    EXPECT_EQ(std::count_if(automatic.begin(), automatic.end(), [](const auto& e) { return e.chosen; }), 1);
    const auto other_case = dlg::language_entries("DE", "English", languages);
    EXPECT_EQ(std::count_if(other_case.begin(), other_case.end(), [](const auto& e) { return e.chosen; }), 0);
    // Nothing stored: neither the automatic entry nor a language is chosen.
    const auto unset = dlg::language_entries("", "English", languages);
    EXPECT_EQ(std::count_if(unset.begin(), unset.end(), [](const auto& e) { return e.chosen; }), 0);
}

TEST(StemsRules, TheFolderAndWhatCountsAsAChange) {
    settings::StemSettings a;
    EXPECT_EQ(dlg::stems::stems_folder(a, "/app"), fs::path("/app/Stems"));
    a.folder = "/music/stems";
    EXPECT_EQ(dlg::stems::stems_folder(a, "/app"), fs::path("/music/stems"));
    settings::StemSettings b = a;
    b.folder = "/music//stems/";
    EXPECT_TRUE(dlg::stems::same_stem_settings(a, b)) << "the same folder written otherwise";
    b.folder.reset();
    EXPECT_FALSE(dlg::stems::same_stem_settings(a, b));
    b = a;
    b.format = settings::StemFormat::Flac24;
    EXPECT_FALSE(dlg::stems::same_stem_settings(a, b));
}

TEST(DesktopRules, TheStatusSaysWhichCopyTheEntryStarts) {
    using kestruneplayer::shell::RegistrationState;
    EXPECT_EQ(dlg::registration_status(RegistrationState{}).text, "Not added");
    const auto ours = dlg::registration_status(RegistrationState{fs::path("/opt/kp"), true});
    EXPECT_EQ(ours.text, "Added");
    EXPECT_EQ(ours.colour, dlg::StatusColour::Ok);
    const auto other = dlg::registration_status(RegistrationState{fs::path("/old/kp"), false});
    EXPECT_EQ(other.text, "Added for another copy: /old/kp");
    EXPECT_EQ(other.colour, dlg::StatusColour::Accent);
}

TEST(DesktopRules, SixFileTypesAndWhatIsSaidWithoutXdgMime) {
    std::vector<std::string_view> extensions;
    for (const auto& t : kestruneplayer::shell::double_click_types()) {
        extensions.push_back(t.extension);
        EXPECT_FALSE(t.mime_types.empty()) << t.extension;
    }
    EXPECT_EQ(extensions, (std::vector<std::string_view>{".mp3", ".flac", ".wav", ".aiff", ".m4a", ".ogg"}));
    ks_test::EnvVar path("PATH", "/nonexistent");
    const auto told = kestruneplayer::shell::open_on_double_click(kestruneplayer::shell::double_click_types()[0]);
    EXPECT_TRUE(told.error);
    EXPECT_EQ(told.text, "Could not change what opens .mp3 files: xdg-mime is not installed (xdg-utils)");
}

TEST(MidiRules, GroupTitlesAndMappedControls) {
    EXPECT_EQ(dlg::group_title("Player", 0), "Player");
    EXPECT_EQ(dlg::group_title("Player", 2), "Player  ·  2 mapped");
    settings::MidiMapping m;
    m.control.kind = settings::MidiControlKind::Cc;
    m.control.number = 7;
    m.channel = 0;
    EXPECT_EQ(dlg::mapping_control_text(m), "CC 7 · ch 1");
    m.control.kind = settings::MidiControlKind::Note;
    m.channel = 15;
    EXPECT_EQ(dlg::mapping_control_text(m), "Note 7 · ch 16");
    // Other kinds read by their control's own label.
    for (const auto kind : {settings::MidiControlKind::PitchBend, settings::MidiControlKind::Cc14,
                            settings::MidiControlKind::Nrpn}) {
        m.control = {kind, 3};
        m.channel = 2;
        EXPECT_EQ(dlg::mapping_control_text(m), m.control.label() + " · ch 3");
        EXPECT_NE(m.control.label().find_first_not_of(' '), std::string::npos);
    }
}

// The playlist header's column chooser: eighteen check boxes in nine rows of
// two, ticked for the shown columns; a click reports its column and leaves
// the list to the menu, which adds or removes it.
TEST(ColumnChooser, RowsOfTwoTickTheShownColumnsAndReportTheClickedOne) {
    using settings::PlaylistColumn;
    namespace pl = kestruneplayer::ui::playlist;
    ks_test::UiFixture ui{{600.0f, 600.0f}};
    const std::vector<PlaylistColumn> shown{PlaylistColumn::Artist, PlaylistColumn::Bpm,
                                            PlaylistColumn::Artist};
    std::optional<PlaylistColumn> toggled;
    float row_height = 0.0f;
    const auto draw = [&](gui::Ui&) {
        ImGui::SetCursorScreenPos({20.0f, 20.0f});
        row_height = ImGui::GetFrameHeight() + 2.0f;
        toggled.reset();
        pl::column_toggles(shown, toggled);
    };
    ui.frames(2, draw);
    const auto click = [&](float x, float y) {
        ui.click({x, y}, draw);
        return toggled;
    };
    const auto row_y = [&](int row) { return 20.0f + static_cast<float>(row) * row_height + row_height / 2 - 1.0f; };
    // The first of each row down the left edge, in the columns' order.
    for (int row = 0; row < 9; ++row)
        EXPECT_EQ(click(28.0f, row_y(row)), static_cast<PlaylistColumn>(2 * row)) << row;
    // The second beside it: Album artist beside Artist, Format beside Bitrate.
    for (const int row : {0, 8}) {
        std::optional<PlaylistColumn> beside;
        for (float x = 48.0f; x < 560.0f && (!beside || *beside == static_cast<PlaylistColumn>(2 * row));
             x += 12.0f)
            beside = click(x, row_y(row));
        EXPECT_EQ(beside, static_cast<PlaylistColumn>(2 * row + 1)) << row;
    }
    // A shown column (listed twice) is ticked and reported; the list stays.
    EXPECT_EQ(click(28.0f, row_y(0)), PlaylistColumn::Artist);
    EXPECT_EQ(shown.size(), 3u);
    // The menu then takes every occurrence out, or adds the column once.
    std::vector<PlaylistColumn> columns = shown;
    pl::toggle_column(columns, PlaylistColumn::Artist);
    EXPECT_EQ(columns, std::vector<PlaylistColumn>{PlaylistColumn::Bpm});
    pl::toggle_column(columns, PlaylistColumn::Format);
    EXPECT_EQ(columns, (std::vector<PlaylistColumn>{PlaylistColumn::Bpm, PlaylistColumn::Format}));
}

// --- sections driven headless ----------------------------------------------

class SectionFrames : public SettingsFrames {
  protected:
    fs::path themes() const { return world_.app->dirs.data_dir() / "themes"; }
    // Changes a colour of the current theme (its dark base) and lets the
    // theme file's writes end.
    void change_a_colour(bool settle = true) {
        click_below("Dark base for buttons and fields");
        if (settle) settle_writes();
    }
    void settle_writes() {
        // A write that ends starts the one that waited.
        for (int i = 0; i < 3; ++i) world_.finish_tasks();
        frame();
    }
};

TEST_F(SectionFrames, APresetsColourChangedBecomesTheCustomThemeAndCanBeDeleted) {
    open(SettingsSection::Appearance);
    click("Daylight");
    EXPECT_EQ(app().settings.ui.theme, "Daylight");
    const theme::Palette daylight = theme::active_palette();
    EXPECT_EQ(daylight, theme::find_theme(window()->themes, "Daylight")->palette);
    EXPECT_FALSE(fs::exists(themes())) << "choosing a preset writes nothing";

    // A change of the preset's look goes into a copy named Custom.
    change_a_colour();
    EXPECT_EQ(app().settings.ui.theme, "Custom");
    EXPECT_NE(theme::active_palette().dark, daylight.dark);
    EXPECT_TRUE(fs::exists(themes() / "Custom.toml"));
    ASSERT_TRUE(theme::find_theme(window()->themes, "Custom"));
    EXPECT_EQ(theme::find_theme(window()->themes, "Daylight")->palette, daylight) << "the preset stays";
    // A second change rewrites the same copy.
    change_a_colour();
    EXPECT_EQ(app().settings.ui.theme, "Custom");
    EXPECT_EQ(theme::find_theme(window()->themes, "Custom")->palette, theme::active_palette());
    EXPECT_EQ(std::distance(fs::directory_iterator(themes()), fs::directory_iterator()), 1);

    click_below("Delete this theme");
    EXPECT_EQ(app().settings.ui.theme, "Midnight");
    EXPECT_EQ(theme::active_palette(), theme::midnight());
    EXPECT_FALSE(fs::exists(themes() / "Custom.toml"));
    EXPECT_FALSE(theme::find_theme(window()->themes, "Custom"));
    EXPECT_TRUE(app().toast_list.empty());
}

TEST_F(SectionFrames, TheThemeFilesAreListedOffTheWindowsThread) {
    theme::Palette late = theme::midnight();
    late.dark = !late.dark;
    ASSERT_TRUE(theme::palette_to_toml(themes(), {"Late", late, false, {}}));
    open(SettingsSection::Appearance);
    world_.finish_tasks();
    frame();
    const theme::Theme* listed = theme::find_theme(window()->themes, "Late");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->palette, late);
    EXPECT_EQ(window()->themes.back().name, "Late");
    click_below("Late");
    EXPECT_EQ(app().settings.ui.theme, "Late");
    EXPECT_EQ(theme::active_palette(), late);
}

TEST_F(SectionFrames, SaveAsKeepsTheColoursUnderATrimmedName) {
    open(SettingsSection::Appearance);
    scroll_to_end();
    const gui::WidgetInfo* save = find("Save as");
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->enabled) << "no name yet";
    click("Theme name");
    ui_.type("   ");
    frame();
    frame();
    EXPECT_FALSE(find("Save as")->enabled) << "only spaces";
    ui_.type(" Late Night  ");
    frame();
    click("Save as");
    EXPECT_EQ(app().settings.ui.theme, "Late Night");
    EXPECT_TRUE(fs::exists(themes() / "Late Night.toml"));
    EXPECT_TRUE(window()->theme_name.empty());
    ASSERT_FALSE(app().toast_list.empty());
    EXPECT_EQ(app().toast_list.back().text, "Theme saved: Late Night");
    ASSERT_TRUE(theme::find_theme(window()->themes, "Late Night"));
    EXPECT_FALSE(theme::find_theme(window()->themes, "Late Night")->built_in);
}

TEST_F(SectionFrames, FailedAutomaticSavesTellOncePerRun) {
    // The themes folder cannot be made: a file stands in its place.
    std::ofstream(themes()) << "not a folder";
    open(SettingsSection::Appearance);
    change_a_colour();
    change_a_colour();
    change_a_colour();
    EXPECT_EQ(errors_in(app().toast_list), 1u) << "three failures in a row, one notice";
    EXPECT_EQ(app().toast_list.front().text.rfind("Could not save the theme: ", 0), 0u)
        << app().toast_list.front().text;
    EXPECT_EQ(app().settings.ui.theme, "Midnight") << "nothing was saved";
    EXPECT_NE(theme::active_palette().dark, theme::midnight().dark) << "the change still shows";

    // A save that works ends the run; the next failure tells again.
    fs::remove(themes());
    change_a_colour();
    EXPECT_EQ(app().settings.ui.theme, "Custom");
    fs::remove_all(themes());
    std::ofstream(themes()) << "not a folder";
    change_a_colour();
    EXPECT_EQ(errors_in(app().toast_list), 2u);
}

// The theme file is written off the window's thread: changes made while a
// write runs wait as the newest one, and a theme chosen meanwhile stays
// chosen.
TEST_F(SectionFrames, ColoursChangedWhileTheFileIsWrittenEndInItAsTheNewest) {
    open(SettingsSection::Appearance);
    change_a_colour(false);
    change_a_colour(false);
    change_a_colour(false);
    const theme::Palette newest = theme::active_palette();
    EXPECT_NE(newest, theme::midnight());
    EXPECT_EQ(app().settings.ui.theme, "Custom") << "a quit before the write ends keeps the copy chosen";
    settle_writes();
    EXPECT_EQ(app().settings.ui.theme, "Custom");
    const auto listed = theme::list_themes(themes(), {});
    ASSERT_TRUE(theme::find_theme(listed, "Custom"));
    EXPECT_EQ(theme::find_theme(listed, "Custom")->palette, newest);
    EXPECT_EQ(theme::find_theme(window()->themes, "Custom")->palette, newest);

    // Another theme chosen before the write ends.
    change_a_colour(false);
    click_below("Graphite");
    settle_writes();
    EXPECT_EQ(app().settings.ui.theme, "Graphite");
    EXPECT_NE(theme::find_theme(theme::list_themes(themes(), {}), "Custom")->palette, newest)
        << "the change before it is kept";
}

TEST_F(SectionFrames, MonoCustomIsMadeFromItsOwnSettings) {
    open(SettingsSection::Appearance);
    click_below(theme::MONO_CUSTOM);
    EXPECT_EQ(app().settings.ui.theme, theme::MONO_CUSTOM);
    frame();
    EXPECT_TRUE(find("Tint strength"));
    EXPECT_FALSE(find("Dark base for buttons and fields")) << "Customize gives way";
    click_below("Light greys");
    EXPECT_TRUE(app().settings.ui.mono.light);
    const theme::Palette light = theme::palette_from_mono(app().settings.ui.mono);
    EXPECT_EQ(theme::active_palette(), light);
    EXPECT_EQ(theme::find_theme(window()->themes, theme::MONO_CUSTOM)->palette, light);
    EXPECT_FALSE(fs::exists(themes())) << "Mono Custom lives in the settings";

    // A tint that reads as no colour stays as written until one is picked.
    app().settings.ui.mono.tint = "warm grey";
    app().settings_changed = false;
    frame();
    frame();
    ASSERT_TRUE(find("Tint"));
    EXPECT_EQ(app().settings.ui.mono.tint, "warm grey");
    EXPECT_FALSE(app().settings_changed);
}

TEST_F(SectionFrames, ALanguageFromTheLangFolderIsChosenAtOnce) {
    const std::string kept = i18n::active_language().code;
    ks_test::TempDir lang("ks-lang");
    std::ofstream(lang / "de.toml") << "[language]\ncode = \"de\"\nname = \"Deutsch\"\n\n[text]\n"
                                       "\"Language\" = \"Sprache\"\n";
    i18n::init(lang.path(), "en");
    open(SettingsSection::Language);
    click("Deutsch");
    EXPECT_EQ(app().settings.ui.language, "de");
    EXPECT_TRUE(app().settings_changed);
    EXPECT_EQ(i18n::active_language().code, "de");
    frame();
    frame();
    EXPECT_TRUE(find("Sprache")) << "the page is in German in the next frame";
    // The entry already chosen, clicked again: nothing is marked.
    app().settings_changed = false;
    click("Deutsch");
    EXPECT_FALSE(app().settings_changed);
    EXPECT_EQ(app().settings.ui.language, "de");
    i18n::init(std::nullopt, kept);
}

TEST_F(SectionFrames, LanguagesNamedInTheirOwnScriptAskForTheirGlyphs) {
    // The built-in Japanese, Chinese and Korean are listed as 日本語, 简体中文
    // and 한국어, which the interface's fonts alone do not hold.
    const std::string kept = i18n::active_language().code;
    i18n::init(std::nullopt, "en");
    (void)ui_.ctx().take_missing_glyphs();
    open(SettingsSection::Language);
    const std::vector<char32_t> missing = ui_.ctx().take_missing_glyphs();
    for (const char32_t c : {U'日', U'简', U'한'})
        EXPECT_NE(std::ranges::find(missing, c), missing.end()) << static_cast<unsigned>(c);
    i18n::init(std::nullopt, kept);
}

// With the Korean interface and its fonts, the sections opened one after
// another as a hand clicks them (each frame followed by the glyphs on
// demand, as the program's frames are): the Language section's 日本語 and
// 简体中文 get their glyphs from the font that has them, and no frame after
// that draws a "�".
TEST_F(SectionFrames, TheLanguageNamesKeepTheirGlyphsAfterTheOtherSectionsInKorean) {
    const std::string kept = i18n::active_language().code;
    theme::forget_wanted_glyphs();
    i18n::init(std::nullopt, "ko");
    theme::install_fonts(ui_.ctx(), std::string_view("ko"), false);
    ui_.build_fonts();
    ks_platform::gui::count_boxed_glyphs(true);
    const auto frame_and_glyphs = [&] {
        frame();
        if (theme::add_missing_glyphs(ui_.ctx())) ui_.build_fonts();
    };
    for (const auto section : {SettingsSection::AudioOutput, SettingsSection::Midi, SettingsSection::Playback,
                               SettingsSection::KeysTags, SettingsSection::Appearance}) {
        dlg::open_settings_at(app(), section);
        for (int i = 0; i < 3; ++i) frame_and_glyphs();
        EXPECT_EQ(ks_platform::gui::boxed_glyphs(), 0u) << static_cast<int>(section);
    }
    dlg::open_settings_at(app(), SettingsSection::Language);
    frame_and_glyphs();  // notes the names' glyphs, drawn as boxes this once
    for (int i = 0; i < 3; ++i) {
        frame_and_glyphs();
        EXPECT_EQ(ks_platform::gui::boxed_glyphs(), 0u) << "frame " << i;
    }
    EXPECT_TRUE(find("日本語") && find("简体中文") && find("한국어"));
    for (std::string_view family : {gui::PROPORTIONAL, gui::SEMIBOLD})
        for (const char16_t c : {u'日', u'語', u'简', u'体', u'한'})
            EXPECT_NE(ui_.ctx().font({family, theme::BODY_SIZE}).font->FindGlyphNoFallback(c), nullptr)
                << family << " U+" << std::hex << static_cast<unsigned>(c);
    ks_platform::gui::count_boxed_glyphs(false);
    theme::forget_wanted_glyphs();
    i18n::init(std::nullopt, kept);
    theme::install_fonts(ui_.ctx(), std::nullopt, false);
}

TEST_F(SectionFrames, TheRemoteSwitchedOnGetsAKeyAndThePortStaysInItsRange) {
    open(SettingsSection::Remote);
    EXPECT_TRUE(find("Off"));
    click("##remote");
    EXPECT_TRUE(app().settings.remote.enabled);
    EXPECT_EQ(app().settings.remote.key.text.size(), 10u);
    EXPECT_TRUE(app().settings_changed);
    const std::string key(app().settings.remote.key.text);
    click("The network");
    click("This computer only");
    EXPECT_TRUE(app().settings.remote.loopback_only);
    EXPECT_EQ(app().settings.remote.key.text, key) << "the key stays";

    // The wheel over the port field moves it a step a notch, within range.
    app().settings.remote.port = 1025;
    frame();
    frame();
    const gui::WidgetInfo* port = find_kind(gui::WidgetKind::Slider, "Port");
    ASSERT_TRUE(port);
    ui_.move_to(centre(*port));
    frame();
    for (int i = 0; i < 3; ++i) {
        ui_.wheel(-1.0f);
        frame();
        frame();
    }
    EXPECT_EQ(app().settings.remote.port, 1024);
    ui_.wheel(2.0f);
    frame();
    frame();
    EXPECT_EQ(app().settings.remote.port, 1026);
}

// The remote's state beside its switch reads in the language; the colour
// names of the Appearance page fit their cells (cut with "…", never
// mid-letter).
TEST_F(SectionFrames, TheRemotesStateAndTheColourNamesReadWholeInTheLanguage) {
    const std::string kept = i18n::active_language().code;
    struct Case {
        const char* code;
        const char* off;
        const char* highs;  // "Waveform highs" as the language names it
    };
    const Case cases[] = {{"es", "Desactivado", "Agudos de la forma de onda"},
                          {"fr", "Désactivé", nullptr},
                          {"pt-BR", "Desativado", nullptr},
                          {"en", "Off", "Waveform highs"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        i18n::init(std::nullopt, c.code);
        open(SettingsSection::Remote);
        EXPECT_TRUE(find(c.off));
        if (!c.highs) continue;
        open(SettingsSection::Appearance);
        const std::string whole = std::string(ks_core::text::translate("Waveform highs"));
        EXPECT_EQ(whole, c.highs);
        const std::string shown = kestruneplayer::ui::elide_text(ui_.ctx(), whole, {gui::PROPORTIONAL, ImGui::GetFontSize()}, 116.0f);
        if (gui::Painter::text_size({gui::PROPORTIONAL, ImGui::GetFontSize()}, whole).x > 116.0f)
            EXPECT_TRUE(shown.ends_with("…")) << shown;
        else
            EXPECT_EQ(shown, whole);
        EXPECT_LE(gui::Painter::text_size({gui::PROPORTIONAL, ImGui::GetFontSize()}, shown).x, 116.5f);
    }
    i18n::init(std::nullopt, kept);
}

// A port below the field's range, stored by hand, is shown as it is and
// stays while the page is only looked at, with why it may not open; moving
// the field writes a port within range, and the note goes.
TEST_F(SectionFrames, TheRemotePageShowsAPortBelowTheFieldsRangeAsStoredAndWhyItMayNotOpen) {
    app().settings.remote.port = 80;
    app().settings_changed = false;
    open(SettingsSection::Remote);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(app().settings.remote.port, 80);
    EXPECT_FALSE(app().settings_changed);
    const gui::WidgetInfo* port = find_kind(gui::WidgetKind::Slider, "Port");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->value, 80.0) << "the field shows what the file keeps";
    const std::string note = *dlg::low_port_note(80);
    EXPECT_TRUE(find(note)) << note;
    ui_.move_to(centre(*port));
    frame();
    EXPECT_EQ(app().settings.remote.port, 80) << "hovering is not a change";
    ui_.wheel(1.0f);
    frame();
    frame();
    EXPECT_EQ(app().settings.remote.port, 1024);
    EXPECT_TRUE(app().settings_changed);
    frame();
    EXPECT_EQ(find_kind(gui::WidgetKind::Slider, "Port")->value, 1024.0);
    EXPECT_FALSE(find(note));
}

TEST(RemoteRules, APortBelow1024IsNotedAndAPortThatDoesNotOpenSaysWhy) {
    EXPECT_TRUE(dlg::low_port_note(80));
    EXPECT_TRUE(dlg::low_port_note(1023));
    EXPECT_FALSE(dlg::low_port_note(1024));
    EXPECT_FALSE(dlg::low_port_note(41414));
    EXPECT_EQ(*dlg::low_port_note(80),
              "Port 80 may not open: ports below 1024 are kept for programs with the system's rights. Moving the "
              "field chooses one from 1024 up.");

    namespace remote = kestruneplayer::remote;
    const struct {
        std::uint16_t port;
        int error;
        std::string text;
    } cases[] = {
        {80, EACCES,
         "Port 80 can't be opened: ports below 1024 are kept for programs with the system's rights. Choose a port "
         "from 1024 up."},
        {80, EADDRINUSE, "Port 80 is in use by another program; trying again. Or choose another port."},
        {41414, EADDRINUSE, "Port 41414 is in use by another program; trying again. Or choose another port."},
        {41414, EADDRNOTAVAIL,
         "Port 41414 can't be opened (" + std::string(std::strerror(EADDRNOTAVAIL)) +
             "); trying again. Or choose another port."},
    };
    for (const auto& c : cases) EXPECT_EQ(remote::port_refused_text(c.port, c.error), c.text) << c.port;
}

TEST_F(SectionFrames, TheRunningRemoteShowsItsAddressAndANewKeyRestartsIt) {
    // A port free now, on this computer only.
    const std::uint16_t port = ks_test::free_loopback_port();
    ASSERT_NE(port, 0);
    auto& remote = app().settings.remote;
    remote.port = port;
    remote.loopback_only = true;
    app().remote->ui_wait = std::chrono::milliseconds(100);
    open(SettingsSection::Remote);
    EXPECT_FALSE(find("New key")) << "no address while nothing runs";
    click("##remote");
    frame();
    frame();
    ASSERT_TRUE(app().remote->server);
    EXPECT_TRUE(find("On"));
    const std::string key(remote.key.text);
    EXPECT_EQ(kestruneplayer::app::remote_address(app()),
              "http://localhost:" + std::to_string(port) + "/?k=" + key);
    EXPECT_TRUE(ks_test::exchange(port, "GET /api/tabs?k=" + key + " HTTP/1.1\r\nHost: localhost:" +
                                                std::to_string(port) + "\r\n\r\n")
                    .starts_with("HTTP/1.1 503"))
        << "the call waits for a frame this test does not run";
    // "Copy" puts the address on the clipboard.
    click("Copy");
    ASSERT_NE(ImGui::GetClipboardText(), nullptr);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), kestruneplayer::app::remote_address(app()));
    click("New key");
    EXPECT_NE(remote.key.text, key);
    ASSERT_TRUE(app().remote->server);
    EXPECT_EQ(app().remote->server->key, remote.key.text);
    click("##remote");
    EXPECT_FALSE(app().remote->server);
    frame();
    EXPECT_FALSE(find("New key"));
}

TEST_F(SectionFrames, TheStemDefaultsAndFolderAreStoredAtOnce) {
    app().settings.stems.midi = true;
    open(SettingsSection::Stems);
    EXPECT_TRUE(find("Not installed"));
    // MIDI for the stems is asked for where the separation is started, in
    // the Stems window; the defaults carry it along unchanged.
    EXPECT_FALSE(find("Also convert the stems to MIDI"));
    click("Best quality (htdemucs_ft)");
    click("Fast (htdemucs)");
    EXPECT_EQ(app().settings.stems.model, settings::StemModel::Fast);
    EXPECT_TRUE(app().settings_changed);
    click("WAV, 24-bit");
    click("FLAC, 24-bit");
    EXPECT_EQ(app().settings.stems.format, settings::StemFormat::Flac24);
    EXPECT_FALSE(find("Use the app folder"));

    // The folder dialog's answer; a cancelled dialog changes nothing.
    app().settings_changed = false;
    dlg::stems::on_stems_folder_chosen(app(), {});
    EXPECT_FALSE(app().settings_changed);
    dlg::stems::on_stems_folder_chosen(app(), {fs::path("/a"), fs::path("/music/stems")});
    EXPECT_EQ(app().settings.stems.folder, "/music/stems");
    EXPECT_TRUE(app().settings_changed);
    click("Use the app folder");
    EXPECT_FALSE(app().settings.stems.folder);
    EXPECT_TRUE(app().settings.stems.midi);
}

// "Change…" asks for a folder with the dialog "Where to save stems"; the
// last folder of its answer is where stems go from then on, "Saved to" says
// so, and "Use the app folder" goes back to the app folder's "Stems". A
// cancelled dialog changes nothing.
TEST_F(SectionFrames, ChangeAsksForTheStemsFolderAndSavedToShowsIt) {
    namespace files = kestruneplayer::file_dialogs;
    struct NoAnswer final : files::DialogBackend {
        std::optional<files::DialogPaths> show(const files::DialogRequest&, files::DialogKind) const override {
            return files::DialogPaths{};
        }
    };
    app().dialog_backend = std::make_shared<NoAnswer>();
    const std::string app_stems = (app().dirs.root() / "Stems").string();
    open(SettingsSection::Stems);
    EXPECT_TRUE(find(app_stems)) << "Saved to: the app folder's Stems";
    EXPECT_FALSE(find("Use the app folder"));

    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "chosen");
        click("Change…");
        ASSERT_TRUE(app().pending_dialog);
        EXPECT_EQ(app().pending_dialog->request.title, "Where to save stems");
        EXPECT_EQ(app().pending_dialog->kind, files::DialogKind::PickFolder);
        EXPECT_TRUE(app().pending_dialog->request.filters.empty());
        app().settings_changed = false;
        if (cancel)
            files::finish_dialog(app(), {});
        else
            files::finish_dialog(app(), {fs::path("/music/a"), fs::path("/music/stems")});
        EXPECT_FALSE(app().pending_dialog);
        EXPECT_EQ(app().settings_changed, !cancel);
        frame();
        frame();
        if (cancel) {
            EXPECT_FALSE(app().settings.stems.folder);
            EXPECT_TRUE(find(app_stems));
        }
    }
    EXPECT_EQ(app().settings.stems.folder, "/music/stems");
    EXPECT_TRUE(find("/music/stems"));
    click("Use the app folder");
    EXPECT_FALSE(app().settings.stems.folder);
    frame();
    frame();
    EXPECT_TRUE(find(app_stems));
    EXPECT_FALSE(find("/music/stems"));
    EXPECT_FALSE(find("Use the app folder"));
}

// The Demucs group says what the tool folder holds, and its button closes
// the settings and shows the Stems window, reading the tools' state again
// first (but not while they are being installed).
TEST_F(SectionFrames, TheDemucsGroupLeadsToTheStemsWindow) {
    namespace st = kestruneplayer::stems;
    struct Case {
        st::StemToolState tools;
        const char* status;
        const char* button;
        bool looks_again;
    };
    const std::vector<Case> cases = {
        {st::ToolMissing{}, "Not installed", "Set up in the Stems window…", true},
        {st::ToolFailed{"pip failed"}, "Not installed", "Set up in the Stems window…", true},
        {st::ToolInstalling{"Installing PyTorch", 3}, "Installing…", "Set up in the Stems window…", false},
        {st::ToolReady{{"2.5", true, "RTX 4070", false, false}}, "Ready on RTX 4070", "Open the Stems window", true},
        {st::ToolReady{{"2.5", false, "CPU", false, false}}, "Ready (on the processor, slow)", "Open the Stems window",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        st::StemsSide& side = *app().stems;
        ASSERT_TRUE(side.threads.wait_within(std::chrono::seconds(60)));
        side.tool = c.tools;
        side.window_open = false;
        std::optional<st::StemMessage> left;
        while (side.receiver.try_recv(left) == ks_core::RecvStatus::Message) left.reset();
        side.refreshing = false;
        open(SettingsSection::Stems);
        EXPECT_TRUE(find(c.status));
        EXPECT_TRUE(find("Right-click any track and choose Separate stems. Python, PyTorch and the models live in "
                         "the demucs folder next to the app."));
        click(c.button);
        frame();
        EXPECT_FALSE(app().dialog.open()) << "the settings closed";
        EXPECT_TRUE(side.window_open);
        EXPECT_EQ(side.refreshing, c.looks_again);
        if (!c.looks_again) {
            EXPECT_EQ(side.tool, c.tools) << "an install keeps its state";
        }
    }
    // The look at the tool folder, made on its worker, reaches the state
    // through the tool pump: nothing is installed there.
    st::StemsSide& side = *app().stems;
    ASSERT_TRUE(side.threads.wait_within(std::chrono::seconds(60)));
    auto ports = kestruneplayer::app::stems_ports(app());
    st::run_stem_tools(ports);
    EXPECT_FALSE(side.refreshing);
    EXPECT_EQ(side.tool, st::StemToolState(st::ToolMissing{}));
}

TEST_F(SectionFrames, APluginFolderChosenTwiceIsListedOnce) {
    app().settings_changed = false;
    dlg::on_plugin_folder_chosen(app(), {});
    EXPECT_FALSE(app().settings_changed);
    dlg::on_plugin_folder_chosen(app(), {fs::path("/vst/mine")});
    dlg::on_plugin_folder_chosen(app(), {fs::path("/vst//mine/")});
    EXPECT_EQ(app().settings.fx.folders, std::vector<std::string>{"/vst/mine"});
    EXPECT_TRUE(app().settings_changed);
}

// A folder of the user's own is listed with its "×", which takes it out of
// the settings; the usual folders have none.
TEST_F(SectionFrames, APluginFolderOfTheUsersIsTakenOutByItsCross) {
    app().settings.fx.folders = {"/no/such/vst"};
    open(SettingsSection::Plugins);
    ASSERT_TRUE(find("/no/such/vst"));
    app().settings_changed = false;
    click("×");
    EXPECT_TRUE(app().settings.fx.folders.empty());
    EXPECT_TRUE(app().settings_changed);
    frame();
    frame();
    EXPECT_FALSE(find("/no/such/vst"));
    EXPECT_FALSE(find("×"));
}

TEST_F(SectionFrames, TheDesktopEntryIsAddedAndRemovedFromTheSection) {
    ks_test::TempDir home("ks-xdg");
    ks_test::EnvVar data_home("XDG_DATA_HOME", home.path().c_str());
    open(SettingsSection::Desktop);
    world_.finish_tasks();
    frame();
    EXPECT_TRUE(find("Not added"));
    EXPECT_FALSE(find("Remove from the desktop")->enabled);
    EXPECT_FALSE(find(".mp3")->enabled) << "nothing to open files with yet";
    click("Add to the desktop");
    world_.finish_tasks();
    frame();
    frame();
    const fs::path entry = home / "applications" / "kestruneplayer.desktop";
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(find("Added"));
    EXPECT_FALSE(find("Add to the desktop")->enabled) << "this copy is added";
    ASSERT_FALSE(app().toast_list.empty());
    EXPECT_FALSE(app().toast_list.back().error) << app().toast_list.back().text;

    // A double-click on an mp3 file opens this copy from now on.
    ks_test::TempDir config("ks-xdg-config");
    ks_test::EnvVar config_home("XDG_CONFIG_HOME", config.path().c_str());
    click(".mp3");
    world_.finish_tasks();
    ASSERT_FALSE(app().toast_list.empty());
    EXPECT_EQ(app().toast_list.back().text, "KestrunePlayer now opens .mp3 files on a double-click.");
    EXPECT_NE(ks_test::read_file(config / "mimeapps.list").find("audio/mpeg=kestruneplayer.desktop"),
              std::string::npos);

    click("Remove from the desktop");
    world_.finish_tasks();
    frame();
    frame();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(find("Not added"));
    EXPECT_FALSE(find(".ogg")->enabled);

    const bool tray = app().settings.ui.minimize_to_tray;
    click_below("Minimize to the notification area");
    EXPECT_EQ(app().settings.ui.minimize_to_tray, !tray);
}

TEST_F(SectionFrames, TheChatAndRadioSectionsStoreWhatIsChanged) {
    open(SettingsSection::Chat);
    const bool share = app().settings.chat.share_avatars;
    click("Offer the pictures in the avatars folder to everyone in your chat");
    EXPECT_EQ(app().settings.chat.share_avatars, !share);
    EXPECT_TRUE(app().settings_changed);

    // The server's field (the group's heading has the same label).
    window()->section = SettingsSection::Radio;
    frame();
    frame();
    const gui::WidgetInfo* field = find_kind(gui::WidgetKind::TextEdit, "Radio server");
    ASSERT_TRUE(field);
    ui_.click(centre(*field), [&](gui::Ui&) { draw(); });
    ui_.type("https://radio.example.org");
    frame();
    EXPECT_EQ(app().settings.radio.server, "https://radio.example.org");
}

TEST_F(SectionFrames, WithoutMidiInputsTheSectionSaysSoAndATargetIsLearned) {
    open(SettingsSection::Midi);
    EXPECT_TRUE(find("No MIDI inputs found. Plug a controller in: it appears here within two seconds, or "
                     "press Rescan devices."));
    EXPECT_TRUE(find("Any input"));
    // The last group of the learn list opened, its first target learned.
    const auto catalogue = ks_control::midi::learn_target_catalogue();
    const auto& group = catalogue.back();
    click_below(dlg::group_title(group.name, 0));
    const auto& target = group.targets.front();
    const std::string learn = "Learn " + target.label();
    click_below(learn);
    const auto learning = app().midi->dispatch.learn_target();
    ASSERT_TRUE(learning);
    EXPECT_EQ(*learning, target);
    frame();
    const gui::WidgetInfo* waiting = find("Waiting… " + target.label());
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->selected, std::optional<bool>(true)) << "the row being learned shows its button pressed";
}

// A target driven by two mappings shows the first one's control and offers
// to learn it again; the other rows keep "Learn", not pressed.
TEST_F(SectionFrames, ATargetMappedTwiceShowsTheFirstMappingAndLearnAgain) {
    const auto catalogue = ks_control::midi::learn_target_catalogue();
    const auto& group = catalogue.back();
    ASSERT_GE(group.targets.size(), 2u);
    const auto& target = group.targets[1];
    ks_core::settings::MidiMapping first;
    first.control = {ks_core::settings::MidiControlKind::Note, 36};
    first.channel = 0;
    first.target = target;
    ks_core::settings::MidiMapping second = first;
    second.control = {ks_core::settings::MidiControlKind::Cc, 7};
    second.channel = 4;
    app().settings.midi.mappings = {first, second};
    open(SettingsSection::Midi);
    click_below(dlg::group_title(group.name, 1));
    frame();
    const std::string named = kestruneplayer::app::target_label(app(), target);
    const gui::WidgetInfo* again = find("Learn again " + named);
    ASSERT_TRUE(again);
    EXPECT_NE(again->selected, std::optional<bool>(true));
    EXPECT_TRUE(find("Note 36 · ch 1"));
    EXPECT_FALSE(find("CC 7 · ch 5")) << "only the first mapping of the target is shown";
    const gui::WidgetInfo* other = find("Learn " + kestruneplayer::app::target_label(app(), group.targets[0]));
    ASSERT_TRUE(other);
    EXPECT_NE(other->selected, std::optional<bool>(true));
}

// An input the system cut off (its server went away) reads so on the
// Devices card, never "connected", beside one that is open.
TEST_F(SectionFrames, AnInputCutOffReadsSoAndNotConnected) {
    auto ports = std::make_shared<ks_test::FakeMidiPorts>();
    ports->ins = {{"Pad", "hw:1"}};
    app().repaint = [] {};
    ASSERT_TRUE(kestruneplayer::app::start_midi(app(), ports, [] { return std::uint64_t{1}; }));
    ASSERT_TRUE(ks_test::wait_until([&] { return ports->is_open("Pad"); }));
    open(SettingsSection::Midi);
    EXPECT_TRUE(find("connected"));
    {
        std::lock_guard lock(ports->m);
        ports->ins = {{"Keys", "hw:2"}};
    }
    ports->cut_input("Pad");
    app().midi->input->rescan();
    ASSERT_TRUE(ks_test::wait_until([&] { return app().midi->input->ports().size() == 2; }));
    frame();
    frame();
    EXPECT_TRUE(find("cut off — opens again by itself"));
    EXPECT_TRUE(find("connected")) << "Keys";
    app().midi->input.reset();
}

// A port's switch: on, every entry of its name leaves the switched-off
// list and the input opens it; off again, the name is listed once and the
// port is let go. The clock's port is chosen from the ports listed.
TEST_F(SectionFrames, APortsSwitchListsItOnceAndTheClockPortIsChosenFromThePorts) {
    auto ports = std::make_shared<ks_test::FakeMidiPorts>();
    ports->ins = {{"Pad", "hw:1"}};
    app().repaint = [] {};
    auto& midi = app().settings.midi;
    midi.disabled_ports = {"Pad", "Other", "Pad"};
    ASSERT_TRUE(kestruneplayer::app::start_midi(app(), ports, [] { return std::uint64_t{1}; }));
    ASSERT_TRUE(ks_test::wait_until([&] { return app().midi->input->ports().size() == 1; }));
    open(SettingsSection::Midi);
    EXPECT_TRUE(find("not used"));
    EXPECT_FALSE(ports->is_open("Pad"));

    app().settings_changed = false;
    click("##Pad");
    EXPECT_EQ(midi.disabled_ports, std::vector<std::string>{"Other"});
    EXPECT_TRUE(app().settings_changed);
    ASSERT_TRUE(ks_test::wait_until([&] { return ports->is_open("Pad"); }));
    ASSERT_TRUE(ks_test::wait_until([&] {
        frame();
        return find("connected") != nullptr;
    }));

    click("##Pad");
    EXPECT_EQ(midi.disabled_ports, (std::vector<std::string>{"Other", "Pad"}));
    ASSERT_TRUE(ks_test::wait_until([&] { return !ports->is_open("Pad"); }));
    frame();
    EXPECT_TRUE(find("not used"));

    // The clock: "Any input", then the port by its name, then any again.
    // (The port's name box is labelled "Pad" too: the choice is a button.)
    const auto pick = [&](std::string_view label) {
        frame();
        frame();
        const gui::WidgetInfo* w = find_kind(gui::WidgetKind::Button, label);
        ASSERT_TRUE(w) << label;
        ui_.click(centre(*w), [&](gui::Ui&) { draw(); });
    };
    ASSERT_FALSE(midi.clock_port);
    click_below("Any input");
    pick("Pad");
    EXPECT_EQ(midi.clock_port, std::optional<std::string>("Pad"));
    pick("Pad");  // the combo's face now
    pick("Any input");
    EXPECT_FALSE(midi.clock_port);
    app().midi->input.reset();
}

// A port another program holds reads "busy" until it is switched off;
// Rescan devices reads "Looking…", disabled, until the input has looked
// at its ports again; a clock port no longer present keeps its name.
TEST_F(SectionFrames, ABusyPortARescanUnderWayAndAClockPortThatIsGone) {
    auto ports = std::make_shared<ks_test::FakeMidiPorts>();
    ports->ins = {{"Pad", "hw:1"}};
    ports->refuse = {"Pad"};
    app().repaint = [] {};
    auto& midi = app().settings.midi;
    midi.clock_port = "Gone";
    ASSERT_TRUE(kestruneplayer::app::start_midi(app(), ports, [] { return std::uint64_t{1}; }));
    ASSERT_TRUE(ks_test::wait_until([&] { return app().midi->input->ports().size() == 1; }));
    open(SettingsSection::Midi);
    EXPECT_TRUE(find("busy \u2014 another app has it"));
    EXPECT_FALSE(find("connected"));
    EXPECT_TRUE(find_kind(gui::WidgetKind::Button, "Gone")) << "the combo shows the stored port";
    click("##Pad");
    EXPECT_EQ(midi.disabled_ports, std::vector<std::string>{"Pad"});
    EXPECT_TRUE(find("not used"));
    EXPECT_FALSE(find("busy \u2014 another app has it"));

    {
        // The input thread cannot list its ports while the layer is held.
        std::unique_lock hold(ports->m);
        click("Rescan devices");
        frame();
        frame();
        const gui::WidgetInfo* looking = find("Looking\u2026");
        ASSERT_TRUE(looking);
        EXPECT_FALSE(looking->enabled);
        EXPECT_FALSE(find("Rescan devices"));
    }
    ASSERT_TRUE(ks_test::wait_until([&] {
        frame();
        return find("Rescan devices") != nullptr;
    }));
    EXPECT_TRUE(find("Rescan devices")->enabled);
    EXPECT_FALSE(find("Looking\u2026"));
    app().midi->input.reset();
}

// The outputs found, folded under their count; the mappings' counts; the
// way to the mapping editor.
TEST_F(SectionFrames, TheOutputsAreCountedAndListedAndTheMappingEditorOpens) {
    auto ports = std::make_shared<ks_test::FakeMidiPorts>();
    ports->outs = {{"Lights", "hw:3"}};
    app().repaint = [] {};
    auto& midi = app().settings.midi;
    midi.mappings.resize(2);
    midi.outs.resize(1);
    ASSERT_TRUE(kestruneplayer::app::start_midi(app(), ports, [] { return std::uint64_t{1}; }));
    open(SettingsSection::Midi);
    world_.finish_tasks();
    frame();
    EXPECT_TRUE(find("2 in (controls), 1 out (lights, faders, screens), 0 messages."));
    EXPECT_FALSE(find("Lights")) << "folded at first";
    click("1 found, 0 sending");
    frame();
    EXPECT_TRUE(find("Lights"));
    EXPECT_TRUE(find("not used"));
    EXPECT_FALSE(app().midi->editor.open);
    click_below("Open the mapping editor\u2026");
    EXPECT_TRUE(app().midi->editor.open);
    app().midi->input.reset();
}

// Without a MIDI input the Rescan button changes nothing.
TEST_F(SectionFrames, WithoutMidiInputsRescanChangesNothing) {
    open(SettingsSection::Midi);
    app().settings_changed = false;
    click("Rescan devices");
    frame();
    EXPECT_TRUE(find("Rescan devices"));
    EXPECT_FALSE(find("Looking\u2026"));
    EXPECT_FALSE(app().settings_changed);
    EXPECT_TRUE(find("No MIDI inputs found. Plug a controller in: it appears here within two seconds, or "
                     "press Rescan devices."));
}

// A strip in use is listed under its own name, and learned under it.
TEST_F(SectionFrames, TheLearnListNamesAStripInUseAfterItsName) {
    auto& strip = app().settings.inputs.slots[1];
    strip.used = true;
    strip.name = "Vocal mic";
    open(SettingsSection::Midi);
    click_below(dlg::group_title("Mixer strips", 0));
    const auto fader = ks_core::settings::MidiTarget::strip(1, {ks_core::settings::StripCtlKind::Fader, 0});
    const std::string plain = fader.label();
    const std::string named = "Vocal mic" + plain.substr(plain.find(": "));
    EXPECT_TRUE(find("Learn " + named)) << named;
    EXPECT_FALSE(find("Learn " + plain));
    click_below("Learn " + named);
    ASSERT_TRUE(app().midi->dispatch.learn_target());
    EXPECT_EQ(*app().midi->dispatch.learn_target(), fader);
    frame();
    EXPECT_TRUE(find("Move a knob or press a button for " + named + " \u2026 (Esc cancels)"));
}

}  // namespace

