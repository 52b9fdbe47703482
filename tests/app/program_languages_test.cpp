// The real program in each built-in language under Xvfb, started with the
// language setting at 1440 × 880 over a playlist of four tracks: the main
// window (toolbar, player, playlist), the DJ view with four decks loaded,
// the settings window on several sections (clicked as a hand does), the
// MIDI mappings editor with the demonstration set-up and the machines rack.
// Each picture is kept in the tests' build folder under
// program_languages/<code>/ for a look; what a machine can tell is checked:
// every view was drawn in the language (its texts' language is the one
// set), and every picture is taken once no glyph shows as a box (the
// program logs the count of glyphs its fonts lacked in a frame), which must
// come.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_still.hpp"

namespace {

namespace fs = std::filesystem;
namespace dlg = kestruneplayer::ui::dialogs;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::Running;

struct View {
    const char* name;
    const char* open;  // KS_DEV_OPEN, or none
    bool rack = false;
};

const View VIEWS[] = {
    {"main", nullptr},
    {"dj", "dj:4"},
    {"settings", "settings"},
    {"midi", "midi:demo"},
    {"rack", nullptr, true},
};

// The settings sections pictured after the first (Audio output).
const dlg::SettingsSection SECTIONS[] = {
    dlg::SettingsSection::Midi,     dlg::SettingsSection::Playback, dlg::SettingsSection::KeysTags,
    dlg::SettingsSection::Appearance, dlg::SettingsSection::Language, dlg::SettingsSection::Plugins,
};

// The counts of boxed glyphs the program logged (each change), in order:
// (frame, count).
std::vector<std::pair<long, int>> boxed_counts(const std::string& log) {
    static const std::regex line(R"(frame (\d+): the last frame drew (\d+) glyphs as boxes)");
    std::vector<std::pair<long, int>> out;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        out.emplace_back(std::stol((*it)[1]), std::stoi((*it)[2]));
    return out;
}

// The picture of the window once no glyph shows as a box (the program's
// last logged count is 0) and it holds still; none when boxes stay. A text
// in a script the fonts lack shows boxes until its glyphs are added, and
// the program draws frames while boxes show.
std::optional<Image> settled(const Running& app, const Folder& f) {
    const auto clear = [&] {
        const auto counts = boxed_counts(f.log_text());
        return !counts.empty() && counts.back().second == 0;
    };
    // The frame that finds a glyph missing is logged when the next begins,
    // after the fonts are rebuilt: the picture is taken once it has held
    // still twice over and the count is 0 at the end.
    for (int tries = 0; tries < 20; ++tries) {
        if (!ks_test::wait_until(clear, std::chrono::seconds(30))) return std::nullopt;
        const Image first = ks_test::program::still_picture(app);
        const Image shot = ks_test::program::still_picture(app);
        if (clear() && ks_test::program::all_differing(first, shot) == 0) return shot;
    }
    return std::nullopt;
}

class ProgramLanguages : public testing::TestWithParam<const char*> {};

TEST_P(ProgramLanguages, EveryViewIsDrawnInTheLanguageWithoutBoxes) {
    const std::string code = GetParam();
    const fs::path out = ks_test::binary_dir() / "program_languages" / code;
    fs::create_directories(out);
    ks_test::Xvfb x(1440, 880);
    ASSERT_TRUE(x.ok()) << x.error();
    ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
    ks_test::EnvVar log_level{"KS_LOG", "info,kestruneplayer::glyphs=debug"};
    for (const View& view : VIEWS) {
        SCOPED_TRACE(view.name);
        Folder f;
        std::vector<fs::path> songs;
        for (int i = 0; i < 4; ++i) {
            songs.push_back(f.dir.path() / "music" / ("Track " + std::to_string(i + 1) + ".wav"));
            const auto made = ks_test::fixture_copy(
                "sox -n -r 44100 -c 2 {out} synth 20 sine " + std::to_string(110 * (i + 1)) + " vol 0.3", songs.back());
            ASSERT_TRUE(made) << made.error();
        }
        ASSERT_TRUE(ks_test::program::last_run_with(f, songs));
        ks_core::settings::Settings settings;
        settings.ui.language = code;
        settings.dj.decks = 4;
        if (view.rack) {
            settings.rack.open = true;
            settings.ui.main_view = ks_core::settings::PanelKey::Rack;
        }
        ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
        ks_test::EnvVar open{"KS_DEV_OPEN", view.open};
        Running app(x.display());
        ASSERT_TRUE(app.ok()) << f.log_text();
        const auto keep = [&](const std::string& name) {
            const std::optional<Image> shot = settled(app, f);
            EXPECT_TRUE(shot) << name << ": glyphs stay boxes\n" << f.log_text();
            const Image picture = shot ? *shot : app.d.picture(app.w);
            EXPECT_TRUE(ks_platform::window::write_png(picture, out / (name + ".png")));
        };
        // The pointer rests over no control (a tooltip would hide what lies under it).
        EXPECT_EQ(ks_test::program::xdotool({"mousemove", "--window", std::to_string(app.w), "720", "866"}), 0);
        keep(view.name);
        if (std::string_view(view.name) == "settings")
            for (const auto section : SECTIONS) {
                const auto [rx, ry] = ks_test::program::section_row(section, app.first.width, app.first.height);
                // The section's picture is taken once it holds still (settled).
                ks_test::program::click_and_see_change(app, rx, ry);
                keep("settings_" + std::to_string(static_cast<int>(section)));
            }
        EXPECT_TRUE(app.close());
        EXPECT_NE(f.log_text().find("the interface's language: " + code + " ("), std::string::npos) << f.log_text();
    }
}

INSTANTIATE_TEST_SUITE_P(Builtin, ProgramLanguages,
                         testing::Values("es", "pt-BR", "fr", "de", "it", "ja", "zh-CN", "ko"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
