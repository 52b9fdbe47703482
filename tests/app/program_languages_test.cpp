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

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// Where two pictures of one field differ (its text): the box of the pixels
// in [x0, x1) × [y0, y1) that differ, and the share of inked pixels in it
// that only one of them has, ink being what stands out from the field's
// ground just right of the box.
struct TextDifference {
    int left = 0;
    int right = 0;
    double share = 0.0;
};
std::optional<TextDifference> text_difference(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    int lx = x1, ly = y1, hx = -1, hy = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = a.pixel(x, y);
            const std::uint8_t* q = b.pixel(x, y);
            if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) continue;
            lx = std::min(lx, x);
            ly = std::min(ly, y);
            hx = std::max(hx, x);
            hy = std::max(hy, y);
        }
    if (hx < 0) return std::nullopt;
    const int gx = std::min(hx + 4, x1 - 1);
    int either = 0;
    int one = 0;
    for (int y = ly; y <= hy; ++y)
        for (int x = lx; x <= hx; ++x) {
            const auto inked = [&](const Image& i) {
                const std::uint8_t* g = i.pixel(gx, y);
                const std::uint8_t* p = i.pixel(x, y);
                return std::abs(p[0] - g[0]) + std::abs(p[1] - g[1]) + std::abs(p[2] - g[2]) > 90;
            };
            const bool ia = inked(a);
            const bool ib = inked(b);
            either += ia || ib;
            one += ia != ib;
        }
    return TextDifference{lx, hx + 1, either == 0 ? 0.0 : static_cast<double>(one) / either};
}

// Characters outside the fonts typed into the playlist's search, as a hand
// types them, in the interfaces whose fonts lack them (猫 and 電 are in no
// Chinese or Korean common set): the frame that finds them draws boxes,
// the next ones their glyphs, and the field then looks nothing like the
// same field holding two characters no font has. The pictures are kept in
// program_languages/<code>/ as typed.png and boxed.png.
class ProgramTypedGlyphs : public testing::TestWithParam<const char*> {};

TEST_P(ProgramTypedGlyphs, CharactersTypedIntoTheSearchAreDrawnNotBoxed) {
    const std::string code = GetParam();
    const fs::path out = ks_test::binary_dir() / "program_languages" / code;
    fs::create_directories(out);
    ks_test::Xvfb x(1440, 880);
    ASSERT_TRUE(x.ok()) << x.error();
    ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
    ks_test::EnvVar log_level{"KS_LOG", "info,kestruneplayer::glyphs=debug"};
    Folder f;
    const fs::path song = f.dir.path() / "music" / "Tone.wav";
    ASSERT_TRUE(ks_test::fixture_copy("sox -n -r 44100 -c 2 {out} synth 5 sine 220 vol 0.3", song));
    ASSERT_TRUE(ks_test::program::last_run_with(f, {song}));
    ks_core::settings::Settings settings;
    settings.ui.language = code;
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    Running app(x.display());
    ASSERT_TRUE(app.ok()) << f.log_text();
    ASSERT_TRUE(settled(app, f)) << "boxes at start\n" << f.log_text();

    // The field lies at the right end of the tab strip, above the table.
    const auto pal = ks_test::program::default_palette();
    ASSERT_TRUE(pal);
    const int below_player =
        static_cast<int>(ks_test::program::player_panel_bottom(app.first.width, app.first.height));
    const auto line = ks_test::program::first_line(app.first, 0, 300, pal->accent, below_player);
    ASSERT_TRUE(line) << "no active tab";
    const int x0 = app.first.width - 300;
    const int x1 = app.first.width - 4;
    const int y0 = *line - 28;
    const int y1 = *line + 2;

    const std::string w = std::to_string(app.w);
    ASSERT_EQ(ks_test::program::xdotool({"windowfocus", "--sync", w}), 0);
    ASSERT_EQ(ks_test::program::xdotool({"key", "ctrl+f"}), 0);
    const std::size_t logged = boxed_counts(f.log_text()).size();
    ASSERT_EQ(ks_test::program::xdotool({"type", "--delay", "150", "\u732B\u96FB"}), 0);  // 猫電
    // A frame drew them as boxes, and a later one without any.
    const auto boxed_then_drawn = [&] {
        const auto counts = boxed_counts(f.log_text());
        bool boxed = false;
        for (std::size_t i = logged; i < counts.size(); ++i) boxed = boxed || counts[i].second > 0;
        return boxed && counts.back().second == 0;
    };
    ASSERT_TRUE(ks_test::wait_until(boxed_then_drawn, std::chrono::seconds(30))) << f.log_text();
    const Image typed = app.d.picture(app.w);
    EXPECT_TRUE(ks_platform::window::write_png(typed, out / "typed.png"));

    // The same field with two characters no font has (unassigned code
    // points): boxes, which stay.
    ASSERT_EQ(ks_test::program::xdotool({"key", "ctrl+a"}), 0);
    ASSERT_EQ(ks_test::program::xdotool({"type", "--delay", "150", "\u0378\u0379"}), 0);
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const auto counts = boxed_counts(f.log_text());
            return !counts.empty() && counts.back().second == 2;
        },
        std::chrono::seconds(30)))
        << f.log_text();
    const Image boxed = app.d.picture(app.w);
    EXPECT_TRUE(ks_platform::window::write_png(boxed, out / "boxed.png"));
    // Two characters of the body size, a line of text, and no likeness.
    const auto text = text_difference(typed, boxed, x0, y0, x1, y1);
    ASSERT_TRUE(text) << "the field did not change";
    EXPECT_GT(text->right - text->left, 14);
    EXPECT_LT(text->right - text->left, 60);
    EXPECT_GT(text->share, 0.4) << "the typed characters look like boxes; see " << (out / "typed.png");
    EXPECT_TRUE(app.close());
}

INSTANTIATE_TEST_SUITE_P(Interfaces, ProgramTypedGlyphs, testing::Values("en", "zh-CN", "ko"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Builtin, ProgramLanguages,
                         testing::Values("es", "pt-BR", "fr", "de", "it", "ja", "zh-CN", "ko"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
