// The glyph loader's thread beside the UI thread: pages of titles in a
// script the fonts lack drawn one after another while earlier pages are
// still being rasterised, frames going on meanwhile and taking the glyphs as
// they come; and a loader that ends with a request on its way.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/glyph_loader.hpp"
#include "common/ui_fixture.hpp"
#include "common/wait_until.hpp"
#include "platform/threads/thread_set.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace theme = kestruneplayer::ui::theme;

// `n` ideographs from `from` on, in lines of 40.
std::string page_of(char32_t from, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && i % 40 == 0) out += '\n';
        const char32_t c = from + static_cast<char32_t>(i);
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

class GlyphLoaderThread : public testing::Test {
  protected:
    void SetUp() override {
        theme::forget_wanted_glyphs();
        theme::install_fonts(ui.ctx(), std::nullopt, false);
        ui.build_fonts();
    }
    void TearDown() override { theme::forget_wanted_glyphs(); }

    ks_test::UiFixture ui{{800.0f, 600.0f}};
};

TEST_F(GlyphLoaderThread, FramesGoOnWhileTheLoaderWorksAndTakeItsGlyphsAsTheyCome) {
    theme::GlyphLoader loader;
    std::string shown;
    const auto frame = [&] {
        ui.frame([&](gui::Ui&) {
            ImGui::TextUnformatted(shown.c_str());
            loader.after_frame(ui.ctx());
        });
    };
    for (int page = 0; page < 6; ++page) {
        shown = page_of(0x6000 + static_cast<char32_t>(200 * page), 200);
        frame();
    }
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            frame();
            return loader.waiting() == 0;
        },
        std::chrono::seconds(60)));
    const ImFont* font = ui.ctx().font({gui::PROPORTIONAL, 13.0f}).font;
    int found = 0;
    for (char32_t c = 0x6000; c < 0x6000 + 1200; ++c)
        found += font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
    EXPECT_EQ(found, 1200);
}

TEST_F(GlyphLoaderThread, ALoaderEndingWithARequestOnItsWayLeavesTheFramesAlone) {
    const std::string shown = page_of(0x7000, 400);
    {
        theme::GlyphLoader loader;
        ui.frame([&](gui::Ui&) {
            ImGui::TextUnformatted(shown.c_str());
            loader.after_frame(ui.ctx());
        });
        EXPECT_EQ(loader.waiting(), 1u);
    }
    // The next frame runs what the loader left with the context.
    ui.frame([&](gui::Ui&) { ImGui::TextUnformatted(shown.c_str()); });
    ui.frame([&](gui::Ui&) { ImGui::TextUnformatted(shown.c_str()); });
    // A loader given up on at its end leaves its thread to the program's end,
    // which waits for it before anything static goes; so does this test.
    EXPECT_TRUE(ks_platform::threads::wait_left_running(std::chrono::seconds(60)));
}

}  // namespace
