// The MIDI mappings editor's close button, clicked headless.

#include "app/ui/midi_editor/close_button.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/ui_fixture.hpp"
#include "hover_map.hpp"

namespace gui = ks_platform::gui;

namespace {

TEST(MidiEditorClose, TheCloseButtonReportsItsClickForOneFrame) {
    ks_test::UiFixture ui{{200.0f, 100.0f}};
    bool closed = true;  // left over: the first frame without a click clears it
    std::vector<bool> seen;
    const auto draw = [&](gui::Ui& u) {
        kestruneplayer::ui::midi_editor::close_button(u, closed);
        seen.push_back(closed);
    };
    ui.frame(draw);
    EXPECT_FALSE(closed);
    seen.clear();
    ASSERT_TRUE(ks_test::click_described(ui, "Close", draw));
    ui.frame(draw);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 1) << "one frame with the click";
    EXPECT_FALSE(closed);
}

}  // namespace
