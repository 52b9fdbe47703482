/*
 * Sets the starting values of the shared cells, bounds incoming values, and runs the UI thread's
 * end of the rack's command ring. A command leaves through push(), which keeps a second reference
 * to a sample or wavetable in it; collect_garbage() later lets go of those nobody else holds. Drum
 * kits take a separate path: synth_kits() starts a worker, kit_voice() asks it for a kit and
 * returns voices once that kit's ready flag is set.
 */
#include "engine/machines/commands.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/audio_wake.hpp"
#include "core/logging.hpp"
#include "core/overloaded.hpp"
#include "engine/machines/kits.hpp"
#include "engine/machines/shared.hpp"

namespace ks_engine::machines {

namespace {

// Semitones above the root. Shorter rows are padded with zeros, so CHORD_SIZES must match each
// row, or the root would sound again.
constexpr std::uint8_t CHORDS[14][4] = {
    {0}, {0, 4, 7}, {0, 3, 7}, {0, 4, 7, 10}, {0, 4, 7, 11}, {0, 3, 7, 10}, {0, 2, 7},
    {0, 5, 7}, {0, 3, 6}, {0, 4, 8}, {0, 7}, {0, 12}, {0, 4, 7, 14}, {0, 3, 10, 14}};
constexpr std::uint8_t CHORD_SIZES[14] = {1, 3, 3, 4, 4, 4, 3, 3, 3, 3, 2, 2, 4, 4};

const ks_core::logging::Logger& log() {
    static const auto logger = ks_core::logging::logger("ks_engine::machines");
    return logger;
}

// The kits are made in the background, the first of them as the program
// starts: at "below normal" (nice 5, about a quarter of a normal thread's
// share when both want the processor) the window's first frame and its
// drawing go first.
void lower_current_thread_priority() noexcept {
    constexpr int BELOW_NORMAL_NICE = 5;
    // On Linux a thread id here affects that thread alone. The nice value is only raised; if that
    // fails, the work goes on at the old priority.
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (current < BELOW_NORMAL_NICE)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), BELOW_NORMAL_NICE);
}

}  // namespace

MachinesShared::MachinesShared() noexcept {
    // Zero everywhere first, then the cells that start at something else. Relaxed order is enough,
    // as no other thread has the object yet.
    for (auto& c : cells_) c.store(0, std::memory_order_relaxed);
    using namespace cell;
    for (std::size_t c = 0; c < 8; ++c) {
        set_f32(LOOP_LEVEL + c, 0.8f);
        set_i32(LOOP_PAGE + c, -1);
        set_i32(LOOP_PENDING + c, -1);
    }
    set_f32(LOOPER_LEVEL, 0.8f);
    set_f32(LOOP_QUANTUM, 4.0f);
    set_f32(LOOP_BEND, 1.0f);
    for (std::size_t m = 0; m < 4; ++m) set_f32(IN_RACK + m, 1.0f);
    set_f32(CLOCK_BEND, 1.0f);
    set_f32(TEMPO, 120.0f);
    set_f32(TIME_SIG, 404.0f);
    set_f32(TIME_SIG_USED, 404.0f);
    for (std::size_t c = 0; c < 10; ++c) {
        const std::size_t base = DRUMS + DRUM_CHANNEL_CELLS * c;
        // The drum machine squares levels, so 0.8 is a gain of 0.64; a decay of 1 leaves the
        // sample undamped.
        set_f32(base + CH_LEVEL, 0.8f);
        set_f32(base + CH_DECAY, 1.0f);
    }
    set_f32(DRUM_LEVEL, 0.8f);
    set_i32(DRUM_STEP, -1);
    set_f32(DRUM_BEND, 1.0f);
    for (std::size_t m = 0; m < 3; ++m) {
        const std::size_t base = note_block(m);
        set_f32(base + LEVEL, 0.7f);
        set_f32(base + BEND, 1.0f);
        set_i32(base + STEP, -1);
    }
}

InputFilter input_filter(float source, float channel) noexcept {
    // Clamping comes before the cast, since converting a float too large for a byte is undefined:
    // 300 becomes 255, and NaN becomes 0.
    const auto round_clamp = [](float v, float hi) -> std::uint8_t {
        if (!std::isfinite(v)) return 0;
        return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, hi));
    };
    return {round_clamp(source, 255.0f), round_clamp(channel, 16.0f)};
}

// std::clamp would let NaN through, so it is caught first and means no bend.
float bend_factor(float v) noexcept {
    return std::isfinite(v) ? std::clamp(v, 0.5f, 1.5f) : 1.0f;
}

// The span points into static tables, so it stays valid; chord 3 gives the four steps 0, 4, 7, 10.
std::span<const std::uint8_t> chord_steps(std::uint8_t chord) noexcept {
    const std::size_t i = std::min<std::size_t>(chord, 13);
    return {CHORDS[i], CHORD_SIZES[i]};
}

double clamp_loop_beats(double beats) noexcept {
    return std::isfinite(beats) ? std::clamp(beats, 0.25, 256.0) : 4.0;
}
double clamp_loop_offset(double offset) noexcept {
    return std::isfinite(offset) ? offset : 0.0;
}
float clamp_loop_gain(float gain) noexcept {
    return std::isfinite(gain) ? std::clamp(gain, 0.0f, 4.0f) : 1.0f;
}

MachinesHandle::MachinesHandle(RingProducer<MachinesCommand> commands, GarbageConsumer returns,
                               std::array<GarbageConsumer, RACK_PARTS> chain_returns)
    : commands_(std::move(commands)),
      returns_(std::move(returns)),
      chain_returns_(std::move(chain_returns)) {}

// The list holds an object once at most. Two entries would keep its use count at 2, and collect()
// would never release it.
template <typename T>
void MachinesHandle::keep(std::vector<std::shared_ptr<const T>>& list,
                          const std::shared_ptr<const T>& object) {
    if (!object) return;
    for (const auto& kept : list)
        if (kept == object) return;  // sent before: one entry holds it
    list.push_back(object);
}

// At a count of 1 nobody else has a reference to copy, so the count can't rise between the test
// and the erase.
template <typename T>
void MachinesHandle::collect(std::vector<std::shared_ptr<const T>>& list) {
    // An object whose only holder is this list is released here; one the
    // rack, a queued command or the application still holds stays, in order.
    std::erase_if(list, [](const std::shared_ptr<const T>& p) { return p.use_count() <= 1; });
}

std::expected<void, MachinesCommand> MachinesHandle::push(MachinesCommand command) {
    // Take the references first: once the command is in the ring the rack
    // may consume it and drop its own reference at any moment.
    SharedSample sample;
    SharedWavetable table;
    // The other kinds carry plain values or own their payload alone through a unique_ptr, so there
    // is nothing to keep.
    std::visit(ks_core::Overloaded{
                   [&](const command::SetDrumSound& c) { sample = c.sample; },
                   [&](const command::SetLoopSlot& c) { sample = c.clip; },
                   [&](const command::SetSample& c) { sample = c.sample; },
                   [&](const command::SetWavetable& c) { table = c.table; },
                   [](const auto&) {},
               },
               command);
    if (!commands_) return std::expected<void, MachinesCommand>(std::unexpect, std::move(command));
    auto pushed = commands_.push(std::move(command));
    if (!pushed) {
        log().warn("the machines' command queue is full");
        return std::expected<void, MachinesCommand>(std::unexpect, std::move(pushed.error()));
    }
    ks_core::audio_wake::wake();
    // Kept only after the ring took the command, so a refused one leaves no entry. Until here the
    // local copies hold the object.
    keep(samples_, sample);
    keep(wavetables_, table);
    return {};
}

void MachinesHandle::synth_kits() {
    if (kits_) return;
    // The worker's lambda copies this pointer, so the store stays alive and in place even when the
    // handle is moved.
    kits_ = std::make_shared<KitStore>();
    auto worker = ks_core::Worker<int>::spawn(
        "ks-rack-kits", "ks_engine::machines",
        [kits = kits_](ks_core::Receiver<int>& asked, ks_core::StopToken stop) {
            lower_current_thread_priority();
            std::optional<int> kit;
            while (asked.recv(kit) == ks_core::RecvStatus::Message && !stop.stop_requested()) {
                if (*kit < 0 || static_cast<std::size_t>(*kit) >= drums::KITS) continue;
                const auto k = static_cast<std::size_t>(*kit);
                if (kits->ready[k].load(std::memory_order_acquire)) continue;
                auto samples = drums::synth_kit(k);
                for (std::size_t v = 0; v < drums::KIT_VOICES; ++v)
                    kits->kits[k][v] = std::make_shared<const sample::Sample>(std::move(samples[v]));
                // Release pairs with the acquire in kit_voice(): a reader that sees the flag sees
                // all the voices. The kit isn't written after this.
                kits->ready[k].store(true, std::memory_order_release);
            }
        });
    if (worker)
        kit_worker_ = std::move(*worker);
    else
        log().error("can't start the drum kits' worker: {}", worker.error().what());
}

SharedSample MachinesHandle::kit_voice(std::size_t kit, std::size_t voice) const {
    if (!kits_ || kit >= drums::KITS || voice >= drums::KIT_VOICES) return {};
    if (!kits_->ready[kit].load(std::memory_order_acquire)) {
        // exchange() lets only the first call send, so asking every frame queues a kit once.
        if (!kits_->asked[kit].exchange(true)) (void)kit_worker_.send(static_cast<int>(kit));
        return {};
    }
    return kits_->kits[kit][voice];
}

// Only looks: unlike kit_voice(), it doesn't ask for the kit.
bool MachinesHandle::kit_made(std::size_t kit) const {
    return kits_ && kit < drums::KITS && kits_->ready[kit].load(std::memory_order_acquire);
}

void MachinesHandle::collect_garbage() {
    collect(samples_);
    collect(wavetables_);
    if (returns_) GarbageRing::drain(returns_);
    for (auto& ring : chain_returns_)
        if (ring) GarbageRing::drain(ring);
}

}  // namespace ks_engine::machines
