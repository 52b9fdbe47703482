// The plugin browser's list and a DJ effect unit's knob row, drawn headless:
// the search, the groups' order, one or two rows a line, the texts of an
// empty list and of the footer, a click and a drag; the knobs read and set
// their plugin's parameters, a double-click changes nothing, the "+" menu
// adds a knob once; knobs added and removed keep their MIDI numbers in order.

#include <gtest/gtest.h>
#include <imgui.h>

#include <map>

#include "app/dj/actions.hpp"
#include "app/ui/chain/plugin_list.hpp"
#include "app/ui/hosted/param_knobs.hpp"
#include "common/ui_fixture.hpp"
#include "dj_rig.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace fx = kestruneplayer::fx;
namespace chain = kestruneplayer::ui::chain;
using ks_plugins::PluginFormat;

// The path is made from the name, so row("Alpha", ...) stands for "/p/Alpha" and two rows of one
// name would share a path. No row made here has a class id, whatever its format.
fx::PluginRow row(const char* name, const char* vendor, fx::RowKind kind,
                  PluginFormat format = PluginFormat::Vst3) {
    return {name, vendor, std::string("/p/") + name, std::nullopt, format, kind};
}

// The labels come in the order the widgets were described, which is what lets the tests below
// check the order rows are drawn in, not just their presence.
std::vector<std::string> labels(const gui::Context& ctx, gui::WidgetKind kind) {
    std::vector<std::string> out;
    for (const auto& w : ctx.described())
        if (w.kind == kind) out.push_back(w.label);
    return out;
}

// The first widget with this label wins, and nullptr means there is none. The pointer belongs to
// what the context described last, so a test copies the rect out before it draws again, or looks
// the label up anew.
const gui::WidgetInfo* described(const gui::Context& ctx, std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label) return &w;
    return nullptr;
}

// The search is taken as one piece, blanks included: "reverb room" finds "Reverb Room" but not
// "Room Reverb", and "reverbroom" finds neither.
TEST(PluginList, TheSearchIsOneSubstringOfTheNameOrTheVendorInAnyCase) {
    const std::vector<fx::PluginRow> rows{
        row("Room Reverb", "Acme Audio", fx::RowKind::Effect),
        row("Reverb Room", "acme", fx::RowKind::Effect),
        row("Bass Synth", "Other", fx::RowKind::Instrument),
    };
    struct Case {
        const char* search;
        std::vector<std::size_t> found;
    };
    // The numbers are indexes into rows, in the rows' own order, and an empty search finds them
    // all. "o" reaches row 2 through its vendor "Other", since "Bass Synth" has no o; the capital
    // O shows that case is ignored there too.
    const std::vector<Case> cases{
        {"", {0, 1, 2}},       {"ACME", {0, 1}},   {"room reverb", {0}},
        {"reverb room", {1}}, {"reverbroom", {}}, {"o", {0, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(chain::matching_rows(rows, c.search), c.found) << c.search;
}

TEST(PluginList, GroupsAndLines) {
    // Files not scanned yet stay in the middle either way; the flag swaps the two ends.
    EXPECT_EQ(chain::group_order(false),
              (std::array{fx::RowKind::Instrument, fx::RowKind::NotScanned, fx::RowKind::Effect}));
    EXPECT_EQ(chain::group_order(true),
              (std::array{fx::RowKind::Effect, fx::RowKind::NotScanned, fx::RowKind::Instrument}));
    // The limit itself already gives two rows: 440.0 is wide enough, 439.9 is not.
    EXPECT_EQ(chain::rows_per_line(439.9f), 1);
    EXPECT_EQ(chain::rows_per_line(440.0f), 2);
    // Two rows share the line with a gap of 6 between them: (441 - 6) / 2 is 217.5, and the result
    // is cut to the whole point, 217. A row alone on its line has no gap to give up and takes the
    // full width.
    EXPECT_EQ(chain::row_width(441.0f, 2), 217.0f);
    EXPECT_EQ(chain::row_width(300.0f, 1), 300.0f);
    EXPECT_EQ(chain::file_label("/usr/lib/vst3/ZamComp.vst3"), "ZamComp.vst3");
    // The byte 0xff can't occur in UTF-8, so the label shows U+FFFD in its place, written here as
    // its three bytes. The extension after it is kept.
    EXPECT_EQ(chain::file_label("/p/\xff.so"), "\xef\xbf\xbd.so");
    // The root folder has no file name, so its label is empty.
    EXPECT_EQ(chain::file_label("/"), "");
}

// Holds what the list is given from frame to frame. The list writes typed text back into search,
// and a test changes the other fields between frames to see the next frame follow them.
struct ListStage {
    ks_test::UiFixture ui{{800.0f, 600.0f}};
    std::vector<fx::PluginRow> rows;
    std::string search;
    bool effects_first = false;
    float width = 600.0f;
    std::optional<fx::PluginRow> clicked;

    void content(gui::Ui& u) {
        // The child window sets the room the list has, so a test can change the rows per line
        // through width while the window itself stays 800 points wide.
        ImGui::BeginChild("host", {width, 500.0f});
        gui::Ui inner(u.ctx());
        // A frame that returns no row leaves clicked as it was, so a click made over several
        // frames can still be seen after the last of them.
        if (auto r = chain::plugin_list(inner, rows, search, effects_first, 260.0f)) clicked = r;
        ImGui::EndChild();
    }
    void draw() {
        ui.frame([&](gui::Ui& u) { content(u); });
    }
    // The list's rows are described as buttons, so these are the row names from top to bottom.
    std::vector<std::string> buttons() { return labels(ui.ctx(), gui::WidgetKind::Button); }
};

TEST(PluginList, RowsComeInTheirGroupsAndAClickHandsTheRowOn) {
    ListStage s;
    s.rows = {row("Alpha", "V", fx::RowKind::Effect), row("Beta", "V", fx::RowKind::Instrument),
              row("Gamma", "", fx::RowKind::NotScanned, PluginFormat::Vst2),
              row("Delta", "V", fx::RowKind::Effect)};
    s.draw();
    s.draw();
    // Instruments, then files not scanned, then effects; inside the effects group Alpha stays
    // ahead of Delta, as in rows.
    EXPECT_EQ(s.buttons(), (std::vector<std::string>{"Beta", "Gamma", "Alpha", "Delta"}));
    s.effects_first = true;
    s.draw();
    EXPECT_EQ(s.buttons(), (std::vector<std::string>{"Alpha", "Delta", "Gamma", "Beta"}));
    // Two rows a line at 600 points: Alpha and Delta side by side.
    const gui::WidgetInfo* alpha = described(s.ui.ctx(), "Alpha");
    const gui::WidgetInfo* delta = described(s.ui.ctx(), "Delta");
    ASSERT_TRUE(alpha && delta);
    EXPECT_EQ(alpha->rect.min.y, delta->rect.min.y);
    // The same gap of 6 that row_width takes off before it halves the line.
    EXPECT_EQ(delta->rect.min.x - alpha->rect.max.x, 6.0f);
    EXPECT_EQ(alpha->rect.height(), 40.0f);
    // Copied as a point, because the click draws frames of its own and the widgets are described
    // again.
    const gui::Pos2 at = delta->rect.center();
    s.ui.click(at, [&](gui::Ui& u) { s.content(u); });
    ASSERT_TRUE(s.clicked);
    EXPECT_EQ(s.clicked->name, "Delta");

    // One row a line in a narrow list.
    s.width = 400.0f;
    // 400 points is below the limit of 440, so the two effects no longer share a line.
    s.draw();
    s.draw();
    // The earlier pointers belong to frames drawn before the width changed, so both rows are
    // looked up again.
    alpha = described(s.ui.ctx(), "Alpha");
    delta = described(s.ui.ctx(), "Delta");
    ASSERT_TRUE(alpha && delta);
    EXPECT_LT(alpha->rect.max.y, delta->rect.min.y);
}

TEST(PluginList, AnEmptyListAndASearchWithoutMatchSaySo) {
    ListStage s;
    s.draw();
    EXPECT_NE(described(s.ui.ctx(),
                        "No plugins in the plugin folders: add a folder in Settings \u2192 Plugins."),
              nullptr);
    // Now there is a row and the search alone hides it, which calls for the other text: the first
    // one would send the user to the settings for nothing.
    s.rows = {row("Alpha", "V", fx::RowKind::Effect)};
    s.search = "zz";
    s.draw();
    EXPECT_NE(described(s.ui.ctx(), "Nothing matches the search."), nullptr);
    EXPECT_TRUE(s.buttons().empty());
}

// Ctrl+A in the search field selects what it holds, so typing replaces it.
TEST(PluginList, CtrlASelectsTheSearchSoTypingReplacesIt) {
    ListStage s;
    s.rows = {row("Alpha", "V", fx::RowKind::Effect)};
    s.search = "zam comp";
    s.draw();
    s.draw();
    const gui::WidgetInfo* field = nullptr;
    for (const auto& w : s.ui.ctx().described())
        if (w.kind == gui::WidgetKind::TextEdit) field = &w;
    // The field is found by its kind, not by a label. Its centre is then clicked to give it the
    // keyboard; without that the keys below would not reach it.
    ASSERT_TRUE(field);
    s.ui.click(field->rect.center(), [&](gui::Ui& u) { s.content(u); });
    s.draw();
    // Ctrl goes down before A and both are held over a drawn frame, since the shortcut counts only
    // if a frame sees the two together. They are let go before typing, so that "al" arrives as
    // plain text.
    s.ui.ctrl(true);
    s.ui.key(ImGuiKey_A, true);
    s.draw();
    s.ui.key(ImGuiKey_A, false);
    s.ui.ctrl(false);
    s.draw();
    s.ui.type("al");
    s.draw();
    s.draw();
    // Had nothing been selected, the letters would have joined "zam comp" instead of replacing it.
    EXPECT_EQ(s.search, "al");
}

TEST(PluginList, ARowDraggedIsThePayloadUntilItIsDropped) {
    ListStage s;
    s.rows = {row("Alpha", "V", fx::RowKind::Effect)};
    s.draw();
    s.draw();
    // The zone starts at x 650, to the right of the list's 600 points, so the row is let go
    // outside the list.
    const gui::Rect zone{{650, 100}, {780, 300}};
    std::optional<fx::PluginRow> dropped;
    bool hovering = false;
    // The list and the zone are asked in the same frame, the list first. dropped keeps its row
    // once it is set, as later frames without a drop don't clear it.
    const auto frame = [&](gui::Ui& u) {
        s.content(u);
        hovering = chain::plugin_row_hovering(zone);
        if (auto r = chain::plugin_row_dropped(zone)) dropped = r;
    };
    const gui::Pos2 from = described(s.ui.ctx(), "Alpha")->rect.center();
    s.ui.press_and_carry(from, zone.center(), frame);
    ASSERT_TRUE(chain::dragged_plugin_row());
    EXPECT_EQ(chain::dragged_plugin_row()->name, "Alpha");
    EXPECT_TRUE(hovering);
    s.ui.release();
    // The button is up from here on, and this is the frame in which the zone is handed the row.
    s.ui.frame(frame);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->path, "/p/Alpha");
    // A press that turned into a drag does not count as a click on the row.
    EXPECT_FALSE(s.clicked);
    // One frame after the drop the payload is gone, so the same row can't be dropped twice.
    s.ui.frame(frame);
    EXPECT_FALSE(chain::dragged_plugin_row());
}

TEST(PluginList, TheFooterCountsFilesAndHidesNothingLeftToScan) {
    ks_test::UiFixture ui;
    // Only labels are collected. The footer's link is described as a button, so it does not show
    // up in these lists.
    const auto texts = [&](std::size_t files, std::size_t unscanned) {
        ui.frame([&](gui::Ui& u) { chain::plugin_folder_footer(u, files, unscanned); });
        return labels(ui.ctx(), gui::WidgetKind::Label);
    };
    EXPECT_EQ(texts(1, 0), std::vector<std::string>{"1 plugin file in the plugin folders."});
    // Only a count of one takes the singular; zero reads as a plural. With nothing left to scan
    // the second text is left out, not shown as "0 not scanned yet."
    EXPECT_EQ(texts(0, 0), std::vector<std::string>{"0 plugin files in the plugin folders."});
    EXPECT_EQ(texts(12, 3), (std::vector<std::string>{"12 plugin files in the plugin folders.",
                                                       "3 not scanned yet."}));
}

TEST(PluginList, TheFootersLinkFollowsItsCountsOnTheLineOrTheNextAndTellsItsClick) {
    const std::string link = "Plugin folders and scanning\u2026";
    for (const float width : {800.0f, 240.0f}) {
        ks_test::UiFixture ui({width, 300.0f});
        const auto draw = [&](gui::Ui& u) { return chain::plugin_folder_footer(u, 12, 3); };
        EXPECT_FALSE(ui.frame(draw));
        const gui::WidgetInfo* first = described(ui.ctx(), "12 plugin files in the plugin folders.");
        const gui::WidgetInfo* counted = described(ui.ctx(), "3 not scanned yet.");
        const gui::WidgetInfo* at = described(ui.ctx(), link);
        ASSERT_TRUE(first && counted && at);
        // Taken by value, since the click further down draws again and replaces what at points to.
        const gui::Rect r = at->rect;
        EXPECT_EQ(at->kind, gui::WidgetKind::Button);
        EXPECT_LE(r.max.x, width) << width;
        if (width == 800.0f) {  // one line
            EXPECT_FLOAT_EQ(counted->rect.min.y, first->rect.min.y);
            EXPECT_FLOAT_EQ(r.min.y, first->rect.min.y);
            EXPECT_GT(r.min.x, counted->rect.max.x);
        } else {  // what does not fit goes to the next line
            // At 240 points the link starts a line of its own at the left edge, and the check
            // above still holds: its right edge stays inside the window.
            EXPECT_GT(r.min.y, first->rect.min.y);
            EXPECT_FLOAT_EQ(r.min.x, 0.0f);
        }
        // The footer's answer comes back through click() and frame(): true for the click on the
        // link, false again in the frame after it, so one click opens the settings once.
        EXPECT_TRUE(ui.click(r.center(), draw)) << width;
        EXPECT_FALSE(ui.frame(draw));
    }
}

// A unit's effect with a few parameters, which records what is set.
class Params final : public kestruneplayer::dj::UnitEffect {
  public:
    std::string name() const override { return "Params"; }
    bool any_running() const override { return false; }
    std::expected<void, std::string> set_rate(std::uint32_t) override { return {}; }
    std::unique_ptr<ks_plugins::Processor> make_processor() override { return nullptr; }
    std::vector<std::pair<std::uint32_t, float>> take_param_changes() override { return {}; }
    // The count comes first because names[i] on a missing index would add an empty name, and
    // params() would then list it.
    std::string param_name(std::uint32_t i) override { return names.count(i) ? names[i] : "?"; }
    void set_param(std::uint32_t i, float v) override {
        values[i] = v;
        ++sets;
    }
    // An index without a value reads as 0 and is added to the map, which is how parameters named
    // later by a test get by without values.
    float param_value(std::uint32_t i) override { return values[i]; }
    // The map gives the parameters by rising index: 3, 7, 9.
    std::vector<std::pair<std::uint32_t, std::string>> params() override {
        return {names.begin(), names.end()};
    }
    // Cut to a whole percent: 0.5 gives "50 %".
    std::string param_text(std::uint32_t i) override { return std::to_string(static_cast<int>(values[i] * 100)) + " %"; }
    bool state_changed() override { return false; }
    std::expected<std::vector<std::uint8_t>, std::string> save_state() override { return {}; }

    std::map<std::uint32_t, std::string> names{{3, "Cutoff"}, {7, "Resonance"}, {9, "Drive"}};
    std::map<std::uint32_t, float> values{{3, 0.5f}, {7, 0.25f}, {9, 0.0f}};
    int sets = 0;
};

TEST(ParamKnobs, KnobsShowAndSetTheirParametersAndPlusAddsFromTheList) {
    ks_test::UiFixture ui;
    Params plugin;
    std::vector<ks_core::settings::DjKnob> knobs{{3, "Cutoff"}, {7, "Resonance"}};
    kestruneplayer::hosted::KnobRowOut out;
    // Emptied at the start of the frame, so out holds the answers of the latest frame and nothing
    // older.
    const auto frame = [&](gui::Ui& u) {
        out = {};
        ImGui::SetCursorScreenPos({10, 10});
        kestruneplayer::hosted::param_knobs(u, knobs, {{10, 10}, {400, 56}}, plugin,
                                            gui::Colour::rgb(79, 195, 247), out);
    };
    ui.move_to({36, 23});  // over the first knob: a hover text is kept only while hovered
    ui.frame(frame);
    ASSERT_EQ(out.responses.size(), 2u);
    EXPECT_EQ(out.responses[0].second, 3u);
    EXPECT_EQ(out.responses[1].second, 7u);
    // 52 points a knob, centred 13 points below the row's top.
    EXPECT_NEAR(out.responses[0].first.rect.center().x, 36.0f, 0.01f);
    // The row starts at x 10 and a knob's centre is half of 52 in: 10 + 26 = 36 for the first, 36
    // + 52 = 88 for the second.
    EXPECT_NEAR(out.responses[1].first.rect.center().x, 88.0f, 0.01f);
    EXPECT_NEAR(out.responses[0].first.rect.center().y, 23.0f, 0.01f);
    EXPECT_EQ(out.responses[0].first.hover_text, "Cutoff \u00b7 50 %");

    // A double-click leaves the parameter as it is.
    const gui::Pos2 knob = out.responses[0].first.rect.center();
    // This click and the press and release after it make the double-click, all on the same spot.
    ui.click(knob, frame);
    ui.press();
    ui.frame(frame);
    ui.release();
    ui.frame(frame);
    EXPECT_EQ(plugin.values[3], 0.5f);
    // Dragging up turns it.
    ui.press_and_carry(knob, knob + gui::Vec2{0.0f, -40.0f}, frame);
    ui.release();
    ui.frame(frame);
    EXPECT_GT(plugin.values[3], 0.5f);
    EXPECT_GT(plugin.sets, 0);

    // The "+" menu lists every parameter; picking one hands it on.
    const gui::WidgetInfo* plus = described(ui.ctx(), "+");
    ASSERT_NE(plus, nullptr);
    ui.click(plus->rect.center(), frame);
    ui.frame(frame);
    const gui::WidgetInfo* drive = described(ui.ctx(), "Drive");
    ASSERT_NE(drive, nullptr);
    // An entry is marked as selected when its parameter has a knob already: Cutoff has one, Drive
    // has none.
    EXPECT_EQ(described(ui.ctx(), "Cutoff")->selected, true);
    EXPECT_EQ(drive->selected, false);
    std::optional<std::uint32_t> added;
    // The click takes more than one frame and out is emptied in each, so the pick is kept aside as
    // it comes.
    const auto menu_frame = [&](gui::Ui& u) {
        frame(u);
        if (out.add) added = out.add;
    };
    ui.click(drive->rect.center(), menu_frame);
    // The pick is the parameter's index, 9, not its place in the menu.
    EXPECT_EQ(added, 9u);
}

// A unit stands at the bottom of the DJ view: its "+" menu opens above the
// button when the room below is short, so that scrolled to its end the last
// parameters show inside the window and can be picked.
TEST(ParamKnobs, ThePlusMenuNearTheWindowsBottomShowsEveryParameter) {
    ks_test::UiFixture ui;  // 800 x 600
    Params plugin;
    plugin.names.clear();
    for (std::uint32_t i = 0; i < 30; ++i) plugin.names[i] = "P" + std::to_string(i);
    // Const, so the knob row can't add to it: a pick comes back in out.add and the caller does the
    // adding.
    const std::vector<ks_core::settings::DjKnob> knobs;
    kestruneplayer::hosted::KnobRowOut out;
    std::optional<std::uint32_t> added;
    const auto frame = [&](gui::Ui& u) {
        out = {};
        // The row ends at y 590 in a window 600 high, which leaves no room for thirty entries
        // below the button.
        ImGui::SetCursorScreenPos({10, 540});
        kestruneplayer::hosted::param_knobs(u, knobs, {{10, 540}, {400, 590}}, plugin,
                                            gui::Colour::rgb(79, 195, 247), out);
        if (out.add) added = out.add;
    };
    ui.frame(frame);
    const gui::WidgetInfo* plus = described(ui.ctx(), "+");
    ASSERT_NE(plus, nullptr);
    const gui::Rect button = plus->rect;
    ui.click(button.center(), frame);
    ui.frames(2, frame);
    const gui::WidgetInfo* first = described(ui.ctx(), "P0");
    ASSERT_NE(first, nullptr) << "the menu is open";
    EXPECT_LT(first->rect.max.y, button.min.y) << "above the button";
    EXPECT_GE(first->rect.min.y, 0.0f);
    // Scrolled to its end, the last parameter is inside the window.
    ui.move_to(first->rect.center());
    // More steps than there are parameters, to reach the end of the menu; going on at the end must
    // not move the last entry out of sight.
    for (int i = 0; i < 40; ++i) {
        ui.wheel(-1.0f);
        ui.frame(frame);
    }
    const gui::WidgetInfo* last = described(ui.ctx(), "P29");
    ASSERT_NE(last, nullptr);
    EXPECT_GE(last->rect.min.y, 0.0f);
    EXPECT_LE(last->rect.max.y, 600.0f);
    EXPECT_LT(last->rect.center().y, button.min.y);
    ui.click(last->rect.center(), frame);
    EXPECT_EQ(added, 29u);
}

TEST(ParamKnobs, AddingAndRemovingKnobsKeepsTheRestInOrder) {
    ks_test::DjRig r;
    auto plugin = std::make_unique<Params>();
    // The slot owns the effect from here on; plugin is empty afterwards.
    r.units.slots[3].effect = std::move(plugin);
    // Unit 3 with only unit 0 saved: the entries up to it are made first.
    r.settings.dj.units.resize(1);
    kestruneplayer::dj::add_unit_knob(r.c, 3, 7);
    // Unit 3 needs the entries 0 to 3, so the list grows from one to four. The knob's name,
    // "Resonance", was asked of the plugin.
    ASSERT_EQ(r.settings.dj.units.size(), 4u);
    EXPECT_EQ(r.settings.dj.units[3].knobs, (std::vector<ks_core::settings::DjKnob>{{7, "Resonance"}}));
    EXPECT_EQ(r.services.changes, 1);
    // The same parameter again changes nothing, marks nothing.
    kestruneplayer::dj::add_unit_knob(r.c, 3, 7);
    EXPECT_EQ(r.services.changes, 1);
    // New knobs go to the end in the order they are added, not by index: the list is now 7, 3, 9.
    kestruneplayer::dj::add_unit_knob(r.c, 3, 3);
    kestruneplayer::dj::add_unit_knob(r.c, 3, 9);
    // Two knobs of one parameter (a hand-edited file): both go.
    r.settings.dj.units[3].knobs.insert(r.settings.dj.units[3].knobs.begin() + 1, {9, "Drive"});
    // The last argument is a parameter, not a knob's position. The list is 7, 9, 3, 9 at this
    // point, and taking out both nines leaves 7, 3.
    kestruneplayer::dj::remove_unit_knob(r.c, 3, 9);
    EXPECT_EQ(r.settings.dj.units[3].knobs,
              (std::vector<ks_core::settings::DjKnob>{{7, "Resonance"}, {3, "Cutoff"}}));
    // Removing knob 0: the former knob 1 is now knob 0.
    kestruneplayer::dj::remove_unit_knob(r.c, 3, 7);
    EXPECT_EQ(r.settings.dj.units[3].knobs, (std::vector<ks_core::settings::DjKnob>{{3, "Cutoff"}}));
    // Without a plugin no knob is added.
    kestruneplayer::dj::add_unit_knob(r.c, 1, 3);
    // Slot 1 holds no effect. Its settings entry exists because adding to unit 3 made it, so it
    // can be read here, and it is still without knobs.
    EXPECT_TRUE(r.settings.dj.units[1].knobs.empty());
}

}  // namespace
