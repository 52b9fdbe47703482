#pragma once
// The live inputs source: the eight input strips mixed into the render
// graph's source bus. Each strip plays what arrives in its sample ring (a
// recording device's capture ring or a radio guest's voice), resampled to the
// output rate and held at a small, steady latency, then runs trim, its effect
// chain and four equalizer bands; pan, fader, mute, cue and the on-air-only
// switch decide whether it reaches the master, cue and on-air-only buses, and
// a guest voice also reaches its own guest channels (for the guest's
// mix-minus).
//
// Inputs::create() makes the two halves: the InputsHandle stays on the UI
// thread, the InputsSource goes to the engine to sit in the inputs slot of
// the shared state. The UI talks to the running source through the command
// ring and the shared status records only; ring ends and processors the
// source lets go of come back through return rings and are dropped on the UI
// thread by collect_garbage().

#include "engine/dsp/equalizer.hpp"
#include "engine/dsp/fxchain.hpp"
#include "engine/engine_source.hpp"
#include "engine/inputs/inputs.hpp"
#include "engine/rt/ring.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ks_engine::inputs {

inline constexpr std::uint64_t COMMAND_SLOTS = 256;
inline constexpr std::uint64_t GARBAGE_SLOTS = 32;
// Free places a strip chain's way back must have before a ChainSlot is
// taken, so that the audio side never has to drop a processor.
inline constexpr std::uint64_t CHAIN_SLOT_ROOM = 10;
inline constexpr std::size_t MAX_FRAMES = MAX_BLOCK_FRAMES;

struct InputsCommand {
    // 0: the strip plays from `source` (captured at `sample_rate`), or from
    // nothing when the end is empty. The old source goes back to the UI.
    struct Source {
        std::uint64_t strip = 0;
        StripSource source;
        std::uint32_t sample_rate = 0;
    };
    // 1: puts a processor (or nothing) into a slot of the strip's chain.
    struct ChainSlot {
        std::uint64_t strip = 0;
        std::uint64_t slot = 0;
        fxchain::ProcessorPtr processor;
    };
    // 2: bypasses a slot of the strip's chain (bypass != 0) or brings it back.
    struct ChainBypass {
        std::uint8_t bypass = 0;
        std::uint64_t strip = 0;
        std::uint64_t slot = 0;
    };
    // 3: reorders the strip's chain.
    struct ChainOrder {
        std::uint64_t strip = 0;
        std::array<std::uint8_t, fxchain::SLOTS> order{0, 1, 2, 3, 4, 5, 6, 7};
    };

    using Value = std::variant<Source, ChainSlot, ChainBypass, ChainOrder>;
    Value value;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> InputsCommand(
        T&& command)  // NOLINT: implicit on purpose
        : value(std::forward<T>(command)) {}
    InputsCommand(InputsCommand&&) noexcept = default;
    InputsCommand& operator=(InputsCommand&&) noexcept = default;

    std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(value.index()); }
};

class InputsSource;

// The UI side.
class InputsHandle {
  public:
    // UI thread. Queues a command and returns at once. When the queue is full
    // the command is dropped here, with the ring end or processor it carries,
    // and a warning is logged.
    void push(InputsCommand command);

    // UI thread, once a frame: drops the processors the strips' chains handed
    // back and releases the ring ends the source no longer plays.
    void collect_garbage();

    // The strips' shared records.
    const std::shared_ptr<InputsStatus>& status() const noexcept { return status_; }

  private:
    friend struct Inputs;
    std::array<GarbageConsumer, STRIPS> returns_;
    std::shared_ptr<InputsStatus> status_;
    RingProducer<InputsCommand> commands_;
    RingConsumer<StripSource> garbage_;
};

// The audio side: an engine source in the shared state's inputs slot.
class InputsSource final : public EngineSource {
  public:
    // Not on the audio thread (nor while it renders). Makes the strips ready
    // for the output rate; 0 or the rate already set changes nothing. A new
    // rate resets every strip's chain for it and seats the same processors
    // again at the same positions with the same bypass, replaces the
    // equalizers and sets the bands again at the next render.
    void prepare(std::uint32_t sample_rate) override;

    // Audio thread. Applies the queued commands, then (once prepared) adds
    // min(frames, 2048) frames of the eight strips into the bus.
    void render(SourceBlock& block) noexcept override;

    ~InputsSource() override;
    InputsSource(const InputsSource&) = delete;
    InputsSource& operator=(const InputsSource&) = delete;

    // Read-only views for the owner and for tests.
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    std::uint64_t frames() const noexcept { return frames_; }
    const fxchain::FxChain& chain(std::size_t strip) const noexcept { return strips_[strip].chain; }
    // Free places on the way back of a strip's chain.
    std::uint64_t return_places(std::size_t strip) noexcept {
        return strips_[strip].chain.return_places();
    }
    const render::Equalizer& equalizer(std::size_t strip) const noexcept {
        return strips_[strip].equalizer;
    }
    struct StripView {
        bool has_source = false;
        std::uint32_t source_rate = 0;
        bool primed = false;
        double ratio = 1.0;
        double drift = 0.0;
        double phase = 0.0;
        float trim = 1.0f;
        float master = 0.0f;
        float on_air = 0.0f;
        float cue = 0.0f;
        float pan = 0.0f;
    };
    StripView strip(std::size_t strip) const noexcept;

  private:
    friend struct Inputs;

    struct Frame {
        float left = 0.0f;
        float right = 0.0f;
    };
    struct StripState {
        explicit StripState(GarbageProducer returns);

        fxchain::FxChain chain;
        StripSource source;
        double ratio = 1.0;
        double phase = 0.0;
        std::array<Frame, 4> history{};
        double drift = 0.0;
        std::uint32_t source_rate = 0;
        bool primed = false;
        std::uint8_t eq_seen = 2;  // 2: bands not set yet, else the low-cut switch they have
        float eq_low_seen = 0.0f;
        float eq_mid_seen = 0.0f;
        float eq_high_seen = 0.0f;
        std::array<float, MAX_FRAMES> left{};
        std::array<float, MAX_FRAMES> right{};
        // Smoothed values and their one-pole coefficients.
        float trim = 1.0f;
        float master = 0.0f;
        float on_air = 0.0f;
        float cue = 0.0f;
        float pan = 0.0f;
        float coefficient = 0.0f;
        render::Equalizer equalizer;
    };

    InputsSource(std::array<GarbageProducer, STRIPS> returns, std::shared_ptr<InputsStatus> status,
                 RingConsumer<InputsCommand> commands, RingProducer<StripSource> garbage);

    void apply_commands() noexcept;
    void apply(InputsCommand& command) noexcept;
    void discard(StripSource end) noexcept;
    void send_held() noexcept;
    void read_source(StripState& strip, StripStatus& status, std::size_t n) noexcept;
    void set_bands(StripState& strip, const StripStatus& status) noexcept;
    void mix(std::size_t k, StripState& strip, StripStatus& status, SourceBlock& block,
             std::size_t n) noexcept;

    std::vector<StripState> strips_;
    std::shared_ptr<InputsStatus> status_;
    RingConsumer<InputsCommand> commands_;
    RingProducer<StripSource> garbage_;
    // A ring end the full garbage ring did not take; offered again at every
    // render. While it waits, source commands wait too, so that the audio
    // side never has to let go of an end itself.
    StripSource held_;
    std::uint64_t frames_ = 0;
    std::uint32_t sample_rate_ = 0;
};

struct Inputs {
    // Makes the shared records with their start values, the command ring
    // (256), the garbage ring (32) and eight strips, each with a chain and an
    // equalizer for 48,000 Hz and a return ring whose consumer end goes to
    // the handle. The source is not prepared yet.
    static std::pair<InputsHandle, std::unique_ptr<InputsSource>> create();
};

}  // namespace ks_engine::inputs
