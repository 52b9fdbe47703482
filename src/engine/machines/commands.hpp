#pragma once
// What the UI thread sends the machines rack: seventeen kinds of command
// through one 256-place ring, applied at the start of the rack's next
// block; and the UI thread's end of it, the handle, which keeps every
// shared object it sends until the audio side has let go of it and frees
// what the rack hands back, so that nothing is ever freed on the audio
// thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "engine/machines/delay_ring.hpp"
#include "engine/machines/patterns.hpp"
#include "engine/machines/sample.hpp"
#include "engine/machines/wavetable.hpp"
#include "core/worker.hpp"
#include "engine/rt/ring.hpp"
#include "plugins/processor.hpp"

namespace ks_engine::machines {

// The rack's five effect chains.
enum class RackPart : std::uint8_t { Drums = 0, Looper = 1, Rack = 2, Bass = 3, Synth = 4 };
inline constexpr std::size_t RACK_PARTS = 5;

using SharedSample = std::shared_ptr<const sample::Sample>;
using SharedWavetable = std::shared_ptr<const wavetable::Wavetable>;

namespace command {
struct SetChainSlot {
    std::uint64_t slot = 0;
    std::unique_ptr<ks_plugins::Processor> processor;  // none empties the slot
    std::uint8_t part = 0;
};
struct SetSlotBypass {
    std::uint64_t slot = 0;
    std::uint8_t part = 0;
    bool bypass = false;
};
struct SetChainOrder {
    std::uint8_t part = 0;
    std::array<std::uint8_t, 8> order{};
};
struct SetDrumSound {
    std::uint64_t channel = 0;
    SharedSample sample;
};
struct SetDrumPattern {
    std::unique_ptr<DrumPattern> pattern;
    std::uint64_t index = 0;
};
struct TriggerDrum {
    std::uint64_t channel = 0;
    std::uint8_t velocity = 3;  // 1, 2 or 3
};
struct SetLoopSlot {
    std::uint64_t slot = 0;
    SharedSample clip;
    double beats = 4.0;
    double offset = 0.0;
    float gain = 1.0f;
    bool reverse = false;
    bool one_shot = false;
};
struct SetLoopSlotParams {
    std::uint64_t slot = 0;
    double beats = 4.0;
    double offset = 0.0;
    float gain = 1.0f;
    bool reverse = false;
    bool one_shot = false;
};
struct SetNotePattern {
    std::unique_ptr<NotePattern> pattern;
    std::uint64_t index = 0;
    std::uint8_t machine = 0;  // 0 bass, 1 synth, 2 sequencer
};
struct Audition {
    std::uint8_t machine = 0;
    std::uint8_t note = 60;
    std::uint8_t chord = 0;
};
struct LiveNote {
    std::uint8_t machine = 0;  // 0 bass, 1 synth
    std::uint8_t note = 60;
    std::uint8_t velocity = 0;
};
struct SetWavetable {
    std::uint64_t index = 0;  // 0 oscillator A, 1 oscillator B
    SharedWavetable table;
    std::uint8_t machine = 0;
};
struct SetSample {
    SharedSample sample;
    std::uint8_t machine = 0;
};
struct LaunchSlot {
    std::uint64_t slot = 0;  // page x 8 + column
};
struct StopColumn {
    std::uint64_t column = 0;
};
struct StopAll {};
// The delay's ring of the bass (0) or the synth (1), made off the audio
// thread when its delay is first switched on; a machine that has one hands
// it back.
struct SetDelayRing {
    std::unique_ptr<effects::DelayRing> ring;
    std::uint8_t machine = 0;
};
}  // namespace command

// In the order of their kind numbers 0 to 16.
using MachinesCommand =
    std::variant<command::SetChainSlot, command::SetSlotBypass, command::SetChainOrder,
                 command::SetDrumSound, command::SetDrumPattern, command::TriggerDrum,
                 command::SetLoopSlot, command::SetLoopSlotParams, command::SetNotePattern,
                 command::Audition, command::LiveNote, command::SetWavetable, command::SetSample,
                 command::LaunchSlot, command::StopColumn, command::StopAll, command::SetDelayRing>;

inline constexpr std::uint64_t COMMAND_RING = 256;
inline constexpr std::uint64_t RETURN_RING = 64;

// The semitone steps of an audition chord (an index above 13 counts as 13).
std::span<const std::uint8_t> chord_steps(std::uint8_t chord) noexcept;

// Loop-slot values as the rack keeps them: beats 0.25..256 (4 when not
// finite), offset 0 when not finite, gain 0..4 (1 when not finite).
double clamp_loop_beats(double beats) noexcept;
double clamp_loop_offset(double offset) noexcept;
float clamp_loop_gain(float gain) noexcept;

// The drum machine's five built-in kits, each synthesized once by a worker
// the first time one of its voices is asked for (a kit is about 2.6 MB) and
// published kit by kit.
struct KitStore {
    std::array<std::array<SharedSample, 10>, 5> kits{};
    std::array<std::atomic<bool>, 5> ready{};
    std::array<std::atomic<bool>, 5> asked{};
};

class MachinesHandle {
  public:
    MachinesHandle() = default;
    MachinesHandle(RingProducer<MachinesCommand> commands, GarbageConsumer returns,
                   std::array<GarbageConsumer, RACK_PARTS> chain_returns);
    MachinesHandle(MachinesHandle&&) noexcept = default;
    MachinesHandle& operator=(MachinesHandle&&) noexcept = default;
    MachinesHandle(const MachinesHandle&) = delete;
    MachinesHandle& operator=(const MachinesHandle&) = delete;
    // Stops the kits' worker after the kit in hand and waits for it.
    ~MachinesHandle() { kit_worker_.stop(); }

    // UI thread; never waits. Queues the command for the rack's next block,
    // keeping a reference of its own to the shared object it carries until
    // the rack no longer holds it. When the ring is full the command comes
    // back untouched (and the warning "the machines' command queue is full"
    // is logged), so the caller can send it again.
    std::expected<void, MachinesCommand> push(MachinesCommand command);

    // UI thread, once a frame: releases each kept object that only the
    // handle still holds, frees what the rack handed back through its return
    // ring and drops the processors the chains handed back.
    void collect_garbage();

    // Starts the worker "ks-rack-kits", which synthesizes each of the five
    // drum kits when it is first asked for.
    void synth_kits();
    // Voice `voice` (0-9) of kit `kit` (0-4) once the worker has made that
    // kit; none before (never waits). The first call for a kit asks the
    // worker to make it.
    SharedSample kit_voice(std::size_t kit, std::size_t voice) const;
    // Whether kit `kit` has been made.
    bool kit_made(std::size_t kit) const;

    // Objects kept now: samples, clips and oscillator samples; wavetables.
    std::size_t kept_samples() const noexcept { return samples_.size(); }
    std::size_t kept_wavetables() const noexcept { return wavetables_.size(); }

  private:
    template <typename T>
    static void keep(std::vector<std::shared_ptr<const T>>& list,
                     const std::shared_ptr<const T>& object);
    template <typename T>
    static void collect(std::vector<std::shared_ptr<const T>>& list);

    RingProducer<MachinesCommand> commands_;
    GarbageConsumer returns_;
    std::array<GarbageConsumer, RACK_PARTS> chain_returns_;
    // One entry per object however often it is sent.
    std::vector<SharedSample> samples_;
    std::vector<SharedWavetable> wavetables_;
    std::shared_ptr<KitStore> kits_;
    // Takes the numbers of the kits to make. Last: joined first.
    mutable ks_core::Worker<int> kit_worker_;
};

}  // namespace ks_engine::machines
