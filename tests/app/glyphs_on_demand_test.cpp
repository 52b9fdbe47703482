// Characters the fonts lack, typed into a field or drawn from a title, get
// their glyphs from the glyph loader's thread: the frame that first draws
// them shows boxes, the frame after the loader's answer draws them in every
// family at every size, from the room the atlas keeps (the texture keeps
// its size, the window gets the new pixels as patches). Characters that no
// longer fit make a new atlas holding all of them; past the limit of
// characters added, the rest stay boxes. Each is taken from the
// interface's own CJK font when it has it.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/glyph_loader.hpp"
#include "app/ui/theme/glyph_raster.hpp"
#include "common/ui_fixture.hpp"
#include "platform/gui/boxed_glyphs.hpp"
#include "platform/gui/context.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace theme = kestruneplayer::ui::theme;

constexpr std::chrono::seconds PATIENCE{60};

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

// `n` ideographs from U+4E00 on, every other one, in lines of 50.
std::string ideographs(int n, char32_t from = 0x4E00) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && i % 50 == 0) out += '\n';
        out += utf8(from + static_cast<char32_t>(2 * i));
    }
    return out;
}

class GlyphsOnDemand : public testing::Test {
  protected:
    void SetUp() override {
        theme::forget_wanted_glyphs();
        theme::install_fonts(ui.ctx(), std::nullopt, false);  // the English interface's fonts
        ui.build_fonts();
        gui::count_boxed_glyphs(true);
    }
    void TearDown() override {
        gui::count_boxed_glyphs(false);
        theme::forget_wanted_glyphs();
        theme::install_fonts(ui.ctx(), std::nullopt, false);
    }

    // A frame as the program draws one: the drawing, then the loader.
    template <typename F>
    void frame(F&& draw) {
        ui.frame([&](gui::Ui& u) {
            draw(u);
            loader.after_frame(ui.ctx());
        });
    }

    // Whether every family holds `c` at every baked size.
    bool everywhere(char32_t c) {
        for (std::string_view family : {gui::PROPORTIONAL, gui::MONOSPACE, gui::SEMIBOLD})
            for (const float size : theme::BAKED_SIZES)
                if (ui.ctx()
                        .font({family, size})
                        .font->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr)
                    return false;
        return true;
    }

    ks_test::UiFixture ui{{800.0f, 600.0f}};
    theme::GlyphLoader loader;
};

TEST_F(GlyphsOnDemand, ACharacterTypedIntoAFieldIsDrawnInTheNextFrame) {
    std::string text;
    bool focus = true;
    const auto field = [&](gui::Ui&) {
        ImGui::SetCursorPos({10.0f, 10.0f});
        if (std::exchange(focus, false)) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(300.0f);
        ImGui::InputText("##search", &text);
    };
    frame(field);
    frame(field);
    EXPECT_EQ(gui::boxed_glyphs(), 0u);
    const std::uint64_t generation = ui.ctx().fonts_generation();
    (void)ui.ctx().take_atlas_patches();

    ui.type("Hb\xE7\x8C\xAB");  // Hb猫
    frame(field);
    ASSERT_EQ(text, "Hb\xE7\x8C\xAB");
    EXPECT_EQ(gui::boxed_glyphs(), 1u) << "drawn as a box until its glyph comes";
    EXPECT_EQ(loader.waiting(), 1u);
    ASSERT_TRUE(loader.wait_for_glyphs(PATIENCE));

    frame(field);
    EXPECT_EQ(gui::boxed_glyphs(), 0u);
    EXPECT_EQ(loader.waiting(), 0u);
    EXPECT_TRUE(everywhere(U'\u732B'));
    EXPECT_EQ(ui.ctx().fonts_generation(), generation) << "added in place, no new atlas";
    // Its pixels: inked in the atlas's copy and handed to the window.
    const ImFontGlyph* g =
        ui.ctx().font({gui::PROPORTIONAL, 13.0f}).font->FindGlyphNoFallback(u'\u732B');
    ASSERT_NE(g, nullptr);
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_NE(atlas.TexPixelsAlpha8, nullptr);
    const int x0 = static_cast<int>(g->U0 * static_cast<float>(atlas.TexWidth) + 0.5f);
    const int y0 = static_cast<int>(g->V0 * static_cast<float>(atlas.TexHeight) + 0.5f);
    const int x1 = static_cast<int>(g->U1 * static_cast<float>(atlas.TexWidth) + 0.5f);
    const int y1 = static_cast<int>(g->V1 * static_cast<float>(atlas.TexHeight) + 0.5f);
    int ink = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) ink += atlas.TexPixelsAlpha8[y * atlas.TexWidth + x] > 128;
    EXPECT_GT(ink, 20);
    const auto patches = ui.ctx().take_atlas_patches();
    EXPECT_TRUE(std::ranges::any_of(patches, [&](const gui::Context::AtlasPatch& p) {
        return p.x == x0 && p.y == y0 && p.width == x1 - x0 && p.height == y1 - y0;
    }));

    // Typed again, it is there at once.
    ui.type("\xE7\x8C\xAB");
    frame(field);
    EXPECT_EQ(gui::boxed_glyphs(), 0u);
    EXPECT_EQ(loader.waiting(), 0u);
}

// A library of titles in a script the interface lacks: more characters than
// the room kept holds give a new atlas with all of them (one rebuild), and
// the next few go into the new atlas's room again.
TEST_F(GlyphsOnDemand, CharactersBeyondTheRoomKeptMakeANewAtlasWithAllOfThem) {
    const std::string many = ideographs(1500);
    const auto title = [&](gui::Ui&) { ImGui::TextUnformatted(many.c_str()); };
    const std::uint64_t generation = ui.ctx().fonts_generation();
    frame(title);
    EXPECT_GT(gui::boxed_glyphs(), 1000u);
    ASSERT_TRUE(loader.wait_for_glyphs(PATIENCE));
    frame(title);
    EXPECT_EQ(gui::boxed_glyphs(), 0u);
    EXPECT_EQ(ui.ctx().fonts_generation(), generation + 1);
    EXPECT_TRUE(everywhere(0x4E00));
    EXPECT_TRUE(everywhere(0x4E00 + 2 * 1499));

    const std::string more = ideographs(3, 0x4E01);
    const auto other = [&](gui::Ui&) { ImGui::TextUnformatted(more.c_str()); };
    frame(other);
    ASSERT_TRUE(loader.wait_for_glyphs(PATIENCE));
    frame(other);
    EXPECT_EQ(gui::boxed_glyphs(), 0u);
    EXPECT_EQ(ui.ctx().fonts_generation(), generation + 1);
}

// The atlas's texture stays bounded: past MAX_ADDED_GLYPHS characters the
// rest stay boxes (and are not asked for again).
TEST_F(GlyphsOnDemand, AtMostTheLimitOfCharactersIsAdded) {
    const int limit = static_cast<int>(theme::MAX_ADDED_GLYPHS);
    const int over = 40;
    // A page of a thousand at a time, as a list scrolled through.
    for (int first = 0; first < limit + over; first += 1000) {
        const std::string page = ideographs(std::min(1000, limit + over - first),
                                            0x4E00 + static_cast<char32_t>(2 * first));
        frame([&](gui::Ui&) { ImGui::TextUnformatted(page.c_str()); });
    }
    ASSERT_TRUE(loader.wait_for_glyphs(PATIENCE));
    frame([](gui::Ui&) {});
    int added = 0;
    for (int i = 0; i < limit + over; ++i)
        added += everywhere(0x4E00 + static_cast<char32_t>(2 * i));
    EXPECT_EQ(added, limit);
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    EXPECT_LE(static_cast<long>(atlas.TexWidth) * atlas.TexHeight, 4096L * 4096L);
    // Those left out are boxes, and are not asked for again.
    std::string rest;
    for (int i = 0; i < limit + over; ++i)
        if (const char32_t c = 0x4E00 + static_cast<char32_t>(2 * i); !everywhere(c))
            rest += utf8(c);
    frame([&](gui::Ui&) { ImGui::TextUnformatted(rest.c_str()); });
    EXPECT_EQ(gui::boxed_glyphs(), static_cast<std::size_t>(over));
    EXPECT_EQ(loader.waiting(), 0u);
}

// The glyphs come from the interface's own CJK font when it has them (the
// forms of the shared ideographs differ between Chinese, Japanese and
// Korean), else from the font fontconfig offers; a character no installed
// font has stays unfound.
TEST_F(GlyphsOnDemand, EachCharacterComesFromTheInterfacesFontFirst) {
    struct Case {
        const char* script;  // the interface's CJK font
        char32_t c;
        std::optional<std::uint32_t> face;  // of Noto Sans CJK; none: another font
    };
    const Case CASES[] = {
        {"zh", U'\u96FB', 2},             // 電: Noto Sans CJK SC
        {"ko", U'\u96FB', 1},             // KR
        {"ja", U'\uD55C', 0},             // 한 from the Japanese face, which has it too
        {"zh", U'\u05E9', std::nullopt},  // ש: a Hebrew font
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.script) + " U+" + std::to_string(static_cast<unsigned>(c.c)));
        theme::install_fonts(ui.ctx(), std::string_view(c.script), false);
        const theme::GlyphRequest request = theme::glyph_request(ui.ctx(), {c.c, U'\u0378'});
        ASSERT_EQ(request.preferred.size(), 1u);
        const theme::GlyphBatch batch = theme::rasterise_glyphs(request);
        ASSERT_EQ(batch.fonts.size(), 1u);
        EXPECT_EQ(batch.fonts[0].chars, std::vector<char32_t>{c.c});
        EXPECT_EQ(batch.unfound, std::vector<char32_t>{U'\u0378'}) << "unassigned: no font has it";
        if (c.face) {
            EXPECT_EQ(batch.fonts[0].path, request.preferred[0]->path);
            EXPECT_EQ(batch.fonts[0].face, *c.face);
        } else {
            EXPECT_EQ(batch.fonts[0].path.find("NotoSansCJK"), std::string::npos)
                << batch.fonts[0].path;
        }
        // Both sizes, inked, the larger one larger.
        const auto& sizes = batch.fonts[0].bitmaps.at(0);
        EXPECT_GT(sizes[0].width * sizes[0].height, 20);
        EXPECT_GT(sizes[1].height, sizes[0].height);
    }
}

}  // namespace
