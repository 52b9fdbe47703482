/*
 * Builds small JSON requests, sends them through an HTTP function the caller supplies, and turns
 * the answers into stations, ICE servers or the answer to an offer. Requests are written by body()
 * and sent by post(), which folds failed calls, unreadable answers and server error codes into one
 * RadioError; the functions above it turn that into a sentence for the user. Codes and links go
 * through normalize_code() first, so nothing is sent for an invalid one. set_state() and
 * ProblemReporter keep the mutex-guarded state and decide when a lasting failure shows in it.
 */
#include "stream/radio/radio.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "stream/chat/messages.hpp"

namespace ks_stream::radio {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::radio">();
}

using ks_core::json::Kind;
using ks_core::json::member;
using ks_core::json::string_member;
using ks_core::json::Value;

// Only a JSON true counts: a missing member, a number or the string "true" gives false.
bool is_true(const Value* v) {
    return v && v->kind == Kind::Boolean && v->boolean;
}

// Accepts an object with title and artist, or an array of exactly those two strings in that order.
// If either half is missing or isn't a string, the result is empty rather than half filled.
NowPlaying read_now_playing(const Value* v) {
    if (!v) return {};
    if (v->is_object()) {
        const Value* title = member(*v, "title");
        const Value* artist = member(*v, "artist");
        if (title && title->is_string() && artist && artist->is_string())
            return {title->text, artist->text};
        return {};
    }
    if (v->is_array() && v->items.size() == 2 && v->items[0].is_string() && v->items[1].is_string())
        return {v->items[0].text, v->items[1].text};
    return {};
}

bool cover_id_usable(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// Percent-encoding of a query value: everything but the unreserved
// characters.
std::string query_value(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 is negative and the shift below would index
        // before HEX. As unsigned it splits into 12 and 3 and gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

bool code_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The op is written before fields runs, which keeps it first. fields must add complete key and
// value pairs, since it writes into the object that is still open.
std::string body(std::string_view op,
                 const std::function<void(ks_core::json::Writer&)>& fields = {}) {
    ks_core::json::Writer w(ks_core::json::Writer::Layout::Compact);
    w.begin_object();
    w.key("op");
    w.string(op);
    if (fields) fields(w);
    w.end_object();
    return w.take();
}

void sleep_for(const JoinTiming& timing, std::chrono::milliseconds d) {
    if (timing.sleep)
        timing.sleep(d);
    else
        std::this_thread::sleep_for(d);
}

}  // namespace

std::string RadioError::message() const {
    using ks_core::text::translate;
    // A Transport text is already a readable reason and goes into the sentence as it is. Only a
    // Server text is looked up as a code below.
    if (kind == Kind::Transport)
        return ks_core::text::fill(translate("Couldn't reach the radio server ({why})."),
                                   {{"why", text}});
    static constexpr std::pair<std::string_view, std::string_view> KNOWN[] = {
        {"full", "Too many listeners are joining right now. Try again in a minute."},
        {"rate", "Too many requests to the radio server. Try again in a minute."},
        {"taken",
         "This station code belongs to another KestrunePlayer. Choose New code to go on air."},
        {"banned",
         "This radio server doesn't let this station on the air. Choose another server in "
         "Settings → Radio."},
        {"offline", "The station is off air."},
        {"expired", "The station didn't answer in time."},
        {"stations", "The radio server has no room for new stations right now. Try again later."},
    };
    // The table holds the untranslated sentences; translating here, on each call, uses the
    // language in force at that moment. A code not in the table is shown to the user as the server
    // sent it.
    for (const auto& [code, sentence] : KNOWN)
        if (text == code) return std::string(translate(sentence));
    return ks_core::text::fill(translate("The radio server said: {why}"), {{"why", text}});
}

// The same sentence as for the server's "expired" code, used when the deadline passes on this
// side.
std::string station_timeout_message() {
    return std::string(ks_core::text::translate("The station didn't answer in time."));
}

std::string not_a_code_message() {
    return std::string(ks_core::text::translate("That isn't a station code."));
}

std::string trim_cut(std::string_view text, std::size_t max_chars) {
    const std::string_view trimmed = ks_core::trim_white_space(text);
    std::size_t i = 0;
    for (std::size_t count = 0; i < trimmed.size() && count < max_chars; ++count) {
        // count rises by one per decoded character while i moves by its bytes, so the limit is in
        // characters, not bytes. A length of 0 is taken as one byte; otherwise i would stand
        // still.
        const auto ch = ks_core::decode_utf8(trimmed, i);
        i += ch.length == 0 ? 1 : ch.length;
    }
    return std::string(trimmed.substr(0, i));
}

// Only the two show texts are shortened; the profile, the cover and is_public pass through
// unchanged.
Description clean_show(Description d) {
    d.show_name = trim_cut(d.show_name, LONGEST_SHOW_NAME);
    d.show_description = trim_cut(d.show_description, LONGEST_SHOW_DESCRIPTION);
    return d;
}

namespace {

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "host:port" (a port of digits after the last ":" of the part before any
// "/"), as one writes a radio server on the local network.
bool host_and_port(std::string_view s) {
    // Cutting at the path, query or fragment first keeps a colon further on from being taken for a
    // port: "box/a:1" is refused, "box:8000/a" is accepted.
    const std::string_view authority = s.substr(0, s.find_first_of("/?#"));
    const std::size_t colon = authority.rfind(':');
    // "box:" has to be refused here, because all_of is true for an empty range.
    if (colon == std::string_view::npos || colon + 1 == authority.size()) return false;
    return std::all_of(authority.begin() + static_cast<std::ptrdiff_t>(colon) + 1, authority.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string server_base(std::string_view server) {
    std::string_view s = ks_core::trim_white_space(server);
    const std::size_t scheme_end = s.find("://");
    const std::size_t keep = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    while (s.size() > keep && s.back() == '/') s.remove_suffix(1);
    if (s.empty()) return {};
    if (scheme_end == std::string_view::npos)
        return (host_and_port(s) ? "http://" : "https://") + std::string(s);
    std::string out(s);
    // Only the scheme is lowered, since a path after the host can depend on case.
    for (std::size_t i = 0; i < scheme_end; ++i) out[i] = lower_ascii(out[i]);
    return out;
}

namespace {

// "G3F8X-1IA8G", "g3f8x1ia8g": ten letters and digits, a dash after five.
std::optional<std::string> plain_code(std::string_view t) {
    std::string letters;
    for (const char ch : t) {
        // A dash is passed over only while exactly five characters have been gathered. Anywhere
        // else it reaches code_char and the text is refused.
        if (ch == '-' && letters.size() == 5) continue;
        const char c = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        if (!code_char(c)) return std::nullopt;
        letters += c;
    }
    if (letters.size() != 10) return std::nullopt;
    // Both spellings come out with the dash, "g3f8x1ia8g" as "G3F8X-1IA8G", so requests carry a
    // single form.
    return letters.substr(0, 5) + "-" + letters.substr(5);
}

}  // namespace

std::optional<std::string> normalize_code(std::string_view text) {
    // A link's own server is dropped here: callers of this function go on with the server they
    // were given. Use parse_listen_link() where the link's server matters.
    auto link = parse_listen_link(text);
    if (!link) return std::nullopt;
    return std::move(link->code);
}

std::string listen_link(std::string_view server, std::string_view code) {
    return server_base(server) + "/radio/?c=" + std::string(code);
}

std::optional<ParsedLink> parse_listen_link(std::string_view text) {
    const std::string_view t = ks_core::trim_white_space(text);
    std::string scheme(t.substr(0, std::min<std::size_t>(t.size(), 8)));
    for (char& c : scheme) c = lower_ascii(c);
    const bool web = scheme.starts_with("http://") || scheme.starts_with("https://");
    if (!web) {
        auto code = plain_code(t);
        if (!code) return std::nullopt;
        return ParsedLink{std::nullopt, std::move(*code)};
    }
    const std::size_t at = t.find("/radio/?c=");
    if (at == std::string_view::npos) return std::nullopt;
    // 10 is the length of "/radio/?c=". The next line drops further parameters and a fragment, so
    // "g3f8x1ia8g&x=1" leaves "g3f8x1ia8g".
    std::string_view value = t.substr(at + 10);
    value = value.substr(0, value.find_first_of("&#"));
    auto code = plain_code(value);
    if (!code) return std::nullopt;
    return ParsedLink{server_base(t.substr(0, at)), std::move(*code)};
}

// The code is the caller's argument and isn't read from station; look_up_station() and
// list_stations() both pass a normalized one.
StationInfo StationInfo::from_answer(std::string_view server, std::string_view code,
                                     const Value& station) {
    StationInfo info;
    info.code = std::string(code);
    // A name without bidirectional controls: it can't show as another
    // station's.
    info.name = chat::clean_name(string_member(station, "name"), std::numeric_limits<std::size_t>::max());
    info.now = read_now_playing(member(station, "now"));
    if (const Value* show = member(station, "show"); show && show->is_object()) {
        info.show_name = string_member(*show, "name");
        info.show_description = string_member(*show, "description");
    }
    const std::string cover = string_member(station, "cover");
    // A cover id the server made up is taken only in its plain form, and
    // both values are encoded, so that nothing else lands in the address.
    if (cover_id_usable(cover))
        info.cover = server_base(server) + "/radio.php?cover=" + query_value(code) +
                     "&v=" + query_value(cover);
    // A count of another JSON kind leaves the default 0. The cap is the largest std::uint32_t;
    // without it 4294967296 would be cast to 0.
    if (const Value* n = member(station, "listeners"); n && n->kind == Kind::Unsigned)
        info.listeners = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(n->unsigned_number, 4'294'967'295ull));
    return info;
}

std::expected<Value, RadioError> post(const HttpFunction& http, std::string_view server,
                                      const std::string& request, bool credentials) {
    auto answer = http(server_base(server) + "/radio.php", request, credentials);
    if (!answer) return std::unexpected(RadioError{RadioError::Kind::Transport, answer.error()});
    auto value = ks_core::json::parse(*answer);
    // Counted as Transport although the server was reached, so join_through_server() keeps polling
    // after such an answer instead of giving up.
    const RadioError unreadable{RadioError::Kind::Transport, "its answer can't be read"};
    if (!value || !value->is_object()) return std::unexpected(unreadable);
    // Looked at before "ok": an error answer without a true "ok" would otherwise be reported as
    // unreadable and its code lost.
    if (const Value* e = member(*value, "error"); e && e->is_string())
        return std::unexpected(RadioError{RadioError::Kind::Server, e->text});
    if (!is_true(member(*value, "ok"))) return std::unexpected(unreadable);
    return std::move(*value);
}

std::expected<std::optional<StationInfo>, std::string> look_up_station(
    const HttpFunction& http, std::string_view server, std::string_view code_or_link,
    std::string_view token) {
    const auto code = normalize_code(code_or_link);
    if (!code) return std::unexpected(not_a_code_message());
    auto answer = post(http, server,
                       body("station",
                            [&](ks_core::json::Writer& w) {
                                w.key("code");
                                w.string(*code);
                                if (!token.empty()) {
                                    w.key("listen");
                                    w.string(token);
                                }
                            }),
                       false);
    if (!answer) return std::unexpected(answer.error().message());
    // Off the air is a success holding an empty optional, distinct from the failure above. A
    // missing "on_air" counts the same.
    if (!is_true(member(*answer, "on_air"))) return std::optional<StationInfo>{};
    // The answer itself serves as the station object here, whereas list_stations() passes one item
    // of its array.
    return StationInfo::from_answer(server, *code, *answer);
}

std::expected<std::vector<StationInfo>, std::string> list_stations(const HttpFunction& http,
                                                                   std::string_view server) {
    auto answer = post(http, server, body("list"), false);
    if (!answer) return std::unexpected(answer.error().message());
    std::vector<StationInfo> out;
    // An answer without a "stations" array gives an empty list, not an error, and a station
    // without a valid code is left out alone.
    if (const Value* stations = member(*answer, "stations"); stations && stations->is_array())
        for (const Value& s : stations->items) {
            const Value* code = member(s, "code");
            if (!code || !code->is_string()) continue;
            const auto normal = normalize_code(code->text);
            if (!normal) continue;
            out.push_back(StationInfo::from_answer(server, *normal, s));
        }
    return out;
}

std::expected<IceConfig, std::string> fetch_ice_servers(const HttpFunction& http,
                                                        std::string_view server,
                                                        std::string_view code_or_link,
                                                        std::optional<std::string> secret) {
    const auto code = normalize_code(code_or_link);
    if (!code) return std::unexpected(not_a_code_message());
    auto answer = post(http, server,
                       body("ice",
                            [&](ks_core::json::Writer& w) {
                                w.key("code");
                                w.string(*code);
                                // The credentials flag passed to post() below follows this same
                                // test and must stay in step with it, because it tells the HTTP
                                // function that the body carries the secret. An empty secret that
                                // is present still counts.
                                if (secret) {
                                    w.key("secret");
                                    w.string(*secret);
                                }
                            }),
                       secret.has_value());
    if (!answer) return std::unexpected(answer.error().message());
    const Value* ice = member(*answer, "ice");
    // read_ice_servers() gives empty lists for anything but an array, so an answer with no usable
    // servers is still a success.
    return read_ice_servers(ice ? *ice : Value{});
}

// Posts the offer once, then asks with the returned ticket until an answer arrives, the server
// reports an error or the deadline passes. It blocks the calling thread throughout.
std::expected<Joined, std::string> join_through_server(const HttpFunction& http,
                                                       std::string_view server,
                                                       std::string_view code_or_link,
                                                       const std::string& offer,
                                                       const JoinTiming& timing) {
    const auto code = normalize_code(code_or_link);
    if (!code) return std::unexpected(not_a_code_message());
    auto joined = post(http, server,
                       body("join",
                            [&](ks_core::json::Writer& w) {
                                w.key("code");
                                w.string(*code);
                                w.key("offer");
                                w.string(offer);
                            }),
                       false);
    if (!joined) return std::unexpected(joined.error().message());
    // Points into *joined, so joined has to stay alive and unchanged for as long as the loop below
    // sends the ticket.
    const Value* ticket = member(*joined, "ticket");
    if (!ticket || !ticket->is_string())
        return std::unexpected(
            RadioError{RadioError::Kind::Transport, "its answer can't be read"}.message());
    // The time starts once the join has been answered and is checked only before each pause, so
    // the last request can end after it. With the default 500 ms pause and 30 s deadline there are
    // at most 60 requests.
    const Instant end = timing.now() + timing.deadline;
    std::optional<std::string> remembered;
    while (timing.now() < end) {
        sleep_for(timing, timing.pause);
        auto waited = post(http, server,
                           body("wait",
                                [&](ks_core::json::Writer& w) {
                                    w.key("code");
                                    w.string(*code);
                                    w.key("ticket");
                                    w.string(ticket->text);
                                }),
                           false);
        if (!waited) {
            // An error from the server is final. A transport failure may pass, so it is only
            // remembered and the polling goes on.
            if (waited.error().kind == RadioError::Kind::Server)
                return std::unexpected(waited.error().message());
            remembered = waited.error().message();
            continue;
        }
        // A good answer without an "answer" string means the station hasn't replied yet, and the
        // loop goes round again.
        if (const Value* answer = member(*waited, "answer"); answer && answer->is_string()) {
            Joined out{answer->text, std::nullopt};
            if (const Value* listen = member(*waited, "listen"); listen && listen->is_string())
                out.listen = listen->text;
            return out;
        }
    }
    // The latest transport failure, if there was one, is returned in place of the plain timeout
    // sentence.
    return std::unexpected(remembered.value_or(station_timeout_message()));
}

void set_state(RadioShared& shared, const Notify& notify, RadioState next) {
    {
        std::lock_guard lock(shared.mutex);
        // Compared and stored under one lock, so no other writer gets in between. An equal state
        // returns without notifying, which keeps repeated identical failures quiet.
        if (shared.state == next) return;
        shared.state = std::move(next);
    }
    // Both the shared pointer and the function it holds may be empty, hence two tests. Calling
    // after the lock is released lets the callback read the state; std::mutex can't be locked
    // again by the thread that holds it.
    if (notify && *notify) (*notify)();
}

void ProblemReporter::report(const RadioError& error, std::chrono::seconds grace, Instant now,
                             RadioShared& shared, const Notify& notify) {
    const std::string text = error.message();
    // Only the first failure since the last reset() is a warning; repeats go to the debug log so
    // that steady retries don't fill it.
    if (!warned) {
        log().warn("radio: {}", text);
        warned = true;
    } else {
        log().debug("radio: {}", text);
    }
    // since is set by reset(), so the grace time runs from the last success and not from the first
    // failure. The cast drops fractions: with a grace of 60 s, 59.9 s counts as 59 and nothing is
    // shown yet.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - since) < grace) return;
    set_state(shared, notify,
              state::OffAir{text, error.kind == RadioError::Kind::Transport ? error.text : ""});
}

// Recovery is logged only if a failure was. The shared state isn't touched, so leaving OffAir
// takes a separate set_state() call.
void ProblemReporter::reset(Instant now) {
    if (warned) log().info("radio: the server answers again");
    since = now;
    warned = false;
}

}  // namespace ks_stream::radio
