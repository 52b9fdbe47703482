// Fonts: the metrics reader on the installed fonts and on made-up files,
// the font definitions and families, the CJK cache and the atlas that
// install_fonts builds.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/kept_atlas.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "platform/gui/painter.hpp"

namespace theme = kestruneplayer::ui::theme;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put16(Bytes& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<int>(v >> 16));
    put16(b, at + 2, static_cast<int>(v & 0xFFFF));
}

// A font with only the tables the metrics need.
struct FakeFont {
    int units = 1000;
    int hhea_ascent = 800, hhea_descent = -200, hhea_gap = 90;
    bool os2 = true;
    std::uint32_t os2_length = 96;
    bool typo_bit = true;
    int typo_ascent = 900, typo_descent = -300, typo_gap = 0;
    bool hhea = true;

    // The table directory at `base` and the tables after it.
    Bytes build(std::uint32_t base = 0) const {
        std::vector<std::pair<const char*, Bytes>> tables;
        Bytes head(54, 0);
        put16(head, 18, units);
        tables.emplace_back("head", head);
        if (hhea) {
            Bytes t(36, 0);
            put16(t, 4, hhea_ascent);
            put16(t, 6, hhea_descent);
            put16(t, 8, hhea_gap);
            tables.emplace_back("hhea", t);
        }
        if (os2) {
            Bytes t(std::max<std::uint32_t>(os2_length, 74), 0);
            put16(t, 62, typo_bit ? 0x80 : 0x40);
            put16(t, 68, typo_ascent);
            put16(t, 70, typo_descent);
            put16(t, 72, typo_gap);
            t.resize(os2_length);
            tables.emplace_back("OS/2", t);
        }
        Bytes out(12 + 16 * tables.size(), 0);
        put16(out, 4, static_cast<int>(tables.size()));
        for (std::size_t i = 0; i < tables.size(); ++i) {
            const std::size_t rec = 12 + 16 * i;
            std::copy(tables[i].first, tables[i].first + 4, out.begin() + static_cast<long>(rec));
            put32(out, rec + 8, static_cast<std::uint32_t>(base + out.size()));
            put32(out, rec + 12, static_cast<std::uint32_t>(tables[i].second.size()));
            out.insert(out.end(), tables[i].second.begin(), tables[i].second.end());
        }
        return out;
    }
};

// A collection that says it holds `count` faces but lists `listed`
// offsets, all of which lead to a good face.
Bytes collection(std::uint32_t count, std::uint32_t listed) {
    const std::uint32_t base = 12 + 4 * listed;
    Bytes out(base, 0);
    std::copy_n("ttcf", 4, out.begin());
    put16(out, 4, 1);
    put32(out, 8, count);
    for (std::uint32_t i = 0; i < listed; ++i) put32(out, 12 + 4 * i, base);
    const Bytes face = FakeFont{}.build(base);
    out.insert(out.end(), face.begin(), face.end());
    return out;
}

const char* const INTER = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
const char* const INTER_SEMIBOLD = "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf";
const char* const JETBRAINS = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
const char* const NOTO_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

}  // namespace

TEST(FontMetrics, InstalledFonts) {
    // Debian's Inter 4.0 beta has 2816 units to the em (ascent 2728,
    // descent -680, no gap, typographic metrics); JetBrains Mono 2.242 has
    // 1000 (1020, -300, 0).
    struct Case {
        const char* path;
        float ascent;
        float line;
    };
    const Case cases[] = {
        {INTER, 2728.0f / 2816.0f, 3408.0f / 2816.0f},
        {INTER_SEMIBOLD, 2728.0f / 2816.0f, 3408.0f / 2816.0f},
        {JETBRAINS, 1.02f, 1.32f},
    };
    for (const auto& c : cases) {
        const Bytes bytes = read_file(c.path);
        ASSERT_FALSE(bytes.empty()) << c.path;
        const auto m = theme::font_metrics(bytes, 0);
        ASSERT_TRUE(m) << c.path;
        EXPECT_FLOAT_EQ(m->ascent, c.ascent) << c.path;
        EXPECT_FLOAT_EQ(m->line_height, c.line) << c.path;
        EXPECT_GT(m->ascent, 0.8f);
        EXPECT_LT(m->ascent, m->line_height);
        EXPECT_LT(m->line_height, 1.6f);
        // A file that is not a collection ignores the face index.
        EXPECT_TRUE(theme::font_metrics(bytes, 5));
    }
}

TEST(FontMetrics, CollectionFacesWithinTheCountOnly) {
    const Bytes noto = read_file(NOTO_CJK);
    ASSERT_FALSE(noto.empty());
    for (std::uint32_t face : {0u, 9u}) {
        const auto m = theme::font_metrics(noto, face);
        ASSERT_TRUE(m) << face;
        EXPECT_FLOAT_EQ(m->ascent, 1.16f);
        EXPECT_FLOAT_EQ(m->line_height, 1.448f);
    }
    EXPECT_FALSE(theme::font_metrics(noto, 10));  // the file holds ten faces
    EXPECT_FALSE(theme::font_metrics(noto, 0xFFFFFFFFu));

    // Offsets past the stated count are never read, even when they would
    // lead to a good face.
    const Bytes ttc = collection(1, 3);
    EXPECT_TRUE(theme::font_metrics(ttc, 0));
    EXPECT_FALSE(theme::font_metrics(ttc, 1));
    EXPECT_FALSE(theme::font_metrics(ttc, 2));
    EXPECT_FALSE(theme::font_metrics(collection(0, 1), 0));
}

TEST(FontMetrics, MadeUpFiles) {
    struct Case {
        const char* what;
        FakeFont font;
        std::optional<theme::FontMetrics> want;
    };
    FakeFont typo;
    FakeFont hhea_only;
    hhea_only.os2 = false;
    FakeFont bit_clear;
    bit_clear.typo_bit = false;
    FakeFont short_os2;
    short_os2.os2_length = 63;
    FakeFont os2_without_typo;
    os2_without_typo.os2_length = 70;  // enough for fsSelection, not for the typo values
    FakeFont os2_70_bit_clear = os2_without_typo;
    os2_70_bit_clear.typo_bit = false;
    FakeFont no_units;
    no_units.units = 0;
    FakeFont no_hhea;
    no_hhea.hhea = false;
    const Case cases[] = {
        {"typographic metrics", typo, theme::FontMetrics{0.9f, 1.2f}},
        {"no OS/2: hhea", hhea_only, theme::FontMetrics{0.8f, 1.09f}},
        {"typo bit clear: hhea", bit_clear, theme::FontMetrics{0.8f, 1.09f}},
        {"OS/2 shorter than 64 bytes", short_os2, std::nullopt},
        {"typo bit set, OS/2 shorter than 74", os2_without_typo, std::nullopt},
        {"typo bit clear, OS/2 of 70 bytes", os2_70_bit_clear, theme::FontMetrics{0.8f, 1.09f}},
        {"units per em 0", no_units, std::nullopt},
        {"no hhea", no_hhea, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto m = theme::font_metrics(c.font.build(), 0);
        ASSERT_EQ(m.has_value(), c.want.has_value()) << c.what;
        if (m) {
            EXPECT_FLOAT_EQ(m->ascent, c.want->ascent) << c.what;
            EXPECT_FLOAT_EQ(m->line_height, c.want->line_height) << c.what;
        }
    }
}

TEST(FontMetrics, CutShortFilesNeverReadPastTheEnd) {
    // The made-up face: a directory of three tables (60 bytes), head (54),
    // hhea (36), OS/2 whose typographic values end 74 bytes in: the last
    // byte read is byte 223. Anything shorter fails; longer cuts read the same.
    const Bytes good = FakeFont{}.build();
    const auto full = theme::font_metrics(good, 0);
    ASSERT_TRUE(full);
    for (std::size_t n = 0; n <= good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        const auto m = theme::font_metrics(cut, 0);
        EXPECT_EQ(m.has_value(), n >= 224) << n;
        if (m) {
            EXPECT_EQ(m->line_height, full->line_height);
        }
    }
    // The same behind a collection header of two faces (20 bytes).
    const Bytes ttc = collection(2, 2);
    for (std::size_t n = 0; n <= ttc.size(); ++n) {
        const Bytes cut(ttc.begin(), ttc.begin() + static_cast<long>(n));
        EXPECT_EQ(theme::font_metrics(cut, 1).has_value(), n >= 244) << n;
    }
}

TEST(Fonts, DefinitionsWithoutCjk) {
    const auto d = theme::font_definitions({});
    using Names = std::vector<std::string>;
    EXPECT_EQ(d.families.at("proportional"), (Names{"inter", "symbols", "hebrew", "arabic"}));
    EXPECT_EQ(d.families.at("monospace"), (Names{"jetbrains", "symbols", "hebrew", "arabic"}));
    EXPECT_EQ(d.families.at("semibold"),
              (Names{"inter-semibold", "inter", "symbols", "hebrew", "arabic"}));
    for (const char* name : {"inter", "inter-semibold", "jetbrains", "symbols"}) {
        ASSERT_TRUE(d.data.count(name)) << name;
        EXPECT_EQ(d.data.at(name)->face, 0u);
    }
}

TEST(Fonts, CjkFontsGoAtTheEndOfEveryFamilyInOrder) {
    auto zh = std::make_shared<theme::FontData>();
    auto ko = std::make_shared<theme::FontData>();
    const std::vector<std::pair<std::string, theme::SharedFontData>> cjk{{"zh", zh}, {"ko", ko}};
    const auto d = theme::font_definitions(cjk);
    using Names = std::vector<std::string>;
    EXPECT_EQ(d.families.at("proportional"), (Names{"inter", "symbols", "hebrew", "arabic", "zh", "ko"}));
    EXPECT_EQ(d.families.at("monospace"), (Names{"jetbrains", "symbols", "hebrew", "arabic", "zh", "ko"}));
    EXPECT_EQ(d.families.at("semibold"),
              (Names{"inter-semibold", "inter", "symbols", "hebrew", "arabic", "zh", "ko"}));
    EXPECT_EQ(d.data.at("zh"), zh);  // shared, not copied
}

TEST(Fonts, WantedScriptsPutTheHintFirst) {
    using Codes = std::vector<std::string>;
    EXPECT_EQ(theme::wanted_scripts("zh", false), (Codes{"zh"}));
    EXPECT_EQ(theme::wanted_scripts("ja", true), (Codes{"ja", "zh", "ko"}));
    EXPECT_EQ(theme::wanted_scripts("ko", true), (Codes{"ko", "ja", "zh"}));
    EXPECT_EQ(theme::wanted_scripts(std::nullopt, true), (Codes{"ja", "zh", "ko"}));
    EXPECT_EQ(theme::wanted_scripts(std::nullopt, false), Codes{});
}

TEST(Fonts, CjkFontsComeFromFontconfigAndAreCachedUntilUnwanted) {
    const auto ja = theme::load_cjk_font("ja");
    ASSERT_TRUE(ja);
    EXPECT_EQ(ja->path, NOTO_CJK);
    EXPECT_EQ(ja->face, 0u);                    // Noto Sans CJK JP
    EXPECT_EQ(theme::load_cjk_font("ja"), ja);  // the cached data, not a new read
    EXPECT_FALSE(theme::load_cjk_font("fr"));
    EXPECT_FALSE(theme::load_cjk_font(""));
    const auto zh = theme::load_cjk_font("zh");
    ASSERT_TRUE(zh);
    EXPECT_EQ(zh->face, 2u);                          // Noto Sans CJK SC
    EXPECT_EQ(theme::load_cjk_font("ko")->face, 1u);  // Noto Sans CJK KR

    ks_test::UiFixture ui;
    theme::install_fonts(ui.ctx(), "zh", false);
    auto cached = [] {
        std::vector<std::string> codes;
        for (const auto& [code, data] : theme::CJK_FONTS.entries()) codes.push_back(code);
        return codes;
    };
    EXPECT_EQ(cached(), std::vector<std::string>{"zh"});
    EXPECT_EQ(theme::installed_definitions().families.at("proportional").back(), "zh");
    EXPECT_EQ(theme::installed_definitions().data.at("zh"), zh);  // the cache's data

    theme::install_fonts(ui.ctx(), "ja", true);
    auto sorted = cached();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"ja", "ko", "zh"}));
    EXPECT_EQ(theme::installed_definitions().families.at("monospace"),
              (std::vector<std::string>{"jetbrains", "symbols", "hebrew", "arabic", "ja", "zh", "ko"}));

    theme::install_fonts(ui.ctx(), "de", false);  // a language without a font hint of its own
    EXPECT_TRUE(cached().empty());
    EXPECT_EQ(theme::installed_definitions().families.at("proportional"),
              (std::vector<std::string>{"inter", "symbols", "hebrew", "arabic"}));
    // The old data lives on while something holds it.
    EXPECT_EQ(ja->path, NOTO_CJK);
}

namespace {

bool has_glyph(ks_test::UiFixture& ui, std::string_view family, float size, ImWchar c) {
    const auto f = ui.ctx().font({family, size});
    return f.font != nullptr && f.font->FindGlyphNoFallback(c) != nullptr;
}

}  // namespace

TEST(Fonts, EveryFamilyAndSizeOfTheAtlasHoldsTheWantedScripts) {
    ks_test::UiFixture ui;
    theme::install_fonts(ui.ctx(), std::nullopt, false);
    for (auto family : {"proportional", "monospace", "semibold"})
        for (float size : theme::BAKED_SIZES) {
            EXPECT_TRUE(has_glyph(ui, family, size, u'A')) << family << size;
            EXPECT_TRUE(has_glyph(ui, family, size, u'\u2192')) << family << size;  // →
            EXPECT_TRUE(has_glyph(ui, family, size, u'\u2605'))
                << family << size;  // ★ from the symbols font
            EXPECT_FALSE(has_glyph(ui, family, size, u'\u65E5')) << family << size;  // 日
        }
    // ImGui's own widgets use the proportional family at the body size.
    EXPECT_EQ(ImGui::GetIO().FontDefault, ui.ctx().font({"proportional", theme::BODY_SIZE}).font);

    theme::install_fonts(ui.ctx(), "ja", false);
    for (auto family : {"proportional", "monospace", "semibold"})
        for (float size : theme::BAKED_SIZES) {
            EXPECT_TRUE(has_glyph(ui, family, size, u'\u65E5')) << family << size;   // 日
            EXPECT_TRUE(has_glyph(ui, family, size, u'\u3042')) << family << size;   // あ
            EXPECT_FALSE(has_glyph(ui, family, size, u'\uD55C')) << family << size;  // 한
        }
    // ImGui sizes a font by its line (ascent to descent), and Noto CJK's
    // line is 1.448 em to Inter's 1.2100: the CJK glyphs are drawn at
    // Inter's em (an ideograph is an em wide), on Inter's baseline, so that
    // an ideograph's ink spans the capitals' and a little more on either
    // side, kana and hangul about the capitals'. Every family, every size.
    for (auto family : {"proportional", "monospace", "semibold"})
        for (float size : theme::BAKED_SIZES) {
            SCOPED_TRACE(std::string(family) + " " + std::to_string(size));
            const auto f = ui.ctx().font({family, size});
            const ImFontGlyph* cap = f.font->FindGlyphNoFallback(u'H');
            ASSERT_TRUE(cap);
            const float cap_height = cap->Y1 - cap->Y0;
            const float cap_middle = (cap->Y0 + cap->Y1) / 2.0f;
            // The family's own em at this size: Inter's line is 1.2102 em,
            // JetBrains Mono's 1.32.
            const float em =
                size / (std::string_view(family) == "monospace" ? 1.32f : 3408.0f / 2816.0f);
            for (const char16_t c : {u'\u65E5', u'\u8A9E', u'\u3042', u'\u30AB'}) {  // 日 語 あ カ
                const ImFontGlyph* g = f.font->FindGlyphNoFallback(c);
                ASSERT_TRUE(g) << static_cast<int>(c);
                if (c == u'\u65E5' || c == u'\u8A9E') {
                    EXPECT_NEAR(g->AdvanceX, em, 0.06f * size);
                }
                EXPECT_GT(g->Y1 - g->Y0, 0.9f * cap_height) << static_cast<int>(c);
                EXPECT_LT(g->Y1 - g->Y0, 1.35f * cap_height) << static_cast<int>(c);
                EXPECT_NEAR((g->Y0 + g->Y1) / 2.0f, cap_middle, 0.07f * size)
                    << static_cast<int>(c);
            }
        }

    // The atlas is rebuilt between frames when asked for during one.
    ui.frame([&](ks_test::gui::Ui&) { theme::install_fonts(ui.ctx(), "ko", false); });
    EXPECT_TRUE(has_glyph(ui, "proportional", 13.0f, u'\u3042'));  // still the Japanese atlas
    EXPECT_FALSE(has_glyph(ui, "proportional", 13.0f, u'\uD55C'));
    ui.frame([](ks_test::gui::Ui&) {});
    EXPECT_TRUE(has_glyph(ui, "monospace", 10.0f, u'\uD55C'));
    EXPECT_FALSE(has_glyph(ui, "monospace", 10.0f, u'\u3042'));
    theme::install_fonts(ui.ctx(), std::nullopt, false);
}

// With an English interface, a Japanese title, a Korean artist and a Hebrew
// album drawn once note the characters the atlas lacks; the fonts that have
// them give just those glyphs, to every family, from the next frame on:
// no whole script is baked.
TEST(Fonts, TextOfAnotherScriptGetsItsGlyphsOnDemand) {
    ks_test::UiFixture ui;
    theme::forget_wanted_glyphs();
    theme::install_fonts(ui.ctx(), std::nullopt, false);
    ui.build_fonts();
    const auto draw = [](ks_test::gui::Ui& u) {
        const ks_platform::gui::Painter p = u.painter();
        p.text({10, 10}, ks_platform::gui::Align2::left_top(), "夜の雨 (Night Rain)",
               {ks_platform::gui::SEMIBOLD, 18.0f}, {255, 255, 255, 255});
        p.text({10, 40}, ks_platform::gui::Align2::left_top(), "한국 · שלום",
               {ks_platform::gui::PROPORTIONAL, 13.0f}, {255, 255, 255, 255});
    };
    ui.frame(draw);
    EXPECT_FALSE(has_glyph(ui, "semibold", 18.0f, u'夜'));  // 夜
    ASSERT_TRUE(theme::add_missing_glyphs(ui.ctx()));
    ui.frame(draw);  // the atlas is rebuilt before this frame
    for (auto family : {"proportional", "monospace", "semibold"})
        for (float size : theme::BAKED_SIZES) {
            SCOPED_TRACE(std::string(family) + " " + std::to_string(size));
            for (char16_t c : {u'夜', u'の', u'雨', u'한', u'국', u'ש'})
                EXPECT_TRUE(has_glyph(ui, family, size, c)) << static_cast<int>(c);
            EXPECT_FALSE(has_glyph(ui, family, size, u'日'));  // 日, never drawn
            EXPECT_FALSE(has_glyph(ui, family, size, u'어'));  // 어, never drawn
        }
    EXPECT_FALSE(theme::add_missing_glyphs(ui.ctx())) << "nothing new is missing";
    theme::forget_wanted_glyphs();
    theme::install_fonts(ui.ctx(), std::nullopt, false);
}

// Text is drawn from its top-left corner on a whole pixel, each glyph of a
// size that is not baked scaled down from the next baked one. A one-pixel
// stroke such as the minus must still reach the centre of a row of pixels,
// or it is not drawn (a centre on its top edge is not lit): "-6" on the
// meter scale read "6". Every family at every size the program draws text
// in.
TEST(Fonts, AMinusReachesARowOfPixelsAtEverySizeInUse) {
    ks_test::UiFixture ui;
    theme::install_fonts(ui.ctx(), std::nullopt, false);
    constexpr float SIZES[] = {8.5f,  9.0f,  10.0f, 10.5f, 11.0f, 11.5f, 12.0f, 12.5f,
                               13.0f, 13.5f, 14.0f, 15.0f, 17.0f, 18.0f, 21.0f, 26.0f};
    for (auto family : {"proportional", "monospace", "semibold"})
        for (float size : SIZES)
            for (ImWchar c : {ImWchar{u'-'}, ImWchar{u'\u2212'}}) {
                const auto f = ui.ctx().font({family, size});
                ASSERT_NE(f.font, nullptr);
                const ImFontGlyph* g = f.font->FindGlyphNoFallback(c);
                if (g == nullptr) continue;
                const float scale = size / f.font->FontSize;
                const float top = g->Y0 * scale;
                const float bottom = g->Y1 * scale;
                // The first row centre clearly below the top edge (the
                // rasteriser works to a fraction of a pixel).
                constexpr float GRAIN = 1.0f / 64.0f;
                const float lit = std::floor(top - 0.5f + GRAIN) + 1.5f;
                EXPECT_LT(lit, bottom - GRAIN) << family << " " << size << " U+" << std::hex
                                       << static_cast<int>(c) << ": rows " << top << " to "
                                       << bottom;
            }
}

namespace {
const char* const NOTO_HEBREW = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf";
const char* const NOTO_ARABIC = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
}  // namespace

// A distribution may put another font where the Hebrew or Arabic one is
// looked for: a valid font without those letters counts as no font.
TEST(Fonts, ARightToLeftFaceMustHoldItsLetters) {
    struct Case {
        const char* script;
        std::string file;
        bool taken;
    } const cases[] = {
        {"hebrew", NOTO_HEBREW, true},
        {"arabic", NOTO_ARABIC, true},
        {"hebrew", INTER, false},           // Latin only
        {"arabic", JETBRAINS, false},       // Latin only
        {"hebrew", NOTO_ARABIC, false},     // another script's letters
        {"arabic", "/nonexistent/font.ttf", false},
        {"hebrew", "", false},
        {"greek", NOTO_HEBREW, false},      // not a right-to-left script of the program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.file);
        const theme::SharedFontData data = theme::right_to_left_face(c.script, c.file);
        EXPECT_EQ(static_cast<bool>(data), c.taken);
        if (data) {
            EXPECT_EQ(data->path, c.file);
            EXPECT_EQ(data->glyphs, theme::GlyphSet::Wanted);
        }
    }
}

// The atlas built with fonts that yield none of the glyphs asked of them
// (here Inter and a made-up file standing in for the right-to-left faces)
// leaves them out and draws with the rest, every family at every size,
// bidirectional controls as empty glyphs included: before, ImGui never set
// such a font up and the first glyph added to it crashed the start.
TEST(Fonts, AFontWithoutTheLettersAskedOfItIsLeftOutOfTheAtlas) {
    ks_test::UiFixture ui;
    theme::forget_wanted_glyphs();
    const auto inter = std::make_shared<theme::FontData>();
    inter->path = INTER;
    inter->file = ks_platform::memory::MappedFile::open(INTER);
    ASSERT_TRUE(inter->file);
    inter->glyphs = theme::GlyphSet::Wanted;
    inter->wanted_ranges = {0x0590, 0x05FF, 0};
    const auto arabic_in_inter = std::make_shared<theme::FontData>(*inter);
    std::const_pointer_cast<theme::FontData>(arabic_in_inter)->wanted_ranges = {0x0600, 0x06FF, 0};
    const auto not_a_font = std::make_shared<theme::FontData>();
    not_a_font->path = "made-up";
    not_a_font->glyphs = theme::GlyphSet::Wanted;
    not_a_font->wanted_ranges = {0x0590, 0x05FF, 0};

    for (const auto& [hebrew, arabic] :
         {std::pair<theme::SharedFontData, theme::SharedFontData>{inter, arabic_in_inter},
          {not_a_font, arabic_in_inter},
          {inter, theme::right_to_left_face("arabic", NOTO_ARABIC)}}) {
        theme::FontDefinitions defs = theme::font_definitions({});
        defs.data["hebrew"] = hebrew;
        defs.data["arabic"] = arabic;
        theme::install_definitions(ui.ctx(), defs);
        ui.build_fonts();
        ui.frame([](ks_test::gui::Ui& u) {
            u.painter().text({10, 10}, ks_platform::gui::Align2::left_top(),
                             "Radio \u2068\u05E9\u05DC\u05D5\u05DD\u2069 on 127.0.0.1",
                             {ks_platform::gui::PROPORTIONAL, 13.0f}, {255, 255, 255, 255});
        });
        const bool arabic_letters = arabic.get() != arabic_in_inter.get();
        for (auto family : {"proportional", "monospace", "semibold"})
            for (float size : theme::BAKED_SIZES) {
                SCOPED_TRACE(std::string(family) + " " + std::to_string(size));
                EXPECT_TRUE(has_glyph(ui, family, size, u'A'));
                EXPECT_TRUE(has_glyph(ui, family, size, u'\u2068'));  // an isolate: no box
                EXPECT_FALSE(has_glyph(ui, family, size, u'\u05E9'));  // ש: not baked
                EXPECT_EQ(has_glyph(ui, family, size, u'\u0627'), arabic_letters);  // ا
            }
    }
    theme::forget_wanted_glyphs();
    theme::install_fonts(ui.ctx(), std::nullopt, false);
}

// --- the atlas kept between runs -------------------------------------

namespace {

namespace fs = std::filesystem;

// The atlas files of a folder.
std::vector<fs::path> atlas_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".bin") out.push_back(e.path());
    return out;
}

// What the current atlas holds, glyph for glyph and texel for texel, and
// which font each family draws at each baked size.
struct AtlasPicture {
    theme::KeptAtlas atlas;
    std::vector<std::vector<int>> family_fonts;
};
AtlasPicture picture(ks_test::UiFixture& ui) {
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    AtlasPicture p{theme::keep_atlas(atlas), {}};
    for (auto family : {"proportional", "monospace", "semibold"}) {
        std::vector<int> fonts;
        for (float size : theme::BAKED_SIZES) {
            const ImFont* f = ui.ctx().font({family, size}).font;
            fonts.push_back(static_cast<int>(std::find(atlas.Fonts.begin(), atlas.Fonts.end(), f) -
                                             atlas.Fonts.begin()));
        }
        p.family_fonts.push_back(fonts);
    }
    return p;
}

void expect_same(const AtlasPicture& a, const AtlasPicture& b) {
    EXPECT_EQ(a.atlas.width, b.atlas.width);
    EXPECT_EQ(a.atlas.height, b.atlas.height);
    EXPECT_TRUE(a.atlas.pixels == b.atlas.pixels);
    ASSERT_EQ(a.atlas.fonts.size(), b.atlas.fonts.size());
    for (std::size_t i = 0; i < a.atlas.fonts.size(); ++i) {
        const theme::KeptFont& x = a.atlas.fonts[i];
        const theme::KeptFont& y = b.atlas.fonts[i];
        EXPECT_EQ(x.font_size, y.font_size);
        EXPECT_EQ(x.ascent, y.ascent);
        EXPECT_EQ(x.descent, y.descent);
        EXPECT_EQ(x.fallback_char, y.fallback_char);
        ASSERT_EQ(x.glyphs.size(), y.glyphs.size()) << i;
        EXPECT_EQ(std::memcmp(x.glyphs.data(), y.glyphs.data(), x.glyphs.size() * sizeof(ImFontGlyph)), 0)
            << i;
    }
    EXPECT_EQ(a.family_fonts, b.family_fonts);
}

void draw_words(ks_test::gui::Ui& u, const char* words) {
    u.painter().text({10, 10}, ks_platform::gui::Align2::left_top(), words,
                     {ks_platform::gui::PROPORTIONAL, 13.0f}, {255, 255, 255, 255});
}

// Leaves the process's fonts as the other tests expect them.
struct KeptAtlasTest : testing::Test {
    ks_test::TempDir dir{"ks-atlas"};
    ks_test::UiFixture ui;
    void SetUp() override {
        theme::forget_wanted_glyphs();
        theme::keep_atlases_in(dir.path(), true);
    }
    void TearDown() override {
        theme::keep_atlases_in(std::nullopt);
        theme::forget_wanted_glyphs();
        theme::install_fonts(ui.ctx(), std::nullopt, false);
    }
};

}  // namespace

// The second install from the same fonts reads back the atlas the first
// built: the same texture, glyphs and families, the first frame's words
// (English and German) all there, and glyphs of other scripts still added
// on demand into the room the kept atlas keeps free.
TEST_F(KeptAtlasTest, ReadBackIsTheAtlasBuilt) {
    theme::install_fonts(ui.ctx(), std::nullopt, false);
    ui.build_fonts();
    EXPECT_EQ(theme::last_atlas_source(), theme::AtlasSource::Built);
    ASSERT_EQ(atlas_files(dir.path()).size(), 1u);
    const AtlasPicture built = picture(ui);

    theme::install_fonts(ui.ctx(), std::nullopt, false);
    ui.build_fonts();
    EXPECT_EQ(theme::last_atlas_source(), theme::AtlasSource::Kept);
    expect_same(built, picture(ui));
    EXPECT_EQ(ImGui::GetIO().FontDefault, ui.ctx().font({"proportional", theme::BODY_SIZE}).font);

    for (auto family : {"proportional", "monospace", "semibold"})
        for (float size : theme::BAKED_SIZES)
            for (char16_t c : std::u16string_view(u"Settings · Größe ändern … Über → ★ ß"))
                EXPECT_TRUE(has_glyph(ui, family, size, c))
                    << family << " " << size << " " << static_cast<int>(c);

    // Japanese and Hebrew in an English interface: missing, then there from
    // the next frame.
    const auto draw = [](ks_test::gui::Ui& u) { draw_words(u, "夜の雨 · שלום"); };
    ui.frame(draw);
    EXPECT_FALSE(has_glyph(ui, "proportional", 13.0f, u'夜'));
    ASSERT_TRUE(theme::add_missing_glyphs(ui.ctx()));
    ui.frame(draw);
    for (auto family : {"proportional", "monospace", "semibold"})
        for (float size : theme::BAKED_SIZES)
            for (char16_t c : {u'夜', u'の', u'雨', u'ש'})
                EXPECT_TRUE(has_glyph(ui, family, size, c)) << family << size;
}

// A font file that changed (its time, here) is not drawn from the atlas
// made of it before: the atlas is built again and kept in place of the old.
TEST_F(KeptAtlasTest, AChangedFontFileIsBuiltAgain) {
    const fs::path copy = dir / "Inter-Regular.otf";
    fs::copy_file(INTER, copy);
    const auto definitions = [&] {
        theme::FontDefinitions defs = theme::font_definitions({});
        auto inter = std::make_shared<theme::FontData>(*defs.data.at("inter"));
        inter->path = copy.string();
        inter->file = ks_platform::memory::MappedFile::open(copy.string());
        defs.data["inter"] = inter;
        return defs;
    };
    const fs::path kept = dir / "kept";
    theme::keep_atlases_in(kept, true);
    theme::install_definitions(ui.ctx(), definitions());
    EXPECT_EQ(theme::last_atlas_source(), theme::AtlasSource::Built);
    theme::install_definitions(ui.ctx(), definitions());
    EXPECT_EQ(theme::last_atlas_source(), theme::AtlasSource::Kept);

    fs::last_write_time(copy, fs::last_write_time(copy) + std::chrono::seconds(5));
    theme::install_definitions(ui.ctx(), definitions());
    EXPECT_EQ(theme::last_atlas_source(), theme::AtlasSource::Built);
    theme::install_definitions(ui.ctx(), definitions());
    EXPECT_EQ(theme::last_atlas_source(), theme::AtlasSource::Kept);
    // Another density is another atlas.
    ui.ctx().set_pixels_per_point(2.0f);
    theme::install_definitions(ui.ctx(), definitions());
    EXPECT_EQ(theme::last_atlas_source(), theme::AtlasSource::Built);
    ui.ctx().set_pixels_per_point(1.0f);
    EXPECT_EQ(atlas_files(kept).size(), 3u);
}

// A kept file that is cut short, damaged or not one at all is told apart:
// the atlas is built (never read from it), the file replaced by a sound one.
TEST_F(KeptAtlasTest, ADamagedFileIsBuiltAgain) {
    theme::install_fonts(ui.ctx(), std::nullopt, false);
    ASSERT_EQ(atlas_files(dir.path()).size(), 1u);
    const fs::path file = atlas_files(dir.path())[0];
    const Bytes sound = read_file(file.string());
    ASSERT_GT(sound.size(), 1000u);
    struct Damage {
        const char* what;
        std::function<Bytes(Bytes)> apply;
    };
    const Damage damages[] = {
        {"empty", [](Bytes) { return Bytes(); }},
        {"cut in the header", [](Bytes b) { b.resize(12); return b; }},
        {"cut in half", [](Bytes b) { b.resize(b.size() / 2); return b; }},
        {"one byte short", [](Bytes b) { b.pop_back(); return b; }},
        {"one byte more", [](Bytes b) { b.push_back(0); return b; }},
        {"a texel changed", [](Bytes b) { b[b.size() / 2] ^= 0x40; return b; }},
        {"the last byte changed", [](Bytes b) { b.back() ^= 1; return b; }},
        {"another key", [](Bytes b) { b[20] ^= 1; return b; }},
        {"not an atlas", [](Bytes b) { std::fill(b.begin(), b.end(), 0xFF); return b; }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        {
            const Bytes damaged = d.apply(sound);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(damaged.data()),
                      static_cast<std::streamsize>(damaged.size()));
        }
        theme::install_fonts(ui.ctx(), std::nullopt, false);
        ui.build_fonts();
        EXPECT_EQ(theme::last_atlas_source(), theme::AtlasSource::Built);
        EXPECT_TRUE(has_glyph(ui, "proportional", 13.0f, u'ä'));
        EXPECT_TRUE(read_file(file.string()) == sound);
        theme::install_fonts(ui.ctx(), std::nullopt, false);
        EXPECT_EQ(theme::last_atlas_source(), theme::AtlasSource::Kept);
    }
}

// What a file holds is checked whole, not only its checksum: counts and
// indices that lead outside what it holds are refused.
TEST(KeptAtlas, UnsoundContentsAreRefused) {
    theme::KeptAtlas good;
    good.width = 4;
    good.height = 2;
    good.pixels.assign(8, 7);
    good.fonts.resize(2);
    good.fonts[0].glyphs.resize(1);
    good.fonts[0].glyphs[0].Codepoint = 'A';
    good.families.push_back({"proportional", 1.0f, {{13.0f, 1}}});
    good.blocks.push_back({0, 0, 4, 2});
    good.body = 1;
    const auto decoded = theme::decode_atlas(theme::encode_atlas(good, "key"), "key");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, good.pixels);
    EXPECT_EQ(decoded->families[0].sizes[0].font, 1u);
    EXPECT_FALSE(theme::decode_atlas(theme::encode_atlas(good, "key"), "other key"));

    struct Case {
        const char* what;
        std::function<void(theme::KeptAtlas&)> spoil;
    };
    const Case cases[] = {
        {"a family's font beyond the fonts", [](auto& k) { k.families[0].sizes[0].font = 2; }},
        {"the default font beyond the fonts", [](auto& k) { k.body = 2; }},
        {"a block outside the texture", [](auto& k) { k.blocks[0] = {2, 0, 4, 2}; }},
        {"a block of negative size", [](auto& k) { k.blocks[0] = {0, 0, -1, 2}; }},
        {"no font", [](auto& k) { k.fonts.clear(); k.families.clear(); k.body = -1; }},
        {"texels fewer than the size says", [](auto& k) { k.height = 3; }},
        {"no texture", [](auto& k) { k.width = 0; k.pixels.clear(); }},
        {"a texture too large", [](auto& k) { k.width = 1 << 20; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        theme::KeptAtlas spoilt = good;
        c.spoil(spoilt);
        EXPECT_FALSE(theme::decode_atlas(theme::encode_atlas(spoilt, "key"), "key"));
    }
}
