/*
 * Carries audio blocks between the application and the plugin host through shared memory, with two
 * eventfds as wake-ups. BridgeProcessor::process waits until the host owes nothing, fills the
 * block, raises the request counter and signals; the host works in place, stores the same number
 * in the done counter and signals back. The counters say who may touch the block, while the events
 * only end a sleep, so each wake-up is followed by a look at the counters. Failures never block
 * the caller beyond a deadline: they count as misses, which HangWatch and the stall count help to
 * tell from mere slowness.
 */
#include "plugins/bridge/shared_block.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/text.hpp"

namespace ks_plugins::bridge {

Event::~Event() {
    if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor held so far and leaves the other object with -1, so one owner remains to
// close it. Without the self check, moving an event onto itself would close its own descriptor.
Event& Event::operator=(Event&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::expected<Event, std::string> Event::make() {
    // Non-blocking, so that reading an event nobody signalled returns EAGAIN at once; reset() and
    // both waits depend on it.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    return Event(fd);
}

// Signals add up and do not queue: after three of them one read returns 3 and leaves 0, so a
// waiter wakes once, not three times.
void Event::signal() const noexcept {
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

// True when a signal was there and has been taken. With 0 or less it only looks. The deadline is
// fixed at the start, so interruptions do not lengthen the wait: wait(10) cut short after 4 ms
// goes on for about 6.
bool Event::wait(int ms) const noexcept {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        // A signal (a child that ended) cuts the wait short: wait on.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        uint64_t count = 0;
        if (::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return true;
        // EAGAIN means the signal was taken between poll and read; the wait then goes on for the
        // time left.
        if (errno != EAGAIN || Clock::now() >= deadline) return false;
    }
}

// False means the descriptor itself has failed, which audio_loop takes as its end.
bool Event::wait_forever() const noexcept {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & (POLLERR | POLLNVAL))) return false;
        uint64_t count = 0;
        if (::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return true;
        if (errno != EAGAIN && errno != EINTR) return false;
    }
}

void Event::reset() const noexcept {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
}

// Three quarters of the block's playing time, rounded up and kept within 1 to 1000 ms. 512 frames
// at 44100 Hz last 11.61 ms, of which 8.71 ms become 9. A rate of 0 counts as 1 Hz and ends at the
// upper limit.
int block_timeout_ms(std::size_t frames, double sample_rate) noexcept {
    const double ms = std::ceil(static_cast<double>(frames) / std::max(sample_rate, 1.0) * 1000.0 * 0.75);
    // Written as a negation so that a NaN from the sample rate lands here too, along with an empty
    // block.
    if (!(ms >= 1.0)) return 1;
    return ms > 1000.0 ? 1000 : static_cast<int>(ms);
}

SharedBlock::~SharedBlock() {
    if (layout_) ::munmap(layout_, BLOCK_SIZE);
    if (memory_fd_ >= 0) ::close(memory_fd_);
}

namespace {
std::string memory_failed() {
    return ks_core::text::tr("the plugin host's shared memory could not be made");
}
std::string events_failed() { return ks_core::text::tr("the plugin host's events could not be made"); }
}  // namespace

std::expected<std::shared_ptr<SharedBlock>, std::string> SharedBlock::make() {
    // The block owns each descriptor and the mapping as soon as they are stored in it, so the
    // early returns below release them through the destructor.
    std::shared_ptr<SharedBlock> block(new SharedBlock());
    block->memory_fd_ = ::memfd_create("kestrune-bridge", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (block->memory_fd_ < 0) return std::unexpected(memory_failed());
    // The size comes before the seals, which fix it for good. Fresh memory reads as zeros, so both
    // counters start equal.
    if (::ftruncate(block->memory_fd_, BLOCK_SIZE) != 0)
        return std::unexpected(memory_failed());
    // The host runs plugins' code: it must not be able to shrink the memory
    // under this program's feet (a read past the end would be a SIGBUS here).
    if (::fcntl(block->memory_fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return std::unexpected(memory_failed());
    void* view = ::mmap(nullptr, BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, block->memory_fd_, 0);
    if (view == MAP_FAILED) return std::unexpected(memory_failed());
    block->layout_ = static_cast<BlockLayout*>(view);
    std::memcpy(block->layout_->magic, "KSBR", 4);
    block->layout_->version = BLOCK_VERSION;
    auto a = Event::make();
    if (!a) return std::unexpected(events_failed());
    auto b = Event::make();
    if (!b) return std::unexpected(events_failed());
    block->event_a_ = std::move(*a);
    block->event_b_ = std::move(*b);
    return block;
}

// Takes ownership of all three descriptors before the first check, so a failure closes them.
// `foreign` is true only when memory was mapped but carries another magic or version; run() turns
// that into its own exit code.
std::expected<std::shared_ptr<SharedBlock>, SharedBlock::AdoptError> SharedBlock::adopt(int memory_fd,
                                                                            int event_a_fd,
                                                                            int event_b_fd) {
    std::shared_ptr<SharedBlock> block(new SharedBlock());
    block->memory_fd_ = memory_fd;
    block->event_a_ = Event(event_a_fd);
    block->event_b_ = Event(event_b_fd);
    struct stat st {};
    if (::fstat(memory_fd, &st) != 0) return std::unexpected(AdoptError{false, std::strerror(errno)});
    // Checked before anything is read: touching a mapping beyond the end of its file raises
    // SIGBUS.
    if (static_cast<uint64_t>(st.st_size) < BLOCK_SIZE)
        return std::unexpected(AdoptError{false, "the shared memory is too small"});
    void* view = ::mmap(nullptr, BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, memory_fd, 0);
    if (view == MAP_FAILED) return std::unexpected(AdoptError{false, std::strerror(errno)});
    block->layout_ = static_cast<BlockLayout*>(view);
    if (std::memcmp(block->layout_->magic, "KSBR", 4) != 0 ||
        block->layout_->version != BLOCK_VERSION)
        return std::unexpected(AdoptError{true, "the shared memory is not a bridge block"});
    return block;
}

// The flag goes up before the signal, so a process() call waiting for the host wakes, sees it and
// gives up ahead of its deadline.
void SharedBlock::mark_dead() noexcept {
    dead.store(true, std::memory_order_release);
    event_b_.signal();
}

// Equal counters mean that no block is pending, so process() does not wait for one the former host
// never finished. Signals left over from that host are drained as well.
void SharedBlock::reset_for_launch() noexcept {
    request_counter().store(0, std::memory_order_release);
    done_counter().store(0, std::memory_order_release);
    event_a_.reset();
    event_b_.reset();
    misses.store(0, std::memory_order_release);
    launch_generation.fetch_add(1, std::memory_order_acq_rel);
}

BridgeProcessor::BridgeProcessor(Setup setup) : setup_(std::move(setup)) {}

// Replaces what was queued before; events past BLOCK_EVENTS are dropped.
void BridgeProcessor::queue_midi(std::span<const NoteEvent> events) noexcept {
    in_count_ = std::min(events.size(), BLOCK_EVENTS);
    std::copy_n(events.begin(), in_count_, in_.begin());
}

uint32_t BridgeProcessor::latency() const noexcept {
    return setup_.latency > 0 ? static_cast<uint32_t>(setup_.latency) : 0;
}

// None means the plugin gives no events at all, an empty span that this block had none. The span
// points into this object and holds until the next process().
std::optional<std::span<const NoteEvent>> BridgeProcessor::out_events() const noexcept {
    if (!setup_.produces_events) return std::nullopt;
    return std::span<const NoteEvent>(out_.data(), out_count_);
}

// Measures how long the done counter has stood still while a block is owed. With request 8 and
// done 7 the clock starts at the first look; new requests do not restart it, but done moving to 8
// does. A first look therefore never reports a hang.
bool HangWatch::hung(uint32_t request_counter, uint32_t done_counter, Clock::time_point now,
                     std::chrono::milliseconds limit) noexcept {
    if (done_counter == request_counter) {  // every block given was finished
        holding_.reset();
        return false;
    }
    if (!holding_ || holding_->done != done_counter) {  // waiting anew, or a block finished since
        holding_ = Holding{done_counter, now};
        return false;
    }
    return now - holding_->since > limit;
}

void BridgeProcessor::miss(std::span<float> left, std::span<float> right) noexcept {
    SharedBlock& block = *setup_.block;
    block.misses.fetch_add(1, std::memory_order_acq_rel);
    // A late host still moves this counter, which resets the stall count and keeps it its full
    // waiting time. `misses` goes on rising regardless until a block succeeds.
    const uint32_t done = block.done_counter().load(std::memory_order_acquire);
    if (done != seen_done_) {
        seen_done_ = done;  // the host finished a block, if late
        stalled_ = 0;
    } else {
        ++stalled_;
    }
    // Otherwise the buffers keep their input, and the sound passes through unprocessed.
    if (setup_.silence_on_failure) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
}

void BridgeProcessor::process(std::span<float> left, std::span<float> right,
                              const Transport& transport) noexcept {
    // Emptied first, so no early return leaves the previous block's events to be read again.
    out_count_ = 0;
    SharedBlock& block = *setup_.block;
    if (block.dead.load(std::memory_order_acquire)) {
        // Events of a block that is not played are dropped, or they would sound in a later one.
        in_count_ = 0;
        if (setup_.silence_on_failure) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
        }
        return;
    }
    const std::size_t frames = std::min({left.size(), right.size(), BLOCK_FRAMES});
    using Clock = std::chrono::steady_clock;
    // One deadline covers both waits, the catching up and this block's own, so together they stay
    // within the block's timeout.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(block_timeout_ms(frames, transport.sample_rate));
    const auto ms_left = [&] {
        return static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };

    // A host still busy with a block that came back late may be reading
    // the channels: nothing is written there until it has finished; within
    // this block's time it may still catch up.
    // After a long run of misses in which the host finished nothing, only a
    // look: the audio thread does not spend most of every block waiting for
    // a host that may hang.
    const bool look_only = stalled_ >= MISSES_BEFORE_LOOKING_ONLY;
    const uint32_t last = block.request_counter().load(std::memory_order_relaxed);
    while (block.done_counter().load(std::memory_order_acquire) != last) {
        const int wait = look_only ? 0 : ms_left();
        // With no time left a signal may still be found that belongs to an older block; the second
        // look at the counter keeps the loop from going round again on it.
        if (block.dead.load(std::memory_order_acquire) || !block.done().wait(wait) ||
            (wait == 0 && block.done_counter().load(std::memory_order_acquire) != last)) {
            in_count_ = 0;
            return miss(left, right);
        }
    }

    BlockLayout& b = block.bytes();
    b.frames = static_cast<uint32_t>(frames);
    b.in_event_count = static_cast<uint32_t>(in_count_);
    b.sample_rate = transport.sample_rate;
    b.tempo = transport.tempo;
    b.beat = transport.beat;
    b.sample_position = transport.position;
    b.running_samples = static_cast<int64_t>(transport.frame_counter);
    b.playing = transport.playing ? 1 : 0;
    b.numerator = transport.beats_per_bar;
    b.denominator = transport.note_value;
    for (std::size_t i = 0; i < in_count_; ++i)
        b.in_events[i] = BlockEvent{in_[i].frame, in_[i].channel, in_[i].note, in_[i].velocity, 0};
    std::copy_n(left.begin(), frames, b.left);
    std::copy_n(right.begin(), frames, b.right);
    in_count_ = 0;

    // Wrapping past the largest value is harmless, since the counters are compared only for
    // equality. After 41 the request is 42, and the host answers by storing 42.
    const uint32_t request = last + 1;
    // The release makes the fields and samples above visible to the host before the new number is.
    block.request_counter().store(request, std::memory_order_release);
    block.ready().signal();

    for (;;) {
        const int left_ms = ms_left();
        if (!block.done().wait(left_ms)) return miss(left, right);
        // A signal left from an earlier block can end the wait too early; the number tells it
        // apart, and the wait goes on.
        if (block.done_counter().load(std::memory_order_acquire) == request) break;
        if (left_ms == 0 || block.dead.load(std::memory_order_acquire)) return miss(left, right);
    }

    block.misses.store(0, std::memory_order_release);
    stalled_ = 0;
    // Progress is measured from here: a later miss that still finds this number means the host has
    // finished nothing since.
    seen_done_ = request;
    std::copy_n(b.left, frames, left.begin());
    std::copy_n(b.right, frames, right.begin());
    // Read into a local once, because the host can write the shared field at any time; the test,
    // the limit and the loop then work from the same number.
    const uint32_t count = b.out_event_count;
    if (count == NO_EVENT_LIST || count == 0 || !setup_.produces_events) return;
    out_count_ = std::min<std::size_t>(count, BLOCK_EVENTS);
    for (std::size_t i = 0; i < out_count_; ++i) {
        const BlockEvent& e = b.out_events[i];
        out_[i] = NoteEvent{e.frame, e.channel, e.note, e.velocity};
    }
}

}  // namespace ks_plugins::bridge
