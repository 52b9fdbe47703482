#pragma once
// The radio server's directory: stations by code, the offers of listeners
// waiting for a station's answer, the public list and the ICE servers. It
// introduces listeners to stations and passes texts between them; no audio
// comes near it. One request is one JSON object with an "op"; every answer
// is {"ok": true, ...} or {"error": code} (docs/radio-protocol.md).
//
// What it holds is bounded whatever arrives: a request is read only when
// its JSON has few values and little nesting, each station keeps texts of
// bounded length, and covers and waiting offers have budgets of their own.
// Requests, joins and claims are counted per address and per network
// (core/net/crowd.hpp). A code is kept for a day only for a station that stayed on
// the air; when every code is held, a claim that never settled and is off
// the air makes room for a new station, and none at all when there is
// none: a code on the air, or a settled one, is never given up. The claims (a code and a hash of its
// secret) can be taken out and put back, so that they outlive the server
// (claims_file.hpp); the rest is announced again within seconds.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace ks_server::radio {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using WallClock = std::chrono::system_clock;

struct DirectoryConfig {
    std::size_t max_stations = 1000;
    std::size_t claims_per_address = 8;       // codes one address may hold
    std::uint32_t requests_per_minute = 600;  // from one address
    std::uint32_t joins_per_minute = 30;      // from one address
    std::chrono::seconds on_air_for{60};      // after the last announce
    // A code stays its secret's this long after its last announce once its
    // station has been on the air `settle_after` without a break; before
    // that, `short_claim_kept`.
    std::chrono::seconds claim_kept{86400};
    std::chrono::seconds settle_after{600};
    std::chrono::seconds short_claim_kept{600};
    std::chrono::seconds ticket_life{30};
    std::size_t max_cover_bytes = 196608;
    std::size_t max_covers_bytes = 64u << 20;   // all covers together
    std::size_t max_waiting = 16;               // unanswered offers per station
    std::size_t max_tickets_bytes = 32u << 20;  // all offers and answers together
    std::size_t max_listed = 100;               // stations in one `list` answer
    std::vector<std::string> banned;
    std::string ice_servers = "[]";  // the "iceServers" list handed out, JSON
};

// A request is read only within these bounds: values (objects, arrays,
// keys' values) and nesting of the JSON.
inline constexpr std::size_t MOST_REQUEST_VALUES = 1024;
inline constexpr int DEEPEST_REQUEST = 8;

// The longest body each operation takes; an operation not known from the
// body's start (its "op" comes first) takes SHORT_BODY.
inline constexpr std::size_t SHORT_BODY = 4096;
inline constexpr std::size_t ANNOUNCE_BODY = 65536;
inline constexpr std::size_t OFFER_BODY = 65536;  // join and answer: an SDP of 16 KiB
std::size_t longest_body(std::string_view op, const DirectoryConfig& config);
// The op named first in the body's start ({"op":"NAME"...), none when the
// start names none (or hasn't come yet).
std::optional<std::string> leading_op(std::string_view start);

struct Cover {
    std::string type;  // "image/png" or "image/jpeg"
    std::string bytes;
};

// A code bound to a secret, as kept between runs.
struct Claim {
    std::string code;
    std::string secret_hash;     // SHA-256 of the secret, 64 hex digits
    WallClock::time_point last;  // the last announce
    bool settled = false;        // its station stayed on the air: kept a day
};

// An answer as it is written out: one text, or a page of `list` cut from
// the text of every page made in the same second, which the pages share
// (so a page costs no copy of the stations it holds).
class Answer {
  public:
    explicit Answer(std::string text);
    // `head` and `middle` lie in `shared` (or `head` is static text).
    Answer(std::shared_ptr<const std::string> shared, std::string_view head,
           std::string_view middle, std::string tail);
    // The pieces in the order they are sent.
    std::array<std::string_view, 3> pieces() const { return {head_, middle_, tail_}; }
    std::size_t size() const { return head_.size() + middle_.size() + tail_.size(); }
    std::string text() const;
    // The text the pieces lie in (the same for the pages of one second).
    const std::string* shared() const { return held_.get(); }

  private:
    std::shared_ptr<const std::string> held_;
    std::string_view head_, middle_;
    std::string tail_;
};

class Directory {
  public:
    explicit Directory(DirectoryConfig config);

    // The answer to one request body from `address` at `now`.
    Answer answer(std::string_view body, std::string_view address, Instant now);
    std::string handle(std::string_view body, std::string_view address, Instant now) {
        return answer(body, address, now).text();
    }
    // A station's cover by its code and id.
    std::optional<Cover> cover(std::string_view code, std::string_view id) const;

    std::size_t stations() const;
    const DirectoryConfig& config() const { return config_; }

    // The claims held at `now` (`wall` the same moment on the wall clock).
    std::vector<Claim> claims(Instant now, WallClock::time_point wall) const;
    // Claims of an earlier run, put back off the air; those past their time
    // and codes held already are left out.
    void restore(const std::vector<Claim>& claims, Instant now, WallClock::time_point wall);
    // Counts every change of the claims: a new code, one that settled, one
    // that went.
    std::uint64_t claims_changed() const;

  private:
    struct Ticket {
        std::string offer;
        std::optional<std::string> answer;
        Instant made;
        bool fetched = false;
    };
    struct Station {
        std::string secret_hash;
        std::string claimed_by;       // the address that claimed the code
        std::string claimed_network;  // and its network
        std::string name;
        std::string show_name;
        std::string show_description;
        std::string profile;  // the profile object as announced, JSON
        bool is_public = false;
        std::string title;
        std::string artist;
        std::uint64_t listeners = 0;
        Instant announced;
        Instant on_air_since;  // the first announce since it was last off the air
        bool settled = false;  // on the air settle_after in one go
        bool on_air = false;
        std::optional<Cover> cover;
        std::string cover_id;
        std::string listed;  // its entry of `list`, built at each announce
        std::map<std::string, Ticket> tickets;
    };
    struct Counter {
        std::deque<Instant> requests;
        std::deque<Instant> joins;
    };
    using Stations = std::map<std::string, Station>;
    // Every page of `list` made at once: the stations listed, each entry's
    // place in the text.
    struct ListPages {
        std::shared_ptr<const std::string> text;  // {"ok":true,"stations":[...]}
        std::vector<std::string> codes;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        Instant made;
    };

    void tidy(Instant now);
    bool live(const Station& s, Instant now) const;
    std::chrono::seconds kept_for(const Station& s) const;
    Stations::iterator forget(Stations::iterator it);
    void drop_tickets(Station& s);
    void drop_ticket(Station& s, std::map<std::string, Ticket>::iterator t);
    std::string station_json(const std::string& code, const Station& s, bool with_code) const;
    Answer list(const std::string& after, Instant now);
    bool make_room(Instant now);
    std::size_t held_by_network(const std::string& network) const;
    std::string handle_station(const ks_core::json::Value& request, const std::string& op,
                               std::string_view address, const std::string& network, Instant now,
                               Counter& counter, Counter& network_counter);

    DirectoryConfig config_;
    mutable std::mutex mutex_;
    Stations stations_;
    std::map<std::string, Counter> counters_;          // by address
    std::map<std::string, Counter> network_counters_;  // by network
    std::map<std::string, std::size_t> claims_by_address_;
    std::map<std::string, std::size_t> claims_by_network_;
    std::size_t covers_bytes_ = 0;
    std::size_t tickets_bytes_ = 0;
    std::uint64_t claims_changed_ = 0;
    // Codes removed to make room, each kept from any other secret until its
    // claim's time would have run out.
    struct Removed {
        std::string secret_hash;
        Instant until;
    };
    static constexpr std::size_t MOST_REMOVED = 4096;
    std::map<std::string, Removed> removed_;
    std::optional<ListPages> pages_;  // kept for a second
    Instant last_tidy_{};
};

// The hash a claim keeps of a secret.
std::string secret_hash(std::string_view secret);
// Whether `body` stays within MOST_REQUEST_VALUES and DEEPEST_REQUEST; read
// without building anything.
bool small_json(std::string_view body);

}  // namespace ks_server::radio
