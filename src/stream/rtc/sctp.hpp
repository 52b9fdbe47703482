#pragma once
// The data channels of one peer connection: an SCTP association (usrsctp,
// without threads of its own) over the DTLS session, and the channel
// establishment protocol on it. usrsctp is set up once for the process;
// each association registers under an id of its own and is deregistered
// before it is freed, so that nothing of usrsctp reaches a freed one. What
// usrsctp wants sent (from any thread's call into it) waits in the
// association's queue for its owner to take.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "stream/rtc/io.hpp"

struct socket;

namespace ks_stream::rtc {

inline constexpr std::uint16_t SCTP_PORT = 5000;
inline constexpr std::size_t MAX_MESSAGE_BYTES = 262144;
inline constexpr std::size_t SCTP_SEND_BUFFER = 1024 * 1024;
// usrsctp's timers are driven every SCTP_TICK while the association has
// something in hand (setting up, or a packet in or out within the last
// SCTP_BUSY_FOR, which covers its delayed acknowledgements and first
// resends), and every SCTP_IDLE_TICK otherwise (heartbeats, later resends).
inline constexpr auto SCTP_TICK = std::chrono::milliseconds(25);
inline constexpr auto SCTP_IDLE_TICK = std::chrono::milliseconds(250);
inline constexpr auto SCTP_BUSY_FOR = std::chrono::seconds(2);

// What a write on a data channel came to.
struct WriteTaken {};
struct WriteCannotTakeNow {};
struct WriteFailed {
    std::string why;
};
using WriteResult = std::variant<WriteTaken, WriteCannotTakeNow, WriteFailed>;

struct ChannelOpened {
    std::uint16_t id = 0;
    std::string label;
};
struct ChannelMessage {
    std::uint16_t id = 0;
    bool binary = false;
    Bytes data;
};
struct ChannelClosed {
    std::uint16_t id = 0;
};
struct AssociationLost {};
using SctpEvent = std::variant<ChannelOpened, ChannelMessage, ChannelClosed, AssociationLost>;

class SctpAssociation {
  public:
    // `even_ids`: this side opens channels with even stream ids (the DTLS
    // client's); the other side uses odd ones.
    explicit SctpAssociation(bool even_ids);
    ~SctpAssociation();
    SctpAssociation(const SctpAssociation&) = delete;
    SctpAssociation& operator=(const SctpAssociation&) = delete;

    bool usable() const { return socket_ != nullptr; }
    // Starts the association (both sides do, once DTLS is up).
    void connect();
    // A packet the DTLS session decrypted.
    void handle_packet(std::span<const std::uint8_t> packet);
    // Drives usrsctp's timers (process-wide, by the real clock) and reads
    // what arrived.
    void handle_timeout();

    // A channel this side opens; its DATA_CHANNEL_OPEN goes out once the
    // association is up. Ids follow RFC 8832.
    void open_channel(std::string label);
    WriteResult send(std::uint16_t id, bool binary, std::span<const std::uint8_t> data);
    bool channel_open(std::uint16_t id) const;
    bool established() const { return established_; }
    // Ends the association at once (ABORT).
    void abort();

    // An SCTP packet to send through DTLS.
    std::optional<Bytes> poll_packet();
    std::optional<SctpEvent> poll_event();

    // The registry's side (usrsctp's send callback, under the registry's lock).
    void queue_packet(const void* data, std::size_t size);

  private:
    struct Channel {
        std::string label;
        bool open = false;  // acknowledged, or opened by the other side
        bool we_opened = false;
        Bytes partial;          // a message still arriving in pieces
        bool oversize = false;  // the one arriving is too big: dropped
    };

    void read_all();
    // The association is gone: its open channels close.
    void lose();
    void handle_notification(const std::uint8_t* data, std::size_t size);
    void handle_message(std::uint16_t stream, std::uint32_t ppid, Bytes data);
    void send_opens();
    bool send_raw(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> data,
                  int* error);
    void reset_stream(std::uint16_t id);

    struct socket* socket_ = nullptr;
    std::uintptr_t id_ = 0;
    bool even_ids_ = false;
    bool connected_ = false;
    bool established_ = false;
    bool lost_ = false;
    std::uint16_t next_id_ = 0;
    std::vector<std::string> to_open_;
    std::map<std::uint16_t, Channel> channels_;
    std::size_t partial_bytes_ = 0;
    std::deque<Bytes> packets_;           // guarded by the registry's lock
    std::atomic<std::size_t> queued_{0};  // its length, to look without the lock
    std::deque<SctpEvent> events_;
};

}  // namespace ks_stream::rtc
