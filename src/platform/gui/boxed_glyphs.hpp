#pragma once
// Glyphs drawn as their font's fallback box: characters the font atlas
// lacks, in any text of a frame (ImGui's own widgets' too), found in the
// frame's draw data.

#include <cstddef>

struct ImDrawData;
struct ImFontAtlas;

namespace ks_platform::gui {

// The glyphs in `data` drawn as the replacement character "�", which is
// what a font draws for a character it lacks (and for text holding "�"):
// each such quad begins at its corner of the atlas texture. (A font
// without that glyph falls back to '?', and is left out.)
std::size_t fallback_glyphs(const ImDrawData& data, const ImFontAtlas& atlas);

// While on, the end of every frame counts its boxed glyphs (it walks the
// frame's vertices); off, the count is 0.
void count_boxed_glyphs(bool on);
// The count of the last frame that ended.
std::size_t boxed_glyphs();

}  // namespace ks_platform::gui
