// Texts left untranslated, found as the program looks them up and draws
// them: in a language that lacks a text, the text asked for is recorded
// with the window it was drawn in, once; a text of the program drawn as it
// stands (without a lookup) is recorded as such; what is translated, what
// has no letter to translate, what reads the same in the language, a
// panel's labels printed in English on purpose, a theme's name and
// anything in English is not recorded.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/i18n/i18n.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/untranslated.hpp"
#include "common/ui_fixture.hpp"
#include "untranslated_check.hpp"

namespace kestruneplayer::i18n {
void PrintTo(const Untranslated& u, std::ostream* os) {
    *os << u.language << " \"" << u.english << "\" in " << u.where << (u.looked_up ? "" : " (no lookup)");
}
}  // namespace kestruneplayer::i18n

namespace {

namespace i18n = kestruneplayer::i18n;
using i18n::Untranslated;

struct Watching : testing::Test {
    ks_test::UiFixture fixture{{400.0f, 300.0f}};
    const i18n::Language* kept = &i18n::active_language();

    Watching() {
        ks_core::text::set_translator(&i18n::translate);
        kestruneplayer::ui::watch_untranslated(true);
        i18n::forget_untranslated();
    }
    ~Watching() override {
        kestruneplayer::ui::watch_untranslated(false);
        i18n::forget_untranslated();
        i18n::set_active_language(kept);
    }
    static const i18n::Language& language(const char* code) {
        const i18n::Language* l = i18n::resolve_setting(code);
        EXPECT_NE(l, nullptr);
        EXPECT_EQ(l->code, code);
        return *l;
    }
    // An English text `code` translates into something else.
    static std::string translated_text(const char* code) {
        for (const auto& [english, translation] : language(code).table())
            if (const auto* single = std::get_if<std::string>(&translation);
                single && *single != english && english.find('{') == std::string::npos && english.size() > 3)
                return english;
        ADD_FAILURE() << code << " translates nothing";
        return {};
    }
    template <typename Draw>
    void frame(Draw draw) {
        fixture.own_windows_frame([&](ks_platform::gui::Context&) {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({400, 300});
            ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoDecoration);
            draw();
            ImGui::End();
        });
    }
};

TEST_F(Watching, ATextTheLanguageLacksIsRecordedOnceWithTheWindowItWasDrawnIn) {
    i18n::set_active_language(&language("de"));
    for (int i = 0; i < 3; ++i)
        frame([] {
            ImGui::Button(std::string(ks_core::text::translate("Quux the frobnicator")).c_str());
            ImGui::TextUnformatted(ks_core::text::tr("Frobnicated {n} times", {{"n", 3}}).c_str());
            ImGui::BeginChild("inner", {200, 100});
            ImGui::TextUnformatted(i18n::translate_plural(2, "One quux", "{n} quuxes").c_str());
            ImGui::EndChild();
        });
    const auto found = i18n::take_untranslated();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (Untranslated{"de", "Quux the frobnicator", "Panel", true}));
    EXPECT_EQ(found[1], (Untranslated{"de", "Frobnicated {n} times", "Panel", true}));
    EXPECT_EQ(found[2].english, "One quux");
    EXPECT_EQ(found[2].where, "Panel > inner_" + found[2].where.substr(found[2].where.rfind('_') + 1));
    EXPECT_TRUE(i18n::take_untranslated().empty()) << "each text is recorded once";
}

TEST_F(Watching, ATextDrawnWithoutALookupIsRecordedAsSuchAndATranslatedOneIsNot) {
    i18n::set_active_language(&language("fr"));
    const std::string english = translated_text("fr");
    frame([&] {
        ImGui::TextUnformatted(std::string(i18n::translate(english)).c_str());
        // A popup names the window that opened it.
        ImGui::OpenPopup("menu");
        if (ImGui::BeginPopup("menu")) {
            ImGui::TextUnformatted(english.c_str());
            ImGui::EndPopup();
        }
    });
    const auto found = i18n::take_untranslated();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].english, english);
    EXPECT_FALSE(found[0].looked_up);
    EXPECT_TRUE(found[0].where.starts_with("Panel > ##Popup_")) << found[0].where;
}

TEST_F(Watching, NothingIsRecordedInEnglishNorForTextsWithoutWordsOrThatReadTheSame) {
    const struct {
        const char* code;
        const char* text;
    } CASES[] = {
        {"en", "Quux the frobnicator"},  // English has every text
        {"ja", "{n} %"},                 // no letter outside the placeholders
        {"ko", "12:04 — 3 / 4"},
        {"de", "OK"},                    // reads the same
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.code);
        i18n::set_active_language(&language(c.code));
        frame([&] { ImGui::Button(std::string(i18n::translate(c.text)).c_str()); });
        EXPECT_TRUE(i18n::take_untranslated().empty()) << c.text;
    }
    // Drawn as it stands, a text no language has is not the program's own.
    i18n::set_active_language(&language("it"));
    frame([] { ImGui::TextUnformatted("Track 1 - Some Artist"); });
    EXPECT_TRUE(i18n::take_untranslated().empty());
}

// An item the language lacks inside a list no frame opens: the frames alone
// never look it up; the check opens the combo, the drop-down menu and the
// right-click menu in turn and finds it, with the popup it was drawn in.
TEST_F(Watching, TheCheckOpensCombosAndMenusAndFindsAnItemTheLanguageLacksInOne) {
    i18n::set_active_language(&language("de"));
    const std::string kept_item = translated_text("de");
    const auto view = [&] {
        frame([&] {
            const std::string face(i18n::translate(kept_item));
            if (ImGui::BeginCombo("##templates", face.c_str())) {
                ImGui::Selectable(std::string(i18n::translate(kept_item)).c_str());
                ImGui::Selectable(std::string(i18n::translate("Quux the frobnicator")).c_str());
                ImGui::EndCombo();
            }
            if (ImGui::Button("▾")) ImGui::OpenPopup("drop-down");
            if (ImGui::BeginPopup("drop-down")) {
                if (ImGui::BeginMenu(std::string(i18n::translate(kept_item)).c_str())) {
                    ImGui::MenuItem(std::string(i18n::translate("Frobnicate deeper")).c_str());
                    ImGui::EndMenu();
                }
                ImGui::EndPopup();
            }
            const ImGuiID own = ImGui::GetID("row-menu");
            if (ImGui::BeginPopupEx(own, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
                ImGui::MenuItem(std::string(i18n::translate("Unfrobnicate the row")).c_str());
                ImGui::EndPopup();
            }
        });
    };
    for (int i = 0; i < 3; ++i) view();
    EXPECT_TRUE(i18n::take_untranslated().empty()) << "nothing drawn lacks a text";

    EXPECT_EQ(ks_test::app::open_every_popup(view), 4u) << "the combo, the menu, its submenu, the row's menu";
    const auto found = i18n::take_untranslated();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].english, "Quux the frobnicator");
    EXPECT_TRUE(found[0].where.starts_with("Panel > ##Combo_")) << found[0].where;
    EXPECT_EQ(found[1].english, "Frobnicate deeper");
    EXPECT_TRUE(found[1].where.starts_with("Panel > ##Popup_")) << found[1].where;
    EXPECT_EQ(found[2].english, "Unfrobnicate the row");
    for (const auto& f : found) EXPECT_TRUE(f.looked_up);
}

TEST_F(Watching, RecordingOffRecordsNothing) {
    kestruneplayer::ui::watch_untranslated(false);
    i18n::set_active_language(&language("es"));
    const std::string english = translated_text("es");
    frame([&] {
        ImGui::TextUnformatted(std::string(i18n::translate("Quux the frobnicator")).c_str());
        ImGui::TextUnformatted(english.c_str());
    });
    EXPECT_TRUE(i18n::take_untranslated().empty());
}

TEST_F(Watching, PrintedLabelsAndThemeNamesDrawnAsTheyStandAreNotRecordedButTheirLookupsAre) {
    i18n::set_active_language(&language("ja"));
    const std::string english = translated_text("ja");
    frame([&] {
        // A panel that prints its labels in English on purpose.
        const i18n::PrintedAsTheyStand printed;
        ImGui::TextUnformatted(english.c_str());
        ImGui::TextUnformatted(std::string(i18n::translate("Quux the frobnicator")).c_str());
    });
    auto found = i18n::take_untranslated();
    ASSERT_EQ(found.size(), 1u) << "the lookup is recorded, the printed label is not";
    EXPECT_EQ(found[0].english, "Quux the frobnicator");
    // A theme's name that is also a word of the program ("Vinyl" the jog
    // mode), drawn as the theme's name.
    frame([] { ImGui::TextUnformatted("Vinyl"); });
    EXPECT_TRUE(i18n::take_untranslated().empty());
    // Once the panel is drawn, the same label drawn elsewhere is found.
    frame([&] { ImGui::TextUnformatted(english.c_str()); });
    found = i18n::take_untranslated();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].looked_up);
}

}  // namespace
