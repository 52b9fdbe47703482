#pragma once
// The reader thread: decodes the files of a reader set's three track slots
// (and their stems) ahead of the play position, one block of 65,536 frames
// at a time, into the set's block pools. The render side publishes where it
// plays through the set's shared record; the reader never waits on it.

#include "core/decode.hpp"
#include "engine/rt/channel.hpp"
#include "engine/rt/pool.hpp"
#include "engine/rt/shared.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace ks_engine::reader {

inline constexpr std::size_t TRACK_SLOTS = pool::TRACK_POOLS;

// One stem file of a track: its decoder, its stem pool (0 to 4) and its
// stream id in that pool.
struct StemSource {
    ks_core::decode::Decoder decoder;
    std::uint8_t pool = 0;
    std::uint32_t stream = 0;
};

// Replaces whatever the slot served.
struct Open {
    ks_core::decode::Decoder decoder;
    std::vector<StemSource> stems;
    std::uint8_t slot = 0;     // 0 to 2
    std::uint64_t start = 0;   // frame at which playback is expected to begin
    std::uint32_t stream = 0;  // the id the engine gave the pool for this file
};
// The slot serves nothing from now on.
struct Close {
    std::uint8_t slot = 0;
};
// Look at the published positions at once.
struct Refill {};
// Frees the block memory of a track slot that serves nothing (and of the
// stem pools no slot uses), for a caller that knows no one reads them.
struct Trim {
    std::uint8_t slot = 0;
};

using ReaderRequest = std::variant<Open, Close, Refill, Trim>;

// Three track pools, five stem pools and a shared record of their own.
struct ReaderSet {
    pool::PoolSet pools;
    std::shared_ptr<shared::Shared> shared;

    static ReaderSet create();
};

// The reader's state of one track slot.
struct StemState {
    StemSource source;
    std::optional<std::uint64_t> next;  // block the decoder delivers next without seeking
};
struct SlotState {
    ks_core::decode::Decoder decoder;
    std::optional<std::uint64_t> next;
    std::vector<StemState> stems;
    std::uint64_t start = 0;
    double rate = 0.0;
    std::uint32_t stream = 0;
};
using SlotStates = std::array<std::optional<SlotState>, TRACK_SLOTS>;

// Applies one request to the slot states. Requests naming a slot above 2
// (or a stem pool above 4) are ignored.
void apply_request(ReaderRequest request, SlotStates& states);

// What the render side published, as the window of one slot needs it.
struct WindowInput {
    bool focused = false;
    double rate = 0.0;
    std::uint64_t start = 0;
    double play_position = 0.0;
    double seek_target = NONE_F64;
    double loop_start = NONE_F64;
    double loop_end = NONE_F64;
    double return_position = NONE_F64;
    bool reverse = false;
};

// The blocks a slot wants resident, in the order they are decoded.
std::vector<std::uint64_t> wanted_blocks(const WindowInput& in);

// The blocks a store for the focused slot must not evict: P - 3 ... P + 1
// (0 below 0), L, L + 1, R, R + 1 (a missing L or R replaced by P).
std::array<std::uint64_t, 9> protected_blocks(double play_position, double loop_start,
                                              double loop_end, double return_position,
                                              bool seek_pending);

// Decodes `block` of a stream into its pool (seeking when the decoder is
// elsewhere) and stores it, protected by `protection` when given. False only
// when the store was refused; a seek or decode failure ends the stream at
// that point and counts as done.
bool decode_block(pool::StreamPool& pool, std::uint32_t stream, ks_core::decode::Decoder& decoder,
                  std::optional<std::uint64_t>& next, std::uint64_t block,
                  std::optional<std::span<const std::uint64_t>> protection,
                  std::vector<float>& scratch);

// One reader: its slot states and the pools it fills. step() does at most
// one block of work, so the thread looks at its requests between blocks.
class Reader {
  public:
    Reader(pool::PoolSet pools, std::shared_ptr<shared::Shared> shared);

    void apply(ReaderRequest request);

    struct Step {
        enum class Kind { Idle, Decoded, Refused } kind = Kind::Idle;
        std::uint8_t slot = 0;
        int stem = -1;  // -1: the track itself
        std::uint64_t block = 0;
    };
    Step step();

    // How long to wait for a request when there is nothing to decode.
    std::chrono::milliseconds idle_wait() const;

    const SlotStates& states() const { return states_; }

  private:
    pool::PoolSet pools_;
    std::shared_ptr<shared::Shared> shared_;
    SlotStates states_;
    std::vector<float> scratch_;
};

// The thread body: runs until every sender of the channel is gone.
void run(Receiver<ReaderRequest> requests, Reader reader);

struct SpawnedReader {
    Sender<ReaderRequest> sender;
    std::thread thread;
};

// Told, on the reader's thread, why the thread stopped when its loop failed
// (the failure is logged first).
using FailureFn = std::function<void(const std::string& reason)>;

// Starts thread "ks-reader" over the given pools and record. The error is
// the text the caller stops with.
std::expected<SpawnedReader, std::string> spawn(pool::PoolSet pools,
                                                std::shared_ptr<shared::Shared> shared,
                                                FailureFn on_failure = nullptr);

}  // namespace ks_engine::reader
