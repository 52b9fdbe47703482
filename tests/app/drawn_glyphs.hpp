#pragma once
// What the last frame drew as text, read back glyph by glyph from its draw
// data, and the order libfribidi's own log2vis gives a line: the reference
// a title written right to left is held to wherever it is drawn.

#include <fribidi/fribidi.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/glyph_loader.hpp"
#include "common/ui_fixture.hpp"
#include "platform/gui/geometry.hpp"

namespace ks_test {

struct DrawnGlyph {
    char32_t c = 0;
    ks_platform::gui::Rect rect;
};

// The glyphs the last frame drew whose middle lies in `area`, in the order
// they were drawn: each textured quad a text's glyph, known by its place in
// the font atlas (a glyph copied into another family or size keeps its
// place).
inline std::vector<DrawnGlyph> glyph_quads(ks_platform::gui::Rect area) {
    std::map<std::array<float, 4>, char32_t> by_place;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) by_place.emplace(std::array{g.U0, g.V0, g.U1, g.V1}, static_cast<char32_t>(g.Codepoint));
    std::vector<DrawnGlyph> found;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return {};
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer)
            for (unsigned int i = 0; i + 3 <= cmd.ElemCount;) {
                // A glyph: two triangles over corners 0-1-2 and 0-2-3 (what
                // else was drawn, of other shapes, is stepped over a
                // triangle at a time).
                const auto index = [&](unsigned int k) {
                    return list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)];
                };
                const bool quad = i + 6 <= cmd.ElemCount && index(1) == index(0) + 1 && index(2) == index(0) + 2 &&
                                  index(3) == index(0) && index(4) == index(0) + 2 && index(5) == index(0) + 3;
                if (!quad) {
                    i += 3;
                    continue;
                }
                const ImDrawVert& a = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + index(0))];
                const ImDrawVert& c = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + index(2))];
                i += 6;
                const auto it = by_place.find({a.uv.x, a.uv.y, c.uv.x, c.uv.y});
                if (it == by_place.end()) continue;
                const ks_platform::gui::Rect rect{{a.pos.x, a.pos.y}, {c.pos.x, c.pos.y}};
                const ks_platform::gui::Pos2 middle = rect.center();
                if (middle.x > area.min.x && middle.x < area.max.x && middle.y > area.min.y &&
                    middle.y < area.max.y)
                    found.push_back({it->second, rect});
            }
    }
    return found;
}

// The glyphs drawn in `area`, left to right.
inline std::u32string glyphs_drawn(ks_platform::gui::Rect area) {
    std::vector<DrawnGlyph> found = glyph_quads(area);
    std::stable_sort(found.begin(), found.end(),
                     [](const DrawnGlyph& a, const DrawnGlyph& b) { return a.rect.center().x < b.rect.center().x; });
    std::u32string out;
    for (const DrawnGlyph& g : found) out += g.c;
    return out;
}

// The runs of glyphs drawn in `area`, each as its glyphs were drawn one
// after the other on one line: a run ends where the next glyph lies left of
// the last one or off its line (its middle more than `line_gap` above or
// below the last one's: a text's next line, or another text).
inline std::vector<std::u32string> runs_drawn(ks_platform::gui::Rect area, float line_gap = 6.0f) {
    std::vector<std::u32string> runs;
    const DrawnGlyph* last = nullptr;
    const std::vector<DrawnGlyph> found = glyph_quads(area);
    for (const DrawnGlyph& g : found) {
        const bool same_line = last != nullptr && g.rect.center().x > last->rect.center().x &&
                               std::abs(g.rect.center().y - last->rect.center().y) < line_gap;
        if (!same_line) runs.emplace_back();
        runs.back() += g.c;
        last = &g;
    }
    return runs;
}

// A line as fribidi's log2vis orders it, with what draws no glyph (spaces,
// a ligature's filler) left out.
inline std::u32string fribidi_order(std::string_view text) {
    std::vector<FriBidiChar> logical(text.size() + 1);
    const FriBidiStrIndex n = fribidi_charset_to_unicode(
        FRIBIDI_CHAR_SET_UTF8, text.data(), static_cast<FriBidiStrIndex>(text.size()), logical.data());
    std::vector<FriBidiChar> visual(static_cast<std::size_t>(n) + 1);
    FriBidiParType direction = FRIBIDI_PAR_ON;
    EXPECT_NE(fribidi_log2vis(logical.data(), n, &direction, visual.data(), nullptr, nullptr, nullptr), 0);
    std::u32string out;
    for (FriBidiStrIndex i = 0; i < n; ++i)
        if (visual[i] != FRIBIDI_CHAR_FILL && visual[i] != U' ') out += static_cast<char32_t>(visual[i]);
    return out;
}

// `text` without its spaces (which draw no glyph).
inline std::u32string without_spaces(std::u32string_view text) {
    std::u32string out;
    for (const char32_t c : text)
        if (c != U' ') out += c;
    return out;
}

inline std::string utf8(const std::u32string& text) {
    std::vector<FriBidiChar> in(text.begin(), text.end());
    std::string out(text.size() * 4 + 1, '\0');
    out.resize(static_cast<std::size_t>(fribidi_unicode_to_charset(
        FRIBIDI_CHAR_SET_UTF8, in.data(), static_cast<FriBidiStrIndex>(in.size()), out.data())));
    return out;
}

// The program's fonts in `ui`, none of the glyphs added on demand before.
// Undone when it goes.
struct ProgramFonts {
    ks_test::UiFixture& ui;
    explicit ProgramFonts(ks_test::UiFixture& fixture) : ui(fixture) {
        kestruneplayer::ui::theme::forget_wanted_glyphs();
        kestruneplayer::ui::theme::install_fonts(ui.ctx(), std::nullopt, false);
        ui.build_fonts();
    }
    ~ProgramFonts() {
        kestruneplayer::ui::theme::forget_wanted_glyphs();
        kestruneplayer::ui::theme::install_fonts(ui.ctx(), std::nullopt, false);
    }
    ProgramFonts(const ProgramFonts&) = delete;
    ProgramFonts& operator=(const ProgramFonts&) = delete;
};

// Frames of `draw` as the program draws them: the glyphs the fonts lacked
// (Arabic's joined forms among them) come from the glyph loader, and the
// last frame draws with them. False when they did not come.
template <typename F>
bool frames_with_added_glyphs(ks_test::UiFixture& ui, F&& draw) {
    kestruneplayer::ui::theme::GlyphLoader loader;
    const auto frame = [&] {
        ui.frame([&](ks_platform::gui::Ui& u) {
            draw(u);
            loader.after_frame(ui.ctx());
        });
    };
    frame();
    const bool ready = loader.wait_for_glyphs(std::chrono::seconds(60));
    frame();
    frame();
    return ready;
}

}  // namespace ks_test
