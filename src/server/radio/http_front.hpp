#pragma once
// The radio server's HTTP side over libmicrohttpd: POST /radio.php with a
// JSON body of at most 256 KiB goes to the directory, GET
// /radio.php?cover=CODE&v=ID gives a station's cover picture, GET /radio/
// and the files beside it the web listen page. Requests are served on the
// library's own threads.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "server/radio/directory.hpp"

struct MHD_Daemon;

namespace ks_server::radio {

inline constexpr std::size_t LONGEST_BODY = 262144;

class HttpFront {
  public:
    // Listens on `host` ("127.0.0.1", "0.0.0.0", "::") and `port` (0: any).
    static std::expected<std::unique_ptr<HttpFront>, std::string> start(Directory& directory,
                                                                        const std::string& host,
                                                                        std::uint16_t port);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    std::uint16_t port() const { return port_; }
    Directory& directory() { return directory_; }

  private:
    explicit HttpFront(Directory& directory) : directory_(directory) {}
    Directory& directory_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace ks_server::radio
