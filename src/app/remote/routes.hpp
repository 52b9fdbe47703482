#pragma once
// The phone remote's routes: the two pages and four pictures, the key check
// on every call under "/api/", and the hand-over of each call to the UI
// thread, which answers through a reply channel of the call's own. Runs on
// the connection threads, several at once; a request the router refuses
// (a wrong key, a body that is not JSON) never reaches the UI thread.
//
// A request that names another host than the remote's own addresses is
// refused (421), and a call sent by a page of another site (its Origin is
// not the remote's own) before its key is looked at, and an address that has
// offered a few wrong keys waits before it may offer another
// (key_guard.hpp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/remote/http.hpp"
#include "app/remote/key_guard.hpp"
#include "core/channel.hpp"

namespace kestruneplayer::remote {

namespace request {
struct State {};
struct Tabs {};
struct Tab {
    std::size_t index = 0;
};
struct Command {
    nlohmann::json body;
};
struct Cover {
    std::int64_t track = 0;
};
struct Pad {};
struct PadEvents {
    nlohmann::json body;
};
struct Listen {};
}  // namespace request

using RemoteRequest = std::variant<request::State, request::Tabs, request::Tab, request::Command,
                                   request::Cover, request::Pad, request::PadEvents, request::Listen>;

namespace reply {
struct Json {
    nlohmann::json value;
};
struct Cover {
    std::optional<std::filesystem::path> path;
};
// The running stream host, as the answer to an offer: the answer's SDP, or
// the host's sentence why not.
struct Stream {
    std::function<std::string(std::string_view offer)> answer_offer;
};
struct Error {
    std::uint16_t status = 500;
    std::string message;
};
}  // namespace reply

using RemoteReply = std::variant<reply::Json, reply::Cover, reply::Stream, reply::Error>;

// One call for the UI thread with the channel of its one reply.
struct Asked {
    RemoteRequest request;
    ks_core::Sender<RemoteReply> reply;
};

inline constexpr std::chrono::milliseconds UI_WAIT{3000};

// What the router captures when the server starts.
struct RouterState {
    ks_core::Sender<Asked> requests;
    std::string key;
    std::function<void()> repaint;
    std::chrono::milliseconds wait = UI_WAIT;  // for the UI thread's reply
    std::shared_ptr<KeyGuard> guard;           // none: wrong keys aren't counted
};

http::Response route_request(const RouterState& state, const http::Request& request);
http::SharedHandler make_router(RouterState state);

// Queues the request, asks for a frame and waits for the reply at most
// `wait`: 503 "the player is closing" when the UI side is gone, 503 "the
// player is busy" without a reply in time.
RemoteReply ask_app(const ks_core::Sender<Asked>& requests, const std::function<void()>& repaint,
                    RemoteRequest request, std::chrono::milliseconds wait = UI_WAIT);

// The HTTP reply of a reply (Stream, which only Listen expects, is 500).
http::Response reply_response(RemoteReply reply);

// 200 with the track's cover picture (PNG or JPEG by its first bytes), or
// 204 without a path or a picture.
http::Response cover_reply(const std::optional<std::filesystem::path>& track_path);
// The picture bytes as an HTTP reply (what cover_reply does once found).
http::Response picture_reply(std::optional<std::string> bytes);

// The wordmark with its light parts in `ink` (0xRRGGBB), its red part kept;
// none when the picture cannot be decoded or encoded.
std::optional<std::string> recolour_logo(std::string_view png, std::uint32_t ink);
std::optional<std::uint32_t> parse_ink(std::string_view six);
std::optional<std::int64_t> parse_track_id(std::string_view text);
// The text of the "sdp" member of a JSON object.
std::optional<std::string> sdp_of(const nlohmann::json& value);
// Whether `offered` is `key`, in a time that does not depend on where they
// differ.
bool key_matches(std::string_view offered, std::string_view key);
// The key a request offers: its first X-Key header (any letter case), else
// its first query pair "k"; none without either.
std::optional<std::string> offered_key(const http::Request& request);
// Whether `host` (a Host's value, or an Origin's without its "http://")
// names the remote as the request reached it: the address it came in on,
// 127.0.0.1 or "localhost", with the port it came in on.
bool own_host(const http::Request& request, std::string_view host);
// Whether a request's Origin, when it has one, is the remote's own: http
// and one of the remote's own addresses (own_host).
bool own_origin(const http::Request& request);
// One JSON text through the strict reader (nesting at most 128 deep).
std::optional<nlohmann::json> parse_body(std::string_view body);

}  // namespace kestruneplayer::remote
