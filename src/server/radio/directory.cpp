#include "server/radio/directory.hpp"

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

Directory::Directory(DirectoryConfig config) : config_(std::move(config)) {}

std::size_t Directory::stations() const {
    std::lock_guard lock(mutex_);
    return stations_.size();
}

bool Directory::live(const Station& s, Instant now) const {
    return s.on_air && now - s.announced <= config_.on_air_for;
}

void Directory::tidy(Instant now) {
    if (now - last_tidy_ < std::chrono::seconds(1)) return;
    last_tidy_ = now;
    for (auto it = stations_.begin(); it != stations_.end();) {
        auto& s = it->second;
        std::erase_if(s.tickets,
                      [&](const auto& t) { return now - t.second.made > config_.ticket_life; });
        if (!live(s, now)) s.tickets.clear();
        if (now - s.announced > config_.claim_kept)
            it = stations_.erase(it);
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

std::string Directory::handle(std::string_view body, std::string_view address, Instant now) {
    const auto parsed = ks_core::json::parse(body);
    if (!parsed || !parsed->is_object()) return error("request");
    const Value& r = *parsed;
    if (ks_core::json::detail::first_repeated_key(r)) return error("request");
    const auto op = text(r, "op");
    if (!op) return error("request");

    std::lock_guard lock(mutex_);
    tidy(now);
    auto& counter = counters_[std::string(address)];
    while (!counter.requests.empty() && now - counter.requests.front() > MINUTE)
        counter.requests.pop_front();
    if (counter.requests.size() >= config_.requests_per_minute) return error("rate");
    counter.requests.push_back(now);

    if (*op == "server") {
        return fmt::format(R"({{"ok":true,"server":"ks-radio-server","version":1,"stations":{}}})",
                           stations_.size());
    }
    if (*op == "list") {
        std::string out = R"({"ok":true,"stations":[)";
        bool first = true;
        for (const auto& [code, s] : stations_) {
            if (!s.is_public || !live(s, now)) continue;
            if (!first) out += ',';
            first = false;
            out += station_json(code, s, true);
        }
        return out + "]}";
    }

    // Every other operation names a station by its code.
    const auto code_text = text(r, "code");
    if (!code_text) return error("request");
    const auto code = ks_stream::radio::normalize_code(*code_text);
    if (!code || *code != *code_text) return error("code");
    auto found = stations_.find(*code);

    if (*op == "ice") {
        return R"({"ok":true,"ice":)" + config_.ice_servers + "}";
    }
    if (*op == "station") {
        if (found == stations_.end() || !live(found->second, now))
            return R"({"ok":true,"on_air":false})";
        return station_json(*code, found->second, false);
    }
    if (*op == "join") {
        if (found == stations_.end() || !live(found->second, now)) return error("offline");
        const auto offer = text(r, "offer");
        if (!offer || offer->size() > LONGEST_SDP) return error("request");
        while (!counter.joins.empty() && now - counter.joins.front() > MINUTE)
            counter.joins.pop_front();
        auto& tickets = found->second.tickets;
        const auto waiting = std::count_if(tickets.begin(), tickets.end(),
                                           [](const auto& t) { return !t.second.answer; });
        if (counter.joins.size() >= config_.joins_per_minute ||
            static_cast<std::size_t>(waiting) >= config_.max_waiting)
            return error("full");
        counter.joins.push_back(now);
        const std::string ticket =
            hex64(ks_stream::rtc::random_u64()) + hex64(ks_stream::rtc::random_u64());
        tickets[ticket] = Ticket{*offer, std::nullopt, now, false};
        return R"({"ok":true,"ticket":")" + ticket + "\"}";
    }
    if (*op == "wait") {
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
        found->second.tickets.erase(t);
        return w.take();
    }

    // The station's own operations prove it with its secret.
    const auto secret = text(r, "secret");
    if (!secret || secret->empty() || secret->size() > LONGEST_SECRET) return error("request");
    if (std::find(config_.banned.begin(), config_.banned.end(), *code) != config_.banned.end())
        return error("banned");
    if (found != stations_.end() && !same_secret(found->second.secret, *secret))
        return error("taken");

    if (*op == "announce") {
        if (found == stations_.end()) {
            if (stations_.size() >= config_.max_stations) return error("stations");
            found = stations_.emplace(*code, Station{}).first;
            found->second.secret = *secret;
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
            s.profile = w.take();
        }
        const Value* is_public = member(r, "public");
        s.is_public = is_public && is_public->kind == Kind::Boolean && is_public->boolean;
        const Value* listeners = member(r, "listeners");
        s.listeners =
            listeners && listeners->kind == Kind::Unsigned ? listeners->unsigned_number : 0;
        s.announced = now;
        s.on_air = true;
        return ok();
    }
    if (found == stations_.end()) return error("offline");
    Station& s = found->second;
    if (*op == "close") {
        s.on_air = false;
        s.tickets.clear();
        return ok();
    }
    if (*op == "cover") {
        const auto type = text(r, "type");
        const auto data = text(r, "data");
        if (!type || !data || (*type != "png" && *type != "jpeg")) return error("request");
        auto bytes = ks_stream::base64_decode(*data);
        if (!bytes || bytes->empty() || bytes->size() > config_.max_cover_bytes)
            return error("cover");
        ks_core::SipHasher13 h;
        const std::string raw(bytes->begin(), bytes->end());
        h.write(raw);
        s.cover = Cover{*type == "png" ? "image/png" : "image/jpeg", raw};
        s.cover_id = hex64(h.finish());
        return R"({"ok":true,"cover":")" + s.cover_id + "\"}";
    }
    if (*op == "offers") {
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
    if (*op == "answer") {
        const auto ticket = text(r, "ticket");
        const auto answer = text(r, "answer");
        if (!ticket || !answer || answer->size() > LONGEST_SDP) return error("request");
        auto t = s.tickets.find(*ticket);
        if (t == s.tickets.end()) return error("expired");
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
