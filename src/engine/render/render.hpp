#pragma once
// The render graph: one Renderer per opened output renders the program's
// audio a block at a time on the output's callback thread (or the null
// output's thread). Everything other threads change reaches it through the
// real-time command ring, the shared state and the reader's block pools.

#include "engine/engine_source.hpp"
#include "engine/player/stretcher.hpp"
#include "engine/rt/pool.hpp"
#include "engine/rt/ring.hpp"
#include "engine/rt/rt_command.hpp"
#include "engine/rt/shared.hpp"
#include "plugins/processor.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

namespace ks_engine::reader {
struct ReaderSet;
}

namespace ks_engine::render {

// How long the mix rests, beyond the silence that lets it rest, before the
// output may stop calling back.
inline constexpr std::uint32_t SLEEP_HOLD_SECONDS = 1;

// The 14 planar output channels of one block: plane k at k x frames.
struct OutputView {
    const float* planes = nullptr;
    std::size_t frames = 0;
    // Every plane holds exact zeros (the mix rests): an output may write
    // silence without reading them.
    bool silent = false;
    // The mix has rested, with nothing playing, pending or taken from a tap
    // and no source that added anything, for `SLEEP_HOLD_SECONDS`: the output
    // may stop calling back until a wake comes after `wake_count`, the
    // count of wakes read as this block began.
    bool may_sleep = false;
    std::uint32_t wake_count = 0;

    std::span<const float> channel(std::size_t k) const { return {planes + k * frames, frames}; }
    // Left (side 0) or right (side 1) of output pair `pair`.
    std::span<const float> pair(std::size_t pair, std::size_t side) const {
        return channel(2 * pair + side);
    }
};

// Why the renderer could not give a block. Its state is not to be trusted
// after it: the output plays silence and is started over with a new one.
enum class RenderError : std::uint8_t {
    NotFinite,  // the block came out with a value that is not a finite number
};

// The output's routing switches: monitor pair present, player pair present,
// then one byte per deck pair (decks 1 to 4).
using Routing = std::array<std::uint8_t, 6>;

// Read-only view of the player, for the engine's tests and diagnostics.
struct PlayerView {
    bool has_voice = false;
    std::uint64_t voice_id = 0;
    double heard_position = 0.0;  // source frames; NaN without a voice
    double read_position = 0.0;   // the current voice's own position
    double speed = 1.0;
    bool playing = false;
    float play_fade = 0.0f;
    bool pending_track = false;
    bool pending_seek = false;
    bool loop_on = false;
    double loop_start = 0.0;
    double loop_end = 0.0;
    bool key_lock_active = false;
    bool key_lock_primed = false;
    bool scratching = false;
    // The current voice scratches through its bank of tables (without one,
    // through its plain table).
    bool scratch_bank = false;
};

class Renderer {
  public:
    // Makes a renderer for an output at `sample_rate` with every buffer it
    // will use. Never on the audio thread.
    static std::unique_ptr<Renderer> create(std::uint32_t sample_rate, pool::PoolSet pools,
                                            std::shared_ptr<shared::Shared> shared,
                                            engine::RtConsumer commands,
                                            engine::EventProducer events,
                                            GarbageProducer chain_returns);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Stores the routing switches and gives the preview its reader set (its
    // pools and status record); resets the preview.
    void with_routing(const Routing& routing, const reader::ReaderSet& preview_set);

    // Stores the key-lock switch before the renderer runs; switched on, the
    // renderer gets its key-lock parts (the time-stretcher and its fresh
    // spares) if it has none yet. Switched off it makes none: they are made
    // when key lock is first switched on.
    void with_key_lock(bool on);

    // Off the audio thread, while the renderer runs: the key-lock parts to
    // send (RtCommand::KeyLockParts) before the KeyLock command that first
    // switches key lock on; the renderer keeps the other ends of their rings.
    // Without a stretcher (none) once the renderer has been given its parts.
    engine::KeyLockKit key_lock_parts();

    // Off the audio thread, now and then while the renderer runs (the
    // engine does it every turn of its loop): resets the stretchers the
    // renderer has let go of and hands them back to it as fresh ones.
    void refresh_stretchers();

    // Renders min(frames, 2048) frames. The view stays valid until the next
    // call. Real-time safe; its failure is the error result, never an
    // exception. A renderer that failed is not asked for another block.
    std::expected<OutputView, RenderError> render_block(std::size_t frames) noexcept;

    // For tests: the renderer's smoothed master gain is made not a number
    // at the start of the next block, as a broken state would leave it; the
    // renderer's own check then fails that block. Any thread.
    void break_next_block() noexcept;

    // Once the renderer is out of use (its output stopped): applies the
    // effect-chain commands still waiting in its ring, drops the other
    // commands, and gives back the player chain's processors by position
    // with their bypass, so that a new renderer can be given the same chain.
    std::array<fxchain::FxChain::HeldSlot, fxchain::SLOTS> release_chain();

    std::uint32_t sample_rate() const noexcept;
    std::uint64_t frame_counter() const noexcept;
    PlayerView player_view() const noexcept;
    // The stretcher's latencies in output frames (0 without a stretcher) and
    // the pre-roll length E.
    std::uint64_t stretcher_total_latency() const noexcept;
    std::uint64_t stretcher_output_latency() const noexcept;
    std::uint64_t preroll_frames() const noexcept;
    // The player effect chain's latency in frames, the sum of its active
    // processors'. Audio thread only (the chain changes there): the
    // output's callback reads it between blocks.
    std::uint64_t player_chain_latency() const noexcept;

    struct State;

  private:
    explicit Renderer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    // The other ends of the state's stretcher rings, and the parts' figures,
    // kept on this side once the key-lock parts are made.
    RingProducer<std::unique_ptr<keylock::TimeStretcher>> fresh_stretchers_;
    RingConsumer<std::unique_ptr<keylock::TimeStretcher>> used_stretchers_;
    bool key_lock_made_ = false;
    std::uint64_t total_latency_ = 0;
    std::uint64_t output_latency_ = 0;
    std::uint64_t preroll_ = 0;
};

inline std::expected<OutputView, RenderError> render_block(Renderer& renderer,
                                                          std::size_t frames) noexcept {
    return renderer.render_block(frames);
}

// For the MIDI parts player: 16 channels x 128 notes of held notes as bits
// (channel c, note n at bit (c x 128 + n)). Appends a note-off at
// `frame_offset` for every held note, channel by channel in rising note
// order, while `events` has room (`count` is the number used), and clears
// every bit.
void release_held_notes(std::span<std::uint64_t, 32> held, std::span<ks_plugins::NoteEvent> events,
                        std::size_t& count, std::uint32_t frame_offset) noexcept;

}  // namespace ks_engine::render
