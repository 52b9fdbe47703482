// Palette, built-in themes, colour primitives, the grey theme, ImGui's
// style and the derived colours, against the figures the look is defined by.

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/ui_fixture.hpp"
#include "core/settings/enum_keys.hpp"
#include "core/settings/records/ui_settings.hpp"

namespace theme = kestruneplayer::ui::theme;
using theme::Colour;
using theme::Palette;

namespace {

// value() throws on text that does not parse, so a mistyped literal ends the test instead of being
// compared as some other colour.
Colour hex(const char* text) {
    return theme::parse_hex_colour(text).value();
}

// Alpha is appended only when it is not 255, as in "#3F3F3F/69". An expected text without a slash
// therefore also checks that the colour is opaque.
std::string text_of(Colour c) {
    std::string s = theme::hex_colour_text(c);
    if (c.a != 255) s += "/" + std::to_string(c.a);
    return s;
}

// Returns a reference into the built-in table itself; the loop variable has to stay a reference
// too, or the result would point at a dead copy. An unknown name throws, which fails the calling
// test.
const Palette& built_in(std::string_view name) {
    for (const auto& t : theme::BUILT_IN_THEMES)
        if (t.name == name) return t.palette;
    throw std::runtime_error("no theme");
}

// One expected theme. The colours are kept as one string of words separated by spaces, in the
// order noted beside the field, and the style is the settings key of the wave style.
struct ThemeRow {
    const char* name;
    bool dark;
    const char* colours;  // bg panel panel_hi line text text_dim accent playhead danger ok wave_low
                          // wave_mid wave_high
    const char* style;
};

// Rows are matched to the built-in themes by index, so their order counts as much as their
// content. Adjacent literals are joined without a separator: the space that ends the first piece
// keeps wave_low and wave_mid from running into one word.
const ThemeRow THEME_ROWS[] = {
    {"Midnight", true,
     "#111111 #1A1A1A #242424 #2E2E2E #E8E8E8 #909090 #F5A524 #3FD0E0 #E5484D #3CC86E #E84E3A "
     "#4CC76A #55A4FF",
     "bands"},
    {"Graphite", true,
     "#161616 #222222 #2E2E2E #3A3A3A #EDEDED #9A9A9A #FF9F1C #FFFFFF #F2545B #58C77A #FF7F11 "
     "#FFD166 #BFD7FF",
     "bands"},
    {"Deep Ocean", true,
     "#0A0E14 #111822 #1A2330 #243041 #E3ECF7 #7F93AD #2F9BFF #FF5470 #FF5470 #3DDC97 #1C5BFF "
     "#FF9E2C #F2F6FF",
     "bands"},
    {"Booth", true,
     "#0F0F0F #181818 #232323 #303030 #F2F2F2 #8F8F8F #1EC8FF #FF3B30 #FF3B30 #34C759 #FF3B30 "
     "#34C759 #0A84FF",
     "bands"},
    {"Nord", true,
     "#2B303B #2E3440 #3B4252 #434C5E #ECEFF4 #A3ABB9 #88C0D0 #EBCB8B #BF616A #A3BE8C #BF616A "
     "#A3BE8C #81A1C1",
     "bands"},
    {"Dracula", true,
     "#1E1F29 #282A36 #343746 #44475A #F8F8F2 #9AA0C3 #FF79C6 #8BE9FD #FF5555 #50FA7B #FF5555 "
     "#50FA7B #8BE9FD",
     "bands"},
    {"Solarized", true,
     "#00252E #002B36 #073642 #0E4A57 #EEE8D5 #93A1A1 #B58900 #2AA198 #DC322F #859900 #CB4B16 "
     "#859900 #268BD2",
     "bands"},
    {"Neon", true,
     "#07070C #101018 #191926 #262638 #F4F4FF #8C8CB3 #FF2BD6 #00F0FF #FF2B6D #7CFF00 #FF2B6D "
     "#7CFF00 #00C8FF",
     "bands"},
    {"Ember", true,
     "#120D0A #1B1410 #261C16 #352820 #FFF1E6 #B39A88 #FF6B35 #FFD166 #EF476F #06D6A0 #FF6B35 "
     "#FFD166 #FFF1D0",
     "bands"},
    {"Forest", true,
     "#0D1210 #141B18 #1D2622 #28342E #E6F0EA #8DA398 #9BE15D #F2C14E #E4572E #00E6A8 #E4572E "
     "#9BE15D #48CAE4",
     "bands"},
    {"Mono", true,
     "#101010 #1A1A1A #252525 #333333 #EEEEEE #8F8F8F #FFFFFF #FF4D4D #FF4D4D #BBBBBB #8A8A8A "
     "#BDBDBD #F2F2F2",
     "bands"},
    {"Daylight", false,
     "#EBEBEB #F7F7F7 #FFFFFF #D6D6D6 #1E1E1E #626262 #D97706 #0891B2 #D7263D #2F9E44 #D9480F "
     "#2F9E44 #1971C2",
     "bands"},
    {"Tokyo Night", true,
     "#16161E #1A1B26 #24283B #2F334D #C0CAF5 #7A82A8 #7AA2F7 #FF9E64 #F7768E #9ECE6A #F7768E "
     "#9ECE6A #7DCFFF",
     "bands"},
    {"Gruvbox", true,
     "#1D2021 #282828 #32302F #3C3836 #EBDBB2 #A89984 #FABD2F #83A598 #FB4934 #B8BB26 #FB4934 "
     "#B8BB26 #83A598",
     "bands"},
    {"Catppuccin", true,
     "#11111B #1E1E2E #313244 #45475A #CDD6F4 #9399B2 #CBA6F7 #F9E2AF #F38BA8 #A6E3A1 #F38BA8 "
     "#A6E3A1 #89B4FA",
     "bands"},
    {"Rose Pine", true,
     "#191724 #1F1D2E #26233A #393552 #E0DEF4 #908CAA #EBBCBA #9CCFD8 #EB6F92 #F6C177 #EB6F92 "
     "#F6C177 #9CCFD8",
     "bands"},
    {"Synthwave", true,
     "#0D0221 #150734 #1F0D45 #2E1A5C #F8EFFF #9A86C4 #FF2E97 #00F0FF #FF3864 #2DE2E6 #FF2E97 "
     "#F6019D #2DE2E6",
     "outline"},
    {"Matrix", true,
     "#020A04 #061208 #0B1F0F #123018 #C8FFD4 #5FA372 #00FF66 #E8FFE8 #FF3B3B #00FF66 #0B6623 "
     "#00B347 #00FF66",
     "bars"},
    {"Ice", true,
     "#0B1218 #111B24 #182633 #223344 #EAF6FF #89A3B8 #7FDBFF #FFFFFF #FF6B6B #7FFFD4 #2E6F9E "
     "#7FDBFF #EAF6FF",
     "rgb"},
    {"Sunset", true,
     "#140B12 #1E1019 #2A1623 #3A2031 #FFEDE6 #B38A98 #FF7A59 #FFD166 #FF4D6D #7BD389 #9B2D6B "
     "#FF7A59 #FFD166",
     "rgb"},
    {"Vinyl", true,
     "#17120E #211A14 #2C231B #3D3126 #F3E7D3 #AA9580 #E0A458 #F3E7D3 #D9534F #8FB573 #8C4A2F "
     "#C8803A #F0D9A8",
     "solid"},
    {"Paper", false,
     "#F2F0EB #FAF9F6 #FFFFFF #DAD6CC #1A1A1A #6B6B6B #1A1A1A #E03E2D #E03E2D #2F9E44 #9A9A9A "
     "#5E5E5E #1A1A1A",
     "bars"},
};

}  // namespace

TEST(Palette, TheBuiltInThemesInListOrder) {
    // An ASSERT, because the loop indexes both tables with one counter and would read past the end
    // of THEME_ROWS if it were the shorter.
    ASSERT_EQ(std::size(THEME_ROWS), theme::BUILT_IN_THEMES.size());
    for (std::size_t i = 0; i < theme::BUILT_IN_THEMES.size(); ++i) {
        const auto& row = THEME_ROWS[i];
        const auto& t = theme::BUILT_IN_THEMES[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(t.name, row.name);
        const Palette& p = t.palette;
        EXPECT_EQ(p.dark, row.dark);
        EXPECT_EQ(ks_core::settings::key_of(p.wave_style), row.style);
        std::istringstream in(row.colours);
        // This order must be the one in which ThemeRow lists its colours, since each step takes
        // the next word of the row.
        for (Colour c : {p.bg, p.panel, p.panel_hi, p.line, p.text, p.text_dim, p.accent,
                         p.playhead, p.danger, p.ok, p.wave_low, p.wave_mid, p.wave_high}) {
            // Declared inside the loop so that it starts empty each time: a row with too few
            // colours then compares against "" and fails, rather than reusing the previous word.
            std::string word;
            in >> word;
            EXPECT_EQ(text_of(c), word);
        }
    }
}

TEST(Palette, ReservedNamesAreTheBuiltInsAndMonoCustomByteForByte) {
    for (const auto& t : theme::BUILT_IN_THEMES) EXPECT_TRUE(theme::is_reserved_theme_name(t.name));
    EXPECT_TRUE(theme::is_reserved_theme_name("Mono Custom"));
    // A difference in case alone, or one trailing space, is enough to make a name count as not
    // reserved.
    EXPECT_FALSE(theme::is_reserved_theme_name("midnight"));
    EXPECT_FALSE(theme::is_reserved_theme_name("Midnight "));
    EXPECT_FALSE(theme::is_reserved_theme_name(""));
}

TEST(Palette, TheActivePaletteStartsAsMidnightAndIsReplacedWhole) {
    // The active palette is shared by the whole test program, so this holds only while the tests
    // that ran before have put Midnight back.
    EXPECT_EQ(theme::active_palette(), theme::midnight());
    theme::ACTIVE_PALETTE.replace(built_in("Paper"));
    EXPECT_EQ(theme::active_palette(), built_in("Paper"));
    EXPECT_EQ(theme::accent(), hex("#1A1A1A"));
    // Put back for the tests that follow. The checks above are EXPECTs, so a failing one still
    // lets the test reach this line.
    theme::ACTIVE_PALETTE.replace(theme::midnight());
}

// A palette read stays what it was when read, on this thread or another
// one reading while the UI thread replaces it; equal palettes are kept once.
TEST(Palette, AReadPaletteStaysAsReadWhileOthersArePutInForce) {
    // Held as a reference on purpose: the comparison after the replacement shows that the object
    // it refers to was neither overwritten nor released.
    const theme::Palette& before = theme::active_palette();
    // A copy with one colour changed, so that it equals none of the built-in palettes and has to
    // be stored as a new one.
    theme::Palette edited = built_in("Vinyl");
    edited.accent = hex("#123456");
    theme::ACTIVE_PALETTE.replace(edited);
    EXPECT_EQ(before, theme::midnight());
    const theme::Palette& first = theme::active_palette();
    EXPECT_EQ(first, edited);
    theme::ACTIVE_PALETTE.replace(built_in("Paper"));
    EXPECT_EQ(first, edited);
    theme::ACTIVE_PALETTE.replace(edited);
    // Compares addresses, not values: putting an equal palette in force again must lead back to
    // the object stored the first time.
    EXPECT_EQ(&theme::active_palette(), &first);

    std::atomic<bool> done{false};
    // Reads without a lock of its own while the main thread replaces the palette. The copy must
    // equal one whole palette; a mixture of two would match none of the three.
    std::thread reader([&] {
        while (!done.load()) {
            const theme::Palette& p = theme::active_palette();
            const theme::Palette copy = p;
            EXPECT_TRUE(copy == theme::midnight() || copy == edited || copy == built_in("Paper"));
        }
    });
    // Even steps put Paper in force and odd ones the edited palette, so the reader meets both.
    // Since equal palettes are kept once, 2000 replacements still use only two stored objects.
    for (int i = 0; i < 2000; ++i) theme::ACTIVE_PALETTE.replace(i % 2 ? edited : built_in("Paper"));
    // Set before the join, which would otherwise wait for ever on the reader's loop. The join in
    // turn has to come before `edited` and `done` go out of scope, because the thread holds both
    // by reference.
    done = true;
    reader.join();
    theme::ACTIVE_PALETTE.replace(theme::midnight());
    EXPECT_EQ(theme::active_palette(), theme::midnight());
}

// t is the share of the second colour, with each channel rounded to the nearest value. For #242424
// to #E8E8E8 at 0.07: 36 + 196 * 0.07 = 49.72, which gives 50, or #32.
TEST(Palette, Mix) {
    struct Case {
        const char* a;
        const char* b;
        float t;
        const char* want;
    };
    const Case cases[] = {
        {"#000000", "#FFFFFF", 0.5f, "#808080"},  // 127.5 rounds up
        {"#000000", "#FFFFFF", 0.0f, "#000000"},
        {"#000000", "#FFFFFF", 1.0f, "#FFFFFF"},
        {"#FFFFFF", "#000000", 0.5f, "#808080"},  // 127.5 again, from above
        {"#242424", "#E8E8E8", 0.07f, "#323232"},
        {"#000000", "#FFFFFF", 2.0f, "#FFFFFF"},   // clamped
        {"#FFFFFF", "#000000", -1.0f, "#FFFFFF"},  // clamped
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(theme::mix(hex(c.a), hex(c.b), c.t)), c.want);
    // The result is opaque whatever the inputs' alpha.
    EXPECT_EQ(theme::mix({10, 10, 10, 0}, {20, 20, 20, 7}, 0.5f).a, 255);
}

TEST(Palette, Fade) {
    EXPECT_EQ(text_of(theme::fade(hex("#E8E8E8"), 0.27f)), "#3F3F3F/69");
    EXPECT_EQ(text_of(theme::fade(hex("#F5A524"), 0.18f)), "#2C1E06/46");
    EXPECT_EQ(theme::fade(hex("#FFFFFF"), 0.0f), Colour::transparent());
    EXPECT_EQ(theme::fade(hex("#123456"), 1.0f), hex("#123456"));
    // The factor is not limited to 1; it is each channel that stops at 255. Here 128 * 3 = 384
    // becomes 255, where a limited factor would have left #808080.
    EXPECT_EQ(theme::fade(hex("#808080"), 3.0f), (Colour{255, 255, 255, 255}));
}

TEST(Palette, ParseHexColour) {
    struct Case {
        const char* text;
        std::optional<Colour> want;
    };
    // White space is dropped at both ends only, then leading number signs, even two of them. What
    // remains must be exactly six hex digits: there is no three-digit short form, and a space
    // after the sign or between digits is refused.
    const Case cases[] = {
        {"  #1a2B3c  ", Colour::hex(0x1A2B3C)},
        {"##FFFFFF", Colour::hex(0xFFFFFF)},
        {"A1B2C3", Colour::hex(0xA1B2C3)},
        {"\u00A0#a1b2c3\u2003", Colour::hex(0xA1B2C3)},  // Unicode white space
        {"#FFF", std::nullopt},
        {"#FFFFFFF", std::nullopt},
        {"#GG0000", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"# FFFFFF", std::nullopt},
        {"#FF FFFF", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(theme::parse_hex_colour(c.text), c.want) << c.text;
}

TEST(Palette, MonoCustom) {
    using ks_core::settings::MonoTheme;
    using ks_core::settings::WaveStyle;
    // Joins the six background and text tones into one string, so that a failure shows the whole
    // set at once.
    auto greys = [](const Palette& p) {
        return text_of(p.bg) + " " + text_of(p.panel) + " " + text_of(p.panel_hi) + " " +
               text_of(p.line) + " " + text_of(p.text) + " " + text_of(p.text_dim);
    };
    // The same six greys as the built-in Mono theme.
    const std::string dark_greys = "#101010 #1A1A1A #252525 #333333 #EEEEEE #8F8F8F";
    // The tint is pure red, so any trace of it would show. A negative strength has to act as 0 and
    // not push the greys the opposite way.
    for (float amount : {0.0f, -0.5f}) {
        MonoTheme m;
        m.tint = "#FF0000";
        m.tint_amount = amount;
        EXPECT_EQ(greys(theme::palette_from_mono(m)), dark_greys) << amount;
    }

    // A tint that is not a colour, at full strength.
    MonoTheme m;
    m.tint = "blue";
    m.tint_amount = 1.0f;
    m.wave = "nope";
    m.accent = "#00FF00";
    m.playhead = "";
    m.style = WaveStyle::Bars;
    Palette p = theme::palette_from_mono(m);
    // The greys lean slightly to blue: bg is 15, 16, 17 instead of Mono's 16, 16, 16. Unreadable
    // tint text therefore falls back on a cool default tint and does not switch tinting off.
    EXPECT_EQ(greys(p), "#0F1011 #191A1B #242527 #313336 #E6EFF4 #8A9098");
    EXPECT_EQ(text_of(p.wave_high), "#E6E6E6");
    // The lower bands agree with mixing the background towards wave_high, here by 45 %: 15 + 215 *
    // 0.45 = 111.75 gives #70 for red, and 17 + 213 * 0.45 = 112.85 gives #71 for blue. That is
    // how the tint of bg shows in this band.
    EXPECT_EQ(text_of(p.wave_low), "#707071");
    EXPECT_EQ(text_of(p.wave_mid), "#AAAAAA");
    EXPECT_EQ(text_of(p.accent), "#00FF00");
    EXPECT_EQ(text_of(p.playhead), "#FF4D4D");
    EXPECT_EQ(text_of(p.danger), "#FF4D4D");
    EXPECT_EQ(text_of(p.ok), "#BBBBBB");
    EXPECT_EQ(p.wave_style, WaveStyle::Bars);
    EXPECT_TRUE(p.dark);
    // Amounts above 1 act as 1.
    m.tint_amount = 7.0f;
    // Compares whole palettes, so it has to run before the accent is changed below.
    EXPECT_EQ(theme::palette_from_mono(m), p);

    // An accent that is no colour text is the usual white; one without its
    // number sign is the colour all the same.
    m.accent = "orange";
    EXPECT_EQ(text_of(theme::palette_from_mono(m).accent), "#FFFFFF");
    m.accent = "ff8800";
    EXPECT_EQ(text_of(theme::palette_from_mono(m).accent), "#FF8800");

    // Light: the light grey levels, and green for good states.
    MonoTheme light;
    light.light = true;
    // Strength 0 keeps the tint out, so the light grey levels are compared as they are.
    light.tint_amount = 0.0f;
    p = theme::palette_from_mono(light);
    EXPECT_EQ(greys(p), "#EDEDED #F7F7F7 #FFFFFF #D0D0D0 #161616 #5E5E5E");
    EXPECT_EQ(text_of(p.ok), "#2F9E44");
    EXPECT_FALSE(p.dark);
}

TEST(Palette, ImGuiStyleTakesThePaletteColours) {
    ks_test::UiFixture ui;
    // Reads a style colour back as 8-bit channels. ImGui holds it as floats and packs it with red
    // in the lowest byte, so #57411D arrives as 0xFF1D4157.
    auto colour = [](ImGuiCol c) {
        const ImU32 packed = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[c]);
        return Colour{static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                      static_cast<std::uint8_t>(packed >> 16),
                      static_cast<std::uint8_t>(packed >> 24)};
    };
    theme::apply_visuals(ui.ctx(), theme::midnight());
    // The figures agree with panel mixed 28 % towards the accent: for red, 26 + 219 * 0.28 = 87.3,
    // which is #57.
    EXPECT_EQ(text_of(colour(ImGuiCol_Header)), "#57411D");         // selection fill
    EXPECT_EQ(text_of(colour(ImGuiCol_ButtonHovered)), "#323232");  // hovered
    // These agree with panel_hi mixed 35 % towards the accent. Blue stays at #24 because both
    // colours have the same value there.
    EXPECT_EQ(text_of(colour(ImGuiCol_ButtonActive)), "#6D5124");   // active
    EXPECT_EQ(text_of(colour(ImGuiCol_TableRowBgAlt)), "#1F1F1F");  // faint background
    EXPECT_EQ(text_of(colour(ImGuiCol_Text)), "#E8E8E8");
    EXPECT_EQ(text_of(colour(ImGuiCol_WindowBg)), "#1A1A1A");
    EXPECT_EQ(text_of(colour(ImGuiCol_Button)), "#242424");
    EXPECT_EQ(text_of(colour(ImGuiCol_FrameBg)), "#111111");
    EXPECT_EQ(text_of(colour(ImGuiCol_Border)), "#2E2E2E");
    EXPECT_EQ(ImGui::GetStyle().FrameBorderSize, 1.0f);
    // The link colour is kept in the context's visuals and not in ImGui's style; for Midnight it
    // equals the playhead colour.
    EXPECT_EQ(text_of(ui.ctx().visuals().link), "#3FD0E0");

    // A light theme starts from ImGui's light style: a colour not
    // overridden is the light one.
    theme::apply_visuals(ui.ctx(), built_in("Daylight"));
    EXPECT_EQ(text_of(colour(ImGuiCol_WindowBg)), "#F7F7F7");
    ImGuiStyle light;
    ImGui::StyleColorsLight(&light);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_PlotLines].x, light.Colors[ImGuiCol_PlotLines].x);
}

TEST(Colours, DerivedFromMidnight) {
    const Palette& p = theme::midnight();
    EXPECT_EQ(text_of(theme::muted_text(p)), "#555555");
    EXPECT_EQ(text_of(theme::hover_fill(p)), "#323232");
    EXPECT_EQ(text_of(theme::sunken_fill(p)), "#151515");
    EXPECT_EQ(text_of(theme::well_colour(p)), "#060606");
    // The same figures as in the Fade test: text at 0.27, then accent at 0.18. The ghost text
    // agrees with a factor of 0.1, as 23.2 gives #17 and 25.5 gives 26.
    EXPECT_EQ(text_of(theme::text_faint(p)), "#3F3F3F/69");
    EXPECT_EQ(text_of(theme::dim_accent(p)), "#2C1E06/46");
    EXPECT_EQ(text_of(theme::text_ghost(p)), "#171717/26");
    const theme::Tint t = theme::tinted_fill(p, hex("#3CC86E"));
    EXPECT_EQ(t.fill, theme::mix(p.panel_hi, hex("#3CC86E"), 0.14f));
    EXPECT_EQ(t.stroke, theme::mix(p.line, hex("#3CC86E"), 0.55f));
    // The hover colour starts from the hover fill #323232, not from panel_hi, and takes more of
    // the tint than the resting fill does: 0.24 against 0.14.
    EXPECT_EQ(t.hover, theme::mix(hex("#323232"), hex("#3CC86E"), 0.24f));
    // The no-argument helpers read the active palette.
    EXPECT_EQ(theme::muted_text(), hex("#555555"));
}

TEST(Colours, WellOfALightTheme) {
    // Daylight's bg sums to 705: a light well.
    EXPECT_EQ(text_of(theme::well_colour(built_in("Daylight"))), "#E1E1E1");
}

TEST(Colours, DeckColours) {
    const Palette& m = theme::midnight();
    // These are Midnight's ok, accent and playhead colours, with the playhead colour once more for
    // the fourth index.
    const char* midnight[] = {"#3CC86E", "#F5A524", "#3FD0E0", "#3FD0E0"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(text_of(theme::deck_colour(m, i)), midnight[i]);
    const Palette& mono = built_in("Mono");
    // Mono's own ok colour, the grey #BBBBBB, does not appear: the sequence starts at the accent,
    // goes on to the playhead and returns to the accent.
    const char* grey[] = {"#FFFFFF", "#FF4D4D", "#FFFFFF"};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(text_of(theme::deck_colour(mono, i)), grey[i]);
}

TEST(Colours, KeyColours) {
    const Palette& dark = theme::midnight();
    // The hue follows the circle of fifths: C major lies near 11 degrees, G, one fifth on, near
    // 41, and A, three fifths on, near 98.
    EXPECT_EQ(text_of(theme::key_colour(dark, 0)), "#FFDBD3");            // C major
    EXPECT_EQ(text_of(theme::key_colour(dark, 7)), "#FFF1D3");            // G major
    EXPECT_EQ(text_of(theme::key_colour(dark, 9)), "#E3FFD3");            // A major
    EXPECT_EQ(text_of(theme::key_colour(dark, 21)), "#F9BEAF");           // A minor, hue of C major
    // 30 and 18 both leave 6 when divided by 12, so they stand for the same note.
    EXPECT_EQ(theme::key_colour(dark, 30), theme::key_colour(dark, 18));  // beyond 23: minor
    EXPECT_EQ(text_of(theme::key_colour(built_in("Daylight"), 0)), "#DAA698");
}

TEST(Colours, IntensityColours) {
    const Palette& dark = theme::midnight();
    // The levels are ints so that a failure prints a number; a std::uint8_t would be streamed as a
    // character. 13 and 255 expect one shared colour.
    const std::pair<int, const char*> levels[] = {{0, "#D4D4D4"},  {1, "#DDD0C2"},  {2, "#95C1FF"},
                                                  {6, "#95FF9B"},  {11, "#FF9595"}, {12, "#FFAAFF"},
                                                  {13, "#DDA2A2"}, {255, "#DDA2A2"}};
    for (auto [level, want] : levels)
        EXPECT_EQ(text_of(theme::default_intensity_colour(dark, static_cast<std::uint8_t>(level))),
                  want)
            << level;
    EXPECT_EQ(text_of(theme::default_intensity_colour(built_in("Daylight"), 2)), "#6292CE");

    // Configured colours: the first entry of a level wins; others keep theirs.
    theme::INTENSITY_COLOURS.replace({{3, 1, 2, 3}, {3, 9, 9, 9}, {12, 0xAB, 0xCD, 0xEF}});
    EXPECT_EQ(theme::intensity_colour(dark, 3), Colour::rgb(1, 2, 3));
    EXPECT_EQ(text_of(theme::intensity_colour(dark, 12)), "#ABCDEF");
    EXPECT_EQ(text_of(theme::intensity_colour(dark, 0)), "#D4D4D4");
    // Empties the shared table again for later tests; the next check shows that level 12 is then
    // back at its default.
    theme::INTENSITY_COLOURS.replace({});
    EXPECT_EQ(text_of(theme::intensity_colour(dark, 12)), "#FFAAFF");
}

TEST(Colours, LevelAndContrast) {
    const Palette& p = theme::midnight();
    EXPECT_EQ(theme::level_colour(p, -5.9f), p.danger);
    // The limits belong to the lower band: exactly -6 is already the accent colour, and exactly
    // -18 is already ok.
    EXPECT_EQ(theme::level_colour(p, -6.0f), p.accent);
    EXPECT_EQ(theme::level_colour(p, -17.9f), p.accent);
    EXPECT_EQ(theme::level_colour(p, -18.0f), p.ok);
    EXPECT_EQ(theme::level_colour(p, -120.0f), p.ok);
    // The number is 299 * red + 587 * green + 114 * blue: 73255 + 96855 + 4104 = 174214. Bright
    // fills like this one get dark text, while 106730 below still gets white.
    EXPECT_EQ(text_of(theme::contrast_text(hex("#F5A524"))), "#111111");  // 174214
    EXPECT_EQ(text_of(theme::contrast_text(hex("#1C7ED6"))), "#FFFFFF");  // 106730
    EXPECT_EQ(text_of(theme::contrast_text(hex("#FFFFFF"))), "#111111");
    EXPECT_EQ(text_of(theme::contrast_text(hex("#000000"))), "#FFFFFF");
}
