/*
 * Runs one listener's peer connection: writes to its data channels, polls the stack until it names
 * its next time-out, sends the datagrams it yields and turns its events into state. The drive
 * method is the centre: every polled event goes through it, and what the channels bring in waits
 * in a list until the owner takes it. Outgoing chat texts and file parts share one queue and one
 * channel, texts first. Times noted along the way (creation, connection, disconnection, backlog)
 * later decide whether the listener must go, and closing drives the stack again so its last
 * datagrams leave.
 */
#include "stream/host/listener_conn.hpp"

#include <algorithm>
#include <cctype>

#include "core/logging.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"

namespace ks_stream::host {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::host">();
}

bool is_opus(const rtc::Codec& c) {
    std::string name = c.name;
    // The cast to unsigned char matters: tolower is undefined for a negative char.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name == "opus";
}

}  // namespace

// Rounds up, so one byte more than a full part makes two parts. An empty file still counts as one
// part, so its transfer sends one message and ends.
std::uint32_t file_parts(std::size_t bytes) {
    if (bytes == 0) return 1;
    return static_cast<std::uint32_t>((bytes + FILE_PART_BYTES - 1) / FILE_PART_BYTES);
}

// The first time-out is set to now, so a new connection is due at once.
ListenerConn::ListenerConn(std::uint64_t id, std::unique_ptr<Connection> connection, Instant now)
    : connection_(std::move(connection)), id_(id), created_(now), next_timeout_(now) {}

// Pending writes go in before the polling, so that the datagrams they cause can leave in the same
// round. Returns true when the listener connected, its peer closed or the stack failed.
bool ListenerConn::drive(Instant now, rtc::Transport& transport, const std::string& meta) {
    if (meta_pending_ && meta_open_) write_meta(meta);
    if (!chat_queue_.empty() || !files_.empty()) send_chat(now);
    bool changed = false;
    // A round ends with the stack's time-out; the bound only guards against
    // a stack that never says when.
    for (int n = 0; n < 100000; ++n) {
        rtc::Output out = connection_->poll_output();
        if (auto* t = std::get_if<rtc::Transmit>(&out)) {
            transport.send({t->source, t->destination, t->contents}, now);
            // A first byte of 0 to 3 marks a STUN packet, which may go to addresses merely being
            // probed. Only other traffic, such as DTLS or SRTP, shows the address in real use.
            if (!t->contents.empty() && t->contents[0] >= 4) address_ = t->destination;
        } else if (auto* at = std::get_if<rtc::TimeoutAt>(&out)) {
            next_timeout_ = at->at;
            return changed;
        } else if (auto* e = std::get_if<rtc::Event>(&out)) {
            handle(*e, now, meta, changed);
        } else if (auto* f = std::get_if<rtc::Failure>(&out)) {
            log().warn("listener {}: {}", id_, f->why);
            closed_ = true;
            // A failed connection has nothing more to time, so its time-out is put far off;
            // closed_ makes drop_reason report it.
            next_timeout_ = now + std::chrono::hours(1);
            return true;
        }
    }
    // Reached only when the bound ran out: the connection is due again immediately, and the rest
    // of its output waits for that round.
    next_timeout_ = now;
    return changed;
}

void ListenerConn::log_connected() const {
    log().info("listener {} connected from {}", id_, address_ ? address_->text() : "?");
}

void ListenerConn::handle(rtc::Event& event, Instant now, const std::string& meta, bool& changed) {
    // Sets connected_at_, which ends the never-connected limit and makes close_dropped close with
    // a goodbye instead of just disconnecting.
    if (std::holds_alternative<rtc::Connected>(event)) {
        connected_at_ = now;
        log_connected();
        changed = true;
    } else if (auto* ice = std::get_if<rtc::IceStateChanged>(&event)) {
        // (Our stack has no separate "completed": connected is the state.)
        if (ice->state == rtc::IceState::Connected)
            disconnected_since_.reset();
        else if (ice->state == rtc::IceState::Disconnected && !disconnected_since_)
            disconnected_since_ = now;
    } else if (auto* added = std::get_if<rtc::MediaAdded>(&event)) {
        // The payload type is the one from this listener's offer, so it can differ between
        // listeners. Without Opus audio_ stays as it was.
        const auto opus = std::find_if(added->codecs.begin(), added->codecs.end(), is_opus);
        if (opus != added->codecs.end()) {
            audio_ = {true, added->mid, opus->payload_type};
        } else {
            log().warn("listener {}: no Opus in its offer", id_);
        }
    } else if (auto* media = std::get_if<rtc::MediaData>(&event)) {
        if (audio_.ready && media->mid == audio_.media && guest_)
            guest_->decode(media->last_sequence, media->payload);
    } else if (auto* opened = std::get_if<rtc::ChannelOpened>(&event)) {
        if (opened->label == "meta") {
            meta_open_ = true;
            meta_channel_ = opened->id;
            write_meta(meta);
        } else if (opened->label == "chat") {
            chat_open_ = true;
            chat_channel_ = opened->id;
            // The entry marked true tells the owner that the chat opened; it precedes the messages
            // of that channel and is not held to MAX_INBOUND.
            inbound_.push_back({true, {}});
        }
    } else if (auto* message = std::get_if<rtc::ChannelMessage>(&event)) {
        if (!chat_open_ || message->id != chat_channel_) return;
        // Binary, oversized or surplus messages are dropped without an answer. The count covers
        // what has gathered since the last take_inbound.
        if (message->binary || message->data.size() > MAX_INBOUND_BYTES ||
            inbound_.size() >= MAX_INBOUND)
            return;
        inbound_.push_back({false, std::string(message->data.begin(), message->data.end())});
    } else if (auto* closed = std::get_if<rtc::ChannelClosed>(&event)) {
        if (meta_open_ && closed->id == meta_channel_)
            meta_open_ = false;
        else if (chat_open_ && closed->id == chat_channel_)
            chat_open_ = false;
    } else if (std::holds_alternative<rtc::PeerClosed>(event)) {
        closed_ = true;
        changed = true;
    }
}

// A text that finds the queue full is lost, not delayed. The first such refusal starts the backlog
// clock; later ones leave it, and a successful write in send_chat stops it.
void ListenerConn::queue_chat(std::string_view text, Instant now) {
    if (!chat_open_) return;
    if (chat_queue_.size() >= MAX_CHAT_QUEUE ||
        queued_bytes_ + text.size() > MAX_CHAT_QUEUE_BYTES) {
        log().debug("listener {}: chat queue full", id_);
        if (!backlog_since_) backlog_since_ = now;
        return;
    }
    chat_queue_.emplace_back(text);
    queued_bytes_ += text.size();
    send_chat(now);
}

// Writes until the queue and files are empty or the channel takes no more. Only one file part is
// encoded at a time, so a large file never fills the queue, and texts queued meanwhile go before
// its next part.
void ListenerConn::send_chat(Instant) {
    if (!chat_open_ || !connection_->channel_open(chat_channel_)) return;
    for (;;) {
        if (chat_queue_.empty()) {
            if (files_.empty()) return;
            // A file is cut into its next part only once the texts are out.
            FileTransfer& f = files_.front();
            const std::uint64_t length = f.file->size();
            const std::uint32_t parts = file_parts(length);
            // With P bytes a part and a file of 2P + 10, part 2 runs from 2P to 2P + 10; the
            // minimum cuts the last part short.
            const std::uint64_t from = std::min<std::uint64_t>(length, std::uint64_t{f.next_part} * FILE_PART_BYTES);
            const std::uint64_t to = std::min<std::uint64_t>(length, from + FILE_PART_BYTES);
            part_.resize(static_cast<std::size_t>(to - from));
            if (!f.file->read(from, part_)) {
                log().warn("listener {}: share {}: the file can't be read any more; its sending ends", id_,
                           f.share_id);
                files_.pop_front();
                continue;
            }
            std::string text =
                chat::encode_down(chat::down::File{f.share_id, f.next_part, parts, base64_encode(part_)});
            queued_bytes_ += text.size();
            chat_queue_.push_back(std::move(text));
            // The last part's text is already in the queue, so the file can be released before it
            // is written.
            if (++f.next_part >= parts) files_.pop_front();
        }
        const rtc::WriteResult r = connection_->write_text(chat_channel_, chat_queue_.front());
        // The text stays at the front and is tried again on the next call, which keeps the order.
        if (std::holds_alternative<rtc::WriteCannotTakeNow>(r)) return;
        if (const auto* failed = std::get_if<rtc::WriteFailed>(&r))
            log().debug("listener {}: chat: {}", id_, failed->why);
        else
            backlog_since_.reset();
        // A failed text is removed like a sent one, so it can't block those behind it. The minimum
        // keeps the unsigned count from wrapping below zero.
        queued_bytes_ -= std::min<std::uint64_t>(queued_bytes_, chat_queue_.front().size());
        chat_queue_.pop_front();
    }
}

// The pending flag is set first, so an early return leaves it for drive to retry with the meta
// current by then. A failed write clears it and isn't repeated.
void ListenerConn::write_meta(const std::string& text) {
    meta_pending_ = true;
    if (!meta_open_ || !connection_->channel_open(meta_channel_)) return;
    const rtc::WriteResult r = connection_->write_text(meta_channel_, text);
    if (std::holds_alternative<rtc::WriteCannotTakeNow>(r)) return;
    if (const auto* failed = std::get_if<rtc::WriteFailed>(&r))
        log().debug("listener {}: meta: {}", id_, failed->why);
    meta_pending_ = false;
}

void ListenerConn::write_audio(const Packet& packet, FeedKind feed, Instant now) {
    // The qualifier is needed: the method's own name hides the free function.
    host::write_audio(clock_, audio_, *connection_, id_, packet, feed, now);
}

// Sends nothing itself; the first part goes out with the next drive or queue_chat. False means the
// file was null or the list full.
bool ListenerConn::queue_file(FileSource file, std::uint32_t share_id) {
    if (files_.size() >= MAX_QUEUED_FILES || !file) return false;
    files_.push_back({std::move(file), share_id, 0});
    return true;
}

// Swapping empties the list, which makes room for new messages.
std::vector<Inbound> ListenerConn::take_inbound() {
    std::vector<Inbound> taken;
    taken.swap(inbound_);
    return taken;
}

// The first reason that applies wins, and nothing means the listener stays. Each limit must be
// exceeded, not just reached.
std::optional<std::string> ListenerConn::drop_reason(Instant now) const {
    if (closed_ || !connection_->alive()) return std::string("left");
    if (!connected_at_ && now - created_ > NEVER_CONNECTED_AFTER)
        return std::string("never connected (some networks block peer-to-peer connections)");
    if (disconnected_since_ && now - *disconnected_since_ > UNREACHABLE_AFTER)
        return std::string("unreachable");
    if (backlog_since_ && now - *backlog_since_ > TOO_SLOW_AFTER)
        return std::string("too slow for the chat (its messages piled up)");
    return std::nullopt;
}

void ListenerConn::close_dropped(Instant now, rtc::Transport& transport, const std::string& meta) {
    if (!connection_->alive()) return;
    // Without a connection there is no one to say goodbye to. Otherwise the first drive sends what
    // close produced, the time-out step lets the stack move on, and the last drive sends what that
    // yields.
    if (!connected_at_) {
        connection_->disconnect();
    } else if (connection_->close()) {
        drive(now, transport, meta);
        (void)connection_->handle_timeout(now);
    }
    drive(now, transport, meta);
}

}  // namespace ks_stream::host
