#pragma once
// The main window's options: title and class "KestrunePlayer", 1440 × 880
// points unless KS_DEV_SIZE says otherwise, at least 960 × 600, the
// program's icon, drops on, the application's clear colour, and no focus
// taken when KS_DEV_BACKGROUND is set.

#include <optional>
#include <string_view>
#include <utility>

#include "platform/window/window.hpp"

namespace kestruneplayer::shell {

// The size KS_DEV_SIZE asks for: the text split at its first lower-case "x",
// each part trimmed of white space and read as a decimal number; both parts
// must read and be finite and above 0 (rounded to whole points, at most
// 16384). Anything else (absent, not UTF-8, no "x", "1280X720", a lone
// number) gives 1440 × 880.
std::pair<int, int> dev_window_size(std::optional<std::string_view> value);

// The options from the two developer switches' values (`background`: the
// variable exists, whatever its value).
ks_platform::window::WindowOptions main_window_options(std::optional<std::string_view> dev_size,
                                                       bool background);

// The same, read from the environment.
ks_platform::window::WindowOptions main_window_options_from_env();

}  // namespace kestruneplayer::shell
