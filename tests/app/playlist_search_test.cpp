// The search field over an application in headless frames, driven by real
// pointer and keys: typing narrows the table drawn below it in the same
// frame, "×" clears it, Escape gives back the text the field had when it
// was entered, "Original order" takes a sorted tab back to its stored
// order, the focus request of Ctrl+F is taken once, and each tab keeps its
// own search.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/ui/playlist/search_field.hpp"
#include "app/ui/views.hpp"
#include "app/ui/playlist/table.hpp"
#include "app_fixture.hpp"
#include "common/ui_fixture.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace pl = kestruneplayer::ui::playlist;
using kestruneplayer::tabs::SortDirection;
using kestruneplayer::tabs::SortKey;

// Gives a copy of the first widget with this label among those the context describes, or nothing
// if it was not drawn. Frames must have run first, and a change may take one more frame to show
// here.
std::optional<gui::WidgetInfo> search_drawn(const gui::Context& ctx, std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label) return w;
    return std::nullopt;
}

// Two tabs share one track map: a holds tracks 1 to 4, b only 1 and 3 ("Blue Monday" and "Black
// Dog"). A search for "sunday" that leaked from a into b would therefore leave b with 0 rows
// instead of 2.
struct SearchRig : ::testing::Test, ks_test::app::AppWorld {
    ks_test::UiFixture ui{{1000.0f, 500.0f}};
    const gui::Rect area{{300.0f, 4.0f}, {990.0f, 32.0f}};
    std::size_t a = 0;
    std::size_t b = model().new_tab("B").value();

    SearchRig() {
        const char* titles[] = {"Blue Monday", "Sunday Morning", "Black Dog", "Monday Monday"};
        std::vector<std::int64_t> ids;
        for (std::int64_t id = 1; id <= 4; ++id) {
            ks_library::Track t;
            t.id = id;
            t.path = fmt::format("/m/t{}.mp3", id);
            t.meta.title = titles[id - 1];
            t.meta_state = 1;
            app->track_map.insert(std::move(t));
            ids.push_back(id);
        }
        model().insert_tracks(a, 0, ids);
        model().insert_tracks(b, 0, {1, 3});
        model().active_tab = a;
        // click(label) aims at what was drawn before, so the widgets must exist before a test's
        // first step.
        frames(2);
    }
    // Looked up on each call, so it follows active_tab when a test changes it; active_tab must be
    // a valid index at that moment.
    kestruneplayer::tabs::PlaylistTab& tab() { return model().tabs[model().active_tab]; }
    // The order matters: the field stores its text in the tab before the table reads it, so one
    // frame is enough to narrow the rows.
    void draw(gui::Ui& u) {
        pl::show_search_field(*app, u, area);
        ImGui::SetCursorScreenPos({0.0f, 40.0f});
        pl::show_table(*app, u);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) ui.frame([this](gui::Ui& u) { draw(u); });
    }
    void click(gui::Pos2 at) {
        ui.click(at, [this](gui::Ui& u) { draw(u); });
    }
    // A missing label fails the test but returns only from this helper; the test's later steps
    // still run.
    void click(std::string_view label) {
        const auto w = search_drawn(ui.ctx(), label);
        ASSERT_TRUE(w.has_value()) << label;
        click(w->rect.center());
    }
    void type(const char* text) {
        ui.type(text);
        frames(1);
    }
    // Press and release get a frame each, so the key is up again before the next step and a second
    // press counts as new.
    void key(ImGuiKey k) {
        ui.key(k, true);
        frames(1);
        ui.key(k, false);
        frames(1);
    }
    // The rows the table drew in the last frame.
    std::size_t rows_drawn() const { return kestruneplayer::ui::views(*app).frame_state.drop_rows.size(); }
    // False as well when the field was not drawn, as with no active tab.
    bool field_active() const {
        const auto w = search_drawn(const_cast<SearchRig*>(this)->ui.ctx(), "playlist-search");
        return w && ImGui::GetActiveID() == w->id;
    }
};

TEST_F(SearchRig, TypingNarrowsTheTableInTheSameFrameAndTheClearButtonFollows) {
    EXPECT_EQ(rows_drawn(), 4u);
    EXPECT_FALSE(search_drawn(ui.ctx(), "×"));
    click("playlist-search");
    ASSERT_TRUE(field_active());
    ui.type("monday");
    frames(1);
    EXPECT_EQ(tab().search, "monday");
    // Case is ignored: "monday" finds "Blue Monday" and "Monday Monday".
    EXPECT_EQ(rows_drawn(), 2u) << "the table drawn after the field in the same frame";
    frames(1);
    EXPECT_TRUE(search_drawn(ui.ctx(), "×")) << "from the next frame on";
    // The field stays 240 points wide at the area's right end, "×" beyond it.
    const auto field = search_drawn(ui.ctx(), "playlist-search");
    EXPECT_FLOAT_EQ(field->rect.width(), pl::SEARCH_FIELD_WIDTH);
    EXPECT_GT(search_drawn(ui.ctx(), "×")->rect.min.x, field->rect.max.x);
    EXPECT_LE(search_drawn(ui.ctx(), "×")->rect.max.x, area.max.x);

    click("×");
    EXPECT_EQ(tab().search, "");
    // No extra frame is needed here: the ones click() runs already clear the text and redraw all
    // four rows.
    EXPECT_EQ(rows_drawn(), 4u);
    frames(1);
    EXPECT_FALSE(search_drawn(ui.ctx(), "×"));
}

TEST_F(SearchRig, EscapeGivesBackTheTextTheFieldHadWhenItWasEntered) {
    click("playlist-search");
    type("black");
    EXPECT_EQ(rows_drawn(), 1u);
    key(ImGuiKey_Enter);  // leaves the field, the text stays
    EXPECT_FALSE(field_active());
    EXPECT_EQ(tab().search, "black");

    // Entering again makes "black" the text to return to, so Escape drops only " cat" and does not
    // go back to the empty text of the first visit.
    click("playlist-search");
    type(" cat");
    EXPECT_EQ(rows_drawn(), 0u);
    key(ImGuiKey_Escape);
    EXPECT_FALSE(field_active());
    EXPECT_EQ(tab().search, "black");
    EXPECT_EQ(rows_drawn(), 1u);
}

TEST_F(SearchRig, OriginalOrderShowsOnlyForASortedTabAndTakesItBack) {
    EXPECT_FALSE(search_drawn(ui.ctx(), "Original order"));
    tab().sort_key = SortKey::Title;
    tab().sort_direction = SortDirection::Ascending;
    // The sort is set directly and not by a header click, so the view worked out for the old order
    // is dropped along with it.
    tab().view.reset();
    frames(1);
    ASSERT_TRUE(search_drawn(ui.ctx(), "Original order"));
    EXPECT_LT(search_drawn(ui.ctx(), "Original order")->rect.max.x,
              search_drawn(ui.ctx(), "playlist-search")->rect.min.x);
    click("Original order");
    EXPECT_EQ(tab().sort_direction, SortDirection::Unsorted);
    EXPECT_EQ(tab().sort_key, SortKey::Title) << "the column stays";
    frames(1);
    EXPECT_FALSE(search_drawn(ui.ctx(), "Original order"));
    // The stored order again.
    const auto ids = kestruneplayer::tabs::visible_row_ids(tab(), app->track_map);
    std::vector<std::uint64_t> stored;
    for (const auto& e : tab().playlist.entries) stored.push_back(e.row_id);
    EXPECT_EQ(ids, stored);
}

TEST_F(SearchRig, EachTabKeepsItsOwnSearch) {
    click("playlist-search");
    type("sunday");
    // Enter leaves the field before the tab changes; the next test switches while it is still
    // active.
    key(ImGuiKey_Enter);
    model().active_tab = b;
    frames(1);
    EXPECT_EQ(tab().search, "");
    EXPECT_EQ(rows_drawn(), 2u) << "the search of the first tab filters nothing here";
    model().active_tab = a;
    frames(1);
    EXPECT_EQ(tab().search, "sunday");
    EXPECT_EQ(rows_drawn(), 1u);
}

// A tab made or opened while the field still has the keyboard (Ctrl+T
// while typing) starts with its own search, empty for a new tab; the tab
// typed in keeps its text.
TEST_F(SearchRig, ATabOpenedWhileTypingKeepsItsOwnSearch) {
    click("playlist-search");
    type("sunday");
    ASSERT_TRUE(field_active());
    EXPECT_EQ(rows_drawn(), 1u);
    // The field is still being edited as the tab under it changes, so its "sunday" must not be
    // written into b.
    model().active_tab = b;
    frames(2);
    EXPECT_EQ(tab().search, "");
    EXPECT_EQ(rows_drawn(), 2u);
    const std::size_t fresh = model().new_tab("C").value();
    model().insert_tracks(fresh, 0, {1, 2, 3});
    // Makes b the active tab whichever one new_tab left active, and the frame after it draws the
    // field that is clicked next.
    model().active_tab = b;
    frames(1);
    click("playlist-search");
    type("dog");
    model().active_tab = fresh;
    frames(2);
    EXPECT_EQ(tab().search, "") << "a new tab made while typing";
    EXPECT_EQ(rows_drawn(), 3u);
    // Both texts survive the switches made in the middle of typing, each in the tab it was typed
    // in.
    EXPECT_EQ(model().tabs[a].search, "sunday");
    EXPECT_EQ(model().tabs[b].search, "dog");
}

TEST_F(SearchRig, TheFocusRequestIsTakenOnceWithOrWithoutATab) {
    app->master.focus_search = true;
    frames(1);
    EXPECT_FALSE(app->master.focus_search);
    // The request is used up in the first frame, but the field is checked after a second: ImGui
    // activates a widget the frame after focus is asked for.
    frames(1);
    EXPECT_TRUE(field_active());
    ui.type("dog");
    frames(1);
    EXPECT_EQ(tab().search, "dog");
    // Leaves the field, so that the last check below cannot pass or fail on focus left over from
    // this part.
    key(ImGuiKey_Enter);

    // Only tabs 0 and 1 exist, so index 9 stands for no active tab; tab() must not be called until
    // a is active again.
    model().active_tab = 9;
    app->master.focus_search = true;
    frames(1);
    EXPECT_FALSE(app->master.focus_search) << "no request waits for a tab";
    EXPECT_FALSE(search_drawn(ui.ctx(), "playlist-search"));
    model().active_tab = a;
    // Two frames were enough to focus the field above, so a request kept back until a tab was
    // there would show by now.
    frames(2);
    EXPECT_FALSE(field_active());
}

}  // namespace
