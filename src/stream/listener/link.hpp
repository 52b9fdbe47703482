#pragma once
// The listener thread's connection with the station: the WebRTC peer over
// the socket (and relay), the Opus decoder and the playout sink. The loop
// passes until the station goes, the connection fails or the handle stops
// it; each pass feeds the peer its time-outs and one datagram and takes
// every output (drain): the station's sound into the sink, the meta, the
// chat and the connection's events, which the loop turns into the
// listener's state.

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream/listener/listener.hpp"
#include "stream/opus/opus.hpp"
#include "stream/rtc/peer.hpp"
#include "stream/rtc/transport.hpp"
#include "stream/sink/sink.hpp"

namespace ks_stream::listener {

struct RunEnd {
    // Lost: the connection went after it had been made. Removed: the host
    // said "bye" and closed it.
    enum class Kind : std::uint8_t { StopRequested, HostEnded, Removed, Failed, Lost };
    Kind kind = Kind::StopRequested;
    std::string reason;  // Failed, Lost; Removed: the bye's
};

// The station's meta as a listener reads it. Texts are cleaned of control
// characters and cut to 200 characters (the station's name loses its
// bidirectional controls too); a cover is taken only as a PNG or
// JPEG data: URL of at most 61,440 characters.
struct Meta {
    std::string station;
    std::string title;
    std::string artist;
    std::optional<std::string> cover;
};
inline constexpr std::size_t LONGEST_META_TEXT = 200;
inline constexpr std::size_t LONGEST_COVER = 61440;
// The meta text, or the reader's reason (a repeated key makes it unreadable).
std::expected<Meta, std::string> read_meta(std::string_view text);

struct LinkParts {
    std::unique_ptr<rtc::Peer> peer;
    rtc::Transport transport;
    bool symmetric = false;
    net::SocketAddress local_addr;
    ks_core::Receiver<std::string> chat_rx;
    bool chat_only = false;
    opus::Decoder decoder;
    sink::Sink sink;
    std::function<Instant()> now;
    // The longest a pass sleeps when nothing is due sooner (tests that drive
    // the passes on a clock of their own wait less).
    Clock::duration longest_wait = LONGEST_WAIT;
};

class Link {
  public:
    explicit Link(LinkParts parts);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The loop: passes from now until it ends.
    RunEnd run(const std::atomic<bool>& stop, Shared& shared, const std::function<void()>& repaint);
    // The loop's start (the connect deadline) and one pass at `now`; an end,
    // or none to go on. A pass waits for a datagram as long as `wait_at`
    // says, or until the shared waker is set.
    void begin(Instant now);
    std::optional<RunEnd> pass(Instant now, const std::atomic<bool>& stop, Shared& shared,
                               const std::function<void()>& repaint);
    // How long a pass at `now` may wait: until the peer's next timer, the
    // connect deadline or the end of the time a lost connection is given,
    // at most the longest wait given (RELAY_LOOK with a relay).
    Clock::duration wait_at(Instant now);
    // The goodbye after the loop: at most 0.5 s; the relay released.
    void close();

    // Every output of the peer until it names its next time-out.
    void drain(Instant now);
    void handle_event(rtc::Event& event, Instant now);
    // One datagram from `source`: to the relay, then to the peer.
    void handle_datagram(std::span<const std::uint8_t> bytes, const net::SocketAddress& source,
                         Instant t);

    // For tests and the log.
    bool connected() const { return connected_; }
    bool closed() const { return closed_; }
    bool no_path() const { return no_path_; }
    // The host's "bye" came on the chat, with its reason.
    bool said_bye() const { return said_bye_; }
    const std::string& bye_reason() const { return bye_reason_; }
    const std::optional<Instant>& disconnected_since() const { return disconnected_since_; }
    Instant next_timeout() const { return next_timeout_; }
    const Meta& meta() const { return meta_; }
    const std::vector<std::string>& pending_in() const { return pending_in_; }
    std::size_t pending_out() const { return pending_out_.size(); }
    const std::optional<std::uint64_t>& last_seq() const { return last_seq_; }
    int frame_size() const { return frame_size_; }
    std::size_t pushed_blocks() const { return pushed_blocks_; }
    rtc::Peer& peer() { return *peer_; }
    rtc::Transport& transport() { return transport_; }
    sink::Sink& sink() { return sink_; }

  private:
    void audio(const rtc::MediaData& media, Instant now);
    void chat_in(const rtc::ChannelMessage& message);
    void meta_in(const rtc::ChannelMessage& message);
    void push_decoded(int samples, std::uint32_t station_time, Instant arrival);
    bool receive_one(std::chrono::nanoseconds limit, int wake_fd = -1);

    std::unique_ptr<rtc::Peer> peer_;
    rtc::Transport transport_;
    bool symmetric_ = false;
    net::SocketAddress local_addr_;
    std::vector<std::uint8_t> recv_buf_ = std::vector<std::uint8_t>(4096);
    Instant next_timeout_;
    std::optional<Instant> disconnected_since_;
    bool connected_ = false;
    bool stale_ = false;
    bool closed_ = false;
    bool no_path_ = false;
    bool said_bye_ = false;
    std::string bye_reason_;
    ks_core::Receiver<std::string> chat_rx_;
    std::deque<std::string> pending_out_;
    std::vector<std::string> pending_in_;
    std::optional<std::uint16_t> chat_channel_;
    std::optional<std::uint16_t> meta_channel_;
    Meta meta_;
    bool chat_only_ = false;
    std::optional<std::uint64_t> last_seq_;
    opus::Decoder decoder_;
    std::vector<float> pcm_ = std::vector<float>(11520);
    int frame_size_ = 960;
    sink::Sink sink_;
    std::size_t pushed_blocks_ = 0;
    std::function<Instant()> now_;
    Clock::duration longest_wait_;
    Instant deadline_;
};

}  // namespace ks_stream::listener
