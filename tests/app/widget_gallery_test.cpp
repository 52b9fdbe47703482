// Every widget of the program's own look drawn in a real window (a private
// X server, Mesa's software OpenGL) with the program's fonts and the
// Midnight palette: knob styles, fader kinds, pills, chips, icon buttons,
// stars, the microphone, avatars, waveform styles and the helpers. The
// screenshot is kept as widget_gallery.png in the tests' build folder; the
// test checks that the window is not blank and that every widget's area
// has ink.

#include <gtest/gtest.h>
#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/avatar.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/fader.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/wave_column.hpp"
#include "app/ui/widget_helpers.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"
#include "platform/window/window.hpp"
#include "render_window.hpp"

namespace gui = ks_platform::gui;
namespace win = ks_platform::window;
namespace ui = kestruneplayer::ui;
namespace theme = kestruneplayer::ui::theme;
using gui::Pos2;
using gui::Rect;
using K = ui::FaderKind;

namespace {

// The window's size in points. The panel fill covers exactly this area and the test divides the
// screenshot's width by WIDTH to find the scale, so a widget placed beyond 1180 x 780 would have
// no pixels to count and would fail.
constexpr int WIDTH = 1180;
constexpr int HEIGHT = 780;

// The name goes into the failure message; the area is in window points, not screenshot pixels, and
// ink_in() does the scaling.
struct Item {
    std::string name;
    Rect rect;
};

// The values the widgets edit, kept between frames.
struct Values {
    // The index is the order of the calls in knobs(). Entry 4 equals its knob's default value, and
    // entry 5 belongs to a knob that runs from -1 to 1.
    float knob[7] = {0.6f, 0.25f, 0.7f, 0.75f, 0.5f, 0.5f, 0.3f};
    // In the order of the array in faders(): entry 5, the only negative value, is the
    // crossfader's.
    float fader[7] = {0.8f, 0.62f, 0.7f, 0.3f, 0.734f, -0.3f, 0.55f};
    float range = 0.0f;
    float toggle = 1.0f;
    std::string field;
};

// Paints one sheet at fixed coordinates and records the area of each widget as it goes. draw()
// runs once per frame and refills `items`, so after the last frame the list describes the picture
// the test holds. Each section places its own widgets, so one can change without moving another,
// as long as their areas do not overlap.
class Gallery {
  public:
    std::vector<Item> items;

    void draw(gui::Ui& u) {
        // Without this the list would grow by a whole sheet each frame, and the test's count of
        // items would be met by repeats.
        items.clear();
        const theme::Palette pal = theme::active_palette();
        const gui::Painter p = u.painter();
        // Goes first because later shapes paint over earlier ones. This is also the colour that
        // ink_in() treats as no ink.
        p.rect_filled(Rect::from_min_size({0, 0}, {WIDTH, HEIGHT}), 0.0f, pal.panel);
        knobs(u, pal);
        faders(u);
        pills_and_chips(u, pal);
        icons(u, pal);
        avatars(u);
        waves(u, pal);
        helpers(u, pal);
    }

  private:
    Values v_;

    // Keeps a copy of the area, so callers may go on moving their own Rect along a row after
    // adding it.
    void add(std::string name, Rect r) { items.push_back({std::move(name), r}); }

    static void heading(const gui::Painter& p, Pos2 at, std::string_view text) {
        p.text(at, gui::Align2::left_top(), text, {gui::SEMIBOLD, 13.0f},
               theme::active_palette().text_dim);
    }

    // Needed before widgets that are given neither a centre nor a rectangle, since they take their
    // place from ImGui's cursor.
    static void at(Pos2 p) { ImGui::SetCursorScreenPos({p.x, p.y}); }

    void knobs(gui::Ui& u, const theme::Palette& pal) {
        const gui::Painter p = u.painter();
        heading(p, {16, 10}, "Knobs");
        at({16, 32});
        // Placed by the cursor, so the area to check comes from the response and not from a
        // rectangle known beforehand.
        gui::Response r = ui::knob(u, {.value_text = "0.60", .value = v_.knob[0], .label = "Gain",
                                      .colour = pal.accent, .size = 32.0f});
        add("standard knob, lit", r.rect);
        at({84, 32});
        r = ui::knob(u, {.value_text = "25 %", .value = v_.knob[1], .label = "Mix",
                         .colour = pal.accent, .size = 34.0f, .lit = false});
        add("standard knob, unlit", r.rect);
        r = ui::knob(u, {.value = v_.knob[2], .label = "Low", .caption = "LO", .centre = {184, 52},
                         .colour = pal.playhead, .size = 26.0f, .style = ui::KnobStyle::Compact});
        add("compact knob", r.rect);
        r = ui::knob(u, {.value = v_.knob[3], .label = "Mid", .caption = "MID", .centre = {226, 52},
                         .default_value = 0.5f, .colour = pal.playhead, .size = 26.0f,
                         .bipolar = true, .style = ui::KnobStyle::Compact});
        add("compact bipolar knob", r.rect);
        // Value and default are both 0.5, so a bipolar knob has no deviation to show here; it must
        // leave ink even so.
        r = ui::knob(u, {.value = v_.knob[4], .label = "High", .caption = "HI", .centre = {268, 52},
                         .default_value = 0.5f, .colour = pal.playhead, .size = 26.0f,
                         .bipolar = true, .style = ui::KnobStyle::Compact});
        add("compact bipolar knob at the middle", r.rect);
        // With limits of -1 and 1 the value 0.5 lies three quarters of the way along, not in the
        // middle.
        r = ui::knob(u, {.value = v_.knob[5], .label = "Pan", .centre = {322, 50}, .min = -1.0f,
                         .max = 1.0f, .colour = pal.accent, .size = 32.0f,
                         .style = ui::KnobStyle::Free});
        add("free knob", r.rect);
        // Checked apart from the knob, whose own ink would otherwise hide a missing label. The
        // area starts just below the knob: 50 + 32 / 2 = 66, plus one point.
        add("free knob label", Rect::from_min_size({302, 67}, {40, 12}));
        r = ui::knob(u, {.value = v_.knob[6], .label = "Drive", .centre = {372, 50},
                         .colour = pal.danger, .size = 27.0f, .style = ui::KnobStyle::Free});
        add("small free knob", r.rect);
    }

    void faders(gui::Ui& u) {
        heading(u.painter(), {16, 110}, "Faders");
        const gui::Colour blue = theme::active_palette().wave_high;
        struct F {
            const char* name;
            ui::FaderKind kind;
            Rect rect;
        };
        // The position in this array also picks the value from v_.fader, so a new entry needs a
        // value at the same index there.
        const F faders[] = {
            {"channel fader", K::Channel{}, Rect::from_min_size({16, 132}, {60, 220})},
            {"channel fader with meter", K::ChannelMeter{0.9f, 0.35f},
             Rect::from_min_size({90, 132}, {74, 220})},
            {"deck fader", K::Deck{}, Rect::from_min_size({180, 132}, {34, 220})},
            {"tempo fader", K::Tempo{blue}, Rect::from_min_size({228, 132}, {34, 220})},
            {"percent slider", K::Percent{blue}, Rect::from_min_size({280, 150}, {180, 20})},
            {"crossfader", K::Crossfader{}, Rect::from_min_size({280, 200}, {200, 32})},
            {"bar", K::Bar{blue}, Rect::from_min_size({280, 260}, {180, 16})},
        };
        float max = 1.0f;
        for (std::size_t i = 0; i < std::size(faders); ++i) {
            const F& f = faders[i];
            // The id is made from the name, so the names must differ or two faders would share one
            // id.
            ui::fader(u, {.rect = f.rect, .name = f.name, .id = u.make_id(f.name),
                          .value = v_.fader[i], .max = max, .reset = 0.8f, .kind = f.kind});
            add(f.name, f.rect);
        }
    }

    void pills_and_chips(gui::Ui& u, const theme::Palette& pal) {
        const gui::Painter p = u.painter();
        heading(p, {500, 10}, "Pills and chips");
        Rect r = Rect::from_min_size({500, 32}, {56, 20});
        theme::theme_pill(u, r, "DRY", false, pal.accent, "Dry signal");
        add("pill", r);
        // A step of 64 is the pill's width of 56 and a gap of 8.
        r = r.translate({64, 0});
        theme::theme_pill(u, r, "WET", true, pal.accent, std::nullopt);
        add("selected pill", r);
        r = r.translate({64, 0});
        theme::PillColours ringed = theme::theme_pill_colours();
        // Set on a local copy of the theme's colours, so the other pills stay without a ring.
        ringed.ring = true;
        theme::pill(u, r, "BOTH", true, pal.playhead, std::nullopt, ringed);
        add("selected pill with ring", r);

        r = Rect::from_min_size({500, 64}, {64, 26});
        // The two flags are on and enabled, as the item names show: SLIP passes true, true and
        // QUANT false, false. The last number is 1 for the chip in a deck's colour and -1 for the
        // plain ones.
        ui::chip_button(u, r, "SYNC", false, true, "Follow the master", -1);
        add("chip", r);
        r = r.translate({72, 0});
        ui::chip_button(u, r, "SLIP", true, true, std::nullopt, -1);
        add("chip, on", r);
        r = r.translate({72, 0});
        ui::chip_button(u, r, "DECK B", false, true, std::nullopt, 1);
        add("chip, deck colour", r);
        r = r.translate({72, 0});
        ui::chip_button(u, r, "QUANT", false, false, std::nullopt, -1);
        add("chip, disabled", r);
        r = Rect::from_min_size({500, 98}, {110, 26});
        // Shortened to 96 points before it is handed over, which leaves 14 of the chip's 110
        // points free beside the text.
        const std::string fitted = theme::fit_text(u.ctx(), "Analogue delay with tape wobble", 96);
        ui::chip_button(u, r, fitted, false, true, std::nullopt, 0);
        add("chip with a shortened label", r);
    }

    void icons(gui::Ui& u, const theme::Palette& pal) {
        const gui::Painter p = u.painter();
        heading(p, {500, 134}, "Buttons, icons and chips");
        const ui::TransportIcon icons[] = {ui::TransportIcon::Play,     ui::TransportIcon::Pause,
                                           ui::TransportIcon::Previous, ui::TransportIcon::Next,
                                           ui::TransportIcon::Window,   ui::TransportIcon::Keyboard};
        const char* names[] = {"play", "pause", "previous", "next", "window", "keyboard"};
        Rect r = Rect::from_min_size({500, 156}, {32, 26});
        // Runs over `icons` and reads `names` by the same index, so both arrays must keep the same
        // length and order.
        for (std::size_t i = 0; i < std::size(icons); ++i) {
            // The first flag is set for Play alone and the second cleared for Keyboard alone, so
            // the row shows three combinations of the two.
            ui::transport_icon_button(u, r, icons[i], names[i], i == 0, i != 5);
            add(std::string("transport button ") + names[i], r);
            r = r.translate({38, 0});
        }
        // One point lower than the transport buttons because it is two points less tall: 157 + 12
        // and 156 + 13 both give a middle of 169.
        r = Rect::from_min_size({740, 157}, {34, 24});
        ui::icon_toggle_button(u, r, ui::ToggleIcon::Norm, true, "NORM", "Loudness normalisation");
        add("toggle button NORM", r);
        r = r.translate({40, 0});
        ui::icon_toggle_button(u, r, ui::ToggleIcon::Midi, false, "MIDI", "The track's MIDI parts");
        add("toggle button MIDI", r);

        at({500, 192});
        const char* chips[] = {"STOP AFTER", "REPEAT", "RANDOM", "Sort"};
        for (int i = 0; i < 4; ++i) {
            // Each chip gets a different set of flags: only REPEAT has the first, only RANDOM
            // lacks the second and only Sort has the third.
            const gui::Response c = ui::toggle_chip(u, chips[i], i == 1, i != 2, i == 3, std::nullopt);
            add(std::string("toggle chip ") + chips[i], c.rect);
            ImGui::SameLine(0.0f, 8.0f);
        }
        // Ends the row that the last SameLine() left open.
        ImGui::NewLine();

        for (int i = 0; i < 5; ++i) {
            const Pos2 c{510.0f + 22.0f * static_cast<float>(i), 238.0f};
            // The first three stars have a fill and a transparent outline, the last two no fill
            // and a dim outline. One of the two is visible in each case, so every star leaves ink.
            ui::rating_star(p, c, 8.0f, i < 3 ? std::optional(pal.accent) : std::nullopt,
                            i < 3 ? gui::Colour::transparent() : pal.text_dim);
            add("rating star " + std::to_string(i + 1), Rect::from_center_size(c, {16, 16}));
        }
        ui::draw_icon(p, {640, 238}, pal.text_dim);
        add("microphone", Rect::from_center_size({640, 238}, {8, 10}));
        ui::draw_icon(p, {660, 238}, pal.danger);
        add("microphone, live", Rect::from_center_size({660, 238}, {8, 10}));
        const Rect bar = Rect::from_min_size({690, 226}, {120, 24});
        p.rect_filled(bar, 3.0f, ui::mix_theme_colours());
        p.text({bar.min.x + 8, bar.center().y}, gui::Align2::left_center(), "Chat",
               {gui::SEMIBOLD, 12.0f}, pal.text);
        add("chat title bar", bar);
    }

    void avatars(gui::Ui& u) {
        const gui::Painter p = u.painter();
        heading(p, {500, 262}, "Avatars");
        const std::uint8_t numbers[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 17, 26, 35, 44, 45, 47, 48};
        for (std::size_t i = 0; i < std::size(numbers); ++i) {
            // Centres run from 516 to 1056 in steps of 36, which leaves 8 points between avatars
            // 28 wide.
            const Pos2 c{516.0f + 36.0f * static_cast<float>(i), 300.0f};
            ui::avatar::draw_avatar(p, c, 28.0f, numbers[i]);
            // std::to_string takes the std::uint8_t as an int, so the name holds the number and
            // not a character.
            add("avatar " + std::to_string(numbers[i]), Rect::from_center_size(c, {28, 28}));
        }
    }

    void waves(gui::Ui& u, const theme::Palette& pal) {
        const gui::Painter p = u.painter();
        heading(p, {16, 370}, "Waveform styles");
        using S = ks_core::settings::WaveStyle;
        const S styles[] = {S::Bands, S::Rgb, S::Solid, S::Outline, S::Bars};
        const char* names[] = {"bands", "rgb", "solid", "outline", "bars"};
        // Collects the columns of all five strips, to be painted in one go after the loop.
        gui::Mesh mesh;
        for (std::size_t s = 0; s < std::size(styles); ++s) {
            // The last strip starts at 16 + 4 * 230 = 936 and ends at 1156, still inside the
            // window.
            const float x0 = 16.0f + 230.0f * static_cast<float>(s);
            const Rect strip = Rect::from_min_size({x0, 392}, {220, 64});
            p.rect_filled(strip, 3.0f, pal.bg);
            // One column per point: 212 of them, starting 4 points in, leave a margin of 4 at both
            // ends of the 220-point strip.
            for (int x = 0; x < 212; ++x) {
                const float f = static_cast<float>(x);
                // Clamps before the cast, because converting a float outside the range of
                // std::uint8_t is undefined.
                const auto level = [](float v) {
                    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
                };
                // The three levels swing at different rates through about 50 to 250, 30 to 190 and
                // 0 to 120, so the mix changes along the strip and the first is not the highest
                // everywhere.
                const std::array<std::uint8_t, 3> levels = {
                    level(150 + 100 * std::sin(f / 11.0f)), level(110 + 80 * std::sin(f / 5.0f + 1)),
                    level(60 + 60 * std::sin(f / 2.3f))};
                ui::paint_wave_column(styles[s], mesh, x0 + 4 + f, 1.0f, strip.center().y, 28.0f,
                                      levels, {pal.wave_low, pal.wave_mid, pal.wave_high});
            }
            p.text({x0, 460}, gui::Align2::left_top(), names[s], {gui::PROPORTIONAL, 12.0f},
                   pal.text_dim);
            // The checked area lies 6 points inside the strip, clear of its edges and rounded
            // corners.
            add(std::string("waveform ") + names[s], strip.shrink(6));
        }
        // Must come after the strips' fills, which would otherwise cover the columns.
        p.mesh(mesh);
    }

    void helpers(gui::Ui& u, const theme::Palette& pal) {
        const gui::Painter p = u.painter();
        heading(p, {16, 490}, "Helpers");
        const Rect box = Rect::from_min_size({16, 512}, {250, 150});
        // The area left under the header; the widgets below are placed relative to it, so they
        // move along if the header's height changes.
        const Rect inner = ui::panel_header(p, box, "Filter");
        add("panel header", Rect::from_min_size(box.min, {60, 22}));
        ui::paint_elided_text(p, inner.min, "A cut-off sweep across the whole low end",
                              {gui::PROPORTIONAL, 13.0f}, pal.text, inner.width());
        add("elided text", Rect::from_min_size(inner.min, {inner.width(), 14}));
        at({inner.min.x, inner.min.y + 22});
        // The value 0 lies two thirds of the way from -24 to 12, so the knob is shown off its
        // middle.
        ui::range_knob(u, v_.range, -24.0f, 12.0f, 0.0f, "Cut-off", "0.0 dB");
        add("range knob", Rect::from_min_size({inner.min.x, inner.min.y + 22}, {56, 62}));
        const Rect toggle = Rect::from_min_size({inner.min.x + 80, inner.min.y + 40}, {70, 24});
        ui::toggle_float(u, toggle, v_.toggle, "LOOP", "Loop the part");
        add("float toggle", toggle);

        at({300, 520});
        ImGui::BeginChild("field", {260, 70}, false);
        {
            // Made after BeginChild(), as the main one is made after Begin(), so that the field
            // belongs to the child window.
            gui::Ui inside;
            ui::text_field(inside, v_.field, 3, "One name per line");
        }
        // ImGui wants EndChild() whatever BeginChild() returned, which is why the result is not
        // tested.
        ImGui::EndChild();
        add("text field", Rect::from_min_size({300, 520}, {260, 60}));
        // Runs the measuring helper and shows its result. Only the presence of the line is
        // checked, not the number.
        p.text({300, 600}, gui::Align2::left_top(),
               fmt::format("header text width: {:.1f} pt", ui::text_width_semibold(u.ctx(), "Filter")),
               {gui::MONOSPACE, 11.0f}, pal.text_dim);
        add("text width", Rect::from_min_size({300, 600}, {200, 12}));
    }
};

// Pixels of `r` that differ clearly from the background colour (the panel's).
int ink_in(const win::Image& image, Rect r, float scale, const std::uint8_t* bg) {
    int n = 0;
    // The near edges round down and the far edges up, so pixels partly covered count too: at a
    // scale of 1.5, 67 to 79 points become rows 100 to 118. Clamping to the image keeps pixel() in
    // range, and an area wholly outside gives 0.
    const int x0 = std::max(0, static_cast<int>(r.min.x * scale));
    const int y0 = std::max(0, static_cast<int>(r.min.y * scale));
    const int x1 = std::min(image.width, static_cast<int>(std::ceil(r.max.x * scale)));
    const int y1 = std::min(image.height, static_cast<int>(std::ceil(r.max.y * scale)));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* q = image.pixel(x, y);
            // The differences of the three channels are added up: 10 in each makes 30 and does not
            // count, one step more does. Alpha is ignored.
            if (std::abs(q[0] - bg[0]) + std::abs(q[1] - bg[1]) + std::abs(q[2] - bg[2]) > 30) ++n;
        }
    return n;
}

}  // namespace

TEST(WidgetGallery, EveryWidgetLeavesInkInARealWindow) {
    // Larger than the window, so that it fits whole. Declared before the context and the window,
    // so it is destroyed after them.
    ks_test::Xvfb x(1400, 900);
    ASSERT_TRUE(x.ok()) << x.error();
    gui::Context ctx;
    auto window = ks_test::app::midnight_window(ctx, "ks widget gallery", WIDTH, HEIGHT);
    ASSERT_TRUE(window) << window.error();

    Gallery gallery;
    auto frame = [&](gui::Context&) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        // With no padding the content starts at the origin, which the sheet's fixed coordinates
        // assume. The matching pop comes after End().
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("##gallery", nullptr, ImGuiWindowFlags_NoDecoration);
        gui::Ui u;
        gallery.draw(u);
        ImGui::End();
        ImGui::PopStyleVar();
    };
    // Draws before the screenshot is asked for, so the picture is not of the window's first frame.
    ks_test::run_drawn(*(*window), frame);
    // Filled by the callback during the second run; still empty if no screenshot arrived.
    std::optional<win::Image> shot;
    (*window)->request_screenshot([&](win::Image image) { shot = std::move(image); });
    ks_test::run_drawn(*(*window), frame);
    ASSERT_TRUE(shot);
    // Written before the pixel checks, so the picture is there to look at when one of them fails.
    ASSERT_TRUE(win::write_png(*shot, ks_test::binary_dir() / "widget_gallery.png"));

    // Pixels per point, used for both axes: a shot 1770 pixels wide gives 1.5.
    const float scale = static_cast<float>(shot->width) / static_cast<float>(WIDTH);
    const theme::Palette& m = theme::midnight();
    // Has to match the panel colour draw() fills with. Under another active palette the bare panel
    // could count as ink and the checks would prove nothing.
    const std::uint8_t bg[3] = {m.panel.r, m.panel.g, m.panel.b};
    // Not blank: a good share of the window is drawn, in many colours.
    const int total = ink_in(*shot, Rect::from_min_size({0, 0}, {WIDTH, HEIGHT}), scale, bg);
    // A twentieth of the window: 1180 * 780 / 20 = 46020 pixels.
    EXPECT_GT(total, WIDTH * HEIGHT / 20);
    std::set<std::uint32_t> colours;
    // Four bytes per pixel; red, green and blue are packed into one number and alpha is skipped.
    for (std::size_t i = 0; i + 3 < shot->rgba.size(); i += 4)
        colours.insert(shot->rgba[i] << 16 | shot->rgba[i + 1] << 8 | shot->rgba[i + 2]);
    EXPECT_GT(colours.size(), 100u);

    // Stops here if the list is short, since the loop below would pass on an empty one. A full
    // sheet adds 70 items.
    ASSERT_GT(gallery.items.size(), 50u);
    for (const Item& item : gallery.items) {
        const int area = static_cast<int>(item.rect.width() * item.rect.height() * scale * scale);
        // More than 20 pixels are wanted, or more than a quarter of an area under 80 pixels, so a
        // small icon in a small shot is not asked for more than it can hold.
        EXPECT_GT(ink_in(*shot, item.rect, scale, bg), std::min(20, area / 4)) << item.name;
    }
}
