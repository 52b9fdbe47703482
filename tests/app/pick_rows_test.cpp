// The number pick list, the notice row and the filter's slope row in
// headless frames: what each shows selected, what a click changes, and when
// a notice offers its file.

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/ui/pick_rows.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/ui_fixture.hpp"
#include "library/db/track.hpp"
#include "ui_draw_probe.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;

const gui::WidgetInfo* find(ks_test::UiFixture& f, const std::string& label) {
    for (const auto& w : f.ctx().described())
        if (w.label == label) return &w;
    return nullptr;
}

TEST(PickRows, NumberListSelectsTheCurrentNumberAndAClickChangesIt) {
    ks_test::UiFixture f;
    const std::vector<std::uint32_t> days{1, 2, 31, 1000};
    std::uint32_t current = 7;  // not in the list
    bool changed = false;
    const auto draw = [&](gui::Ui& u) { ui::number_pick_list(u, days, current, changed); };
    f.frame(draw);
    ASSERT_EQ(f.ctx().described().size(), 4u);
    EXPECT_TRUE(find(f, "1000")) << "plain digits";
    for (const auto& w : f.ctx().described()) EXPECT_EQ(w.selected, false) << w.label;

    f.click(find(f, "31")->rect.center(), draw);
    EXPECT_EQ(current, 31u);
    EXPECT_TRUE(changed);
    changed = false;
    f.click(find(f, "31")->rect.center(), draw);
    EXPECT_FALSE(changed) << "the same number again";
    EXPECT_EQ(find(f, "31")->selected, true);

    f.frame([&](gui::Ui& u) { ui::number_pick_list(u, {}, current, changed); });
    EXPECT_TRUE(f.ctx().described().empty());
    EXPECT_EQ(current, 31u);
}

TEST(PickRows, ANoticeOffersItsFileOnlyWhenItHasOneAndErrorsShowInTheAccent) {
    ks_test::UiFixture f;
    kestruneplayer::Toast plain{"Added 3 tracks", std::nullopt, false};
    f.frame([&](gui::Ui& u) { ui::toast_row(plain, u); });
    EXPECT_FALSE(find(f, "Show in the file manager"));

    kestruneplayer::Toast error{"Could not save", std::filesystem::path("/tmp/x.lrc"), true};
    f.frame([&](gui::Ui& u) {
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
        one = ImGui::GetItemRectSize().y;
        ui::toast_row(kestruneplayer::Toast{"Can't play \u201cA\nB\u201d", std::nullopt, false}, u);
        two = ImGui::GetItemRectSize().y;
    });
    EXPECT_GT(one, 0.0f);
    EXPECT_EQ(two, one);
    EXPECT_TRUE(find(f, "Can't play \u201cA B\u201d"));
}

TEST(PickRows, TheIntensitySubmenuPutsThePickInTheCallersSlot) {
    ks_test::UiFixture f;
    ks_library::Track track;
    track.meta.intensity = 7;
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
    f.click(find(f, "24 dB/oct")->rect.center(), draw);
    EXPECT_EQ(slope, ks_core::settings::FilterSlope::Db24);
    f.click(find(f, "12 dB/oct")->rect.center(), draw);
    EXPECT_EQ(slope, ks_core::settings::FilterSlope::Db12);
}

}  // namespace
