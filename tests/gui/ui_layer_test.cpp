// The UI layer over ImGui, driven headless: interaction states, the wheel
// and its claim, per-widget memory, rows, fonts sizes, painting and the
// repaint callback.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ui_fixture.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/popup.hpp"
#include "platform/gui/ui.hpp"

namespace gui = ks_platform::gui;
using gui::Pos2;
using gui::Rect;
using gui::Response;
using gui::Sense;
using gui::Vec2;

namespace {

// A 40 × 40 area at (100, 100) allocated through the layout.
struct Box {
    Sense sense = Sense::click_and_drag();
    Response operator()(gui::Ui& ui) const {
        ui.allocate_exact_size({100.0f, 100.0f}, Sense::hover());  // moves the cursor to y 100+
        gui::Ui& u = ui;
        return u.interact(Rect::from_min_size({100.0f, 100.0f}, {40.0f, 40.0f}), u.make_id("box"),
                          sense);
    }
};

}  // namespace

TEST(UiLayer, ClickIsReportedOnReleaseOverTheArea) {
    ks_test::UiFixture ui;
    Box box{Sense::click_only()};
    ui.pause(box);
    ui.move_to({120, 120});
    Response r = ui.frame(box);
    EXPECT_TRUE(r.hovered);
    EXPECT_FALSE(r.clicked);
    ui.press();
    r = ui.frame(box);
    EXPECT_FALSE(r.clicked);
    EXPECT_FALSE(r.dragged);  // click sense only
    ui.release();
    r = ui.frame(box);
    EXPECT_TRUE(r.clicked);
    EXPECT_FALSE(r.double_clicked);
    r = ui.frame(box);
    EXPECT_FALSE(r.clicked);

    // Pressed on the area, released outside it: no click.
    ui.pause(box);
    ui.press();
    ui.frame(box);
    ui.move_to({300, 300});
    ui.frame(box);
    ui.release();
    r = ui.frame(box);
    EXPECT_FALSE(r.clicked);
    EXPECT_FALSE(r.hovered);
}

TEST(UiLayer, HoverSenseAndDisabledAreasNeverClick) {
    ks_test::UiFixture ui;
    for (bool enabled : {true, false}) {
        auto draw = [&](gui::Ui& u) {
            return u.interact(Rect::from_min_size({10, 10}, {30, 30}), u.make_id("h"),
                              enabled ? Sense::hover() : Sense::click_only(), enabled);
        };
        const Response r = ui.click({20, 20}, draw);
        EXPECT_TRUE(r.hovered);
        EXPECT_FALSE(r.clicked);
    }
}

TEST(UiLayer, DragRunsFromPressToReleaseWithPerFrameDeltas) {
    ks_test::UiFixture ui;
    Box box;
    ui.pause(box);
    ui.move_to({120, 120});
    ui.frame(box);
    ui.press();
    Response r = ui.frame(box);
    EXPECT_TRUE(r.drag_started);
    EXPECT_TRUE(r.dragged);
    EXPECT_EQ(r.drag_delta, (Vec2{0, 0}));

    ui.move_to({120, 110});
    r = ui.frame(box);
    EXPECT_FALSE(r.drag_started);
    EXPECT_TRUE(r.dragged);
    EXPECT_EQ(r.drag_delta, (Vec2{0, -10}));

    // The drag goes on outside the area.
    ui.move_to({200, 300});
    r = ui.frame(box);
    EXPECT_TRUE(r.dragged);
    EXPECT_FALSE(r.hovered);
    EXPECT_EQ(r.drag_delta, (Vec2{80, 190}));
    ASSERT_TRUE(r.interact_pointer_pos);
    EXPECT_EQ(*r.interact_pointer_pos, (Pos2{200, 300}));

    ui.move_to({125, 125});
    ui.frame(box);
    ui.release();
    r = ui.frame(box);
    EXPECT_TRUE(r.drag_stopped);
    EXPECT_FALSE(r.dragged);
    EXPECT_FALSE(r.clicked);  // moved past the drag threshold
    r = ui.frame(box);
    EXPECT_FALSE(r.drag_stopped);
}

// The window reads a motion and the press that ends it in one go: the frame
// of the press sees the pointer jump to where it pressed, which is no drag.
TEST(UiLayer, ThePressFrameMovesNothingWhereverThePointerCameFrom) {
    ks_test::UiFixture ui;
    Box box;
    ui.pause(box);
    ui.move_to({120, 20});
    ui.frame(box);
    ui.move_to({120, 130});
    ui.press();
    Response r = ui.frame(box);
    EXPECT_TRUE(r.drag_started);
    EXPECT_TRUE(r.dragged);
    EXPECT_EQ(r.drag_delta, (Vec2{0, 0}));
    ui.move_to({120, 125});
    r = ui.frame(box);
    EXPECT_EQ(r.drag_delta, (Vec2{0, -5})) << "moves after the press count";
    ui.release();
    ui.frame(box);
}

TEST(UiLayer, ClickAndDragAreaStillClicksWhenThePointerStaysPut) {
    ks_test::UiFixture ui;
    const Response r = ui.click({130, 130}, Box{});
    EXPECT_TRUE(r.clicked);
    EXPECT_TRUE(r.drag_stopped);
}

TEST(UiLayer, SecondPressWithinTheDoubleClickTimeIsADoubleClick) {
    ks_test::UiFixture ui;
    Box box;
    ui.click({120, 120}, box);
    ui.press();
    const Response r = ui.frame(box);
    EXPECT_TRUE(r.double_clicked);
    EXPECT_TRUE(r.dragged);
    ui.release();
    ui.frame(box);

    // A press after a pause is a single one.
    ui.pause(box);
    ui.press();
    EXPECT_FALSE(ui.frame(box).double_clicked);
    ui.release();
    ui.frame(box);
}

TEST(UiLayer, WheelEventsKeepTheirUnitForOneFrame) {
    ks_test::UiFixture ui;
    ui.wheel(1.0f, gui::WheelUnit::Line);
    ui.wheel(15.0f, gui::WheelUnit::Point);
    std::vector<gui::WheelEvent> seen;
    ui.frame([&](gui::Ui& u) {
        auto events = u.ctx().wheel_events();
        seen.assign(events.begin(), events.end());
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].unit, gui::WheelUnit::Line);
    EXPECT_EQ(seen[0].delta.y, 1.0f);
    EXPECT_EQ(seen[1].unit, gui::WheelUnit::Point);
    EXPECT_EQ(seen[1].delta.y, 15.0f);
    ui.frame([&](gui::Ui& u) { EXPECT_TRUE(u.ctx().wheel_events().empty()); });
}

// A scrolling child area 200 high holding 2000 points of content, with a
// wheel-taking widget at its top left (what a knob does through
// wheel_steps).
struct ScrollArea {
    float* scroll_y;
    int* steps_seen;
    void operator()(gui::Ui&) const {
        ImGui::BeginChild("scroller", {300, 200}, false);
        gui::Ui inner;
        const Response r = inner.allocate_exact_size({100, 40}, Sense::click_and_drag());
        if (r.hovered) {
            for (const auto& e : inner.ctx().wheel_events())
                *steps_seen += static_cast<int>(e.delta.y);
            inner.ctx().claim_wheel(r.rect);
        }
        ImGui::Dummy({10, 2000});
        *scroll_y = ImGui::GetScrollY();
        ImGui::EndChild();
    }
};

TEST(UiLayer, AWidgetThatTakesTheWheelKeepsTheAreaFromScrolling) {
    ks_test::UiFixture ui;
    float scroll = 0.0f;
    int steps = 0;
    ScrollArea area{&scroll, &steps};
    // Over the widget: it takes the wheel from its first hovered frame on.
    ui.move_to({50, 20});
    ui.frames(2, area);
    ui.wheel(-1.0f);
    ui.frame(area);
    ui.wheel(-2.0f);
    ui.frame(area);
    EXPECT_EQ(steps, -3);
    EXPECT_EQ(scroll, 0.0f);

    // Elsewhere in the area the wheel scrolls it.
    ui.move_to({200, 150});
    ui.frame(area);
    ui.wheel(-1.0f);
    ui.frames(2, area);
    EXPECT_GT(scroll, 0.0f);
    EXPECT_EQ(steps, -3);
}

TEST(UiLayer, MemoryTellsAMissingValueFromAStoredOne) {
    ks_test::UiFixture ui;
    gui::Memory& m = ui.ctx().memory();
    EXPECT_FALSE(m.get_float(7));
    m.set_float(7, 0.0f);
    m.set_float(3, 2.5f);
    ASSERT_TRUE(m.get_float(7));
    EXPECT_EQ(*m.get_float(7), 0.0f);
    EXPECT_EQ(*m.get_float(3), 2.5f);
    m.remove(7);
    EXPECT_FALSE(m.get_float(7));
    EXPECT_EQ(*m.get_float(3), 2.5f);
    m.remove(99);  // nothing stored: nothing happens
    EXPECT_EQ(*m.get_float(3), 2.5f);
}

TEST(UiLayer, AutomaticIdsFollowTheOrderAndStayTheSameEveryFrame) {
    ks_test::UiFixture ui;
    auto ids = [&] {
        return ui.frame([](gui::Ui& u) {
            std::vector<gui::Id> out;
            for (int i = 0; i < 3; ++i)
                out.push_back(u.allocate_exact_size({10, 10}, Sense::hover()).id);
            return out;
        });
    };
    const auto first = ids();
    EXPECT_EQ(ids(), first);
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(first[1], first[2]);
    EXPECT_NE(first[0], 0u);
}

// Many seeds in one frame (more than the counts' table first holds), their
// ids asked for in turns: each seed counts on its own, from the same start
// every frame, and no two ids of the frame are alike.
TEST(UiLayer, AutomaticIdsOfManySeedsCountEachOnItsOwnEveryFrame) {
    ks_test::UiFixture ui;
    constexpr int SEEDS = 300;
    auto ids = [&] {
        return ui.frame([](gui::Ui& u) {
            std::vector<gui::Id> out;
            for (int round = 0; round < 3; ++round)
                for (int s = 0; s < SEEDS; ++s)
                    out.push_back(u.ctx().next_auto_id(gui::id_with(0, std::int64_t{s})));
            return out;
        });
    };
    const auto first = ids();
    EXPECT_EQ(ids(), first) << "the same every frame";
    EXPECT_EQ(std::set<gui::Id>(first.begin(), first.end()).size(), first.size());
    // A seed's ids come in its own order whatever the other seeds did: its
    // first id is the one it gets alone in a frame.
    const gui::Id alone = ui.frame([](gui::Ui& u) { return u.ctx().next_auto_id(gui::id_with(0, std::int64_t{7})); });
    EXPECT_EQ(alone, first[7]);
}

TEST(UiLayer, LayoutAllocationsStackDownward) {
    ks_test::UiFixture ui;
    ui.frame([](gui::Ui& u) {
        const Rect a = u.allocate_exact_size({50, 20}, Sense::hover()).rect;
        const Rect b = u.allocate_exact_size({30, 10}, Sense::hover()).rect;
        EXPECT_EQ(a.min, (Pos2{0, 0}));
        EXPECT_EQ(b.min.x, 0.0f);
        EXPECT_EQ(b.min.y, 20.0f + u.spacing().y);
        // An area placed below the cursor moves the cursor past it.
        u.allocate_rect(Rect::from_min_size({10, 200}, {10, 10}), Sense::hover());
        EXPECT_EQ(u.cursor().y, 210.0f + u.spacing().y);
        // One above it does not move the cursor back.
        u.advance_cursor_after_rect(Rect::from_min_size({0, 0}, {5, 5}));
        EXPECT_EQ(u.cursor().y, 210.0f + u.spacing().y);
    });
}

TEST(UiLayer, RightToLeftRowPutsTheFirstItemAtTheRightEdge) {
    ks_test::UiFixture ui({400, 300});
    ui.frame([](gui::Ui& u) {
        float bottom = 0.0f;
        {
            gui::Row row(u, gui::Row::Direction::RightToLeft, 30.0f, 4.0f);
            const Rect a = row.allocate({50, 20}, Sense::click_only()).rect;
            const Rect b = row.place({40, 10});
            EXPECT_EQ(a, Rect::from_min_max({350, 5}, {400, 25}));
            EXPECT_EQ(b, Rect::from_min_max({306, 10}, {346, 20}));
            EXPECT_EQ(row.remaining(), Rect::from_min_max({0, 0}, {302, 30}));
            bottom = 30.0f;
        }
        EXPECT_EQ(u.cursor(), (Pos2{0, bottom + u.spacing().y}));
        gui::Row row(u, gui::Row::Direction::LeftToRight, 20.0f, 2.0f);
        EXPECT_EQ(row.place({10, 10}).min, (Pos2{0, 39}));
        EXPECT_EQ(row.place({10, 20}).min, (Pos2{12, 34}));
    });
}

TEST(UiLayer, FontChoiceTakesTheSmallestBakedSizeThatIsLargeEnough) {
    ks_test::UiFixture ui;
    ImFont* f10 = ImGui::GetIO().Fonts->Fonts[0];
    ImFont dummy;  // a distinct pointer; never drawn with
    ui.ctx().set_font_family("fam", {{20.0f, &dummy}, {10.0f, f10}});
    EXPECT_EQ(ui.ctx().font({"fam", 9.0f}).font, f10);
    EXPECT_EQ(ui.ctx().font({"fam", 10.0f}).font, f10);
    EXPECT_EQ(ui.ctx().font({"fam", 10.5f}).font, &dummy);
    EXPECT_EQ(ui.ctx().font({"fam", 30.0f}).font, &dummy);
    EXPECT_EQ(ui.ctx().font({"fam", 30.0f}).size, 30.0f);
    EXPECT_EQ(ui.ctx().font({"unknown", 12.0f}).font, f10);
    ui.ctx().clear_font_families();
}

// A family found once is kept until the families or the fonts change; a
// name is matched by its text, not where the caller keeps it.
TEST(UiLayer, FontChoiceFollowsFamiliesInstalledAgainAndFontsChanged) {
    ks_test::UiFixture ui;
    ImFont* f10 = ImGui::GetIO().Fonts->Fonts[0];
    ImFont a;  // distinct pointers; never drawn with
    ImFont b;
    ui.ctx().set_font_family("fam", {{10.0f, &a}});
    EXPECT_EQ(ui.ctx().font({"fam", 10.0f}).font, &a);
    std::string name = "fam";
    EXPECT_EQ(ui.ctx().font({name, 10.0f}).font, &a);
    name = "fax";
    EXPECT_EQ(ui.ctx().font({name, 10.0f}).font, f10);
    ui.ctx().set_font_family("fam", {{10.0f, &b}});
    EXPECT_EQ(ui.ctx().font({"fam", 10.0f}).font, &b);
    ui.ctx().set_font_family("other", {{10.0f, &a}});
    EXPECT_EQ(ui.ctx().font({"other", 10.0f}).font, &a);
    EXPECT_EQ(ui.ctx().font({"fam", 10.0f}).font, &b);
    ui.ctx().clear_font_families();
    EXPECT_EQ(ui.ctx().font({"fam", 10.0f}).font, f10);
    ui.ctx().set_font_family("fam", {{10.0f, &a}});
    EXPECT_EQ(ui.ctx().font({"fam", 10.0f}).font, &a);
    ui.ctx().clear_font_families();
    ui.ctx().fonts_changed();
}

TEST(UiLayer, FontScopeSizesImGuiTextAndRestoresTheOuterSize) {
    ks_test::UiFixture ui;
    ui.frame([](gui::Ui&) {
        const float base = ImGui::GetFontSize();
        {
            gui::FontScope outer({gui::PROPORTIONAL, 20.0f});
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 20.0f);
            {
                gui::FontScope inner({gui::MONOSPACE, 9.0f});
                EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 9.0f);
                EXPECT_FLOAT_EQ(ImGui::CalcTextSize("M").y, 9.0f);
            }
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 20.0f);
        }
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), base);
    });
}

namespace {

// The bounds of the vertices added to the test area's draw list by `paint`.
template <typename F>
Rect painted_bounds(ks_test::UiFixture& ui, F&& paint) {
    return ui.frame([&](gui::Ui& u) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int first = list->VtxBuffer.Size;
        paint(u.painter());
        Rect b{{1e9f, 1e9f}, {-1e9f, -1e9f}};
        for (int i = first; i < list->VtxBuffer.Size; ++i) {
            const ImVec2 p = list->VtxBuffer[i].pos;
            b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y)};
            b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y)};
        }
        return b;
    });
}

}  // namespace

void expect_near(const Rect& a, const Rect& b) {
    EXPECT_NEAR(a.min.x, b.min.x, 0.01f);
    EXPECT_NEAR(a.min.y, b.min.y, 0.01f);
    EXPECT_NEAR(a.max.x, b.max.x, 0.01f);
    EXPECT_NEAR(a.max.y, b.max.y, 0.01f);
}

TEST(UiLayer, RectangleStrokesLieInsideOutsideOrOnTheEdge) {
    ks_test::UiFixture ui;
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().AntiAliasedFill = false;
    const Rect r = Rect::from_min_max({10, 10}, {50, 30});
    const gui::Stroke s{2.0f, gui::Colour::white()};
    auto bounds = [&](gui::StrokeKind kind) {
        return painted_bounds(ui, [&](const gui::Painter& p) { p.rect_stroke(r, 0.0f, s, kind); });
    };
    expect_near(bounds(gui::StrokeKind::Inside), r);
    expect_near(bounds(gui::StrokeKind::Outside), r.expand(2.0f));
    expect_near(bounds(gui::StrokeKind::Middle), r.expand(1.0f));
}

TEST(UiLayer, MeshesOfAnySizeArriveWhole) {
    ks_test::UiFixture ui;
    for (std::size_t quads : {std::size_t{10}, std::size_t{20000}}) {  // 80000 vertices
        gui::Mesh mesh;
        const gui::Pos2 white = gui::white_uv();
        for (std::size_t q = 0; q < quads; ++q) {
            const float x = static_cast<float>(q % 400);
            const float y = static_cast<float>(q / 400);
            const auto i = static_cast<std::uint32_t>(mesh.vertices.size());
            for (Pos2 p : {Pos2{x, y}, Pos2{x + 1, y}, Pos2{x, y + 1}, Pos2{x + 1, y + 1}})
                mesh.vertices.push_back({p, white, gui::Colour::rgb(200, 10, 10)});
            for (std::uint32_t k : {0u, 1u, 2u, 2u, 1u, 3u}) mesh.indices.push_back(i + k);
        }
        const auto [indices, area] = ui.frame([&](gui::Ui& u) {
            ImDrawList* list = ImGui::GetWindowDrawList();
            const int before = list->IdxBuffer.Size;
            u.painter().mesh(mesh);
            // Every triangle's vertices, as drawn, cover unit squares only.
            double covered = 0.0;
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
                    const unsigned at = cmd.IdxOffset + t;
                    if (static_cast<int>(at) < before) continue;
                    const ImVec2 a = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[at]].pos;
                    const ImVec2 b = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[at + 1]].pos;
                    const ImVec2 c = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[at + 2]].pos;
                    covered +=
                        std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
                }
            }
            return std::pair{list->IdxBuffer.Size - before, covered};
        });
        EXPECT_EQ(static_cast<std::size_t>(indices), quads * 6);
        EXPECT_DOUBLE_EQ(area, static_cast<double>(quads));
    }
}

TEST(UiLayer, PremultipliedColoursBecomeStraightAlpha) {
    EXPECT_EQ(gui::to_imgui_colour(gui::Colour::rgb(0x12, 0x34, 0x56)),
              IM_COL32(0x12, 0x34, 0x56, 255));
    EXPECT_EQ(gui::to_imgui_colour({63, 63, 63, 69}), IM_COL32(233, 233, 233, 69));
    EXPECT_EQ(gui::to_imgui_colour({0, 0, 0, 0}), 0u);
    EXPECT_EQ(gui::to_imgui_colour({255, 0, 0, 128}), IM_COL32(255, 0, 0, 128));  // clamped
}

TEST(UiLayer, TextIsAnchoredAndMeasuredInTheChosenSize) {
    ks_test::UiFixture ui;
    ui.frame([](gui::Ui& u) {
        const gui::FontId font{gui::PROPORTIONAL, 26.0f};
        const Vec2 size = gui::Painter::text_size(font, "Hello");
        EXPECT_FLOAT_EQ(size.y, 26.0f);
        EXPECT_GT(size.x, 26.0f);
        const Rect r = u.painter().text({100, 100}, gui::Align2::right_bottom(), "Hello", font,
                                        gui::Colour::white());
        EXPECT_NEAR(r.max.x, 100.0f, 0.5f);
        EXPECT_FLOAT_EQ(r.height(), 26.0f);
        EXPECT_NEAR(r.max.y, 100.0f, 0.5f);
    });
}

// --- triangles kept from frame to frame -------------------------------------

namespace {

// Everything a frame's draw lists hold, to compare as bytes.
struct DrawnLists {
    std::vector<std::vector<ImDrawVert>> vertices;
    std::vector<std::vector<ImDrawIdx>> indices;
    // Per command: element count, index and vertex offsets, texture, clip.
    std::vector<std::vector<std::array<float, 8>>> commands;

    static DrawnLists of_last_frame() {
        DrawnLists out;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            out.vertices.emplace_back(list->VtxBuffer.begin(), list->VtxBuffer.end());
            out.indices.emplace_back(list->IdxBuffer.begin(), list->IdxBuffer.end());
            auto& cmds = out.commands.emplace_back();
            for (const ImDrawCmd& c : list->CmdBuffer)
                cmds.push_back({static_cast<float>(c.ElemCount), static_cast<float>(c.IdxOffset),
                                static_cast<float>(c.VtxOffset),
                                static_cast<float>(reinterpret_cast<std::intptr_t>(c.TextureId)),
                                c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w});
        }
        return out;
    }

    bool operator==(const DrawnLists& o) const {
        if (vertices.size() != o.vertices.size() || indices != o.indices || commands != o.commands)
            return false;
        for (std::size_t l = 0; l < vertices.size(); ++l)
            if (vertices[l].size() != o.vertices[l].size() ||
                std::memcmp(vertices[l].data(), o.vertices[l].data(),
                            vertices[l].size() * sizeof(ImDrawVert)) != 0)
                return false;
        return true;
    }
};

// What one frame paints: shapes of every kind ImGui tessellates and texts,
// `dx` points to the right, optionally clipped, after `filler` vertices that
// bring the list near the end of its 16-bit run.
struct Look {
    float dx = 0.0f;
    gui::Colour colour = gui::Colour::rgb(200, 120, 40);
    std::string label = "Loop 8";
    int filler = 0;
    bool clipped = false;
};

ImVec2 im(Pos2 p) {
    return {p.x, p.y};
}

void write_filler(int vertices) {
    if (vertices == 0) return;
    ImDrawList* d = ImGui::GetWindowDrawList();
    const int indices = vertices / 3 * 3;
    d->PrimReserve(indices, vertices);
    const unsigned int first = d->_VtxCurrentIdx;
    for (int i = 0; i < vertices; ++i) d->PrimWriteVtx({1.0f, 1.0f}, d->_Data->TexUvWhitePixel, 0xFF00FF00u);
    for (int i = 0; i < indices; ++i) d->PrimWriteIdx(static_cast<ImDrawIdx>(first + i));
}

struct LookShapes {
    const Look& look;
    Rect fill() const { return Rect::from_min_size({look.dx + 10.0f, 10.0f}, {60.0f, 30.0f}); }
    Rect frame() const { return Rect::from_min_size({look.dx + 10.0f, 50.0f}, {60.0f, 30.0f}); }
    Pos2 centre() const { return {look.dx + 40.0f, 120.0f}; }
    std::array<Pos2, 5> line() const {
        return {Pos2{look.dx + 5.0f, 150.0f}, {look.dx + 25.0f, 170.0f}, {look.dx + 45.0f, 155.0f},
                {look.dx + 65.0f, 175.0f}, {look.dx + 85.0f, 150.0f}};
    }
    std::array<Pos2, 3> triangle() const {
        return {Pos2{look.dx + 10.0f, 190.0f}, {look.dx + 60.0f, 190.0f}, {look.dx + 35.0f, 220.0f}};
    }
    Rect chip() const { return Rect::from_min_size({look.dx + 10.0f, 280.0f}, {60.0f, 24.0f}); }
    Pos2 knob() const { return {look.dx + 40.0f, 330.0f}; }
    Rect clip() const { return look.clipped ? Rect{{0.0f, 0.0f}, {look.dx + 50.0f, 600.0f}} : Rect{{0.0f, 0.0f}, {800.0f, 600.0f}}; }
};

constexpr gui::FontId LABEL_FONT{gui::PROPORTIONAL, 13.0f};

// The look through the painter; the rectangles its texts cover.
std::vector<Rect> paint_look(gui::Ui& u, const Look& look) {
    write_filler(look.filler);
    const LookShapes s{look};
    const gui::Painter p = u.painter().with_clip_rect(s.clip());
    const gui::Colour white = gui::Colour::white();
    p.rect(s.fill(), 4.0f, look.colour, {1.0f, white});
    p.rect_stroke(s.frame(), 6.0f, {2.0f, look.colour}, gui::StrokeKind::Outside);
    p.rect_stroke(s.frame(), 0.0f, {1.0f, white}, gui::StrokeKind::Middle);
    p.circle_filled(s.centre(), 14.0f, look.colour);
    p.circle_stroke(s.centre(), 18.0f, {1.5f, white});
    const auto line = s.line();
    p.polyline(line, {3.0f, look.colour});
    p.polyline(line, {1.0f, white}, true);
    const auto triangle = s.triangle();
    p.convex_polygon(triangle, look.colour, {1.0f, white});
    return {p.text({look.dx + 40.0f, 240.0f}, gui::Align2::center_center(), look.label, LABEL_FONT, white),
            p.text({look.dx + 10.0f, 260.0f}, gui::Align2::left_top(), "fixed", LABEL_FONT, white),
            // A button's face and label.
            p.labelled_rect(s.chip(), 4.0f, white, {1.0f, look.colour}, gui::StrokeKind::Inside,
                            s.chip().center(), gui::Align2::center_center(), look.label, LABEL_FONT,
                            look.colour)};
}

// A group of calls kept as one (a knob's body, arc and captions), painted
// after the look; its texts are the look's label and a fixed one.
void paint_group(gui::Ui& u, const Look& look) {
    const LookShapes s{look};
    const gui::Painter p = u.painter().with_clip_rect(s.clip());
    const gui::Painter::GroupText texts[] = {{LABEL_FONT, look.label}, {{gui::MONOSPACE, 10.5f}, "-6 dB"}};
    const std::array<float, 2> what{look.dx, static_cast<float>(look.colour.g)};
    p.kept_group({reinterpret_cast<const char*>(what.data()), sizeof what}, texts, [&] {
        p.circle_filled(s.knob(), 12.0f, look.colour);
        p.polyline(s.line(), {2.0f, gui::Colour::white()});
        p.text(s.knob() + gui::Vec2{0.0f, 20.0f}, gui::Align2::center_top(), texts[0].text, texts[0].font,
               gui::Colour::white());
        p.text(s.knob() + gui::Vec2{0.0f, 36.0f}, gui::Align2::center_top(), texts[1].text, texts[1].font,
               look.colour);
    });
}

// The same look drawn by ImGui's own calls, each under the clip pushed.
std::vector<Rect> paint_look_with_imgui(gui::Ui& u, const Look& look) {
    write_filler(look.filler);
    const LookShapes s{look};
    ImDrawList* d = ImGui::GetWindowDrawList();
    const Rect clip = u.painter().clip_rect().intersect(s.clip());
    const auto under_clip = [&](auto&& draw) {
        d->PushClipRect(im(clip.min), im(clip.max), true);
        draw();
        d->PopClipRect();
    };
    const ImU32 colour = gui::to_imgui_colour(look.colour);
    const ImU32 white = IM_COL32_WHITE;
    under_clip([&] { d->AddRectFilled(im(s.fill().min), im(s.fill().max), colour, 4.0f); });
    under_clip([&] {
        d->PathRect(im(s.fill().shrink(0.5f).min), im(s.fill().shrink(0.5f).max), 3.5f);
        d->PathStroke(white, ImDrawFlags_Closed, 1.0f);
    });
    under_clip([&] {
        d->PathRect(im(s.frame().expand(1.0f).min), im(s.frame().expand(1.0f).max), 7.0f);
        d->PathStroke(colour, ImDrawFlags_Closed, 2.0f);
    });
    under_clip([&] {
        d->PathRect(im(s.frame().min), im(s.frame().max), 0.0f);
        d->PathStroke(white, ImDrawFlags_Closed, 1.0f);
    });
    under_clip([&] { d->AddCircleFilled(im(s.centre()), 14.0f, colour); });
    under_clip([&] { d->AddCircle(im(s.centre()), 18.0f, white, 0, 1.5f); });
    for (const bool closed : {false, true})
        under_clip([&] {
            for (Pos2 q : s.line()) d->PathLineTo(im(q));
            d->PathStroke(closed ? white : colour, closed ? ImDrawFlags_Closed : 0, closed ? 1.0f : 3.0f);
        });
    under_clip([&] {
        for (Pos2 q : s.triangle()) d->PathLineTo(im(q));
        d->PathFillConvex(colour);
    });
    under_clip([&] {
        for (Pos2 q : s.triangle()) d->PathLineTo(im(q));
        d->PathStroke(white, ImDrawFlags_Closed, 1.0f);
    });
    std::vector<Rect> covered;
    const gui::FontChoice f = u.ctx().font(LABEL_FONT);
    const auto text = [&](Pos2 pos, gui::Align2 anchor, const std::string& t, ImU32 ink = IM_COL32_WHITE) {
        const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, t.data(), t.data() + t.size());
        const ImVec2 at{std::round(pos.x - size.x * anchor.x), std::round(pos.y - size.y * anchor.y)};
        under_clip([&] { d->AddText(f.font, f.size, at, ink, t.data(), t.data() + t.size()); });
        covered.push_back(Rect::from_min_size({at.x, at.y}, {size.x, size.y}));
    };
    text({look.dx + 40.0f, 240.0f}, gui::Align2::center_center(), look.label);
    text({look.dx + 10.0f, 260.0f}, gui::Align2::left_top(), "fixed");
    under_clip([&] { d->AddRectFilled(im(s.chip().min), im(s.chip().max), white, 4.0f); });
    under_clip([&] {
        d->PathRect(im(s.chip().shrink(0.5f).min), im(s.chip().shrink(0.5f).max), 3.5f);
        d->PathStroke(colour, ImDrawFlags_Closed, 1.0f);
    });
    text(s.chip().center(), gui::Align2::center_center(), look.label, colour);
    // The group's.
    under_clip([&] { d->AddCircleFilled(im(s.knob()), 12.0f, colour); });
    under_clip([&] {
        for (Pos2 q : s.line()) d->PathLineTo(im(q));
        d->PathStroke(white, 0, 2.0f);
    });
    const auto group_text = [&](Pos2 pos, gui::FontId font, const std::string& t, ImU32 ink) {
        const gui::FontChoice g = u.ctx().font(font);
        const ImVec2 size = g.font->CalcTextSizeA(g.size, FLT_MAX, 0.0f, t.data(), t.data() + t.size());
        const ImVec2 at{std::round(pos.x - size.x * 0.5f), std::round(pos.y)};
        under_clip([&] { d->AddText(g.font, g.size, at, ink, t.data(), t.data() + t.size()); });
    };
    group_text(s.knob() + gui::Vec2{0.0f, 20.0f}, LABEL_FONT, look.label, white);
    group_text(s.knob() + gui::Vec2{0.0f, 36.0f}, {gui::MONOSPACE, 10.5f}, "-6 dB", colour);
    return covered;
}

}  // namespace

TEST(UiLayer, PaintedShapesAndTextsAreImGuisOwnTrianglesFrameAfterFrame) {
    ks_test::UiFixture ui;
    const Look plain;
    const Look near_end{.filler = 65480};
    const Look moved{.dx = 0.5f, .colour = gui::Colour::rgb(40, 200, 90), .label = "Loop 16"};
    const Look clipped{.clipped = true};
    // A look seen once, then again and again (kept and put back), in
    // between others, and after a list near the end of its vertex run.
    const std::vector<const Look*> frames{&near_end, &plain, &plain, &plain,  &near_end, &moved,
                                          &moved,    &moved, &plain, &clipped, &clipped, &clipped,
                                          &near_end, &plain};
    std::size_t reused = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Look& look = *frames[i];
        const std::vector<Rect> own = ui.frame([&](gui::Ui& u) { return paint_look_with_imgui(u, look); });
        const DrawnLists imgui = DrawnLists::of_last_frame();
        std::size_t reused_now = 0;
        const std::vector<Rect> painted = ui.frame([&](gui::Ui& u) {
            std::vector<Rect> r = paint_look(u, look);
            paint_group(u, look);
            reused_now = gui::reused_calls();
            return r;
        });
        EXPECT_TRUE(DrawnLists::of_last_frame() == imgui);
        ASSERT_EQ(painted.size(), own.size());
        for (std::size_t t = 0; t < own.size(); ++t) {
            EXPECT_EQ(painted[t].min, own[t].min);
            EXPECT_EQ(painted[t].max, own[t].max);
        }
        // The third time a look is painted, its calls put kept triangles.
        if (i == 3 || i == 7 || i == 11) {
            EXPECT_GE(reused_now, 10u);
        }
        reused += reused_now;
    }
    EXPECT_GT(reused, 30u);
}

TEST(UiLayer, KeptTrianglesStayImGuisOwnWhileTheyAreSweptAndLaidOutAgain) {
    ks_test::UiFixture ui;
    const Look plain;
    const Look moved{.dx = 0.5f, .colour = gui::Colour::rgb(40, 200, 90), .label = "Loop 16"};
    const Look clipped{.label = "Loop 4", .clipped = true};
    // Two looks a frame: one pair for long enough that what only the other
    // drew is dropped, then the dropped ones again in either order, so the
    // kept calls are swept and laid out again in a new order (every 64
    // frames) while frames put them back.
    const auto looks_of = [&](int i) -> std::pair<const Look*, const Look*> {
        if (i < 90) return {&plain, &moved};
        if (i < 180) return {&clipped, &plain};
        return i % 3 == 0 ? std::pair{&moved, &clipped} : std::pair{&clipped, &moved};
    };
    std::size_t reused = 0;
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const auto [first, second] = looks_of(i);
        const auto paint = [&](gui::Ui& u) {
            std::vector<Rect> r = paint_look(u, *first);
            paint_group(u, *first);
            for (const Rect& t : paint_look(u, *second)) r.push_back(t);
            paint_group(u, *second);
            return r;
        };
        if (i % 7 != 0) {
            ui.frame([&](gui::Ui& u) {
                paint(u);
                reused += gui::reused_calls();
            });
            continue;
        }
        const std::vector<Rect> own = ui.frame([&](gui::Ui& u) {
            std::vector<Rect> r = paint_look_with_imgui(u, *first);
            for (const Rect& t : paint_look_with_imgui(u, *second)) r.push_back(t);
            return r;
        });
        const DrawnLists imgui = DrawnLists::of_last_frame();
        const std::vector<Rect> painted = ui.frame(paint);
        EXPECT_TRUE(DrawnLists::of_last_frame() == imgui);
        EXPECT_EQ(painted, own);
    }
    // Nearly every call of a frame like the one before puts kept triangles.
    EXPECT_GT(reused, 200u * 20u);

    // Frames that paint nothing (a hidden window's) for longer than what is
    // kept stays, the next painting frame being a sweep's: what the last
    // painting frame drew goes only then, and that frame still draws as
    // ImGui does.
    for (int idle = 0;; ++idle) {
        const int count = ui.frame([](gui::Ui&) { return ImGui::GetFrameCount(); });
        if (idle >= 70 && (count + 2) % 64 == 0) break;
    }
    const std::vector<Rect> own = ui.frame([&](gui::Ui& u) { return paint_look_with_imgui(u, plain); });
    const DrawnLists imgui = DrawnLists::of_last_frame();
    EXPECT_EQ(ui.frame([&](gui::Ui& u) {
                  std::vector<Rect> r = paint_look(u, plain);
                  paint_group(u, plain);
                  return r;
              }),
              own);
    EXPECT_TRUE(DrawnLists::of_last_frame() == imgui);
}

namespace {

std::vector<std::string>& texts_noted() {
    static std::vector<std::string> texts;
    return texts;
}

void note_text(std::string_view text, std::string_view) {
    texts_noted().emplace_back(text);
}

}  // namespace

// A group put again from its kept triangles, its own calls not made, still
// has its texts noted as drawn, each frame.
TEST(UiLayer, AKeptGroupsTextsAreNotedAsDrawnInEveryFrame) {
    ks_test::UiFixture ui;
    struct Unhook {
        ~Unhook() { gui::set_text_drawn_hook(nullptr); }
    } unhook;
    gui::set_text_drawn_hook(&note_text);
    const Look plain;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        std::size_t reused = 0;
        ui.frame([&](gui::Ui& u) {
            texts_noted().clear();  // (the frame's own window's title drawn before)
            paint_group(u, plain);
            reused = gui::reused_calls();
        });
        EXPECT_EQ(texts_noted(), (std::vector<std::string>{"Loop 8", "-6 dB"}));
        // From the third frame the group is put again as one call.
        if (i >= 2) {
            EXPECT_EQ(reused, 1u);
        }
    }
}

TEST(UiLayer, ATextIsLaidOutAnewOnceItsFontGainsTheGlyph) {
    ks_test::UiFixture ui;
    const std::string text = "1 \u2192 2";  // an arrow the default font lacks
    const auto paint = [&](gui::Ui& u) {
        return u.painter().text({10.0f, 10.0f}, gui::Align2::left_top(), text, LABEL_FONT,
                                gui::Colour::white());
    };
    for (int i = 0; i < 3; ++i) ui.frame(paint);
    const float before = ui.frame(paint).width();
    EXPECT_EQ(ui.frame([&](gui::Ui& u) { paint(u); return gui::reused_calls(); }), 1u);

    // As the program adds a missing glyph between frames.
    ImFont* font = ui.ctx().font(LABEL_FONT).font;
    font->AddGlyph(nullptr, 0x2192, 0.0f, 0.0f, 30.0f, 10.0f, 0.0f, 0.0f, 0.01f, 0.01f, 31.0f);
    font->BuildLookupTable();
    const Rect after = ui.frame(paint);
    EXPECT_EQ(after.width(), gui::Painter::text_size(LABEL_FONT, text).x);
    EXPECT_GT(after.width(), before + 20.0f);
}

TEST(UiLayer, HoverTextIsKeptOnTheResponse) {
    ks_test::UiFixture ui;
    ui.move_to({120, 120});
    Response r = ui.frame([](gui::Ui& u) {
        Response resp = Box{}(u);
        resp.on_hover_text("Drag me");
        return resp;
    });
    EXPECT_TRUE(r.hovered);
    EXPECT_EQ(r.hover_text, "Drag me");
    ui.move_to({700, 500});
    const Response away = ui.frame([](gui::Ui& u) {
        Response resp = Box{}(u);
        resp.on_hover_text("Drag me");
        return resp;
    });
    EXPECT_FALSE(away.hovered);
    EXPECT_EQ(away.hover_text, "");
}

TEST(UiLayer, RepaintCallbackWakesAndOutlivesTheContext) {
    std::function<void()> callback;
    std::atomic<int> woken{0};
    {
        ks_test::UiFixture ui;
        ui.ctx().set_waker([&] { ++woken; });
        callback = ui.ctx().repaint_callback();
        EXPECT_FALSE(ui.ctx().take_repaint_request());
        callback();
        EXPECT_EQ(woken.load(), 1);
        EXPECT_TRUE(ui.ctx().take_repaint_request());
        EXPECT_FALSE(ui.ctx().take_repaint_request());

        ui.frame([](gui::Ui& u) {
            u.ctx().request_repaint_after(0.1);
            u.ctx().request_repaint_after(0.005);
            u.ctx().request_repaint_after(0.02);
        });
        ASSERT_TRUE(ui.ctx().repaint_delay());
        EXPECT_DOUBLE_EQ(*ui.ctx().repaint_delay(), 0.005);
        ui.frame([](gui::Ui&) {});
        EXPECT_FALSE(ui.ctx().repaint_delay());
        ui.ctx().set_waker({});
    }
    callback();  // the context is gone: nothing happens
    EXPECT_EQ(woken.load(), 1);
}

TEST(UiLayer, AWindowMeasuringItselfAsksForTheFrameThatShowsIt) {
    ks_test::UiFixture ui;
    const auto popup = [](gui::Ui&) {
        if (!ImGui::IsPopupOpen("menu")) ImGui::OpenPopup("menu");
        if (ImGui::BeginPopup("menu", ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted("an entry");
            ImGui::EndPopup();
        }
    };
    ui.frame(popup);
    ASSERT_TRUE(ui.ctx().repaint_delay());
    EXPECT_EQ(*ui.ctx().repaint_delay(), 0.0);
    ui.frame(popup);
    EXPECT_FALSE(ui.ctx().repaint_delay()) << "shown: nothing more to wait for";
}

TEST(UiLayer, TheDarkeningBehindAModalAsksForFramesUntilItIsDone) {
    ks_test::UiFixture ui;
    bool open = true;
    const auto modal = [&](gui::Ui&) {
        if (open && !ImGui::IsPopupOpen("modal")) ImGui::OpenPopup("modal");
        if (ImGui::BeginPopupModal("modal", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted("a message");
            if (!open) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    };
    // Frames come while asked for, as the window runs them without input.
    const auto settle = [&] {
        int frames = 0;
        do {
            ui.frame(modal);
            ++frames;
        } while (ui.ctx().repaint_delay() && frames < 100);
        return frames;
    };
    EXPECT_LT(settle(), 100);
    EXPECT_EQ(ImGui::GetCurrentContext()->DimBgRatio, 1.0f);
    // Closed by input, whose frame the window follows with one more.
    open = false;
    ui.frame(modal);
    EXPECT_LT(settle(), 100);
    EXPECT_EQ(ImGui::GetCurrentContext()->DimBgRatio, 0.0f);
}

TEST(UiLayer, DescribedWidgetsAreRecordedPerFrame) {
    ks_test::UiFixture ui;
    ui.frame([](gui::Ui& u) {
        u.ctx().describe({1, gui::WidgetKind::Slider, "Gain", true, std::nullopt, 0.5});
    });
    ASSERT_EQ(ui.ctx().described().size(), 1u);
    EXPECT_EQ(ui.ctx().described()[0].label, "Gain");
    EXPECT_EQ(ui.ctx().described()[0].value, 0.5);
    ui.frame([](gui::Ui&) {});
    EXPECT_TRUE(ui.ctx().described().empty());
}

// A popup opens on its side of what it belongs to when there is room there,
// on the other side when that has more room, and stays inside the bounds.
// Whatever draws a text — ImGui's widgets, a text field, a draw list, the
// painter — notes the characters its font lacks (ImGui's own font holds
// Latin-1 only), each once, and only what is drawn: not the hidden part of
// a label, not what the font has, not a password's characters (stars).
TEST(UiLayer, EveryTextDrawnNotesTheCharactersItsFontLacks) {
    ks_test::UiFixture ui;
    (void)ui.ctx().take_missing_glyphs();
    std::string field = "\xED\x95\x9C";   // 한
    std::string secret = "\xC5\x81\xC4\x99";  // Łę, drawn as stars
    const auto draw = [&](gui::Ui& u) {
        ImGui::TextUnformatted("\xE7\x8C\xAB caf\xC3\xA9");  // 猫 café
        ImGui::Button("\xE9\x9B\xBB##\xE6\x97\xA5");         // 電, its id 日
        ImGui::InputText("##field", field.data(), field.size() + 1, ImGuiInputTextFlags_ReadOnly);
        ImGui::InputText("##secret", secret.data(), secret.size() + 1, ImGuiInputTextFlags_Password);
        ImGui::GetWindowDrawList()->AddText({10, 300}, 0xFFFFFFFF, "\xD0\x96");  // Ж
        u.painter().text({10, 320}, gui::Align2::left_top(), "\xD7\xA9",         // ש
                         {gui::PROPORTIONAL, 13.0f}, {255, 255, 255, 255});
    };
    ui.frame(draw);
    const std::vector<char32_t> missing = ui.ctx().take_missing_glyphs();
    EXPECT_EQ(missing,
              (std::vector<char32_t>{U'\u732B', U'\u96FB', U'\uD55C', U'\u0416', U'\u05E9'}));
    ui.frame(draw);
    EXPECT_TRUE(ui.ctx().take_missing_glyphs().empty()) << "each is noted once";
}

TEST(Popups, APopupOpensWhereItFitsInsideTheBounds) {
    const Rect bounds{{0, 0}, {800, 600}};
    struct Case {
        const char* what;
        Rect anchor;
        Vec2 size;
        bool above;
        Pos2 expected;
    };
    const Case cases[] = {
        {"below, room below", {{100, 100}, {140, 120}}, {200, 150}, false, {100, 120}},
        {"below wanted, no room: above", {{100, 560}, {140, 580}}, {200, 150}, false, {100, 410}},
        {"above wanted, room above", {{100, 560}, {140, 580}}, {200, 150}, true, {100, 410}},
        {"above wanted, no room: below", {{100, 20}, {140, 40}}, {200, 150}, true, {100, 40}},
        {"at the right edge: moved left", {{760, 560}, {800, 580}}, {200, 150}, true, {600, 410}},
        {"no room on either side: the roomier side, cut to its room", {{0, 250}, {40, 270}},
         {120, 400}, false, {0, 270}},
        {"no room on either side, above wanted: the roomier side", {{0, 250}, {40, 270}},
         {120, 400}, true, {0, 270}},
        {"larger than the bounds: its corner stays in", {{10, 10}, {20, 20}}, {900, 700}, false,
         {0, 20}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gui::popup_position(c.anchor, c.size, bounds, c.above), c.expected) << c.what;
}
