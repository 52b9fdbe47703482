// Hover texts and labels in the language's own fonts and line breaking: a
// Japanese hover text near the window's right edge breaks between
// characters onto several lines inside the window; labels drawn by ImGui or
// painted, and combo boxes' faces, are whole where they fit and cut with "…"
// within their room where they don't, the whole text then their hover
// text; a slider's value stands beside it, clear of its grab.

#include "app/ui/hover_text.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <vector>

#include "active_language.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/widget_helpers.hpp"
#include "common/ui_fixture.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/tooltip.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;

// The texts drawn in tooltip windows, as the text hook sees them.
std::vector<std::string>& tooltip_texts() {
    static std::vector<std::string> texts;
    return texts;
}
void note_tooltip_text(std::string_view text, std::string_view window) {
    if (window.find("##Tooltip_") != std::string_view::npos) tooltip_texts().emplace_back(text);
}

// The fonts and line breaking of `code`, the text hook on; all put back at
// the end.
struct LanguageFrames {
    ks_test::UiFixture ui;
    ks_test::ActiveLanguage language;
    explicit LanguageFrames(std::string_view code, gui::Vec2 size = {800.0f, 600.0f})
        : ui(size), language(code) {
        ui::theme::install_fonts(ui.ctx(), code, false);
        ui.build_fonts();
        ui::use_language_line_breaking_in_hover_texts();
        gui::set_text_drawn_hook(&note_tooltip_text);
        tooltip_texts().clear();
    }
    ~LanguageFrames() {
        gui::set_text_drawn_hook(nullptr);
        gui::set_tooltip_line_breaker(nullptr);
    }
};

const ImGuiWindow* shown_tooltip() {
    const ImGuiWindow* found = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && !w->Hidden && (w->Flags & ImGuiWindowFlags_Tooltip) != 0) found = w;
    return found;
}

std::string without_line_breaks(std::string text) {
    std::erase(text, '\n');
    return text;
}

}  // namespace

TEST(HoverText, AJapaneseHoverTextBreaksBetweenCharactersInsideTheWindow) {
    LanguageFrames f("ja", {360.0f, 300.0f});
    const std::string text =
        "この設定はデッキのテンポとキーを同時に変えるので、再生中に使うときは注意してください。";
    f.ui.move_to({340.0f, 40.0f});
    for (int i = 0; i < 3; ++i) f.ui.frame([&](gui::Ui&) { ui::show_hover_text(text); });
    const ImGuiWindow* tip = shown_tooltip();
    ASSERT_NE(tip, nullptr);
    const ImRect r = tip->Rect();
    EXPECT_GE(r.Min.x, 0.0f);
    EXPECT_LE(r.Max.x, 360.0f);
    EXPECT_LE(r.Max.y, 300.0f);
    ASSERT_FALSE(tooltip_texts().empty());
    const std::string& drawn = tooltip_texts().back();
    EXPECT_NE(drawn.find('\n'), std::string::npos) << "one line: " << drawn;
    EXPECT_EQ(without_line_breaks(drawn), text);
}

// In German and Portuguese, labels in a room of their own width and of
// less: whole with no hover text, or cut within the room with the whole
// text shown when the pointer rests on them; ImGui's text items and painted
// texts alike.
TEST(HoverText, ALabelTooLongForItsRoomIsCutAndShowsItsWholeTextWhenPointedAt) {
    struct Case {
        const char* code;
        std::string text;
        float room;  // 0: the text's own width
        bool cut;
    };
    const Case cases[] = {
        {"pt-BR", "Integração com a área de trabalho", 0.0f, false},
        {"pt-BR", "Integração com a área de trabalho", 134.0f, true},
        {"de", "Desktop-Integration", 0.0f, false},
        {"de", "Lautheitsnormalisierung ausgeschaltet", 120.0f, true},
    };
    for (const Case& c : cases) {
        for (const bool painted : {false, true}) {
            SCOPED_TRACE(c.text + (painted ? " painted" : " ImGui") + " in " + std::to_string(c.room));
            LanguageFrames f(c.code);
            const gui::FontId font{gui::PROPORTIONAL, 13.0f};
            float room = c.room;
            gui::Rect drawn;
            const auto draw = [&](gui::Ui& u) {
                if (painted) {
                    if (room == 0.0f) room = gui::Painter::text_size(font, c.text).x;
                    ui::paint_elided_text(u.painter(), {20.0f, 20.0f}, c.text, font, gui::Colour::white(), room);
                    drawn = gui::Rect::from_min_size({20.0f, 20.0f},
                                                     gui::Painter::text_size(
                                                         font, ui::elide_text(u.ctx(), c.text, font, room)));
                } else {
                    gui::FontScope scope(font);
                    if (room == 0.0f) room = ImGui::CalcTextSize(c.text.c_str()).x;
                    ImGui::SetCursorScreenPos({20.0f, 20.0f});
                    EXPECT_EQ(ui::fitted_label(c.text, room), c.cut);
                    drawn = {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                             {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}};
                }
            };
            f.ui.frames(2, draw);
            EXPECT_LE(drawn.width(), room + 0.5f);
            f.ui.move_to({drawn.min.x + 5.0f, drawn.center().y});
            tooltip_texts().clear();
            f.ui.frames(3, draw);
            if (c.cut) {
                ASSERT_FALSE(tooltip_texts().empty()) << "no hover text";
                EXPECT_EQ(without_line_breaks(tooltip_texts().back()), c.text);
            } else {
                EXPECT_TRUE(tooltip_texts().empty()) << tooltip_texts().front();
            }
            // Pointed elsewhere: no hover text.
            f.ui.move_to({700.0f, 500.0f});
            f.ui.frames(2, draw);
            tooltip_texts().clear();
            f.ui.frame(draw);
            EXPECT_TRUE(tooltip_texts().empty());
        }
    }
}

// The slider's value text is laid out right of the slider, not over its
// grab, the slider staying ImGui's last item; dragged past its end, the
// value stays at its top.
TEST(HoverText, ASlidersValueStandsBesideItsGrab) {
    LanguageFrames f("es");
    float value = 0.8f;
    ImRect slider;
    float laid_out = 0.0f;
    const auto draw = [&](gui::Ui&) {
        ImGui::SetCursorScreenPos({20.0f, 20.0f});
        ui::value_slider("##creativity", value, 0.0f, 1.5f, "0.80", 240.0f);
        slider = ImGui::GetCurrentContext()->LastItemData.Rect;
        laid_out = ImGui::GetCurrentWindow()->DC.CursorMaxPos.x;
    };
    f.ui.frames(2, draw);
    EXPECT_FLOAT_EQ(slider.Min.x, 20.0f);
    EXPECT_FLOAT_EQ(slider.GetWidth(), 240.0f);
    EXPECT_GE(laid_out, slider.Max.x + ImGui::CalcTextSize("0.80").x);
    f.ui.press_and_carry({30.0f, slider.GetCenter().y}, {400.0f, slider.GetCenter().y}, draw);
    EXPECT_FLOAT_EQ(value, 1.5f);
}

// A combo box's face too long for it is cut within the box, its arrow
// clear, and shows whole when pointed at; a short one shows whole with no
// hover text.
TEST(HoverText, AComboBoxsFaceIsCutWithinItAndShowsWholeWhenPointedAt) {
    LanguageFrames f("es");
    struct Case {
        std::string face;
        bool cut;
    };
    for (const Case& c : {Case{"Inflexión de tono (14 bits)", true}, Case{"CC", false}}) {
        SCOPED_TRACE(c.face);
        ImRect box;
        const auto draw = [&](gui::Ui&) {
            ImGui::SetCursorScreenPos({20.0f, 20.0f});
            if (ui::fitted_combo("##kind", c.face, 64.0f)) ImGui::EndCombo();
            box = ImGui::GetCurrentContext()->LastItemData.Rect;
        };
        f.ui.frames(2, draw);
        EXPECT_FLOAT_EQ(box.GetWidth(), 64.0f);
        const std::string shown = ui::elide_for_imgui(c.face, 64.0f - ImGui::GetFrameHeight() -
                                                                  2.0f * ImGui::GetStyle().FramePadding.x);
        EXPECT_EQ(shown != c.face, c.cut);
        EXPECT_LE(ImGui::CalcTextSize(shown.c_str()).x, 64.0f - ImGui::GetFrameHeight());
        f.ui.move_to({box.Min.x + 10.0f, box.GetCenter().y});
        tooltip_texts().clear();
        f.ui.frames(3, draw);
        if (c.cut) {
            ASSERT_FALSE(tooltip_texts().empty());
            EXPECT_EQ(without_line_breaks(tooltip_texts().back()), c.face);
        } else {
            EXPECT_TRUE(tooltip_texts().empty());
        }
        f.ui.leave();
        f.ui.frames(2, draw);
    }
}
