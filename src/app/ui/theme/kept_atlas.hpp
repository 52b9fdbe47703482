#pragma once
// The font atlas kept in the data folder between runs. Building it
// rasterises every family at every size (most of the start's work); when
// nothing it was made from changed (the font files by path, size and time,
// the faces and glyphs asked of them, the sizes, the pixel density and the
// program itself), the next start reads back what the build made instead:
// its texture, every font's glyphs and metrics, the families' fonts by size
// and the room kept for glyphs added later. A file made from anything else,
// cut short or damaged is told apart (its key, its length, its checksum,
// every count and index checked) and the atlas is built anew.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestruneplayer::ui::theme {

// One font of the atlas as the build left it.
struct KeptFont {
    float font_size = 0.0f;
    float scale = 1.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    int metrics_surface = 0;
    ImWchar fallback_char = 0;
    ImWchar ellipsis_char = 0;
    ImWchar dot_char = 0;
    std::vector<ImFontGlyph> glyphs;
};

// A family's font at one size: the size in points and the font's index in
// the atlas.
struct KeptSize {
    float size = 0.0f;
    std::uint32_t font = 0;
};

struct KeptFamily {
    std::string name;
    // The family's em over Inter's (fallback glyphs are drawn at it).
    float em = 1.0f;
    std::vector<KeptSize> sizes;
};

// A free block of the atlas, in texels.
struct KeptBlock {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct KeptAtlas {
    int flags = 0;
    int width = 0;
    int height = 0;
    ImVec2 uv_scale;
    ImVec2 uv_white_pixel;
    std::array<ImVec4, IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1> uv_lines{};
    std::vector<std::uint8_t> pixels;  // one byte a texel, width × height
    std::vector<KeptFont> fonts;
    std::vector<KeptFamily> families;
    std::vector<KeptBlock> blocks;
    float pixels_per_point = 1.0f;
    std::int32_t body = -1;  // the default font's index, or -1
};

// The texture and fonts of a built atlas (families, blocks and body are
// the caller's to fill).
KeptAtlas keep_atlas(const ImFontAtlas& atlas);

// Makes `atlas` what `kept` holds: its texture and its fonts, in order,
// with their lookup tables built.
void restore_atlas(const KeptAtlas& kept, ImFontAtlas& atlas);

// The file's bytes: a header, `key`, and what the atlas holds, with its
// checksum.
std::vector<std::uint8_t> encode_atlas(const KeptAtlas& kept, std::string_view key);

// The atlas in `bytes`, when they were made for `key` and are whole and
// sound.
std::optional<KeptAtlas> decode_atlas(std::span<const std::uint8_t> bytes, std::string_view key);

// The name of the file kept for `key`, in its folder.
std::string kept_atlas_name(std::string_view key);

// Reads the file kept for `key` in `folder`: none when there is none, or it
// is not sound (a damaged one is removed).
std::optional<KeptAtlas> read_kept_atlas(const std::filesystem::path& folder, std::string_view key);

// Writes the file for `key` into `folder` (made if needed) under a
// temporary name first, so that a reader never sees half of it; then
// removes all but the `keep` most recent files of the folder. False when
// it could not be written.
bool write_kept_atlas(const std::filesystem::path& folder, std::string_view key,
                      std::span<const std::uint8_t> bytes, std::size_t keep = 4);

// A file's stamp for a key: its size and modification time, or "missing".
std::string file_stamp(const std::filesystem::path& path);

}  // namespace kestruneplayer::ui::theme
