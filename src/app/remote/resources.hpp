#pragma once
// The phone remote's pages and pictures, built into the program.

#include <optional>
#include <string_view>

namespace kestruneplayer::remote {

// The page templates (before render_page).
std::string_view remote_page_template();
std::string_view pad_page_template();
// The PNG bytes served at "/logo.png", "/iso.png", "/icon.png" and
// "/touch-icon.png"; none for any other path.
std::optional<std::string_view> picture(std::string_view path);

}  // namespace kestruneplayer::remote
