/*
 * Decides which blocks of the open tracks and stems are needed next, decodes them one at a time
 * and stores them in the pools. The thread body applies the waiting requests, lets the reader do
 * one step, and sleeps on the channel when a step found nothing to do or was refused. Each step
 * reads the published positions afresh, so a seek or a new focus takes effect after at most the
 * block in progress. Slot states and decoders belong to the reader and are changed only through
 * requests.
 */
#include "engine/player/reader.hpp"

#include "core/logging.hpp"
#include "engine/rt/rt_thread.hpp"

#include <algorithm>
#include <system_error>

namespace ks_engine::reader {

namespace {

constexpr double FOCUSED_AHEAD_S = 10.0;
constexpr double FOCUSED_BEHIND_S = 4.0;
constexpr double OTHER_AHEAD_S = 5.0;
// These caps matter at high sample rates: 10 s at 192,000 Hz is about 29 blocks and is cut to 24,
// while at 48,000 Hz it is just over 7.
constexpr std::uint64_t MAX_AHEAD_BLOCKS = 24;
constexpr std::uint64_t MAX_BEHIND_BLOCKS = 3;
constexpr std::chrono::milliseconds REFUSED_WAIT{20};
constexpr std::chrono::milliseconds NOTHING_OPEN_WAIT{60'000};

const ks_core::logging::Logger& reader_log() {
    return ks_core::logging::module<"ks_engine::reader">();
}

std::uint64_t first_frame(std::uint64_t block) {
    return block << pool::BLOCK_SHIFT;
}

// True when the block starts at or after a known end. With the end at frame 100,000, block 1 (from
// 65,536) still holds audio and block 2 (from 131,072) does not.
bool ends_before(const pool::StreamEnd& end, std::uint64_t block) {
    return end.set && first_frame(block) >= end.frame;
}

}  // namespace

ReaderSet ReaderSet::create() {
    return {pool::PoolSet::create(), shared::Shared::create()};
}

// Refill and Trim change nothing here. A Refill does its work just by arriving, since any message
// ends the thread's wait and leads to another step.
void apply_request(ReaderRequest request, SlotStates& states) {
    if (auto* open = std::get_if<Open>(&request)) {
        if (open->slot >= TRACK_SLOTS) return;
        auto& state = states[open->slot];
        state.reset();  // the old decoders go first
        SlotState fresh{std::move(open->decoder), std::nullopt, {}, open->start, 0.0, open->stream};
        // The rate is read from the decoder in its new place, because the one in the request has
        // been moved from.
        fresh.rate = static_cast<double>(fresh.decoder.sample_rate());
        for (auto& stem : open->stems) {
            if (stem.pool >= pool::STEM_POOLS) continue;
            fresh.stems.push_back(StemState{std::move(stem), std::nullopt});
        }
        state.emplace(std::move(fresh));
    } else if (auto* close = std::get_if<Close>(&request)) {
        if (close->slot < TRACK_SLOTS) states[close->slot].reset();
    }
}

// A focused track is centred on the seek target or the play position, another one on its start
// frame. At 48,000 Hz with play position 1,000,000 (block 15) the window is 12 to 22, listed as
// 15, 16 to 22, then 14 down to 12. Blocks may appear twice, which is harmless as step skips those
// already resident.
std::vector<std::uint64_t> wanted_blocks(const WindowInput& in) {
    const bool seeking = in.focused && !is_none(in.seek_target);
    const double centre =
        in.focused ? (seeking ? in.seek_target : in.play_position) : static_cast<double>(in.start);
    const double ahead = in.rate * (in.focused ? FOCUSED_AHEAD_S : OTHER_AHEAD_S);
    const double behind = in.focused ? in.rate * FOCUSED_BEHIND_S : 0.0;

    const std::uint64_t current = pool::block_of(centre);
    std::uint64_t last = std::min(current + MAX_AHEAD_BLOCKS, pool::block_of(centre + ahead));
    // The test before the subtraction keeps the unsigned block number from wrapping below 0.
    std::uint64_t first = std::max(current < MAX_BEHIND_BLOCKS ? 0 : current - MAX_BEHIND_BLOCKS,
                                   pool::block_of(centre - behind));
    const bool loop = in.focused && !is_none(in.loop_start) && !is_none(in.loop_end);
    // Past the loop end playback no longer turns back there, so the window is shortened only while
    // the end lies ahead of the centre.
    if (loop && in.loop_end > centre) {
        last = std::max(current, std::min(pool::block_of(in.loop_end) + 1, last));
    }
    // During a seek only the target block is wanted, so nothing else delays it; the usual window
    // returns once the target is cleared.
    if (seeking) first = last = current;
    // Guard the walks below against a window that does not hold current.
    last = std::max(last, current);
    first = std::min(first, current);

    std::vector<std::uint64_t> wanted;
    // The window has last - first + 1 blocks, and the loop start and return position add up to
    // four.
    wanted.reserve(last - first + 5);
    auto forward = [&] {
        // The second condition ends the loop if b wraps round after the largest 64-bit value.
        for (std::uint64_t b = current + 1; b <= last && b > current; ++b) wanted.push_back(b);
    };
    auto backward = [&] {
        for (std::uint64_t b = current; b > first; --b) wanted.push_back(b - 1);
    };
    wanted.push_back(current);
    if (in.focused && in.reverse) {
        backward();
        forward();
    } else {
        forward();
        backward();
    }
    if (in.focused && !seeking) {
        // Playback may jump to these places at once, so two blocks are kept ready at each even
        // when they lie outside the window.
        if (loop) {
            const std::uint64_t l = pool::block_of(in.loop_start);
            wanted.push_back(l);
            wanted.push_back(l + 1);
        }
        if (!is_none(in.return_position)) {
            const std::uint64_t r = pool::block_of(in.return_position);
            wanted.push_back(r);
            wanted.push_back(r + 1);
        }
    }
    return wanted;
}

// Centred on the play position even while a seek is pending, so loading the target does not push
// out what is around the current position. Unused entries repeat P, which keeps the size fixed; P
// = 1 without loop or return gives 0, 0, 0, 1, 2, 1, 2, 1, 2.
std::array<std::uint64_t, 9> protected_blocks(double play_position, double loop_start,
                                              double loop_end, double return_position,
                                              bool seek_pending) {
    const std::uint64_t p = pool::block_of(play_position);
    const bool loop = !is_none(loop_start) && !is_none(loop_end);
    const std::uint64_t l = loop ? pool::block_of(loop_start) : p;
    const std::uint64_t r =
        (!is_none(return_position) && !seek_pending) ? pool::block_of(return_position) : p;
    auto below = [p](std::uint64_t n) { return p < n ? 0 : p - n; };
    return {below(3), below(2), below(1), p, p + 1, l, l + 1, r, r + 1};
}

bool decode_block(pool::StreamPool& pool, std::uint32_t stream, ks_core::decode::Decoder& decoder,
                  std::optional<std::uint64_t>& next, std::uint64_t block,
                  std::optional<std::span<const std::uint64_t>> protection,
                  std::vector<float>& scratch) {
    const std::uint64_t frame = first_frame(block);
    // An empty `next` differs from every block number, so a decoder whose place is unknown is
    // always sought first.
    if (next != block) {
        auto sought = decoder.seek(frame);
        if (!sought) {
            reader_log().warn("seek to frame {} failed ({}); treating it as the end of the track",
                              frame, sought.error().why());
            // Marking the end here makes step pass over this block and the later ones instead of
            // trying the same seek again.
            pool.set_end(stream, frame);
            next.reset();
            return true;
        }
    }
    scratch.clear();
    auto read = decoder.read(scratch, pool::BLOCK_FRAMES);
    if (!read) {
        reader_log().warn("decoding failed near frame {} ({}); the track ends there", frame,
                          read.error().why());
    }
    // Two samples make one frame. After a read error, whatever reached the buffer is still counted
    // and stored; 1,000 frames in block 3 put the end at 196,608 + 1,000 = 197,608.
    const std::uint64_t frames = std::min<std::uint64_t>(scratch.size() / 2, pool::BLOCK_FRAMES);
    if (frames < pool::BLOCK_FRAMES) pool.set_end(stream, frame + frames);
    // The decoder has moved on even if the store below is refused. A retry of the same block then
    // finds `next` different and seeks back.
    next = block + 1;
    if (frames == 0) return true;
    const std::span<const float> samples(scratch.data(), 2 * frames);
    if (!protection) return pool.slots.store(stream, block, samples, {});
    return pool.slots.store(stream, block, samples, *protection);
}

void Reader::apply(ReaderRequest request) {
    if (const auto* trim = std::get_if<Trim>(&request)) {
        // Trim works only on a slot with no open track, so a Close has to come first; otherwise it
        // is ignored.
        if (trim->slot >= TRACK_SLOTS || states_[trim->slot]) return;
        pools_.tracks[trim->slot]->slots.release_buffers();
        // Stem pools are not tied to one track slot, so each is freed only if no open slot has a
        // stem in it.
        for (std::size_t k = 0; k < pool::STEM_POOLS; ++k) {
            bool used = false;
            for (const auto& state : states_) {
                if (!state) continue;
                for (const auto& stem : state->stems) used = used || stem.source.pool == k;
            }
            if (!used) pools_.stems[k]->slots.release_buffers();
        }
        return;
    }
    apply_request(std::move(request), states_);
}

Reader::Reader(pool::PoolSet pools, std::shared_ptr<shared::Shared> shared)
    : pools_(std::move(pools)), shared_(std::move(shared)) {
    // Clearing the buffer keeps its capacity, so this memory is reused from block to block.
    scratch_.reserve(pool::BLOCK_SAMPLES);
}

std::chrono::milliseconds Reader::idle_wait() const {
    // Nothing open: only a request can give work, and one ends the wait.
    if (std::none_of(states_.begin(), states_.end(), [](const auto& s) { return s.has_value(); }))
        return NOTHING_OPEN_WAIT;
    // Positions change without any message, so the reader has to look again by itself. At normal
    // speed and 48,000 Hz, 100 ms is 4,800 frames, a small part of a block; scratching can move
    // much faster and gets a shorter wait.
    if (shared_->scratching.load(std::memory_order_relaxed)) return std::chrono::milliseconds(20);
    if (shared_->playing.load(std::memory_order_relaxed)) return std::chrono::milliseconds(100);
    return std::chrono::milliseconds(500);
}

Reader::Step Reader::step() {
    const std::uint8_t focused = shared_->focused_slot.load(std::memory_order_relaxed);
    // The focused slot goes first, and the others get a turn only when it wants nothing more.
    const std::array<std::uint8_t, TRACK_SLOTS> order =
        focused == 1   ? std::array<std::uint8_t, TRACK_SLOTS>{1, 0, 2}
        : focused == 2 ? std::array<std::uint8_t, TRACK_SLOTS>{2, 0, 1}
                       : std::array<std::uint8_t, TRACK_SLOTS>{0, 1, 2};

    for (const std::uint8_t slot : order) {
        auto& held = states_[slot];
        if (!held) continue;
        SlotState& state = *held;
        pool::StreamPool& track_pool = *pools_.tracks[slot];
        // The pool's current stream id must match the opened file; otherwise blocks would be
        // decoded for a stream the pool is not set to.
        if (track_pool.stream.load(std::memory_order_acquire) != state.stream) continue;

        WindowInput in;
        in.focused = slot == focused;
        in.rate = state.rate;
        in.start = state.start;
        if (in.focused) {
            in.play_position = shared_->play_position.load(std::memory_order_relaxed);
            in.seek_target = shared_->seek_target.load(std::memory_order_relaxed);
            in.loop_start = shared_->loop_start.load(std::memory_order_relaxed);
            in.loop_end = shared_->loop_end.load(std::memory_order_relaxed);
            in.return_position = shared_->return_position.load(std::memory_order_relaxed);
            in.reverse = shared_->reverse.load(std::memory_order_relaxed);
        }
        std::array<std::uint64_t, 9> protect{};
        std::optional<std::span<const std::uint64_t>> protection;
        // Slots without focus store with no protected blocks.
        if (in.focused) {
            protect = protected_blocks(in.play_position, in.loop_start, in.loop_end,
                                       in.return_position, !is_none(in.seek_target));
            protection = std::span<const std::uint64_t>(protect);
        }

        for (const std::uint64_t block : wanted_blocks(in)) {
            if (ends_before(track_pool.end_of(state.stream), block)) continue;
            if (!track_pool.slots.contains(state.stream, block)) {
                const bool stored = decode_block(track_pool, state.stream, state.decoder,
                                                 state.next, block, protection, scratch_);
                // Returning after one block, stored or not, lets requests and new positions in
                // before the next. A refused block also ends the step, so less urgent blocks are
                // not tried in its place.
                return {stored ? Step::Kind::Decoded : Step::Kind::Refused, slot, -1, block};
            }
            // Stems are looked at once the track has this block, so track and stems fill up
            // together, block by block, rather than the whole track first.
            for (std::size_t k = 0; k < state.stems.size(); ++k) {
                StemState& stem = state.stems[k];
                pool::StreamPool& stem_pool = *pools_.stems[stem.source.pool];
                if (stem_pool.stream.load(std::memory_order_acquire) != stem.source.stream)
                    continue;
                if (ends_before(stem_pool.end_of(stem.source.stream), block)) continue;
                if (stem_pool.slots.contains(stem.source.stream, block)) continue;
                const bool stored = decode_block(stem_pool, stem.source.stream, stem.source.decoder,
                                                 stem.next, block, protection, scratch_);
                return {stored ? Step::Kind::Decoded : Step::Kind::Refused, slot,
                        static_cast<int>(k), block};
            }
        }
    }
    return {};
}

void run(Receiver<ReaderRequest> requests, Reader reader) {
    raise_current_thread_priority();
    std::optional<ReaderRequest> request;
    // Applies what `status` brought; false when the channel is closed.
    auto handle = [&](RecvStatus status) {
        if (status == RecvStatus::Closed) return false;
        if (status == RecvStatus::Message) reader.apply(std::move(*request));
        request.reset();
        return true;
    };
    for (;;) {
        for (;;) {
            // All waiting requests are applied before any decoding, so no block is decoded for a
            // slot whose Close is already in the queue.
            const RecvStatus status = requests.try_recv(request);
            if (!handle(status)) return;
            if (status == RecvStatus::Empty) break;
        }
        const Reader::Step step = reader.step();
        if (step.kind == Reader::Step::Kind::Decoded) continue;
        const auto wait =
            step.kind == Reader::Step::Kind::Refused ? REFUSED_WAIT : reader.idle_wait();
        // A message ends this wait early and is applied here; when the time runs out, the loop
        // simply steps again.
        if (!handle(requests.recv_for(request, wait))) return;
    }
}

std::expected<SpawnedReader, std::string> spawn(pool::PoolSet pools,
                                                std::shared_ptr<shared::Shared> shared,
                                                FailureFn on_failure) {
    auto [sender, receiver] = make_channel<ReaderRequest>();
    Reader reader(std::move(pools), std::move(shared));
    try {
        // std::thread throws std::system_error when it cannot start a thread, and the handler
        // below turns that into the returned text.
        std::thread thread([receiver = std::move(receiver), reader = std::move(reader),
                            on_failure = std::move(on_failure)]() mutable {
            name_current_thread("ks-reader");
            try {
                run(std::move(receiver), std::move(reader));
            } catch (...) {
                // Nothing leaves the thread: the failure is logged and told;
                // the tracks it was reading get no more audio.
                const std::string reason = log_thread_failure(reader_log(), "ks-reader");
                if (on_failure) {
                    // An exception leaving the thread function would end the whole process, so one
                    // thrown by the callback is dropped too.
                    try {
                        on_failure(reason);
                    } catch (...) {
                    }
                }
            }
        });
        return SpawnedReader{std::move(sender), std::move(thread)};
    } catch (const std::system_error&) {
        return std::unexpected(std::string("spawn the reader thread"));
    }
}

}  // namespace ks_engine::reader
