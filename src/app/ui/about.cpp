#include "app/ui/about.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>

#include <array>
#include <cmath>
#include <string>

#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "platform/gui/ui.hpp"

#ifndef KS_VERSION
#error "KS_VERSION is set by the build"
#endif

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using ks_core::text::translate;

namespace {

constexpr float CONTENT_WIDTH = 460.0f;
constexpr float NAME_CELL_WIDTH = 190.0f;
// i18n: "Your music, played and prepared" "Made by the KestrunePlayer developers"
constexpr std::string_view SLOGAN = "Your music, played and prepared";
// The maker's line under the credits. The program has no web address of its
// own, so the line is a plain label and opens nothing.
constexpr std::string_view MAKER = "Made by the KestrunePlayer developers";

struct Credit {
    std::string_view name;
    std::string_view role;
};
// The audio device layer is RtAudio on this system (no ASIO SDK is used).
// The roles are looked up when drawn; one the table scan takes for a key:
// i18n: "tags"
constexpr std::array<Credit, 6> CREDITS{{
    {"Dear ImGui", "user interface"},
    {"FFmpeg", "audio decoding"},
    {"RtAudio", "audio output"},
    {"TagLib", "tags"},
    {"Inter, JetBrains Mono", "fonts (SIL OFL)"},
    {"Demucs (Meta, MIT)", "stem separation, when installed"},
}};

void space(float h) { ImGui::Dummy({0.0f, h}); }

void text_in(gui::FontId font, gui::Colour colour, std::string_view text) {
    gui::FontScope scope(font);
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void hint(std::string_view text) {
    gui::FontScope scope({gui::PROPORTIONAL, 12.5f});
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(theme::active_palette().text_dim));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + CONTENT_WIDTH);
    kestruneplayer::ui::text_unformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

bool button(std::string_view english) {
    const std::string label(translate(english));
    return ImGui::Button(label.c_str());
}

}  // namespace

std::string_view program_version() { return KS_VERSION; }

void show_credits(std::string_view heading) {
    const theme::Palette pal = theme::active_palette();
    ImGui::Dummy({ImGui::GetContentRegionAvail().x, 0.0f});
    if (!heading.empty()) {
        text_in({gui::SEMIBOLD, 13.5f}, pal.text, heading);
        space(6.0f);
    }
    for (const Credit& c : CREDITS) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float row = ImGui::GetFrameHeight();
        ImGui::SetCursorScreenPos({at.x, at.y + (row - ImGui::GetTextLineHeight()) / 2.0f});
        ImGui::TextUnformatted(c.name.data(), c.name.data() + c.name.size());
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::SetCursorScreenPos(
            {at.x + NAME_CELL_WIDTH, at.y + (row - ImGui::GetTextLineHeight()) / 2.0f});
        text_in({gui::PROPORTIONAL, 13.0f}, pal.text_dim, translate(c.role));
        ImGui::SetCursorScreenPos({at.x, at.y + row});
        ImGui::Dummy({0.0f, 0.0f});
    }
    ImGui::Separator();
    text_in({gui::SEMIBOLD, 13.0f}, pal.text, translate(MAKER));
}

AboutResult show_about(const std::filesystem::path& app_folder, std::optional<PictureTexture> brand) {
    AboutResult result;
    const theme::Palette pal = theme::active_palette();
    ImGui::Dummy({CONTENT_WIDTH, 0.0f});
    space(6.0f);

    // Header: the picture, the slogan, the version.
    {
        // The program's logo, 300 × 150 points.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy({300.0f, 150.0f});
        if (brand && brand->texture)
            gui::Painter(ImGui::GetWindowDrawList(), {{-1e6f, -1e6f}, {1e6f, 1e6f}})
                .image(brand->texture, gui::Rect::from_min_size({at.x, at.y}, {300.0f, 150.0f}),
                       {{0.0f, 0.0f}, {1.0f, 1.0f}}, gui::Colour::white());
        space(10.0f);
        text_in({gui::SEMIBOLD, 15.0f}, pal.text, translate(SLOGAN));
        space(2.0f);
        text_in({gui::PROPORTIONAL, 13.0f}, pal.text_dim,
                ks_core::text::tr("Version {version}", {{"version", program_version()}}));
    }
    space(12.0f);
    {
        const std::string_view text = translate(
            "A player for daily listening and DJ track prep: BPM and key analysis, beat-synced "
            "loops, a resonant filter, EQ and dynamics, with MIDI control.");
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + CONTENT_WIDTH);
        kestruneplayer::ui::text_unformatted(text);
        ImGui::PopTextWrapPos();
    }
    space(10.0f);

    // The "Built with" box.
    {
        ImGui::PushStyleColor(ImGuiCol_ChildBg, gui::to_imgui_colour(pal.bg));
        ImGui::PushStyleColor(ImGuiCol_Border, gui::to_imgui_colour(pal.line));
        ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {14.0f, 12.0f});
        // The box is as high as its content measured in the last frame (the
        // dialog measures itself in its first frame before it is shown).
        ImGuiStorage* storage = ImGui::GetStateStorage();
        const ImGuiID key = ImGui::GetID("built-with-height");
        const float rows = static_cast<float>(CREDITS.size() + 2) * ImGui::GetFrameHeight();
        const float height = storage->GetFloat(key, 12.0f + 13.5f * 1.3f + 6.0f + rows + 12.0f);
        ImGui::BeginChild("built-with", {CONTENT_WIDTH, height}, true,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
        const float top = ImGui::GetCursorPosY();
        show_credits(translate("Built with"));
        const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y - top;
        ImGui::EndChild();
        storage->SetFloat(key, content + 12.0f + 12.0f);
        ImGui::PopStyleVar(3);
        ImGui::PopStyleColor(2);
    }
    space(6.0f);
    hint(ks_core::text::tr("Running from {path}", {{"path", app_folder.string()}}));
    space(10.0f);

    // Footer: shortcuts on the left, Close at the right end.
    const float left = ImGui::GetCursorPosX();
    if (button("Keyboard shortcuts")) {
        result.show_shortcuts = true;
        result.close = true;
    }
    const std::string close(translate("Close"));
    const float close_width = ImGui::CalcTextSize(close.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    ImGui::SameLine(left + CONTENT_WIDTH - close_width);
    if (ImGui::Button(close.c_str())) result.close = true;
    return result;
}

}  // namespace kestruneplayer::ui
