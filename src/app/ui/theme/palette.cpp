/*
 * Supplies the interface's colours and puts them in force. install_palette publishes a palette
 * through ACTIVE_PALETTE, an atomic pointer, and then writes the matching ImGui style into a
 * context. The palette comes from the built-in table or from palette_from_mono, which derives one
 * from a few user settings. A palette once published is never freed or altered, so a reader can go
 * on using the one it holds after a switch.
 */
#include "app/ui/theme/palette.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::theme {

namespace {

constexpr Colour h(std::uint32_t rgb) {
    return Colour::hex(rgb);
}

// Entries are filled by position, so colours swapped by mistake still compile. The first entry is
// the default: midnight() and the active palette's starting value both take index 0. The count is
// part of the type, so it changes together with the list.
constexpr std::array<BuiltInTheme, 22> THEMES{{
    {"Midnight",
     {true, h(0x111111), h(0x1A1A1A), h(0x242424), h(0x2E2E2E), h(0xE8E8E8), h(0x909090),
      h(0xF5A524), h(0x3FD0E0), h(0xE5484D), h(0x3CC86E), h(0xE84E3A), h(0x4CC76A), h(0x55A4FF),
      WaveStyle::Bands}},
    {"Graphite",
     {true, h(0x161616), h(0x222222), h(0x2E2E2E), h(0x3A3A3A), h(0xEDEDED), h(0x9A9A9A),
      h(0xFF9F1C), h(0xFFFFFF), h(0xF2545B), h(0x58C77A), h(0xFF7F11), h(0xFFD166), h(0xBFD7FF),
      WaveStyle::Bands}},
    {"Deep Ocean",
     {true, h(0x0A0E14), h(0x111822), h(0x1A2330), h(0x243041), h(0xE3ECF7), h(0x7F93AD),
      h(0x2F9BFF), h(0xFF5470), h(0xFF5470), h(0x3DDC97), h(0x1C5BFF), h(0xFF9E2C), h(0xF2F6FF),
      WaveStyle::Bands}},
    {"Booth",
     {true, h(0x0F0F0F), h(0x181818), h(0x232323), h(0x303030), h(0xF2F2F2), h(0x8F8F8F),
      h(0x1EC8FF), h(0xFF3B30), h(0xFF3B30), h(0x34C759), h(0xFF3B30), h(0x34C759), h(0x0A84FF),
      WaveStyle::Bands}},
    {"Nord",
     {true, h(0x2B303B), h(0x2E3440), h(0x3B4252), h(0x434C5E), h(0xECEFF4), h(0xA3ABB9),
      h(0x88C0D0), h(0xEBCB8B), h(0xBF616A), h(0xA3BE8C), h(0xBF616A), h(0xA3BE8C), h(0x81A1C1),
      WaveStyle::Bands}},
    {"Dracula",
     {true, h(0x1E1F29), h(0x282A36), h(0x343746), h(0x44475A), h(0xF8F8F2), h(0x9AA0C3),
      h(0xFF79C6), h(0x8BE9FD), h(0xFF5555), h(0x50FA7B), h(0xFF5555), h(0x50FA7B), h(0x8BE9FD),
      WaveStyle::Bands}},
    {"Solarized",
     {true, h(0x00252E), h(0x002B36), h(0x073642), h(0x0E4A57), h(0xEEE8D5), h(0x93A1A1),
      h(0xB58900), h(0x2AA198), h(0xDC322F), h(0x859900), h(0xCB4B16), h(0x859900), h(0x268BD2),
      WaveStyle::Bands}},
    {"Neon",
     {true, h(0x07070C), h(0x101018), h(0x191926), h(0x262638), h(0xF4F4FF), h(0x8C8CB3),
      h(0xFF2BD6), h(0x00F0FF), h(0xFF2B6D), h(0x7CFF00), h(0xFF2B6D), h(0x7CFF00), h(0x00C8FF),
      WaveStyle::Bands}},
    {"Ember",
     {true, h(0x120D0A), h(0x1B1410), h(0x261C16), h(0x352820), h(0xFFF1E6), h(0xB39A88),
      h(0xFF6B35), h(0xFFD166), h(0xEF476F), h(0x06D6A0), h(0xFF6B35), h(0xFFD166), h(0xFFF1D0),
      WaveStyle::Bands}},
    {"Forest",
     {true, h(0x0D1210), h(0x141B18), h(0x1D2622), h(0x28342E), h(0xE6F0EA), h(0x8DA398),
      h(0x9BE15D), h(0xF2C14E), h(0xE4572E), h(0x00E6A8), h(0xE4572E), h(0x9BE15D), h(0x48CAE4),
      WaveStyle::Bands}},
    {"Mono",
     {true, h(0x101010), h(0x1A1A1A), h(0x252525), h(0x333333), h(0xEEEEEE), h(0x8F8F8F),
      h(0xFFFFFF), h(0xFF4D4D), h(0xFF4D4D), h(0xBBBBBB), h(0x8A8A8A), h(0xBDBDBD), h(0xF2F2F2),
      WaveStyle::Bands}},
    {"Daylight",
     {false, h(0xEBEBEB), h(0xF7F7F7), h(0xFFFFFF), h(0xD6D6D6), h(0x1E1E1E), h(0x626262),
      h(0xD97706), h(0x0891B2), h(0xD7263D), h(0x2F9E44), h(0xD9480F), h(0x2F9E44), h(0x1971C2),
      WaveStyle::Bands}},
    {"Tokyo Night",
     {true, h(0x16161E), h(0x1A1B26), h(0x24283B), h(0x2F334D), h(0xC0CAF5), h(0x7A82A8),
      h(0x7AA2F7), h(0xFF9E64), h(0xF7768E), h(0x9ECE6A), h(0xF7768E), h(0x9ECE6A), h(0x7DCFFF),
      WaveStyle::Bands}},
    {"Gruvbox",
     {true, h(0x1D2021), h(0x282828), h(0x32302F), h(0x3C3836), h(0xEBDBB2), h(0xA89984),
      h(0xFABD2F), h(0x83A598), h(0xFB4934), h(0xB8BB26), h(0xFB4934), h(0xB8BB26), h(0x83A598),
      WaveStyle::Bands}},
    {"Catppuccin",
     {true, h(0x11111B), h(0x1E1E2E), h(0x313244), h(0x45475A), h(0xCDD6F4), h(0x9399B2),
      h(0xCBA6F7), h(0xF9E2AF), h(0xF38BA8), h(0xA6E3A1), h(0xF38BA8), h(0xA6E3A1), h(0x89B4FA),
      WaveStyle::Bands}},
    {"Rose Pine",
     {true, h(0x191724), h(0x1F1D2E), h(0x26233A), h(0x393552), h(0xE0DEF4), h(0x908CAA),
      h(0xEBBCBA), h(0x9CCFD8), h(0xEB6F92), h(0xF6C177), h(0xEB6F92), h(0xF6C177), h(0x9CCFD8),
      WaveStyle::Bands}},
    {"Synthwave",
     {true, h(0x0D0221), h(0x150734), h(0x1F0D45), h(0x2E1A5C), h(0xF8EFFF), h(0x9A86C4),
      h(0xFF2E97), h(0x00F0FF), h(0xFF3864), h(0x2DE2E6), h(0xFF2E97), h(0xF6019D), h(0x2DE2E6),
      WaveStyle::Outline}},
    {"Matrix",
     {true, h(0x020A04), h(0x061208), h(0x0B1F0F), h(0x123018), h(0xC8FFD4), h(0x5FA372),
      h(0x00FF66), h(0xE8FFE8), h(0xFF3B3B), h(0x00FF66), h(0x0B6623), h(0x00B347), h(0x00FF66),
      WaveStyle::Bars}},
    {"Ice",
     {true, h(0x0B1218), h(0x111B24), h(0x182633), h(0x223344), h(0xEAF6FF), h(0x89A3B8),
      h(0x7FDBFF), h(0xFFFFFF), h(0xFF6B6B), h(0x7FFFD4), h(0x2E6F9E), h(0x7FDBFF), h(0xEAF6FF),
      WaveStyle::Rgb}},
    {"Sunset",
     {true, h(0x140B12), h(0x1E1019), h(0x2A1623), h(0x3A2031), h(0xFFEDE6), h(0xB38A98),
      h(0xFF7A59), h(0xFFD166), h(0xFF4D6D), h(0x7BD389), h(0x9B2D6B), h(0xFF7A59), h(0xFFD166),
      WaveStyle::Rgb}},
    {"Vinyl",
     {true, h(0x17120E), h(0x211A14), h(0x2C231B), h(0x3D3126), h(0xF3E7D3), h(0xAA9580),
      h(0xE0A458), h(0xF3E7D3), h(0xD9534F), h(0x8FB573), h(0x8C4A2F), h(0xC8803A), h(0xF0D9A8),
      WaveStyle::Solid}},
    {"Paper",
     {false, h(0xF2F0EB), h(0xFAF9F6), h(0xFFFFFF), h(0xDAD6CC), h(0x1A1A1A), h(0x6B6B6B),
      h(0x1A1A1A), h(0xE03E2D), h(0xE03E2D), h(0x2F9E44), h(0x9A9A9A), h(0x5E5E5E), h(0x1A1A1A),
      WaveStyle::Bars}},
}};

}  // namespace

// A copy of the table, whose palettes have other addresses than those in THEMES; palettes are
// therefore compared by value, not by pointer.
const std::array<BuiltInTheme, 22> BUILT_IN_THEMES = THEMES;

const Palette& midnight() {
    return BUILT_IN_THEMES[0].palette;
}

// Names are compared exactly, letter case included: "Midnight" is reserved, "midnight" is not.
bool is_reserved_theme_name(std::string_view name) {
    if (name == MONO_CUSTOM) return true;
    return std::any_of(BUILT_IN_THEMES.begin(), BUILT_IN_THEMES.end(),
                       [&](const BuiltInTheme& t) { return t.name == name; });
}

// --- the active palette ----------------------------------------------------------

namespace {

// Every palette ever put in force, each once, kept for the life of the
// program: a reader may hold any of them.
const Palette* keep_palette(const Palette& palette) {
    static std::mutex lock;
    // Allocated and never deleted, so the palettes outlast static destruction and can still be
    // read while the program exits.
    static auto* kept = new std::vector<std::unique_ptr<const Palette>>;
    // Guards the list alone; reading a palette already handed out needs no lock, since it is
    // const.
    std::lock_guard guard(lock);
    for (const auto& p : *kept)
        if (*p == palette) return p.get();
    // Each palette has an allocation of its own, so its address holds when the vector grows.
    kept->push_back(std::make_unique<const Palette>(palette));
    return kept->back().get();
}

}  // namespace

// Points into the constexpr table, whose address is a constant, which the constinit below depends
// on.
constexpr ActivePalette::ActivePalette() : current_(&THEMES[0].palette) {}

// Initialised at compile time, so a static object in another source file finds a palette here even
// if it is constructed first.
constinit ActivePalette ACTIVE_PALETTE;

// The default palette is served from the static table without locking or allocating; another one
// is looked up or stored by keep_palette. The release order makes the palette's contents visible
// before its address to a reader that loads the pointer with acquire.
void ActivePalette::replace(const Palette& palette) {
    current_.store(palette == THEMES[0].palette ? &THEMES[0].palette : keep_palette(palette),
                   std::memory_order_release);
}

// --- colour primitives --------------------------------------------------------------

namespace {

std::uint8_t clamp_byte(float v) {
    // Written as a negation so that NaN gives 0 too. Both limits are tested before the cast, which
    // is undefined for a float outside the byte's range.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

// Round half away from zero, then clamp to a byte.
std::uint8_t round_byte(float v) {
    return clamp_byte(std::round(v));
}

// Goes from `a` at t = 0 to `b` at t = 1: 26 towards 245 at 0.28 is 87.32, so 87. The work is done
// in floats because b - a may be negative; a `t` outside 0 to 1 overshoots and is clamped.
std::uint8_t blend(std::uint8_t a, std::uint8_t b, float t) {
    const float fa = a;
    const float fb = b;
    return round_byte(fa + (fb - fa) * t);
}

}  // namespace

// The alpha of both colours is ignored and the result is opaque.
Colour mix(Colour a, Colour b, float t) {
    return {blend(a.r, b.r, t), blend(a.g, b.g, t), blend(a.b, b.b, t), 255};
}

// Scales alpha along with the colour channels. Adding 0.5 before truncating rounds: 255 at 0.5 is
// 127.5 and gives 128. A factor above 1 saturates at 255, a negative one gives 0.
Colour fade(Colour c, float factor) {
    auto scale = [factor](std::uint8_t v) {
        return clamp_byte(std::trunc(static_cast<float>(v) * factor + 0.5f));
    };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

std::optional<Colour> parse_hex_colour(std::string_view text) {
    const auto rgb = ks_core::settings::parse_colour_text(text);
    if (!rgb) return std::nullopt;
    return Colour::rgb(rgb->r, rgb->g, rgb->b);
}

// Alpha is left out, so a translucent colour reads back opaque.
std::string hex_colour_text(Colour c) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out = "#";
    for (std::uint8_t v : {c.r, c.g, c.b}) {
        // High digit first: 165 is 10 × 16 + 5 and gives "A5".
        out += DIGITS[v >> 4];
        out += DIGITS[v & 15];
    }
    return out;
}

// --- Mono Custom ------------------------------------------------------------------------

Palette palette_from_mono(const MonoTheme& mono) {
    // A tint that cannot be read falls back to a fixed blue-grey instead of failing the whole
    // palette.
    const auto tint_rgb = parse_hex_colour(mono.tint).value_or(Colour::rgb(127, 143, 166));
    const float tr = tint_rgb.r;
    const float tg = tint_rgb.g;
    const float tb = tint_rgb.b;
    // Brightness with the usual weights for red, green and blue. The floor of 1 keeps a black tint
    // from dividing by zero.
    const float luma = std::max(0.299f * tr + 0.587f * tg + 0.114f * tb, 1.0f);
    // How far each channel lies above or below the tint's own brightness. For 127, 143, 166 the
    // luma is about 140.8 and the ratios are about 0.90, 1.02 and 1.18.
    const float ratio[3] = {tr / luma, tg / luma, tb / luma};
    // Even the full setting moves a grey only 35% of the way to its tinted form, which keeps the
    // theme close to grey.
    const float amount = std::clamp(mono.tint_amount, 0.0f, 1.0f) * 0.35f;
    // Tints one grey level. With the fallback tint at full amount, 26 has the tinted channels 23,
    // 26 and 30, and 35% of the way there gives 25, 26 and 27. Channels are capped at 255, so
    // white cannot overflow under a ratio above 1.
    auto grey = [&](float g) {
        std::uint8_t out[3];
        for (int c = 0; c < 3; ++c) {
            const float tinted = std::trunc(
                std::clamp(std::min(1.0f, g / 255.0f * ratio[c]) * 255.0f, 0.0f, 255.0f));
            out[c] = round_byte(g + (tinted - g) * amount);
        }
        return Colour::rgb(out[0], out[1], out[2]);
    };
    const bool light = mono.light;
    Palette p;
    p.dark = !light;
    // In the dark case, with no tint, these six are the greys of the Mono theme above: 16 is 0x10,
    // 26 is 0x1A and so on. In the light case the line is darker than the surfaces instead of
    // lighter.
    p.bg = grey(light ? 237.0f : 16.0f);
    p.panel = grey(light ? 247.0f : 26.0f);
    p.panel_hi = grey(light ? 255.0f : 37.0f);
    p.line = grey(light ? 208.0f : 51.0f);
    p.text = grey(light ? 22.0f : 238.0f);
    p.text_dim = grey(light ? 94.0f : 143.0f);
    // The user's own colours are taken as given, without the tint, and each falls back by itself
    // when it cannot be read.
    p.accent = parse_hex_colour(mono.accent).value_or(Colour::hex(0xFFFFFF));
    p.playhead = parse_hex_colour(mono.playhead).value_or(Colour::hex(0xFF4D4D));
    p.danger = Colour::hex(0xFF4D4D);
    p.ok = light ? Colour::hex(0x2F9E44) : Colour::hex(0xBBBBBB);
    p.wave_high = parse_hex_colour(mono.wave).value_or(Colour::hex(0xE6E6E6));
    // Reads `p` by reference, so bg and wave_high have to be set before it is called.
    auto toward_bg = [&](float share) {
        return Colour::rgb(blend(p.wave_high.r, p.bg.r, share), blend(p.wave_high.g, p.bg.g, share),
                           blend(p.wave_high.b, p.bg.b, share));
    };
    // The lower bands are the wave colour faded into the background. The default 230 over an
    // untinted dark background of 16 gives 112 for the low band and 170 for the middle one.
    p.wave_low = toward_bg(0.55f);
    p.wave_mid = toward_bg(0.28f);
    p.wave_style = mono.style;
    return p;
}

// --- ImGui's style ----------------------------------------------------------------------

namespace {

ImVec4 im(Colour c) {
    const ImU32 packed = ks_platform::gui::to_imgui_colour(c);
    return ImGui::ColorConvertU32ToFloat4(packed);
}

}  // namespace

void apply_visuals(ks_platform::gui::Context& ctx, const Palette& p) {
    // ImGui's calls act on the current context, so the caller's is remembered here and put back at
    // the end; a return added in between would have to restore it too.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ctx.make_current();
    // Starts from ImGui's defaults at each call, so nothing of the last theme lingers, and style
    // changes made elsewhere in this context are replaced as well.
    ImGuiStyle style;  // the default sizes; colours set below
    if (p.dark)
        ImGui::StyleColorsDark(&style);
    else
        ImGui::StyleColorsLight(&style);
    // Outlines are 1 point wide.
    style.WindowBorderSize = 1.0f;
    style.ChildBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.FrameBorderSize = 1.0f;
    style.TabBorderSize = 1.0f;

    // For Midnight, panel 26, 26, 26 and accent 245, 165, 36 give 87, 65, 29.
    const Colour selection = mix(p.panel, p.accent, 0.28f);
    // Moving towards the text colour lightens a dark theme and darkens a light one, so a single
    // rule serves both: Midnight's 36 becomes 50.
    const Colour hovered = mix(p.panel_hi, p.text, 0.07f);
    const Colour active = mix(p.panel_hi, p.accent, 0.35f);
    // Halfway between the two surfaces, for alternate table rows: 31 for Midnight's 26 and 36.
    const Colour faint = mix(p.panel, p.panel_hi, 0.5f);
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = im(p.text);
    // Window and panel fill; window outline.
    c[ImGuiCol_WindowBg] = im(p.panel);
    c[ImGuiCol_PopupBg] = im(p.panel);
    c[ImGuiCol_MenuBarBg] = im(p.panel);
    c[ImGuiCol_Border] = im(p.line);
    c[ImGuiCol_Separator] = im(p.line);  // non-interactive outline
    // The extreme background: text fields and sunken areas.
    c[ImGuiCol_FrameBg] = im(p.bg);
    c[ImGuiCol_ScrollbarBg] = im(p.bg);
    c[ImGuiCol_TableRowBgAlt] = im(faint);
    // Selection fill.
    c[ImGuiCol_Header] = im(selection);
    c[ImGuiCol_TextSelectedBg] = im(selection);
    c[ImGuiCol_NavHighlight] = im(p.accent);
    // Inactive, hovered and active (pressed) widgets.
    c[ImGuiCol_Button] = im(p.panel_hi);
    c[ImGuiCol_ButtonHovered] = im(hovered);
    c[ImGuiCol_ButtonActive] = im(active);
    c[ImGuiCol_FrameBgHovered] = im(hovered);
    c[ImGuiCol_FrameBgActive] = im(active);
    c[ImGuiCol_HeaderHovered] = im(hovered);
    c[ImGuiCol_HeaderActive] = im(active);
    c[ImGuiCol_Tab] = im(p.panel_hi);
    c[ImGuiCol_TabHovered] = im(hovered);
    c[ImGuiCol_TabActive] = im(active);
    c[ImGuiCol_TabUnfocused] = im(p.panel_hi);
    c[ImGuiCol_TabUnfocusedActive] = im(active);
    c[ImGuiCol_ScrollbarGrab] = im(p.panel_hi);
    c[ImGuiCol_ScrollbarGrabHovered] = im(hovered);
    c[ImGuiCol_ScrollbarGrabActive] = im(active);
    c[ImGuiCol_TitleBg] = im(p.panel_hi);
    c[ImGuiCol_TitleBgActive] = im(p.panel_hi);
    c[ImGuiCol_TitleBgCollapsed] = im(p.panel_hi);
    // Separators that can be dragged answer in the text and accent colours, because the widget
    // fills would barely show on so thin a line.
    c[ImGuiCol_SeparatorHovered] = im(p.text_dim);
    c[ImGuiCol_SeparatorActive] = im(p.accent);
    c[ImGuiCol_ResizeGrip] = im(p.panel_hi);
    c[ImGuiCol_ResizeGripHovered] = im(hovered);
    c[ImGuiCol_ResizeGripActive] = im(active);
    // Switched-on marks of ImGui's own controls.
    c[ImGuiCol_CheckMark] = im(p.accent);
    c[ImGuiCol_SliderGrab] = im(p.accent);
    c[ImGuiCol_SliderGrabActive] = im(p.accent);
    // Replaces the style of the context made current above in one assignment; colours not named
    // here keep the values of ImGui's dark or light set.
    ImGui::GetStyle() = style;

    // Colours kept beside ImGui's style, on the context itself; they have to be refreshed together
    // with it or they would still show the previous theme.
    auto& extra = ctx.visuals();
    extra.link = p.playhead;
    extra.code_background = p.bg;
    extra.extreme_background = p.bg;
    extra.faint_background = faint;
    extra.selection_stroke = p.accent;
    extra.open_fill = p.panel_hi;
    ImGui::SetCurrentContext(previous);
}

// Both steps are needed: code that reads ACTIVE_PALETTE follows the first, ImGui's own controls
// follow the second. Each takes a copy of the values, so `palette` need not outlive the call.
void install_palette(ks_platform::gui::Context& ctx, const Palette& palette) {
    ACTIVE_PALETTE.replace(palette);
    apply_visuals(ctx, palette);
}

}  // namespace kestruneplayer::ui::theme
