#pragma once
// The radio server's directory: stations by code, the offers of listeners
// waiting for a station's answer, the public list and the ICE servers. It
// introduces listeners to stations and passes texts between them; no audio
// comes near it. One request is one JSON object with an "op"; every answer
// is {"ok": true, ...} or {"error": code} (docs/radio-protocol.md).
//
// Everything is kept in memory and lost when the server stops; stations
// announce themselves again within seconds.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks_server::radio {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

struct DirectoryConfig {
    std::size_t max_stations = 1000;
    std::uint32_t requests_per_minute = 600;  // from one address
    std::uint32_t joins_per_minute = 30;      // from one address
    std::chrono::seconds on_air_for{60};      // after the last announce
    std::chrono::seconds claim_kept{86400};   // a code stays its secret's this long
    std::chrono::seconds ticket_life{30};
    std::size_t max_cover_bytes = 196608;
    std::size_t max_waiting = 16;  // unanswered offers per station
    std::vector<std::string> banned;
    std::string ice_servers = "[]";  // the "iceServers" list handed out, JSON
};

struct Cover {
    std::string type;  // "image/png" or "image/jpeg"
    std::string bytes;
};

class Directory {
  public:
    explicit Directory(DirectoryConfig config);

    // The answer to one request body from `address` at `now`.
    std::string handle(std::string_view body, std::string_view address, Instant now);
    // A station's cover by its code and id.
    std::optional<Cover> cover(std::string_view code, std::string_view id) const;

    std::size_t stations() const;

  private:
    struct Ticket {
        std::string offer;
        std::optional<std::string> answer;
        Instant made;
        bool fetched = false;
    };
    struct Station {
        std::string secret;
        std::string name;
        std::string show_name;
        std::string show_description;
        std::string profile;  // the profile object as announced, JSON
        bool is_public = false;
        std::string title;
        std::string artist;
        std::uint64_t listeners = 0;
        Instant announced;
        bool on_air = false;
        std::optional<Cover> cover;
        std::string cover_id;
        std::map<std::string, Ticket> tickets;
    };
    struct Counter {
        std::deque<Instant> requests;
        std::deque<Instant> joins;
    };

    void tidy(Instant now);
    bool live(const Station& s, Instant now) const;
    std::string station_json(const std::string& code, const Station& s, bool with_code) const;

    DirectoryConfig config_;
    mutable std::mutex mutex_;
    std::map<std::string, Station> stations_;
    std::map<std::string, Counter> counters_;
    Instant last_tidy_{};
};

}  // namespace ks_server::radio
