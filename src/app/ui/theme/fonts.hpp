#pragma once
// The program's fonts: Inter for text, Inter SemiBold for headings, pills
// and chips, JetBrains Mono for monospaced text, DejaVu Sans for symbols the
// others lack, Noto Sans Hebrew and Noto Sans Arabic, and a CJK font for Japanese, Chinese or Korean text found
// through fontconfig when the language asks for it. Families are baked
// into ImGui's font atlas at a few sizes (ks_platform::gui::Context::font
// picks one for any size).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/memory/mapped_file.hpp"

namespace ks_platform::gui {
class Context;
}

namespace kestruneplayer::ui::theme {

// Ascent and line height of a face, as fractions of the em.
struct FontMetrics {
    float ascent = 0.0f;
    float line_height = 0.0f;
};

// The metrics of face `face` of an OpenType or TrueType file (or
// collection): none when the bytes are not such a file, the face is beyond
// the collection's count, or a needed table is missing or cut short.
std::optional<FontMetrics> font_metrics(std::span<const std::uint8_t> bytes, std::uint32_t face);

// Which glyphs of a font go into the atlas.
// Wanted: only the glyphs listed in the data's `wanted_ranges`.
enum class GlyphSet : std::uint8_t { Text, Symbols, Japanese, Chinese, Korean, Wanted };

// One font file's contents as the definitions hold it (shared, read once).
struct FontData {
    std::string path;  // where it was read from, for messages
    // The file, mapped: the atlas reads it while it is built, and its pages
    // go back to the file cache after (a CJK collection is 19 MB).
    std::shared_ptr<const ks_platform::memory::MappedFile> file;
    std::uint32_t face = 0;
    GlyphSet glyphs = GlyphSet::Text;
    // With GlyphSet::Wanted: the glyphs, as ImGui's ranges (first, last
    // pairs, then 0); with a script's set, when not empty, its common glyphs
    // and every one its built-in translation uses.
    std::vector<std::uint16_t> wanted_ranges;

    std::span<const std::uint8_t> contents() const {
        return file ? file->bytes() : std::span<const std::uint8_t>();
    }
};

using SharedFontData = std::shared_ptr<const FontData>;

// Font data by name ("inter", "inter-semibold", "jetbrains", "symbols",
// "ja", "zh", "ko") and the families ("proportional", "monospace",
// "semibold") as lists of data names, the first found glyph winning.
struct FontDefinitions {
    std::map<std::string, SharedFontData> data;
    std::map<std::string, std::vector<std::string>> families;
};

// The files of the Latin fonts and of the symbols fallback.
struct LatinFontFiles {
    std::string inter;
    std::string inter_semibold;
    std::string jetbrains;
    std::string symbols;
};
// Debian's paths, or what fontconfig finds for those families.
LatinFontFiles latin_font_files();

// The program's Latin fonts (read once, kept for the whole process); an
// entry whose file could not be read is absent.
const std::map<std::string, SharedFontData>& latin_fonts();

// The faces of the right-to-left scripts ("hebrew", "arabic": Noto Sans
// Hebrew and Noto Sans Arabic, at Debian's paths or found through
// fontconfig), read once; one that is not installed is absent (its letters
// then come as they are drawn, glyphs on demand below).
const std::vector<std::pair<std::string, SharedFontData>>& right_to_left_fonts();

// The face of a right-to-left script ("hebrew" or "arabic") in `file`: none
// (logged) for another script, a file that cannot be read, or a font that
// holds none of the script's letters (a substitute put in its place), whose
// letters then come as they are drawn, like a missing file's.
SharedFontData right_to_left_face(std::string_view script, const std::string& file);

// The definitions with the right-to-left faces and the given CJK fonts (script code and data, in
// order; possibly none).
FontDefinitions font_definitions(std::span<const std::pair<std::string, SharedFontData>> cjk);

// The CJK font of a script ("ja", "zh" or "ko"): the cached one, or the
// best face fontconfig offers for the language, read and cached. None for
// other codes and when no font covers the language (logged once per call).
SharedFontData load_cjk_font(std::string_view code);

// The process-wide cache of loaded CJK fonts, in load order.
class CjkFontCache {
  public:
    std::vector<std::pair<std::string, SharedFontData>> entries() const;

  private:
    friend SharedFontData load_cjk_font(std::string_view code);
    friend void install_fonts(ks_platform::gui::Context&, std::optional<std::string_view>, bool);
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, SharedFontData>> entries_;
};
extern CjkFontCache CJK_FONTS;

// The script codes install_fonts loads: the hint first, then, with
// `all_scripts`, "ja", "zh" and "ko" not yet listed.
std::vector<std::string> wanted_scripts(std::optional<std::string_view> hint, bool all_scripts);

// Loads the wanted CJK fonts, keeps only those in the cache, and builds
// the definitions into `ctx`'s font atlas (see install_definitions).
void install_fonts(ks_platform::gui::Context& ctx, std::optional<std::string_view> hint,
                   bool all_scripts);

// The installed font file (path, face) that fontconfig offers for `c` and
// that holds a glyph for it; none when no installed font does.
std::optional<std::pair<std::string, std::uint32_t>> font_covering(char32_t c);

struct GlyphBatch;
struct GlyphRequest;

// Glyphs on demand. Text drawn in the context notes the characters its
// font lacks (gui::Context::take_missing_glyphs); a request for them (the
// interface's CJK fonts tried first) is rasterised off the UI thread
// (glyph_raster.hpp) and the batch added to the atlas between frames, into
// room the atlas keeps free for them, to every family at every size: titles,
// artists, typed searches, station names and chat in any script then draw
// in their own script, whatever the interface language, without baking
// whole scripts at start. A batch that does not fit, or was made for
// another pixel density, rebuilds the atlas with every glyph added so far
// (and fresh room). At most MAX_ADDED_GLYPHS characters are added in a run
// of the program: the atlas's texture stays bounded; later ones stay boxes.
inline constexpr std::size_t MAX_ADDED_GLYPHS = 4096;
GlyphRequest glyph_request(const ks_platform::gui::Context& ctx, std::vector<char32_t> chars);
// Adds a batch to the atlas of `ctx`, which must not be drawing a frame;
// true when any glyph was added.
bool add_glyphs(ks_platform::gui::Context& ctx, const GlyphBatch& batch);
// The same on the calling thread, for tests and tools: takes the missing
// characters, rasterises them and adds them between frames. True when
// glyphs are on their way (the caller asks for the next frame).
bool add_missing_glyphs(ks_platform::gui::Context& ctx);
// Forgets the glyphs added on demand (tests start from the fonts alone).
void forget_wanted_glyphs();

// The sizes, in points, at which every family is baked. Text of another
// size is drawn from the next larger one, scaled down; 9 points has a size
// of its own, since the hyphen of 10-point monospace (one pixel high) scaled
// to 9 lands between two rows of pixels and is not drawn at all.
inline constexpr float BAKED_SIZES[] = {9.0f, 10.0f, 13.0f, 18.0f, 26.0f};
// The size ImGui's own widgets use unless told otherwise.
inline constexpr float BODY_SIZE = 13.0f;

// Rebuilds the atlas of `ctx` from the definitions (every family at every
// baked size, scaled by the context's pixels per point), registers the
// families with the context and makes proportional at BODY_SIZE ImGui's
// default font. Keeps the definitions (and so their data) alive until the
// next install.
void install_definitions(ks_platform::gui::Context& ctx, const FontDefinitions& definitions);

// Where built atlases are kept between runs (kept_atlas.hpp): an install
// from the same fonts, sizes and density as a kept one reads the atlas back
// instead of building it. None (the default): every install builds. With
// `write_new`, an atlas built is written there (on the installing thread:
// start-up's, not the UI thread, which only reads).
void keep_atlases_in(std::optional<std::filesystem::path> folder, bool write_new = true);

// How the last install made its atlas.
enum class AtlasSource : std::uint8_t { Built, Kept };
AtlasSource last_atlas_source();

// The definitions installed last (empty before the first install).
const FontDefinitions& installed_definitions();

}  // namespace kestruneplayer::ui::theme
