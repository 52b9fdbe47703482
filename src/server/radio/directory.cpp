#include "server/radio/directory.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/siphash.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"
#include "stream/radio/radio.hpp"
#include "stream/rtc/io.hpp"

namespace ks_server::radio {

namespace {

using ks_core::json::Kind;
using ks_core::json::Value;
using ks_core::json::member;
using ks_core::json::Writer;

constexpr std::size_t LONGEST_SECRET = 256;
constexpr std::size_t LONGEST_SDP = 16384;
constexpr auto MINUTE = std::chrono::seconds(60);
// A profile is kept up to this size (it is not handed out).
constexpr std::size_t LONGEST_PROFILE = 8192;
// The first page of `list` is handed out again for this long.
constexpr auto LIST_FRESH = std::chrono::seconds(1);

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
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string hex64(std::uint64_t v) {
    return fmt::format("{:016x}", v);
}

// A Value written back as compact JSON (the profile passes through).
void write_value(Writer& w, const Value& v) {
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

std::string secret_hash(std::string_view secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(secret.data(), secret.size(), digest, &size, EVP_sha256(), nullptr);
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

bool small_json(std::string_view body) {
    std::size_t values = 1;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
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
    while (i < start.size() && start[i] >= 'a' && start[i] <= 'z' && op.size() < 16) op += start[i++];
    if (op.empty() || i >= start.size() || start[i] != '"') return std::nullopt;
    return op;
}

std::size_t longest_body(std::string_view op, const DirectoryConfig& config) {
    if (op == "cover") return (config.max_cover_bytes + 2) / 3 * 4 + SHORT_BODY;
    if (op == "announce") return ANNOUNCE_BODY;
    if (op == "join" || op == "answer") return OFFER_BODY;
    return SHORT_BODY;
}

Directory::Directory(DirectoryConfig config) : config_(std::move(config)) {}

std::size_t Directory::stations() const {
    std::lock_guard lock(mutex_);
    return stations_.size();
}

std::uint64_t Directory::claims_changed() const {
    std::lock_guard lock(mutex_);
    return claims_changed_;
}

bool Directory::live(const Station& s, Instant now) const {
    return s.on_air && now - s.announced <= config_.on_air_for;
}

std::chrono::seconds Directory::kept_for(const Station& s) const {
    return s.announces > 1 ? config_.claim_kept : config_.first_claim_kept;
}

void Directory::drop_ticket(Station& s, std::map<std::string, Ticket>::iterator t) {
    tickets_bytes_ -= t->second.offer.size() + (t->second.answer ? t->second.answer->size() : 0);
    s.tickets.erase(t);
}

void Directory::drop_tickets(Station& s) {
    while (!s.tickets.empty()) drop_ticket(s, s.tickets.begin());
}

Directory::Stations::iterator Directory::forget(Stations::iterator it) {
    Station& s = it->second;
    drop_tickets(s);
    if (s.cover) covers_bytes_ -= s.cover->bytes.size();
    if (!s.claimed_by.empty()) {
        const auto by = claims_by_address_.find(s.claimed_by);
        if (by != claims_by_address_.end() && --by->second == 0) claims_by_address_.erase(by);
    }
    ++claims_changed_;
    return stations_.erase(it);
}

void Directory::tidy(Instant now) {
    if (now - last_tidy_ < std::chrono::seconds(1)) return;
    last_tidy_ = now;
    for (auto it = stations_.begin(); it != stations_.end();) {
        auto& s = it->second;
        for (auto t = s.tickets.begin(); t != s.tickets.end();) {
            const auto next = std::next(t);
            if (now - t->second.made > config_.ticket_life) drop_ticket(s, t);
            t = next;
        }
        if (!live(s, now)) drop_tickets(s);
        if (now - s.announced > kept_for(s))
            it = forget(it);
        else
            ++it;
    }
    for (auto it = counters_.begin(); it != counters_.end();) {
        auto& c = it->second;
        while (!c.requests.empty() && now - c.requests.front() > MINUTE) c.requests.pop_front();
        while (!c.joins.empty() && now - c.joins.front() > MINUTE) c.joins.pop_front();
        if (c.requests.empty() && c.joins.empty())
            it = counters_.erase(it);
        else
            ++it;
    }
}

std::vector<Claim> Directory::claims(Instant now, WallClock::time_point wall) const {
    std::lock_guard lock(mutex_);
    std::vector<Claim> out;
    out.reserve(stations_.size());
    for (const auto& [code, s] : stations_) {
        const auto age = std::chrono::duration_cast<WallClock::duration>(now - s.announced);
        out.push_back(Claim{code, s.secret_hash, wall - age, s.announces > 1});
    }
    return out;
}

void Directory::restore(const std::vector<Claim>& claims, Instant now, WallClock::time_point wall) {
    std::lock_guard lock(mutex_);
    for (const Claim& c : claims) {
        if (stations_.size() >= config_.max_stations) break;
        const auto code = ks_stream::radio::normalize_code(c.code);
        if (!code || *code != c.code || c.secret_hash.size() != 64 || stations_.contains(c.code))
            continue;
        const auto age = std::chrono::duration_cast<Clock::duration>(wall - c.last);
        Station s;
        s.secret_hash = c.secret_hash;
        s.announces = c.came_back ? 2 : 1;
        s.announced = now - std::max(age, Clock::duration::zero());
        if (now - s.announced > kept_for(s)) continue;
        stations_.emplace(c.code, std::move(s));
    }
    ++claims_changed_;
}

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

// One page of the public stations on the air, in the order of their codes:
// those after `after`, and the code to ask after for the next page.
std::string Directory::list(const std::string& after, Instant now) {
    std::string out = R"({"ok":true,"stations":[)";
    std::size_t listed = 0;
    std::string last;
    bool more = false;
    for (auto it = after.empty() ? stations_.begin() : stations_.upper_bound(after);
         it != stations_.end(); ++it) {
        const auto& [code, s] = *it;
        if (!s.is_public || !live(s, now)) continue;
        if (listed == config_.max_listed) {
            more = true;
            break;
        }
        if (listed++ != 0) out += ',';
        out += s.listed;
        last = code;
    }
    out += ']';
    if (more) out += R"(,"next":")" + last + "\"";
    return out + "}";
}

Answer Directory::answer(std::string_view body, std::string_view address, Instant now) {
    const auto reply = [](std::string text) {
        return std::make_shared<const std::string>(std::move(text));
    };
    if (!small_json(body)) return reply(error("request"));
    const auto parsed = ks_core::json::parse(body);
    if (!parsed || !parsed->is_object()) return reply(error("request"));
    const Value& r = *parsed;
    if (ks_core::json::detail::first_repeated_key(r)) return reply(error("request"));
    const auto op = text(r, "op");
    if (!op) return reply(error("request"));

    std::lock_guard lock(mutex_);
    tidy(now);
    auto& counter = counters_[std::string(address)];
    while (!counter.requests.empty() && now - counter.requests.front() > MINUTE)
        counter.requests.pop_front();
    if (counter.requests.size() >= config_.requests_per_minute) return reply(error("rate"));
    counter.requests.push_back(now);

    if (*op == "server") {
        return reply(fmt::format(
            R"({{"ok":true,"server":"ks-radio-server","version":1,"stations":{}}})",
            stations_.size()));
    }
    if (*op == "list") {
        const Value* after = member(r, "after");
        if (after && !after->is_string()) return reply(error("request"));
        if (after && !after->text.empty()) return reply(list(after->text, now));
        // The first page, which every listener asks for, is made once a
        // second and shared.
        if (!first_page_ || now - first_page_at_ >= LIST_FRESH || now < first_page_at_) {
            first_page_ = reply(list({}, now));
            first_page_at_ = now;
        }
        return first_page_;
    }
    return reply(handle_station(r, *op, address, now, counter));
}

std::string Directory::handle_station(const Value& r, const std::string& op,
                                      std::string_view address, Instant now, Counter& counter) {
    // Every other operation names a station by its code.
    const auto code_text = text(r, "code");
    if (!code_text) return error("request");
    const auto code = ks_stream::radio::normalize_code(*code_text);
    if (!code || *code != *code_text) return error("code");
    auto found = stations_.find(*code);

    if (op == "ice") {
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
        while (!counter.joins.empty() && now - counter.joins.front() > MINUTE)
            counter.joins.pop_front();
        auto& tickets = found->second.tickets;
        const auto waiting = std::count_if(tickets.begin(), tickets.end(),
                                           [](const auto& t) { return !t.second.answer; });
        if (counter.joins.size() >= config_.joins_per_minute ||
            static_cast<std::size_t>(waiting) >= config_.max_waiting ||
            tickets_bytes_ + offer->size() > config_.max_tickets_bytes)
            return error("full");
        counter.joins.push_back(now);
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
        if (!t->second.answer) return ok();
        Writer w(Writer::Layout::Compact);
        w.begin_object();
        w.key("ok");
        w.boolean(true);
        w.key("answer");
        w.string(*t->second.answer);
        w.end_object();
        drop_ticket(found->second, t);
        return w.take();
    }

    // The station's own operations prove it with its secret.
    const auto secret = text(r, "secret");
    if (!secret || secret->empty() || secret->size() > LONGEST_SECRET) return error("request");
    if (std::find(config_.banned.begin(), config_.banned.end(), *code) != config_.banned.end())
        return error("banned");
    if (found != stations_.end() && !same_secret(found->second.secret_hash, secret_hash(*secret)))
        return error("taken");

    if (op == "announce") {
        if (found == stations_.end()) {
            // A new code: within the room of the directory and of the
            // address that claims it.
            const std::string by(address);
            auto& held = claims_by_address_[by];
            if (stations_.size() >= config_.max_stations || held >= config_.claims_per_address) {
                if (held == 0) claims_by_address_.erase(by);
                return error("stations");
            }
            ++held;
            found = stations_.emplace(*code, Station{}).first;
            found->second.secret_hash = secret_hash(*secret);
            found->second.claimed_by = by;
            ++claims_changed_;
        }
        Station& s = found->second;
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
            s.profile = w.text().size() <= LONGEST_PROFILE ? w.take() : std::string();
        }
        const Value* is_public = member(r, "public");
        s.is_public = is_public && is_public->kind == Kind::Boolean && is_public->boolean;
        const Value* listeners = member(r, "listeners");
        s.listeners =
            listeners && listeners->kind == Kind::Unsigned ? listeners->unsigned_number : 0;
        s.announced = now;
        if (s.announces < 2 && ++s.announces == 2) ++claims_changed_;
        s.on_air = true;
        s.listed = station_json(*code, s, true);
        return ok();
    }
    if (found == stations_.end()) return error("offline");
    Station& s = found->second;
    if (op == "close") {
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
        if (covers_bytes_ - held + bytes->size() > config_.max_covers_bytes) return error("busy");
        ks_core::SipHasher13 h;
        std::string raw(bytes->begin(), bytes->end());
        h.write(raw);
        covers_bytes_ = covers_bytes_ - held + raw.size();
        s.cover = Cover{*type == "png" ? "image/png" : "image/jpeg", std::move(raw)};
        s.cover_id = hex64(h.finish());
        if (s.announces > 0) s.listed = station_json(*code, s, true);
        return R"({"ok":true,"cover":")" + s.cover_id + "\"}";
    }
    if (op == "offers") {
        std::string out = R"({"ok":true,"offers":[)";
        bool first = true;
        for (auto& [id, t] : s.tickets) {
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
        if (tickets_bytes_ - held + answer->size() > config_.max_tickets_bytes + LONGEST_SDP)
            return error("busy");
        tickets_bytes_ = tickets_bytes_ - held + answer->size();
        t->second.answer = *answer;
        return ok();
    }
    return error("op");
}

std::optional<Cover> Directory::cover(std::string_view code, std::string_view id) const {
    std::lock_guard lock(mutex_);
    const auto found = stations_.find(std::string(code));
    if (found == stations_.end() || !found->second.cover || found->second.cover_id != id)
        return std::nullopt;
    return found->second.cover;
}

}  // namespace ks_server::radio
