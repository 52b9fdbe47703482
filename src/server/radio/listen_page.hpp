#pragma once
// The web listen page that the radio server serves to browsers: a station's
// listen link, {server}/radio/?c=CODE, opens it; it tunes in over WebRTC
// through the server's own requests and speaks the station chat in
// chat.js. Its files are built into the server (resources/radio/).

#include <optional>
#include <string_view>

namespace ks_server::radio {

struct PageFile {
    std::string_view type;  // the Content-Type
    std::string_view bytes;
};

// The file served at `path` ("/radio/", "/radio/chat.js", ...); none for a
// path that isn't one of the page's.
std::optional<PageFile> listen_page_file(std::string_view path);

// The headers every file of the page is served with: no script, style or
// connection but the server's own, nothing framed, nothing sniffed.
inline constexpr std::string_view PAGE_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "media-src 'self' blob:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

}  // namespace ks_server::radio
