// Texts in reading order: right-to-left runs reversed, brackets mirrored and
// Arabic letters joined, as libfribidi's own log2vis lays them out; a text
// with nothing written right to left handed back as it is; a frame drawing
// the same titles again not laying them out again; and what ImGui draws
// (a painted title, a widget's label) in that order, but for the text of
// the field being edited.

#include "platform/gui/reading_order.hpp"

#include <fribidi/fribidi.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ui_fixture.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace gui = ks_platform::gui;

namespace {

std::string utf8(char32_t c) {
    std::vector<FriBidiChar> in{c};
    char out[8] = {};
    fribidi_unicode_to_charset(FRIBIDI_CHAR_SET_UTF8, in.data(), 1, out);
    return out;
}

// What fribidi's log2vis makes of each line: the reference the program's
// order is held to (a ligature's filler left out, as nothing is drawn for it).
std::string log2vis(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t stop = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, stop - start);
        std::vector<FriBidiChar> logical(line.size() + 1);
        const FriBidiStrIndex n = fribidi_charset_to_unicode(
            FRIBIDI_CHAR_SET_UTF8, line.data(), static_cast<FriBidiStrIndex>(line.size()), logical.data());
        std::vector<FriBidiChar> visual(static_cast<std::size_t>(n) + 1);
        FriBidiParType direction = FRIBIDI_PAR_ON;
        if (n > 0) {
            EXPECT_NE(fribidi_log2vis(logical.data(), n, &direction, visual.data(), nullptr, nullptr, nullptr), 0);
        }
        for (FriBidiStrIndex i = 0; i < n; ++i)
            if (visual[i] != FRIBIDI_CHAR_FILL) out += utf8(visual[i]);
        if (stop == text.size()) break;
        out += '\n';
        start = stop + 1;
    }
    return out;
}

}  // namespace

TEST(ReadingOrder, HebrewAndArabicTitlesReadAsFribidiLaysThemOut) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;  // in visual order, left to right
        bool as_fribidi = true;  // fribidi's own reading of UTF-8 stops at a bad byte
    };
    const Case cases[] = {
        {"a Hebrew word", "שלום", "םולש"},
        {"two Hebrew words", "שלום עולם", "םלוע םולש"},
        {"Hebrew inside a Latin title", "Song שלום – live", "Song םולש – live"},
        // a number after Hebrew belongs to its run
        {"Hebrew and a number inside a Latin title", "Song שלום 2", "Song 2 םולש"},
        {"a number in a Hebrew title", "שיר 2024", "2024 ריש"},
        {"brackets mirrored in a Hebrew title", "(שלום)", "(םולש)"},
        // seen initial, lam-alef final (one ligature), meem alone
        {"an Arabic word, joined, with its lam-alef", "سلام", "\uFEE1\uFEFC\uFEB3"},
        // alef final, beh medial, hah initial, reh final, meem initial
        {"an Arabic word whose reh breaks the joining", "مرحبا", "\uFE8E\uFE92\uFEA3\uFEAE\uFEE3"},
        {"each line on its own", "Intro\nשלום", "Intro\nםולש"},
        {"a byte that is not UTF-8 between Hebrew letters", "ש\xffל", "ל\uFFFDש", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(gui::has_right_to_left(c.text));
        EXPECT_EQ(gui::reading_order(c.text), c.want);
        if (c.as_fribidi) {
            EXPECT_EQ(gui::reading_order(c.text), log2vis(c.text));
        }
    }
    // Titles from a mixed library, held to fribidi's order only.
    for (const std::string text : {"אבג – Live (Remix) [2019]", "فيروز - أعطني الناي", "DJ ספיר: «חלק ב׳»",
                                   "عبد الحليم ١٩٧٠ (مباشر)", "a\u202Bאב\u202Cc", "\u2067שם\u2069 — name",
                                   "לא ערבית ولا عبرية mixed"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(gui::reading_order(text), log2vis(text));
    }
}

TEST(ReadingOrder, TextWithNothingRightToLeftIsHandedBackWithoutACopy) {
    for (const std::string text : {"", "Plain title", "Café – naïve", "Ωμέγα Москва", "鬱 龘 東京",
                                   "\u2066isolated\u2069 \u202Aembedded\u202C", "emoji \U0001F3B5"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(gui::has_right_to_left(text));
        std::string scratch;
        EXPECT_EQ(gui::reading_order(text, scratch).data(), text.data());
    }
}

TEST(ReadingOrder, EveryCharacterFribidiCallsRightToLeftIsFoundAndNoOtherMovesAText) {
    std::size_t right_to_left = 0;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const FriBidiCharType type = fribidi_get_bidi_type(c);
        const std::string one = utf8(c);
        if (FRIBIDI_IS_RTL(type) || type == FRIBIDI_TYPE_RLI) {
            ++right_to_left;
            ASSERT_TRUE(gui::has_right_to_left(one)) << std::hex << "U+" << static_cast<unsigned>(c);
        } else if (c < 0x20000 && !gui::has_right_to_left(one) && c != '\n' && c != FRIBIDI_CHAR_FILL) {
            // Among left-to-right letters, it stays where it is (the planes
            // above the first two hold no right-to-left script).
            const std::string text = "ab " + one + " cd";
            ASSERT_EQ(log2vis(text), text) << std::hex << "U+" << static_cast<unsigned>(c);
        }
    }
    EXPECT_GT(right_to_left, 1000u);
}

TEST(ReadingOrder, TheCacheLaysATitleOutOnceAndStartsAgainWhenFull) {
    gui::ReadingOrderCache cache(2);
    const std::string latin = "Plain title";
    EXPECT_EQ(cache.get(latin).data(), latin.data());
    EXPECT_EQ(cache.laid_out(), 0u);
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(cache.get("שלום"), "םולש");
    EXPECT_EQ(cache.laid_out(), 1u);
    EXPECT_EQ(cache.get("سلام"), "\uFEE1\uFEFC\uFEB3");
    EXPECT_EQ(cache.get("עולם"), "םלוע");  // a third: the cache starts again
    EXPECT_EQ(cache.laid_out(), 3u);
    EXPECT_LE(cache.size(), 2u);
    EXPECT_EQ(cache.get("שלום"), "םולש");
}

namespace {

std::vector<std::string>& drawn_texts() {
    static std::vector<std::string> texts;
    return texts;
}

void note_drawn(std::string_view text, std::string_view) { drawn_texts().emplace_back(text); }

bool drawn(const std::string& text) {
    return std::find(drawn_texts().begin(), drawn_texts().end(), text) != drawn_texts().end();
}

}  // namespace

// What ImGui is handed to draw: a painted title, a widget's label and a
// label ImGui wraps (line by line, each where ImGui breaks it) in reading
// order; the text of the field being typed into as it is stored, and in
// reading order again once the field lets go.
TEST(ReadingOrder, PaintedWrappedAndLabelledTextsAreDrawnInReadingOrderButTheFieldBeingEdited) {
    ks_test::UiFixture ui;
    struct Unhook {
        ~Unhook() { gui::set_text_drawn_hook(nullptr); }
    } unhook;
    gui::set_text_drawn_hook(&note_drawn);
    const std::string painted = "שלום";
    const std::string label = "Song סיפור";
    std::string wrapped;
    for (int i = 0; i < 8; ++i) wrapped += i == 0 ? "אחת" : " שתיים";
    std::string field = "עולם";
    gui::Pos2 field_at;
    const auto draw = [&](gui::Ui& u) {
        drawn_texts().clear();
        u.painter().text({10.0f, 10.0f}, gui::Align2::left_top(), painted, {gui::PROPORTIONAL, 13.0f},
                         gui::Colour::white());
        ImGui::SetCursorScreenPos({10.0f, 40.0f});
        ImGui::TextUnformatted(label.c_str());
        ImGui::SetNextItemWidth(200.0f);
        char buffer[64] = {};
        std::copy(field.begin(), field.end(), buffer);
        if (ImGui::InputText("##field", buffer, sizeof buffer)) field = buffer;
        field_at = {ImGui::GetItemRectMin().x + 20.0f, (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2.0f};
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 120.0f);
        ImGui::TextUnformatted(wrapped.c_str());
        ImGui::PopTextWrapPos();
    };
    ui.frame(draw);
    EXPECT_TRUE(drawn("םולש"));
    EXPECT_TRUE(drawn("Song רופיס"));
    EXPECT_TRUE(drawn("םלוע")) << "a field not being edited";
    EXPECT_FALSE(drawn(wrapped)) << "not as stored";
    // The wrapped label's lines: each reversed back is a piece of the text,
    // and the pieces in order make it up again.
    std::string again;
    std::size_t lines = 0;
    for (const std::string& text : drawn_texts()) {
        const std::string stored = gui::reading_order(text);
        if (stored.find("אחת") == std::string::npos && stored.find("שתיים") == std::string::npos) continue;
        if (text.find("עולם") != std::string::npos || text.find("םלוע") != std::string::npos) continue;
        again += (again.empty() ? "" : " ") + stored;
        ++lines;
    }
    EXPECT_GE(lines, 3u);
    EXPECT_EQ(again, wrapped);

    // Typing into the field: drawn as typed, the cursor where ImGui puts it.
    ui.click(field_at, draw);
    ui.frame(draw);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    EXPECT_TRUE(drawn("עולם")) << "the field being edited";
    EXPECT_FALSE(drawn("םלוע"));
    EXPECT_TRUE(drawn("םולש")) << "the painted title still in reading order";
    ui.click({700.0f, 500.0f}, draw);
    ui.frame(draw);
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    EXPECT_TRUE(drawn("םלוע"));
}
