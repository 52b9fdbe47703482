#pragma once
// How the real program looks with the settings it starts with: the palette
// of a built-in theme and where the player view lies in the window, as the
// frame and the view lay it out, and counts of pixels in its pictures. Tests
// of the program find what they look for in its pictures from these.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/frame/frame.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/settings/settings.hpp"
#include "platform/window/window.hpp"

namespace ks_test::program {

// The palette of the built-in theme of that name; none for a name that no
// built-in theme has.
inline std::optional<kestruneplayer::ui::theme::Palette> palette_of(std::string_view name) {
    namespace theme = kestruneplayer::ui::theme;
    const auto found = std::ranges::find(theme::BUILT_IN_THEMES, name, &theme::BuiltInTheme::name);
    if (found == theme::BUILT_IN_THEMES.end()) return std::nullopt;
    return found->palette;
}

// The palette of the theme the settings start with.
inline std::optional<kestruneplayer::ui::theme::Palette> default_palette() {
    return palette_of(ks_core::settings::Settings{}.ui.theme);
}

// The player view in a window of `width` × `height` points with the
// default blocks: the player panel at the top, above the main bar, inside
// its margins of 10; with a lanes area of `lanes` points (the frame gives
// the panel its first height with them) and the console `mixer` points
// tall below the playlist (0: closed).
inline kestruneplayer::ui::player_layout::ViewLayout player_view_in(int width, int height, float lanes = 0.0f,
                                                                    float mixer = 0.0f) {
    namespace layout = kestruneplayer::ui::player_layout;
    const float w = static_cast<float>(width);
    const float area = static_cast<float>(height) - kestruneplayer::ui::MAIN_BAR_HEIGHT;
    const ks_core::settings::Blocks blocks;
    const float panel = kestruneplayer::ui::frame::player_heights(blocks, w - 20.0f, area, mixer, lanes).initial;
    return layout::view_layout({{10.0f, 10.0f}, {w - 10.0f, panel - 10.0f}}, blocks,
                               lanes > 0.0f ? lanes - layout::GAP : 0.0f);
}

// The bottom of the player panel (the playlist below it) in a window of
// `width` × `height` points with the default blocks.
inline float player_panel_bottom(int width, int height) {
    const float area = static_cast<float>(height) - kestruneplayer::ui::MAIN_BAR_HEIGHT;
    const ks_core::settings::Blocks blocks;
    return kestruneplayer::ui::frame::player_heights(blocks, static_cast<float>(width) - 20.0f, area,
                                                     0.0f)
        .initial;
}

// Pixels of exactly `colour` in `r`.
inline int exactly(const ks_platform::window::Image& image, ks_platform::gui::Rect r,
                   ks_platform::gui::Colour colour) {
    int n = 0;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
        for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += p[0] == colour.r && p[1] == colour.g && p[2] == colour.b;
        }
    return n;
}

// Pixels in `r` that differ clearly from `ground`.
inline int inked(const ks_platform::window::Image& image, ks_platform::gui::Rect r,
                 ks_platform::gui::Colour ground) {
    int n = 0;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
        for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += std::abs(p[0] - ground.r) + std::abs(p[1] - ground.g) + std::abs(p[2] - ground.b) >
                 40;
        }
    return n;
}

// Where a strip's card in the console lies, found by the band of its
// colour along its top.
struct Band {
    int left = 0;
    int right = 0;
    int top = 0;
};

// Whether the pixel is `rgb` (0xRRGGBB), within 2 a channel.
inline bool is(const std::uint8_t* px, std::uint32_t rgb) {
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    return near(px[0], static_cast<int>(rgb >> 16)) && near(px[1], static_cast<int>((rgb >> 8) & 0xFF)) &&
           near(px[2], static_cast<int>(rgb & 0xFF));
}

// The band of `rgb` from row `from_y` down: its first row of at least 80
// pixels gives its top, its longest run in the three rows from there (under
// the rounded corners) its ends.
inline std::optional<Band> band_of(const ks_platform::window::Image& shot, std::uint32_t rgb, int from_y = 0) {
    const int width = static_cast<int>(shot.width);
    const int height = static_cast<int>(shot.height);
    const auto longest = [&](int y) {
        std::optional<Band> best;
        int run = 0;
        for (int x = 0; x <= width; ++x) {
            if (x < width && is(shot.pixel(x, y), rgb)) {
                ++run;
                continue;
            }
            if (run >= 80 && (!best || run > best->right - best->left)) best = Band{x - run, x, y};
            run = 0;
        }
        return best;
    };
    for (int y = std::max(from_y, 0); y < height; ++y) {
        std::optional<Band> best = longest(y);
        if (!best) continue;
        for (int dy = 1; dy < 3 && y + dy < height; ++dy)
            if (const auto b = longest(y + dy); b && b->right - b->left > best->right - best->left)
                best = Band{b->left, b->right, y};
        return best;
    }
    return std::nullopt;
}

inline bool near(const std::uint8_t* p, ks_platform::gui::Colour c, int tolerance) {
    return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) <= tolerance;
}

// The runs of pixel rows in [y0, y1) with at least `least` pixels in the
// columns [x0, x1) that stand out from the row's own pixel at `ground_x`:
// lines of text, buttons, rules.
inline std::vector<std::pair<int, int>> bands(const ks_platform::window::Image& image, int x0, int x1, int y0, int y1,
                                       int ground_x, int least) {
    std::vector<std::pair<int, int>> out;
    int start = -1;
    for (int y = std::max(y0, 0); y <= std::min(y1, image.height); ++y) {
        bool inked = false;
        if (y < std::min(y1, image.height)) {
            const std::uint8_t* g = image.pixel(ground_x, y);
            int ink = 0;
            for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
                const std::uint8_t* p = image.pixel(x, y);
                if (std::abs(p[0] - g[0]) + std::abs(p[1] - g[1]) + std::abs(p[2] - g[2]) > 60)
                    ++ink;
            }
            inked = ink >= least;
        }
        if (inked && start < 0) start = y;
        if (!inked && start >= 0) {
            out.emplace_back(start, y);
            start = -1;
        }
    }
    return out;
}

// The middle of the lowest band of at least 12 pixel rows that have at
// least 40 pixels of `c` in the columns [x0, x1), between `top` and
// `bottom`: a button filled with it (its label's rows keep much of the fill).
inline std::optional<int> lowest_fill(const ks_platform::window::Image& image, int x0, int x1, int top, int bottom, ks_platform::gui::Colour c) {
    int run = 0;
    for (int y = bottom; y >= top; --y) {
        int n = 0;
        for (int x = x0; x < x1; ++x) n += near(image.pixel(x, y), c, 15);
        if (n >= 40) {
            ++run;
        } else {
            if (run >= 12) return y + 1 + run / 2;
            run = 0;
        }
    }
    return std::nullopt;
}

// The pixels in [x0, x1) × [y0, y1) that differ between two pictures of
// the same size (the part of the rectangle inside them).
inline int differing(const ks_platform::window::Image& before, const ks_platform::window::Image& now, int x0, int y0, int x1, int y1) {
    if (now.rgba.empty() || now.width != before.width || now.height != before.height) return 0;
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, static_cast<int>(now.height)); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, static_cast<int>(now.width)); ++x) {
            const std::uint8_t* a = before.pixel(x, y);
            const std::uint8_t* b = now.pixel(x, y);
            n += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
        }
    return n;
}

// The share of the pixels in [x0, x1) × [y0, y1) that differ.
inline double changed(const ks_platform::window::Image& before, const ks_platform::window::Image& now, int x0, int y0, int x1, int y1) {
    return static_cast<double>(differing(before, now, x0, y0, x1, y1)) /
           static_cast<double>((x1 - x0) * (y1 - y0));
}

// The first pixel row from `y0` down with a run of at least 40 pixels of
// `c` in the columns [x0, x1): the line under the active tab.
inline std::optional<int> first_line(const ks_platform::window::Image& image, int x0, int x1, ks_platform::gui::Colour c, int y0 = 0) {
    for (int y = std::max(y0, 0); y < image.height; ++y) {
        int run = 0;
        for (int x = x0; x < std::min(x1, image.width); ++x) {
            run = near(image.pixel(x, y), c, 12) ? run + 1 : 0;
            if (run >= 40) return y;
        }
    }
    return std::nullopt;
}

// The View menu's checkboxes in `image`: in some column left of the menu's
// right edge, the runs of 14 to 24 rows of one colour darker than what lies
// above and below them (the boxes' fill); their middles, top to bottom.
inline std::vector<ks_platform::gui::Pos2> menu_boxes(const ks_platform::window::Image& image, int x0, int x1, int y1) {
    const auto sum = [&](int x, int y) {
        const std::uint8_t* p = image.pixel(x, y);
        return p[0] + p[1] + p[2];
    };
    const auto same = [&](int x, int y, int z) {
        const std::uint8_t* a = image.pixel(x, y);
        const std::uint8_t* b = image.pixel(x, z);
        return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    };
    for (int x = x0; x < x1; ++x) {
        std::vector<ks_platform::gui::Pos2> boxes;
        int y = 1;
        while (y < y1 - 1) {
            int end = y;
            while (end + 1 < y1 && same(x, end + 1, y)) ++end;
            const int n = end - y + 1;
            if (n >= 14 && n <= 24 && sum(x, y) + 20 < sum(x, y - 1) && sum(x, y) + 20 < sum(x, end + 1))
                boxes.push_back({static_cast<float>(x + 3), (y + end) / 2.0f});
            y = end + 1;
        }
        if (boxes.size() >= 9) return boxes;
    }
    return {};
}

// The last count of glyphs drawn as boxes that the program logged.
inline std::optional<int> last_boxed(const std::string& log) {
    static const std::regex line(R"(the last frame drew (\d+) glyphs as boxes)");
    std::optional<int> last;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) last = std::stoi((*it)[1]);
    return last;
}

}  // namespace ks_test::program
