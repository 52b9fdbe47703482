// The real program in each built-in language under Xvfb, started with the
// language setting at 1440 × 880 over a playlist of four tracks: the main
// window (toolbar, player, playlist) and a playlist row's menu, the DJ view
// with four decks loaded, the settings window on every section (clicked as
// a hand does), the MIDI mappings editor with the demonstration set-up, the
// machines rack, each machine with its effect chain (one with an own
// device), the live input console, the EQ window, the shortcuts and About
// windows, both sound editors, the devices panel on the master chain with
// each own device and the column menu.
// Each picture is kept in the tests' build folder under
// program_languages/<code>/ for a look; what a machine can tell is checked:
// every view was drawn in the language (its texts' language is the one
// set), no text was left untranslated (the program, told "untranslated",
// logs every text its language lacks as it is looked up or drawn, and
// every text of the program drawn without a lookup; the list is kept as
// untranslated.txt beside the pictures), and every picture is taken once
// no glyph shows as a box (the program logs the count of glyphs its fonts
// lacked in a frame), which must come. The check opens every combo,
// drop-down and context menu of each view in turn, so that their items are
// looked at too: each view's run logs how many it opened.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_radio_seat.hpp"
#include "program_still.hpp"
#include "radio_server_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace dlg = kestruneplayer::ui::dialogs;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::Running;

// What a view sets before the program starts, and what is done in it once
// its first picture is taken.
enum class Setup : std::uint8_t { None, Rack, Console, NoTracks };
enum class Then : std::uint8_t { Nothing, EverySection, RowMenu };

struct View {
    const char* name;
    const char* open;  // KS_DEV_OPEN's words besides "untranslated", or none
    Setup setup = Setup::None;
    Then then = Then::Nothing;
    // The view never holds still (the gate's playing step moves): its
    // picture is taken once no glyph shows as a box.
    bool moves = false;
};

const View VIEWS[] = {
    {"main", nullptr, Setup::None, Then::RowMenu},
    {"dj", "dj:4"},
    // The DJ view over an empty playlist: its drop zone in the low box.
    {"dj_empty", "dj:4", Setup::NoTracks},
    {"settings", "settings", Setup::None, Then::EverySection},
    {"midi", "midi:demo"},
    {"rack", "rack:demo", Setup::Rack},
    {"drum", "machine:drum:fx", Setup::Console},
    {"looper", "machine:loop,eq"},
    {"bass", "machine:bass:fx+"},
    {"synth", "machine:synth:fx,help"},
    {"seq", "machine:seq,about"},
    {"sound_bass", "sound-bass"},
    {"sound_synth", "sound-synth"},
    {"devices", "devices", Setup::None, Then::Nothing, true},
    {"columns", "columns"},
    // The Stems window without the tools: the lines that set them up.
    {"stems", "stems"},
};

// Every settings section after the first (Audio output), in list order.
std::vector<dlg::SettingsSection> later_sections() {
    std::vector<dlg::SettingsSection> out;
    for (std::size_t n = 1; n < dlg::SECTION_COUNT; ++n) out.push_back(*dlg::section_number(n));
    return out;
}

// The texts the program logged as untranslated: (code, English, where).
struct Left {
    std::string code;
    std::string english;
    std::string where;
};
std::vector<Left> untranslated(const std::string& log) {
    std::vector<Left> out;
    constexpr std::string_view MARK = "untranslated text: ";
    for (std::size_t at = log.find(MARK); at != std::string::npos; at = log.find(MARK, at + 1)) {
        const std::size_t from = at + MARK.size();
        const std::size_t eol = std::min(log.find('\n', from), log.size());
        const std::string line = log.substr(from, eol - from);
        const std::size_t t1 = line.find('\t');
        const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        out.push_back({line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
    }
    return out;
}

// How many popups the check of texts left untranslated opened, as the
// program logs it at exit (-1: not logged).
long popups_opened(const std::string& log) {
    static const std::regex line(R"(the check of texts left untranslated opened (\d+) popups)");
    std::smatch m;
    return std::regex_search(log, m, line) ? std::stol(m[1]) : -1;
}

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

// The picture of a window that keeps moving, once no glyph shows as a box
// (the program's last logged count is 0); none when boxes stay.
std::optional<Image> without_boxes(const Running& app, const Folder& f) {
    const auto clear = [&] {
        const auto counts = boxed_counts(f.log_text());
        return !counts.empty() && counts.back().second == 0;
    };
    if (!ks_test::wait_until(clear, std::chrono::seconds(30))) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Image shot = app.d.picture(app.w);
    return clear() ? std::optional<Image>(shot) : std::nullopt;
}

class ProgramLanguages : public testing::TestWithParam<const char*> {};

TEST_P(ProgramLanguages, EveryViewIsDrawnInTheLanguageWithoutBoxesOrUntranslatedTexts) {
    const std::string code = GetParam();
    const fs::path out = ks_test::binary_dir() / "program_languages" / code;
    fs::create_directories(out);
    ks_test::Xvfb x(1440, 880);
    ASSERT_TRUE(x.ok()) << x.error();
    ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
    ks_test::EnvVar log_level{"KS_LOG", "info,kestruneplayer::glyphs=debug"};
    std::vector<Left> left;
    long total_popups = 0;
    for (const View& view : VIEWS) {
        SCOPED_TRACE(view.name);
        Folder f;
        std::vector<fs::path> songs;
        for (int i = 0; i < (view.setup == Setup::NoTracks ? 0 : 4); ++i) {
            songs.push_back(f.dir.path() / "music" / ("Track " + std::to_string(i + 1) + ".wav"));
            const auto made = ks_test::fixture_copy(
                "sox -n -r 44100 -c 2 {out} synth 20 sine " + std::to_string(110 * (i + 1)) + " vol 0.3", songs.back());
            ASSERT_TRUE(made) << made.error();
        }
        if (!songs.empty()) {
            ASSERT_TRUE(ks_test::program::last_run_with(f, songs));
        }
        ks_core::settings::Settings settings;
        settings.ui.language = code;
        settings.dj.decks = 4;
        if (view.setup == Setup::Rack) {
            settings.rack.open = true;
            settings.ui.main_view = ks_core::settings::PanelKey::Rack;
        }
        if (view.setup == Setup::Console) {
            settings.inputs.panel = true;
            settings.inputs.panel_height = 480.0f;
            for (std::size_t k = 0; k < 2; ++k) {
                settings.inputs.slots[k].used = true;
                settings.inputs.slots[k].name = k == 0 ? "Mic 1" : "Keys";
            }
        }
        fs::create_directories(f.data());
        ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
        const std::string words = view.open ? std::string("untranslated,") + view.open : "untranslated";
        ks_test::EnvVar open{"KS_DEV_OPEN", words.c_str()};
        Running app(x.display());
        ASSERT_TRUE(app.ok()) << f.log_text();
        const auto keep = [&](const std::string& name) {
            const std::optional<Image> shot = view.moves ? without_boxes(app, f) : settled(app, f);
            EXPECT_TRUE(shot) << name << ": glyphs stay boxes\n" << f.log_text();
            const Image picture = shot ? *shot : app.d.picture(app.w);
            EXPECT_TRUE(ks_platform::window::write_png(picture, out / (name + ".png")));
        };
        // The pointer rests over no control (a tooltip would hide what lies under it).
        EXPECT_EQ(ks_test::program::xdotool({"mousemove", "--window", std::to_string(app.w), "720", "866"}), 0);
        keep(view.name);
        if (view.then == Then::EverySection)
            for (const auto section : later_sections()) {
                const auto [rx, ry] = ks_test::program::section_row(section, app.first.width, app.first.height);
                // The section's picture is taken once it holds still (settled).
                ks_test::program::click_and_see_change(app, rx, ry);
                keep("settings_" + std::to_string(static_cast<int>(section)));
            }
        if (view.then == Then::RowMenu) {
            // The first row's menu: a right click on it.
            const auto pal = ks_test::program::default_palette();
            ASSERT_TRUE(pal);
            const int below_player =
                static_cast<int>(ks_test::program::player_panel_bottom(app.first.width, app.first.height));
            const auto line = ks_test::program::first_line(app.first, 0, 300, pal->accent, below_player);
            ASSERT_TRUE(line) << "no active tab";
            const std::string w = std::to_string(app.w);
            EXPECT_EQ(ks_test::program::xdotool({"mousemove", "--window", w, "300", std::to_string(*line + 50)}), 0);
            const Image before = ks_test::program::still_picture(app);
            EXPECT_EQ(ks_test::program::xdotool({"click", "3"}), 0);
            EXPECT_TRUE(ks_test::wait_until(
                [&] { return ks_test::program::all_differing(before, app.d.picture(app.w)) > 0; },
                ks_test::program::PATIENCE))
                << "no row menu";
            keep("row_menu");
        }
        EXPECT_TRUE(app.close());
        EXPECT_NE(f.log_text().find("the interface's language: " + code + " ("), std::string::npos) << f.log_text();
        // The check opened the view's combos and menus to look inside them.
        const long popups = popups_opened(f.log_text());
        EXPECT_GE(popups, 0) << view.name << ": the check logged no count of popups";
        if (view.then == Then::RowMenu) {
            EXPECT_GT(popups, 10) << view.name;
        }
        if (view.then == Then::EverySection) {
            EXPECT_GT(popups, 100) << view.name;
        }
        total_popups += std::max(popups, 0L);
        for (Left& l : untranslated(f.log_text())) {
            l.where = std::string(view.name) + ": " + l.where;
            left.push_back(std::move(l));
        }
    }
    // Each text once, with the first place it was found in; kept beside the
    // pictures for the translator.
    std::vector<Left> once;
    for (Left& l : left)
        if (std::none_of(once.begin(), once.end(), [&](const Left& o) { return o.english == l.english; }))
            once.push_back(std::move(l));
    std::string listed;
    for (const Left& l : once) listed += l.code + "\t" + l.english + "\t" + l.where + "\n";
    {
        std::ofstream file(out / "untranslated.txt", std::ios::trunc);
        file << listed;
    }
    std::ofstream(out / "popups.txt", std::ios::trunc) << total_popups << " popups opened\n";
    EXPECT_TRUE(once.empty()) << once.size() << " texts are shown in English in " << code
                              << " (text, where it was drawn):\n" << listed;
}

// The Radio menu off the air, the station on the air through the tests'
// radio server with its chat asking for the host's age, and the menu again
// on the air, in each built-in language: every picture is kept in
// program_languages/<code>/ (radio_menu.png, chat_age.png,
// radio_menu_on_air.png) and no text is left untranslated (the list is kept
// as untranslated_radio.txt beside them).
TEST_P(ProgramLanguages, TheRadioMenuAndTheChatsAgeCheckAreInTheLanguage) {
    namespace i18n = kestruneplayer::i18n;
    const std::string code = GetParam();
    const fs::path out = ks_test::binary_dir() / "program_languages" / code;
    fs::create_directories(out);
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    ks_test::EnvVar loopback{"KS_REMOTE_LOOPBACK", "1"};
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
    settings.radio.server = server.address;
    settings.radio.name = "Xvfb FM";
    settings.radio.is_public = true;
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    ks_test::EnvVar open{"KS_DEV_OPEN", "untranslated"};
    Running app(x.display());
    ASSERT_TRUE(app.ok()) << f.log_text();
    ASSERT_TRUE(settled(app, f)) << "boxes at start\n" << f.log_text();

    // The Radio button is found by its width in the program's language.
    ks_core::text::set_translator(&i18n::translate);
    const i18n::Language* kept = &i18n::active_language();
    const i18n::Language* language = i18n::resolve_setting(code);
    ASSERT_NE(language, nullptr);
    i18n::set_active_language(language);
    ks_test::program::Seat seat(app, x.display());
    seat.font_hint = language->font;
    const auto keep = [&](const std::string& name) {
        const std::optional<Image> shot = settled(app, f);
        EXPECT_TRUE(shot) << name << ": glyphs stay boxes\n" << f.log_text();
        EXPECT_TRUE(ks_platform::window::write_png(shot ? *shot : app.d.picture(app.w), out / (name + ".png")));
    };

    const auto menu = seat.open_menu();
    ASSERT_TRUE(menu) << "no Radio menu";
    keep("radio_menu");
    const auto rows = seat.entries(*menu);
    // Go on the air, Listen by code, Look for stations.
    ASSERT_GE(rows.size(), 3u);
    seat.click(menu->min.x + 30.0f, rows[0]);
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            const auto listed = ks_stream::radio::list_stations(*kestruneplayer::radio::web_http(), server.address);
            return listed && !listed->empty() && (*listed)[0].name == "Xvfb FM";
        },
        ks_test::program::PATIENCE, ks_test::ASK_SERVER_EVERY))
        << "not on the air: " << f.log_text();
    // The chat panel comes with the station, asking for the host's age.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    seat.move(720.0f, 866.0f);
    keep("chat_age");
    ASSERT_TRUE(seat.open_menu()) << "no Radio menu on the air";
    keep("radio_menu_on_air");
    seat.here();
    EXPECT_EQ(ks_test::program::xdotool({"key", "Escape"}), 0);
    i18n::set_active_language(kept);
    EXPECT_TRUE(app.close());

    std::string listed;
    for (const Left& l : untranslated(f.log_text())) listed += l.code + "\t" + l.english + "\t" + l.where + "\n";
    std::ofstream(out / "untranslated_radio.txt", std::ios::trunc) << listed;
    EXPECT_TRUE(listed.empty()) << "shown in English in " << code << " (text, where it was drawn):\n" << listed;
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
