// The drop zone of an empty tab in headless frames: its title, hint and
// button one under the other, centred across the area from its top, the
// button reporting its click for that frame only and showing the formats
// it reads while hovered; and what the click leads to: the dialog that
// imports a playlist file into the active tab, whose rows then go there.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/app/logic_ports.hpp"
#include "app/playlist_files/dialogs.hpp"
#include "app/pump/imports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/ui/playlist/drop_zone.hpp"
#include "app_fixture.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace pl = kestruneplayer::ui::playlist;
namespace files = kestruneplayer::file_dialogs;

// Looks through the widgets the context described and returns the first with exactly this label,
// or nothing when it was not drawn.
std::optional<gui::Rect> drawn(const gui::Context& ctx, std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label) return w.rect;
    return std::nullopt;
}

// These three have to match the zone's own texts byte for byte, since drawn() compares whole
// labels.
constexpr const char* TITLE = "Drop tracks or folders here";
constexpr const char* HINT = "On the player they play now · folders open in a new tab";
constexpr const char* BUTTON = "Open a playlist file…";

struct ZoneRig : ::testing::Test {
    ks_test::UiFixture ui{{900.0f, 500.0f}};
    // Its centre is x = 380 while the 900-wide surface has its centre at 450, so text centred on
    // the surface instead of the area would fail.
    const gui::Rect area{{124.0f, 90.0f}, {636.0f, 242.0f}};
    bool clicked = true;  // the zone overwrites it every frame

    // Shared by plain frames and by the click, so both draw the same zone and write the same flag.
    void draw(gui::Ui& u) { pl::drop_zone(u, area, clicked); }
    void frame() {
        ui.frame([this](gui::Ui& u) { draw(u); });
    }
};

TEST_F(ZoneRig, TitleHintAndButtonStandCentredOneUnderTheOther) {
    frame();
    // The flag began as true, so false proves that the zone wrote it in a frame without a click.
    EXPECT_FALSE(clicked);
    const auto title = drawn(ui.ctx(), TITLE);
    const auto hint = drawn(ui.ctx(), HINT);
    const auto button = drawn(ui.ctx(), BUTTON);
    // Must come before the rectangles are read, as each may be empty.
    ASSERT_TRUE(title && hint && button);
    EXPECT_FLOAT_EQ(title->min.y, area.min.y + 20.0f);
    EXPECT_GE(hint->min.y, title->max.y + 4.0f);
    EXPECT_GE(button->min.y, hint->max.y + 14.0f);
    for (const gui::Rect& r : {*title, *hint, *button})
        EXPECT_NEAR(r.center().x, area.center().x, 0.5f);
    EXPECT_GT(title->height(), hint->height()) << "the title is the larger text";
}

TEST_F(ZoneRig, TheButtonReportsItsClickForThatFrameAndShowsTheFormatsWhileHovered) {
    frame();
    // The button's place is known only once a frame has been drawn.
    const gui::Rect button = *drawn(ui.ctx(), BUTTON);
    ui.move_to(button.center());
    frame();
    frame();
    // The name Dear ImGui gives its first tooltip window, found through its internal header.
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    // Either flag will do: Active tells of the current frame, WasActive of the one before.
    EXPECT_TRUE(tip->Active || tip->WasActive);
    ui.click(button.center(), [this](gui::Ui& u) { draw(u); });
    EXPECT_TRUE(clicked);
    // A further frame without a click has to put the flag back, or one click would open the dialog
    // again and again.
    frame();
    EXPECT_FALSE(clicked);
}

// --- what the click leads to -----------------------------------------------------

class NoAnswer final : public files::DialogBackend {
  public:
    // Answers at once with an empty set of paths, so no real dialog opens; the test delivers the
    // chosen file through finish_dialog.
    std::optional<files::DialogPaths> show(const files::DialogRequest&,
                                           files::DialogKind) const override {
        return files::DialogPaths{};
    }
};

struct ImportRig : ::testing::Test, ks_test::app::AppWorld {
    ImportRig() { app->dialog_backend = std::make_shared<NoAnswer>(); }
};

TEST_F(ImportRig, TheZonesImportPutsThePlaylistsTracksIntoTheEmptyTab) {
    // This is the fixture's member function files; before a double colon, as further down, the
    // same name means the namespace, because lookup there skips functions.
    const auto music = files("music", {"one.mp3", "two.mp3"});
    const fs::path list = dir.path() / "mix.m3u";
    // The tracks are listed in reverse, so the rows show that the playlist's order is kept, and
    // the last entry has no file. The temporary stream closes at the end of the statement, so the
    // list is on disk before the import reads it.
    std::ofstream(list) << "#EXTM3U\n"
                        << music[1].string() << "\n"
                        << music[0].string() << "\n"
                        << (dir.path() / "gone.mp3").string() << "\n";
    const std::size_t empty = model().new_tab("Empty").value();
    // The import goes to the active tab, so the empty one is made active before the dialog is
    // asked for.
    model().active_tab = empty;

    kestruneplayer::playlist_files::ask_import_file(*app, true);
    ASSERT_TRUE(app->pending_dialog.has_value());
    EXPECT_EQ(app->pending_dialog->request.title, "Import a playlist into this tab");
    EXPECT_EQ(app->pending_dialog->kind, files::DialogKind::OpenFile);
    files::finish_dialog(*app, {list});
    // The background work has to finish before its imports can be settled into the tab.
    finish_tasks();
    settle_imports();

    EXPECT_EQ(rows(empty), (std::vector<std::string>{"two.mp3", "one.mp3"}));
    // The tab the app started with and the empty one.
    EXPECT_EQ(model().tabs.size(), 2u) << "no new tab";
    EXPECT_EQ(toasts(), (std::vector<std::string>{"error: Added 2 tracks · 1 not found"}));
}

}  // namespace
