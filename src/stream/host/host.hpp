#pragma once
// The station's side of live streaming. While the user is on the air one
// thread, "ks-stream-host", owns a UDP socket, a WebRTC connection per
// listener, the station's Opus encoder, the chat hub and the address
// discovery: it answers listeners' offers and sends every listener the
// station's sound, meta and chat. The rest of the program holds a `Host`,
// sends it commands, asks it to answer offers, and reads three small shared
// values: the listeners connected, the relay's state and the chat events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/sample_ring.hpp"
#include "stream/host/audio_feed.hpp"
#include "stream/host/chat_hub.hpp"
#include "stream/host/listener_conn.hpp"
#include "stream/net/address.hpp"
#include "stream/net/stun_client.hpp"
#include "stream/net/waker.hpp"
#include "stream/thread.hpp"
#include "stream/turn/client.hpp"
#include "stream/turn/server.hpp"

namespace ks_stream::host {

inline constexpr std::size_t MAX_LISTENERS = 64;
inline constexpr std::size_t MAX_CONNECTING = 16;
inline constexpr auto ANSWER_WAIT = std::chrono::seconds(8);
inline constexpr auto RELAY_SETTLE = std::chrono::seconds(3);
inline constexpr auto REMOVAL_GRACE = std::chrono::milliseconds(300);
inline constexpr auto ADDRESS_BAN = std::chrono::seconds(600);
// A listener turned away whose chat hasn't opened this long after is
// closed without being told.
inline constexpr auto REFUSAL_TOLD_WITHIN = std::chrono::seconds(10);
inline constexpr auto STOP_WITHIN = std::chrono::milliseconds(500);
inline constexpr auto LONGEST_WAIT = std::chrono::milliseconds(5);
inline constexpr std::size_t MAX_COVER_CHARS = 61440;

struct HostConfig {
    std::vector<std::string> stun_servers;
    std::uint32_t bitrate = 128000;
    std::uint16_t port = 0;  // 0: any free port
    bool relay_only = false;
};

// 0 no relay client, 1 being set up, 2 ready, 3 unreachable.
enum class RelayStatus : std::uint8_t { None = 0, SettingUp = 1, Ready = 2, Unreachable = 3 };

struct ListenerInfo {
    net::SocketAddress addr;
    std::uint64_t id = 0;
    Instant connected_at;
};

struct NowPlaying {
    std::string title;
    std::string artist;
    bool operator==(const NowPlaying&) const = default;
};

// The rings of a guest on the air: its decoded voice towards the console,
// and the mix without its voice that it hears.
struct GuestRings {
    ks_core::SampleProducer guest_voice_in;
    ks_core::SampleConsumer guest_mix_out;
};

namespace command {
struct AnswerOffer {
    std::string sdp;
    ks_core::Sender<std::string> reply;  // the answer, or why it is refused
};
struct SetNowPlaying {
    NowPlaying now_playing;
};
struct SetCover {
    std::optional<std::string> cover;  // a data: URL
};
struct SetStationName {
    std::string name;
};
struct SetTurnServers {
    std::vector<turn::TurnServer> servers;
};
struct SetVoice {
    std::uint64_t id = 0;
    std::optional<GuestRings> rings;  // none: voice off
};
struct HostSay {
    std::string text;
};
struct SendPrivate {
    std::uint64_t to = 0;
    std::string iv;
    std::string data;
};
struct SetMuted {
    std::uint64_t id = 0;
    bool on = false;
};
struct RemovePerson {
    std::uint64_t id = 0;
};
struct DeleteMessage {  // the chat's "erase"
    std::uint64_t id = 0;
};
struct ClearChat {};
struct EndPrivate {
    std::uint64_t id = 0;
};
struct ClearBans {};  // the chat's "clear bans"
struct SendPicture {
    std::uint32_t id = 0;
    std::uint16_t part = 0;
    std::uint16_t parts = 0;
    std::string data;
    bool is_private = false;
    std::uint64_t to = 0;
    std::string iv;
};
struct BotSay {
    std::string text;
};
struct SendFile {
    std::uint64_t id = 0;
    FileSource file;
    std::uint32_t share_id = 0;
};
struct ApplyChatSettings {
    HubSettings settings;
};
}  // namespace command

using HostCommand =
    std::variant<command::AnswerOffer, command::SetNowPlaying, command::SetCover,
                 command::SetStationName, command::SetTurnServers, command::SetVoice,
                 command::HostSay, command::SendPrivate, command::SetMuted, command::RemovePerson,
                 command::DeleteMessage, command::ClearChat, command::EndPrivate,
                 command::ClearBans, command::SendPicture, command::BotSay, command::SendFile,
                 command::ApplyChatSettings>;

// The values the host thread shares with its handle.
struct HostShared {
    // A command was sent: the thread's wait for a datagram ends at once.
    net::Waker waker;

    std::mutex listeners_mutex;
    std::vector<ListenerInfo> listeners;
    std::atomic<std::uint8_t> relay{0};
    std::atomic<bool> stop{false};
    std::mutex events_mutex;
    std::vector<HubEvent> events;
};

// What the host takes from its surroundings; tests put their own in.
struct HostEnvironment {
    std::function<Instant()> now = [] { return Clock::now(); };
    // Unix time in milliseconds.
    std::function<std::uint64_t()> wall_ms;
    std::function<std::optional<net::SocketAddress>()> lan_address;
    net::Resolver stun_resolver;
    turn::TurnResolver turn_resolver;
    HostEnvironment();
};

class Host {
  public:
    // Binds its socket (127.0.0.1 only when `loopback_only`, else every
    // address), makes the DTLS certificate, the encoder and the discovery,
    // and starts the thread. `tap` carries the on-air mix at the rate that
    // `rate` holds; `repaint` asks the UI for a frame.
    static std::expected<Host, std::string> start(HostConfig config, ks_core::SampleConsumer tap,
                                                  RateHolder rate, std::function<void()> repaint,
                                                  bool loopback_only,
                                                  HostEnvironment environment = {});

    Host(Host&&) noexcept = default;
    Host& operator=(Host&&) noexcept = delete;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // Stops the thread and waits for it: its closing takes at most about
    // 500 ms, so a handle is dropped off the UI thread.
    ~Host();

    // The answer to a listener's offer, or why it is refused. Waits up to
    // 8 seconds for the host thread: never call it on the UI thread.
    std::string answer_offer(std::string_view sdp);
    std::vector<ListenerInfo> listeners() const;
    std::vector<HubEvent> take_events();
    RelayStatus relay_status() const;
    const net::SocketAddress& local_address() const { return local_; }

    // A cover picture (the bytes of a PNG or JPEG file), or none.
    void set_cover(const std::optional<std::vector<std::uint8_t>>& picture);
    void say(std::string text);
    void send_private(std::uint64_t to, std::string iv, std::string data);
    void end_private(std::uint64_t id);
    void set_voice(std::uint64_t id, std::optional<GuestRings> rings);
    // Any command; one sent to a host that has stopped is dropped.
    void send(HostCommand command);

  private:
    Host() = default;
    ks_core::Sender<HostCommand> commands_;
    std::shared_ptr<HostShared> shared_;
    net::SocketAddress local_;
    StreamThread thread_;
};

// The text on every listener's "meta" channel.
std::string meta_json(std::string_view station, const NowPlaying& now_playing,
                      const std::optional<std::string>& cover);
// "data:image/png;base64,..." (or jpeg) of a cover picture; none when it is
// longer than 61,440 characters.
std::optional<std::string> cover_data_url(std::span<const std::uint8_t> picture);
// Whether an offer asks for Opus audio that it can receive: an audio section
// with a port that isn't 0, an rtpmap of opus/48000 and neither sendonly
// nor inactive.
bool offer_asks_for_opus(std::string_view sdp);
std::string offer_error(std::string_view why);

}  // namespace ks_stream::host
