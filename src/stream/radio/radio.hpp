#pragma once
// The radio directory client: how a station on the air is found. A radio
// server keeps a directory of stations by code, passes listeners' offers to
// a station and its answers back, lists the public stations and hands out
// ICE servers (docs/radio-protocol.md). The station's side of that talk is a
// thread, "ks-radio", that announces the station, fetches the listeners'
// offers, has the stream host answer them and posts the answers, and closes
// the station at the end. The program holds a `Radio` while on the air.
//
// Beside it, the requests a listener makes: a station looked up, the public
// stations listed, the ICE servers fetched, and the offer passed through the
// server (join and wait).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/json/value.hpp"
#include "stream/host/host.hpp"
#include "stream/radio/ice_servers.hpp"
#include "stream/thread.hpp"

namespace ks_stream::radio {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using NowPlaying = host::NowPlaying;

// One request: the address, the JSON body, and whether the body carries the
// station's secret (then plain http goes only to this computer or a private
// network). The answer's text, or the web client's sentence.
using HttpFunction = std::function<std::expected<std::string, std::string>(
    const std::string& address, const std::string& body, bool credentials)>;
using Http = std::shared_ptr<const HttpFunction>;
using Notify = std::shared_ptr<const std::function<void()>>;

inline constexpr std::size_t LONGEST_NAME = 60;
inline constexpr std::size_t LONGEST_SHOW_NAME = 80;
inline constexpr std::size_t LONGEST_SHOW_DESCRIPTION = 300;

struct ProfileLink {
    std::string label;
    std::string address;
    bool operator==(const ProfileLink&) const = default;
};
struct Profile {
    std::string bio;
    std::vector<std::string> genres;
    std::string location;
    std::vector<ProfileLink> links;
    bool operator==(const Profile&) const = default;
};
using Picture = std::shared_ptr<const std::vector<std::uint8_t>>;

// A show with what travels with it.
struct Description {
    std::string show_name;
    std::string show_description;
    Profile profile;
    Picture cover;  // PNG or JPEG bytes, or none
    bool is_public = false;
};

struct StationConfig {
    std::string server;
    std::string code;
    std::string secret;
    std::string name;
    Description description;
    // What is playing as the station goes on the air: its first announce
    // carries it.
    NowPlaying now;
};

namespace state {
struct GoingOnAir {
    bool operator==(const GoingOnAir&) const = default;
};
struct OnAir {
    bool operator==(const OnAir&) const = default;
};
struct OffAir {
    std::string reason;
    // The web client's own sentence when the radio server couldn't be
    // reached or its answer read; empty when the server said no.
    std::string unreachable{};
    bool operator==(const OffAir&) const = default;
};
}  // namespace state
using RadioState = std::variant<state::GoingOnAir, state::OnAir, state::OffAir>;

namespace command {
struct SetNowPlaying {
    NowPlaying now_playing;
};
struct Describe {
    Description description;
};
struct Stop {};
}  // namespace command
using RadioCommand = std::variant<command::SetNowPlaying, command::Describe, command::Stop>;

struct RadioError {
    enum class Kind : std::uint8_t { Transport, Server };
    Kind kind = Kind::Transport;
    std::string text;  // the web client's text, or the server's code
    // The user's sentence.
    std::string message() const;
    bool operator==(const RadioError&) const = default;
};
std::string station_timeout_message();
std::string not_a_code_message();

// A station as the radio server lists it; its name without bidirectional
// controls.
struct StationInfo {
    std::string code;
    std::string name;
    NowPlaying now;
    std::string show_name;
    std::string show_description;
    std::string cover;  // the cover's address, or empty
    std::uint32_t listeners = 0;

    static StationInfo from_answer(std::string_view server, std::string_view code,
                                   const ks_core::json::Value& station);
    bool operator==(const StationInfo&) const = default;
};

// Trimmed, with its first characters kept (Unicode scalar values).
std::string trim_cut(std::string_view text, std::size_t max_chars);
Description clean_show(Description description);

// A station code ("G3F8X-1IA8G"; letters of either case, the dash may be
// left out) or a listen link: the code as the server knows it, or none.
std::optional<std::string> normalize_code(std::string_view text);
// The server address as requests use it: trimmed, without trailing "/",
// its scheme in small letters; "host:port" is read as "http://host:port"
// and any other address without a scheme as "https://" and the address.
std::string server_base(std::string_view server);
// "{server}/radio/?c={code}".
std::string listen_link(std::string_view server, std::string_view code);
struct ParsedLink {
    std::optional<std::string> server;  // a listen link's own server
    std::string code;
};
std::optional<ParsedLink> parse_listen_link(std::string_view text);

// One request: "{server}/radio.php" with `body` (a JSON object with "op"
// first). The answer {"ok": true, ...}, or its error.
std::expected<ks_core::json::Value, RadioError> post(const HttpFunction& http,
                                                     std::string_view server,
                                                     const std::string& body, bool credentials);

// None when the station is off the air.
std::expected<std::optional<StationInfo>, std::string> look_up_station(
    const HttpFunction& http, std::string_view server, std::string_view code_or_link,
    std::string_view token = {});
std::expected<std::vector<StationInfo>, std::string> list_stations(const HttpFunction& http,
                                                                   std::string_view server);
std::expected<IceConfig, std::string> fetch_ice_servers(const HttpFunction& http,
                                                        std::string_view server,
                                                        std::string_view code_or_link,
                                                        std::optional<std::string> secret = {});

struct JoinTiming {
    std::chrono::milliseconds pause{500};
    std::chrono::milliseconds deadline{30000};
    std::function<Instant()> now = [] { return Clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the real one
};
struct Joined {
    std::string answer;
    std::optional<std::string> listen;
};
// The listener's offer to the station through the server, and its answer.
std::expected<Joined, std::string> join_through_server(const HttpFunction& http,
                                                       std::string_view server,
                                                       std::string_view code_or_link,
                                                       const std::string& offer,
                                                       const JoinTiming& timing = {});

// The state the client writes and the handle reads.
struct RadioShared {
    std::mutex mutex;
    RadioState state = state::GoingOnAir{};
};
// Stores the state when it differs, then notifies (outside the lock).
void set_state(RadioShared& shared, const Notify& notify, RadioState next);

// Warns once per run of failures and shows a failure only once it has
// lasted its grace time.
struct ProblemReporter {
    Instant since;
    bool warned = false;
    void report(const RadioError& error, std::chrono::seconds grace, Instant now,
                RadioShared& shared, const Notify& notify);
    // A call succeeded: a new run starts.
    void reset(Instant now);
};

// How often the client talks to the server; tests shorten it.
struct ClientTiming {
    std::function<Instant()> now = [] { return Clock::now(); };
    std::chrono::milliseconds announce_every{15000};
    std::chrono::milliseconds retry_after{2000};
    std::chrono::milliseconds change_within{1000};
    std::chrono::milliseconds offers_every{250};
    std::chrono::seconds grace{60};
};

class Radio {
  public:
    // Never fails: a client that couldn't start shows it in its state.
    static Radio start(StationConfig config, const std::shared_ptr<host::Host>& host, Http http,
                       Notify notify, ClientTiming timing = {});

    Radio(Radio&&) noexcept = default;
    Radio& operator=(Radio&&) = delete;
    Radio(const Radio&) = delete;
    Radio& operator=(const Radio&) = delete;
    // Stop, then at most 0.5 s for the client to close the station; a client
    // still busy then ends by itself.
    ~Radio();

    RadioState status() const;
    void set_now_playing(NowPlaying now_playing);
    void describe(Description description);

  private:
    Radio() = default;
    ks_core::Sender<RadioCommand> commands_;
    std::optional<ks_core::Receiver<bool>> finished_;
    std::shared_ptr<RadioShared> shared_;
    std::weak_ptr<host::Host> host_;
    StreamThread thread_;
};

}  // namespace ks_stream::radio
