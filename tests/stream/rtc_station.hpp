/*
 * A round of the station's loop takes waiting offers, pumps the audio feed, serves due time-outs,
 * reads the socket until it is empty and publishes a snapshot. Peers, counters and failures belong
 * to that one thread. Callers meet it only at the mutex, which guards the offers, the chat texts
 * and the snapshot, at the stop flag and at the on-air ring. Every call that gives a peer
 * something to do is followed by drive(), which sends what the peer then puts out. A test uses
 * tune_in() for the listener's half of the exchange and then runs its own endpoint.
 */
#pragma once
// A small station for the stream's end-to-end tests and benchmarks: one
// thread with one UDP socket that answers offers with the program's own
// peer, sends every connected listener the on-air ring's sound through the
// station's audio feed (one encode for all), writes a meta text on "meta",
// greets on "chat" and echoes what it hears there. A tone thread plays the
// engine's part, writing a sine into the on-air ring in real time.

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/sample_ring.hpp"
#include "stream/host/audio_clock.hpp"
#include "stream/host/audio_feed.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/rtc_rig.hpp"

namespace ks_test {

namespace host = ks_stream::host;

// The process's resident memory in bytes.
inline std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    // The first two numbers in statm are the total and the resident size, both in pages, so 2500
    // pages of 4096 bytes give 10240000. If the file can't be read, the result is 0.
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Writes a sine into a sample ring as an engine would, in real time.
class ToneWriter {
  public:
    ToneWriter(ks_core::SampleProducer ring, std::uint32_t rate, double hz, double amplitude)
        : ring_(std::move(ring)), rate_(rate), hz_(hz), amplitude_(amplitude) {
        // Started in the constructor's body, when every field that run() reads has been
        // initialised.
        thread_ = std::thread([this] { run(); });
    }
    ~ToneWriter() {
        stop_ = true;
        thread_.join();
    }
    // Instants at which blocks were written, and the first frame of each.
    std::function<void(std::uint64_t first_frame, rtc::Instant when)> on_block;

  private:
    // How much is due comes from the time since the start and not from counting sleeps, so late
    // wake-ups don't add up. At 48000 Hz, 10 ms after the start, 480 frames are due.
    void run() {
        const auto start = rtc::Clock::now();
        std::uint64_t written = 0;
        std::vector<float> block;
        while (!stop_) {
            const double elapsed = std::chrono::duration<double>(rtc::Clock::now() - start).count();
            const auto due = static_cast<std::uint64_t>(elapsed * rate_);
            if (due > written) {
                // At most a tenth of a second is written per round. After a stall of 250 ms at
                // 48000 Hz, 12000 frames are due but the first block has 4800, and the rest
                // follows in later rounds.
                const std::uint64_t n = std::min<std::uint64_t>(due - written, rate_ / 10);
                block.resize(n * 2);
                for (std::uint64_t i = 0; i < n; ++i) {
                    // The phase comes from the frame's number since the start, so the sine runs on
                    // without a jump from one block to the next.
                    const auto x = static_cast<float>(
                        amplitude_ * std::sin(2 * std::numbers::pi * hz_ *
                                              static_cast<double>(written + i) / rate_));
                    block[2 * i] = block[2 * i + 1] = x;
                }
                // A block the ring doesn't take is lost and not reported, yet written moves on
                // below, which keeps the tone in step with real time.
                if (ring_.push_slice(block)) {
                    if (on_block) on_block(written, rtc::Clock::now());
                }
                written += n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    ks_core::SampleProducer ring_;
    std::uint32_t rate_;
    double hz_;
    double amplitude_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct StationOptions {
    std::uint32_t rate = 48000;
    std::uint32_t bitrate = 128000;
    double tone_hz = 440.0;
    double tone_amplitude = 0.3;
    // When false, the ring's producer end is kept for the test, which gets it from ring().
    bool tone = true;
    // DTLS datagrams of the station's to drop, counted from the first.
    int drop_dtls = 0;
    std::string meta =
        R"({"station":"Test","title":"Tone","artist":"KestrunePlayer","cover":null})";
    // Called on the station's thread for each datagram it sends.
    std::function<void(const rtc::Transmit&)> on_transmit;
};

class TestStation {
  public:
    struct Listener {
        std::unique_ptr<host::PeerConnection> peer;
        host::AudioClock clock;
        host::ListenerAudio audio;
        // When the peer wants handle_timeout next, as drive() last heard from it.
        rtc::Instant next;
        std::uint64_t id = 0;
        std::optional<std::uint16_t> chat;
        std::optional<std::uint16_t> meta;
        bool connected = false;
        // A closed listener stays in the list, so the counts still include it. The flag keeps it
        // out of the audio, the time-outs and the sorting of datagrams.
        bool closed = false;
    };

    explicit TestStation(StationOptions options = {}) : options_(std::move(options)) {
        auto s = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0));
        socket_ = std::move(*s);
        local_ = *socket_.local_address();
        rate_ = std::make_shared<std::atomic<std::uint32_t>>(options_.rate);
        // Four times the rate is two seconds of interleaved stereo, 192000 samples at 48000 Hz.
        // The floor of 8000 keeps the ring from becoming tiny at very low rates.
        auto [tx, rx] = ks_core::sample_ring_new(4 * std::max<std::uint32_t>(options_.rate, 8000));
        auto encoder = ks_stream::opus::new_encoder(options_.bitrate);
        feed_.emplace(std::move(rx), rate_, std::move(*encoder));
        if (options_.tone)
            tone_.emplace(std::move(tx), options_.rate, options_.tone_hz, options_.tone_amplitude);
        else
            ring_.emplace(std::move(tx));
        // Last, since the thread uses the socket, the feed and the address at once.
        thread_ = std::thread([this] { run(); });
    }
    ~TestStation() { stop(); }

    // Can be called more than once: after the first join the thread is no longer joinable, so the
    // destructor then does nothing here. The tone ends only after the station thread that reads
    // its ring.
    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        tone_.reset();
    }

    // Answers an offer on the station's thread (an answer begins "v=0").
    std::string answer(const std::string& offer) {
        // Must be called from a thread other than the station's, which is the one that fulfils the
        // promise. An offer queued after that thread has ended is not picked up, and the call
        // waits out its eight seconds.
        std::promise<std::string> reply;
        auto future = reply.get_future();
        {
            // The lock ends with this block. Held during the wait, it would keep take_offers()
            // from ever reaching the offer.
            std::lock_guard lock(mutex_);
            offers_.push_back({offer, std::move(reply)});
        }
        if (future.wait_for(std::chrono::seconds(8)) != std::future_status::ready)
            return "no answer";
        return future.get();
    }

    const SocketAddress& address() const { return local_; }
    // The on-air ring's producer end when the station plays no tone itself.
    ks_core::SampleProducer* ring() { return ring_ ? &*ring_ : nullptr; }

    struct Snapshot {
        std::size_t listeners = 0;
        std::size_t connected = 0;
        std::size_t closed = 0;
        std::vector<std::string> chat_in;
        std::vector<std::string> failures;
        std::uint64_t packets = 0;       // audio packets made by the feed
        std::uint64_t audio_writes = 0;  // ... written to listeners
        std::uint64_t datagrams_in = 0;
        std::uint64_t dropped_in = 0;       // taken by no listener
        std::chrono::nanoseconds cpu{0};    // the station thread's CPU time
        std::chrono::nanoseconds audio{0};  // of it, in the feed and the audio writes
    };
    // A copy of the state at the end of the last full round, so it may lag slightly behind what
    // has already been sent.
    Snapshot snapshot() {
        std::lock_guard lock(mutex_);
        return shared_;
    }

  private:
    struct Offer {
        std::string sdp;
        std::promise<std::string> reply;
    };

    void run() {
        pthread_setname_np(pthread_self(), "station");
        std::vector<host::Packet> packets;
        std::uint8_t buffer[4096];
        while (!stop_) {
            take_offers();
            const auto now = rtc::Clock::now();
            bool hearing = false;
            for (auto& l : listeners_)
                hearing = hearing || (l->connected && l->audio.ready && !l->closed);
            packets.clear();
            // Measured in the thread's CPU time and not by the clock on the wall, so being
            // scheduled out doesn't count as audio work.
            const auto audio_start = thread_cpu();
            feed_->pump(now, hearing, packets);
            // A packet is encoded once and written to each listener that can hear. Driving right
            // after each write sends it before the next listener's turn.
            for (const auto& p : packets) {
                for (auto& l : listeners_) {
                    if (!l->connected || !l->audio.ready || l->closed) continue;
                    host::write_audio(l->clock, l->audio, *l->peer, l->id, p, host::FeedKind::Main,
                                      now);
                    ++audio_writes_;
                    drive(*l);
                }
            }
            packets_ += packets.size();
            audio_ += thread_cpu() - audio_start;
            // The time is read again because the audio above may have taken long enough for more
            // time-outs to fall due.
            const auto tick = rtc::Clock::now();
            for (auto& l : listeners_) {
                if (!l->closed && tick >= l->next) {
                    (void)l->peer->handle_timeout(tick);
                    drive(*l);
                }
            }
            // Waiting at most 2 ms bounds how long a new offer, due audio or the stop flag goes
            // unnoticed on a quiet socket.
            pollfd fd{socket_.fd(), POLLIN, 0};
            ::poll(&fd, 1, 2);
            // Ends when nothing is waiting. The limit keeps a steady stream of datagrams from
            // holding up audio and time-outs for good.
            for (int n = 0; n < 100000; ++n) {
                sockaddr_storage from{};
                socklen_t length = sizeof from;
                const ssize_t got = ::recvfrom(socket_.fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &length);
                if (got < 0) break;
                ++datagrams_in_;
                const auto source =
                    SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&from), length);
                if (!source) continue;
                const auto input = rtc::classify_datagram(
                    std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)), *source,
                    local_, rtc::Clock::now());
                if (!input) {
                    ++dropped_in_;
                    continue;
                }
                // Known remote addresses are tried first. Only if none matches are the peers
                // asked, which is how a new listener's first check finds its peer before any
                // remote address is known.
                Listener* taker = nullptr;
                for (auto& l : listeners_) {
                    if (l->closed) continue;
                    const auto remote = l->peer->remote_address();
                    if (remote && *remote == *source) {
                        taker = l.get();
                        break;
                    }
                }
                if (taker == nullptr)
                    for (auto& l : listeners_)
                        if (!l->closed && l->peer->accepts(*input)) {
                            taker = l.get();
                            break;
                        }
                if (taker == nullptr) {
                    ++dropped_in_;
                    continue;
                }
                (void)taker->peer->handle_input(*input);
                drive(*taker);
            }
            publish();
        }
        // The goodbyes go out while the socket is still open, so listeners need not wait for a
        // time-out. No snapshot follows, so the last one shows the state before this closing.
        for (auto& l : listeners_) {
            if (!l->closed) {
                (void)l->peer->close();
                drive(*l);
            }
        }
        // Offers that arrived after the last round get a reply, which spares their callers the
        // full wait.
        std::lock_guard lock(mutex_);
        for (auto& o : offers_) o.reply.set_value("The stream has stopped.");
        offers_.clear();
    }

    // Gives the CPU time of whichever thread calls it, so it means the station's only when called
    // from run() or what run() calls.
    static std::chrono::nanoseconds thread_cpu() {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
    }

    // The queue is swapped out under the lock, so that parsing and setting up peers doesn't block
    // callers that add offers or take snapshots.
    void take_offers() {
        std::deque<Offer> offers;
        {
            std::lock_guard lock(mutex_);
            offers.swap(offers_);
        }
        for (Offer& o : offers) {
            auto parsed = rtc::parse_sdp(o.sdp);
            // A refusal travels as the reply itself. It isn't valid SDP, so tune_in() fails to
            // parse it and hands it on as the reason.
            if (!parsed) {
                o.reply.set_value("That isn't a WebRTC offer: " + parsed.error());
                continue;
            }
            auto l = std::make_unique<Listener>();
            l->peer = std::make_unique<host::PeerConnection>(test_config(), rtc::Clock::now());
            (void)rtc::add_candidates(l->peer->peer(), {}, nullptr, local_, false);
            auto answer = l->peer->peer().accept_offer(*parsed);
            if (!answer) {
                o.reply.set_value("The offer can't be accepted: " + answer.error());
                continue;
            }
            l->id = ++next_id_;
            l->next = rtc::Clock::now();
            drive(*l);
            listeners_.push_back(std::move(l));
            o.reply.set_value(rtc::stereo_answer(*answer));
        }
    }

    // Takes outputs until the peer names its next time-out or fails. Events are handled inside the
    // loop, so a text written by handle() is sent by the same call.
    void drive(Listener& l) {
        for (int n = 0; n < 100000; ++n) {
            rtc::Output out = l.peer->poll_output();
            if (auto* t = std::get_if<rtc::Transmit>(&out)) {
                // On a port shared by several protocols, a first byte from 20 to 63 marks DTLS.
                const bool dtls =
                    !t->contents.empty() && t->contents[0] >= 20 && t->contents[0] <= 63;
                // The count is shared by all listeners. With drop_dtls at 2, the station's first
                // two DTLS datagrams are lost without reaching on_transmit, and the handshake has
                // to recover by retransmission.
                if (dtls && dropped_dtls_ < options_.drop_dtls) {
                    ++dropped_dtls_;
                    continue;
                }
                if (options_.on_transmit) options_.on_transmit(*t);
                (void)socket_.send_to(t->destination, t->contents);
            } else if (auto* at = std::get_if<rtc::TimeoutAt>(&out)) {
                l.next = at->at;
                return;
            } else if (auto* f = std::get_if<rtc::Failure>(&out)) {
                l.closed = true;
                failures_.push_back(f->why);
                l.next = rtc::Clock::now() + std::chrono::hours(1);
                return;
            } else if (auto* e = std::get_if<rtc::Event>(&out)) {
                handle(l, *e);
            }
        }
    }

    void handle(Listener& l, rtc::Event& e) {
        if (std::holds_alternative<rtc::Connected>(e)) {
            l.connected = true;
        } else if (auto* m = std::get_if<rtc::MediaAdded>(&e)) {
            // Mid and payload type are taken from what this listener's offer settled on, so
            // listeners with different numbering can share the feed's packets.
            for (const auto& c : m->codecs)
                if (c.name == "opus") {
                    l.audio = {true, m->mid, c.payload_type};
                    break;
                }
        } else if (auto* o = std::get_if<rtc::ChannelOpened>(&e)) {
            if (o->label == "meta") {
                l.meta = o->id;
                (void)l.peer->write_text(o->id, options_.meta);
            } else if (o->label == "chat") {
                l.chat = o->id;
                (void)l.peer->write_text(o->id, "welcome");
            }
        } else if (auto* m = std::get_if<rtc::ChannelMessage>(&e)) {
            // Only text on the chat channel is recorded and echoed. The echo is written after the
            // lock is released.
            if (l.chat && m->id == *l.chat && !m->binary) {
                std::string text(m->data.begin(), m->data.end());
                {
                    std::lock_guard lock(mutex_);
                    chat_in_.push_back(text);
                }
                (void)l.peer->write_text(*l.chat, "echo: " + text);
            }
        } else if (std::holds_alternative<rtc::PeerClosed>(e)) {
            l.closed = true;
        }
    }

    void publish() {
        Snapshot s;
        s.listeners = listeners_.size();
        for (auto& l : listeners_) {
            // A listener that connected and later closed counts only as closed: three that were
            // all connected, one of them since gone, give 3, 2 and 1.
            s.connected += l->connected && !l->closed;
            s.closed += l->closed;
        }
        s.packets = packets_;
        s.audio_writes = audio_writes_;
        s.datagrams_in = datagrams_in_;
        s.dropped_in = dropped_in_;
        // CPU and audio time are totals since the thread began, so a measurement over a period
        // needs the difference of two snapshots.
        s.cpu = thread_cpu();
        s.audio = audio_;
        std::lock_guard lock(mutex_);
        s.chat_in = chat_in_;
        s.failures = failures_;
        shared_ = std::move(s);
    }

    StationOptions options_;
    UdpSocket socket_;
    SocketAddress local_;
    std::shared_ptr<std::atomic<std::uint32_t>> rate_;
    std::optional<host::AudioFeed> feed_;
    std::optional<ToneWriter> tone_;
    std::optional<ks_core::SampleProducer> ring_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::uint64_t next_id_ = 0;
    int dropped_dtls_ = 0;
    std::uint64_t packets_ = 0;
    std::uint64_t audio_writes_ = 0;
    std::uint64_t datagrams_in_ = 0;
    std::uint64_t dropped_in_ = 0;
    std::chrono::nanoseconds audio_{0};
    std::vector<std::string> failures_;

    // Guards offers_, chat_in_ and shared_. The counters and failures_ above need no lock, because
    // only the station's thread touches them.
    std::mutex mutex_;
    std::deque<Offer> offers_;
    std::vector<std::string> chat_in_;
    Snapshot shared_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Our own listener on `listener` offers to the station and applies its
// answer; the peer's index, or none with the station's refusal in `why`.
inline std::optional<std::size_t> tune_in(Endpoint& listener, TestStation& station,
                                          std::string* why = nullptr) {
    auto peer = std::make_unique<rtc::Peer>(test_config(), rtc::Clock::now());
    (void)peer->add_local_candidate(rtc::CandidateKind::Host, listener.local, listener.local);
    // Blocks until the station replies, for up to eight seconds, and the listener's endpoint is
    // not driven meanwhile.
    const std::string answer = station.answer(peer->make_offer({}));
    const auto parsed = rtc::parse_sdp(answer);
    if (!parsed || !peer->apply_answer(*parsed)) {
        if (why != nullptr) *why = answer;
        return std::nullopt;
    }
    // Added only once the answer has been applied, so a refusal leaves the endpoint as it was. On
    // return the connection isn't up yet: the caller has to run the endpoint until Connected
    // appears.
    const std::size_t i = listener.add(std::move(peer));
    listener.drive(i);
    return i;
}

}  // namespace ks_test
