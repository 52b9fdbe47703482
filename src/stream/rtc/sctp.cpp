/*
 * Runs data channels over usrsctp, with packets going in and out through the owner rather than a
 * network socket. Packets enter by handle_packet, and read_all sorts what usrsctp makes of them
 * into notifications and messages, which end up as events for poll_event. Calls into usrsctp may
 * send through conn_output, which queues the packet until poll_packet takes it, so the owner
 * should poll both after driving the association. Only the packet queue is shared between threads
 * under a lock; channels and events have none, so one thread at a time may use an association.
 */
#include "stream/rtc/sctp.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <usrsctp.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/logging.hpp"
#include "stream/rtc/dcep.hpp"

namespace ks_stream::rtc {

namespace {

constexpr std::uint16_t MAX_STREAMS = 1024;
constexpr std::size_t MAX_LABEL_BYTES = 1024;
constexpr std::size_t READ_BUFFER = 65536;
constexpr std::size_t MAX_PARTIAL_BYTES = 2 * MAX_MESSAGE_BYTES;

// Every live association by its id: usrsctp's send callback may come on any
// thread that calls into usrsctp (its timers are process-wide), so it finds
// its association here, under this lock, and only queues the packet.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, SctpAssociation*> live;
    // Only goes up from 1, so no id is the null address and a late callback can't reach a newer
    // association through a reused id.
    std::uintptr_t next = 1;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every association
    return *r;
}

// The address is an id in the shape of a pointer and is never dereferenced. A packet for an id no
// longer in the map is dropped. As this takes the registry's lock, which isn't recursive, nothing
// may call into usrsctp while holding it.
int conn_output(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.live.find(reinterpret_cast<std::uintptr_t>(address));
    if (it != r.live.end()) it->second->queue_packet(buffer, length);
    return 0;
}

// Has to run before any other usrsctp call. Port 0 means no UDP encapsulation, so packets leave
// through conn_output alone.
void start_usrsctp() {
    static std::once_flag once;
    std::call_once(once, [] {
        usrsctp_init_nothreads(0, conn_output, nullptr);
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        usrsctp_sysctl_set_sctp_asconf_enable(0);
        usrsctp_sysctl_set_sctp_auth_enable(0);
        usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
    });
}

// usrsctp's timers run on whichever thread comes by, by the real clock, at
// most every 10 ms however many associations there are (each round walks
// all of them).
void tick_timers() {
    static std::mutex mutex;
    static Instant last = Clock::now();
    std::uint32_t elapsed = 0;
    {
        std::lock_guard lock(mutex);
        const Instant now = Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
        if (ms.count() < 10) return;
        // Moves on by the whole milliseconds counted, not to now: after 12.7 ms, 12 are handed
        // over and 0.7 stays for the next round.
        last += ms;
        elapsed = static_cast<std::uint32_t>(std::min<long long>(ms.count(), 1000000));
    }
    usrsctp_handle_timers(elapsed);
}

sockaddr_conn conn_address(std::uintptr_t id) {
    sockaddr_conn a{};
    a.sconn_family = AF_CONN;
    a.sconn_port = htons(SCTP_PORT);
    a.sconn_addr = reinterpret_cast<void*>(id);
    return a;
}

template <typename T>
void set_option(struct socket* s, int level, int name, const T& value) {
    if (usrsctp_setsockopt(s, level, name, &value, sizeof value) != 0)
        ks_core::logging::module<"ks_stream::rtc">().debug("SCTP option {}: {}", name,
                                                           std::strerror(errno));
}

}  // namespace

SctpAssociation::SctpAssociation(bool even_ids) : even_ids_(even_ids), next_id_(even_ids ? 0 : 1) {
    start_usrsctp();
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        id_ = r.next++;
        r.live[id_] = this;
    }
    usrsctp_register_address(reinterpret_cast<void*>(id_));
    socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
    if (socket_ == nullptr) return;
    usrsctp_set_non_blocking(socket_, 1);
    // Lingering for zero seconds makes usrsctp_close send an ABORT instead of a graceful shutdown,
    // which abort() relies on.
    const linger no_linger{1, 0};
    set_option(socket_, SOL_SOCKET, SO_LINGER, no_linger);
    const int buffer = static_cast<int>(SCTP_SEND_BUFFER);
    set_option(socket_, SOL_SOCKET, SO_SNDBUF, buffer);
    set_option(socket_, SOL_SOCKET, SO_RCVBUF, buffer);
    const sctp_assoc_value reset{SCTP_ALL_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
    set_option(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset);
    const int on = 1;
    set_option(socket_, IPPROTO_SCTP, SCTP_NODELAY, on);
    // read_all takes the stream and ppid from this info and skips data that comes without it.
    set_option(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, on);
    sctp_initmsg init{};
    init.sinit_num_ostreams = MAX_STREAMS;
    init.sinit_max_instreams = MAX_STREAMS;
    set_option(socket_, IPPROTO_SCTP, SCTP_INITMSG, init);
    sctp_paddrparams path{};
    path.spp_assoc_id = SCTP_FUTURE_ASSOC;
    // With path MTU discovery off, usrsctp keeps to the size set below instead of probing for a
    // larger one.
    path.spp_flags = SPP_PMTUD_DISABLE;
    path.spp_pathmtu = 1200;
    set_option(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path);
    for (const std::uint16_t type :
         {std::uint16_t{SCTP_ASSOC_CHANGE}, std::uint16_t{SCTP_STREAM_RESET_EVENT}}) {
        sctp_event event{};
        event.se_assoc_id = SCTP_ALL_ASSOC;
        event.se_type = type;
        event.se_on = 1;
        set_option(socket_, IPPROTO_SCTP, SCTP_EVENT, event);
    }
    sockaddr_conn local = conn_address(id_);
    // A failed bind ends like a failed socket: socket_ is null, usable() is false, and the calls
    // that need the socket return early.
    if (usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        usrsctp_close(socket_);
        socket_ = nullptr;
    }
}

// The close comes first because it may still send an ABORT under this id; the id leaves the map
// only after it is deregistered. The inner block frees the lock before tick_timers, whose timers
// may call conn_output and take it again.
SctpAssociation::~SctpAssociation() {
    abort();
    usrsctp_deregister_address(reinterpret_cast<void*>(id_));
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.live.erase(id_);
    }
    // usrsctp frees a deregistered address from its timers: let them run.
    tick_timers();
}

void SctpAssociation::queue_packet(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    packets_.emplace_back(p, p + size);
    queued_.store(packets_.size(), std::memory_order_release);
}

std::optional<Bytes> SctpAssociation::poll_packet() {
    // A cheap look without the lock. A packet queued just after it is found at the next poll, and
    // the queue itself is checked again under the lock.
    if (queued_.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::lock_guard lock(registry().mutex);
    if (packets_.empty()) return std::nullopt;
    Bytes b = std::move(packets_.front());
    packets_.pop_front();
    queued_.store(packets_.size(), std::memory_order_release);
    return b;
}

std::optional<SctpEvent> SctpAssociation::poll_event() {
    return take_front(events_);
}

void SctpAssociation::connect() {
    if (socket_ == nullptr || connected_) return;
    // Set before the result is known, so connecting is tried only once, even if it fails.
    connected_ = true;
    // The same id as the local address: it names this association, not a host, and usrsctp hands
    // it back to conn_output with each packet.
    sockaddr_conn remote = conn_address(id_);
    const int r = usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    if (r != 0 && errno != EINPROGRESS)
        ks_core::logging::module<"ks_stream::rtc">().debug("SCTP connect: {}",
                                                           std::strerror(errno));
}

void SctpAssociation::handle_packet(std::span<const std::uint8_t> packet) {
    if (socket_ == nullptr || packet.empty()) return;
    usrsctp_conninput(reinterpret_cast<void*>(id_), packet.data(), packet.size(), 0);
    read_all();
}

void SctpAssociation::handle_timeout() {
    tick_timers();
    if (socket_ != nullptr) read_all();
}

// Reads until the non-blocking socket has nothing more. A message larger than READ_BUFFER comes in
// pieces, the last marked MSG_EOR; one that arrives whole skips partial. partial_bytes_ must equal
// the sum of all the partial sizes, so whatever empties or drops a partial corrects the sum too.
void SctpAssociation::read_all() {
    static thread_local std::vector<std::uint8_t> buffer(READ_BUFFER);
    while (socket_ != nullptr) {
        sctp_rcvinfo info{};
        socklen_t info_length = sizeof info;
        unsigned int info_type = 0;
        int flags = 0;
        sockaddr_conn from{};
        socklen_t from_length = sizeof from;
        const ssize_t n =
            usrsctp_recvv(socket_, buffer.data(), buffer.size(), reinterpret_cast<sockaddr*>(&from),
                          &from_length, &info, &info_length, &info_type, &flags);
        if (n < 0) return;
        if (n == 0) {
            if (established_) lose();
            return;
        }
        const auto size = static_cast<std::size_t>(n);
        if ((flags & MSG_NOTIFICATION) != 0) {
            handle_notification(buffer.data(), size);
            continue;
        }
        if (info_type != SCTP_RECVV_RCVINFO) continue;
        const std::uint16_t stream = info.rcv_sid;
        const std::uint32_t ppid = ntohl(info.rcv_ppid);
        const bool end = (flags & MSG_EOR) != 0;
        Channel& c = channels_[stream];  // made on first sight, dropped below if unused
        // A stream without a channel carries nothing but a small DCEP message;
        // what waits in pieces is capped for the whole association.
        const std::size_t limit = c.open || c.we_opened ? MAX_MESSAGE_BYTES : MAX_LABEL_BYTES + 64;
        if (c.oversize || c.partial.size() + size > limit ||
            partial_bytes_ + size > MAX_PARTIAL_BYTES) {
            partial_bytes_ -= c.partial.size();
            c.partial = {};
            // If more pieces are to come, the flag drops them as well, until the one with MSG_EOR
            // clears it. Without it, the tail would pass for a message of its own.
            c.oversize = !end;
            if (!c.open && !c.we_opened && !c.oversize) channels_.erase(stream);
            continue;
        }
        if (end && c.partial.empty()) {
            handle_message(
                stream, ppid,
                Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)));
            continue;
        }
        c.partial.insert(c.partial.end(), buffer.begin(),
                         buffer.begin() + static_cast<std::ptrdiff_t>(size));
        partial_bytes_ += size;
        if (!end) continue;
        // The partial and the sum are settled before the call, since handle_message may erase the
        // entry that c refers to.
        Bytes message = std::move(c.partial);
        c.partial = {};
        partial_bytes_ -= message.size();
        handle_message(stream, ppid, std::move(message));
    }
}

// Takes effect once, though both a notification and an end of stream can lead here. Each open
// channel gets its ChannelClosed before the AssociationLost. One still waiting for its ack goes
// without an event, as no ChannelOpened was reported for it.
void SctpAssociation::lose() {
    if (lost_) return;
    lost_ = true;
    established_ = false;
    for (auto& [id, c] : channels_)
        if (c.open) events_.push_back(ChannelClosed{id});
    channels_.clear();
    partial_bytes_ = 0;
    events_.push_back(AssociationLost{});
}

void SctpAssociation::handle_notification(const std::uint8_t* data, std::size_t size) {
    using Header = decltype(sctp_notification::sn_header);
    if (size < sizeof(Header)) return;
    Header header{};
    std::memcpy(&header, data, sizeof header);
    if (header.sn_length > size) return;
    if (header.sn_type == SCTP_ASSOC_CHANGE && size >= sizeof(sctp_assoc_change)) {
        sctp_assoc_change change{};
        std::memcpy(&change, data, sizeof change);
        if (change.sac_state == SCTP_COMM_UP) {
            established_ = true;
            send_opens();
        } else if (change.sac_state == SCTP_COMM_LOST || change.sac_state == SCTP_SHUTDOWN_COMP ||
                   change.sac_state == SCTP_CANT_STR_ASSOC) {
            lose();
        }
    } else if (header.sn_type == SCTP_STREAM_RESET_EVENT &&
               size >= sizeof(sctp_stream_reset_event)) {
        sctp_stream_reset_event reset{};
        std::memcpy(&reset, data, sizeof reset);
        // Only a reset of the other side's half closes a channel; an event about our own half
        // alone stops here.
        if ((reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) == 0) return;
        if ((reset.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) != 0)
            return;
        const std::size_t length = std::min<std::size_t>(reset.strreset_length, size);
        if (length < sizeof(sctp_stream_reset_event)) return;
        // The stream ids follow the fixed part, two bytes each, so 4 bytes beyond it mean two ids.
        const std::size_t count =
            (length - sizeof(sctp_stream_reset_event)) / sizeof(std::uint16_t);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t id = 0;
            std::memcpy(&id, data + sizeof(sctp_stream_reset_event) + i * sizeof id, sizeof id);
            const auto it = channels_.find(id);
            if (it == channels_.end()) continue;
            const bool was_open = it->second.open;
            partial_bytes_ -= it->second.partial.size();
            channels_.erase(it);
            if (was_open) events_.push_back(ChannelClosed{id});
            // The other side closed its half: ours follows.
            reset_stream(id);
        }
    }
}

void SctpAssociation::handle_message(std::uint16_t stream, std::uint32_t ppid, Bytes data) {
    Channel& c = channels_[stream];
    if (ppid == dcep::PPID_DCEP) {
        if (auto open = dcep::read_open(data)) {
            // The other side opens channels with the ids of its own parity.
            const bool theirs = (stream % 2 == 0) != even_ids_;
            if (!theirs || c.open || c.we_opened || open->label.size() > MAX_LABEL_BYTES) {
                if (!c.open && !c.we_opened) channels_.erase(stream);
                return;
            }
            c.label = std::move(open->label);
            c.open = true;
            const Bytes ack = dcep::write_ack();
            int error = 0;
            send_raw(stream, dcep::PPID_DCEP, ack, &error);
            events_.push_back(ChannelOpened{stream, c.label});
        } else if (dcep::is_ack(data) && c.we_opened && !c.open) {
            c.open = true;
            events_.push_back(ChannelOpened{stream, c.label});
        }
        return;
    }
    // Data that comes before the channel is open is dropped, but an entry we opened stays, since
    // its ack may still come.
    if (!c.open) {
        if (!c.we_opened) channels_.erase(stream);
        return;
    }
    switch (ppid) {
        case dcep::PPID_STRING:
            events_.push_back(ChannelMessage{stream, false, std::move(data)});
            break;
        case dcep::PPID_BINARY:
            events_.push_back(ChannelMessage{stream, true, std::move(data)});
            break;
        case dcep::PPID_STRING_EMPTY:
            events_.push_back(ChannelMessage{stream, false, {}});
            break;
        case dcep::PPID_BINARY_EMPTY:
            events_.push_back(ChannelMessage{stream, true, {}});
            break;
        default:
            break;
    }
}

void SctpAssociation::open_channel(std::string label) {
    to_open_.push_back(std::move(label));
    if (established_) send_opens();
}

void SctpAssociation::send_opens() {
    for (std::string& label : to_open_) {
        const std::uint16_t id = next_id_;
        // Steps by 2 to keep this side's parity: 0, 2, 4 or 1, 3, 5.
        next_id_ = static_cast<std::uint16_t>(next_id_ + 2);
        Channel& c = channels_[id];
        c.label = label;
        // Marked before the send, so that the ack finds a channel we asked for. Until it comes,
        // open is false and send() refuses data.
        c.we_opened = true;
        dcep::Open open;
        open.label = std::move(label);
        const Bytes message = dcep::write_open(open);
        int error = 0;
        send_raw(id, dcep::PPID_DCEP, message, &error);
    }
    to_open_.clear();
}

bool SctpAssociation::send_raw(std::uint16_t stream, std::uint32_t ppid,
                               std::span<const std::uint8_t> data, int* error) {
    if (socket_ == nullptr) {
        *error = ENOTCONN;
        return false;
    }
    sctp_sndinfo info{};
    info.snd_sid = stream;
    // usrsctp passes the ppid on as it is, hence the network order here and the ntohl in read_all.
    // The stream id stays in host order.
    info.snd_ppid = htonl(ppid);
    const ssize_t n = usrsctp_sendv(socket_, data.data(), data.size(), nullptr, 0, &info,
                                    sizeof info, SCTP_SENDV_SNDINFO, 0);
    if (n < 0) {
        *error = errno;
        return false;
    }
    return true;
}

WriteResult SctpAssociation::send(std::uint16_t id, bool binary,
                                  std::span<const std::uint8_t> data) {
    if (!established_ || lost_) return WriteFailed{"the data channels aren't connected"};
    const auto it = channels_.find(id);
    if (it == channels_.end() || !it->second.open) return WriteFailed{"the channel isn't open"};
    if (data.size() > MAX_MESSAGE_BYTES) return WriteFailed{"the message is too long"};
    // SCTP can't carry an empty message, so one goes as a filler byte under a ppid that says
    // empty; handle_message throws the byte away.
    static constexpr std::uint8_t EMPTY[1] = {0};
    const std::uint32_t ppid = data.empty()
                                   ? (binary ? dcep::PPID_BINARY_EMPTY : dcep::PPID_STRING_EMPTY)
                                   : (binary ? dcep::PPID_BINARY : dcep::PPID_STRING);
    int error = 0;
    if (send_raw(id, ppid, data.empty() ? std::span<const std::uint8_t>(EMPTY) : data, &error))
        return WriteTaken{};
    // The send buffer has no room for the message now, so the owner can offer it again later;
    // other errors are final for this write.
    if (error == EWOULDBLOCK || error == EAGAIN) return WriteCannotTakeNow{};
    return WriteFailed{std::strerror(error)};
}

bool SctpAssociation::channel_open(std::uint16_t id) const {
    if (!established_ || lost_) return false;
    const auto it = channels_.find(id);
    return it != channels_.end() && it->second.open;
}

void SctpAssociation::reset_stream(std::uint16_t id) {
    if (socket_ == nullptr) return;
    // sctp_reset_streams ends in a list of ids with no fixed length, so the struct and the one id
    // are laid out by hand in a byte array.
    std::uint8_t storage[sizeof(sctp_reset_streams) + sizeof(std::uint16_t)] = {};
    sctp_reset_streams request{};
    request.srs_assoc_id = SCTP_ALL_ASSOC;
    request.srs_flags = SCTP_STREAM_RESET_OUTGOING;
    request.srs_number_streams = 1;
    std::memcpy(storage, &request, sizeof request);
    std::memcpy(storage + sizeof request, &id, sizeof id);
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, storage, sizeof storage);
}

// Queues no event and leaves channels_ as it is, but with established_ false both send and
// channel_open refuse. What the close sends waits in packets_ for poll_packet. A second call does
// nothing, so the destructor can follow an earlier abort.
void SctpAssociation::abort() {
    if (socket_ == nullptr) return;
    usrsctp_close(socket_);
    socket_ = nullptr;
    established_ = false;
}

}  // namespace ks_stream::rtc
