/*
 * Decides the answer to an HTTP request for the remote. Control runs through route_request, which
 * checks the Host first, hands out pages and pictures without a key, then takes calls under
 * "/api/" through origin, guard and key before acting on them. An accepted call becomes a
 * RemoteRequest that ask_app sends over the request channel with a fresh reply channel beside it,
 * and reply_response turns what comes back into HTTP. Malformed text makes the parsers return
 * nullopt, which the routes turn into 400 or 404, or into the plain picture for a logo colour.
 * make_router binds all this to one RouterState shared by the requests.
 */
#include "app/remote/routes.hpp"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <memory>

#include "app/remote/page.hpp"
#include "app/remote/resources.hpp"
#include "core/json/parser.hpp"
#include "core/text_case.hpp"
#include "library/cover/cover_art.hpp"

namespace kestruneplayer::remote {

namespace {

using http::json_error;
using http::Response;

constexpr std::string_view HTML = "text/html; charset=utf-8";
constexpr std::string_view PNG = "image/png";

// The result points into the request, so it must not outlive it. Keys are compared exactly, letter
// case included, and the first of several equal keys wins.
const std::string* first_query(const http::Request& r, std::string_view key) {
    for (const auto& [k, v] : r.query)
        if (k == key) return &v;
    return nullptr;
}

// Rebuilds the parsed tree recursively as an nlohmann value, so the depth of the recursion is the
// nesting depth of the input.
nlohmann::json to_json(const ks_core::json::Value& v) {
    using ks_core::json::Kind;
    switch (v.kind) {
        case Kind::Null: return nullptr;
        case Kind::Boolean: return v.boolean;
        case Kind::Unsigned: return v.unsigned_number;
        case Kind::Negative: return v.negative_number;
        case Kind::Float: return v.float_number;
        case Kind::String: return v.text;
        case Kind::Array: {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& item : v.items) out.push_back(to_json(item));
            return out;
        }
        case Kind::Object: {
            nlohmann::json out = nlohmann::json::object();
            // Assigning by key lets a later member replace an earlier one of the same name.
            for (const auto& m : v.members) out[m.key] = to_json(m.value);
            return out;
        }
    }
    return nullptr;
}

const std::string* first_header(const http::Request& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (ks_core::equal_ascii_case(k, name)) return &v;
    return nullptr;
}

// An unsigned decimal number: an optional "+" (or the space that a "+" in a
// path is decoded to), digits only, no overflow.
std::optional<std::size_t> tab_number(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == ' ')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::size_t digit = std::size_t(c - '0');
        // Checked before multiplying, because the unsigned product would wrap unnoticed. With a
        // 64-bit size_t, 1844674407370955161 may still take a final 5, which gives exactly
        // SIZE_MAX, but not a final 6.
        if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

Response page(std::string_view tmpl) {
    return Response{200, HTML, render_page(tmpl)};
}

// A missing or malformed `ink`, or a recolouring that fails, falls through to the plain picture
// instead of an error.
Response logo(const http::Request& r) {
    const auto plain = picture("/logo.png");
    const std::string* ink = first_query(r, "ink");
    if (ink && ink->size() == 6) {
        if (const auto colour = parse_ink(*ink)) {
            if (auto recoloured = recolour_logo(*plain, *colour))
                return Response{200, PNG, std::move(*recoloured)};
        }
    }
    return Response{200, PNG, std::string(*plain)};
}

// Makes its own ask_app call instead of using the router's shortcut, since reply_response would
// turn a Stream into a 500. The other replies, such as a 503 from ask_app, still go through
// reply_response.
Response listen(const RouterState& s, const http::Request& r) {
    const auto body = parse_body(r.body);
    const auto offer = body ? sdp_of(*body) : std::nullopt;
    if (!offer) return json_error(400, "no offer");
    RemoteReply got = ask_app(s.requests, s.repaint, request::Listen{}, s.wait);
    auto* stream = std::get_if<reply::Stream>(&got);
    if (!stream) return reply_response(std::move(got));
    // Runs on the thread that handles the request, after the UI thread has handed over the
    // function, so the time it takes does not hold up the UI.
    const std::string answer = stream->answer_offer(*offer);
    // An answer is a session description; anything else is the host's
    // sentence why it is not.
    if (!answer.starts_with("v=")) return json_error(500, answer);
    nlohmann::json out = nlohmann::json::object();
    out["sdp"] = answer;
    return http::json_ok(out);
}

}  // namespace

bool key_matches(std::string_view offered, std::string_view key) {
    // A wrong length is recorded here rather than returned early. It also catches an offer that
    // starts with the whole key and goes on, which the loop would not notice because it stops at
    // the key's end.
    unsigned difference = offered.size() == key.size() ? 0u : 1u;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Past the end of a short offer a zero stands in, so the loop makes key.size() rounds
        // whatever was offered.
        const unsigned char a = i < offered.size() ? static_cast<unsigned char>(offered[i]) : 0;
        difference |= a ^ static_cast<unsigned char>(key[i]);
    }
    return difference == 0;
}

// A header that is present wins even when its value is empty or wrong; the query is not tried
// after it.
std::optional<std::string> offered_key(const http::Request& r) {
    if (const std::string* header = first_header(r, "X-Key")) return *header;
    if (const std::string* k = first_query(r, "k")) return *k;
    return std::nullopt;
}

bool own_host(const http::Request& r, std::string_view host) {
    const auto& [address, port] = r.local;
    // Without a known local port there is nothing to compare with, so the host is refused.
    if (port == 0) return false;
    const std::string with_port = ":" + std::to_string(port);
    for (const std::string_view name : {std::string_view(address), std::string_view("127.0.0.1"),
                                        std::string_view("localhost")}) {
        // An empty address would otherwise let a bare ":8080" pass as a host on port 8080.
        if (name.empty()) continue;
        if (ks_core::equal_ascii_case(host, std::string(name) + with_port)) return true;
        // Port 80 is the default for http, so clients leave it out. On port 8080 "localhost:8080"
        // matches and "localhost" does not; on port 80 both do.
        if (port == 80 && ks_core::equal_ascii_case(host, name)) return true;
    }
    return false;
}

bool own_origin(const http::Request& r) {
    const std::string* origin = first_header(r, "Origin");
    // A request without an Origin passes here and still has to offer the key.
    if (!origin) return true;
    constexpr std::string_view SCHEME = "http://";
    if (origin->size() <= SCHEME.size() ||
        !ks_core::equal_ascii_case(std::string_view(*origin).substr(0, SCHEME.size()), SCHEME))
        return false;
    return own_host(r, std::string_view(*origin).substr(SCHEME.size()));
}

std::optional<nlohmann::json> parse_body(std::string_view body) {
    auto parsed = ks_core::json::parse(body);
    if (!parsed) return std::nullopt;
    return to_json(*parsed);
}

std::optional<std::string> sdp_of(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("sdp");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint32_t> parse_ink(std::string_view six) {
    if (six.size() != 6) return std::nullopt;
    std::string_view digits = six;
    // The plus sign counts towards the six characters, so "+000ff" has five digits and gives 255.
    if (digits.front() == '+') digits.remove_prefix(1);
    std::uint32_t value = 0;
    for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        // Six hex digits fill at most 24 bits, so this needs no overflow check: "ff8000" gives
        // 0xFF8000.
        value = value * 16 + std::uint32_t(d);
    }
    return value;
}

std::optional<std::int64_t> parse_track_id(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // Negative numbers reach one further than positive ones: the magnitude may be 2^63 after a
    // minus, but only 2^63 - 1 otherwise.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // INT64_MIN is returned by name because its magnitude has no positive int64_t to negate.
    return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

// Decodes to four channels whatever the file holds, so the loop can step four bytes per pixel. The
// unique_ptr frees the pixels on every way out.
std::optional<std::string> recolour_logo(std::string_view png, std::uint32_t ink) {
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                              &w, &h, &channels, 4),
        stbi_image_free);
    if (!pixels) return std::nullopt;
    const unsigned char ink_r = (ink >> 16) & 0xFF, ink_g = (ink >> 8) & 0xFF, ink_b = ink & 0xFF;
    unsigned char* p = pixels.get();
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i, p += 4) {
        const int hi = std::max({p[0], p[1], p[2]});
        const int lo = std::min({p[0], p[1], p[2]});
        // The spread between the strongest and weakest channel, relative to the strongest, tells
        // coloured pixels from grey ones. (200, 20, 20) gives 0.9 and is kept; (200, 190, 180)
        // gives 0.1 and is recoloured. Testing hi first avoids dividing by zero on black.
        if (hi > 0 && double(hi - lo) / double(hi) >= 0.35) continue;
        // Brightness moves into the alpha, so darker greys become more transparent ink: an opaque
        // pixel with hi 200 gets alpha 200, and a black one gets 0.
        const long alpha = std::lround(double(p[3]) * double(hi) / 255.0);
        p[0] = ink_r;
        p[1] = ink_g;
        p[2] = ink_b;
        p[3] = static_cast<unsigned char>(std::clamp<long>(alpha, 0, 255));
    }
    std::string out;
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
    };
    // The writer hands the file over in pieces through `append`. The last argument is the row
    // stride in bytes, four for each pixel.
    if (!stbi_write_png_to_func(append, &out, w, h, 4, pixels.get(), w * 4) || out.empty())
        return std::nullopt;
    return out;
}

Response picture_reply(std::optional<std::string> bytes) {
    if (!bytes) return Response{204, "text/plain", {}};
    // The length is tested before the four signature bytes are read. Whatever lacks the PNG
    // signature is labelled as JPEG without a further check.
    const bool png = bytes->size() >= 4 && static_cast<unsigned char>((*bytes)[0]) == 0x89 &&
                     (*bytes)[1] == 'P' && (*bytes)[2] == 'N' && (*bytes)[3] == 'G';
    return Response{200, png ? PNG : std::string_view("image/jpeg"), std::move(*bytes)};
}

Response cover_reply(const std::optional<std::filesystem::path>& track_path) {
    if (!track_path) return picture_reply(std::nullopt);
    auto found = ks_library::cover::find_cover_art(*track_path);
    if (!found) return picture_reply(std::nullopt);
    return picture_reply(std::string(found->begin(), found->end()));
}

// Blocks the calling thread until the reply or the timeout. Each call makes its own reply channel,
// so answers to simultaneous calls cannot be mixed up.
RemoteReply ask_app(const ks_core::Sender<Asked>& requests, const std::function<void()>& repaint,
                    RemoteRequest request, std::chrono::milliseconds wait) {
    auto [reply_to, replies] = ks_core::make_channel<RemoteReply>();
    ks_core::Sender<Asked> sender = requests;
    if (!sender.send(Asked{std::move(request), std::move(reply_to)}))
        return reply::Error{503, "the player is closing"};
    // Asked for after the send, so that the frame it causes can find the request already queued.
    if (repaint) repaint();
    std::optional<RemoteReply> got;
    // Giving up does not take the request back: a command may still be carried out after its
    // caller was told 503.
    if (replies.recv_for(got, wait) != ks_core::RecvStatus::Message)
        return reply::Error{503, "the player is busy"};
    return std::move(*got);
}

Response reply_response(RemoteReply reply) {
    if (auto* json = std::get_if<reply::Json>(&reply)) return http::json_ok(json->value);
    if (auto* cover = std::get_if<reply::Cover>(&reply)) return cover_reply(cover->path);
    if (auto* error = std::get_if<reply::Error>(&reply)) return json_error(error->status, error->message);
    return json_error(500, "unexpected");
}

Response route_request(const RouterState& s, const http::Request& r) {
    // Only a request for this remote by one of its own addresses: a page of
    // another site whose name was made to lead here has its own name in Host.
    const std::string* host = first_header(r, "Host");
    if (!host || !own_host(r, *host)) return json_error(421, "not this remote's address");
    const std::string& path = r.path;
    if (path == "/" || path == "/index.html") return page(remote_page_template());
    if (path == "/pad") return page(pad_page_template());
    if (r.method == "GET") {
        if (path == "/logo.png") return logo(r);
        if (const auto bytes = picture(path)) return Response{200, PNG, std::string(*bytes)};
    }
    if (!path.starts_with("/api/")) return json_error(404, "not found");

    if (!own_origin(r)) return json_error(403, "wrong origin");
    // Comes before the key is compared, so an address that has to wait gets 429 even with the
    // right key.
    if (s.guard && s.guard->waiting(r.peer)) return json_error(429, "too many wrong keys");
    const auto offered = offered_key(r);
    // A call that offers no key counts as a wrong one for the guard.
    if (!offered || !key_matches(*offered, s.key)) {
        if (s.guard) s.guard->wrong(r.peer);
        return json_error(401, "wrong key");
    }
    if (s.guard) s.guard->right(r.peer);

    // Holds the request's thread for up to s.wait; used by the calls that need nothing but a reply
    // turned into HTTP.
    const auto ask = [&](RemoteRequest request) {
        return reply_response(ask_app(s.requests, s.repaint, std::move(request), s.wait));
    };
    if (r.method == "POST") {
        if (path == "/api/cmd") {
            auto body = parse_body(r.body);
            if (!body) return json_error(400, "the command is not JSON");
            return ask(request::Command{std::move(*body)});
        }
        if (path == "/api/pad/event") {
            auto body = parse_body(r.body);
            if (!body) return json_error(400, "the events are not JSON");
            return ask(request::PadEvents{std::move(*body)});
        }
        if (path == "/api/listen") return listen(s, r);
    }
    if (r.method == "GET") {
        if (path == "/api/state") return ask(request::State{});
        if (path == "/api/tabs") return ask(request::Tabs{});
        if (path.starts_with("/api/tabs/")) {
            // Ten is the length of "/api/tabs/": "/api/tabs/12" leaves "12", and a path that ends
            // at the slash leaves an empty text, which is a 404.
            const auto index = tab_number(std::string_view(path).substr(10));
            if (!index) return json_error(404, "no such tab");
            return ask(request::Tab{*index});
        }
        if (path == "/api/cover") {
            const std::string* id = first_query(r, "id");
            const auto track = id ? parse_track_id(*id) : std::nullopt;
            if (!track) return json_error(400, "which track?");
            return ask(request::Cover{*track});
        }
        if (path == "/api/pad") return ask(request::Pad{});
    }
    // Also reached by a known path with the wrong method, such as GET on "/api/cmd".
    return json_error(404, "no such call");
}

// The state moves into a const handler that several threads may call at once. They share one guard
// through its pointer, so wrong keys are counted across connections.
http::SharedHandler make_router(RouterState state) {
    return std::make_shared<const http::Handler>(
        [state = std::move(state)](const http::Request& r) { return route_request(state, r); });
}

}  // namespace kestruneplayer::remote
