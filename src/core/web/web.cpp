/*
 * Carries out HTTP and HTTPS transfers with libcurl and turns each outcome into an answer or a
 * translated sentence for the user. request, fetch and fetch_following parse the address, fill a
 * Call and hand it to perform, which sets up a new handle, runs it and reads the result; post_json
 * goes through request. While perform runs, the header and body callbacks share one Transfer, and
 * a text left in its `stop` ends the transfer and wins over libcurl's code. Where resolved
 * addresses have to be checked, they are looked up first and then pinned for the connection.
 */
#include "core/web/web.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/logging.hpp"
#include "core/text.hpp"

#ifndef KS_VERSION
// Used when the build doesn't define a version. It must stay a string literal, because perform
// joins it to the literals around it in the user agent.
#define KS_VERSION "0.0.0"
#endif

namespace ks_core::web {

namespace {

using ks_core::text::tr;

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr stops at the end of `s`, so a text shorter than the prefix compares unequal instead
    // of reading past the end.
    return s.substr(0, prefix.size()) == prefix;
}

char lower(char c) {
    // Changes ASCII letters only, whatever the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::uint16_t> read_port(std::string_view text) {
    // "+80" gives 80, while an empty text or a lone + gives none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit so that `value` can't overflow: it is at most 65535 before the
        // next step, and 65535 * 10 + 9 fits 32 bits. "65536" stops here at its last digit.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Compares the name as written and looks nothing up. The IPv6 form has no brackets, which
// parse_address has taken off by the time it asks.
bool is_this_computer(std::string_view host) {
    const std::string h = lowered(host);
    return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

const ks_core::logging::Logger& web_log() {
    return ks_core::logging::module<"ks_core::web">();
}

// The step and what went wrong are this program's texts, translated; a
// POST names the host it was sent to (the radio server, an AI service),
// the update source's GETs keep their own words.
std::string reach_error(std::string_view step, std::string_view why,
                        std::string_view method = "GET", const WebAddress* to = nullptr) {
    // Both texts arrive as English keys, so they are looked up here before they go into the
    // translated sentence.
    const std::string step_text(ks_core::text::translate(step));
    const std::string why_text(ks_core::text::translate(why));
    // Without an address even a POST gets the update source's sentence.
    if (method == "POST" && to)
        return tr("Couldn't reach {address} ({step}: {error})",
                  {{"address", to->host}, {"step", step_text}, {"error", why_text}});
    return tr("Couldn't reach the update source ({step}: {error})",
              {{"step", step_text}, {"error", why_text}});
}

std::string answered(std::uint32_t status, std::string_view address) {
    return tr("The update source answered {status} for {address}",
              {{"status", status}, {"address", address}});
}

std::string server_answered(std::uint32_t status, std::string_view address) {
    return tr("The server answered {status} for {address}",
              {{"status", status}, {"address", address}});
}

// Rebuilds the address from the parsed parts, so libcurl is given the host and port that
// parse_address read. The port is written even when it is the scheme's own, and a host with a
// colon is an IPv6 address that needs its brackets back.
std::string url_of(const WebAddress& a) {
    std::string url = a.secure ? "https://" : "http://";
    if (a.host.find(':') != std::string::npos)
        url += "[" + a.host + "]";
    else
        url += a.host;
    url += ":" + std::to_string(a.port) + a.path;
    return url;
}

std::string ip_text(const net::IpAddress& address) {
    // INET6_ADDRSTRLEN has room for the longest text of either family and its final NUL.
    char buffer[INET6_ADDRSTRLEN] = {};
    if (const auto* v4 = std::get_if<net::Ipv4>(&address))
        inet_ntop(AF_INET, v4->data(), buffer, sizeof buffer);
    else
        inet_ntop(AF_INET6, std::get<net::Ipv6>(address).data(), buffer, sizeof buffer);
    return buffer;
}

// An IPv4 address carried in an IPv4-mapped IPv6 address.
std::optional<net::Ipv4> mapped_v4(const net::Ipv6& a) {
    // Ten zero bytes and two of 0xff come before the four IPv4 bytes. The loopback and private
    // checks unwrap such an address so that it is judged by the IPv4 ranges.
    for (int i = 0; i < 10; ++i)
        if (a[i] != 0) return std::nullopt;
    if (a[10] != 0xff || a[11] != 0xff) return std::nullopt;
    return net::Ipv4{a[12], a[13], a[14], a[15]};
}

void global_init() {
    // curl_global_init must be done before a handle is made. call_once makes callers that arrive
    // during the first call wait for it, and later ones pass straight through.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets unique_ptr clean up the handle on each way out of perform.
struct CurlFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using List = std::unique_ptr<curl_slist, ListFree>;

// Adds a copy of `line`. If libcurl has no memory for it, the list stays as it was, without the
// line.
void append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    // For a list that isn't empty libcurl hands back the same head. Resetting to it without the
    // release first would free the list and keep a dangling pointer.
    if (grown) {
        (void)list.release();
        list.reset(grown);
    }
}

// How a status is judged: `any` gives each status to the caller with its body, `require_200` makes
// another status an error, and `follow` returns other statuses too but drops their bodies, since
// only the status and the Location matter then.
enum class Mode { any, require_200, follow };

// The state of one transfer, which both callbacks reach through their user pointer. perform makes
// a new one for each call, so nothing carries over between requests.
struct Transfer {
    CURL* handle = nullptr;
    std::string address;
    Mode mode = Mode::any;
    // The most body bytes taken; a body of exactly this size still passes.
    std::uint64_t limit = 0;
    const Sink* sink = nullptr;
    // Stays empty when a sink takes the pieces.
    std::string body;
    std::uint64_t received = 0;
    bool first_piece = true;
    bool headers_seen = false;
    bool keep_body = true;
    // Why a callback ended the transfer, already worded for the user.
    std::optional<std::string> stop;
    std::string location;
};

// libcurl calls this once for each header line and for the status line that opens each response.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    t->headers_seen = true;
    // A new response begins, so a Location from the one before it must not be taken for this
    // one's.
    if (starts_with(line, "HTTP/")) t->location.clear();
    const std::size_t colon = line.find(':');
    // Header names match in upper or lower case. The value is trimmed because the line still
    // carries its line break.
    if (colon != std::string_view::npos && lowered(line.substr(0, colon)) == "location")
        t->location = std::string(trim(line.substr(colon + 1)));
    // Any other count would make libcurl abort the transfer.
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // The status and the announced size are judged once, before a byte reaches the sink or the
    // body, so an error page isn't taken for the file.
    if (t->first_piece) {
        t->first_piece = false;
        if (t->mode == Mode::require_200 && status != 200) {
            t->stop = answered(static_cast<std::uint32_t>(status), t->address);
            return 0;
        }
        // In follow mode the body of a redirect or an error is read to its end and dropped,
        // without counting against the limit.
        t->keep_body = !(t->mode == Mode::follow && status != 200);
        // Stays -1 when the server announces no length; the running count below then holds the
        // limit alone.
        curl_off_t announced = -1;
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (t->keep_body && announced > 0 && static_cast<std::uint64_t>(announced) > t->limit) {
            t->stop = more_than_expected_error(t->address);
            return 0;
        }
    }
    if (!t->keep_body) return n;
    // Counted before the piece is passed on, so the sink gets no bytes past the limit even when no
    // length was announced. With a limit of 10, pieces of 6 and 4 pass and one more byte ends the
    // transfer.
    t->received += n;
    if (t->received > t->limit) {
        t->stop = more_than_expected_error(t->address);
        return 0;
    }
    if (t->sink) {
        curl_off_t announced = -1;
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // The sink gets the piece and the announced size, or 0 when that is unknown. The view
        // points into libcurl's buffer and is good only during the call. A text in return becomes
        // the error, and the 0 returned below makes libcurl stop.
        if (auto refused = (*t->sink)(std::string_view(data, n),
                                      announced > 0 ? static_cast<std::uint64_t>(announced) : 0)) {
            t->stop = std::move(refused);
            return 0;
        }
    } else {
        t->body.append(data, n);
    }
    return n;
}

}  // namespace

// i18n: "request" "redirects" "send" "answer" "read" "connect" "open"
// i18n: "the name of the server wasn't found" "the server refused the connection"
// i18n: "the network doesn't reach the server" "no connection could be made"
// i18n: "no answer came in time" "it sent the request on to an address that isn't https"
// i18n: "it sent the request on too many times" "no secure connection could be made"
// i18n: "its certificate can't be trusted" "the connection broke while sending"
// i18n: "the connection broke while receiving"
// i18n: "the server closed the connection without an answer"
// i18n: "the server's answer can't be read" "the address can't be used"
// i18n: "there isn't enough memory" "the transfer failed"
std::string_view transfer_failure_text(int curl_code, int os_error) {
    // The texts are lookup keys that reach_error translates, so a sentence changed here must
    // change in the i18n list above too.
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "the name of the server wasn't found";
        case CURLE_COULDNT_CONNECT:
            // libcurl has one code for a failed connect; the system's error number tells a refusal
            // from a missing route.
            if (os_error == ECONNREFUSED) return "the server refused the connection";
            if (os_error == ENETUNREACH || os_error == EHOSTUNREACH)
                return "the network doesn't reach the server";
            return "no connection could be made";
        case CURLE_OPERATION_TIMEDOUT:
            return "no answer came in time";
        case CURLE_UNSUPPORTED_PROTOCOL:
            // url_of writes only http or https, which perform allows, so this code is read as a
            // redirect turned down by the stricter list for redirects.
            return "it sent the request on to an address that isn't https";
        case CURLE_TOO_MANY_REDIRECTS:
            return "it sent the request on too many times";
        case CURLE_SSL_CONNECT_ERROR:
            return "no secure connection could be made";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return "its certificate can't be trusted";
        case CURLE_SEND_ERROR:
            return "the connection broke while sending";
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return "the connection broke while receiving";
        case CURLE_GOT_NOTHING:
            return "the server closed the connection without an answer";
        case CURLE_WEIRD_SERVER_REPLY:
            return "the server's answer can't be read";
        case CURLE_URL_MALFORMAT:
            return "the address can't be used";
        case CURLE_OUT_OF_MEMORY:
            return "there isn't enough memory";
        default:
            return "the transfer failed";
    }
}

namespace {

// Names the stage that failed, as a key for reach_error.
std::string_view step_of(CURLcode code, const Transfer& t) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            return "request";
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_TOO_MANY_REDIRECTS:
            return "redirects";
        case CURLE_SEND_ERROR:
            return "send";
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            return "answer";
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_WRITE_ERROR:
            return "read";
        // One code covers all of libcurl's time limits, so the progress made decides: with headers
        // seen the body stalled, with a connect time above 0 the server was reached but stayed
        // silent, and otherwise no connection was made.
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected = 0;
            curl_easy_getinfo(t.handle, CURLINFO_CONNECT_TIME_T, &connected);
            if (t.headers_seen) return "read";
            return connected > 0 ? "answer" : "connect";
        }
        // Failed lookups, refused connections and TLS errors land here, as they belong to setting
        // up the connection.
        default:
            return "connect";
    }
}

// What one perform call needs. The pointers and views own nothing, so what they refer to must
// outlive the call; in request that includes the local `pinned` vector.
struct Call {
    const WebAddress* address = nullptr;
    // The address as messages show it; the connection is made from `address`.
    std::string_view address_text;
    std::string_view method = "GET";
    std::string_view extra_headers;
    std::string_view body;
    std::uint64_t limit = 0;
    const Sink* sink = nullptr;
    Mode mode = Mode::any;
    // Lets libcurl follow redirects itself. fetch_following leaves it off so that it can check
    // each hop.
    bool follow_to_https = false;
    // Connect only to these (none: let the resolver decide).
    std::span<const net::IpAddress> pinned;
    const Options* options = nullptr;
};

// Runs one transfer and blocks until it is over. `location`, if given, is written only on success
// and holds the last response's Location, or an empty text.
std::expected<Answer, std::string> perform(const Call& c, std::string* location = nullptr) {
    global_init();
    static const Options defaults;
    const Options& options = c.options ? *c.options : defaults;
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle)
        return std::unexpected(
            reach_error("open", transfer_failure_text(CURLE_FAILED_INIT, 0), c.method, c.address));
    CURL* h = handle.get();
    Transfer t;
    t.handle = h;
    t.address = std::string(c.address_text);
    t.mode = c.mode;
    t.limit = c.limit;
    t.sink = c.sink;

    // libcurl puts its detail here when a transfer fails. It starts empty so that the log line can
    // tell whether there was any.
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string url = url_of(*c.address);
    const std::string agent = "KestrunePlayer/" KS_VERSION " (Linux)";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    // Keeps libcurl from using signals for its time limits, which would disturb a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.timeouts.connect.count()));
    // A transfer below 1 byte a second for this long is given up. The option takes whole seconds
    // and 0 would switch it off, hence the minimum: 2500 ms gives 2, and 400 ms gives 1.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(options.timeouts.stall.count() / 1000)));
    // With a total of 0 the transfer has no overall time limit, but the connect and stall limits
    // still hold.
    if (options.timeouts.total.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeouts.total.count()));
    if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    if (c.follow_to_https) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        // Never from https (or this computer's http) to plain http.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    } else {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    List resolve;
    // An entry reads host:port:addresses, with commas between the addresses and IPv6 in brackets:
    // host h on port 443 with an IPv4 address A and an IPv6 address B gives "h:443:A,[B]". libcurl
    // then connects without a lookup of its own. A host that is itself an address needs no entry.
    if (!c.pinned.empty() && !net::parse_ip_address(c.address->host)) {
        std::string entry = c.address->host + ":" + std::to_string(c.address->port) + ":";
        for (std::size_t i = 0; i < c.pinned.size(); ++i) {
            const bool v6 = std::holds_alternative<net::Ipv6>(c.pinned[i]);
            entry +=
                (i ? "," : "") + (v6 ? "[" + ip_text(c.pinned[i]) + "]" : ip_text(c.pinned[i]));
        }
        append(resolve, entry);
        curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    }
    if (!c.pinned.empty()) {
        // A proxy would resolve the host again.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }

    // libcurl keeps a pointer to this list and doesn't copy it, so it must live until the transfer
    // ends.
    List headers;
    const bool post = c.method == "POST";
    if (post) {
        append(headers, "Content-Type: application/json");
        append(headers, "Accept: application/json");
        // A name with no value removes the header. libcurl might otherwise send "Expect:
        // 100-continue" with a larger body and wait for the server's go-ahead.
        append(headers, "Expect:");
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The body isn't copied, so it must stay in place during the transfer. Its size is given
        // apart, so the view needs no final NUL.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, c.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.body.size()));
    } else {
        append(headers, "Accept: */*");
    }
    // One header a line. trim also takes the \r of a CRLF ending, and a line without a colon is
    // left out: "A: 1\nnote\nB: 2" adds two headers.
    std::string_view extra = c.extra_headers;
    while (!extra.empty()) {
        const std::size_t end = extra.find('\n');
        const std::string_view line = trim(extra.substr(0, end));
        extra = end == std::string_view::npos ? std::string_view() : extra.substr(end + 1);
        if (line.find(':') != std::string_view::npos) append(headers, std::string(line));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = curl_easy_perform(h);
    // Must come before the code is looked at: a stop by on_body shows up as CURLE_WRITE_ERROR,
    // whose general text would hide the reason.
    if (t.stop) return std::unexpected(std::move(*t.stop));
    if (code != CURLE_OK) {
        // libcurl's words (its general sentence for the code, then the
        // detail it has) go to the log only; the user reads what this
        // program says about the code.
        long os_error = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
        web_log().info("{} {}:{}: curl code {}: {}{}{} (os error {})", c.method, c.address->host,
                   c.address->port, static_cast<int>(code), curl_easy_strerror(code),
                   error_text[0] ? ": " : "", error_text, os_error);
        const std::string_view words = transfer_failure_text(code, static_cast<int>(os_error));
        return std::unexpected(reach_error(step_of(code, t), words, c.method, c.address));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // on_body makes the same test, but it isn't called when the body is empty, so a 404 without a
    // body is caught here.
    if (c.mode == Mode::require_200 && status != 200)
        return std::unexpected(answered(static_cast<std::uint32_t>(status), c.address_text));
    if (location) *location = t.location;
    return Answer{static_cast<std::uint32_t>(status), std::move(t.body)};
}

std::vector<net::IpAddress> resolve_with(const Options* options, std::string_view host) {
    // A resolver in the options takes the place of the system's lookup.
    if (options && options->resolver) return options->resolver(host);
    return resolve_host(host);
}

std::string valid_utf8_text(std::string_view bytes) {
    // Invalid sequences become U+FFFD.
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length: after the shifts, 110, 1110 and 11110 in binary read 6,
        // 14 and 30. A stray continuation byte fits none of them and gets 0.
        std::size_t length = b < 0x80         ? 1
                             : (b >> 5) == 6  ? 2
                             : (b >> 4) == 14 ? 3
                             : (b >> 3) == 30 ? 4
                                              : 0;
        // Settled before the loop, whose `ok` condition then keeps it from reading past the end.
        bool ok = length != 0 && i + length <= bytes.size();
        std::uint32_t cp = length == 1   ? b
                           : length == 2 ? (b & 0x1F)
                           : length == 3 ? (b & 0x0F)
                                         : (b & 0x07);
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            // E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // The bytes may have the right shape and still spell a value that isn't allowed: C1 81
        // gives 0x41, which fits one byte, so the two-byte form is refused.
        if (ok &&
            ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) ||
             (length == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // One byte is skipped, not the whole length, so a good character after a broken start
            // is kept: C3 41 gives U+FFFD and "A".
            i += 1;
        }
    }
    return out;
}

}  // namespace

std::string not_a_web_address_text(std::string_view address) {
    return tr("“{address}” isn't a web address", {{"address", address}});
}

std::string more_than_expected_error(std::string_view address) {
    return tr("More came from {address} than expected: that isn't the file described.",
              {{"address", address}});
}

// Splits an address into scheme, host, port and path, or gives the sentence that says why not. The
// path keeps everything from the first slash on, query included, and is "/" when there is no
// slash.
std::expected<WebAddress, std::string> parse_address(std::string_view address, bool allow_http) {
    WebAddress out;
    std::string_view rest;
    if (starts_with(address, "https://")) {
        out.secure = true;
        out.port = 443;
        rest = address.substr(8);
    } else if (starts_with(address, "http://")) {
        out.port = 80;
        rest = address.substr(7);
    } else {
        return std::unexpected(not_a_web_address_text(address));
    }
    const std::size_t slash = rest.find('/');
    std::string_view host_part = rest.substr(0, slash);
    out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // An @ would mean a user name in front of the host, which this split doesn't take apart, so
    // such an address is turned down.
    if (host_part.empty() || host_part.find('@') != std::string_view::npos)
        return std::unexpected(not_a_web_address_text(address));
    std::optional<std::string_view> port_text;
    // An IPv6 host has colons of its own, so only what follows the closing bracket can be a port:
    // "[::1]:8080" gives the host "::1" and the port text "8080".
    if (host_part.front() == '[') {
        const std::size_t close = host_part.find(']');
        if (close == std::string_view::npos)
            return std::unexpected(not_a_web_address_text(address));
        out.host = std::string(host_part.substr(1, close - 1));
        const std::string_view after = host_part.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::unexpected(not_a_web_address_text(address));
            port_text = after.substr(1);
        }
    } else {
        const std::size_t colon = host_part.find(':');
        out.host = std::string(host_part.substr(0, colon));
        if (colon != std::string_view::npos) port_text = host_part.substr(colon + 1);
    }
    if (out.host.empty()) return std::unexpected(not_a_web_address_text(address));
    // A colon with nothing after it leaves an empty port text, which read_port refuses. Without a
    // colon the scheme's own port stands.
    if (port_text) {
        const auto port = read_port(*port_text);
        if (!port) return std::unexpected(not_a_web_address_text(address));
        out.port = *port;
    }
    // Plain http to this computer passes even when `allow_http` is false.
    if (!allow_http && !out.secure && !is_this_computer(out.host))
        return std::unexpected(
            tr("Updates come only over https: “{address}” isn't", {{"address", address}}));
    return out;
}

std::string join_address(std::string_view base, std::string_view reference) {
    if (starts_with(reference, "https://") || starts_with(reference, "http://"))
        return std::string(reference);
    const std::size_t scheme = base.find("://");
    const std::size_t after_scheme = scheme == std::string_view::npos ? 0 : scheme + 3;
    // A reference from the root keeps only the part of `base` before the first slash that follows
    // the scheme.
    if (starts_with(reference, "/")) {
        const std::size_t first = base.find('/', after_scheme);
        const std::string_view root =
            first == std::string_view::npos ? base : base.substr(0, first);
        return std::string(root) + "/" + std::string(reference.substr(1));
    }
    // The last part of the base gives way to the reference: a base ending in /v1/list.json and the
    // reference a.bin end in /v1/a.bin. If the last slash found belongs to the scheme, the base
    // has no path and is kept whole.
    const std::size_t last = base.rfind('/');
    const std::string_view folder =
        last == std::string_view::npos || last < after_scheme ? base : base.substr(0, last);
    return std::string(folder) + "/" + std::string(reference);
}

std::vector<net::IpAddress> resolve_host(std::string_view host) {
    if (auto literal = net::parse_ip_address(host)) return {*literal};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list an address once for each type. The search below
    // drops any repeats that are left and keeps the order.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string name(host);
    // A failed lookup gives an empty list, which request and fetch_following turn into an error.
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
    std::vector<net::IpAddress> out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        net::IpAddress ip;
        if (a->ai_family == AF_INET) {
            net::Ipv4 v4;
            // The bytes are in network order, so index 0 is the first number of the written
            // address, as the range checks below expect.
            std::memcpy(v4.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
            ip = v4;
        } else if (a->ai_family == AF_INET6) {
            net::Ipv6 v6;
            std::memcpy(v6.data(), &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
            ip = v6;
        } else {
            continue;
        }
        if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
    freeaddrinfo(found);
    return out;
}

bool is_loopback(const net::IpAddress& address) {
    // The whole 127 range counts as loopback, not just its first address; in IPv6 it is the single
    // address ::1.
    if (const auto* v4 = std::get_if<net::Ipv4>(&address)) return (*v4)[0] == 127;
    const auto& v6 = std::get<net::Ipv6>(address);
    if (auto carried = mapped_v4(v6)) return (*carried)[0] == 127;
    return v6 == net::Ipv6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

bool is_private_or_loopback(const net::IpAddress& address) {
    if (is_loopback(address)) return true;
    auto v4_private = [](const net::Ipv4& a) {
        // The masks take whole ranges: second bytes 16 to 31 after 172, and 64 to 127 after 100.
        // After 172 a 20 matches, since 20 & 0xF0 is 16, while a 32 doesn't.
        return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
               (a[0] == 169 && a[1] == 254) || (a[0] == 100 && (a[1] & 0xC0) == 64);
    };
    if (const auto* v4 = std::get_if<net::Ipv4>(&address)) return v4_private(*v4);
    const auto& v6 = std::get<net::Ipv6>(address);
    if (auto carried = mapped_v4(v6)) return v4_private(*carried);
    // fc00::/7 holds the unique local addresses and fe80::/10 the link-local ones.
    return (v6[0] & 0xFE) == 0xFC || (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80);
}

bool picture_target_allowed(std::span<const net::IpAddress> server,
                            std::span<const net::IpAddress> target) {
    // none_of is true for an empty list, so a target that didn't resolve has to be refused here.
    if (target.empty()) return false;
    // One non-public address is enough to make the server local. An empty server list counts as
    // public, so the target must then be public throughout.
    const bool server_local = std::any_of(
        server.begin(), server.end(), [](const auto& a) { return net::is_non_public_address(a); });
    if (!server_local)
        return std::none_of(target.begin(), target.end(),
                            [](const auto& a) { return net::is_non_public_address(a); });
    // A server on this computer may point anywhere. One elsewhere on a local network may point
    // into that network, but not at this computer's loopback.
    if (std::any_of(server.begin(), server.end(), [](const auto& a) { return is_loopback(a); }))
        return true;
    return std::none_of(target.begin(), target.end(), [](const auto& a) { return is_loopback(a); });
}

// Sends one request and returns whatever status comes. Redirects aren't followed, so a 3xx reaches
// the caller as an answer.
std::expected<Answer, std::string> request(const Request& r) {
    auto address = parse_address(r.address, r.allow_http);
    if (!address) return std::unexpected(address.error());
    std::vector<net::IpAddress> pinned;
    if (r.credentials && !address->secure) {
        // A key over plain http stays on this computer or its own network,
        // and the connection goes to the very address checked.
        pinned = resolve_with(r.options, address->host);
        // all_of is true for an empty list, hence the separate test. A single address outside the
        // local ranges is enough to refuse.
        if (pinned.empty() || !std::all_of(pinned.begin(), pinned.end(),
                                           [](const auto& a) { return is_private_or_loopback(a); }))
            return std::unexpected(
                tr("A key goes over plain http only to this computer or its local network: "
                   "“{address}” isn't",
                   {{"address", r.address}}));
    }
    Call c;
    c.address = &*address;
    c.address_text = r.address;
    c.method = r.method;
    c.extra_headers = r.extra_headers;
    c.body = r.body;
    c.limit = r.limit;
    c.sink = r.sink;
    // Empty unless the check above ran, and then libcurl looks the host up itself.
    c.pinned = pinned;
    c.options = r.options;
    return perform(c);
}

std::expected<std::string, std::string> post_json(std::string_view address, std::string_view body,
                                                  bool credentials, const Options* options) {
    Request r;
    r.method = "POST";
    r.address = address;
    r.allow_http = true;
    r.credentials = credentials;
    r.body = body;
    // 256 KiB; a longer answer is an error and isn't cut short.
    r.limit = 262'144;
    r.options = options;
    auto answer = request(r);
    if (!answer) return std::unexpected(answer.error());
    // A 400 passes with its body, so the caller gets the server's own words about a bad request.
    // The result doesn't carry the status.
    if (answer->status != 200 && answer->status != 400)
        return std::unexpected(server_answered(answer->status, address));
    return valid_utf8_text(answer->body);
}

// Returns the body of a 200 answer, or an empty text when a sink took the bytes.
std::expected<std::string, std::string> fetch(std::string_view address, std::uint64_t limit,
                                              const Sink* sink, const Options* options) {
    auto parsed = parse_address(address, false);
    if (!parsed) return std::unexpected(parsed.error());
    Call c;
    c.address = &*parsed;
    c.address_text = address;
    c.limit = limit;
    c.sink = sink;
    c.mode = Mode::require_200;
    // The first address may be plain http on this computer, but a redirect must lead to https.
    c.follow_to_https = true;
    c.options = options;
    auto answer = perform(c);
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->body);
}

std::expected<std::string, std::string> fetch_following(std::string_view address,
                                                        std::uint64_t limit,
                                                        const HopCheck& allowed,
                                                        const Options* options) {
    std::string current(address);
    // Redirects are followed by hand so that `allowed` is asked about each address before a
    // connection is made. Four requests at most means up to three redirects.
    for (int hop = 0; hop < 4; ++hop) {
        // Plain http parses on each hop; whether it may be used is left to `allowed`.
        auto parsed = parse_address(current, true);
        if (!parsed) return std::unexpected(parsed.error());
        // Resolved once: the check sees exactly the addresses the
        // connection may use.
        const std::vector<net::IpAddress> resolved = resolve_with(options, parsed->host);
        // Asked before the test for an empty list, so `allowed` must cope with one, and its
        // refusal is the error the user sees.
        if (auto refused = allowed(current, resolved)) return std::unexpected(std::move(*refused));
        if (resolved.empty())
            return std::unexpected(
                reach_error("connect", transfer_failure_text(CURLE_COULDNT_RESOLVE_HOST, 0)));
        Call c;
        c.address = &*parsed;
        c.address_text = current;
        c.limit = limit;
        c.mode = Mode::follow;
        c.pinned = resolved;
        c.options = options;
        std::string location;
        auto answer = perform(c, &location);
        if (!answer) return std::unexpected(answer.error());
        const std::uint32_t status = answer->status;
        // 304 says that nothing changed and names no new place, so it goes to the error below.
        if (status >= 300 && status <= 399 && status != 304) {
            if (location.empty()) return std::unexpected(server_answered(status, current));
            // The fourth request was answered with a redirect too. The message names the address
            // first asked for, not the last hop.
            if (hop == 3)
                return std::unexpected(
                    tr("{address} redirects too many times.", {{"address", address}}));
            // A location that starts with // keeps the scheme and changes the host. join_address
            // would read it as a path on the old host, so it is handled first. From an https
            // address `slashes` is 6 and `scheme` is "https:".
            if (starts_with(location, "//")) {
                const std::size_t slashes = current.find("//");
                const std::string scheme = slashes == std::string::npos
                                               ? std::string("https:")
                                               : current.substr(0, slashes);
                current = scheme + "//" + location.substr(2);
            } else {
                current = join_address(current, location);
            }
            continue;
        }
        // Names the hop that answered, which may differ from the address the caller gave.
        if (status != 200) return std::unexpected(answered(status, current));
        return std::move(answer->body);
    }
    return std::unexpected(tr("{address} redirects too many times.", {{"address", address}}));
}

}  // namespace ks_core::web
