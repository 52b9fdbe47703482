#pragma once
// Everything the thread "ks-stream-host" owns, and its passes. Nothing else
// touches it: the handle reaches it through the command channel and the
// values of HostShared.
//
// A pass takes the commands, writes the meta, polls the discovery and the
// relay, answers the offers that waited for them, sends the station's sound
// and the guests', serves the connections' time-outs, applies the bans,
// hands what listeners sent to the chat hub, drops the listeners that must
// go and waits at most 5 ms for one datagram. What a pass sends straight
// from the socket leaves in batches, a system call for many datagrams.
//
// The pass that encodes a frame of the station's sound sends none of it;
// the passes after it, without waiting, send it to at most
// AUDIO_SENDS_PER_PASS listeners each in the table's order, so that no pass
// does the whole house at once and each listener keeps its place in the
// frame's round.
//
// Removing a person closes that listener alone, after its "bye". Its key
// stays banned until the bans are cleared; its address for ten minutes,
// unless it came through a relay (a TURN server's address, shared by many):
// the address ban turns away only those who come from it after the
// removal, each told so on its chat, so that the others behind the same
// router or network, already listening, stay.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stream/host/host.hpp"
#include "stream/rtc/transport.hpp"

namespace ks_stream::host {

inline constexpr std::size_t AUDIO_SENDS_PER_PASS = 16;

struct PendingOffer {
    std::string sdp;
    ks_core::Sender<std::string> reply;
};

class HostState {
  public:
    struct Parts {
        ks_core::Receiver<HostCommand> commands;
        std::shared_ptr<HostShared> shared;
        std::function<void()> repaint;
        HostEnvironment environment;
        net::UdpSocket socket;
        net::SocketAddress local;  // the LAN address and the bound port
        bool loopback_only = false;
        bool relay_only = false;
        std::uint32_t bitrate = 0;
        rtc::PeerConfig peer_config;
        std::vector<std::string> stun_servers;
        RateHolder rate;
        AudioFeed feed;
    };
    explicit HostState(Parts parts);
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;
    ~HostState();

    // Passes until the stop flag is set, then the closing.
    void run();
    // One pass; false once the stop flag was seen (nothing was done).
    bool pass();
    // Answers what still waits, closes the connections (at most 500 ms) and
    // releases everything.
    void stop();

    // The answer SDP, or the refusal text.
    std::string accept_offer(std::string_view sdp, Instant now);
    void deliver(HubOutput output, Instant now);
    void restart_relay();
    // One datagram routed, waiting at most `wait` for it (none: only one
    // already there).
    bool receive(std::optional<std::chrono::nanoseconds> wait);
    bool handle_timeouts(Instant now);
    void publish_listeners();

    // For tests.
    const std::vector<std::unique_ptr<ListenerConn>>& listeners() const { return listeners_; }
    std::vector<std::unique_ptr<ListenerConn>>& listener_table() { return listeners_; }
    std::optional<turn::TurnClient>& relay() { return transport_->turn(); }
    const ChatHub& hub() const { return hub_; }
    const std::string& meta() const { return meta_; }
    const net::SocketAddress& local_address() const { return local_; }
    const net::StunClient& discovery() const { return stun_; }
    std::size_t pending_offers() const { return pending_.size(); }
    std::size_t meta_builds() const { return meta_builds_; }
    // Listeners still to be sent the station's last frames.
    std::size_t audio_owed() const { return owed_.size() - owed_next_; }
    // An address ban: until when, and since when (it turns away only those
    // who came since).
    struct AddressBan {
        Instant until;
        Instant since;
    };
    const std::map<std::string, AddressBan>& banned_addresses() const { return banned_addresses_; }
    const std::set<std::string>& banned_keys() const { return banned_keys_; }

  private:
    void handle(HostCommand& command, Instant now, Instant close_soon, Instant ban_until);
    void handle_offer(command::AnswerOffer& offer, Instant now);
    bool offers_wait(Instant now);
    void set_voice(command::SetVoice& c, Instant now);
    void remove_person(std::uint64_t id, Instant close_soon, Instant ban_until, Instant now);
    void send_file(command::SendFile& c, Instant now);
    void relay_step(Instant now);
    void station_sound(Instant now);
    void guest_sound(Instant now);
    void bans(Instant now, std::vector<std::pair<std::uint64_t, Inbound>>& collected);
    bool address_banned(const ListenerConn& l) const;
    void turn_away(ListenerConn& l, Instant now);
    bool drop_listeners(Instant now);
    ListenerConn* find(std::uint64_t id);
    bool drive(ListenerConn& l, Instant now);
    std::string translate_fill(std::string_view english, std::string_view why = {}) const;

    ks_core::Receiver<HostCommand> commands_;
    std::shared_ptr<HostShared> shared_;
    std::function<void()> repaint_;
    HostEnvironment env_;
    std::optional<rtc::Transport> transport_;
    net::SocketAddress local_;
    bool loopback_only_ = false;
    bool relay_only_ = false;
    std::uint32_t bitrate_ = 0;
    rtc::PeerConfig peer_config_;
    RateHolder rate_;
    net::StunClient stun_;
    std::vector<turn::TurnServer> turn_servers_;
    std::vector<std::unique_ptr<ListenerConn>> listeners_;
    std::vector<PendingOffer> pending_;
    std::uint64_t next_listener_ = 1;
    std::string station_name_;
    NowPlaying now_playing_;
    std::optional<std::string> cover_;
    std::string meta_;
    std::size_t meta_builds_ = 0;
    ChatHub hub_;
    AudioFeed feed_;
    // The station's last frames and, in the table's order, the listeners
    // that heard when they were made and are still to be sent them.
    std::vector<Packet> packets_;
    std::vector<std::uint64_t> owed_;
    std::size_t owed_next_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::map<std::string, AddressBan> banned_addresses_;  // by IP text
    std::set<std::string> banned_keys_;
    bool changed_ = false;
    bool meta_changed_ = false;
    bool stopped_ = false;
};

}  // namespace ks_stream::host
