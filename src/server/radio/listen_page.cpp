/*
 * Maps a request path to one of six files built into the program and pairs its bytes with a
 * Content-Type. Paths match whole, so /radio without its last slash gives none.
 */
#include "server/radio/listen_page.hpp"

#include <array>
#include <utility>

// The files of resources/radio/, written into the build by cmake/KsEmbed.cmake.
namespace ks_server::radio::files {
std::string_view page_html();
std::string_view page_css();
std::string_view chat_js();
std::string_view listen_js();
std::string_view logo_png();
std::string_view icon_png();
}  // namespace ks_server::radio::files

namespace ks_server::radio {

std::optional<PageFile> listen_page_file(std::string_view path) {
    struct Entry {
        std::string_view path;
        std::string_view type;
        std::string_view (*bytes)();
    };
    // The table holds functions rather than bytes, so it can be constexpr; the contents are
    // fetched only for the entry whose path matches.
    static constexpr std::array<Entry, 6> FILES{{
        {"/radio/", "text/html; charset=utf-8", &files::page_html},
        {"/radio/listen.css", "text/css; charset=utf-8", &files::page_css},
        {"/radio/chat.js", "text/javascript; charset=utf-8", &files::chat_js},
        {"/radio/listen.js", "text/javascript; charset=utf-8", &files::listen_js},
        {"/radio/logo.png", "image/png", &files::logo_png},
        {"/radio/icon.png", "image/png", &files::icon_png},
    }};
    for (const Entry& e : FILES)
        if (e.path == path) return PageFile{e.type, e.bytes()};
    return std::nullopt;
}

}  // namespace ks_server::radio
