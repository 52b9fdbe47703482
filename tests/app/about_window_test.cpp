// The About window's content drawn headless: its texts as ImGui's log
// takes them (the slogan, the version, what the program does, the credits,
// where it runs from, the footer's buttons), the program's logo drawn from
// its picture texture at 300 × 150 points, and the footer's answers.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/i18n/i18n.hpp"
#include "app/ui/about.hpp"
#include "common/ui_fixture.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;

// One frame of the content in a window of its own: the texts ImGui logged,
// and the draw commands of that window.
struct AboutRig {
    ks_test::UiFixture fixture{{800.0f, 900.0f}};
    std::string texts;
    ui::AboutResult result;
    std::vector<ImDrawCmd> commands;
    float width = 0.0f;

    void draw(std::optional<ui::PictureTexture> brand, const std::string& folder = "/opt/kestrune") {
        fixture.own_windows_frame([&](gui::Context&) {
            ImGui::SetNextWindowPos({0.0f, 0.0f});
            ImGui::Begin("about-test", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
            ImGui::LogToBuffer();
            result = ui::show_about(folder, brand);
            texts = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
            const ImDrawList* list = ImGui::GetWindowDrawList();
            commands.assign(list->CmdBuffer.begin(), list->CmdBuffer.end());
            width = ImGui::GetWindowWidth() - 2.0f * ImGui::GetStyle().WindowPadding.x;
            ImGui::End();
        });
    }
    bool holds(const std::string& text) const { return texts.find(text) != std::string::npos; }
};

TEST(AboutWindow, ItsTextsAndTheLogoOfTheProgram) {
    AboutRig rig;
    const auto logo = reinterpret_cast<gui::TextureId>(std::uintptr_t{0x77});
    rig.draw(ui::PictureTexture{logo, 512, 256});
    for (const std::string& text :
         {std::string("Your music, played and prepared"), "Version " + std::string(ui::program_version()),
          std::string("A player for daily"), std::string("Built with"),
          std::string("Dear ImGui"), std::string("audio decoding"), std::string("RtAudio"),
          std::string("Made by the KestrunePlayer developers"), std::string("Running from /opt/kestrune"),
          std::string("Keyboard shortcuts"), std::string("Close")})
        EXPECT_TRUE(rig.holds(text)) << text << "\n" << rig.texts;
    // The logo is the program's picture, drawn once.
    int drawn = 0;
    for (const ImDrawCmd& c : rig.commands)
        if (c.TextureId == logo) ++drawn;
    EXPECT_EQ(drawn, 1);
    EXPECT_FALSE(rig.result.close);
    EXPECT_FALSE(rig.result.show_shortcuts);

    // Without textures (no window) the place is kept, nothing drawn in it.
    rig.draw(std::nullopt);
    for (const ImDrawCmd& c : rig.commands) EXPECT_NE(c.TextureId, logo);
    EXPECT_TRUE(rig.holds("Version "));
}

// In another language the roles and the heading are the language's while
// the credited names stay as they are; a folder path longer than the
// window wraps inside its 460 points and is shown whole.
TEST(AboutWindow, OnlyTheRolesAreTranslatedAndALongFolderWrapsInsideTheWidth) {
    namespace i18n = kestruneplayer::i18n;
    ks_core::text::set_translator(&i18n::translate);
    const i18n::Language* kept = &i18n::active_language();
    const i18n::Language* german = i18n::resolve_setting("de");
    ASSERT_NE(german, nullptr);
    i18n::set_active_language(german);
    std::string folder = "/opt";
    while (folder.size() < 300) folder += "/kestrune-player-folder";
    AboutRig rig;
    for (int i = 0; i < 3; ++i) rig.draw(std::nullopt, folder);
    i18n::set_active_language(kept);

    for (const char* name : {"Dear ImGui", "FFmpeg", "RtAudio", "TagLib", "Inter, JetBrains Mono",
                             "Demucs (Meta, MIT)"})
        EXPECT_TRUE(rig.holds(name)) << name << "\n" << rig.texts;
    const std::string decoding(i18n::translate_in(*german, "audio decoding"));
    ASSERT_NE(decoding, "audio decoding");
    EXPECT_TRUE(rig.holds(decoding));
    EXPECT_FALSE(rig.holds("audio decoding"));
    EXPECT_TRUE(rig.holds(std::string(i18n::translate_in(*german, "Built with"))));
    EXPECT_FALSE(rig.holds("Built with"));

    // The path is there to the end of its last segment, and the window
    // kept its width.
    std::string joined;
    for (const char c : rig.texts)
        if (c != '\n') joined += c;
    EXPECT_NE(joined.find(folder), std::string::npos) << rig.texts;
    EXPECT_LE(rig.width, 460.5f);
    EXPECT_GE(rig.width, 459.5f);
}

}  // namespace
