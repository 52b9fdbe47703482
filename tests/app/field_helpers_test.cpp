/*
 * Checks the small drawing and editing helpers by running them in a test window and reading back
 * what they leave behind: a colour, a number of vertices, an item's rectangle or an edit result.
 * The stem colours are a plain lookup and need no window. The other helpers are called inside a
 * frame of the UI fixture, since ImGui's draw list and last item belong to the frame being built.
 * State that must outlast a frame, such as the text being edited, is held by the test and handed
 * in again each time.
 */
#include "app/ui/field_helpers.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "common/ui_fixture.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace {

using kestruneplayer::stem_colour;
using kestruneplayer::ui::EditResult;
using kestruneplayer::ui::EditState;
using ks_platform::gui::Colour;
namespace ui = kestruneplayer::ui;

// Names compare without regard to case: the runner names its files
// "Song (Drums).wav".
TEST(StemColours, ByNameWithoutRegardToCase) {
    // Unknown names and the empty name share one fallback colour, the last one in this table.
    const std::vector<std::pair<const char*, Colour>> cases = {
        {"bass", Colour::rgb(78, 161, 255)},   {"drums", Colour::rgb(245, 165, 36)},
        {"other", Colour::rgb(60, 207, 142)},  {"piano", Colour::rgb(255, 209, 102)},
        {"vocals", Colour::rgb(236, 95, 158)}, {"guitar", Colour::rgb(179, 136, 255)},
        {"Drums", Colour::rgb(245, 165, 36)}, {"", Colour::rgb(139, 211, 221)},
        {"kazoo", Colour::rgb(139, 211, 221)},
    };
    for (const auto& [name, colour] : cases) EXPECT_EQ(stem_colour(name), colour) << name;
}

TEST(Led, LitPartAndGlowArePremultipliedAndLowLevelsStayDark) {
    // Each channel is multiplied by the level, and the alpha is the level itself: 200 and 100 at
    // 0.5 give 100 and 50, and 255 * 0.5 = 127.5 is rounded up to 128.
    EXPECT_EQ(ui::led_colour(Colour::rgb(200, 100, 0), 0.5f), (Colour{100, 50, 0, 128}));
    EXPECT_EQ(ui::led_colour(Colour::rgb(255, 255, 255), 1.0f), (Colour{255, 255, 255, 255}));

    ks_test::UiFixture f;
    // Counts the vertices that one LED adds to the window's draw list, which tells whether the lit
    // part was drawn without looking at pixels.
    const auto vertices = [&](float level) {
        return f.frame([&](ks_platform::gui::Ui& u) {
            ImDrawList* list = ImGui::GetWindowDrawList();
            const int before = list->VtxBuffer.Size;
            ui::led(u.painter(), {20, 20}, 5.0f, Colour::rgb(0, 255, 0), level);
            return list->VtxBuffer.Size - before;
        });
    };
    const int dark = vertices(0.0f);
    EXPECT_GT(dark, 0);
    // A level of 0.01 adds nothing to the dark LED: it is below the point where the lit part is
    // drawn.
    EXPECT_EQ(vertices(0.01f), dark);
    const int lit = vertices(0.5f);
    EXPECT_GT(lit, 2 * dark);  // the lit disc and its glow on top
    // A level above 1 draws the same shapes as one in range.
    EXPECT_EQ(vertices(7.0f), lit);
}

TEST(EditField, EscapeCancelsWithTheFocusAndLosingTheFocusCommits) {
    ks_test::UiFixture f;
    EditState state{.text = "Old name", .before = "Old name", .request_focus = true};
    const auto draw = [&](ks_platform::gui::Ui&) { return ui::edit_field(state); };
    EXPECT_EQ(f.frame(draw), EditResult::Editing);
    EXPECT_FALSE(state.request_focus);
    // ImGui gives the asked-for focus on a following frame, so this frame has to pass before typed
    // text can reach the field.
    f.frame(draw);
    f.type("X");
    EXPECT_EQ(f.frame(draw), EditResult::Editing);
    EXPECT_NE(state.text.find('X'), std::string::npos) << state.text;

    ks_platform::gui::push_key_event(f.ctx(), {.key = ks_platform::gui::KEY_ESCAPE});
    EXPECT_EQ(f.frame(draw), EditResult::Cancel);

    // Focus again, then click elsewhere: the field commits once.
    state.request_focus = true;
    f.frames(3, draw);
    std::vector<EditResult> results;
    // The commit may fall on any frame of the click or on the one after it, so the results of all
    // of them are gathered and must hold exactly one.
    f.click({400, 500}, [&](ks_platform::gui::Ui& u) { results.push_back(draw(u)); });
    f.frame([&](ks_platform::gui::Ui& u) { results.push_back(draw(u)); });
    EXPECT_EQ(std::count(results.begin(), results.end(), EditResult::Commit), 1);
}

}  // namespace

namespace {

// A value label laid out over a row ends at the row's right edge, sits in
// the middle of its height, is one 12-point line, and is drawn in its
// colour; a text wider than the row runs out to the left.
TEST(ValueLabel, EndsAtTheRightEdgeOfItsRowCentredInTheMonospaceFace) {
    struct Case {
        const char* text;
        ks_platform::gui::Rect row;
    };
    // The last text is wider than its row of 40 points, so its left edge has to lie outside the
    // row while the right edge still holds.
    const Case cases[] = {
        {"3:45", {{20.0f, 10.0f}, {120.0f, 30.0f}}},
        {"2024", {{200.0f, 40.0f}, {260.0f, 80.0f}}},
        {"1:02:03:04:05:06:07", {{20.0f, 100.0f}, {60.0f, 120.0f}}},
    };
    const Colour dim = Colour::rgb(120, 130, 140);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ks_test::UiFixture f({400.0f, 200.0f});
        ImVec2 min, max;
        float mono_width = 0.0f;
        f.frame([&](ks_platform::gui::Ui& u) {
            ui::right_value_label(u, c.row, c.text, dim);
            // ImGui's item rectangle is that of the last item, so it is read before anything else
            // is drawn.
            min = ImGui::GetItemRectMin();
            max = ImGui::GetItemRectMax();
            const ks_platform::gui::FontScope mono({ks_platform::gui::MONOSPACE, 12.0f});
            mono_width = ImGui::CalcTextSize(c.text).x;
        });
        EXPECT_NEAR(max.x, c.row.max.x, 0.5f);
        EXPECT_NEAR(max.x - min.x, mono_width, 0.5f);
        EXPECT_NEAR(max.y - min.y, 12.0f, 0.5f);
        EXPECT_NEAR((min.y + max.y) / 2.0f, c.row.center().y, 0.5f);
        EXPECT_GT(f.vertices_in_colour(ks_platform::gui::to_imgui_colour(dim)), 0);
    }
}

}  // namespace
