// The number pick list, the notice row and the filter's slope row in
// headless frames: what each shows selected, what a click changes, and when
// a notice offers its file. The rating stars and the intensity picker: which
// star the pointer is over (gaps included), what a click gives for each
// rating, the hover preview, and "Clear" only for a track with an intensity.
// The intensity badge: a dash in the muted colour framed only while hovered,
// a level as its label in its colour on a faint fill.

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/ui/marks_widgets.hpp"
#include "app/ui/pick_rows.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "library/tags/marks.hpp"
#include "common/ui_fixture.hpp"
#include "library/db/track.hpp"
#include "ui_draw_probe.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;

// Draws one widget per frame without a window and reads the result back from the labels and
// rectangles the frame described, the colours it drew in, and the variables the widget wrote to. A
// widget has to be drawn once before its rectangle can be looked up, so tests run a frame first
// and click second, and the click draws the same widget again through the same lambda. The lookup
// by label wants an exact match, takes the first and gives null for none; tests repeat it after
// each frame instead of keeping the pointer.
const gui::WidgetInfo* find(ks_test::UiFixture& f, const std::string& label) {
    for (const auto& w : f.ctx().described())
        if (w.label == label) return &w;
    return nullptr;
}

TEST(PickRows, NumberListSelectsTheCurrentNumberAndAClickChangesIt) {
    ks_test::UiFixture f;
    const std::vector<std::uint32_t> days{1, 2, 31, 1000};
    // With 7 absent from the list no entry may show as selected, and the later pick of 31 is a
    // real change.
    std::uint32_t current = 7;  // not in the list
    bool changed = false;
    const auto draw = [&](gui::Ui& u) { ui::number_pick_list(u, days, current, changed); };
    f.frame(draw);
    ASSERT_EQ(f.ctx().described().size(), 4u);
    // Labels are compared exactly, so a thousands separator in the text would make this lookup
    // fail.
    EXPECT_TRUE(find(f, "1000")) << "plain digits";
    for (const auto& w : f.ctx().described()) EXPECT_EQ(w.selected, false) << w.label;

    f.click(find(f, "31")->rect.center(), draw);
    EXPECT_EQ(current, 31u);
    EXPECT_TRUE(changed);
    // The flag belongs to the caller and is cleared here, so the second click shows whether the
    // list sets it again for a number that is already current.
    changed = false;
    f.click(find(f, "31")->rect.center(), draw);
    EXPECT_FALSE(changed) << "the same number again";
    EXPECT_EQ(find(f, "31")->selected, true);

    // With no numbers to offer the list describes no widget, and the current number must survive
    // even though nothing in the list matches it.
    f.frame([&](gui::Ui& u) { ui::number_pick_list(u, {}, current, changed); });
    EXPECT_TRUE(f.ctx().described().empty());
    EXPECT_EQ(current, 31u);
}

TEST(PickRows, ANoticeOffersItsFileOnlyWhenItHasOneAndErrorsShowInTheAccent) {
    ks_test::UiFixture f;
    kestruneplayer::Toast plain{"Added 3 tracks", std::nullopt, false};
    f.frame([&](gui::Ui& u) { ui::toast_row(plain, u); });
    EXPECT_FALSE(find(f, "Show in the file manager"));

    // The test never creates this file: the button depends on the notice holding a path, not on
    // the file being there.
    kestruneplayer::Toast error{"Could not save", std::filesystem::path("/tmp/x.lrc"), true};
    f.frame([&](gui::Ui& u) {
        // The probe is made inside the frame and ahead of the row, so that the row's drawing
        // happens while it exists.
        const ks_test::DrawProbe probe;
        ui::toast_row(error, u);
        EXPECT_TRUE(probe.uses(ui::theme::active_palette().accent));
    });
    EXPECT_TRUE(find(f, "Show in the file manager"));
}

// A notice naming a title that holds a line break stays one line high.
TEST(PickRows, ANoticeWithALineBreakInATitleIsOneLine) {
    ks_test::UiFixture f;
    float one = 0.0f;
    float two = 0.0f;
    f.frame([&](gui::Ui& u) {
        ui::toast_row(kestruneplayer::Toast{"Can't play \u201cA B\u201d", std::nullopt, false}, u);
        // ImGui reports the size of the last item submitted, so each height has to be read
        // straight after its own row, before the next one replaces it.
        one = ImGui::GetItemRectSize().y;
        ui::toast_row(kestruneplayer::Toast{"Can't play \u201cA\nB\u201d", std::nullopt, false}, u);
        two = ImGui::GetItemRectSize().y;
    });
    // Without this check two rows of height zero would pass the comparison below.
    EXPECT_GT(one, 0.0f);
    EXPECT_EQ(two, one);
    EXPECT_TRUE(find(f, "Can't play \u201cA B\u201d"));
}

TEST(PickRows, TheIntensitySubmenuPutsThePickInTheCallersSlot) {
    ks_test::UiFixture f;
    ks_library::Track track;
    track.meta.intensity = 7;
    // Two levels of optional: an empty slot means nothing was picked, while a slot holding a pick
    // without a value means the intensity is to be cleared. The test needs both, before and after
    // the click.
    std::optional<ui::IntensityPick> slot;
    gui::Rect clear{};
    const auto draw = [&](gui::Ui& u) {
        ui::intensity_submenu(slot, track, u);
        // The picker's last item is "Clear" (the track has an intensity).
        clear = {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                 {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}};
    };
    f.frame(draw);
    EXPECT_FALSE(slot) << "nothing picked without a click";
    // The centre is worked out from the rectangle stored by the previous frame, before the click
    // draws again and overwrites it.
    f.click(clear.center(), draw);
    ASSERT_TRUE(slot);
    EXPECT_EQ(*slot, ui::IntensityPick{std::nullopt}) << "clearing";
}

TEST(PickRows, TheSlopeRowSetsTheValueAndTheChosenOneStays) {
    ks_test::UiFixture f;
    auto slope = ks_core::settings::FilterSlope::Db24;
    const auto draw = [&](gui::Ui& u) { ui::filter_slope_row(slope, u); };
    f.frame(draw);
    EXPECT_EQ(find(f, "24 dB/oct")->selected, true);
    // Clicking the selected slope must not switch it off or move to the other one; the row acts as
    // a choice, not a toggle.
    f.click(find(f, "24 dB/oct")->rect.center(), draw);
    EXPECT_EQ(slope, ks_core::settings::FilterSlope::Db24);
    f.click(find(f, "12 dB/oct")->rect.center(), draw);
    EXPECT_EQ(slope, ks_core::settings::FilterSlope::Db12);
}

constexpr float STAR_SIZE = 20.0f;  // gap 4: stars start at 0, 24, 48, 72, 96
// Not zero, so that a hit test which ignored the row's left edge would fail: 22 points in is still
// the first star, but the raw x of 32 would fall on the second.
constexpr float STARS_LEFT = 10.0f;

struct Stars {
    ks_test::UiFixture f;
    std::optional<std::uint8_t> rating;
    std::optional<ui::RatingPick> pick;
    void draw(gui::Ui& u) {
        const auto p = ui::rating_stars(u, gui::Rect{{STARS_LEFT, 40.0f}, {300.0f, 60.0f}}, rating, STAR_SIZE);
        // Only a draw that returns a pick stores it, so another frame drawn for the same click
        // cannot wipe the result with an empty one.
        if (p) pick = p;
    }
    // The star under the pointer at `dx` from the stars' left edge, clicked.
    std::optional<ui::RatingPick> click(float dx) {
        // Drops the pick of an earlier click, so an empty return means that this click gave none.
        pick.reset();
        f.click({STARS_LEFT + dx, 50.0f}, [&](gui::Ui& u) { draw(u); });
        return pick;
    }
};

TEST(RatingStars, ThePointerOverAStarOrTheGapAfterItHoversThatStar) {
    struct Case {
        float dx;
        std::uint8_t star;
    };
    // A star and its gap take 24 points, so the cases fit the whole part of dx / 24, plus 1, held
    // to 1..5. For example 60 / 24 = 2.5 gives star 3 and 22 / 24 gives star 1, while -3 and 500
    // are held to the first and last star.
    for (const Case& c : {Case{0.0f, 1}, Case{19.9f, 1}, Case{22.0f, 1}, Case{24.0f, 2},
                          Case{60.0f, 3}, Case{100.0f, 5}, Case{115.9f, 5}, Case{-3.0f, 1},
                          Case{500.0f, 5}})
        EXPECT_EQ(ui::hovered_star(STARS_LEFT + c.dx, STARS_LEFT, STAR_SIZE), c.star) << c.dx;
}

TEST(RatingStars, AClickSetsTheStarAndTheSameStarAgainClears) {
    struct Case {
        std::optional<std::uint8_t> rating;
        float dx;  // the third star: 48..68, its gap to 72
        std::optional<std::uint8_t> want;
    };
    const Case cases[] = {
        {3, 58.0f, std::nullopt},  // the same star again clears
        {4, 58.0f, 3},             // another star sets it
        {std::nullopt, 58.0f, 3},
        {3, 70.0f, std::nullopt},  // the gap after the third star is the third star
        {1, 2.0f, std::nullopt},
        {5, 106.0f, std::nullopt},
        {2, 106.0f, 5},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps the pointer and button state of one click out of the
        // next.
        Stars s;
        s.rating = c.rating;
        const auto pick = s.click(c.dx);
        // Clearing is a pick too: the outer optional has to be set even where the wanted star
        // count is empty.
        ASSERT_TRUE(pick) << c.dx;
        EXPECT_EQ(pick->stars, c.want) << "rating " << int(c.rating.value_or(0)) << " at " << c.dx;
    }
}

TEST(RatingStars, HoveringPreviewsInTheTextColourAndTellsHowToClear) {
    Stars s;
    const auto pal = ui::theme::active_palette();
    const auto text = gui::to_imgui_colour(pal.text);
    const auto accent = gui::to_imgui_colour(pal.accent);
    const auto draw = [&](gui::Ui& u) { s.draw(u); };
    // Parked outside the row, which spans x 10 to 300 and y 40 to 60, so the first counts are
    // taken without a preview.
    s.f.move_to({500.0f, 300.0f});
    s.rating = 2;
    s.f.frames(2, draw);
    // Serves as the measure for the preview: the vertices of two filled stars, whatever number the
    // drawing needs for one.
    const int two_filled = s.f.vertices_in_colour(accent);
    EXPECT_GT(two_filled, 0) << "the rating's stars in the accent colour";
    EXPECT_EQ(s.f.vertices_in_colour(text), 0);

    s.rating.reset();
    s.f.frames(2, draw);
    EXPECT_EQ(s.f.vertices_in_colour(accent), 0) << "unrated: five outlines";

    s.f.move_to({STARS_LEFT + 80.0f, 50.0f});  // the fourth star
    s.f.frames(2, draw);
    EXPECT_EQ(s.f.vertices_in_colour(accent), 0);
    // Four filled stars take twice the vertices of two. This holds only while filled stars share
    // one shape and the outlines use neither of the two colours, which the zero counts above
    // check.
    EXPECT_EQ(s.f.vertices_in_colour(text), two_filled * 2) << "four stars filled by the preview";
    bool described = false;
    for (const auto& w : s.f.ctx().described())
        if (w.label == "Rating: none") described = true;
    // The description gives the stored rating, not the previewed one: it says none although four
    // stars are filled under the pointer.
    EXPECT_TRUE(described);
}

TEST(IntensityPicker, ClearIsOfferedOnlyForATrackWithAnIntensity) {
    for (const std::optional<std::int8_t> intensity :
         {std::optional<std::int8_t>{}, std::optional<std::int8_t>{7}}) {
        ks_test::UiFixture f;
        bool clear_last = false;
        f.frame([&](gui::Ui&) {
            (void)ui::intensity_menu(intensity);
            // Both calls have to run right after the menu: the first returns the last item
            // submitted, and the second hashes the label with the current ID stack, so another
            // item or a pushed ID in between would break the match.
            clear_last = ImGui::GetItemID() == ImGui::GetID("Clear");
        });
        EXPECT_EQ(clear_last, intensity.has_value()) << int(intensity.value_or(-1));
    }
}

TEST(IntensityBadge, NoLevelIsAMutedDashFramedOnlyWhileHovered) {
    ks_test::UiFixture f;
    const auto pal = ui::theme::active_palette();
    const auto muted = gui::to_imgui_colour(ui::theme::muted_text(pal));
    const auto line = gui::to_imgui_colour(pal.line);
    std::optional<std::int8_t> intensity;
    bool clicked = false;
    const auto draw = [&](gui::Ui& u) {
        // The flag is only ever raised here, so frames after the one that reports the click do not
        // reset it.
        if (ui::intensity_badge(u, gui::Rect{{10.0f, 40.0f}, {200.0f, 60.0f}}, intensity).clicked) clicked = true;
    };
    f.move_to({500.0f, 300.0f});
    f.frames(2, draw);
    ASSERT_NE(find(f, "Intensity: \u2014"), nullptr);
    const gui::Pos2 on_badge{16.0f, 50.0f};  // the badge starts at the rectangle's left, centred in its height
    EXPECT_GT(f.vertices_in_colour(muted), 0) << "the dash in the muted colour";
    // Taken as a baseline instead of expecting zero, so the test asks only that hovering adds
    // vertices in the line colour.
    const int line_away = f.vertices_in_colour(line);

    f.move_to(on_badge);
    f.frames(2, draw);
    EXPECT_GT(f.vertices_in_colour(line), line_away) << "a frame while hovered";
    f.click(on_badge, draw);
    EXPECT_TRUE(clicked) << "a click is the caller's cue to open the picker";
}

TEST(IntensityBadge, ALevelShowsItsLabelAndOneWithoutANameItsNumber) {
    // The level list is shared by the whole process, not held by the fixture, so it has to be put
    // back at the end. The loop below uses EXPECT and not ASSERT, which would return early and
    // leave these levels to later tests.
    ks_library::marks::set_intensity_levels(std::vector<ks_library::marks::Level>{{10, "Hard"}, {9, ""}});
    struct Case {
        std::int8_t code;
        std::string described;
    };
    for (const Case& c : {Case{10, "Intensity: (10) Hard"}, Case{9, "Intensity: (9)"}}) {
        ks_test::UiFixture f;
        const auto pal = ui::theme::active_palette();
        const auto colour = ui::theme::intensity_colour(pal, static_cast<std::uint8_t>(c.code));
        const auto draw = [&](gui::Ui& u) {
            (void)ui::intensity_badge(u, gui::Rect{{10.0f, 40.0f}, {200.0f, 60.0f}}, c.code);
        };
        f.move_to({500.0f, 300.0f});
        f.frames(2, draw);
        EXPECT_NE(find(f, c.described), nullptr) << c.described;
        EXPECT_GT(f.vertices_in_colour(gui::to_imgui_colour(colour)), 0) << "the label in the level's colour";
        // The fill is looked for in its own faded colour, apart from the label's full one, so the
        // fraction 0.15 here has to match the one the badge uses.
        EXPECT_GT(f.vertices_in_colour(gui::to_imgui_colour(ui::theme::fade(colour, 0.15f))), 0)
            << "the faint fill";
    }
    ks_library::marks::set_intensity_levels(std::nullopt);
}

}  // namespace
