// The count of glyphs a frame drew as its font's fallback box, with the
// program's fonts: characters of a script no font was loaded for are
// counted wherever ImGui draws them (a label, a button), a question mark is
// not, and with the script's font installed nothing is boxed — Chinese
// characters outside ImGui's common set that the translation uses too.

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <set>
#include <string_view>

#include "app/i18n/i18n.hpp"
#include "app/ui/theme/fonts.hpp"
#include "platform/gui/boxed_glyphs.hpp"
#include "common/ui_fixture.hpp"

namespace {

std::size_t boxed_in_frame(ks_test::UiFixture& fixture, const char* label, const char* button) {
    ks_platform::gui::count_boxed_glyphs(true);
    fixture.own_windows_frame([&](ks_platform::gui::Context&) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 200});
        ImGui::Begin("glyphs", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted(label);
        ImGui::Button(button);
        ImGui::End();
    });
    return ks_platform::gui::boxed_glyphs();
}

TEST(BoxedGlyphs, CharactersTheFontsLackAreCountedInAnyText) {
    ks_test::UiFixture fixture({400.0f, 200.0f});
    kestruneplayer::ui::theme::install_fonts(fixture.ctx(), std::nullopt, false);
    fixture.build_fonts();
    EXPECT_EQ(boxed_in_frame(fixture, "Play the track? Yes.", "Cue"), 0u);
    EXPECT_EQ(boxed_in_frame(fixture, "再生 now", "Cue"), 2u);
    EXPECT_EQ(boxed_in_frame(fixture, "Play", "한국어"), 3u);
    // The bidirectional controls around and inside a chat message are
    // invisible: no box, no room.
    EXPECT_EQ(boxed_in_frame(fixture, "\u2068\u202Bhi\u202C \u2066x\u2069\u202A\u202D\u202E\u2067\u2069", "Cue"), 0u);
    EXPECT_EQ(ImGui::CalcTextSize("\u2068\u202Ehi\u202C\u2069").x, ImGui::CalcTextSize("hi").x);
    ks_platform::gui::count_boxed_glyphs(false);
    EXPECT_EQ(ks_platform::gui::boxed_glyphs(), 0u) << "nothing is counted while counting is off";
}

// Whatever the family (headings and pills are semibold, whose own font
// lacks "�"), a character the fonts lack is drawn as "�" and counted, and
// so is a "�" the text itself holds: bytes that are not UTF-8, or a
// character beyond the 16 bits the atlas holds.
TEST(BoxedGlyphs, EveryFamilyDrawsWhatItLacksAsACountedReplacementCharacter) {
    namespace gui = ks_platform::gui;
    ks_test::UiFixture fixture({400.0f, 200.0f});
    kestruneplayer::ui::theme::install_fonts(fixture.ctx(), std::nullopt, false);
    fixture.build_fonts();
    ks_platform::gui::count_boxed_glyphs(true);
    const struct {
        const char* text;
        std::size_t boxed;
    } CASES[] = {
        {"Play? Yes.", 0},         {"再生 now", 2},
        {"bad \xFF byte", 1},     {"\xEF\xBF\xBD", 1},  // U+FFFD
        {"\xF0\x9F\x8E\xB5 note", 1},                    // U+1F3B5
    };
    for (std::string_view family : {gui::PROPORTIONAL, gui::MONOSPACE, gui::SEMIBOLD})
        for (float size : {10.0f, 13.0f, 18.0f}) {
            ImFont* font = fixture.ctx().font({family, size}).font;
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(font->FallbackChar, gui::REPLACEMENT_GLYPH) << family << " " << size;
            for (const auto& c : CASES) {
                fixture.own_windows_frame([&](gui::Context&) {
                    ImGui::SetNextWindowPos({0, 0});
                    ImGui::SetNextWindowSize({400, 200});
                    ImGui::Begin("glyphs", nullptr, ImGuiWindowFlags_NoDecoration);
                    ImGui::PushFont(font);
                    ImGui::TextUnformatted(c.text);
                    ImGui::PopFont();
                    ImGui::End();
                });
                EXPECT_EQ(ks_platform::gui::boxed_glyphs(), c.boxed) << family << " " << size << ": " << c.text;
            }
        }
    ks_platform::gui::count_boxed_glyphs(false);
}

// Every font keeps "�" under its low code point, as its fallback, so that
// its glyph index (6 bytes a code point) ends with its highest text or
// symbol glyph (the dingbats, U+27BF) instead of U+FFFD: about 60 KB a font
// instead of 390. The replacement glyph is the font's "�" and draws ink.
TEST(BoxedGlyphs, EveryFontsGlyphIndexEndsBelowTheReplacementCharacter) {
    namespace gui = ks_platform::gui;
    ks_test::UiFixture fixture({400.0f, 200.0f});
    kestruneplayer::ui::theme::install_fonts(fixture.ctx(), std::nullopt, false);
    fixture.build_fonts();
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_FALSE(atlas.Fonts.empty());
    // The fonts text is drawn with: every family's at every size (the
    // fallback scripts' glyphs are rasterised into fonts of their own, copied
    // into these and never drawn with).
    std::set<const ImFont*> drawn_with;
    for (const std::string_view family : {gui::PROPORTIONAL, gui::MONOSPACE, gui::SEMIBOLD})
        for (float size = 6.0f; size <= 64.0f; size += 0.5f)
            drawn_with.insert(fixture.ctx().font({family, size}).font);
    ASSERT_GE(drawn_with.size(), 6u);
    for (const ImFont* font : atlas.Fonts) {
        SCOPED_TRACE(font->GetDebugName());
        if (!drawn_with.contains(font)) continue;
        EXPECT_LE(font->IndexLookup.Size, 0x27C0);
        EXPECT_LE(font->IndexAdvanceX.Size, 0x27C0);
        EXPECT_EQ(font->FindGlyphNoFallback(IM_UNICODE_CODEPOINT_INVALID), nullptr);
        const ImFontGlyph* box = font->FindGlyphNoFallback(gui::REPLACEMENT_GLYPH);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(font->FallbackGlyph, box);
        EXPECT_TRUE(box->Visible);
        EXPECT_GT(box->AdvanceX, 0.0f);
        // A character past the index and one inside it that the font lacks
        // both draw the box, as wide.
        EXPECT_EQ(font->FindGlyph(IM_UNICODE_CODEPOINT_INVALID), box);
        for (const ImWchar lacked : {ImWchar{0x4E2D}, ImWchar{0x0860}}) {  // 中, Mandaic
            EXPECT_EQ(font->FindGlyph(lacked), box);
            EXPECT_EQ(font->GetCharAdvance(lacked), box->AdvanceX);
        }
    }
}

TEST(BoxedGlyphs, NothingIsBoxedOnceTheScriptsFontIsInstalled) {
    ks_test::UiFixture fixture({400.0f, 200.0f});
    kestruneplayer::ui::theme::install_fonts(fixture.ctx(), std::string_view("ja"), false);
    fixture.build_fonts();
    EXPECT_EQ(boxed_in_frame(fixture, "再生 now", "キュー"), 0u);
}

// 频 (of 音频, audio) and 聊 (of 聊天, chat) are missing from ImGui's
// common Chinese set; the fonts take every character the Chinese
// translation uses.
TEST(BoxedGlyphs, TheChineseTranslationsOwnCharactersAreInTheFonts) {
    ASSERT_NE(kestruneplayer::i18n::resolve_setting("zh-CN"), nullptr);
    ks_test::UiFixture fixture({400.0f, 200.0f});
    // A script's fonts are read again once no longer wanted.
    kestruneplayer::ui::theme::install_fonts(fixture.ctx(), std::nullopt, false);
    kestruneplayer::ui::theme::install_fonts(fixture.ctx(), std::string_view("zh"), false);
    fixture.build_fonts();
    EXPECT_EQ(boxed_in_frame(fixture, "音频输出", "聊天"), 0u);
    EXPECT_EQ(boxed_in_frame(fixture, "䷀", "OK"), 1u) << "a character no text uses stays a box";
}

}  // namespace
