#include "app/ui/theme/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/i18n/i18n.hpp"
#include "app/ui/theme/glyph_raster.hpp"
#include "app/ui/theme/kept_atlas.hpp"
#include "core/logging.hpp"
#include "platform/gui/boxed_glyphs.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui::theme {

namespace {

const ks_core::logging::Logger& log() {
    static const auto logger = ks_core::logging::logger("kestruneplayer::ui::theme");
    return logger;
}

}  // namespace

// --- files -------------------------------------------------------

namespace {

using ks_platform::memory::MappedFile;

bool readable(const std::string& path) {
    return std::ifstream(path, std::ios::binary).good();
}

// The file fontconfig gives for a pattern, when its family is `family`.
std::string fontconfig_file(const char* pattern, const char* family) {
    std::string out;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (pat == nullptr) return out;
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    if (match != nullptr) {
        FcChar8* file = nullptr;
        FcChar8* fam = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &fam) == FcResultMatch &&
            FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            std::strcmp(reinterpret_cast<const char*>(fam), family) == 0)
            out = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return out;
}

std::string first_readable(std::initializer_list<const char*> paths, const char* pattern,
                           const char* family) {
    for (const char* p : paths)
        if (readable(p)) return p;
    return fontconfig_file(pattern, family);
}

SharedFontData make_data(const std::string& path, std::uint32_t face, GlyphSet glyphs) {
    if (path.empty()) return nullptr;
    auto file = MappedFile::open(path);
    if (!file) return nullptr;
    auto data = std::make_shared<FontData>();
    data->path = path;
    data->file = std::move(file);
    data->face = face;
    data->glyphs = glyphs;
    return data;
}

const char* fontconfig_language(std::string_view code) {
    if (code == "ja") return "ja";
    if (code == "zh") return "zh-cn";
    if (code == "ko") return "ko";
    return nullptr;
}

GlyphSet glyphs_of(std::string_view code) {
    if (code == "ja") return GlyphSet::Japanese;
    if (code == "zh") return GlyphSet::Chinese;
    return GlyphSet::Korean;
}

// The faces fontconfig offers for a language, best first, that cover it.
std::vector<std::pair<std::string, std::uint32_t>> cjk_candidates(const char* language) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pat, FcTrue, nullptr, &result);
    if (set != nullptr) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* font = set->fonts[i];
            FcLangSet* langs = nullptr;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) != FcResultMatch ||
                FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(language)) != FcLangEqual)
                continue;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
            if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            // The low 16 bits are the face; the high ones a variable font's instance.
            out.emplace_back(reinterpret_cast<const char*>(file),
                             static_cast<std::uint32_t>(index) & 0xFFFFu);
        }
        FcFontSetDestroy(set);
    }
    FcPatternDestroy(pat);
    return out;
}

const ImWchar* ranges_of(GlyphSet set);
std::vector<std::uint16_t> ranges_for(std::vector<char32_t> chars);

// The glyphs of the script of `code` ("ja", "zh", "ko") that the atlas
// takes: ImGui's common set of the script (the Chinese one lacks such
// everyday characters as 频 and 聊), and every character of the texts of the
// loaded languages written in it, a user's file too.
std::vector<std::uint16_t> script_ranges(std::string_view code) {
    std::vector<char32_t> chars;
    for (const ImWchar* r = ranges_of(glyphs_of(code)); r[0] != 0; r += 2)
        for (char32_t c = r[0]; c <= r[1]; ++c) chars.push_back(c);
    const auto add = [&](std::string_view text) {
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            unsigned int c = 0;
            const int n = ImTextCharFromUtf8(&c, p, end);
            p += n > 0 ? n : 1;
            if (c >= 0x2E80 && c <= 0xFFFF) chars.push_back(c);
        }
    };
    for (const i18n::LanguageInfo& info : i18n::list_languages()) {
        if (std::string_view(info.code).substr(0, info.code.find('-')) != code) continue;
        const i18n::Language* language = i18n::resolve_setting(info.code);
        if (language == nullptr) continue;
        for (const auto& [english, translation] : language->table()) {
            if (const auto* plain = std::get_if<std::string>(&translation)) {
                add(*plain);
            } else if (const auto* plural = std::get_if<ks_formats::i18n::Plural>(&translation)) {
                add(plural->one);
                add(plural->other);
            }
        }
    }
    return ranges_for(std::move(chars));
}

}  // namespace

LatinFontFiles latin_font_files() {
    LatinFontFiles f;
    f.inter = first_readable({"/usr/share/fonts/opentype/inter/Inter-Regular.otf"},
                             "Inter:weight=80", "Inter");
    f.inter_semibold = first_readable({"/usr/share/fonts/opentype/inter/Inter-SemiBold.otf"},
                                      "Inter:weight=180", "Inter");
    f.jetbrains =
        first_readable({"/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf"},
                       "JetBrains Mono:weight=80", "JetBrains Mono");
    f.symbols = first_readable({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
                               "DejaVu Sans:weight=80", "DejaVu Sans");
    return f;
}

const std::map<std::string, SharedFontData>& latin_fonts() {
    static const std::map<std::string, SharedFontData> fonts = [] {
        std::map<std::string, SharedFontData> out;
        const LatinFontFiles files = latin_font_files();
        const std::pair<const char*, std::pair<std::string, GlyphSet>> wanted[] = {
            {"inter", {files.inter, GlyphSet::Text}},
            {"inter-semibold", {files.inter_semibold, GlyphSet::Text}},
            {"jetbrains", {files.jetbrains, GlyphSet::Text}},
            {"symbols", {files.symbols, GlyphSet::Symbols}},
        };
        for (const auto& [name, file] : wanted) {
            if (auto data = make_data(file.first, 0, file.second))
                out.emplace(name, std::move(data));
            else
                log().warn("the font \"{}\" was not found ({}): ImGui's own font stands in", name,
                           file.first.empty() ? std::string("no file") : file.first);
        }
        return out;
    }();
    return fonts;
}

// Hebrew and Arabic letters. The joined forms the reading order gives
// Arabic letters (the presentation forms, U+FB50 and up) are added as they
// are drawn, like every glyph past the symbols: baked into every font they
// would take each font's glyph index from 10,000 code points to 65,000.
namespace {

struct RightToLeftScript {
    const char* name;
    const char* path;
    const char* pattern;
    const char* family;
    std::uint16_t first;
    std::uint16_t last;
};

constexpr RightToLeftScript RIGHT_TO_LEFT_SCRIPTS[] = {
    {"hebrew", "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
     "Noto Sans Hebrew:weight=80", "Noto Sans Hebrew", 0x0590, 0x05FF},
    {"arabic", "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
     "Noto Sans Arabic:weight=80", "Noto Sans Arabic", 0x0600, 0x06FF},
};

}  // namespace

SharedFontData right_to_left_face(std::string_view script, const std::string& file) {
    const RightToLeftScript* found = nullptr;
    for (const RightToLeftScript& s : RIGHT_TO_LEFT_SCRIPTS)
        if (script == s.name) found = &s;
    if (found == nullptr) return nullptr;
    auto mapped = file.empty() ? nullptr : MappedFile::open(file);
    if (!mapped) {
        log().warn("no {} font was found ({}): its letters are added as they are drawn", script,
                   file.empty() ? std::string("no file") : file);
        return nullptr;
    }
    const std::uint16_t ranges[] = {found->first, found->last, 0};
    if (!has_any_glyph(mapped->bytes(), 0, ranges)) {
        log().warn("the {} font {} has none of its letters: they are added as they are drawn",
                   script, file);
        return nullptr;
    }
    auto data = std::make_shared<FontData>();
    data->path = file;
    data->file = std::move(mapped);
    data->glyphs = GlyphSet::Wanted;
    data->wanted_ranges.assign(std::begin(ranges), std::end(ranges));
    return data;
}

const std::vector<std::pair<std::string, SharedFontData>>& right_to_left_fonts() {
    static const std::vector<std::pair<std::string, SharedFontData>> fonts = [] {
        std::vector<std::pair<std::string, SharedFontData>> out;
        for (const RightToLeftScript& s : RIGHT_TO_LEFT_SCRIPTS)
            if (auto data = right_to_left_face(s.name, first_readable({s.path}, s.pattern, s.family)))
                out.emplace_back(s.name, std::move(data));
        return out;
    }();
    return fonts;
}

FontDefinitions font_definitions(std::span<const std::pair<std::string, SharedFontData>> cjk) {
    FontDefinitions d;
    // The fonts of the program, and the symbols fallback standing in for a
    // toolkit's own default fallback fonts.
    for (const auto& [name, data] : latin_fonts()) d.data.emplace(name, data);
    auto& proportional = d.families["proportional"];
    auto& monospace = d.families["monospace"];
    for (const char* name : {"inter", "symbols"})
        if (d.data.count(name)) proportional.push_back(name);
    for (const char* name : {"jetbrains", "symbols"})
        if (d.data.count(name)) monospace.push_back(name);
    // The right-to-left scripts' faces, then the CJK ones: fallbacks
    // rasterised once and copied into every family.
    std::vector<std::pair<std::string, SharedFontData>> fallbacks = right_to_left_fonts();
    fallbacks.insert(fallbacks.end(), cjk.begin(), cjk.end());
    for (const auto& [code, data] : fallbacks) {
        if (!data) continue;
        d.data[code] = data;
        proportional.push_back(code);
        monospace.push_back(code);
    }
    auto& semibold = d.families["semibold"];
    if (d.data.count("inter-semibold")) semibold.push_back("inter-semibold");
    semibold.insert(semibold.end(), proportional.begin(), proportional.end());
    return d;
}

// --- CJK fonts ---------------------------------------------------

namespace {
void add_wanted(FontDefinitions& defs);
}  // namespace

CjkFontCache CJK_FONTS;

std::vector<std::pair<std::string, SharedFontData>> CjkFontCache::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

SharedFontData load_cjk_font(std::string_view code) {
    std::lock_guard lock(CJK_FONTS.mutex_);
    for (const auto& [c, data] : CJK_FONTS.entries_)
        if (c == code) return data;
    const char* language = fontconfig_language(code);
    if (language == nullptr) return nullptr;

    std::shared_ptr<FontData> data;
    for (const auto& [file, face] : cjk_candidates(language)) {
        auto mapped = MappedFile::open(file);
        if (!mapped) continue;
        data = std::make_shared<FontData>();
        data->path = file;
        data->file = std::move(mapped);
        data->face = face;
        data->glyphs = glyphs_of(code);
        data->wanted_ranges = script_ranges(code);
        break;
    }
    if (!data) {
        log().warn("no font for the {} script was found: its text may show as boxes", code);
        return nullptr;
    }
    CJK_FONTS.entries_.emplace_back(std::string(code), data);
    return data;
}

std::vector<std::string> wanted_scripts(std::optional<std::string_view> hint, bool all_scripts) {
    std::vector<std::string> codes;
    if (hint) codes.emplace_back(*hint);
    if (all_scripts)
        for (const char* code : {"ja", "zh", "ko"})
            if (std::find(codes.begin(), codes.end(), code) == codes.end())
                codes.emplace_back(code);
    return codes;
}

void install_fonts(ks_platform::gui::Context& ctx, std::optional<std::string_view> hint,
                   bool all_scripts) {
    const std::vector<std::string> wanted = wanted_scripts(hint, all_scripts);
    std::vector<std::pair<std::string, SharedFontData>> loaded;
    for (const std::string& code : wanted)
        if (auto data = load_cjk_font(code)) loaded.emplace_back(code, std::move(data));
    {
        std::lock_guard lock(CJK_FONTS.mutex_);
        auto& e = CJK_FONTS.entries_;
        e.erase(std::remove_if(e.begin(), e.end(),
                               [&](const auto& entry) {
                                   return std::find(wanted.begin(), wanted.end(), entry.first) ==
                                          wanted.end();
                               }),
                e.end());
    }
    FontDefinitions defs = font_definitions(loaded);
    add_wanted(defs);
    install_definitions(ctx, defs);
}

// --- glyphs on demand -------------------------------------------

std::optional<std::pair<std::string, std::uint32_t>> font_covering(char32_t c) {
    std::optional<std::pair<std::string, std::uint32_t>> found;
    FcPattern* pat = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, static_cast<FcChar32>(c));
    FcPatternAddCharSet(pat, FC_CHARSET, wanted);
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
    if (set != nullptr) {
        for (int i = 0; i < set->nfont && !found; ++i) {
            FcPattern* font = set->fonts[i];
            FcCharSet* has = nullptr;
            FcChar8* file = nullptr;
            FcChar8* format = nullptr;
            FcBool scalable = FcFalse;
            int index = 0;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
                !FcCharSetHasChar(has, static_cast<FcChar32>(c)))
                continue;
            if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable)
                continue;
            // What the atlas can read: TrueType and OpenType outlines.
            if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
                (std::strcmp(reinterpret_cast<const char*>(format), "TrueType") != 0 &&
                 std::strcmp(reinterpret_cast<const char*>(format), "CFF") != 0))
                continue;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
            if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            found.emplace(reinterpret_cast<const char*>(file),
                          static_cast<std::uint32_t>(index) & 0xFFFFu);
        }
        FcFontSetDestroy(set);
    }
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pat);
    return found;
}

namespace {

// The glyphs asked for so far, by the font that has them.
using WantedFonts = std::map<std::pair<std::string, std::uint32_t>, std::vector<char32_t>>;
WantedFonts& wanted_fonts() {
    static WantedFonts fonts;
    return fonts;
}

std::size_t wanted_count() {
    std::size_t n = 0;
    for (const auto& [font, chars] : wanted_fonts()) n += chars.size();
    return n;
}

std::vector<std::uint16_t> ranges_for(std::vector<char32_t> chars) {
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    std::vector<std::uint16_t> ranges;
    for (std::size_t i = 0; i < chars.size();) {
        std::size_t j = i;
        while (j + 1 < chars.size() && chars[j + 1] == chars[j] + 1) ++j;
        ranges.push_back(static_cast<std::uint16_t>(chars[i]));
        ranges.push_back(static_cast<std::uint16_t>(chars[j]));
        i = j + 1;
    }
    ranges.push_back(0);
    return ranges;
}

// Adds the wanted fonts, each with its glyphs, to every family of `defs`
// after the fonts they have.
void add_wanted(FontDefinitions& defs) {
    for (const auto& [font, chars] : wanted_fonts()) {
        auto file = mapped_font(font.first);
        if (!file) continue;
        auto data = std::make_shared<FontData>();
        data->path = font.first;
        data->face = font.second;
        data->glyphs = GlyphSet::Wanted;
        data->file = std::move(file);
        data->wanted_ranges = ranges_for(chars);
        const std::string name = "wanted:" + font.first + "#" + std::to_string(font.second);
        const bool fresh = defs.data.find(name) == defs.data.end();
        defs.data[name] = std::move(data);
        if (fresh)
            for (const char* family : {"proportional", "monospace", "semibold"})
                defs.families[family].push_back(name);
    }
}

}  // namespace

void forget_wanted_glyphs() { wanted_fonts().clear(); }

// --- the atlas ---------------------------------------------------

namespace {

// ImGui's tables of the CJK scripts' glyphs, asked of an atlas of their own
// rather than of the current context's, so that a script's font can be
// prepared before any context exists or on another thread. Each table is
// copied once.
std::vector<ImWchar> copied_ranges(const ImWchar* ranges) {
    std::vector<ImWchar> out;
    for (; ranges[0] != 0; ranges += 2) out.insert(out.end(), {ranges[0], ranges[1]});
    out.push_back(0);
    return out;
}

const ImWchar* cjk_ranges(GlyphSet set) {
    static const std::vector<ImWchar> japanese = copied_ranges(ImFontAtlas().GetGlyphRangesJapanese());
    static const std::vector<ImWchar> chinese =
        copied_ranges(ImFontAtlas().GetGlyphRangesChineseSimplifiedCommon());
    static const std::vector<ImWchar> korean = copied_ranges(ImFontAtlas().GetGlyphRangesKorean());
    switch (set) {
        case GlyphSet::Japanese: return japanese.data();
        case GlyphSet::Chinese: return chinese.data();
        default: return korean.data();
    }
}

const ImWchar* ranges_of(GlyphSet set) {
    // What the program's text fonts are asked for (a glyph a font lacks is
    // simply not added).
    static const ImWchar TEXT[] = {
        0x0020, 0x024F,  // Latin, Latin-1, Latin Extended A and B
        0x0250, 0x036F,  // IPA, spacing modifiers, combining marks
        0x0370, 0x03FF,  // Greek
        0x0400, 0x052F,  // Cyrillic
        0x1E00, 0x1EFF,  // Latin Extended Additional
        0x2000, 0x206F,  // punctuation
        0x2070, 0x20CF,  // super- and subscripts, currency
        0x2100, 0x218F,  // letterlike, number forms
        0x2190, 0x21FF,  // arrows
        0x2200, 0x22FF,  // mathematical operators
        0x2300, 0x23FF,  // technical
        0x25A0, 0x25FF,  // geometric shapes
        0x2600, 0x26FF,  // symbols
        0x2700, 0x27BF,  // dingbats
        0xFFFD, 0xFFFD,  // the replacement character
        0,
    };
    // The symbols fallback fills only the symbol blocks.
    static const ImWchar SYMBOLS[] = {
        0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x25A0, 0x25FF,
        0x2600, 0x26FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0,
    };
    switch (set) {
        case GlyphSet::Text:
            return TEXT;
        case GlyphSet::Symbols:
            return SYMBOLS;
        case GlyphSet::Japanese:
        case GlyphSet::Chinese:
        case GlyphSet::Korean:
            return cjk_ranges(set);
        case GlyphSet::Wanted:
            break;
    }
    return TEXT;
}

// Rasterised at the CJK sizes and copied into every family.
bool is_cjk(const FontData& data) {
    return data.glyphs == GlyphSet::Japanese || data.glyphs == GlyphSet::Chinese ||
           data.glyphs == GlyphSet::Korean || data.glyphs == GlyphSet::Wanted;
}

FontDefinitions& installed() {
    static FontDefinitions defs;
    return defs;
}

// The glyphs the atlas asks of a font.
const ImWchar* glyph_ranges(const FontData& data) {
    static_assert(sizeof(ImWchar) == sizeof(std::uint16_t));
    if (data.glyphs == GlyphSet::Wanted || !data.wanted_ranges.empty())
        return data.wanted_ranges.empty()
                   ? nullptr
                   : reinterpret_cast<const ImWchar*>(data.wanted_ranges.data());
    return ranges_of(data.glyphs);
}

// Whether the atlas may take a font: one that yields none of the glyphs
// asked of it is never set up by ImGui's build (no atlas, no metrics), and
// the glyphs added to it after the build, or the fonts merged into it,
// would write through that missing atlas.
bool yields_glyphs(const FontData& data) {
    return has_any_glyph(data.contents(), data.face, glyph_ranges(data));
}

ImFontConfig config_for(const FontData& data, float pixels, bool merge) {
    ImFontConfig cfg;
    const std::span<const std::uint8_t> contents = data.contents();
    cfg.FontData = const_cast<std::uint8_t*>(contents.data());
    cfg.FontDataSize = static_cast<int>(contents.size());
    cfg.FontDataOwnedByAtlas = false;
    cfg.FontNo = static_cast<int>(data.face);
    cfg.SizePixels = pixels;
    cfg.MergeMode = merge;
    cfg.GlyphRanges = glyph_ranges(data);
    // Horizontal oversampling keeps small text sharp at fractional
    // positions; large and CJK glyphs do without.
    cfg.OversampleH = is_cjk(data) || pixels >= 17.0f ? 1 : 2;
    cfg.OversampleV = 1;
    return cfg;
}

// Copies the glyphs `to` lacks from `from`. `y` maps a glyph's vertical
// position in `from` (from the line's top) to one in `to`.
template <typename MapY>
void copy_missing_glyphs(const ImFont& from, ImFont& to, float scale, MapY y) {
    for (const ImFontGlyph& g : from.Glyphs) {
        const auto c = static_cast<ImWchar>(g.Codepoint);
        if (to.FindGlyphNoFallback(c) != nullptr) continue;
        to.AddGlyph(nullptr, c, g.X0 * scale, y(g.Y0), g.X1 * scale, y(g.Y1), g.U0, g.V0, g.U1,
                    g.V1, g.AdvanceX * scale);
    }
    // A character the font lacks is drawn as the replacement character
    // "�", a box that shows (and that the boxed-glyph count finds), once
    // the font has it: a font whose own file lacks it (Inter SemiBold) fell
    // back to '?', which reads as a question mark.
    to.FallbackChar = static_cast<ImWchar>(IM_UNICODE_CODEPOINT_INVALID);
    to.BuildLookupTable();
}

// Text fonts of one size share a baseline (as ImGui's merged fonts do).
void copy_on_baseline(const ImFont& from, ImFont& to) {
    const float shift = std::round(to.Ascent) - std::round(from.Ascent);
    copy_missing_glyphs(from, to, 1.0f, [&](float v) { return v + shift; });
}

// A family's font at one baked size, and the size in points.
struct SizedFont {
    ImFont* font = nullptr;
    float size = 0.0f;
    // Its family's em over Inter's at one size (JetBrains Mono's line is
    // taller): fallback glyphs, rasterised at Inter's em, are drawn at the
    // family's.
    float em = 1.0f;
};

// The fallback size (an index of FALLBACK_SIZES) a font of `size` points
// draws fallback glyphs from: the smallest at least as large, else the
// largest, drawn scaled.
std::size_t fallback_source(float size) {
    for (std::size_t i = 0; i < FALLBACK_SIZES.size(); ++i)
        if (FALLBACK_SIZES[i] >= size) return i;
    return FALLBACK_SIZES.size() - 1;
}

// Where glyphs added after the build go: blocks of the atlas kept empty,
// filled row by row; and every family's font at every size. The atlas's
// glyphs are ImGui's to draw only between frames, so all of it is the UI
// thread's.
struct AtlasRoom {
    struct Block {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    float pixels_per_point = 0.0f;
    std::vector<SizedFont> fonts;
    std::vector<Block> blocks;
    std::size_t block = 0;
    int x = 1;
    int y = 1;
    int row = 0;

    // A free place for a bitmap, one pixel clear of its neighbours and of
    // the block's edges (ImGui's own glyphs lie against them).
    std::optional<std::pair<int, int>> place(int width, int height) {
        for (; block < blocks.size(); ++block, x = 1, y = 1, row = 0) {
            const Block& b = blocks[block];
            if (width + 2 > b.width || height + 2 > b.height) continue;
            if (x + width + 1 > b.width) {
                x = 1;
                y += row + 1;
                row = 0;
            }
            if (y + height + 1 > b.height) continue;
            const std::pair<int, int> at{b.x + x, b.y + y};
            x += width + 1;
            row = std::max(row, height);
            return at;
        }
        return std::nullopt;
    }
};

// The room of the atlas of `ctx`, when the program built it.
AtlasRoom* atlas_room(ks_platform::gui::Context& ctx) {
    return static_cast<AtlasRoom*>(ctx.atlas_extra().get());
}

// The room kept: blocks of 256 × 256 pixels for as many more characters
// as were added so far, 512 at least, within MAX_ADDED_GLYPHS, at about
// 680 square pixels a character (at both fallback sizes, with the gaps of
// its rows) at one pixel per point. Growing with what was added, a session
// that brings thousands of characters builds the atlas again a few times,
// not once every 512.
constexpr int ROOM_BLOCK = 256;
int room_blocks(float pixels_per_point, std::size_t added) {
    const std::size_t chars = std::min(std::max<std::size_t>(added, 512),
                                       MAX_ADDED_GLYPHS - std::min(added, MAX_ADDED_GLYPHS));
    const float per_point = std::max(1.0f, pixels_per_point);
    const float area = static_cast<float>(chars) * 680.0f * per_point * per_point;
    return static_cast<int>(std::ceil(area / static_cast<float>(ROOM_BLOCK * ROOM_BLOCK)));
}

// A fallback glyph in `to`, a font of `size` points, on its baseline, from
// its bitmap at fallback size `source` (its place in the atlas given in
// texels).
void add_fallback_glyph(const SizedFont& to_font, std::size_t source, ImWchar c,
                        const GlyphBitmap& b, std::pair<int, int> at) {
    ImFont& to = *to_font.font;
    const ImFontAtlas& atlas = *to.ContainerAtlas;
    const float scale = to_font.size * to_font.em / FALLBACK_SIZES[source];
    const float top = std::round(to.Ascent) + static_cast<float>(b.y0) * scale;
    const float u0 = static_cast<float>(at.first) * atlas.TexUvScale.x;
    const float v0 = static_cast<float>(at.second) * atlas.TexUvScale.y;
    const float u1 = static_cast<float>(at.first + b.width) * atlas.TexUvScale.x;
    const float v1 = static_cast<float>(at.second + b.height) * atlas.TexUvScale.y;
    to.AddGlyph(nullptr, c, static_cast<float>(b.x0) * scale, top,
                static_cast<float>(b.x0 + b.width) * scale,
                top + static_cast<float>(b.height) * scale, u0, v0, u1, v1, b.advance * scale);
}

// Where atlases are kept between runs, and how.
struct AtlasKeeping {
    std::optional<std::filesystem::path> folder;
    bool write_new = true;
    AtlasSource last = AtlasSource::Built;
};
AtlasKeeping& keeping() {
    static AtlasKeeping k;
    return k;
}

// What an atlas is made from, as the key of the file it is kept in: the
// program (its own file's stamp: a new build may bake differently), the
// atlas's layout, the density, and every font by file stamp, face and the
// glyphs asked of it, and the families.
std::string atlas_key(const FontDefinitions& definitions,
                      const std::map<std::string, const FontData*>& usable, float ppp,
                      int room) {
    std::string key = "kestruneplayer atlas 1\n";
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    key += "program " + (ec ? std::string("unknown") : self.string() + " " + file_stamp(self)) + "\n";
    char line[160];
    std::snprintf(line, sizeof line, "imgui %d glyph %zu ppp %a room %d\n", IMGUI_VERSION_NUM,
                  sizeof(ImFontGlyph), static_cast<double>(ppp), room);
    key += line;
    for (float size : BAKED_SIZES) key += std::to_string(size) + " ";
    for (float size : FALLBACK_SIZES) key += std::to_string(size) + " ";
    key += "\n";
    for (const auto& [name, data] : usable) {
        key += "font " + name + " " + data->path + " " + file_stamp(data->path) + " face " +
               std::to_string(data->face) + " set " +
               std::to_string(static_cast<int>(data->glyphs)) + " ranges";
        for (const std::uint16_t r : data->wanted_ranges) key += " " + std::to_string(r);
        key += "\n";
    }
    for (const auto& [family, names] : definitions.families) {
        key += "family " + family;
        for (const std::string& name : names) key += " " + name;
        key += "\n";
    }
    return key;
}

// Hands the built atlas to the context: the families, the room for glyphs
// added later, the default font and scale.
void take_atlas(ks_platform::gui::Context& ctx, ImFontAtlas& atlas, const KeptAtlas& layout) {
    namespace gui = ks_platform::gui;
    ImGuiIO& io = ImGui::GetIO();
    auto made = std::make_shared<AtlasRoom>();
    AtlasRoom& room = *made;
    ctx.atlas_extra() = made;
    room.pixels_per_point = layout.pixels_per_point;
    for (const KeptBlock& b : layout.blocks) room.blocks.push_back({b.x, b.y, b.width, b.height});
    for (const KeptFamily& f : layout.families) {
        std::vector<gui::BakedFont> sizes;
        for (const KeptSize& s : f.sizes) {
            ImFont* font = atlas.Fonts[static_cast<int>(s.font)];
            sizes.push_back({s.size, font});
            room.fonts.push_back({font, s.size, f.em});
        }
        ctx.set_font_family(f.name, std::move(sizes));
    }
    io.FontDefault = layout.body >= 0 ? atlas.Fonts[layout.body] : nullptr;
    io.FontGlobalScale = 1.0f / layout.pixels_per_point;
}

void build_atlas(ks_platform::gui::Context& ctx, const FontDefinitions& definitions) {
    namespace gui = ks_platform::gui;
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas& atlas = *io.Fonts;
    ctx.clear_font_families();
    const float ppp = ctx.pixels_per_point();
    // Fonts that yield no glyph are left out, as if their files were missing.
    std::map<std::string, const FontData*> usable;
    for (const auto& [name, data] : definitions.data) {
        if (!data) continue;
        if (yields_glyphs(*data))
            usable.emplace(name, data.get());
        else
            log().warn("the font {} has none of the glyphs asked of it: it is left out",
                       data->path);
    }
    auto data_of = [&](const std::string& name) -> const FontData* {
        const auto it = usable.find(name);
        return it == usable.end() ? nullptr : it->second;
    };

    // The atlas a previous run built from the same fonts, when it was kept.
    AtlasKeeping& keep = keeping();
    const int room_count = room_blocks(ppp, wanted_count());
    std::string key;
    if (keep.folder) {
        key = atlas_key(definitions, usable, ppp, room_count);
        if (auto kept = read_kept_atlas(*keep.folder, key)) {
            restore_atlas(*kept, atlas);
            take_atlas(ctx, atlas, *kept);
            keep.last = AtlasSource::Kept;
            return;
        }
    }
    keep.last = AtlasSource::Built;
    atlas.Clear();
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    // Every family at every baked size: its first font, with the other
    // text and symbol fonts of the proportional family merged into the
    // proportional one. After the build the other families get the
    // proportional glyphs they lack, and every family the fallback (CJK
    // and on-demand) glyphs, rasterised at two sizes only, so that a glyph
    // is rasterised once per size rather than once per family and size.
    std::map<std::string, std::vector<gui::BakedFont>> families;
    std::map<std::string, float> family_em;
    for (const auto& [family, names] : definitions.families) {
        for (const std::string& name : names)
            if (const FontData* d = data_of(name); d != nullptr && !is_cjk(*d)) {
                if (const auto line = line_em(d->contents(), d->face))
                    family_em[family] = 1.0f / *line / fallback_em_pixels(1.0f, 1.0f);
                break;
            }
        for (float size : BAKED_SIZES) {
            ImFont* font = nullptr;
            for (const std::string& name : names) {
                const FontData* d = data_of(name);
                if (d == nullptr || is_cjk(*d)) continue;
                if (font != nullptr && family != "proportional") break;
                ImFontConfig cfg = config_for(*d, size * ppp, font != nullptr);
                std::snprintf(cfg.Name, sizeof cfg.Name, "%s %s %.1fpx", family.c_str(),
                              name.c_str(), size * ppp);
                ImFont* added = atlas.AddFont(&cfg);
                if (font == nullptr) font = added;
            }
            if (font != nullptr) families[family].push_back({size, font});
        }
    }

    // The fallback fonts in the proportional family's order, merged into
    // one font per fallback size. Each is sized so that its em is Inter's
    // (ImGui sizes a font by its line, and a CJK font's line is taller than
    // Inter's: sized by it, a CJK em was 0.84 of Inter's and its text looked
    // a size smaller than the Latin beside it), and every glyph stands on
    // Inter's baseline, where the fonts' designers put it against Latin
    // text: an ideograph's ink then spans the capitals' height and a little
    // more on either side.
    std::vector<const FontData*> cjk;
    if (const auto it = definitions.families.find("proportional"); it != definitions.families.end())
        for (const std::string& name : it->second)
            if (const FontData* d = data_of(name); d != nullptr && is_cjk(*d)) cjk.push_back(d);
    std::vector<gui::BakedFont> cjk_fonts;
    for (float size :
         cjk.empty() ? std::span<const float>() : std::span<const float>(FALLBACK_SIZES)) {
        const float em = fallback_em_pixels(size, ppp);
        ImFont* font = nullptr;
        for (const FontData* d : cjk) {
            ImFontConfig cfg = config_for(*d, em * line_em(d->contents(), d->face).value_or(1.0f),
                                          font != nullptr);
            std::snprintf(cfg.Name, sizeof cfg.Name, "cjk %.1fpx", size * ppp);
            ImFont* added = atlas.AddFont(&cfg);
            if (font == nullptr) font = added;
        }
        cjk_fonts.push_back({size, font});
    }
    if (atlas.Fonts.empty()) atlas.AddFontDefault();
    // Room for glyphs added later without a new build.
    std::vector<int> room_rects;
    for (int i = 0; i < room_count; ++i)
        room_rects.push_back(atlas.AddCustomRectRegular(ROOM_BLOCK, ROOM_BLOCK));
    atlas.Build();

    const auto& proportional = families["proportional"];
    for (auto& [family, sizes] : families) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            ImFont& font = *sizes[i].font;
            if (family != "proportional" && i < proportional.size())
                copy_on_baseline(*proportional[i].font, font);
            if (cjk_fonts.empty()) continue;
            const float em_size = sizes[i].size * family_em.try_emplace(family, 1.0f).first->second;
            const gui::BakedFont& source = cjk_fonts[fallback_source(em_size)];
            const float scale = em_size / source.size;
            const float from = std::round(source.font->Ascent);
            const float to = std::round(font.Ascent);
            copy_missing_glyphs(*source.font, font, scale,
                                [&](float v) { return (v - from) * scale + to; });
        }
    }
    // The bidirectional controls (embeddings, overrides, isolates) are
    // invisible format characters: a font that has no glyph of its own for
    // them draws nothing and moves on, rather than a box. (Where they take
    // effect is the text's reading order, not its glyphs.)
    for (ImFont* font : atlas.Fonts) {
        bool added = false;
        for (const ImWchar c : {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069})
            if (font->FindGlyphNoFallback(c) == nullptr) {
                font->AddGlyph(nullptr, c, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
                added = true;
            }
        if (added) font->BuildLookupTable();
    }
    // Each font's "�" under its low code point, so that its glyph index ends
    // with its other glyphs.
    for (ImFont* font : atlas.Fonts) gui::index_replacement_low(*font);
    // What the context takes, by the fonts' places in the atlas.
    const auto index_of = [&](const ImFont* font) {
        for (int i = 0; i < atlas.Fonts.Size; ++i)
            if (atlas.Fonts[i] == font) return static_cast<std::uint32_t>(i);
        return 0u;
    };
    KeptAtlas layout;
    layout.pixels_per_point = ppp;
    for (const int id : room_rects)
        if (const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(id);
            r != nullptr && r->IsPacked())
            layout.blocks.push_back({r->X, r->Y, r->Width, r->Height});
    for (const auto& [family, sizes] : families) {
        KeptFamily f{family, family_em.try_emplace(family, 1.0f).first->second, {}};
        for (const gui::BakedFont& b : sizes) f.sizes.push_back({b.size, index_of(b.font)});
        layout.families.push_back(std::move(f));
    }
    for (const gui::BakedFont& b : proportional)
        if (b.size == BODY_SIZE) layout.body = static_cast<std::int32_t>(index_of(b.font));
    // The atlas copied the font files for every font it made (megabytes
    // for five sizes of four files); the fonts draw without them, and a
    // new atlas is made again from the definitions, which keep the files
    // mapped. Until then their pages are the file cache's, not ours.
    atlas.ClearInputData();
    for (const auto& [name, data] : definitions.data)
        if (data && data->file) data->file->forget_pages();
    take_atlas(ctx, atlas, layout);

    // Kept for the next start.
    if (keep.folder && keep.write_new) {
        KeptAtlas whole = keep_atlas(atlas);
        whole.families = std::move(layout.families);
        whole.blocks = std::move(layout.blocks);
        whole.pixels_per_point = layout.pixels_per_point;
        whole.body = layout.body;
        write_kept_atlas(*keep.folder, key, encode_atlas(whole, key));
    }
}


}  // namespace

const FontDefinitions& installed_definitions() {
    return installed();
}

void keep_atlases_in(std::optional<std::filesystem::path> folder, bool write_new) {
    keeping().folder = std::move(folder);
    keeping().write_new = write_new;
}

AtlasSource last_atlas_source() { return keeping().last; }

// --- glyphs added to the atlas ------------------------------------

GlyphRequest glyph_request(const ks_platform::gui::Context& ctx, std::vector<char32_t> chars) {
    GlyphRequest request;
    request.chars = std::move(chars);
    request.pixels_per_point = ctx.pixels_per_point();
    const FontDefinitions& defs = installed_definitions();
    if (const auto it = defs.families.find("proportional"); it != defs.families.end())
        for (const std::string& name : it->second)
            if (const auto d = defs.data.find(name); d != defs.data.end() && d->second &&
                                                     d->second->glyphs != GlyphSet::Wanted &&
                                                     is_cjk(*d->second))
                request.preferred.push_back(d->second);
    return request;
}

bool add_glyphs(ks_platform::gui::Context& ctx, const GlyphBatch& batch) {
    static const auto& log_glyphs = ks_core::logging::module<"kestruneplayer::glyphs">();
    static bool limit_logged = false;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ctx.make_current();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // Every family holds the same fallback glyphs: one font tells what the
    // atlas lacks. (An atlas the program did not build takes none.)
    AtlasRoom* room_kept = atlas_room(ctx);
    if (room_kept == nullptr || room_kept->fonts.empty()) {
        ImGui::SetCurrentContext(previous);
        return false;
    }
    AtlasRoom& room = *room_kept;
    const ImFont* probe = room.fonts.front().font;
    std::size_t wanted = wanted_count();
    struct Added {
        const FontGlyphs* font;
        std::size_t index;
        std::array<std::pair<int, int>, FALLBACK_SIZES.size()> at{};
    };
    std::vector<Added> added;
    for (const FontGlyphs& f : batch.fonts)
        for (std::size_t i = 0; i < f.chars.size(); ++i) {
            const char32_t c = f.chars[i];
            if (probe->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr) continue;
            const auto known = wanted_fonts().find({f.path, f.face});
            if (known == wanted_fonts().end() ||
                std::find(known->second.begin(), known->second.end(), c) == known->second.end()) {
                if (wanted >= MAX_ADDED_GLYPHS) {
                    if (!std::exchange(limit_logged, true))
                        log_glyphs.warn(
                            "{} characters were added to the fonts: later ones show as boxes",
                            MAX_ADDED_GLYPHS);
                    continue;
                }
                wanted_fonts()[{f.path, f.face}].push_back(c);
                ++wanted;
            }
            added.push_back({&f, i});
        }
    // Each bitmap in the room kept free; without room (or for another
    // density) a new atlas with every glyph wanted so far.
    bool fits = room.pixels_per_point == batch.pixels_per_point;
    for (Added& a : added)
        for (std::size_t s = 0; s < FALLBACK_SIZES.size() && fits; ++s) {
            const GlyphBitmap& b = a.font->bitmaps[a.index][s];
            if (b.alpha.empty()) continue;  // a space: no ink
            const auto at = room.place(b.width, b.height);
            fits = at.has_value();
            if (at) a.at[s] = *at;
        }
    if (!added.empty() && !fits) {
        log_glyphs.debug("the font atlas is built again for {} characters added on demand",
                         added.size());
        FontDefinitions defs = installed_definitions();
        add_wanted(defs);
        install_definitions(ctx, defs);
        ImGui::SetCurrentContext(previous);
        return true;
    }
    for (const Added& a : added) {
        const auto c = static_cast<ImWchar>(a.font->chars[a.index]);
        const auto& bitmaps = a.font->bitmaps[a.index];
        for (std::size_t s = 0; s < FALLBACK_SIZES.size(); ++s) {
            const GlyphBitmap& b = bitmaps[s];
            if (b.alpha.empty()) continue;
            // Into the atlas's own copy of its pixels while it has one, and
            // into the texture the window made of it.
            const auto [x, y] = a.at[s];
            for (int row = 0; row < b.height; ++row) {
                const std::uint8_t* from = b.alpha.data() + static_cast<std::size_t>(row) * b.width;
                const std::size_t to = static_cast<std::size_t>(y + row) * atlas.TexWidth + x;
                if (atlas.TexPixelsAlpha8 != nullptr)
                    std::copy_n(from, b.width, atlas.TexPixelsAlpha8 + to);
                if (atlas.TexPixelsRGBA32 != nullptr)
                    for (int col = 0; col < b.width; ++col)
                        atlas.TexPixelsRGBA32[to + col] = IM_COL32(255, 255, 255, from[col]);
            }
            ctx.add_atlas_patch({x, y, b.width, b.height, b.alpha});
        }
        for (const SizedFont& f : room.fonts) {
            if (f.font->FindGlyphNoFallback(c) != nullptr) continue;
            const std::size_t source = fallback_source(f.size * f.em);
            add_fallback_glyph(f, source, c, bitmaps[source], a.at[source]);
        }
    }
    if (!added.empty())
        for (const SizedFont& f : room.fonts) f.font->BuildLookupTable();
    ImGui::SetCurrentContext(previous);
    return !added.empty();
}

bool add_missing_glyphs(ks_platform::gui::Context& ctx) {
    std::vector<char32_t> missing = ctx.take_missing_glyphs();
    if (missing.empty()) return false;
    auto batch =
        std::make_shared<GlyphBatch>(rasterise_glyphs(glyph_request(ctx, std::move(missing))));
    if (batch->fonts.empty()) return false;
    ctx.run_between_frames([&ctx, batch] { add_glyphs(ctx, *batch); });
    return true;
}

void install_definitions(ks_platform::gui::Context& ctx, const FontDefinitions& definitions) {
    // The atlas must not change while ImGui draws a frame with it.
    ctx.run_between_frames([&ctx, definitions] {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ctx.make_current();
        build_atlas(ctx, definitions);
        installed() = definitions;
        ctx.fonts_changed();
        ImGui::SetCurrentContext(previous);
    });
}

}  // namespace kestruneplayer::ui::theme
