// Wrapped text by the language's rules: Japanese and Chinese break between
// characters but never before closing marks, small kana or the prolonged
// sound mark nor after an opening bracket, and keep Latin words whole;
// Korean and the European languages break at spaces. Drawn headless with
// the program's fonts, a Japanese sentence stays inside its room.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unicode/utf8.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/wrap_text.hpp"
#include "common/ui_fixture.hpp"

namespace {

namespace ui = kestruneplayer::ui;
namespace i18n = kestruneplayer::i18n;

// Every character one unit wide, so a width is a count of characters.
float unit(char32_t) { return 1.0f; }

std::vector<std::string> lines_of(std::string_view text, float width, ui::LineBreaking how) {
    std::vector<std::string> out;
    for (const ui::TextLine& l : ui::break_lines(text, width, unit, how))
        out.emplace_back(text.substr(l.begin, l.end - l.begin));
    return out;
}

TEST(WrapText, LanguagesThatBreakBetweenCharacters) {
    EXPECT_EQ(ui::line_breaking("ja"), ui::LineBreaking::Characters);
    EXPECT_EQ(ui::line_breaking("zh-CN"), ui::LineBreaking::Characters);
    EXPECT_EQ(ui::line_breaking("zh_TW"), ui::LineBreaking::Characters);
    for (const char* code : {"ko", "en", "de", "fr", "pt-BR", ""})
        EXPECT_EQ(ui::line_breaking(code), ui::LineBreaking::Spaces) << code;
}

struct Case {
    const char* what;
    const char* text;
    float width;
    ui::LineBreaking how;
    std::vector<std::string> lines;
};

TEST(WrapText, LinesBreakByTheLanguagesRules) {
    const auto C = ui::LineBreaking::Characters;
    const auto S = ui::LineBreaking::Spaces;
    const Case cases[] = {
        {"kana and kanji break anywhere", "あいうえおかきくけこ", 4, C, {"あいうえ", "おかきく", "けこ"}},
        {"。 never begins a line", "あいう。えお", 3, C, {"あい", "う。え", "お"}},
        {"、 and ！ stay with what they follow", "はい、いいえ！", 2, C, {"は", "い、", "いい", "え！"}},
        {"a bracket opens and closes with its neighbour", "「再生」を押す", 3, C, {"「再", "生」を", "押す"}},
        {"small kana stay with their syllable", "キャッシュ", 3, C, {"キャッ", "シュ"}},
        {"the prolonged sound mark never begins a line", "データーベース", 3, C, {"デー", "ター", "ベース"}},
        {"々 stays with its kanji", "の人々", 2, C, {"の", "人々"}},
        {"・ never begins a line", "ミキサー・ビュー", 4, C, {"ミキ", "サー・", "ビュー"}},
        {"a Latin word is kept whole", "音量をVolumeで上げる", 6, C, {"音量を", "Volume", "で上げる"}},
        {"a number is kept whole", "テンポ128.5に", 5, C, {"テンポ", "128.5", "に"}},
        {"Chinese breaks between characters, not before ，", "这是一个很长的句子，没有空格。", 6, C,
         {"这是一个很长", "的句子，没有", "空格。"}},
        {"（ never ends a line", "音量（大）です", 3, C, {"音量", "（大）", "です"}},
        {"a space still breaks, and is dropped", "cue と loop", 4, C, {"cue", "と", "loop"}},
        {"Korean keeps to its spaces", "한국어 문장은 띄어쓰기로", 7, S, {"한국어 문장은", "띄어쓰기로"}},
        {"a word wider than the line is cut at the edge", "한국어", 2, S, {"한국", "어"}},
        {"English breaks at spaces", "Play the track", 9, S, {"Play the", "track"}},
        {"a line break always breaks", "あい\nう", 10, C, {"あい", "う"}},
        {"an empty text is one empty line", "", 10, C, {""}},
        {"a run too wide for the line is cut", "Superlongword", 5, C, {"Super", "longw", "ord"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines_of(c.text, c.width, c.how), c.lines);
    }
}

TEST(WrapText, NoJapaneseLineBreaksTheRulesAtAnyWidth) {
    const std::string text =
        "「ビートグリッド」を合わせると、テンポ（BPM）が揃います。ループ・キュー・シンクは"
        "デッキごとに使えます。ちょっと待ってください！";
    const std::u32string no_start = U"、。，．！？）」』】〕・ーゃゅょっャュョッァィゥェォ々";
    const std::u32string no_end = U"（「『【〔";
    const auto first = [](std::string_view s) {
        UChar32 c = 0;
        std::int32_t i = 0;
        U8_NEXT(s.data(), i, static_cast<std::int32_t>(s.size()), c);
        return static_cast<char32_t>(c);
    };
    const auto last = [](std::string_view s) {
        UChar32 c = 0;
        auto i = static_cast<std::int32_t>(s.size());
        U8_PREV(s.data(), 0, i, c);
        return static_cast<char32_t>(c);
    };
    // From the widest run the rules keep together ("（BPM）"); a narrower
    // line cuts such a run where it reaches the edge.
    for (int width = 5; width <= 20; ++width) {
        SCOPED_TRACE(width);
        const auto lines = lines_of(text, static_cast<float>(width), ui::LineBreaking::Characters);
        std::string back;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            ASSERT_FALSE(l.empty());
            back += l;
            if (i > 0) {
                EXPECT_EQ(no_start.find(first(l)), std::u32string::npos) << l;
            }
            if (i + 1 < lines.size()) {
                EXPECT_EQ(no_end.find(last(l)), std::u32string::npos) << l;
            }
            EXPECT_EQ(l.find("BP"), l.find("BPM")) << "BPM is kept whole: " << l;
        }
        EXPECT_EQ(back, text);
    }
}

// A Japanese sentence wrapped in a window of 140 points with the program's
// fonts: several lines, none wider than the room; in English ImGui's own
// wrapping at spaces is kept.
TEST(WrapText, AJapaneseSentenceDrawnWrappedStaysInsideItsRoom) {
    constexpr float ROOM = 140.0f;
    ks_test::UiFixture fixture({400.0f, 300.0f});
    kestruneplayer::ui::theme::install_fonts(fixture.ctx(), std::string_view("ja"), false);
    fixture.build_fonts();
    const i18n::Language* before = &i18n::active_language();
    const i18n::Language* ja = i18n::resolve_setting("ja");
    ASSERT_NE(ja, nullptr);
    ASSERT_EQ(ja->code, "ja");
    i18n::set_active_language(ja);
    const std::string text = "この設定はデッキのテンポとキーを同時に変えるので、再生中に使うときは注意してください。";
    ImVec2 size;
    float measured = 0.0f;
    float font = 0.0f;
    fixture.own_windows_frame([&](ks_platform::gui::Context&) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({ROOM + 16.0f, 300.0f});
        ImGui::Begin("wrap", nullptr, ImGuiWindowFlags_NoDecoration);
        ui::text_wrapped(text);
        size = ImGui::GetItemRectSize();
        measured = ui::wrapped_text_height(text, ImGui::GetContentRegionAvail().x);
        font = ImGui::GetFontSize();
        ImGui::End();
    });
    i18n::set_active_language(before);
    EXPECT_LE(size.x, ROOM + 0.5f);
    EXPECT_GT(size.x, ROOM - 20.0f);
    EXPECT_GE(size.y, 3.0f * font) << "the sentence takes several lines: " << size.x << " x " << size.y;
    EXPECT_FLOAT_EQ(measured, size.y);
}

// A box's text wrapped for showing: breaks go in where lines wrap, the
// blanks stay at the end of their line, the text's own breaks stay and get
// no second one, and taking the inserted breaks out gives the text back.
TEST(SoftWrap, InsertedBreaksAreTakenOutAgain) {
    struct Case {
        std::string text;
        float width;
        std::string shown;
        std::vector<std::size_t> soft;
    } cases[] = {
        {"one two three four", 8.0f, "one two \nthree \nfour", {8, 15}},
        {"short", 8.0f, "short", {}},
        {"one two\nthree four", 8.0f, "one two\nthree \nfour", {14}},
        {"abcdefghij", 4.0f, "abcd\nefgh\nij", {4, 9}},
        {"", 8.0f, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ui::SoftWrapped wrapped = ui::soft_wrap(c.text, c.width, unit, ui::LineBreaking::Spaces);
        EXPECT_EQ(wrapped.shown, c.shown);
        EXPECT_EQ(wrapped.soft, c.soft);
        EXPECT_EQ(ui::without_soft_breaks(wrapped.shown, wrapped.soft), c.text);
    }
}

// After an edit, the inserted breaks outside what changed keep their
// places (shifted by what was typed or taken out before them); a break
// typed is the text's own; one the edit removed is gone.
TEST(SoftWrap, AnEditKeepsTheInsertedBreaksItDidNotTouch) {
    const std::string before = "one two \nthree \nfour";
    const std::vector<std::size_t> soft{8, 15};
    // Typed at the start: both shift.
    EXPECT_EQ(ui::soft_breaks_after_edit(before, soft, "xone two \nthree \nfour"),
              (std::vector<std::size_t>{9, 16}));
    // Typed at the end: none moves.
    EXPECT_EQ(ui::soft_breaks_after_edit(before, soft, "one two \nthree \nfours"), soft);
    // A line break typed between them is the text's own.
    const std::string typed = "one two \nth\nree \nfour";
    const auto kept = ui::soft_breaks_after_edit(before, soft, typed);
    EXPECT_EQ(kept, (std::vector<std::size_t>{8, 16}));
    EXPECT_EQ(ui::without_soft_breaks(typed, kept), "one two th\nree four");
    // The first inserted break removed (backspace at the second line's start).
    EXPECT_EQ(ui::soft_breaks_after_edit(before, soft, "one two three \nfour"),
              (std::vector<std::size_t>{14}));
    // Everything selected and replaced.
    EXPECT_TRUE(ui::soft_breaks_after_edit(before, soft, "new").empty());
}

// Typed into the box headless: the value never holds a break the wrapping
// put in, however long its line grows, and one typed stays.
TEST(SoftWrap, ALongLineTypedIntoTheBoxKeepsOnlyItsOwnBreaks) {
    ks_test::UiFixture fixture({400.0f, 300.0f});
    std::string value;
    const auto draw = [&](ks_platform::gui::Ui&) {
        ImGui::SetCursorScreenPos({10.0f, 10.0f});
        ui::wrapped_text_box("##box", value, 120.0f, 200.0f);
    };
    fixture.click({40.0f, 40.0f}, draw);
    const std::string words = "the quick brown fox jumps over the lazy dog again and again ";
    fixture.type(words.c_str());
    fixture.frames(2, draw);
    EXPECT_EQ(value, words);
    fixture.type("and more");
    fixture.frames(2, draw);
    EXPECT_EQ(value, words + "and more");
    // The box shows it on several lines.
    const ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetActiveID());
    ASSERT_NE(state, nullptr);
    int lines = 1;
    for (int i = 0; i < state->CurLenW; ++i) lines += state->TextW[i] == '\n' ? 1 : 0;
    EXPECT_GE(lines, 4);
}

}  // namespace
