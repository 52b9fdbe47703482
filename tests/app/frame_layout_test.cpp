// The main window's size rule, the drop target and its hint line, the side
// panels' width caps, the grips, the mixer's height range and the docking
// targets: all pure arithmetic.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "app/ui/dock/dock_layout.hpp"
#include "app/drops/drop_target.hpp"
#include "app/ui/frame/size_policy.hpp"

namespace frame = kestruneplayer::ui::frame;
namespace drops = kestruneplayer::drops;
namespace dock = kestruneplayer::ui::dock;
namespace gui = ks_platform::gui;
using ks_core::settings::Blocks;

// --- size policy ---------------------------------------------------------

TEST(SizePolicy, LanesHeight) {
    EXPECT_EQ(frame::lanes_height({}), 0.0f);
    const std::array<bool, 2> two{true, false};  // 28 + 36 = 64 -> 62 + 6
    EXPECT_EQ(frame::lanes_height(two), 68.0f);
    const std::array<bool, 8> many{};  // 8 × 36 = 288 -> capped at 240, + 6
    EXPECT_EQ(frame::lanes_height(many), 246.0f);
}

TEST(SizePolicy, PlayerBaseTable) {
    struct Case {
        Blocks blocks;
        float inner_width;
        float lanes;
        float base;
    };
    const Case cases[] = {
        // 830 + 192 = 1022 fits 1440 - 20: one row of 64; 64 + 104 + 26
        {{true, true, true, false, false}, 1440.0f, 0.0f, 194.0f},
        // all three blocks are 1390 wide: fits 1440 - 20 still
        {{true, true, true, true, false}, 1440.0f, 0.0f, 194.0f},
        // ... but not 1400 - 20: two rows (134)
        {{true, true, true, true, false}, 1400.0f, 0.0f, 264.0f},
        // without loops never two rows; without waveform its slim bar (52)
        {{false, false, true, true, false}, 500.0f, 0.0f, 142.0f},
        // the stem lanes add their height
        {{true, false, false, false, false}, 1440.0f, 68.0f, 262.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame::player_base(c.blocks, c.inner_width, c.lanes), c.base)
            << c.inner_width << " " << c.blocks.loops;
}

TEST(SizePolicy, HidingThePlaylistShrinksAndShowingItRestores) {
    frame::SizeMemory memory;
    Blocks blocks{true, true, true, false, true};
    const frame::ViewportInfo vp{{1440.0f, 900.0f}, false};

    // First frame, wide: only the minimum size.
    auto cmd = frame::apply_size_policy(memory, frame::layout_key(blocks, false, 0, 0), blocks, vp);
    EXPECT_EQ(cmd.min_size, (gui::Vec2{960.0f, 600.0f}));
    EXPECT_FALSE(cmd.inner_size);
    // Same key: nothing.
    cmd = frame::apply_size_policy(memory, frame::layout_key(blocks, false, 0, 0), blocks, vp);
    EXPECT_FALSE(cmd.min_size);
    EXPECT_FALSE(cmd.inner_size);

    // Playlist hidden: 194 + 72 + 90 + 26 = 382, minimum 194 + 72 + 26.
    blocks.playlist = false;
    cmd = frame::apply_size_policy(memory, frame::layout_key(blocks, false, 0, 0), blocks, vp);
    EXPECT_EQ(cmd.min_size, (gui::Vec2{960.0f, 292.0f}));
    EXPECT_EQ(cmd.inner_size, (gui::Vec2{1440.0f, 382.0f}));
    EXPECT_EQ(memory.remembered_height, 900.0f);

    // With the mixer panel (400 high) both grow by it.
    cmd = frame::apply_size_policy(memory, frame::layout_key(blocks, false, 0, 400), blocks,
                                   {{1440.0f, 382.0f}, false});
    EXPECT_EQ(cmd.min_size, (gui::Vec2{960.0f, 692.0f}));
    EXPECT_EQ(cmd.inner_size, (gui::Vec2{1440.0f, 782.0f}));
    EXPECT_EQ(memory.remembered_height, 900.0f);  // not wide before: kept

    // Playlist back: the remembered height returns and is forgotten.
    blocks.playlist = true;
    cmd = frame::apply_size_policy(memory, frame::layout_key(blocks, false, 0, 400), blocks,
                                   {{1440.0f, 782.0f}, false});
    EXPECT_EQ(cmd.inner_size, (gui::Vec2{1440.0f, 900.0f}));
    EXPECT_FALSE(memory.remembered_height);
}

TEST(SizePolicy, RestoredHeightIsAtLeast600Or880WhenNoneRemembered) {
    Blocks compact{false, false, false, false, false};
    Blocks wide{false, false, false, false, true};
    frame::SizeMemory memory;
    frame::apply_size_policy(memory, frame::layout_key(compact, false, 0, 0), compact,
                             {{1000.0f, 300.0f}, false});
    EXPECT_EQ(memory.remembered_height, 300.0f);
    auto cmd = frame::apply_size_policy(memory, frame::layout_key(wide, false, 0, 0), wide,
                                        {{1000.0f, 200.0f}, false});
    EXPECT_EQ(cmd.inner_size, (gui::Vec2{1000.0f, 600.0f}));

    // Compact while maximized: nothing remembered, then wide again: 880.
    frame::SizeMemory fresh{frame::layout_key(wide, false, 0, 0), std::nullopt};
    frame::apply_size_policy(fresh, frame::layout_key(compact, false, 0, 0), compact,
                             {{1000.0f, 700.0f}, true});
    EXPECT_FALSE(fresh.remembered_height);
    cmd = frame::apply_size_policy(fresh, frame::layout_key(wide, false, 0, 0), wide,
                                   {{1000.0f, 200.0f}, false});
    EXPECT_EQ(cmd.inner_size, (gui::Vec2{1000.0f, 880.0f}));
}

TEST(SizePolicy, MaximizedWindowKeepsItsSizeButGetsTheMinimum) {
    Blocks blocks{false, true, false, false, false};
    frame::SizeMemory memory;
    const auto cmd = frame::apply_size_policy(memory, frame::layout_key(blocks, false, 0, 0),
                                              blocks, {{1920.0f, 1080.0f}, true});
    // 240 wide: one row; 64 + 52 + 26 = 142, + 26 for the bar
    EXPECT_EQ(cmd.min_size, (gui::Vec2{960.0f, 168.0f}));
    EXPECT_FALSE(cmd.inner_size);
}

TEST(SizePolicy, DevicesAtTheSideKeepTheWindowWide) {
    const Blocks blocks{true, true, true, true, false};
    EXPECT_TRUE(frame::layout_key(blocks, true, 0, 0).wide);
    EXPECT_FALSE(frame::layout_key(blocks, false, 0, 0).wide);
}

// --- drop target ---------------------------------------------------------

TEST(DropTarget, ChoiceTable) {
    const gui::Rect player{{0, 0}, {800, 200}};
    const gui::Rect playlist{{0, 210}, {800, 600}};
    const std::vector<drops::DropRow> rows{{5, 230, 250}, {6, 250, 270}, {7, 270, 290}};
    struct Case {
        std::optional<gui::Pos2> at;
        std::vector<drops::DropRow> rows;
        drops::DropChoice want;
    };
    const Case cases[] = {
        {gui::Pos2{100, 100}, rows, {drops::DropKind::PlayNow, 0}},
        {gui::Pos2{800, 200}, rows, {drops::DropKind::PlayNow, 0}},  // edges included
        {gui::Pos2{100, 235}, rows, {drops::DropKind::AtRow, 5}},    // upper half: before
        {gui::Pos2{100, 245}, rows, {drops::DropKind::AtRow, 6}},    // lower half: after
        {gui::Pos2{100, 400}, rows, {drops::DropKind::AtRow, 8}},    // below the last
        {gui::Pos2{100, 400}, {}, {drops::DropKind::AtRow, 42}},     // empty view: tab's end
        {gui::Pos2{900, 400}, rows, {drops::DropKind::Add, 0}},      // a side panel
        {std::nullopt, rows, {drops::DropKind::Add, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drops::choose_drop(c.at, player, playlist, c.rows, 42), c.want)
            << (c.at ? c.at->y : -1.0f);
}

TEST(DropTarget, InsertionLine) {
    const gui::Rect playlist{{0, 210}, {800, 600}};
    const std::vector<drops::DropRow> rows{{5, 230, 250}, {6, 250, 270}};
    EXPECT_EQ(drops::insertion_line_y(235, playlist, rows, 10), 230.0f);
    EXPECT_EQ(drops::insertion_line_y(245, playlist, rows, 10), 250.0f);
    EXPECT_EQ(drops::insertion_line_y(500, playlist, rows, 10), 270.0f);
    EXPECT_EQ(drops::insertion_line_y(500, playlist, {}, 0), 240.0f);
}

// --- side panels ---------------------------------------------------------

TEST(SideCaps, GrowShrinkAndFloors) {
    using dock::SideKind;
    const std::vector<dock::SideEntry> shown{{SideKind::Chat, 400}, {SideKind::Lyrics, 340}};
    struct Case {
        float width;
        float chat;
        float lyrics;
    };
    const Case cases[] = {
        // 420 + 740 + 100: each may take the 100 left over
        {1260, 500, 440},
        // room 540, floors 400, preferred 740: r = 140 / 340
        {960, 200 + 200 * 140.0f / 340.0f, 200 + 140 * 140.0f / 340.0f},
        // below 420 + the floors: each at its floor
        {700, 200, 200},
        {100, 200, 200},
    };
    for (const Case& c : cases) {
        dock::SideCaps caps{-1, -1, -1};
        dock::update_side_caps(caps, c.width, shown);
        EXPECT_FLOAT_EQ(caps[0], c.chat) << c.width;
        EXPECT_FLOAT_EQ(caps[1], c.lyrics) << c.width;
        EXPECT_EQ(caps[2], -1.0f) << "a hidden kind keeps its cap";
    }
    // A preferred width under the floor is its own floor; none shown keeps all.
    dock::SideCaps caps{1, 2, 3};
    dock::update_side_caps(caps, 500, {});
    EXPECT_EQ(caps, (dock::SideCaps{1, 2, 3}));
    const std::vector<dock::SideEntry> devices{{SideKind::Devices, 100}};  // clamped to 340
    dock::update_side_caps(caps, 500, devices);
    EXPECT_FLOAT_EQ(caps[2], 340.0f);
}

TEST(SideCaps, WidthAndGrip) {
    using dock::SideKind;
    EXPECT_EQ(dock::side_width(SideKind::Chat, 400.4f, 1000), 400.0f);
    EXPECT_EQ(dock::side_width(SideKind::Chat, 100, 1000), 300.0f);  // its range
    EXPECT_EQ(dock::side_width(SideKind::Lyrics, 700, 512.6f), 513.0f);  // its cap
    // Grip: right edge 1000, grabbed 2 points into the grip.
    EXPECT_EQ(dock::grip_width(SideKind::Chat, 1000, 502, 2, 2000), 500.0f);
    EXPECT_EQ(dock::grip_width(SideKind::Chat, 1000, 10, 2, 2000), 860.0f);  // range
    EXPECT_EQ(dock::grip_width(SideKind::Chat, 1000, 10, 2, 600), 600.0f);   // cap
    EXPECT_EQ(dock::grip_width(SideKind::Chat, 1000, 990, 2, 2000), 300.0f);
    EXPECT_EQ(dock::grip_width(SideKind::Devices, 1000, 990, 2, 250), 250.0f);  // cap below range
}

TEST(MixerPanel, HeightRange) {
    // It leaves the playlist above it 188 points (or what it is told).
    struct Case {
        float available, leave, min, max;
    };
    for (const Case& c : {Case{1200, 188, 330, 820}, Case{1000, 188, 330, 812}, Case{600, 188, 330, 412},
                          Case{600, 218, 330, 382}, Case{428, 188, 240, 240}, Case{300.5f, 188, 112, 112},
                          Case{150, 188, 0, 0}}) {
        const dock::HeightRange r = dock::mixer_range(c.available, c.leave);
        EXPECT_EQ(r.min, c.min) << c.available << " less " << c.leave;
        EXPECT_EQ(r.max, c.max) << c.available << " less " << c.leave;
    }
    EXPECT_EQ(dock::mixer_start_height(900, 1200), 820.0f);
    EXPECT_EQ(dock::mixer_start_height(100, 1000), 330.0f);
    EXPECT_EQ(dock::mixer_start_height(700.4f, 600), 412.0f);
    EXPECT_EQ(dock::mixer_start_height(480.6f, 1000), 481.0f);
    // Less room than its contents need: all of it.
    EXPECT_EQ(dock::mixer_start_height(480, 428), 240.0f);
}

// --- docking targets -------------------------------------------------------

TEST(DockTargets, SplitAndDrop) {
    const gui::Rect area{{0, 0}, {1000, 700}};
    const auto targets = dock::dock_targets(area, std::nullopt);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].rect, (gui::Rect{{0, 0}, {614, 700}}));
    EXPECT_EQ(targets[1].rect, (gui::Rect{{620, 0}, {1000, 700}}));
    // A narrow area splits in halves.
    EXPECT_EQ(dock::dock_targets({{0, 0}, {600, 100}}, std::nullopt)[1].rect.min.x, 300.0f);

    const gui::Rect rack{{50, 50}, {300, 300}};
    EXPECT_EQ(dock::dock_targets(area, rack).back().place, dock::DockPlace::Rack);
    EXPECT_EQ(dock::drop_place({700, 10}, area, std::nullopt), dock::DockPlace::Side);
    EXPECT_EQ(dock::drop_place({617, 10}, area, std::nullopt), dock::DockPlace::Main);  // gap
    EXPECT_EQ(dock::drop_place({100, 100}, area, rack), std::nullopt);  // over the rack
    EXPECT_EQ(dock::drop_place({100, 100}, area, std::nullopt), dock::DockPlace::Main);
    EXPECT_EQ(dock::drop_place({100, 800}, area, std::nullopt), std::nullopt);

    // The rack's target wins over the playlist's place.
    const auto with_rack = dock::dock_targets(area, rack);
    EXPECT_FALSE(dock::target_hovered(with_rack[0], gui::Pos2{100, 100}, rack));
    EXPECT_TRUE(dock::target_hovered(with_rack[2], gui::Pos2{100, 100}, rack));
    EXPECT_TRUE(dock::target_hovered(with_rack[0], gui::Pos2{400, 400}, rack));
}
