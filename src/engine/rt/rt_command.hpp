#pragma once
// Real-time commands: what the engine thread sends to the renderer inside
// the output callback, one whole command per slot of a 256-slot ring, and
// the events the renderer sends back.

#include "engine/dsp/fxchain.hpp"
#include "engine/dsp/player_settings.hpp"
#include "engine/player/interp.hpp"
#include "engine/player/stretcher.hpp"
#include "engine/rt/ring.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace ks_engine::engine {

// What key lock needs: the stretcher, the audio side's ends of the rings its
// fresh and used ones travel on, its latencies and the pre-roll buffer. Made
// off the audio thread the first time key lock is switched on (a renderer
// made with it off has none) and handed over before the switch; the renderer
// takes every part by move, so nothing is freed on the audio thread.
struct KeyLockKit {
    std::unique_ptr<keylock::TimeStretcher> stretcher;  // none: nothing to hand over
    RingConsumer<std::unique_ptr<keylock::TimeStretcher>> fresh;
    RingProducer<std::unique_ptr<keylock::TimeStretcher>> used;
    std::uint64_t total_latency = 0;
    std::uint64_t output_latency = 0;
    std::uint64_t preroll = 0;
    std::vector<float> preroll_buf;
};

// A prepared track, as the engine builds it for the Track, Next and Preview
// commands. The renderer owns it from then on; the engine keeps its own
// references to the shared parts so that the renderer's release of them is
// never the last.
struct TrackVoice {
    std::shared_ptr<const interp::SincTable> table;        // source rate -> output rate
    std::uint8_t stream = 0;                               // which track pool (0 to 2)
    std::uint64_t id = 0;                                  // the engine's load id
    std::uint64_t source_id = 0;                           // the application's track id
    std::shared_ptr<const interp::SincBank> scratch_bank;  // optional, for scratching
    std::uint32_t generation = 0;                          // stream id of the file in its pool
    std::uint32_t source_rate = 44100;
    float gain = 1.0f;                                // linear, loudness normalisation
    std::array<std::uint32_t, 5> stem_generations{};  // stem k in stem pool k
    std::uint8_t stem_count = 0;                      // 0 to 5
};

struct RtCommand {
    // 0: the voice becomes the pending track, started once its audio is decoded.
    struct Track {
        double start = 0.0;  // source frames
        TrackVoice voice;
    };
    // 1: replaces the gapless successor; none clears it.
    struct Next {
        std::optional<TrackVoice> voice;
    };
    // 2
    struct Seek {
        double target = 0.0;
    };
    struct Play {};   // 3
    struct Pause {};  // 4 (brakes when the jog queue's brake time is above 0)
    struct Stop {};   // 5
    struct MasterGain {
        float gain = 1.0f;  // 6
    };
    struct LevelGain {
        float gain = 1.0f;  // 7
    };
    struct SourceGain {  // 8
        float gain = 1.0f;
        std::uint64_t track_id = 0;
    };
    // 9, 10, 11: the player channel's settings, checked by the engine
    // thread before they are sent.
    using Filter = render::FilterSetting;
    using Dynamics = render::Dynamics;
    using Equalizer = ks_core::settings::EqSettings;
    struct StopAtEnd {
        std::uint8_t flag = 0;  // 12
    };
    struct SetLoop {  // 13
        std::uint64_t track_id = 0;
        double start = 0.0;
        double end = 0.0;
    };
    struct LoopFromPlayhead {  // 14
        std::uint64_t track_id = 0;
        double length = 0.0;
    };
    struct MoveLoop {  // 15
        std::uint64_t track_id = 0;
        double delta = 0.0;
    };
    struct ExitLoop {};  // 16
    struct ChainSlot {   // 17
        std::uint64_t slot = 0;
        fxchain::ProcessorPtr processor;
    };
    struct ChainBypass {  // 18
        std::uint8_t bypass = 0;
        std::uint64_t slot = 0;
    };
    struct ChainOrder {  // 19
        std::array<std::uint8_t, 8> order{0, 1, 2, 3, 4, 5, 6, 7};
    };
    struct TempoGrid {            // 20
        double tempo = 0.0;       // beats per minute
        double first_beat = 0.0;  // seconds
    };
    struct TimeSignature {  // 21
        std::uint8_t beats_per_bar = 4;
        std::uint8_t note_value = 4;
    };
    struct StemGains {  // 22: main stream, then stems 1 to 5
        std::array<float, 6> gains{1, 1, 1, 1, 1, 1};
    };
    struct Rate {
        double rate = 1.0;  // 23
    };
    struct KeyLock {
        std::uint8_t flag = 0;  // 24
    };
    struct RadioGain {
        float gain = 1.0f;  // 25
    };
    struct Headphones {  // 26
        float gain = 1.0f;
        float cue_mix = 0.0f;
    };
    // 27: sub-command 0 load (voice, position), 1 play, 2 pause, 3 stop, 4 seek.
    struct Preview {
        std::uint32_t sub = 0;
        double position = 0.0;
        std::optional<TrackVoice> voice;
    };
    // 28: the renderer's key-lock parts, sent before the first KeyLock that
    // switches it on; a renderer that has its parts keeps them.
    struct KeyLockParts {
        KeyLockKit kit;
    };
    // 29: the scratch bank of a load that went to the audio side before its
    // bank was built; the voices of that load that have none take it. The
    // process keeps every bank it built, so letting go of one here frees
    // nothing.
    struct ScratchBank {
        std::uint64_t load_id = 0;
        std::shared_ptr<const interp::SincBank> bank;
    };

    using Value = std::variant<Track, Next, Seek, Play, Pause, Stop, MasterGain, LevelGain,
                               SourceGain, Filter, Dynamics, Equalizer, StopAtEnd, SetLoop,
                               LoopFromPlayhead, MoveLoop, ExitLoop, ChainSlot, ChainBypass,
                               ChainOrder, TempoGrid, TimeSignature, StemGains, Rate, KeyLock,
                               RadioGain, Headphones, Preview, KeyLockParts, ScratchBank>;

    Value value;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> RtCommand(T&& command)
        : value(std::forward<T>(command)) {}  // NOLINT: implicit on purpose
    RtCommand(RtCommand&&) noexcept = default;
    RtCommand& operator=(RtCommand&&) noexcept = default;

    // The command's tag (0 ... 29).
    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
};

// Slots of the command ring and the event ring.
inline constexpr std::uint64_t RT_RING_SLOTS = 256;
inline constexpr std::uint64_t EVENT_RING_SLOTS = 256;

// What the renderer reports to the engine thread.
enum class RenderEventKind : std::uint64_t {
    Started = 0,   // the pending track started; value = its load id
    Advanced = 1,  // the next track took over gaplessly; value = its load id
    Ended = 2,     // the current track ended and playback stopped; value = its load id
    Underrun = 3,  // a read found its audio not decoded yet (value unused)
};

struct RenderEvent {
    RenderEventKind kind = RenderEventKind::Started;
    std::uint64_t value = 0;
};

using RtProducer = RingProducer<RtCommand>;
using RtConsumer = RingConsumer<RtCommand>;
using EventProducer = RingProducer<RenderEvent>;
using EventConsumer = RingConsumer<RenderEvent>;

// The command ring of one output (256 slots).
inline std::pair<RtProducer, RtConsumer> make_rt_ring() {
    return SpscRing<RtCommand>::create(RT_RING_SLOTS);
}
// The event ring of one output (256 slots).
inline std::pair<EventProducer, EventConsumer> make_event_ring() {
    return SpscRing<RenderEvent>::create(EVENT_RING_SLOTS);
}

}  // namespace ks_engine::engine
