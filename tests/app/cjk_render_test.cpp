// Japanese, Chinese and Korean text drawn in a real window (a private X
// server, Mesa's software OpenGL) with the program's fonts: every sample
// character leaves ink, and none of it is the replacement glyph that a
// character missing from the fonts gets. The screenshot is kept as
// cjk_text.png in the tests' build folder.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/test_paths.hpp"
#include "common/test_window.hpp"
#include "common/xvfb.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"
#include "platform/window/window.hpp"

namespace gui = ks_platform::gui;
namespace win = ks_platform::window;
namespace theme = kestruneplayer::ui::theme;

namespace {

constexpr float CELL = 44.0f;
constexpr float SIZE = 26.0f;
constexpr float TOP = 250.0f;  // the cells' row; sentences above it

struct Sample {
    const char* text;
    const char* what;
};

// The replacement character first, then a character no font of the
// program is asked for (a hexagram), then the samples.
const Sample CELLS[] = {
    {"\uFFFD", "replacement character"},
    {"\u4DC0", "hexagram, not in the fonts"},
    {"日", "ja kanji"},
    {"語", "ja kanji"},
    {"あ", "hiragana"},
    {"カ", "katakana"},
    {"中", "zh"},
    {"测", "zh simplified"},
    {"试", "zh simplified"},
    {"한", "hangul"},
    {"국", "hangul"},
    {"어", "hangul"},
};

// The pixels of a cell that differ clearly from the background.
std::vector<bool> ink(const win::Image& image, int index) {
    const int x0 = static_cast<int>(20 + CELL * static_cast<float>(index));
    const int y0 = static_cast<int>(TOP);
    const std::uint8_t* bg = image.pixel(x0 + 1, y0 + 1);
    std::vector<bool> mask;
    for (int y = y0 + 2; y < y0 + static_cast<int>(CELL) - 2; ++y)
        for (int x = x0 + 2; x < x0 + static_cast<int>(CELL) - 2; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            const int d = std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]);
            mask.push_back(d > 120);
        }
    return mask;
}

int count(const std::vector<bool>& m) {
    return static_cast<int>(std::count(m.begin(), m.end(), true));
}

// The share of inked pixels that only one of the two masks has.
double difference(const std::vector<bool>& a, const std::vector<bool>& b) {
    int either = 0;
    int one = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        either += a[i] || b[i];
        one += a[i] != b[i];
    }
    return either == 0 ? 0.0 : static_cast<double>(one) / either;
}

}  // namespace

TEST(CjkText, RendersWithoutReplacementBoxes) {
    ks_test::Xvfb x(1024, 400);
    ASSERT_TRUE(x.ok()) << x.error();
    gui::Context ctx;
    auto window = ks_test::open_test_window(ctx, "ks cjk test", 640, 320);
    ASSERT_TRUE(window) << window.error();
    theme::install_palette(ctx, theme::midnight());
    theme::install_fonts(ctx, "ja", true);  // Japanese first, then Chinese and Korean

    std::optional<win::Image> shot;
    (*window)->request_screenshot([&](win::Image image) { shot = std::move(image); });
    ks_test::run_drawn(*(*window), [](gui::Context&) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##cjk", nullptr, ImGuiWindowFlags_NoDecoration);
        gui::Ui ui;
        const gui::Painter p = ui.painter();
        const gui::Colour text = theme::active_palette().text;
        p.text({20, 16}, gui::Align2::left_top(), "日本語のテキスト、ひらがなとカタカナ",
               {gui::PROPORTIONAL, SIZE}, text);
        p.text({20, 60}, gui::Align2::left_top(), "中文字体测试，简体中文", {gui::SEMIBOLD, SIZE},
               text);
        p.text({20, 104}, gui::Align2::left_top(), "한국어 텍스트 테스트",
               {gui::PROPORTIONAL, SIZE}, text);
        p.text({20, 148}, gui::Align2::left_top(), "Mono 12:34 — 東京 서울 北京",
               {gui::MONOSPACE, 18.0f}, text);
        p.text({20, 180}, gui::Align2::left_top(), "Inter 13 — Über naïve café → ★ ♪ 日本 한국",
               {gui::PROPORTIONAL, 13.0f}, text);
        for (std::size_t i = 0; i < std::size(CELLS); ++i) {
            const float x0 = 20 + CELL * static_cast<float>(i);
            p.text({x0 + CELL / 2, TOP + CELL / 2}, gui::Align2::center_center(), CELLS[i].text,
                   {gui::PROPORTIONAL, SIZE}, text);
        }
        ImGui::End();
    });
    ASSERT_TRUE(shot);
    ASSERT_TRUE(win::write_png(*shot, ks_test::binary_dir() / "cjk_text.png"));

    const auto replacement = ink(*shot, 0);
    const auto missing = ink(*shot, 1);
    // The method tells a missing character: it gets the replacement glyph.
    ASSERT_GT(count(replacement), 40);
    EXPECT_LT(difference(missing, replacement), 0.05);
    std::vector<std::vector<bool>> seen;
    for (std::size_t i = 2; i < std::size(CELLS); ++i) {
        const auto mask = ink(*shot, static_cast<int>(i));
        SCOPED_TRACE(std::string(CELLS[i].text) + " (" + CELLS[i].what + ")");
        EXPECT_GT(count(mask), 40);
        EXPECT_GT(difference(mask, replacement), 0.3);
        for (const auto& other : seen) EXPECT_GT(difference(mask, other), 0.2);
        seen.push_back(mask);
    }
}
