#include "app/remote/resources.hpp"

#include <cstddef>

// The files of resources/remote/, written into the build by cmake/KsEmbed.cmake.
namespace kestruneplayer::remote::files {
std::string_view remote_page();
std::string_view pad_page();
std::string_view logo_png();
std::string_view iso_png();
std::string_view icon_png();
std::string_view touch_icon_png();
}  // namespace kestruneplayer::remote::files

namespace kestruneplayer::remote {

std::string_view remote_page_template() { return files::remote_page(); }
std::string_view pad_page_template() { return files::pad_page(); }

std::optional<std::string_view> picture(std::string_view path) {
    if (path == "/logo.png") return files::logo_png();
    if (path == "/iso.png") return files::iso_png();
    if (path == "/icon.png") return files::icon_png();
    if (path == "/touch-icon.png") return files::touch_icon_png();
    return std::nullopt;
}

}  // namespace kestruneplayer::remote
