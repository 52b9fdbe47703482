#include "app/remote/resources.hpp"

#include <cstddef>

// The bytes of resources/remote/, written into the build by cmake/KsEmbed.cmake.
namespace kestruneplayer::remote::files {
extern const unsigned char remote_page[];
extern const std::size_t remote_page_size;
extern const unsigned char pad_page[];
extern const std::size_t pad_page_size;
extern const unsigned char logo_png[];
extern const std::size_t logo_png_size;
extern const unsigned char iso_png[];
extern const std::size_t iso_png_size;
extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;
extern const unsigned char touch_icon_png[];
extern const std::size_t touch_icon_png_size;
}  // namespace kestruneplayer::remote::files

namespace kestruneplayer::remote {

namespace {

std::string_view bytes(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

std::string_view remote_page_template() { return bytes(files::remote_page, files::remote_page_size); }
std::string_view pad_page_template() { return bytes(files::pad_page, files::pad_page_size); }

std::optional<std::string_view> picture(std::string_view path) {
    if (path == "/logo.png") return bytes(files::logo_png, files::logo_png_size);
    if (path == "/iso.png") return bytes(files::iso_png, files::iso_png_size);
    if (path == "/icon.png") return bytes(files::icon_png, files::icon_png_size);
    if (path == "/touch-icon.png") return bytes(files::touch_icon_png, files::touch_icon_png_size);
    return std::nullopt;
}

}  // namespace kestruneplayer::remote
