#pragma once
// One listener of the station, as the host thread keeps it: its WebRTC
// connection, the two data channels ("chat" and "meta"), the chat texts and
// file parts waiting to go out, what it sent on the chat channel, its audio
// and, while it is a guest on the air, its voice. Everything a stranger can
// make the station hold for it is bounded: 1,024 texts or 2 MiB waiting to go
// out, 256 received texts of at most 16,384 bytes waiting to be read, three
// files (each read a part at a time as it goes out); a listener whose texts
// pile up for more than 30 seconds goes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/host/audio_clock.hpp"
#include "stream/host/connection.hpp"
#include "stream/host/guest_voice.hpp"
#include "stream/host/shared_file.hpp"
#include "stream/rtc/transport.hpp"

namespace ks_stream::host {

inline constexpr std::size_t MAX_CHAT_QUEUE = 1024;
inline constexpr std::uint64_t MAX_CHAT_QUEUE_BYTES = 2 * 1024 * 1024;
inline constexpr std::size_t MAX_INBOUND = 256;
inline constexpr std::size_t MAX_INBOUND_BYTES = 16384;
inline constexpr std::size_t MAX_QUEUED_FILES = 3;
inline constexpr std::size_t FILE_PART_BYTES = 11000;
// A listener that never connects is given up after the listener's own
// deadline (15 s) and the time it may first spend waiting for its relay
// (3 s), so that a slow relayed path is not refused while it still tunes in.
inline constexpr auto NEVER_CONNECTED_AFTER = std::chrono::seconds(20);
inline constexpr auto UNREACHABLE_AFTER = std::chrono::seconds(10);
inline constexpr auto TOO_SLOW_AFTER = std::chrono::seconds(30);

struct FileTransfer {
    FileSource file;
    std::uint32_t share_id = 0;
    std::uint32_t next_part = 0;
};

// What arrived on the chat channel: a text, or the mark that it opened.
struct Inbound {
    bool chat_opened = false;
    std::string text;
};

// The parts a file of `bytes` is sent in.
std::uint32_t file_parts(std::size_t bytes);

class ListenerConn {
  public:
    ListenerConn(std::uint64_t id, std::unique_ptr<Connection> connection, Instant now);

    // One pass of the connection: the pending meta, the chat waiting, then
    // every output of the stack. True when the listener connected, its
    // connection closed or the stack failed.
    bool drive(Instant now, rtc::Transport& transport, const std::string& meta);
    // Queues one chat text and tries to send it; dropped while the chat
    // channel is closed, or, starting the backlog clock, when the queue is
    // full.
    void queue_chat(std::string_view text, Instant now);
    // Writes the texts and file parts waiting while the stack takes them.
    void send_chat(Instant now);
    // Writes the meta text, or keeps it pending until the channel takes it.
    void write_meta(const std::string& text);
    void write_audio(const Packet& packet, FeedKind feed, Instant now);
    // Queues a file (three at most; a fourth is dropped). False when dropped.
    // Its parts are read from it as they are cut; one that can't be read
    // ends its transfer.
    bool queue_file(FileSource file, std::uint32_t share_id);

    // Why this listener must go, or none.
    std::optional<std::string> drop_reason(Instant now) const;
    // Closes a dropped listener at `now`; what the stack says is ignored.
    void close_dropped(Instant now, rtc::Transport& transport, const std::string& meta);

    std::uint64_t id() const { return id_; }
    Connection& connection() { return *connection_; }
    const Connection& connection() const { return *connection_; }
    bool chat_open() const { return chat_open_; }
    bool meta_open() const { return meta_open_; }
    bool meta_pending() const { return meta_pending_; }
    bool closed() const { return closed_; }
    void mark_closed() { closed_ = true; }
    Instant created() const { return created_; }
    Instant next_timeout() const { return next_timeout_; }
    void set_next_timeout(Instant at) { next_timeout_ = at; }
    const std::optional<Instant>& connected_at() const { return connected_at_; }
    const std::optional<Instant>& backlog_since() const { return backlog_since_; }
    const std::optional<Instant>& close_at() const { return close_at_; }
    void set_close_at(Instant at) { close_at_ = at; }
    // Turned away since `at`: it came from an address banned before it
    // came. It hears nothing, and is told why once its chat opens.
    const std::optional<Instant>& refused_at() const { return refused_at_; }
    void refuse(Instant at) { refused_at_ = at; }
    const std::optional<net::SocketAddress>& address() const { return address_; }
    const ListenerAudio& audio() const { return audio_; }
    bool audio_ready() const { return audio_.ready; }
    std::size_t chat_queue_size() const { return chat_queue_.size(); }
    std::uint64_t queued_bytes() const { return queued_bytes_; }
    std::size_t file_queue_size() const { return files_.size(); }
    // What arrived on the chat channel since the last call.
    std::vector<Inbound> take_inbound();
    const std::vector<Inbound>& inbound() const { return inbound_; }

    std::optional<GuestVoice>& guest_voice() { return guest_; }
    bool has_guest_voice() const { return guest_.has_value(); }

  private:
    void handle(rtc::Event& event, Instant now, const std::string& meta, bool& changed);
    void log_connected() const;

    std::unique_ptr<Connection> connection_;
    std::uint64_t id_ = 0;
    bool chat_open_ = false;
    std::uint16_t chat_channel_ = 0;
    bool meta_open_ = false;
    std::uint16_t meta_channel_ = 0;
    std::optional<GuestVoice> guest_;
    std::deque<std::string> chat_queue_;
    std::deque<FileTransfer> files_;
    std::vector<std::uint8_t> part_;  // the file part being cut
    Instant created_;
    Instant next_timeout_;
    std::optional<Instant> backlog_since_;
    std::optional<Instant> close_at_;
    std::optional<Instant> refused_at_;
    std::optional<Instant> connected_at_;
    std::optional<Instant> disconnected_since_;
    std::optional<net::SocketAddress> address_;
    std::vector<Inbound> inbound_;
    AudioClock clock_;
    std::uint64_t queued_bytes_ = 0;
    ListenerAudio audio_;
    bool meta_pending_ = false;
    bool closed_ = false;
};

}  // namespace ks_stream::host
