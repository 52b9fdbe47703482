/*
 * Serves the page templates and pictures built into the program. Each template is put together
 * with the shared script on its first request and kept in a function-local static, so the returned
 * views stay valid while the program runs and later calls copy nothing. Pictures are handed out as
 * they are embedded.
 */
#include "app/remote/resources.hpp"

#include <cstddef>
#include <string>

// The files of resources/remote/, written into the build by cmake/KsEmbed.cmake.
namespace kestruneplayer::remote::files {
std::string_view remote_page();
std::string_view pad_page();
std::string_view page_common();
std::string_view logo_png();
std::string_view iso_png();
std::string_view icon_png();
std::string_view touch_icon_png();
}  // namespace kestruneplayer::remote::files

namespace kestruneplayer::remote {

namespace {

// Both pages carry the shared script in place of one marker.
std::string with_common_script(std::string_view page) {
    constexpr std::string_view MARKER = "/*KS_COMMON*/";
    std::string out(page);
    const std::size_t at = out.find(MARKER);
    // A page without the marker is left unchanged.
    if (at != std::string::npos) out.replace(at, MARKER.size(), files::page_common());
    return out;
}

}  // namespace

std::string_view remote_page_template() {
    // Initialised once, even when several threads make the first call together.
    static const std::string page = with_common_script(files::remote_page());
    return page;
}
std::string_view pad_page_template() {
    static const std::string page = with_common_script(files::pad_page());
    return page;
}

// The whole path must match exactly, case included.
std::optional<std::string_view> picture(std::string_view path) {
    if (path == "/logo.png") return files::logo_png();
    if (path == "/iso.png") return files::iso_png();
    if (path == "/icon.png") return files::icon_png();
    if (path == "/touch-icon.png") return files::touch_icon_png();
    return std::nullopt;
}

}  // namespace kestruneplayer::remote
