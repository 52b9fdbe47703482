// Which parts of the window a frame changes: frames drawn headless and
// compared, the areas joined and bounded, and the commands culled to them.

#include "platform/gui/damage.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/ui_fixture.hpp"

namespace gui = ks_platform::gui;
using gui::PixelRect;

namespace {

// What one headless frame drawn by `paint` into the full-window area draws.
gui::DrawnFrame drawn(ks_test::UiFixture& ui, const std::function<void(ImDrawList&)>& paint) {
    ui.frame([&](gui::Ui&) { paint(*ImGui::GetWindowDrawList()); });
    gui::DrawnFrame frame;
    gui::record_frame(*ImGui::GetDrawData(), 800, 600, 0x101010, frame);
    return frame;
}

// The look that finds covers: ImGui's white texel, and `opaque` pictures.
gui::OpaqueLook cover_look(std::span<const ImTextureID> opaque = {}) {
    gui::OpaqueLook look;
    look.white_texture = ImGui::GetIO().Fonts->TexID;
    look.white_uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
    look.opaque_textures = opaque;
    return look;
}

// The last headless frame recorded with the covers of `look`.
gui::DrawnFrame recorded_with(const gui::OpaqueLook& look) {
    gui::DrawnFrame frame;
    gui::record_frame(*ImGui::GetDrawData(), 800, 600, 0x101010, frame, look);
    return frame;
}

// A small window over the full-window area.
void open_popup() {
    ImGui::SetNextWindowPos({100, 100});
    ImGui::SetNextWindowSize({200, 100});
    ImGui::Begin("popup");
    ImGui::TextUnformatted("over the rest");
    ImGui::End();
}

bool covers(const std::vector<PixelRect>& areas, const PixelRect& box) {
    // Every pixel of `box` lies in one of the areas.
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            bool inside = false;
            for (const PixelRect& a : areas) inside = inside || (x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1);
            if (!inside) return false;
        }
    return true;
}

long long total_area(const std::vector<PixelRect>& areas) {
    long long total = 0;
    for (const PixelRect& a : areas) total += a.area();
    return total;
}

const PixelRect WHOLE{0, 0, 800, 600};

}  // namespace

TEST(Damage, TheSameFrameAgainChangesNothing) {
    ks_test::UiFixture ui;
    const auto paint = [](ImDrawList& d) {
        d.AddRectFilled({10, 10}, {200, 40}, IM_COL32(200, 40, 40, 255));
        d.AddText({20, 60}, IM_COL32_WHITE, "0:30.8");
    };
    const auto first = drawn(ui, paint);
    const auto second = drawn(ui, paint);
    EXPECT_TRUE(gui::changed_areas(first, second).empty());
}

TEST(Damage, AMovedPlayheadChangesWhereItWasAndWhereItIs) {
    ks_test::UiFixture ui;
    const auto paint = [](float x) {
        return [x](ImDrawList& d) {
            d.AddRectFilled({0, 100}, {800, 300}, IM_COL32(30, 30, 30, 255));  // the strip
            d.AddLine({x, 100}, {x, 300}, IM_COL32(90, 90, 255, 255), 2.0f);
            d.AddRectFilled({700, 400}, {760, 420}, IM_COL32(0, 200, 0, 255));  // still
        };
    };
    const auto before = drawn(ui, paint(300.0f));
    const auto after = drawn(ui, paint(303.0f));
    const auto areas = gui::changed_areas(before, after);
    ASSERT_FALSE(areas.empty());
    EXPECT_TRUE(covers(areas, {298, 100, 306, 300}));
    // Narrow: the line's old and new place, not the strip or the window.
    EXPECT_LT(total_area(areas), 20 * 210);
    for (const PixelRect& a : areas) EXPECT_TRUE(a.clipped({690, 390, 770, 430}).empty());
}

TEST(Damage, ATextOfTheSameLengthChangesAroundItself) {
    ks_test::UiFixture ui;
    const auto paint = [](const char* time) {
        return [time](ImDrawList& d) {
            d.AddText({100, 50}, IM_COL32_WHITE, "BPM 128");
            d.AddText({400, 50}, IM_COL32_WHITE, time);
            d.AddText({100, 500}, IM_COL32_WHITE, "Playlist 1");
        };
    };
    const auto before = drawn(ui, paint("0:30.8"));
    const auto after = drawn(ui, paint("0:30.9"));
    const auto areas = gui::changed_areas(before, after);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_GE(areas[0].x0, 398);
    EXPECT_LE(areas[0].x1, 460);
    EXPECT_GE(areas[0].y0, 48);
    EXPECT_LE(areas[0].y1, 70);
}

// A readout that grows by a letter while something further on moves: the
// letters after it are the same ones a letter on, so what lies between the
// two changes is not drawn again.
TEST(Damage, ATextGrownByALetterChangesAroundItselfThoughMoreChangesAfterIt) {
    ks_test::UiFixture ui;
    const auto paint = [](const char* level, float bar) {
        return [level, bar](ImDrawList& d) {
            d.AddText({100, 50}, IM_COL32_WHITE, "Peak");
            d.AddText({400, 50}, IM_COL32_WHITE, level);
            d.AddText({500, 50}, IM_COL32_WHITE, "dB");
            d.AddRectFilled({100, 200}, {700, 280}, IM_COL32(40, 40, 40, 255));
            d.AddText({100, 300}, IM_COL32_WHITE, "Playlist 1");
            d.AddRectFilled({bar, 500}, {bar + 4, 560}, IM_COL32(90, 90, 255, 255));
        };
    };
    for (const auto& [was, is] : {std::pair{"-9.8", "-10.2"}, std::pair{"-10.2", "-9.8"}}) {
        const auto before = drawn(ui, paint(was, 100.0f));
        const auto after = drawn(ui, paint(is, 103.0f));
        const auto areas = gui::changed_areas(before, after);
        ASSERT_EQ(areas.size(), 2u) << was;
        EXPECT_TRUE(covers(areas, {410, 53, 430, 61})) << was;  // the digits
        EXPECT_TRUE(covers(areas, {100, 500, 107, 560})) << was;
        EXPECT_FALSE(covers(areas, {150, 240, 151, 241})) << was;
        EXPECT_FALSE(covers(areas, {100, 300, 101, 301})) << was;
        EXPECT_FALSE(covers(areas, {500, 52, 501, 53})) << was;
    }
}

// A ruler's labels along its top and its bottom move in the same list, one
// after the other: each row of labels is an area, not the rows between.
TEST(Damage, ChangesFarApartInOneListAreAreasOfTheirOwn) {
    ks_test::UiFixture ui;
    const auto paint = [](float x) {
        return [x](ImDrawList& d) {
            d.AddRectFilled({10, 68}, {790, 238}, IM_COL32(30, 30, 30, 255));  // the strip
            d.AddText({x, 70}, IM_COL32_WHITE, "0:20");
            d.AddText({x, 222}, IM_COL32_WHITE, "0:20");
        };
    };
    const auto before = drawn(ui, paint(300.0f));
    const auto after = drawn(ui, paint(296.0f));
    const auto areas = gui::changed_areas(before, after);
    ASSERT_GE(areas.size(), 2u);
    EXPECT_TRUE(covers(areas, {300, 73, 320, 80}));
    EXPECT_TRUE(covers(areas, {300, 225, 320, 232}));
    for (const PixelRect& a : areas) EXPECT_TRUE(a.clipped({0, 100, 800, 200}).empty()) << a.y0 << "-" << a.y1;
}

// Four decks' overview playheads line up in a column above and below a
// lane's band: joining the two thin columns first looks cheapest, but their
// union spans the band and takes it in whole; the last joins are costed with
// what their unions come near, so the far corners are joined instead.
TEST(Damage, TheLastJoinsCountTheAreasTheirUnionTakesIn) {
    ks_test::UiFixture ui;
    const auto paint = [](ImU32 c) {
        return [c](ImDrawList& d) {
            // Drawn in an order in which no two shapes in a row lie close.
            const auto meter = [&](float x, float y) {
                d.AddRectFilled({x, y}, {x + 4, y + 4}, c);  // a meter in a corner
            };
            d.AddRectFilled({300, 100}, {302, 110}, c);  // an overview's playhead above
            meter(20, 10);
            d.AddRectFilled({100, 300}, {600, 310}, c);  // a lane's band
            meter(700, 580);
            d.AddRectFilled({300, 500}, {302, 510}, c);  // and another playhead below
            meter(700, 10);
            meter(20, 580);
        };
    };
    const auto before = drawn(ui, paint(IM_COL32(200, 40, 40, 255)));
    const auto after = drawn(ui, paint(IM_COL32(40, 200, 40, 255)));
    const auto areas = gui::changed_areas(before, after, 6);
    ASSERT_LE(areas.size(), 6u);
    long long total = 0;
    for (const PixelRect& a : areas) total += a.area();
    for (const PixelRect& change :
         {PixelRect{100, 300, 600, 310}, PixelRect{300, 100, 302, 110},
          PixelRect{300, 500, 302, 510}, PixelRect{20, 10, 24, 14}, PixelRect{700, 10, 704, 14},
          PixelRect{20, 580, 24, 584}, PixelRect{700, 580, 704, 584}})
        EXPECT_TRUE(covers(areas, change)) << change.x0 << "," << change.y0;
    // The band and both columns alone are 5,040 pixels; spanning the band
    // with the columns would be 205,000.
    EXPECT_LT(total, 20000);
    for (std::size_t i = 0; i < areas.size(); ++i)
        for (std::size_t j = i + 1; j < areas.size(); ++j)
            EXPECT_TRUE(areas[i].clipped(areas[j]).empty());
}

// A pixel is filled where a triangle holds its centre: the pixels a shape's
// bounds can fill, a shape ending on a pixel's edge reaching none of it.
TEST(Damage, AShapeReachesThePixelsWhoseCentresItsBoundsHold) {
    const struct {
        float x0, y0, x1, y1;
        PixelRect reach;
    } cases[] = {
        {10.0f, 10.0f, 20.0f, 20.0f, {10, 10, 20, 20}},  // on whole pixels: exactly those
        {10.4f, 10.6f, 19.5f, 20.5f, {10, 11, 20, 21}},  // a centre on an edge counts
        {10.6f, 10.0f, 10.9f, 12.0f, {11, 10, 11, 12}},  // between two centres: none
        {0.0f, 0.0f, 1e7f, 10.0f, {}},                   // too far off to tell
        {std::nanf(""), 0.0f, 4.0f, 4.0f, {}},
    };
    for (const auto& c : cases) {
        const PixelRect r = gui::centre_reach(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(r.empty(), c.reach.empty()) << c.x0 << "," << c.y0;
        if (!c.reach.empty()) {
            EXPECT_EQ(r, c.reach) << c.x0 << "," << c.y0;
        }
    }
}

// The strip and the overview under it change in the same frame: the rows
// between them, which did not change, are drawn in neither area.
TEST(Damage, AreasAFewPixelsApartStayApart) {
    ks_test::UiFixture ui;
    const auto paint = [](ImU32 colour) {
        return [colour](ImDrawList& d) {
            d.AddRectFilled({10, 68}, {790, 238}, colour);   // the strip
            d.AddText({700, 400}, IM_COL32_WHITE, "12 s");   // drawn between, still
            d.AddRectFilled({10, 244}, {790, 284}, colour);  // the overview
        };
    };
    const auto before = drawn(ui, paint(IM_COL32(30, 30, 30, 255)));
    const auto after = drawn(ui, paint(IM_COL32(40, 40, 40, 255)));
    const auto areas = gui::changed_areas(before, after);
    EXPECT_TRUE(covers(areas, {10, 68, 790, 238}));
    EXPECT_TRUE(covers(areas, {10, 244, 790, 284}));
    for (const PixelRect& a : areas) EXPECT_TRUE(a.clipped({0, 239, 800, 243}).empty()) << a.y0 << "-" << a.y1;
}

TEST(Damage, AWindowOpeningRedrawsTheWholeFrame) {
    ks_test::UiFixture ui;
    const auto plain = [](ImDrawList& d) { d.AddRectFilled({10, 10}, {50, 50}, IM_COL32_WHITE); };
    const auto before = drawn(ui, plain);
    const auto after = drawn(ui, [&](ImDrawList& d) {
        plain(d);
        open_popup();
    });
    EXPECT_EQ(gui::changed_areas(before, after), std::vector<PixelRect>{WHOLE});
}

TEST(Damage, ASizeOrBackgroundChangeRedrawsTheWholeFrame) {
    gui::DrawnFrame a;
    a.width = 800;
    a.height = 600;
    a.background = 1;
    a.lists.emplace_back().triangles = {{7, {0, 0, 10, 10}}};
    gui::DrawnFrame b = a;
    EXPECT_TRUE(gui::changed_areas(a, b).empty());
    b.background = 2;
    EXPECT_EQ(gui::changed_areas(a, b), std::vector<PixelRect>{WHOLE});
    b = a;
    b.height = 601;
    EXPECT_EQ(gui::changed_areas(a, b), (std::vector<PixelRect>{{0, 0, 800, 601}}));
    b = a;
    b.own_drawing = true;
    EXPECT_EQ(gui::changed_areas(a, b), std::vector<PixelRect>{WHOLE});
    // Nothing to draw into: no areas.
    a.width = b.width = 0;
    b = a;
    b.lists[0].triangles[0].key = 8;
    EXPECT_TRUE(gui::changed_areas(a, b).empty());
}

// What each pixel of a frame shows, as a hash of the triangles drawn over it
// in order (a triangle taken to fill its box).
std::vector<std::uint64_t> pixels(const gui::DrawnFrame& f) {
    std::vector<std::uint64_t> p(static_cast<std::size_t>(f.width) * f.height, 0);
    for (const gui::DrawnList& list : f.lists)
        for (const gui::DrawnTriangle& t : list.triangles) {
            const PixelRect box = t.box.clipped({0, 0, f.width, f.height});
            for (int y = box.y0; y < box.y1; ++y)
                for (int x = box.x0; x < box.x1; ++x) {
                    auto& h = p[static_cast<std::size_t>(y) * f.width + x];
                    h = (h ^ t.key) * 0x100000001B3ull + 1;
                }
        }
    return p;
}

// Random edits of a frame of small triangles: every pixel that shows
// something else afterwards is inside the areas, which stay few and apart.
TEST(Damage, EveryPixelThatChangesLiesInsideTheAreas) {
    std::mt19937 random(39);
    constexpr int W = 200;
    constexpr int H = 150;
    for (int round = 0; round < 300; ++round) {
        gui::DrawnFrame before;
        before.width = W;
        before.height = H;
        const int lists = 1 + static_cast<int>(random() % 3);
        for (int l = 0; l < lists; ++l) {
            gui::DrawnList list;
            list.owner = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(l + 1));
            const int count = static_cast<int>(random() % 200);
            for (int t = 0; t < count; ++t) {
                const int x = static_cast<int>(random() % (W + 10)) - 5;
                const int y = static_cast<int>(random() % (H + 10)) - 5;
                list.triangles.push_back({random(), {x, y, x + 1 + static_cast<int>(random() % 12),
                                                      y + 1 + static_cast<int>(random() % 12)}});
            }
            before.lists.push_back(std::move(list));
        }
        gui::DrawnFrame after = before;
        const int edits = static_cast<int>(random() % 12);
        for (int e = 0; e < edits; ++e) {
            auto& tris = after.lists[random() % after.lists.size()].triangles;
            const int x = static_cast<int>(random() % W);
            const int y = static_cast<int>(random() % H);
            const gui::DrawnTriangle fresh{random(), {x, y, x + 5, y + 5}};
            const std::size_t at = tris.empty() ? 0 : random() % tris.size();
            switch (random() % 4) {
                case 0:  // changed in place
                    if (!tris.empty()) tris[at] = fresh;
                    break;
                case 1:  // came
                    tris.insert(tris.begin() + static_cast<std::ptrdiff_t>(at), fresh);
                    break;
                case 2:  // moved a little
                    if (!tris.empty()) {
                        tris[at].box.x0 += 3;
                        tris[at].box.x1 += 3;
                    }
                    break;
                default:  // went
                    if (!tris.empty()) tris.erase(tris.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        const auto areas = gui::changed_areas(before, after, 6);
        EXPECT_LE(areas.size(), 6u);
        const auto was = pixels(before);
        const auto is = pixels(after);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (was[static_cast<std::size_t>(y) * W + x] != is[static_cast<std::size_t>(y) * W + x]) {
                    ASSERT_TRUE(covers(areas, {x, y, x + 1, y + 1})) << round << " " << x << "," << y;
                }
        for (std::size_t i = 0; i < areas.size(); ++i) {
            for (std::size_t j = i + 1; j < areas.size(); ++j)
                EXPECT_TRUE(areas[i].clipped(areas[j]).empty()) << round;
        }
        if (edits == 0) {
            EXPECT_TRUE(areas.empty());
        }
    }
}

TEST(Damage, MostOfTheWindowChangedIsDrawnWhole) {
    gui::DrawnFrame a;
    a.width = 800;
    a.height = 600;
    a.lists.emplace_back().triangles = {{1, {0, 0, 700, 500}}, {2, {790, 590, 800, 600}}};
    gui::DrawnFrame b = a;
    b.lists[0].triangles[0].key = 3;
    EXPECT_EQ(gui::changed_areas(a, b), std::vector<PixelRect>{WHOLE});
    b = a;
    b.lists[0].triangles[1].key = 3;
    EXPECT_EQ(gui::changed_areas(a, b), (std::vector<PixelRect>{{790, 590, 800, 600}}));
}

TEST(Damage, CulledCommandsHoldTheTrianglesOfTheirAreaClippedToIt) {
    ks_test::UiFixture ui;
    const auto frame = drawn(ui, [](ImDrawList& d) {
        // (Over the full-window area's background, which reaches both.)
        d.AddRectFilled({10, 10}, {30, 30}, IM_COL32_WHITE);    // in the first area
        d.AddRectFilled({400, 10}, {420, 30}, IM_COL32_WHITE);  // in none
        d.AddRectFilled({10, 300}, {30, 320}, IM_COL32_WHITE);  // in the second
    });
    const ImDrawData& data = *ImGui::GetDrawData();
    const std::vector<PixelRect> areas{{0, 0, 100, 100}, {0, 290, 100, 400}};
    std::vector<gui::CulledList> culled;
    gui::cull_to_areas(data, frame, areas, culled);
    ASSERT_EQ(culled.size(), static_cast<std::size_t>(data.CmdListsCount));
    int triangles = 0;
    int commands = 0;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : culled[l].commands) {
            ++commands;
            const bool first = cmd.ClipRect.w <= 100.0f;
            EXPECT_TRUE(first || cmd.ClipRect.y >= 290.0f);
            EXPECT_LE(cmd.ClipRect.z, 100.0f);
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; i += 3) {
                // Each triangle reaches into its command's area.
                float min_x = 1e9f;
                float min_y = 1e9f;
                float max_y = -1e9f;
                for (unsigned k = 0; k < 3; ++k) {
                    const ImDrawVert& v = list.VtxBuffer[static_cast<int>(
                        culled[l].indices[static_cast<int>(i + k)] + cmd.VtxOffset)];
                    min_x = std::min(min_x, v.pos.x);
                    min_y = std::min(min_y, v.pos.y);
                    max_y = std::max(max_y, v.pos.y);
                }
                EXPECT_LT(min_x, 100.0f);
                EXPECT_TRUE(first ? min_y < 100.0f : max_y > 290.0f && min_y < 400.0f);
            }
            triangles += static_cast<int>(cmd.ElemCount / 3);
        }
    }
    EXPECT_EQ(commands, 2);
    EXPECT_EQ(triangles, 2 * 2 + 2 * 2);  // two rectangles and the background in each
}

TEST(Damage, CullingKeepsWorkingWhenAWindowOpensBetweenFrames) {
    // The lists of one frame are kept for the next; a window that opens adds
    // a list, and the kept ones move to the grown vector with their buffers.
    ks_test::UiFixture ui;
    const auto plain = [](ImDrawList& d) { d.AddRectFilled({10, 10}, {30, 30}, IM_COL32_WHITE); };
    const std::vector<PixelRect> areas{{0, 0, 800, 600}};
    std::vector<gui::CulledList> culled;
    const auto one = drawn(ui, plain);
    // No areas at first: the kept lists are empty, whose buffers are null.
    gui::cull_to_areas(*ImGui::GetDrawData(), one, {}, culled);
    ASSERT_EQ(culled.size(), static_cast<std::size_t>(ImGui::GetDrawData()->CmdListsCount));
    EXPECT_EQ(culled.front().indices.Size, 0);
    culled.shrink_to_fit();
    for (int round = 0; round < 2; ++round) {
        const auto two = drawn(ui, [&](ImDrawList& d) {
            plain(d);
            open_popup();
        });
        const ImDrawData& data = *ImGui::GetDrawData();
        gui::cull_to_areas(data, two, areas, culled);
        ASSERT_EQ(culled.size(), static_cast<std::size_t>(data.CmdListsCount));
        ASSERT_GT(culled.size(), 1u);
        for (int l = 0; l < data.CmdListsCount; ++l) {
            // Every triangle of each list lies inside the one area.
            EXPECT_EQ(culled[static_cast<std::size_t>(l)].indices.Size, data.CmdLists[l]->IdxBuffer.Size)
                << round << " " << l;
        }
    }
}

// A frame recorded beside the one before it takes the record of each list
// that holds what it held then, and of each command that draws what it drew
// then, and records the others anew: the result is the frame recorded
// alone, triangles, covers and command boxes, whatever changed between the
// two.
TEST(Damage, AListThatHoldsWhatItHeldKeepsItsRecordAndTheFrameIsTheSame) {
    struct Case {
        const char* what;
        float bar_before;  // where the popup's bar is, the frame before and now
        float bar_now;
        float rect_before;  // where the rectangle before the picture is
        float rect_now;
        bool popup_before;           // whether the popup (a list of its own) is open
        bool picture_opaque_before;  // the look the frame before was recorded with
        int width_before;
        std::size_t lists_kept;  // of the lists now, those whose record was kept
    };
    const Case cases[] = {
        {"the same frame again", 40, 40, 10, 10, true, true, 800, 2},
        {"the popup's bar moved", 40, 60, 10, 10, true, true, 800, 1},
        // The picture's and the text's commands after it draw the same.
        {"the rectangle moved", 40, 40, 10, 14, true, true, 800, 1},
        {"the popup opened", 40, 40, 10, 10, false, true, 800, 1},
        {"another look", 40, 40, 10, 10, true, false, 800, 0},
        {"another size", 40, 40, 10, 10, true, true, 640, 0},
    };
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
    const std::vector<ImTextureID> opaque{picture};
    const std::vector<gui::PictureSize> sizes{{picture, 100, 50}};
    const auto look_of = [&](bool picture_opaque) {
        gui::OpaqueLook look = cover_look();
        if (picture_opaque) {
            look.opaque_textures = opaque;
            look.picture_sizes = sizes;
        }
        return look;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks_test::UiFixture ui;
        const auto draw = [&](float rect, float bar, bool popup) {
            ui.frame([&](gui::Ui&) {
                ImDrawList& d = *ImGui::GetWindowDrawList();
                d.AddRectFilled({rect, 10}, {rect + 100, 60}, IM_COL32(200, 40, 40, 255));
                d.AddImage(picture, {200, 10}, {300, 60});
                d.AddText({20, 300}, IM_COL32_WHITE, "0:31.0");
                if (popup) {
                    ImGui::SetNextWindowPos({100, 100});
                    ImGui::SetNextWindowSize({200, 100});
                    ImGui::Begin("popup");
                    ImGui::GetWindowDrawList()->AddRectFilled({bar, 120}, {bar + 4, 180},
                                                              IM_COL32(90, 90, 255, 255));
                    ImGui::End();
                }
            });
        };
        // Two frames first, so that ImGui has settled the windows' sizes.
        gui::DrawnFrame before;
        for (int settle = 0; settle < 2; ++settle) {
            draw(c.rect_before, c.bar_before, c.popup_before);
            gui::record_frame(*ImGui::GetDrawData(), c.width_before, 600, 0x101010, before,
                              look_of(c.picture_opaque_before));
        }
        const gui::DrawnFrame earlier = before;
        draw(c.rect_now, c.bar_now, true);
        const ImDrawData& data = *ImGui::GetDrawData();
        gui::DrawnFrame alone;
        gui::record_frame(data, 800, 600, 0x101010, alone, look_of(true));
        gui::DrawnFrame beside;
        gui::record_frame(data, 800, 600, 0x101010, beside, look_of(true), &before);
        ASSERT_EQ(beside.lists.size(), alone.lists.size());
        std::size_t kept = 0;
        for (std::size_t l = 0; l < alone.lists.size(); ++l) {
            const auto& a = alone.lists[l];
            const auto& b = beside.lists[l];
            EXPECT_EQ(b.owner, a.owner);
            ASSERT_EQ(b.triangles.size(), a.triangles.size()) << l;
            for (std::size_t t = 0; t < a.triangles.size(); ++t) {
                EXPECT_EQ(b.triangles[t].key, a.triangles[t].key);
                EXPECT_EQ(b.triangles[t].box, a.triangles[t].box);
            }
            EXPECT_EQ(b.command_boxes, a.command_boxes) << l;
            // A kept source has left the frame before, whose triangles stay.
            if (l < earlier.lists.size() && before.lists[l].source.vertices.empty() &&
                !earlier.lists[l].source.vertices.empty())
                ++kept;
            if (l < earlier.lists.size()) {
                ASSERT_EQ(before.lists[l].triangles.size(), earlier.lists[l].triangles.size());
                for (std::size_t t = 0; t < earlier.lists[l].triangles.size(); ++t)
                    EXPECT_EQ(before.lists[l].triangles[t].key, earlier.lists[l].triangles[t].key);
            }
        }
        EXPECT_EQ(kept, c.lists_kept);
        ASSERT_EQ(beside.covers.size(), alone.covers.size());
        for (std::size_t i = 0; i < alone.covers.size(); ++i) {
            EXPECT_EQ(beside.covers[i].list, alone.covers[i].list);
            EXPECT_EQ(beside.covers[i].triangle, alone.covers[i].triangle);
            EXPECT_EQ(beside.covers[i].inner, alone.covers[i].inner);
            EXPECT_EQ(beside.covers[i].picture, alone.covers[i].picture);
            EXPECT_EQ(beside.covers[i].texel_dx, alone.covers[i].texel_dx);
        }
        EXPECT_EQ(gui::changed_areas(earlier, beside), gui::changed_areas(earlier, alone));
    }
}

namespace {

// What a list of many small rectangles draws: `cells` of them in rows, some
// coloured otherwise, `inserted` more of them placed after the first
// `inserted_at`, a picture (a command of its own) after the `picture_at`th
// if any, and a label.
struct Cells {
    int cells = 300;
    int recoloured_from = 0;  // cells [from, to) drawn in another colour
    int recoloured_to = 0;
    int inserted_at = 0;
    int inserted = 0;
    int picture_at = -1;
    int bent = -1;  // the cell whose last corner is a pixel further left
    const char* label = "0:31.0";
    // Thin triangles after the cells that each name the first cell's first
    // corner (far back in the list), the `fan_bent`th a pixel further right.
    int fanned = 0;
    int fan_bent = -1;
};

void paint_cells(ImDrawList& d, const Cells& c, ImTextureID picture) {
    int drawn = 0;
    const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
    const auto cell = [&](int i, ImU32 colour) {
        const float x = 10.0f + static_cast<float>(drawn % 40) * 19.0f;
        const float y = 30.0f + static_cast<float>(drawn / 40) * 9.0f;
        const float x1 = x + 16.0f + static_cast<float>(i % 3);
        // As a rectangle is drawn: its second triangle alone holds the
        // last corner.
        d.PrimReserve(6, 4);
        d.PrimQuadUV({x, y}, {x1, y}, {x1, y + 7.0f}, {i == c.bent ? x - 1.0f : x, y + 7.0f}, white,
                     white, white, white, colour);
        ++drawn;
    };
    d.AddText({20, 4}, IM_COL32_WHITE, c.label);
    const auto hub = static_cast<ImDrawIdx>(d._VtxCurrentIdx);
    for (int i = 0; i < c.cells; ++i) {
        if (i == c.inserted_at)
            for (int k = 0; k < c.inserted; ++k) cell(1000 + k, IM_COL32(250, 250, 0, 255));
        if (i == c.picture_at) d.AddImage(picture, {600, 500}, {700, 550});
        const bool other = i >= c.recoloured_from && i < c.recoloured_to;
        cell(i, other ? IM_COL32(0, 90, 200, 255) : IM_COL32(40 + i % 50, 80, 60, 255));
    }
    for (int k = 0; k < c.fanned; ++k) {
        d.PrimReserve(3, 2);
        const auto at = static_cast<ImDrawIdx>(d._VtxCurrentIdx);
        d.PrimWriteIdx(hub);
        d.PrimWriteIdx(at);
        d.PrimWriteIdx(static_cast<ImDrawIdx>(at + 1));
        const float x = 10.0f + static_cast<float>(k) * 3.0f + (k == c.fan_bent ? 1.0f : 0.0f);
        d.PrimWriteVtx({x, 500}, white, IM_COL32(200, 200, 0, 255));
        d.PrimWriteVtx({x + 2, 520}, white, IM_COL32(200, 200, 0, 255));
    }
}

}  // namespace

// A list that changed in part takes the records of what it still draws from
// the frame before: whatever changed where, its record is the one a frame
// recorded alone makes, and so are the areas.
TEST(Damage, AListChangedInPartIsRecordedAsIfAlone) {
    struct Case {
        const char* what;
        Cells before;
        Cells now;
    };
    const Case cases[] = {
        {"its middle changed", {}, {.recoloured_from = 140, .recoloured_to = 150}},
        {"changes at both ends", {}, {.recoloured_from = 298, .recoloured_to = 300, .label = "0:31.1"}},
        {"a run inserted in the middle", {}, {.inserted_at = 120, .inserted = 5}},
        {"a run removed from the middle", {.inserted_at = 120, .inserted = 5}, {}},
        {"inserted and changed after it",
         {},
         {.recoloured_from = 200, .recoloured_to = 203, .inserted_at = 40, .inserted = 2}},
        {"a quad's last corner moved", {}, {.bent = 150}},
        {"its tail grown", {}, {.cells = 330}},
        {"its tail shrunk", {}, {.cells = 250}},
        {"its label grown by a letter", {}, {.label = "10:31.0"}},
        {"a picture came between", {}, {.picture_at = 150}},
        {"the picture went", {.picture_at = 150}, {}},
        {"the picture moved on", {.picture_at = 100}, {.picture_at = 180}},
        {"everything changed", {}, {.recoloured_from = 0, .recoloured_to = 300, .label = "1:00.0"}},
        {"cells changed before triangles naming a corner far back",
         {.fanned = 200},
         {.recoloured_from = 140, .recoloured_to = 150, .fanned = 200}},
        {"one of the triangles naming a corner far back moved",
         {.fanned = 200},
         {.fanned = 200, .fan_bent = 120}},
        {"a cell inserted before triangles naming a corner far back",
         {.fanned = 200},
         {.inserted_at = 120, .inserted = 1, .fanned = 200}},
    };
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
    const std::vector<ImTextureID> opaque{picture};
    const std::vector<gui::PictureSize> sizes{{picture, 100, 50}};
    std::vector<PixelRect> reused{{1, 2, 3, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks_test::UiFixture ui;
        gui::OpaqueLook look = cover_look(opaque);
        look.picture_sizes = sizes;
        const auto draw = [&](const Cells& cells) {
            ui.frame([&](gui::Ui&) { paint_cells(*ImGui::GetWindowDrawList(), cells, picture); });
        };
        gui::DrawnFrame before;
        for (int settle = 0; settle < 2; ++settle) {
            draw(c.before);
            gui::record_frame(*ImGui::GetDrawData(), 800, 600, 0x101010, before, look);
        }
        const gui::DrawnFrame earlier = before;
        draw(c.now);
        const ImDrawData& data = *ImGui::GetDrawData();
        gui::DrawnFrame alone;
        gui::record_frame(data, 800, 600, 0x101010, alone, look);
        gui::DrawnFrame beside;
        gui::record_frame(data, 800, 600, 0x101010, beside, look, &before);
        ASSERT_EQ(beside.lists.size(), alone.lists.size());
        for (std::size_t l = 0; l < alone.lists.size(); ++l) {
            const auto& a = alone.lists[l];
            const auto& b = beside.lists[l];
            ASSERT_EQ(b.triangles.size(), a.triangles.size()) << l;
            for (std::size_t t = 0; t < a.triangles.size(); ++t) {
                EXPECT_EQ(b.triangles[t].key, a.triangles[t].key) << l << " " << t;
                EXPECT_EQ(b.triangles[t].box, a.triangles[t].box) << l << " " << t;
            }
            EXPECT_EQ(b.command_boxes, a.command_boxes) << l;
            EXPECT_EQ(b.chunk_boxes, a.chunk_boxes) << l;
        }
        ASSERT_EQ(beside.covers.size(), alone.covers.size());
        for (std::size_t i = 0; i < alone.covers.size(); ++i) {
            EXPECT_EQ(beside.covers[i].list, alone.covers[i].list) << i;
            EXPECT_EQ(beside.covers[i].triangle, alone.covers[i].triangle) << i;
            EXPECT_EQ(beside.covers[i].inner, alone.covers[i].inner) << i;
            EXPECT_EQ(beside.covers[i].picture, alone.covers[i].picture) << i;
            EXPECT_EQ(beside.covers[i].texel_dx, alone.covers[i].texel_dx) << i;
            EXPECT_EQ(beside.covers[i].texel_dy, alone.covers[i].texel_dy) << i;
        }
        const auto areas = gui::changed_areas(earlier, beside);
        EXPECT_EQ(areas, gui::changed_areas(earlier, alone));
        EXPECT_FALSE(areas.empty());
        // Into the areas of the case before, the same areas.
        gui::changed_areas(earlier, beside, reused);
        EXPECT_EQ(reused, areas);
        // Recorded again from what it was, the frame keeps its records.
        gui::DrawnFrame again;
        gui::record_frame(data, 800, 600, 0x101010, again, look, &beside);
        EXPECT_TRUE(gui::changed_areas(beside, again).empty());
    }
}

// A command of more vertices than half of what its 16-bit indices can name:
// a change on either side of the middle index (or across it) is found where
// it is, as a record made alone finds it, and nothing else.
TEST(Damage, AChangePastTheMiddleOfTheIndicesIsFoundAsARecordMadeAloneFindsIt) {
    constexpr int COLUMNS = 160;
    constexpr int CELLS = COLUMNS * 60;  // 4 vertices each: 38,400 in all
    const auto paint = [](ImDrawList& d, int from, int to) {
        // A triangle first: cell 8,191 names vertices 32,767 to 32,770, and
        // no run of triangles compared as one ends at the middle index.
        d.AddTriangleFilled({790, 590}, {799, 590}, {799, 599}, IM_COL32(90, 90, 90, 255));
        for (int i = 0; i < CELLS; ++i) {
            const float x = static_cast<float>(i % COLUMNS) * 5.0f;
            const float y = static_cast<float>(i / COLUMNS) * 5.0f;
            const ImU32 colour = i >= from && i < to ? IM_COL32(250, 200, 10, 255)
                                                     : IM_COL32(20, 90, 160, 255);
            d.AddRectFilled({x, y}, {x + 4.0f, y + 4.0f}, colour);
        }
    };
    struct Case {
        int from;
        int to;
    };
    for (const Case& c : {Case{100, 101}, Case{8191, 8192}, Case{8192, 8193}, Case{8190, 8194},
                          Case{9500, 9501}}) {
        SCOPED_TRACE(c.from);
        ks_test::UiFixture ui;
        const auto draw = [&](int from, int to) {
            ui.frame([&](gui::Ui&) { paint(*ImGui::GetWindowDrawList(), from, to); });
        };
        gui::DrawnFrame before;
        for (int settle = 0; settle < 2; ++settle) {
            draw(0, 0);
            gui::record_frame(*ImGui::GetDrawData(), 800, 600, 0x101010, before, cover_look());
        }
        ASSERT_GT(ImGui::GetDrawData()->TotalVtxCount, 32768 + 4 * (CELLS - 8192) - 1);
        const gui::DrawnFrame earlier = before;
        draw(c.from, c.to);
        const ImDrawData& data = *ImGui::GetDrawData();
        gui::DrawnFrame alone;
        gui::record_frame(data, 800, 600, 0x101010, alone, cover_look());
        gui::DrawnFrame beside;
        gui::record_frame(data, 800, 600, 0x101010, beside, cover_look(), &before);
        ASSERT_EQ(beside.lists.size(), alone.lists.size());
        for (std::size_t l = 0; l < alone.lists.size(); ++l) {
            ASSERT_EQ(beside.lists[l].triangles.size(), alone.lists[l].triangles.size());
            for (std::size_t t = 0; t < alone.lists[l].triangles.size(); ++t) {
                EXPECT_EQ(beside.lists[l].triangles[t].key, alone.lists[l].triangles[t].key) << t;
                EXPECT_EQ(beside.lists[l].triangles[t].box, alone.lists[l].triangles[t].box) << t;
            }
        }
        const auto areas = gui::changed_areas(earlier, beside);
        EXPECT_EQ(areas, gui::changed_areas(earlier, alone));
        ASSERT_FALSE(areas.empty());
        for (int i = c.from; i < c.to; ++i) {
            const int x = (i % COLUMNS) * 5;
            const int y = (i / COLUMNS) * 5;
            EXPECT_TRUE(covers(areas, {x, y, x + 4, y + 4})) << i;
        }
        // Only around the cells that changed (a row of them at most).
        EXPECT_LE(total_area(areas), 800LL * 12);
        gui::DrawnFrame again;
        gui::record_frame(data, 800, 600, 0x101010, again, cover_look(), &beside);
        EXPECT_TRUE(gui::changed_areas(beside, again).empty());
    }
}

// Two records taking turns as the window keeps them, each frame recorded
// into the one of the frame before last beside the other: a list that holds
// what it held takes its record without a copy, and the next change is
// still found. Every frame's record and areas are those of records made
// alone.
// Records taking turns whose lists' buffers are copied in, or given and
// taken after the frame (swapped in or copied), with the lists scribbled
// over once taken: the same records each time.
TEST(Damage, RecordsTakingTurnsSeeEachChangeAsRecordsMadeAlone) {
    enum class Keeping { copied, given_swapped, given_copied };
    for (const Keeping keeping : {Keeping::copied, Keeping::given_swapped, Keeping::given_copied}) {
    SCOPED_TRACE(static_cast<int>(keeping));
    const Cells still{};
    const Cells recoloured{.recoloured_from = 140, .recoloured_to = 150};
    const Cells grown{.cells = 330, .label = "10:31.0"};
    struct Step {
        const Cells* cells;
        bool popup;
        bool changes;  // from the frame before
    };
    const Step steps[] = {
        {&still, true, false},     {&still, true, false},      {&still, true, false},
        {&recoloured, true, true}, {&recoloured, true, false}, {&still, true, true},
        {&still, true, false},     {&grown, true, true},       {&grown, true, false},
        {&grown, true, false},     {&still, true, true},       {&recoloured, true, true},
        {&still, true, true},      {&still, true, false},      {&still, false, true},
        // (A window opened settles its size over its first frames.)
        {&still, false, false},    {&still, true, true},       {&still, true, true},
        {&still, true, false},     {&still, true, false},
    };
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
    const std::vector<ImTextureID> opaque{picture};
    ks_test::UiFixture ui;
    const gui::OpaqueLook look = cover_look(opaque);
    const auto draw = [&](const Step& step) {
        ui.frame([&](gui::Ui&) {
            paint_cells(*ImGui::GetWindowDrawList(), *step.cells, picture);
            if (step.popup) open_popup();
        });
    };
    // ImGui settles the popup's size first.
    draw(steps[0]);
    draw(steps[0]);
    std::array<gui::DrawnFrame, 2> turns;
    gui::DrawnFrame alone_before;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        draw(steps[i]);
        ImDrawData& data = *ImGui::GetDrawData();
        gui::DrawnFrame& before = turns[(i + 1) % 2];
        gui::DrawnFrame& now = turns[i % 2];
        gui::record_frame(data, 800, 600, 0x101010, now, look, i == 0 ? nullptr : &before, {},
                          keeping != Keeping::copied);
        gui::DrawnFrame alone;
        gui::record_frame(data, 800, 600, 0x101010, alone, look);
        if (keeping != Keeping::copied)
            gui::take_sources(data, now, keeping == Keeping::given_copied);
        for (ImDrawList* list : std::span(data.CmdLists, static_cast<std::size_t>(data.CmdListsCount))) {
            if (!list->VtxBuffer.empty())
                std::memset(static_cast<void*>(list->VtxBuffer.Data), 0x5A,
                            static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
            if (!list->IdxBuffer.empty())
                std::memset(list->IdxBuffer.Data, 0x5A,
                            static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        }
        ASSERT_EQ(now.lists.size(), alone.lists.size());
        for (std::size_t l = 0; l < alone.lists.size(); ++l) {
            const auto& a = alone.lists[l];
            const auto& b = now.lists[l];
            ASSERT_EQ(b.triangles.size(), a.triangles.size()) << l;
            for (std::size_t t = 0; t < a.triangles.size(); ++t)
                ASSERT_TRUE(b.triangles[t].key == a.triangles[t].key &&
                            b.triangles[t].box == a.triangles[t].box)
                    << l << " " << t;
            EXPECT_EQ(b.command_boxes, a.command_boxes) << l;
            EXPECT_EQ(b.chunk_boxes, a.chunk_boxes) << l;
        }
        ASSERT_EQ(now.covers.size(), alone.covers.size());
        for (std::size_t c = 0; c < alone.covers.size(); ++c) {
            EXPECT_EQ(now.covers[c].triangle, alone.covers[c].triangle);
            EXPECT_EQ(now.covers[c].inner, alone.covers[c].inner);
        }
        if (i > 0) {
            const auto areas = gui::changed_areas(before, now);
            EXPECT_EQ(areas, gui::changed_areas(alone_before, alone));
            EXPECT_EQ(areas.empty(), !steps[i].changes);
            // A list that holds what it held keeps its record, its buffers
            // given or not.
            if (!steps[i].changes && now.lists.size() == before.lists.size()) {
                for (std::size_t l = 0; l < now.lists.size(); ++l) {
                    EXPECT_EQ(now.lists[l].record, before.lists[l].record) << l;
                }
            }
        }
        alone_before = std::move(alone);
    }
    }
}

// A record changed by hand and numbered 0 is compared triangle by triangle.
TEST(Damage, ARecordChangedByHandIsComparedWhole) {
    ks_test::UiFixture ui;
    const Cells still{};
    ui.frame([&](gui::Ui&) { paint_cells(*ImGui::GetWindowDrawList(), still, nullptr); });
    ui.frame([&](gui::Ui&) { paint_cells(*ImGui::GetWindowDrawList(), still, nullptr); });
    gui::DrawnFrame before;
    gui::record_frame(*ImGui::GetDrawData(), 800, 600, 0x101010, before, cover_look());
    gui::DrawnFrame after;
    gui::record_frame(*ImGui::GetDrawData(), 800, 600, 0x101010, after, cover_look(), &before);
    EXPECT_TRUE(gui::changed_areas(before, after).empty());
    for (gui::DrawnList& list : after.lists) {
        if (list.triangles.size() < 100) continue;
        list.triangles[90].box = {700, 500, 720, 520};
        list.record = 0;
    }
    const auto areas = gui::changed_areas(before, after);
    EXPECT_TRUE(covers(areas, {700, 500, 720, 520}));
}

// Random edits of a list of rectangles and pictures, recorded beside the
// frame before: always the record the frame makes alone, and every pixel
// that changes is inside the areas.
TEST(Damage, AListEditedAtRandomIsRecordedAsIfAlone) {
    std::mt19937 random(94);
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
    const std::vector<ImTextureID> opaque{picture};
    ks_test::UiFixture ui;
    const gui::OpaqueLook look = cover_look(opaque);
    struct Shape {
        float x, y, w, h;
        ImU32 colour;
        bool image;
    };
    std::vector<Shape> shapes;
    for (int i = 0; i < 400; ++i)
        shapes.push_back({static_cast<float>(random() % 780), static_cast<float>(random() % 580),
                          static_cast<float>(1 + random() % 20), static_cast<float>(1 + random() % 20),
                          IM_COL32(random() % 256, 90, 90, random() % 4 == 0 ? 128 : 255),
                          random() % 40 == 0});
    const auto draw = [&] {
        ui.frame([&](gui::Ui&) {
            ImDrawList& d = *ImGui::GetWindowDrawList();
            for (const Shape& s : shapes)
                if (s.image)
                    d.AddImage(picture, {s.x, s.y}, {s.x + s.w, s.y + s.h});
                else
                    d.AddRectFilled({s.x, s.y}, {s.x + s.w, s.y + s.h}, s.colour);
        });
    };
    gui::DrawnFrame before;
    draw();
    draw();
    gui::record_frame(*ImGui::GetDrawData(), 800, 600, 0x101010, before, look);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const int edits = static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % shapes.size();
            switch (random() % 4) {
                case 0:
                    shapes[at].x = static_cast<float>(random() % 780);
                    break;
                case 1:
                    shapes.insert(shapes.begin() + static_cast<std::ptrdiff_t>(at),
                                  Shape{10, 10, 30, 5, IM_COL32(9, 9, 200, 255), random() % 3 == 0});
                    break;
                case 2:
                    if (shapes.size() > 50) shapes.erase(shapes.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                default:
                    shapes[at].colour ^= 0x00300000u;
            }
        }
        draw();
        const ImDrawData& data = *ImGui::GetDrawData();
        gui::DrawnFrame alone;
        gui::record_frame(data, 800, 600, 0x101010, alone, look);
        const gui::DrawnFrame earlier = before;
        gui::DrawnFrame beside;
        gui::record_frame(data, 800, 600, 0x101010, beside, look, &before);
        ASSERT_EQ(beside.lists.size(), alone.lists.size());
        for (std::size_t l = 0; l < alone.lists.size(); ++l) {
            const auto& a = alone.lists[l].triangles;
            const auto& b = beside.lists[l].triangles;
            ASSERT_EQ(b.size(), a.size());
            for (std::size_t t = 0; t < a.size(); ++t)
                ASSERT_TRUE(b[t].key == a[t].key && b[t].box == a[t].box) << l << " " << t;
            EXPECT_EQ(beside.lists[l].command_boxes, alone.lists[l].command_boxes);
            EXPECT_EQ(beside.lists[l].chunk_boxes, alone.lists[l].chunk_boxes);
        }
        ASSERT_EQ(beside.covers.size(), alone.covers.size());
        for (std::size_t i = 0; i < alone.covers.size(); ++i) {
            EXPECT_EQ(beside.covers[i].triangle, alone.covers[i].triangle);
            EXPECT_EQ(beside.covers[i].inner, alone.covers[i].inner);
        }
        const auto areas = gui::changed_areas(earlier, beside);
        EXPECT_EQ(areas, gui::changed_areas(earlier, alone));
        const auto was = pixels(earlier);
        const auto is = pixels(beside);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x)
                if (was[static_cast<std::size_t>(y) * 800 + x] !=
                    is[static_cast<std::size_t>(y) * 800 + x]) {
                    ASSERT_TRUE(covers(areas, {x, y, x + 1, y + 1})) << x << "," << y;
                }
        before = std::move(beside);
    }
}

// Areas handed to the window together where little lies between them: each
// result holds its areas whole, and the pixels added stay within the spare.
TEST(Damage, NearbyAreasAreJoinedWithinTheSparePixels) {
    struct Case {
        const char* what;
        std::vector<PixelRect> areas;
        long long spare;
        std::vector<PixelRect> joined;
    };
    const std::vector<Case> cases = {
        {"none", {}, 1000, {}},
        {"one", {{0, 0, 10, 10}}, 0, {{0, 0, 10, 10}}},
        {"far apart",
         {{0, 0, 10, 10}, {500, 500, 510, 510}},
         1000,
         {{0, 0, 10, 10}, {500, 500, 510, 510}}},
        {"side by side", {{0, 0, 10, 10}, {10, 0, 20, 10}}, 0, {{0, 0, 20, 10}}},
        {"two readouts over the strip, and a meter beside it",
         {{1291, 30, 1304, 48}, {1158, 30, 1171, 48}, {10, 68, 1304, 238}, {1373, 87, 1405, 114}},
         64 * 1024,
         {{10, 30, 1405, 238}}},
        {"the readouts alone within a smaller spare",
         {{1291, 30, 1304, 48}, {1158, 30, 1171, 48}, {10, 68, 1304, 238}, {1373, 87, 1405, 114}},
         4096,
         {{1158, 30, 1304, 48}, {10, 68, 1304, 238}, {1373, 87, 1405, 114}}},
        {"an empty area goes", {{0, 0, 0, 10}, {5, 5, 8, 8}}, 0, {{5, 5, 8, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto joined = gui::joined_within(c.areas, c.spare);
        EXPECT_EQ(joined, c.joined);
        for (const PixelRect& a : c.areas) {
            if (!a.empty()) {
                EXPECT_TRUE(covers(joined, a));
            }
        }
    }
}

// Opaque quads (a solid rectangle at full alpha, a picture the window knows
// holds no transparency) are the frame's covers, with the pixels they surely
// fill; rounded, translucent and other pictures' quads are not.
TEST(Damage, OpaqueQuadsAreTheFramesCovers) {
    ks_test::UiFixture ui;
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
    const auto other = reinterpret_cast<ImTextureID>(std::intptr_t{8});
    ui.frame([&](gui::Ui&) {
        ImDrawList& d = *ImGui::GetWindowDrawList();
        d.AddRectFilled({10, 10}, {110, 60}, IM_COL32(200, 40, 40, 255));
        d.AddRectFilled({10.5f, 100}, {110.5f, 150.25f}, IM_COL32(200, 40, 40, 255));
        d.AddRectFilled({200, 10}, {300, 60}, IM_COL32(200, 40, 40, 254));
        d.AddRectFilled({200, 100}, {300, 150}, IM_COL32(200, 40, 40, 255), 4.0f);
        d.AddImage(picture, {400, 10}, {500, 60});
        d.AddImage(picture, {400, 100}, {500, 150}, {0, 0}, {1, 1}, IM_COL32(255, 255, 255, 128));
        d.AddImage(other, {600, 10}, {700, 60});
        d.PushClipRect({420, 200}, {450, 230});
        d.AddImage(picture, {400, 180}, {500, 250});
        d.PopClipRect();
    });
    const std::vector<ImTextureID> opaque_textures{picture};
    gui::DrawnFrame frame = recorded_with(cover_look(opaque_textures));
    std::vector<PixelRect> inner;
    for (const gui::OpaqueQuad& c : frame.covers) inner.push_back(c.inner);
    // (The full-window area's own background is translucent.)
    EXPECT_EQ(inner, (std::vector<PixelRect>{{10, 10, 110, 60},
                                             {11, 100, 110, 150},
                                             {400, 10, 500, 60},
                                             {420, 200, 450, 230}}));
    // Each cover names its first triangle.
    for (const gui::OpaqueQuad& c : frame.covers) {
        ASSERT_LT(c.list, frame.lists.size());
        ASSERT_LT(c.triangle + 1, frame.lists[c.list].triangles.size());
        EXPECT_FALSE(frame.lists[c.list].triangles[c.triangle].box.clipped(c.inner).empty());
    }
    // Without the look, nothing counts as opaque.
    gui::record_frame(*ImGui::GetDrawData(), 800, 600, 0x101010, frame);
    EXPECT_TRUE(frame.covers.empty());
}

// Areas cut at covers: the pieces tile the areas exactly, and each starts at
// the last cover (in drawing order) that holds it whole, else at the start.
TEST(Damage, PiecesTileTheAreasAndStartAtTheLastCoverHoldingThem) {
    std::mt19937 random(4);
    constexpr int W = 300;
    constexpr int H = 200;
    std::vector<gui::DrawArea> reused;
    for (int round = 0; round < 200; ++round) {
        gui::DrawnFrame frame;
        frame.width = W;
        frame.height = H;
        frame.lists.resize(3);
        const int cover_count = static_cast<int>(random() % 6);
        for (int c = 0; c < cover_count; ++c) {
            const int x = static_cast<int>(random() % W);
            const int y = static_cast<int>(random() % H);
            const PixelRect r{x - static_cast<int>(random() % 200), y - static_cast<int>(random() % 150),
                              x + static_cast<int>(random() % 200), y + static_cast<int>(random() % 150)};
            if (r.clipped({0, 0, W, H}).empty()) continue;
            const std::size_t list = frame.covers.empty() ? random() % 3
                                                          : std::max<std::size_t>(frame.covers.back().list, random() % 3);
            const std::size_t triangle =
                frame.covers.empty() || frame.covers.back().list != list ? random() % 10
                                                                         : frame.covers.back().triangle + 2 + random() % 10;
            frame.covers.push_back({list, triangle, r.clipped({0, 0, W, H})});
        }
        std::vector<PixelRect> areas;
        for (int a = 0; a < 3; ++a) {
            const int x = static_cast<int>(random() % (W - 20));
            const int y = static_cast<int>(random() % (H - 20));
            const PixelRect r{x, y, x + 1 + static_cast<int>(random() % (W - x)),
                              y + 1 + static_cast<int>(random() % (H - y))};
            if (std::none_of(areas.begin(), areas.end(), [&](const PixelRect& o) { return !o.clipped(r).empty(); }))
                areas.push_back(r);
        }
        const std::vector<gui::DrawArea> pieces = gui::split_at_covers(frame, areas);
        // Into the pieces of the round before, the same pieces.
        gui::split_at_covers(frame, areas, reused);
        ASSERT_EQ(reused.size(), pieces.size()) << round;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(reused[i].rect, pieces[i].rect) << round;
            EXPECT_EQ(reused[i].list, pieces[i].list) << round;
            EXPECT_EQ(reused[i].triangle, pieces[i].triangle) << round;
            EXPECT_EQ(reused[i].covered, pieces[i].covered) << round;
        }
        std::vector<int> count(static_cast<std::size_t>(W) * H, 0);
        for (const gui::DrawArea& piece : pieces) {
            ASSERT_FALSE(piece.rect.empty());
            for (int y = piece.rect.y0; y < piece.rect.y1; ++y)
                for (int x = piece.rect.x0; x < piece.rect.x1; ++x) ++count[static_cast<std::size_t>(y) * W + x];
            // The last cover holding the piece.
            std::optional<gui::OpaqueQuad> holder;
            for (const gui::OpaqueQuad& c : frame.covers)
                if (c.inner.clipped(piece.rect) == piece.rect) holder = c;
            EXPECT_EQ(piece.covered, holder.has_value()) << round;
            if (holder) {
                EXPECT_EQ(piece.list, holder->list) << round;
                EXPECT_EQ(piece.triangle, holder->triangle) << round;
            } else {
                EXPECT_EQ(piece.list, 0u);
                EXPECT_EQ(piece.triangle, 0u);
            }
        }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inside = covers(areas, {x, y, x + 1, y + 1});
                ASSERT_EQ(count[static_cast<std::size_t>(y) * W + x], inside ? 1 : 0) << round << " " << x << "," << y;
            }
    }
}

// Covers that each hide only a small share of a piece still cut it: the
// strip's last rows and the overview's first, drawn inside their rounded
// corners, are copied or drawn from their covers on, and only the rows
// between them and the corners are drawn through every layer.
TEST(Damage, SmallCoversStillCutAPiece) {
    gui::DrawnFrame frame;
    frame.width = 800;
    frame.height = 600;
    frame.lists.resize(2);
    frame.covers = {{1, 10, {14, 234, 400, 238}},    // the strip's played part
                    {1, 12, {400, 234, 786, 238}},   // and the rest
                    {1, 20, {14, 244, 786, 248}}};   // the overview's first rows
    const std::vector<PixelRect> band{{10, 234, 790, 248}};
    long long drawn_through = 0;
    for (const gui::DrawArea& piece : gui::split_at_covers(frame, band))
        if (!piece.covered) drawn_through += piece.rect.area();
    // The six rows between them and the four 4 × 4 corners.
    EXPECT_EQ(drawn_through, 780 * 6 + 4 * 16);
}

// A meter's short band (12 × 30 pixels) over a changed run of its bar cuts
// it too: only the rows above it are drawn through every layer.
TEST(Damage, AShortBandOfAMeterCutsItsPiece) {
    gui::DrawnFrame frame;
    frame.width = 800;
    frame.height = 600;
    frame.lists.resize(1);
    frame.covers = {{0, 10, {374, 120, 386, 150}}};
    const std::vector<PixelRect> bar{{374, 100, 386, 150}};
    long long drawn_through = 0;
    long long covered = 0;
    for (const gui::DrawArea& piece : gui::split_at_covers(frame, bar))
        (piece.covered ? covered : drawn_through) += piece.rect.area();
    EXPECT_EQ(covered, 12 * 30);
    EXPECT_EQ(drawn_through, 12 * 20);
}

// A large cover over most of an area cuts it: the part it covers draws from
// the cover on, the rest as before; culling leaves out what the cover hides.
// The pieces merged into few draws hold, piece by piece, the triangles the
// culled lists hold there, in their order, with their textures and clip
// rectangles; runs of the same texture and clip rectangle are one command,
// and only the vertices the triangles use are kept.
TEST(Damage, MergedPiecesDrawTheCulledTrianglesInFewerCommands) {
    ks_test::UiFixture ui;
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
    ui.frame([&](gui::Ui&) {
        ImDrawList& d = *ImGui::GetWindowDrawList();
        d.AddRectFilled({0, 100}, {800, 300}, IM_COL32(30, 30, 30, 255), 6.0f);
        d.AddImage(picture, {20, 120}, {780, 280});  // a picture between solid fills
        d.AddRectFilled({0, 110}, {800, 290}, IM_COL32(30, 30, 30, 128));
        d.AddLine({400, 100}, {400, 300}, IM_COL32(255, 90, 90, 255), 2.0f);
        d.AddText({40, 130}, IM_COL32_WHITE, "0:31.0");
        // Rows of small squares: runs of triangles far from most pieces.
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 40; ++col)
                d.AddRectFilled({20.0f * col, 320.0f + 30.0f * row},
                                {20.0f * col + 12, 332.0f + 30.0f * row},
                                IM_COL32(40 + row * 20, 200, 100, 255));
        open_popup();
    });
    const gui::DrawnFrame frame = recorded_with(cover_look());
    const ImDrawData& data = *ImGui::GetDrawData();
    // Apart from each other, as changed_areas gives them; the second
    // crosses every row of squares.
    const std::vector<PixelRect> areas{
        {0, 90, 800, 310}, {100, 316, 110, 600}, {600, 400, 700, 500}};
    const std::vector<gui::DrawArea> pieces = gui::split_at_covers(frame, areas);
    std::vector<gui::CulledList> culled;
    gui::cull_to_pieces(data, frame, pieces, culled);
    gui::MergedPieces merged;
    // Twice: the second frame reuses the first one's lists.
    for (int round = 0; round < 2; ++round) gui::merge_pieces(data, frame, pieces, merged);

    struct Drawn {
        ImDrawVert a, b, c;
        ImTextureID texture;
        ImVec4 clip;
        bool operator==(const Drawn& o) const {
            return std::memcmp(&a, &o.a, sizeof a) == 0 && std::memcmp(&b, &o.b, sizeof b) == 0 &&
                   std::memcmp(&c, &o.c, sizeof c) == 0 && texture == o.texture &&
                   clip.x == o.clip.x && clip.y == o.clip.y && clip.z == o.clip.z &&
                   clip.w == o.clip.w;
        }
    };
    const auto inside = [&](const ImVec4& clip, const PixelRect& r) {
        return clip.x >= r.x0 && clip.y >= r.y0 && clip.z <= r.x1 && clip.w <= r.y1;
    };
    std::size_t culled_commands = 0;
    std::size_t merged_commands = 0;
    for (const gui::DrawArea& piece : pieces) {
        std::vector<Drawn> want;
        for (int l = 0; l < data.CmdListsCount; ++l) {
            const ImDrawList& list = *data.CmdLists[l];
            const gui::CulledList& c = culled[static_cast<std::size_t>(l)];
            for (const ImDrawCmd& cmd : c.commands) {
                if (!inside(cmd.ClipRect, piece.rect)) continue;
                ++culled_commands;
                for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; i += 3) {
                    const auto v = [&](unsigned k) {
                        return list.VtxBuffer[static_cast<int>(c.indices[static_cast<int>(i + k)] +
                                                               cmd.VtxOffset)];
                    };
                    want.push_back({v(0), v(1), v(2), cmd.TextureId, cmd.ClipRect});
                }
            }
        }
        std::vector<Drawn> got;
        for (const ImDrawList* list : merged.used) {
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                if (!inside(cmd.ClipRect, piece.rect)) continue;
                ++merged_commands;
                EXPECT_EQ(cmd.VtxOffset, 0u);
                for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; i += 3) {
                    const auto v = [&](unsigned k) {
                        return list
                            ->VtxBuffer[static_cast<int>(list->IdxBuffer[static_cast<int>(i + k)])];
                    };
                    got.push_back({v(0), v(1), v(2), cmd.TextureId, cmd.ClipRect});
                }
            }
        }
        EXPECT_FALSE(want.empty());
        EXPECT_TRUE(got == want) << piece.rect.x0 << "," << piece.rect.y0;
    }
    EXPECT_GT(culled_commands, merged_commands);
    std::size_t vertices = 0;
    std::size_t indices = 0;
    for (const ImDrawList* list : merged.used) {
        vertices += static_cast<std::size_t>(list->VtxBuffer.Size);
        indices += static_cast<std::size_t>(list->IdxBuffer.Size);
    }
    EXPECT_LE(vertices, indices);
}

// A triangle goes into the merged draws when the pixels its bounds reach
// meet the piece: one whose bounds lie too far off to tell, or whose first
// corner is no number, fills nothing there (as the renderer leaves it), and
// one whose other corners are none draws by the rest.
TEST(Damage, MergedPiecesLeaveOutTrianglesThatFillNothingThere) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        ImVec2 a, b, c;
        bool drawn;
    };
    const std::vector<Case> cases{
        {{100, 150}, {140, 150}, {100, 190}, true},
        {{1.0e7f, 150}, {1.0e7f + 40, 150}, {1.0e7f, 190}, false},  // far off
        {{100, 150}, {2.0e6f, 150}, {100, 190}, false},              // reaching far off
        {{nan, 150}, {100, 150}, {140, 190}, false},
        {{100, nan}, {100, 150}, {140, 190}, false},
        {{100, 150}, {nan, 150}, {140, 190}, true},
        {{100, 150}, {140, 190}, {140, nan}, true},
        {{100, 150}, {140, 150}, {140, nan}, false},  // no taller than a point
        {{100.6f, 150}, {100.9f, 150}, {100.6f, 190}, false},  // between pixel centres
    };
    ks_test::UiFixture ui;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& t = cases[i];
        ui.frame([&](gui::Ui&) {
            ImDrawList& d = *ImGui::GetWindowDrawList();
            d.AddRectFilled({0, 100}, {800, 300}, IM_COL32(30, 30, 30, 255));
            // The triangle as it is, with no fringe.
            const ImU32 colour = IM_COL32(200, 10, 10, 255);
            const ImVec2 uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
            d.PrimReserve(3, 3);
            const auto first = static_cast<ImDrawIdx>(d._VtxCurrentIdx);
            for (int k = 0; k < 3; ++k) d.PrimWriteIdx(static_cast<ImDrawIdx>(first + k));
            for (const ImVec2& p : {t.a, t.b, t.c}) d.PrimWriteVtx(p, uv, colour);
            d.AddRectFilled({20, 250}, {60, 280}, IM_COL32(10, 200, 10, 255));
        });
        const gui::DrawnFrame frame = recorded_with(cover_look());
        const ImDrawData& data = *ImGui::GetDrawData();
        const std::vector<PixelRect> areas{{50, 120, 400, 290}};
        gui::MergedPieces merged;
        gui::merge_pieces(data, frame, gui::split_at_covers(frame, areas), merged);
        int red = 0;
        int green = 0;
        for (const ImDrawList* list : merged.used)
            for (const ImDrawCmd& cmd : list->CmdBuffer)
                for (unsigned k = cmd.IdxOffset; k < cmd.IdxOffset + cmd.ElemCount; ++k) {
                    const ImU32 col =
                        list->VtxBuffer[static_cast<int>(list->IdxBuffer[static_cast<int>(k)])].col;
                    red += col == IM_COL32(200, 10, 10, 255) ? 1 : 0;
                    green += col == IM_COL32(10, 200, 10, 255) ? 1 : 0;
                }
        EXPECT_EQ(red, t.drawn ? 3 : 0) << "case " << i;
        EXPECT_EQ(green, 6) << "case " << i;  // the triangles after it, all there
    }
}

// Pieces that each draw a background, a picture and a label over it: merged
// texture by texture (every background, every picture, every label) rather
// than piece by piece, each piece's own order kept.
TEST(Damage, MergedPiecesSwitchTexturesAsSeldomAsOnePieceDoes) {
    ks_test::UiFixture ui;
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
    std::vector<PixelRect> areas;
    ui.frame([&](gui::Ui&) {
        ImDrawList& d = *ImGui::GetWindowDrawList();
        for (int i = 0; i < 4; ++i) {
            const float x = 20.0f + 190.0f * static_cast<float>(i);
            d.AddRectFilled({x, 100}, {x + 150, 200}, IM_COL32(30, 30, 30, 255), 4.0f);
            d.AddImage(picture, {x + 10, 110}, {x + 140, 190});
            d.AddText({x + 20, 140}, IM_COL32_WHITE, "0:31.0");
            areas.push_back({static_cast<int>(x) - 2, 98, static_cast<int>(x) + 152, 202});
        }
    });
    const gui::DrawnFrame frame = recorded_with(cover_look());
    const ImDrawData& data = *ImGui::GetDrawData();
    const std::vector<gui::DrawArea> pieces = gui::split_at_covers(frame, areas);
    gui::MergedPieces merged;
    gui::merge_pieces(data, frame, pieces, merged);
    std::vector<ImTextureID> runs;  // the texture of each run of commands
    std::vector<std::vector<ImTextureID>> by_piece(areas.size());
    for (const ImDrawList* list : merged.used)
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (runs.empty() || runs.back() != cmd.TextureId) runs.push_back(cmd.TextureId);
            for (std::size_t a = 0; a < areas.size(); ++a)
                if (cmd.ClipRect.x >= areas[a].x0 && cmd.ClipRect.z <= areas[a].x1)
                    by_piece[a].push_back(cmd.TextureId);
        }
    const ImTextureID font = ImGui::GetIO().Fonts->TexID;
    EXPECT_EQ(runs, (std::vector<ImTextureID>{font, picture, font}));
    for (const auto& own : by_piece) {
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own.front(), font);
        EXPECT_EQ(own.back(), font);
        EXPECT_NE(std::ranges::find(own, picture), own.end());
    }
}

// What each pixel of the frame gets drawn over it, in order, by commands
// of `lists` (each its own indices, counted from its list's vertices): a
// hash of the triangles' corners and textures taken over the pixels both
// their bounds and their scissor hold. Counts the triangles in `sent`.
struct Sent {
    const ImDrawList* list;  // the vertices
    const ImVector<ImDrawCmd>* commands;
    const ImVector<ImDrawIdx>* indices;
};
std::vector<std::uint64_t> drawn_over(const std::vector<Sent>& lists, const ImDrawData& data,
                                      std::size_t& sent) {
    constexpr int W = 800;
    constexpr int H = 600;
    std::vector<std::uint64_t> p(static_cast<std::size_t>(W) * H, 0);
    sent = 0;
    for (const Sent& s : lists)
        for (const ImDrawCmd& cmd : *s.commands) {
            const PixelRect scissor =
                gui::scissor_of(cmd.ClipRect, data.DisplayPos, data.FramebufferScale, H);
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; i += 3) {
                ++sent;
                std::uint64_t key = reinterpret_cast<std::uintptr_t>(cmd.TextureId);
                float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
                for (unsigned k = 0; k < 3; ++k) {
                    const ImDrawVert& v = s.list->VtxBuffer[static_cast<int>(
                        (*s.indices)[static_cast<int>(i + k)] + cmd.VtxOffset)];
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &v.pos, sizeof v.pos);
                    key = (key ^ bits ^ v.col) * 0x100000001B3ull + 7;
                    x0 = std::min(x0, v.pos.x);
                    y0 = std::min(y0, v.pos.y);
                    x1 = std::max(x1, v.pos.x);
                    y1 = std::max(y1, v.pos.y);
                }
                const PixelRect box = gui::centre_reach(x0, y0, x1, y1).clipped(scissor);
                for (int y = box.y0; y < box.y1; ++y)
                    for (int x = box.x0; x < box.x1; ++x) {
                        auto& h = p[static_cast<std::size_t>(y) * W + x];
                        h = (h ^ key) * 0x100000001B3ull + 1;
                    }
            }
        }
    return p;
}

// Pieces cut from one area around covers and a picture copied where it
// shows (a rounded panel with a playhead across it, its labels, a picture
// beside a bar): merged, every pixel gets the triangles the culled lists
// draw over it, in their order, and no pixel outside the pieces gets any;
// the triangles the pieces share (the panel's fan and the playhead that
// cross them, the background under the corners) go fewer times than the
// culled lists send them.
TEST(Damage, MergedPiecesSendSharedTrianglesOnceAndDrawWhatTheCulledListsDraw) {
    ks_test::UiFixture ui;
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
    const ImVec2 texel{1.0f / 800.0f, 1.0f / 600.0f};
    ui.frame([&](gui::Ui&) {
        ImDrawList& d = *ImGui::GetWindowDrawList();
        d.AddRectFilled({0, 0}, {800, 600}, IM_COL32(20, 20, 20, 255));
        d.AddRectFilled({10, 60}, {790, 240}, IM_COL32(30, 30, 30, 255), 6.0f);
        d.AddRectFilled({14, 64}, {400, 236}, IM_COL32(50, 50, 60, 255));  // covers
        d.AddRectFilled({400, 64}, {786, 236}, IM_COL32(60, 50, 50, 255));
        for (int i = 0; i < 12; ++i)
            d.AddText({20.0f + 60.0f * i, 66}, IM_COL32(200, 200, 200, 255), "1.2");
        d.AddLine({398, 56}, {398, 244}, IM_COL32(255, 90, 90, 255), 3.0f);
        d.AddRectFilled({10, 300}, {200, 360}, IM_COL32(40, 40, 40, 255), 5.0f);
        d.AddImage(picture, {16, 306}, {120, 354}, {16 * texel.x, 306 * texel.y},
                   {120 * texel.x, 354 * texel.y});
        d.AddRectFilled({60, 296}, {64, 364}, IM_COL32(255, 255, 255, 255));
    });
    const std::vector<ImTextureID> opaque{picture};
    const std::vector<gui::PictureSize> sizes{{picture, 800, 600}};
    gui::OpaqueLook look = cover_look(opaque);
    look.picture_sizes = sizes;
    const gui::DrawnFrame frame = recorded_with(look);
    const ImDrawData& data = *ImGui::GetDrawData();
    const std::vector<std::vector<PixelRect>> cases{
        {{8, 58, 792, 242}, {8, 294, 202, 366}},  // each around covers and a picture
        {{8, 58, 792, 70}, {8, 230, 792, 242}},   // bands over the panel's edges
        {{300, 50, 500, 250}},                    // the playhead and the covers' seam
        {{0, 0, 800, 600}},                       // the whole frame
    };
    for (const auto& areas : cases) {
        const std::vector<gui::DrawArea> pieces = gui::split_at_covers(frame, areas);
        std::vector<gui::CulledList> culled;
        gui::cull_to_pieces(data, frame, pieces, culled);
        std::vector<Sent> want_lists;
        for (int l = 0; l < data.CmdListsCount; ++l)
            want_lists.push_back({data.CmdLists[l], &culled[static_cast<std::size_t>(l)].commands,
                                  &culled[static_cast<std::size_t>(l)].indices});
        gui::MergedPieces merged;
        gui::merge_pieces(data, frame, pieces, merged);
        std::vector<Sent> got_lists;
        for (const ImDrawList* list : merged.used)
            got_lists.push_back({list, &list->CmdBuffer, &list->IdxBuffer});
        std::size_t want_sent = 0;
        std::size_t got_sent = 0;
        const auto want = drawn_over(want_lists, data, want_sent);
        const auto got = drawn_over(got_lists, data, got_sent);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * 800 + x;
                ASSERT_EQ(got[at], want[at]) << areas.size() << " areas, at " << x << "," << y;
            }
        if (pieces.size() > 1) {
            EXPECT_LT(got_sent, want_sent) << areas.size() << " areas";
        } else {
            EXPECT_EQ(got_sent, want_sent);
        }
    }
}

// Given a texture for solid colours, the merged pieces draw with it every
// triangle of the white texture whose corners all sit on its white pixel
// (rectangles, rounded ones with their soft edges, thin lines), and only
// those: glyphs, a picture, and a triangle with one corner off the white
// pixel keep their textures. The triangles, their order and their clip
// rectangles are the same as without it.
TEST(Damage, MergedPiecesDrawSolidColoursWithTheSolidTexture) {
    ks_test::UiFixture ui;
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
    const auto solid = reinterpret_cast<ImTextureID>(std::intptr_t{9});
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    ui.frame([&](gui::Ui&) {
        ImDrawList& d = *ImGui::GetWindowDrawList();
        d.AddRectFilled({20, 100}, {300, 200}, IM_COL32(30, 30, 30, 255), 6.0f);
        d.AddImage(picture, {30, 110}, {120, 190});
        d.AddText({130, 140}, IM_COL32_WHITE, "0:31.0");
        d.AddLine({200, 105}, {200, 195}, IM_COL32(255, 90, 90, 255), 1.5f);
        // One corner beside the white pixel: it reads the texture.
        d.PrimReserve(3, 3);
        d.PrimWriteVtx({250, 110}, white, IM_COL32(10, 200, 10, 255));
        d.PrimWriteVtx({290, 110}, white, IM_COL32(10, 200, 10, 255));
        d.PrimWriteVtx({290, 150}, {white.x + 0.01f, white.y}, IM_COL32(10, 200, 10, 255));
        d.PrimWriteIdx(static_cast<ImDrawIdx>(d._VtxCurrentIdx - 3));
        d.PrimWriteIdx(static_cast<ImDrawIdx>(d._VtxCurrentIdx - 2));
        d.PrimWriteIdx(static_cast<ImDrawIdx>(d._VtxCurrentIdx - 1));
    });
    const gui::DrawnFrame frame = recorded_with(cover_look());
    const ImDrawData& data = *ImGui::GetDrawData();
    const std::vector<PixelRect> areas{{10, 90, 310, 210}, {400, 400, 500, 500}};
    const std::vector<gui::DrawArea> pieces = gui::split_at_covers(frame, areas);
    struct Drawn {
        ImVec4 clip;
        std::array<ImDrawVert, 3> corners;
        ImTextureID texture;
    };
    const auto drawn = [&](ImTextureID with) {
        gui::MergedPieces merged;
        merged.solid = with;
        gui::merge_pieces(data, frame, pieces, merged);
        std::vector<Drawn> out;
        for (const ImDrawList* list : merged.used)
            for (const ImDrawCmd& cmd : list->CmdBuffer)
                for (unsigned k = cmd.IdxOffset; k < cmd.IdxOffset + cmd.ElemCount; k += 3) {
                    Drawn t{cmd.ClipRect, {}, cmd.TextureId};
                    for (unsigned q = 0; q < 3; ++q)
                        t.corners[q] = list->VtxBuffer[list->IdxBuffer[static_cast<int>(k + q)]];
                    out.push_back(t);
                }
        return out;
    };
    const std::vector<Drawn> plain = drawn(nullptr);
    const std::vector<Drawn> split = drawn(solid);
    const ImTextureID font = ImGui::GetIO().Fonts->TexID;
    ASSERT_EQ(plain.size(), split.size());
    int solids = 0;
    int glyph_corners = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const Drawn& a = plain[i];
        const Drawn& b = split[i];
        EXPECT_EQ(std::memcmp(&a.clip, &b.clip, sizeof a.clip), 0) << i;
        EXPECT_EQ(std::memcmp(a.corners.data(), b.corners.data(), sizeof a.corners), 0) << i;
        EXPECT_NE(a.texture, solid);
        const bool on_white = std::ranges::all_of(a.corners, [&](const ImDrawVert& v) {
            return v.uv.x == white.x && v.uv.y == white.y;
        });
        EXPECT_EQ(b.texture, a.texture == font && on_white ? solid : a.texture) << i;
        solids += b.texture == solid ? 1 : 0;
        glyph_corners += a.texture == font && !on_white ? 1 : 0;
    }
    // The rounded rectangle and the line, many triangles each; the glyphs
    // and the green triangle keep the font.
    EXPECT_GT(solids, 20);
    EXPECT_GE(glyph_corners, 2 * 6 + 1);
    EXPECT_NE(std::ranges::find(split, picture, &Drawn::texture), split.end());
}

TEST(Damage, WhatACoverHidesIsNotDrawnUnderIt) {
    ks_test::UiFixture ui;
    ui.frame([&](gui::Ui&) {
        ImDrawList& d = *ImGui::GetWindowDrawList();
        d.AddRectFilled({0, 100}, {800, 300}, IM_COL32(30, 30, 30, 255), 6.0f);  // under it
        d.AddLine({300, 100}, {300, 300}, IM_COL32(90, 90, 255, 255), 2.0f);     // hidden
        d.AddRectFilled({0, 110}, {800, 290}, IM_COL32(30, 30, 30, 255));        // the cover
        d.AddLine({400, 100}, {400, 300}, IM_COL32(255, 90, 90, 255), 2.0f);     // over it
    });
    const gui::DrawnFrame frame = recorded_with(cover_look());
    const ImDrawData& data = *ImGui::GetDrawData();
    const std::vector<PixelRect> areas{{0, 100, 800, 300}};
    const std::vector<gui::DrawArea> pieces = gui::split_at_covers(frame, areas);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].rect, (PixelRect{0, 110, 800, 290}));
    EXPECT_TRUE(pieces[0].covered);
    // Above and below it, everything is drawn.
    EXPECT_EQ(pieces[1].rect, (PixelRect{0, 100, 800, 110}));
    EXPECT_EQ(pieces[2].rect, (PixelRect{0, 290, 800, 300}));
    EXPECT_FALSE(pieces[1].covered || pieces[2].covered);
    std::vector<gui::CulledList> culled;
    gui::cull_to_pieces(data, frame, pieces, culled);
    int in_cover = 0;
    bool hidden_line_drawn_in_cover = false;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : culled[static_cast<std::size_t>(l)].commands) {
            if (cmd.ClipRect.y < 110.0f || cmd.ClipRect.w > 290.0f) continue;
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; i += 3) {
                ++in_cover;
                const ImDrawVert& v = list.VtxBuffer[static_cast<int>(
                    culled[static_cast<std::size_t>(l)].indices[static_cast<int>(i)] + cmd.VtxOffset)];
                hidden_line_drawn_in_cover = hidden_line_drawn_in_cover || std::abs(v.pos.x - 300.5f) < 3.0f;
            }
        }
    }
    EXPECT_FALSE(hidden_line_drawn_in_cover);
    EXPECT_GE(in_cover, 2 + 2);  // the cover and the line over it
    EXPECT_LE(in_cover, 2 + 8);
}

// A picture shown a texel a pixel, untinted, on whole pixels, is a cover the
// window copies from: its texel for each pixel; drawn any other way, the
// quad still covers but is drawn.
TEST(Damage, APictureShownATexelAPixelIsCopiedWhereItCovers) {
    ks_test::UiFixture ui;
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
    const auto unsized = reinterpret_cast<ImTextureID>(std::intptr_t{8});
    struct Case {
        const char* what;
        ImTextureID texture;
        ImVec2 min, max, uv0, uv1;
        ImU32 tint;
        bool copied;
        int dx, dy;
    };
    // The picture is 400 × 100 texels.
    const std::vector<Case> cases{
        {"the whole picture",
         picture,
         {10, 10},
         {410, 110},
         {0, 0},
         {1, 1},
         IM_COL32_WHITE,
         true,
         -10,
         -10},
        {"a part of it",
         picture,
         {20, 200},
         {220, 250},
         {0.25f, 0.5f},
         {0.75f, 1.0f},
         IM_COL32_WHITE,
         true,
         80,
         -150},
        {"stretched", picture, {10, 300}, {410, 350}, {0, 0}, {1, 1}, IM_COL32_WHITE, false, 0, 0},
        {"tinted",
         picture,
         {10, 400},
         {410, 500},
         {0, 0},
         {1, 1},
         IM_COL32(255, 250, 255, 255),
         false,
         0,
         0},
        {"between pixels",
         picture,
         {420.5f, 10},
         {820.5f, 110},
         {0, 0},
         {1, 1},
         IM_COL32_WHITE,
         false,
         0,
         0},
        {"past its edge",
         picture,
         {420, 200},
         {520, 300},
         {0.9f, 0},
         {1.15f, 1},
         IM_COL32_WHITE,
         false,
         0,
         0},
        {"of unknown size",
         unsized,
         {420, 400},
         {820, 500},
         {0, 0},
         {1, 1},
         IM_COL32_WHITE,
         false,
         0,
         0},
    };
    ui.frame([&](gui::Ui&) {
        ImDrawList& d = *ImGui::GetWindowDrawList();
        for (const Case& c : cases) d.AddImage(c.texture, c.min, c.max, c.uv0, c.uv1, c.tint);
    });
    const std::vector<ImTextureID> opaque_textures{picture, unsized};
    const std::vector<gui::PictureSize> sizes{{picture, 400, 100}};
    gui::OpaqueLook look;
    look.opaque_textures = opaque_textures;
    look.picture_sizes = sizes;
    gui::DrawnFrame frame;
    gui::record_frame(*ImGui::GetDrawData(), 900, 600, 0x101010, frame, look);
    ASSERT_EQ(frame.covers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const gui::OpaqueQuad& cover = frame.covers[i];
        EXPECT_EQ(cover.picture != nullptr, cases[i].copied) << cases[i].what;
        if (!cases[i].copied) continue;
        EXPECT_EQ(cover.picture, picture) << cases[i].what;
        EXPECT_EQ(cover.texel_dx, cases[i].dx) << cases[i].what;
        EXPECT_EQ(cover.texel_dy, cases[i].dy) << cases[i].what;
    }

    // A piece under a copied cover is its texels, and its drawing starts
    // after the cover's two triangles; under a drawn one, at the cover.
    const std::vector<PixelRect> areas{{50, 20, 150, 60}, {20, 300, 300, 340}};
    const std::vector<gui::DrawArea> pieces = gui::split_at_covers(frame, areas);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].picture, picture);
    EXPECT_EQ(pieces[0].texel_dx, -10);
    EXPECT_EQ(pieces[0].texel_dy, -10);
    EXPECT_EQ(pieces[0].list, frame.covers[0].list);
    EXPECT_EQ(pieces[0].triangle, frame.covers[0].triangle + 2);
    EXPECT_TRUE(pieces[1].covered);
    EXPECT_EQ(pieces[1].picture, nullptr);
    EXPECT_EQ(pieces[1].triangle, frame.covers[2].triangle);
}

// A cover drawn with the white texel in one colour says so, with that
// colour, and so does a piece whose drawing starts at it; one of four
// colours, a picture and a translucent quad do not (the last is no cover).
TEST(Damage, ACoverOfOneColourGivesItsColourToThePiecesUnderIt) {
    ks_test::UiFixture ui;
    struct Case {
        const char* what;
        ImVec2 min;
        std::array<ImU32, 4> colours;  // top left, top right, bottom right, bottom left
        bool cover;
        bool solid;
    };
    const ImU32 teal = IM_COL32(20, 140, 160, 255);
    const std::vector<Case> cases{
        {"one colour", {20, 20}, {teal, teal, teal, teal}, true, true},
        {"white",
         {220, 20},
         {IM_COL32_WHITE, IM_COL32_WHITE, IM_COL32_WHITE, IM_COL32_WHITE},
         true,
         true},
        {"four colours", {420, 20}, {teal, IM_COL32(20, 140, 161, 255), teal, teal}, true, false},
        {"translucent",
         {20, 220},
         {IM_COL32(20, 140, 160, 254), IM_COL32(20, 140, 160, 254), IM_COL32(20, 140, 160, 254),
          IM_COL32(20, 140, 160, 254)},
         false,
         false},
    };
    ui.frame([&](gui::Ui&) {
        ImDrawList& d = *ImGui::GetWindowDrawList();
        for (const Case& c : cases)
            d.AddRectFilledMultiColor(c.min, {c.min.x + 150, c.min.y + 100}, c.colours[0],
                                      c.colours[1], c.colours[2], c.colours[3]);
    });
    const gui::DrawnFrame frame = recorded_with(cover_look());
    std::size_t next = 0;
    for (const Case& c : cases) {
        const PixelRect inside{static_cast<int>(c.min.x) + 10, static_cast<int>(c.min.y) + 10,
                               static_cast<int>(c.min.x) + 60, static_cast<int>(c.min.y) + 40};
        const std::vector<PixelRect> areas{inside};
        const std::vector<gui::DrawArea> pieces = gui::split_at_covers(frame, areas);
        ASSERT_EQ(pieces.size(), 1u) << c.what;
        EXPECT_EQ(pieces[0].covered, c.cover) << c.what;
        EXPECT_EQ(pieces[0].solid, c.solid) << c.what;
        if (!c.cover) continue;
        ASSERT_LT(next, frame.covers.size()) << c.what;
        const gui::OpaqueQuad& cover = frame.covers[next++];
        EXPECT_EQ(cover.solid, c.solid) << c.what;
        EXPECT_EQ(pieces[0].triangle, cover.triangle) << c.what;  // the window skips it
        if (c.solid) {
            EXPECT_EQ(cover.colour, c.colours[0]) << c.what;
            EXPECT_EQ(pieces[0].colour, c.colours[0]) << c.what;
        }
    }
    EXPECT_EQ(next, frame.covers.size());
}

// Drawn into a framebuffer kept with the window's top row first, every
// vertex is mirrored and every command's scissor (as the renderer takes it
// from the clip rectangle, counting rows from the bottom and truncating)
// covers the same rows of the window as before, at any scale.
TEST(Damage, DrawingTopRowFirstMirrorsTheVerticesAndKeepsTheScissorsRows) {
    ks_test::UiFixture ui;
    ui.frame([&](gui::Ui&) {
        ImDrawList& d = *ImGui::GetWindowDrawList();
        d.AddRectFilled({10, 10}, {110, 60}, IM_COL32(200, 40, 40, 255));
        d.PushClipRect({20.25f, 30.5f}, {300.75f, 99.5f});
        d.AddLine({30, 0}, {30, 200}, IM_COL32(90, 90, 255, 255), 2.0f);
        d.PopClipRect();
        d.PushClipRect({0, 580}, {800, 600});
        d.AddRectFilled({0, 570}, {800, 600}, IM_COL32(20, 20, 20, 255));
        d.PopClipRect();
    });
    ImDrawData& data = *ImGui::GetDrawData();
    // The renderer's scissor: first row counted from the bottom, and height.
    const auto scissor = [](const ImDrawCmd& cmd, ImVec2 off, float scale, int height) {
        const float y0 = (cmd.ClipRect.y - off.y) * scale;
        const float y1 = (cmd.ClipRect.w - off.y) * scale;
        return std::pair{static_cast<int>(static_cast<float>(height) - y1),
                         static_cast<int>(y1 - y0)};
    };
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        data.FramebufferScale = {scale, scale};
        const int height = static_cast<int>(600.0f * scale);
        std::vector<std::vector<ImDrawVert>> vertices;
        std::vector<std::vector<ImDrawCmd>> commands;
        for (int l = 0; l < data.CmdListsCount; ++l) {
            const ImDrawList& list = *data.CmdLists[l];
            vertices.emplace_back(list.VtxBuffer.begin(), list.VtxBuffer.end());
            commands.emplace_back(list.CmdBuffer.begin(), list.CmdBuffer.end());
        }
        gui::draw_top_row_first(data, height);
        for (int l = 0; l < data.CmdListsCount; ++l) {
            const ImDrawList& list = *data.CmdLists[l];
            const auto li = static_cast<std::size_t>(l);
            ASSERT_EQ(static_cast<std::size_t>(list.VtxBuffer.Size), vertices[li].size());
            for (int v = 0; v < list.VtxBuffer.Size; ++v) {
                const ImDrawVert& was = vertices[li][static_cast<std::size_t>(v)];
                const ImDrawVert& now = list.VtxBuffer[v];
                EXPECT_EQ(now.pos.x, was.pos.x);
                EXPECT_FLOAT_EQ(
                    (now.pos.y - data.DisplayPos.y) * scale,
                    static_cast<float>(height) - (was.pos.y - data.DisplayPos.y) * scale);
            }
            for (int c = 0; c < list.CmdBuffer.Size; ++c) {
                const ImDrawCmd& was = commands[li][static_cast<std::size_t>(c)];
                const ImDrawCmd& now = list.CmdBuffer[c];
                EXPECT_EQ(now.ClipRect.x, was.ClipRect.x);
                EXPECT_EQ(now.ClipRect.z, was.ClipRect.z);
                const auto [gl_row, rows] = scissor(was, data.DisplayPos, scale, height);
                // The window's rows from the top, now the framebuffer's first rows.
                const int top = height - gl_row - rows;
                const auto [flipped_row, flipped_rows] =
                    scissor(now, data.DisplayPos, scale, height);
                EXPECT_EQ(flipped_row, top) << scale;
                EXPECT_EQ(flipped_rows, rows) << scale;
            }
        }
        // Back as it was for the next scale.
        gui::draw_top_row_first(data, height);
    }
}
