/*
 * Turns one request body into one answer. `answer` bounds and parses the body, takes the lock,
 * clears what has expired, counts the request, and then either replies itself or passes a request
 * about one code to `handle_station`. Expiry has no timer: it happens in `tidy`, on the way of a
 * request, against the `now` the caller gives. The private helpers expect the mutex to be held
 * already, and the public methods take it. The byte totals and claim counts mirror what the
 * stations hold, so tickets go only through `drop_ticket` and stations only through `forget`.
 */
#include "server/radio/directory.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/net/crowd.hpp"
#include "core/siphash.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"
#include "stream/radio/radio.hpp"
#include "stream/rtc/io.hpp"

namespace ks_server::radio {

namespace {

using ks_core::json::Kind;
using ks_core::json::member;
using ks_core::json::Value;
using ks_core::json::Writer;

constexpr std::size_t LONGEST_SECRET = 256;
// Measured on the text after its JSON escapes are undone, so the body that carries it may be
// longer.
constexpr std::size_t LONGEST_SDP = 16384;
constexpr auto MINUTE = std::chrono::seconds(60);
// A profile is kept up to this size (it is not handed out).
constexpr std::size_t LONGEST_PROFILE = 8192;
// The pages of `list` are handed out again for this long.
constexpr auto LIST_FRESH = std::chrono::seconds(1);
// The text of all stations starts with exactly these bytes, so `list` cuts a page's head from it
// by this length.
constexpr std::string_view LIST_HEAD = R"({"ok":true,"stations":[)";

// An operation needs its name here as well as its branch: `answer` refuses a name not listed
// before any branch is tried. The size is written out, and an entry too few would leave an empty
// name that an op of "" matches.
constexpr std::array<std::string_view, 11> OPS = {"server", "list",   "ice",      "station",
                                                  "join",   "wait",   "announce", "close",
                                                  "cover",  "offers", "answer"};

// Drops the times older than a minute; whether fewer than `most` are left.
bool within(std::deque<Instant>& times, std::size_t most, Instant now) {
    while (!times.empty() && now - times.front() > MINUTE) times.pop_front();
    // Nothing is recorded here; the caller adds `now` once all its checks have passed. With `most`
    // 600, the 600th request in a minute passes (599 < 600) and the next does not. Dropping from
    // the front relies on the times being added in order.
    return times.size() < most;
}

// A missing key and a value of another type both give none, so callers need one check for the two.
std::optional<std::string> text(const Value& object, std::string_view key) {
    const Value* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->text;
}

std::string error(std::string_view code) {
    Writer w(Writer::Layout::Compact);
    w.begin_object();
    w.key("error");
    w.string(code);
    w.end_object();
    return w.take();
}

std::string ok() {
    return R"({"ok":true})";
}

// Compares without stopping at the first difference.
bool same_secret(std::string_view a, std::string_view b) {
    // The callers pass hex hashes, which have one length, so this early return tells nothing about
    // where two of them differ.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Leading zeros are kept, so 255 gives 00000000000000ff and two of these joined make 32 digits
// every time.
std::string hex64(std::uint64_t v) {
    return fmt::format("{:016x}", v);
}

// A Value written back as compact JSON (the profile passes through).
void write_value(Writer& w, const Value& v) {
    // The recursion is bounded because `small_json` has refused deep nesting before the value was
    // parsed.
    switch (v.kind) {
        case Kind::Null:
            w.null();
            break;
        case Kind::Boolean:
            w.boolean(v.boolean);
            break;
        case Kind::Unsigned:
            w.unsigned_number(v.unsigned_number);
            break;
        case Kind::Negative:
            w.signed_number(v.negative_number);
            break;
        case Kind::Float:
            w.f64(v.float_number);
            break;
        case Kind::String:
            w.string(v.text);
            break;
        case Kind::Array:
            w.begin_array();
            for (const auto& i : v.items) write_value(w, i);
            w.end_array();
            break;
        case Kind::Object:
            w.begin_object();
            for (const auto& m : v.members) {
                w.key(m.key);
                write_value(w, m.value);
            }
            w.end_object();
            break;
    }
}

}  // namespace

// Two lower-case digits for each byte: the 32 bytes of SHA-256 give the 64 characters that
// `restore` asks for.
std::string secret_hash(std::string_view secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(secret.data(), secret.size(), digest, &size, EVP_sha256(), nullptr);
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

// Counts only brackets and commas outside strings. {"a":1,"b":[2,3]} starts at 1 and gets one each
// for the brace, the comma, the bracket and the inner comma: 5, which is its object, its array and
// three numbers. An empty object or array counts one too many, never too few. Whether the JSON is
// well formed is left to the parser.
bool small_json(std::string_view body) {
    std::size_t values = 1;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and the brackets after it are still taken as text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '{':
            case '[':
                // The eighth level passes and the ninth is refused. The value added stands for the
                // first one inside the bracket, which no comma announces.
                if (++depth > DEEPEST_REQUEST || ++values > MOST_REQUEST_VALUES) return false;
                break;
            case '}':
            case ']':
                --depth;
                break;
            case ',':
                if (++values > MOST_REQUEST_VALUES) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

// Works on a body that is still arriving: {"op":"list" gives list, while {"op":"li gives none
// because the closing quote is not there yet. It serves to choose a size limit; `answer` reads the
// op again from the parsed JSON.
std::optional<std::string> leading_op(std::string_view start) {
    std::size_t i = 0;
    const auto white = [&] {
        while (i < start.size() &&
               (start[i] == ' ' || start[i] == '\t' || start[i] == '\n' || start[i] == '\r'))
            ++i;
    };
    const auto take = [&](std::string_view word) {
        white();
        if (start.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    };
    if (!take("{") || !take("\"op\"") || !take(":") || !take("\"")) return std::nullopt;
    std::string op;
    // At most 16 letters are taken. In a longer name the 17th stands where the closing quote is
    // expected, so the result is none.
    while (i < start.size() && start[i] >= 'a' && start[i] <= 'z' && op.size() < 16)
        op += start[i++];
    if (op.empty() || i >= start.size() || start[i] != '"') return std::nullopt;
    return op;
}

std::size_t longest_body(std::string_view op, const DirectoryConfig& config) {
    // Base64 writes 4 characters for every 3 bytes, rounded up. With the default 196608 bytes that
    // is 65536 * 4 = 262144, and SHORT_BODY adds 4096 for the other fields: 266240.
    if (op == "cover") return (config.max_cover_bytes + 2) / 3 * 4 + SHORT_BODY;
    if (op == "announce") return ANNOUNCE_BODY;
    if (op == "join" || op == "answer") return OFFER_BODY;
    return SHORT_BODY;
}

// `head_` views the string that `held_` has just taken, so `held_` must stay declared before it.
// The shared pointer keeps that string in place when an Answer is copied or moved, so the view
// stays good.
Answer::Answer(std::string text)
    : held_(std::make_shared<const std::string>(std::move(text))), head_(*held_) {}

// Holding `shared` keeps the text alive after `list` has replaced its pages; only the tail belongs
// to this answer alone.
Answer::Answer(std::shared_ptr<const std::string> shared, std::string_view head,
               std::string_view middle, std::string tail)
    : held_(std::move(shared)), head_(head), middle_(middle), tail_(std::move(tail)) {}

std::string Answer::text() const {
    std::string out;
    out.reserve(size());
    for (const auto piece : pieces()) out += piece;
    return out;
}

Directory::Directory(DirectoryConfig config) : config_(std::move(config)) {}

// Counts every code held, on the air or not.
std::size_t Directory::stations() const {
    std::lock_guard lock(mutex_);
    return stations_.size();
}

// A repeated announce moves a claim's last time without raising this, so an unchanged count does
// not mean unchanged times.
std::uint64_t Directory::claims_changed() const {
    std::lock_guard lock(mutex_);
    return claims_changed_;
}

// Both halves are needed: `close` clears the flag at once, while a station that just falls silent
// is caught by its age. A restored claim may have a recent time but has no flag, so it stays off
// the air until it announces.
bool Directory::live(const Station& s, Instant now) const {
    return s.on_air && now - s.announced <= config_.on_air_for;
}

std::chrono::seconds Directory::kept_for(const Station& s) const {
    return s.settled ? config_.claim_kept : config_.short_claim_kept;
}

std::size_t Directory::held_by_network(const std::string& network) const {
    const auto found = claims_by_network_.find(network);
    return found == claims_by_network_.end() ? 0 : found->second;
}

// The sizes are read before the erase destroys them. They must equal what `join` and `answer`
// added, or the total drifts and the budget with it.
void Directory::drop_ticket(Station& s, std::map<std::string, Ticket>::iterator t) {
    tickets_bytes_ -= t->second.offer.size() + (t->second.answer ? t->second.answer->size() : 0);
    s.tickets.erase(t);
}

void Directory::drop_tickets(Station& s) {
    while (!s.tickets.empty()) drop_ticket(s, s.tickets.begin());
}

// Takes back everything the station added to the totals before erasing it. Returns the next
// station so that `tidy` can go on with its loop; references to the erased one are dead
// afterwards.
Directory::Stations::iterator Directory::forget(Stations::iterator it) {
    Station& s = it->second;
    drop_tickets(s);
    if (s.cover) covers_bytes_ -= s.cover->bytes.size();
    // A key whose count reaches zero is erased, so the maps hold no entries for addresses that
    // gave up their last code.
    const auto release = [](std::map<std::string, std::size_t>& held, const std::string& key) {
        const auto by = held.find(key);
        if (by != held.end() && --by->second == 0) held.erase(by);
    };
    // A restored claim has no address or network and was never counted, so there is nothing to
    // release for it.
    if (!s.claimed_by.empty()) release(claims_by_address_, s.claimed_by);
    if (!s.claimed_network.empty()) release(claims_by_network_, s.claimed_network);
    ++claims_changed_;
    return stations_.erase(it);
}

void Directory::tidy(Instant now) {
    // A pass walks all stations and counters, so requests within the same second share one.
    if (now - last_tidy_ < std::chrono::seconds(1)) return;
    last_tidy_ = now;
    for (auto it = stations_.begin(); it != stations_.end();) {
        auto& s = it->second;
        for (auto t = s.tickets.begin(); t != s.tickets.end();) {
            // The next ticket is found first, since erasing `t` makes that iterator unusable.
            const auto next = std::next(t);
            if (now - t->second.made > config_.ticket_life) drop_ticket(s, t);
            t = next;
        }
        // A station off the air keeps its code but not its waiting listeners; their next `wait`
        // gets "expired".
        if (!live(s, now)) drop_tickets(s);
        if (now - s.announced > kept_for(s))
            it = forget(it);
        else
            ++it;
    }
    std::erase_if(removed_, [&](const auto& r) { return now >= r.second.until; });
    for (auto* counters : {&counters_, &network_counters_}) {
        for (auto it = counters->begin(); it != counters->end();) {
            auto& c = it->second;
            // Called with 0 only to drop the old times; the result is not used.
            within(c.requests, 0, now);
            within(c.joins, 0, now);
            if (c.requests.empty() && c.joins.empty())
                it = counters->erase(it);
            else
                ++it;
        }
    }
}

// A new code is claimed from `network` while every code is held. What a
// person owns is never given up: a code on the air stays, and so does one
// whose station has settled (it is its owner's for its day). Only a claim
// that never settled and is off the air may go, first of the network that
// holds the most, then the one silent the longest; its code is kept from any
// other secret for the rest of its claim's time. False when nothing may go
// (or too many such codes are kept already).
bool Directory::make_room(Instant now) {
    // Without a place to record the removed code, it could not be kept for its secret, so nothing
    // is removed.
    if (removed_.size() >= MOST_REMOVED) return false;
    auto victim = stations_.end();
    std::size_t victim_held = 0;
    for (auto it = stations_.begin(); it != stations_.end(); ++it) {
        const Station& s = it->second;
        if (s.settled || live(s, now)) continue;
        const std::size_t held = held_by_network(s.claimed_network);
        // If one network holds 5 codes and another 2, a claim of the first goes even when one of
        // the second has been silent longer. Silence decides only between equal counts.
        if (victim == stations_.end() || held > victim_held ||
            (held == victim_held && s.announced < victim->second.announced)) {
            victim = it;
            victim_held = held;
        }
    }
    if (victim == stations_.end()) return false;
    const Station& s = victim->second;
    // Written before `forget`, which destroys both the key and the station read here. A claim last
    // announced 100 seconds ago with 600 to live keeps its code for another 500.
    removed_[victim->first] = Removed{s.secret_hash, s.announced + kept_for(s)};
    forget(victim);
    return true;
}

std::vector<Claim> Directory::claims(Instant now, WallClock::time_point wall) const {
    std::lock_guard lock(mutex_);
    std::vector<Claim> out;
    out.reserve(stations_.size());
    for (const auto& [code, s] : stations_) {
        // A steady clock's times mean nothing to another run, so the claim's age is carried over
        // to the wall clock: announced 90 seconds ago becomes `wall` less 90 seconds.
        const auto age = std::chrono::duration_cast<WallClock::duration>(now - s.announced);
        out.push_back(Claim{code, s.secret_hash, wall - age, s.settled});
    }
    return out;
}

void Directory::restore(const std::vector<Claim>& claims, Instant now, WallClock::time_point wall) {
    std::lock_guard lock(mutex_);
    for (const Claim& c : claims) {
        if (stations_.size() >= config_.max_stations) break;
        const auto code = ks_stream::radio::normalize_code(c.code);
        // The code must already be in its normal form, and the first of two claims to one code
        // wins.
        if (!code || *code != c.code || c.secret_hash.size() != 64 || stations_.contains(c.code))
            continue;
        const auto age = std::chrono::duration_cast<Clock::duration>(wall - c.last);
        Station s;
        s.secret_hash = c.secret_hash;
        s.settled = c.settled;
        // A wall clock set back can put `last` in the future; the negative age is then taken as
        // zero, so `announced` is never later than `now`.
        s.announced = now - std::max(age, Clock::duration::zero());
        // `kept_for` reads `settled`, so that must be set before this check.
        if (now - s.announced > kept_for(s)) continue;
        stations_.emplace(c.code, std::move(s));
    }
    ++claims_changed_;
}

// With the code it makes the entry kept in `listed`; without it, the reply to `station`. That
// reply says on_air true outright, because its caller has checked `live` first.
std::string Directory::station_json(const std::string& code, const Station& s,
                                    bool with_code) const {
    Writer w(Writer::Layout::Compact);
    w.begin_object();
    if (with_code) {
        w.key("code");
        w.string(code);
    } else {
        w.key("ok");
        w.boolean(true);
        w.key("on_air");
        w.boolean(true);
    }
    w.key("name");
    w.string(s.name);
    w.key("now");
    w.begin_object();
    w.key("title");
    w.string(s.title);
    w.key("artist");
    w.string(s.artist);
    w.end_object();
    w.key("show");
    w.begin_object();
    w.key("name");
    w.string(s.show_name);
    w.key("description");
    w.string(s.show_description);
    w.end_object();
    w.key("cover");
    w.string(s.cover_id);
    w.key("listeners");
    w.unsigned_number(s.listeners);
    w.end_object();
    return w.take();
}

// A page of the public stations on the air, in the order of their codes:
// those after `after`, and the code to ask after for the next page. Every
// page is cut from the text of all of them, made at most once a second.
Answer Directory::list(const std::string& after, Instant now) {
    // Until the pages are made again, a station that closed or changed may still be listed as it
    // was. A `now` earlier than the pages' own time also makes them anew.
    if (!pages_ || now - pages_->made >= LIST_FRESH || now < pages_->made) {
        ListPages pages;
        std::string text(LIST_HEAD);
        for (const auto& [code, s] : stations_) {
            if (!s.is_public || !live(s, now)) continue;
            if (!pages.codes.empty()) text += ',';
            // The span leaves out the comma. The head is 23 bytes, so a first entry of 100 lies at
            // 23 to 123, the comma at 123, and the next entry starts at 124.
            pages.spans.emplace_back(text.size(), text.size() + s.listed.size());
            text += s.listed;
            pages.codes.push_back(code);
        }
        text += "]}";
        pages.text = std::make_shared<const std::string>(std::move(text));
        pages.made = now;
        pages_ = std::move(pages);
    }
    const ListPages& p = *pages_;
    const std::size_t n = p.codes.size();
    // Finds the first code greater than `after`, which need not exist any more: among A, C and E,
    // both B and A lead to C. The codes are sorted because they come from a map.
    const std::size_t from = static_cast<std::size_t>(
        std::upper_bound(p.codes.begin(), p.codes.end(), after) - p.codes.begin());
    const std::size_t to = from + std::min(config_.max_listed, n - from);
    const std::string_view all = *p.text;
    if (from == 0 && to == n) return Answer(p.text, all, {}, {});
    // Must come before the spans are read: with no entry on the page, `from` may be past the last
    // one.
    if (from == to) return Answer(std::string(LIST_HEAD) + "]}");
    const std::string_view middle =
        all.substr(p.spans[from].first, p.spans[to - 1].second - p.spans[from].first);
    std::string tail = "]";
    // The last code of this page is the next `after`. With 250 stations and pages of 100, the
    // first two pages carry it and the third, of 50, does not.
    if (to < n) tail += R"(,"next":")" + p.codes[to - 1] + "\"";
    tail += "}";
    const std::string_view head = all.substr(0, LIST_HEAD.size());
    return Answer(p.text, head, middle, std::move(tail));
}

Answer Directory::answer(std::string_view body, std::string_view address, Instant now) {
    const auto reply = [](std::string text) { return Answer(std::move(text)); };
    // Done before parsing because it builds nothing; parsing too is finished before the lock is
    // taken, so a long body holds up no other request.
    if (!small_json(body)) return reply(error("request"));
    const auto parsed = ks_core::json::parse(body);
    if (!parsed || !parsed->is_object()) return reply(error("request"));
    const Value& r = *parsed;
    if (ks_core::json::detail::first_repeated_key(r)) return reply(error("request"));
    const auto op = text(r, "op");
    if (!op) return reply(error("request"));

    const std::string network = ks_core::net::network_of(address);
    // Held until the reply is made. The mutex is not recursive, so code below must read
    // `stations_` directly and not call `stations()` or another method that locks.
    std::lock_guard lock(mutex_);
    // Must run before the two references below are taken, since it may erase the counters they
    // would refer to.
    tidy(now);
    auto& counter = counters_[std::string(address)];
    auto& network_counter = network_counters_[network];
    // Both limits are checked before either is charged, so a refused request uses up nothing of
    // the address or its network.
    if (!within(counter.requests, config_.requests_per_minute, now) ||
        !within(network_counter.requests,
                std::size_t{config_.requests_per_minute} * ks_core::net::NETWORK_SHARE, now))
        return reply(error("rate"));
    counter.requests.push_back(now);
    network_counter.requests.push_back(now);
    if (std::find(OPS.begin(), OPS.end(), *op) == OPS.end()) return reply(error("op"));

    if (*op == "server") {
        return reply(
            fmt::format(R"({{"ok":true,"server":"ks-radio-server","version":1,"stations":{}}})",
                        stations_.size()));
    }
    if (*op == "list") {
        const Value* after = member(r, "after");
        if (after && !after->is_string()) return reply(error("request"));
        return list(after ? after->text : std::string(), now);
    }
    return reply(handle_station(r, *op, address, network, now, counter, network_counter));
}

// Runs under the lock taken by `answer`. The operations of listeners come first and need no
// secret; those after the secret check belong to the station.
std::string Directory::handle_station(const Value& r, const std::string& op,
                                      std::string_view address, const std::string& network,
                                      Instant now, Counter& counter, Counter& network_counter) {
    // Every other operation names a station by its code.
    const auto code_text = text(r, "code");
    if (!code_text) return error("request");
    const auto code = ks_stream::radio::normalize_code(*code_text);
    if (!code || *code != *code_text) return error("code");
    auto found = stations_.find(*code);

    if (op == "ice") {
        // The configured text goes in as it stands, so it must be valid JSON.
        return R"({"ok":true,"ice":)" + config_.ice_servers + "}";
    }
    if (op == "station") {
        if (found == stations_.end() || !live(found->second, now))
            return R"({"ok":true,"on_air":false})";
        return station_json(*code, found->second, false);
    }
    if (op == "join") {
        if (found == stations_.end() || !live(found->second, now)) return error("offline");
        const auto offer = text(r, "offer");
        if (!offer || offer->size() > LONGEST_SDP) return error("request");
        auto& tickets = found->second.tickets;
        const auto waiting = std::count_if(tickets.begin(), tickets.end(),
                                           [](const auto& t) { return !t.second.answer; });
        // Every check comes before the join is recorded, so a refused one is not charged as a
        // join. Only offers without an answer take up `max_waiting`.
        if (!within(counter.joins, config_.joins_per_minute, now) ||
            !within(network_counter.joins,
                    std::size_t{config_.joins_per_minute} * ks_core::net::NETWORK_SHARE, now) ||
            static_cast<std::size_t>(waiting) >= config_.max_waiting ||
            tickets_bytes_ + offer->size() > config_.max_tickets_bytes)
            return error("full");
        counter.joins.push_back(now);
        network_counter.joins.push_back(now);
        // `wait` asks for nothing but the code and this ticket, so it is drawn at random, 128 bits
        // in 32 hex digits.
        const std::string ticket =
            hex64(ks_stream::rtc::random_u64()) + hex64(ks_stream::rtc::random_u64());
        tickets[ticket] = Ticket{*offer, std::nullopt, now, false};
        tickets_bytes_ += offer->size();
        return R"({"ok":true,"ticket":")" + ticket + "\"}";
    }
    if (op == "wait") {
        const auto ticket = text(r, "ticket");
        if (!ticket) return error("request");
        if (found == stations_.end()) return error("offline");
        auto t = found->second.tickets.find(*ticket);
        if (t == found->second.tickets.end()) return error("expired");
        // A plain ok without an answer tells the listener to ask again.
        if (!t->second.answer) return ok();
        Writer w(Writer::Layout::Compact);
        w.begin_object();
        w.key("ok");
        w.boolean(true);
        w.key("answer");
        w.string(*t->second.answer);
        w.end_object();
        // The answer is handed out once and its bytes are freed; a second `wait` gets "expired".
        // The text is already in the writer, so dropping the ticket here loses nothing.
        drop_ticket(found->second, t);
        return w.take();
    }

    // The station's own operations prove it with its secret.
    const auto secret = text(r, "secret");
    if (!secret || secret->empty() || secret->size() > LONGEST_SECRET) return error("request");
    if (std::find(config_.banned.begin(), config_.banned.end(), *code) != config_.banned.end())
        return error("banned");
    // Past this check the code is either held under this very secret or not held at all.
    if (found != stations_.end() && !same_secret(found->second.secret_hash, secret_hash(*secret)))
        return error("taken");

    if (op == "announce") {
        if (found == stations_.end()) {
            // A new code: within the room of the address and the network
            // that claim it, and of the directory (made when it is full).
            const std::string by(address);
            const auto by_address = claims_by_address_.find(by);
            const std::size_t held =
                by_address == claims_by_address_.end() ? 0 : by_address->second;
            // Codes count until they are forgotten, even off the air: with the default of 8, a
            // ninth is refused until one of the eight runs out.
            if (held >= config_.claims_per_address ||
                held_by_network(network) >=
                    config_.claims_per_address * ks_core::net::NETWORK_SHARE)
                return error("stations");
            const std::string hash = secret_hash(*secret);
            // A code removed to make room stays its secret's for its time.
            if (const auto gone = removed_.find(*code); gone != removed_.end()) {
                // The time is checked here too, as `tidy` may not yet have cleared an entry that
                // has just run out.
                if (now < gone->second.until && !same_secret(gone->second.secret_hash, hash))
                    return error("taken");
            }
            // Comes after all the other refusals, since making room costs another station its
            // claim.
            if (stations_.size() >= config_.max_stations && !make_room(now))
                return error("stations");
            removed_.erase(*code);
            Station fresh;
            fresh.secret_hash = hash;
            fresh.claimed_by = by;
            fresh.claimed_network = network;
            // The entries are made first and counted up only after the station is in the map, so
            // an exception from `emplace` leaves no claim counted that does not exist.
            std::size_t& by_count = claims_by_address_.try_emplace(by, 0).first->second;
            std::size_t& network_count = claims_by_network_.try_emplace(network, 0).first->second;
            found = stations_.emplace(*code, std::move(fresh)).first;
            ++by_count;
            ++network_count;
            ++claims_changed_;
        }
        Station& s = found->second;
        // A name left out becomes empty, and `public` and `listeners` fall back to false and 0, so
        // each announce must repeat them. `show`, `now` and `profile` keep their earlier values
        // when left out.
        s.name = ks_stream::chat::clean_line(text(r, "name").value_or(""), 60);
        if (const Value* show = member(r, "show"); show && show->is_object()) {
            s.show_name = ks_stream::chat::clean_line(text(*show, "name").value_or(""), 80);
            s.show_description =
                ks_stream::chat::clean_line(text(*show, "description").value_or(""), 300);
        }
        if (const Value* now_playing = member(r, "now"); now_playing && now_playing->is_object()) {
            s.title = ks_stream::chat::clean_line(text(*now_playing, "title").value_or(""), 200);
            s.artist = ks_stream::chat::clean_line(text(*now_playing, "artist").value_or(""), 200);
        }
        if (const Value* profile = member(r, "profile"); profile && profile->is_object()) {
            Writer w(Writer::Layout::Compact);
            write_value(w, *profile);
            // A profile that is too long is stored as empty; the announce itself still succeeds.
            s.profile = w.text().size() <= LONGEST_PROFILE ? w.take() : std::string();
        }
        const Value* is_public = member(r, "public");
        s.is_public = is_public && is_public->kind == Kind::Boolean && is_public->boolean;
        const Value* listeners = member(r, "listeners");
        s.listeners =
            listeners && listeners->kind == Kind::Unsigned ? listeners->unsigned_number : 0;
        // `live` reads the two fields set just below, so it must be asked before them; afterwards
        // it would always be true and a new stretch would never start.
        if (!live(s, now)) s.on_air_since = now;
        s.announced = now;
        s.on_air = true;
        // With the defaults, a station first heard at 0 and then every 30 seconds settles at 600.
        // A gap of over 60 seconds starts the count again. Once set, `settled` is not cleared by
        // silence or `close`.
        if (!s.settled && now - s.on_air_since >= config_.settle_after) {
            s.settled = true;
            ++claims_changed_;
        }
        s.listed = station_json(*code, s, true);
        return ok();
    }
    if (found == stations_.end()) return error("offline");
    Station& s = found->second;
    if (op == "close") {
        // The code stays claimed, its time still running from the last announce, and the next
        // announce begins a new stretch on the air.
        s.on_air = false;
        drop_tickets(s);
        return ok();
    }
    if (op == "cover") {
        const auto type = text(r, "type");
        const auto data = text(r, "data");
        if (!type || !data || (*type != "png" && *type != "jpeg")) return error("request");
        auto bytes = ks_stream::base64_decode(*data);
        if (!bytes || bytes->empty() || bytes->size() > config_.max_cover_bytes)
            return error("cover");
        const std::size_t held = s.cover ? s.cover->bytes.size() : 0;
        // The old cover's bytes are taken off first because the new one replaces it: with 1000
        // held in all, 300 of them its own, a cover of 500 makes 1200.
        if (covers_bytes_ - held + bytes->size() > config_.max_covers_bytes) return error("busy");
        ks_core::SipHasher13 h;
        std::string raw(bytes->begin(), bytes->end());
        h.write(raw);
        // The size must be read before the next line moves `raw` away.
        covers_bytes_ = covers_bytes_ - held + raw.size();
        s.cover = Cover{*type == "png" ? "image/png" : "image/jpeg", std::move(raw)};
        s.cover_id = hex64(h.finish());
        // Puts the new cover id into the station's entry without waiting for its next announce.
        s.listed = station_json(*code, s, true);
        return R"({"ok":true,"cover":")" + s.cover_id + "\"}";
    }
    if (op == "offers") {
        std::string out = R"({"ok":true,"offers":[)";
        bool first = true;
        for (auto& [id, t] : s.tickets) {
            // Each offer is handed out once, while its ticket stays for `answer` to find. They
            // come in the order of the random ids, not of arrival.
            if (t.fetched) continue;
            t.fetched = true;
            Writer w(Writer::Layout::Compact);
            w.begin_object();
            w.key("ticket");
            w.string(id);
            w.key("offer");
            w.string(t.offer);
            w.end_object();
            if (!first) out += ',';
            first = false;
            out += w.text();
        }
        return out + "]}";
    }
    if (op == "answer") {
        const auto ticket = text(r, "ticket");
        const auto answer = text(r, "answer");
        if (!ticket || !answer || answer->size() > LONGEST_SDP) return error("request");
        auto t = s.tickets.find(*ticket);
        if (t == s.tickets.end()) return error("expired");
        const std::size_t held = t->second.answer ? t->second.answer->size() : 0;
        // Offers alone may fill the budget to the last byte. The extra LONGEST_SDP lets an answer
        // still go through then, and once fetched it frees its ticket.
        if (tickets_bytes_ - held + answer->size() > config_.max_tickets_bytes + LONGEST_SDP)
            return error("busy");
        tickets_bytes_ = tickets_bytes_ - held + answer->size();
        // An answer not yet fetched may be replaced. The ticket's life still runs from the join,
        // so the listener must collect it within that time.
        t->second.answer = *answer;
        return ok();
    }
    // Reached only by a name in OPS that has no branch above.
    return error("op");
}

// Only the id of the current cover matches, so an older id finds nothing once the picture changes.
// The result is a copy, since the station may change as soon as the lock is released.
std::optional<Cover> Directory::cover(std::string_view code, std::string_view id) const {
    std::lock_guard lock(mutex_);
    const auto found = stations_.find(std::string(code));
    if (found == stations_.end() || !found->second.cover || found->second.cover_id != id)
        return std::nullopt;
    return found->second.cover;
}

}  // namespace ks_server::radio
