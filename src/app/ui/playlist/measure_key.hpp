#pragma once
// What a text's measured width depends on besides the text itself: the
// fonts as last built, the glyphs added to them since (a character drawn
// as a box before its glyph came is narrower or wider after), ImGui's
// current font and size, and the interface's language. Widths kept from
// frame to frame are taken again when any of it changes.

#include <imgui.h>

#include <cstdint>

#include "app/i18n/i18n.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui::playlist {

struct MeasureKey {
    std::uint64_t fonts_generation = 0;
    int fonts = 0;
    int glyphs = 0;
    const ImFont* font = nullptr;
    float font_size = 0.0f;
    const void* language = nullptr;
    bool operator==(const MeasureKey&) const = default;
};

inline MeasureKey measure_key() {
    MeasureKey key;
    key.fonts_generation = ks_platform::gui::Context::current().fonts_generation();
    if (const ImFontAtlas* atlas = ImGui::GetIO().Fonts) {
        key.fonts = atlas->Fonts.Size;
        for (const ImFont* f : atlas->Fonts) key.glyphs += f->Glyphs.Size;
    }
    key.font = ImGui::GetFont();
    key.font_size = ImGui::GetFontSize();
    key.language = &i18n::active_language();
    return key;
}

}  // namespace kestruneplayer::ui::playlist
