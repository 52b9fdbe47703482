#pragma once
// Glyphs drawn as their font's fallback box: characters the font atlas
// lacks, in any text of a frame (ImGui's own widgets' too), found in the
// frame's draw data.

#include <cstddef>

struct ImDrawData;
struct ImFont;
struct ImFontAtlas;

namespace ks_platform::gui {

// The code point under which every font keeps its replacement character
// "�" (U+FFFD). ImGui sizes a font's glyph index (6 bytes a code point) to
// its highest glyph, so "�" at U+FFFD would stretch every font's index to
// 64 K entries, about 390 KB a font. Kept under this control character,
// which text never shows as itself, it is the font's fallback: what the font
// draws for any character it lacks, U+FFFD in a text included (past the
// index's end).
inline constexpr unsigned REPLACEMENT_GLYPH = 0x01;

// Moves a built font's "�" to REPLACEMENT_GLYPH, makes it the font's
// fallback and builds the font's index again. A font without "�" (or with a
// glyph of its own there) is left as it is.
void index_replacement_low(ImFont& font);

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
