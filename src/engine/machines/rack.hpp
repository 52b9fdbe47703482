#pragma once
// The machines rack, the engine's third source: its transport, the
// machines' clocks, live notes from the MIDI inputs and its sequencer, the
// drum machine, the looper, the bass and the synthesizer, each through its
// effect chain (and, when placed in the rack, the rack's chain), added into
// the engine's master bus. The UI thread reaches it only through the
// command ring, the shared block and the return rings.
//
// Made by Machines::create on the UI thread; prepared on the thread that
// hands it to the engine; rendered on the audio thread, where it allocates,
// frees, locks and waits for nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "control/note_feed.hpp"
#include "core/clock_in.hpp"
#include "engine/dsp/fxchain.hpp"
#include "engine/engine_source.hpp"
#include "engine/machines/commands.hpp"
#include "engine/machines/drum_machine.hpp"
#include "engine/machines/events.hpp"
#include "engine/machines/looper.hpp"
#include "engine/machines/note_machine.hpp"
#include "engine/machines/sequencer.hpp"
#include "engine/machines/shared.hpp"
#include "engine/machines/transport.hpp"

namespace ks_engine::machines {

inline constexpr std::size_t RACK_EVENTS = 512;
inline constexpr std::size_t RETURN_OVERFLOW = 64;

// What the rack reads from outside itself, in one place so tests can give
// their own.
struct RackInputs {
    ks_control::midi::NoteFeed* feed = &ks_control::midi::note_feed();
    const ks_core::clock_in::ClockIn* clock = nullptr;  // none: ClockIn::instance()
    bool synth_kits = true;  // the handle synthesizes the five drum kits on a worker
    // The bass's and the synth's delay rings made with the rack; without,
    // each comes in command::SetDelayRing when its delay is first switched on.
    bool delay_rings = true;
};

class MachinesRack final : public EngineSource {
  public:
    MachinesRack(std::shared_ptr<MachinesShared> shared, RingConsumer<MachinesCommand> commands,
                 GarbageProducer returns, std::array<GarbageProducer, RACK_PARTS> chain_returns,
                 RackInputs inputs);
    ~MachinesRack() override;

    // Not on the audio thread: makes every part ready for `sample_rate`
    // (0 is ignored).
    void prepare(std::uint32_t sample_rate) override;

    // Adds the block into the master bus (channels 0 and 1).
    void render(SourceBlock& block) noexcept override;

    // The rack's render on a plain stereo output (left, right planar:
    // out[frame], out[frames + frame]), as the engine's render calls it.
    struct Player {
        double tempo = 0.0;
        double beat = 0.0;
        std::uint8_t numerator = 4;
        std::uint8_t denominator = 4;
        bool playing = false;
    };
    void render(float* out, std::size_t frames, const Player& player) noexcept;

    const Transport& transport() const noexcept { return transport_; }
    const DrumMachine& drums() const noexcept { return drums_; }
    const looper::Looper& looper() const noexcept { return looper_; }
    const NoteMachine& bass() const noexcept { return *bass_; }
    const NoteMachine& synth() const noexcept { return *synth_; }
    // The event list of the last block, in the order the machines got it.
    std::span<const MachineEvent> block_events() const noexcept { return events_.view(); }
    std::uint32_t sample_rate() const noexcept { return rate_; }
    // Whether the last block skipped the machines: nothing could sound.
    bool resting() const noexcept { return resting_; }
    // Frames of exact silence in a row after which a rack that nothing
    // can make sound rests.
    std::uint64_t quiet_hold() const noexcept;
    // The same for a rack that has sounded nothing since it was made or
    // last rested: nothing is left in its effects, only its machines'
    // settings have to come to where they go.
    std::uint64_t settle_hold() const noexcept;
    fxchain::FxChain& chain(RackPart part) noexcept { return chains_[static_cast<std::size_t>(part)]; }

  private:
    void hand_back() noexcept;
    void apply_commands() noexcept;
    void apply(MachinesCommand& command) noexcept;
    void return_pattern(Garbage garbage) noexcept;
    bool return_room() noexcept;
    void read_live_bus() noexcept;

    std::shared_ptr<MachinesShared> shared_;
    RingConsumer<MachinesCommand> commands_;
    GarbageProducer returns_;
    std::array<Garbage, RETURN_OVERFLOW> overflow_{};
    std::size_t overflow_count_ = 0;
    std::vector<fxchain::FxChain> chains_;
    RackInputs inputs_;

    DrumMachine drums_;
    looper::Looper looper_;
    std::unique_ptr<NoteMachine> bass_;
    std::unique_ptr<NoteMachine> synth_;
    Sequencer seq_;
    Transport transport_;
    MachineClocks clocks_;

    std::unique_ptr<float[]> buffers_;  // direct, work, bus: left and right, 2048 each
    EventList<RACK_EVENTS> events_;
    EventList<SEQUENCER_EVENTS> seq_out_;
    std::uint64_t frame_counter_ = 0;
    std::uint64_t live_index_ = 0;
    bool seq_audition_ = false;
    std::uint8_t seq_audition_note_ = 0;
    std::uint32_t seq_audition_left_ = 0;
    std::uint32_t rate_ = 0;
    // A command was applied this block.
    bool commanded_ = false;
    // A command that plays (a drum hit, an audition, a live note, a launched
    // clip) was applied this block.
    bool voiced_ = false;
    // Frames of exact silence out with nothing coming in, in a row.
    std::uint64_t quiet_frames_ = 0;
    bool resting_ = false;
    // Nothing has sounded since the rack was made or last rested: no
    // effect holds anything that could still come out.
    bool tails_empty_ = true;
};

// The rack and both ends of its rings, made together.
struct Machines {
    MachinesHandle handle;
    std::unique_ptr<MachinesRack> rack;
    std::shared_ptr<MachinesShared> shared;

    // UI thread, once. The rack is not yet prepared; the drum kits are
    // being synthesized on the handle's worker.
    static Machines create(RackInputs inputs = {});
};

}  // namespace ks_engine::machines
