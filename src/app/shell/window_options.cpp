/*
 * Builds the options for the main window from two environment variables. The values go from
 * main_window_options_from_env to main_window_options, which asks dev_window_size for the size and
 * fills in the fixed settings. A size that can't be read falls back to the default as a pair, so
 * one bad side also discards the good one.
 */
#include "app/shell/window_options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "app/desktop/window_icon.hpp"
#include "core/utf8.hpp"

namespace kestruneplayer::shell {

namespace {

constexpr std::pair<int, int> DEFAULT_SIZE{1440, 880};
constexpr double LARGEST_SIDE = 16384.0;

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    // Past this check a non-blank character exists, so find_last_not_of can't return npos below.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<int> side(std::string_view text) {
    text = trim(text);
    // from_chars takes a leading minus but no plus, so the plus is removed first.
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "1280px" stops at "p" and is refused.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return {};
    if (!std::isfinite(value) || value <= 0.0) return {};
    // Clamping before rounding keeps the result within int and at 1 or more: 0.3 gives 1, 99999
    // gives 16384.
    return static_cast<int>(std::lround(std::clamp(value, 1.0, LARGEST_SIDE)));
}

}  // namespace

std::pair<int, int> dev_window_size(std::optional<std::string_view> value) {
    if (!value || !ks_core::valid_utf8(*value)) return DEFAULT_SIZE;
    // Only the first "x" splits, so "1280x720x2" leaves "720x2" as the height, which side refuses.
    const auto x = value->find('x');
    if (x == std::string_view::npos) return DEFAULT_SIZE;
    const auto width = side(value->substr(0, x));
    const auto height = side(value->substr(x + 1));
    if (!width || !height) return DEFAULT_SIZE;
    return {*width, *height};
}

ks_platform::window::WindowOptions main_window_options(std::optional<std::string_view> dev_size,
                                                       bool background) {
    ks_platform::window::WindowOptions options;
    options.title = "KestrunePlayer";
    options.class_name = "KestrunePlayer";
    std::tie(options.width, options.height) = dev_window_size(dev_size);
    options.min_width = 960;
    options.min_height = 600;
    options.take_focus = !background;
    options.icon = desktop::window_icon(256);
    options.accept_drops = true;
    options.clear_colour = std::array<float, 4>{8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f,
                                                180.0f / 255.0f};
    return options;
}

ks_platform::window::WindowOptions main_window_options_from_env() {
    std::optional<std::string_view> dev_size;
    // The view points into the environment's own text; it is used up before this function returns.
    if (const char* value = std::getenv("KS_DEV_SIZE")) dev_size = value;
    return main_window_options(dev_size, std::getenv("KS_DEV_BACKGROUND") != nullptr);
}

}  // namespace kestruneplayer::shell
