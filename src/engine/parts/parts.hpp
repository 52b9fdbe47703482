#pragma once
// The MIDI parts player: up to eight lanes, each an instrument plus effects
// in an effect chain, played from the notes of the current track's parts
// (at the player's position) and from live MIDI input. The UI side holds a
// PartsHandle; the audio side is a Parts that the render graph runs once a
// block after the engine has installed it for the output's rate.

#include "control/note_feed.hpp"
#include "engine/dsp/fxchain.hpp"
#include "engine/rt/ring.hpp"
#include "plugins/processor.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace ks_engine::parts {

inline constexpr std::size_t LANES = 8;
inline constexpr std::size_t MAX_FRAMES = fxchain::MAX_FRAMES;
inline constexpr std::size_t MAX_EVENTS = 512;
inline constexpr std::size_t MAX_LIVE = 256;
inline constexpr std::uint64_t COMMAND_SLOTS = 256;
inline constexpr std::uint64_t SET_SLOT_ROOM = 10;
inline constexpr float PORT_NONE = 0.0f;
inline constexpr float PORT_ANY = 254.0f;

// What the UI and the audio side share of one lane; every field is read and
// written atomically.
struct LaneShared {
    std::atomic<float> peak_left{0.0f};
    std::atomic<float> peak_right{0.0f};
    std::atomic<float> input_port{PORT_NONE};  // 0 none, 254 any, else a port number
    std::atomic<float> input_channel{0.0f};    // 0 any, 1 ... 16
    std::atomic<float> volume{1.0f};           // used clamped to 0 ... 4
};
using LanesShared = std::array<LaneShared, LANES>;

// One note of a part.
struct PartEvent {
    double time = 0.0;  // seconds of track time
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;  // 0: note off
};

// The notes of one part, sorted by time; immutable while shared.
struct PartEvents {
    std::vector<PartEvent> events;
};
using PartPtr = std::shared_ptr<const PartEvents>;

struct SetParts {
    std::int64_t track_id = -1;
    std::array<PartPtr, LANES> parts{};
};
struct SetSlot {
    std::uint64_t lane = 0;
    std::uint64_t slot = 0;
    fxchain::ProcessorPtr processor;
};
struct SetBypass {
    std::uint64_t lane = 0;
    std::uint64_t slot = 0;
    bool bypass = false;
};
struct SetOrder {
    std::uint64_t lane = 0;
    std::array<std::uint8_t, fxchain::SLOTS> order{};
};
// std::monostate marks an empty item: draining stops at it.
using PartsCommand = std::variant<SetParts, SetSlot, SetBypass, SetOrder, std::monostate>;

// 16 channels x 128 notes as bits.
class NoteSet {
  public:
    void set(std::uint8_t channel, std::uint8_t note, bool on) noexcept {
        const std::uint64_t bit = std::uint64_t{1} << (note & 63);
        std::uint64_t& word = words_[(channel & 15) * 2 + ((note & 127) >> 6)];
        word = on ? (word | bit) : (word & ~bit);
        maybe_held_ = maybe_held_ || on;
    }
    bool test(std::uint8_t channel, std::uint8_t note) const noexcept {
        return (words_[(channel & 15) * 2 + ((note & 127) >> 6)] >> (note & 63)) & 1u;
    }
    bool empty() const noexcept {
        for (std::uint64_t w : words_)
            if (w != 0) return false;
        return true;
    }
    // False only when the set is empty and a release of it adds nothing.
    bool maybe_held() const noexcept { return maybe_held_; }
    void clear() noexcept {
        words_.fill(0);
        maybe_held_ = false;
    }

  private:
    friend struct EventList;
    // False while no note was set since the last clear or release: every
    // word is 0 (a set that held nothing spares a look at them).
    bool maybe_held_ = false;
    std::array<std::uint64_t, 32> words_{};
};

// A lane's note events of the current block (up to 512).
struct EventList {
    std::array<ks_plugins::NoteEvent, MAX_EVENTS> events{};
    std::size_t count = 0;

    void add(std::uint32_t frame, std::uint8_t channel, std::uint8_t note,
             std::uint8_t velocity) noexcept {
        if (count < MAX_EVENTS) events[count++] = {frame, channel, note, velocity};
    }
    // A note-off at `frame` for every note of `held`, channel by channel and
    // by rising note, clearing each (also when the list is full).
    void release(NoteSet& held, std::uint32_t frame) noexcept;
    std::span<const ks_plugins::NoteEvent> view() const noexcept { return {events.data(), count}; }
};

class Parts;

// The UI side.
class PartsHandle {
  public:
    // UI thread. Queues a command; when the queue is full it is dropped here
    // (with what it carries), a warning is logged and false is returned.
    bool push(PartsCommand command);
    // UI thread, once a frame: drops what the lanes handed back and the sent
    // parts only this handle still holds.
    void collect_garbage();

    LaneShared& lane(std::size_t i) { return (*lanes_)[i]; }
    std::size_t sent_parts() const { return sent_.size(); }

  private:
    friend std::pair<PartsHandle, std::shared_ptr<Parts>> make_parts(ks_control::midi::NoteFeed&);
    std::array<GarbageConsumer, LANES> returns_;
    SentObjects sent_;
    std::shared_ptr<LanesShared> lanes_;
    RingProducer<PartsCommand> commands_;
};

// The audio side.
class Parts {
  public:
    // Not on the audio thread. Takes the output's rate when it differs from
    // the one the player was made for: every lane's chain is reset to it and
    // its processors are seated again where they were (a lane keeps its
    // effects across a rate change), the gain smoothing is set for 20 ms,
    // held part notes are cleared and the last position forgotten.
    void install(std::uint32_t sample_rate);

    std::uint32_t sample_rate() const noexcept { return rate_; }
    std::int64_t track_id() const noexcept { return track_id_; }
    const fxchain::FxChain& chain(std::size_t lane) const noexcept { return lanes_[lane].chain; }
    const NoteSet& part_held(std::size_t lane) const noexcept { return lanes_[lane].part_held; }
    const NoteSet& live_held(std::size_t lane) const noexcept { return lanes_[lane].live_held; }
    // Audio thread: no lane holds a processor that can sound. An instrument
    // can sound without a note from us (played from its own editor), so a
    // lane holding one keeps the output from resting.
    bool lanes_idle() const noexcept {
        if (quiet_) return true;
        for (const Lane& lane : lanes_)
            if (!lane.chain.is_idle()) return false;
        return true;
    }
    // The note events lane `lane` was given in the last block.
    std::span<const ks_plugins::NoteEvent> last_events(std::size_t lane) const noexcept {
        return lanes_[lane].events.view();
    }

    // Audio thread, once a render block (at most 2048 frames). `positions`
    // holds the player's position in seconds for every frame (NaN where it
    // is not playing); `track_id` is the player's track, negative when none.
    // The lanes are added into `left` and `right`.
    void render(std::int64_t track_id, std::span<const double> positions, std::size_t frames,
                float* left, float* right, const ks_plugins::Transport& transport) noexcept;

    ~Parts();
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

  private:
    friend std::pair<PartsHandle, std::shared_ptr<Parts>> make_parts(ks_control::midi::NoteFeed&);
    struct Lane {
        explicit Lane(GarbageProducer returns) : chain(48000.0f, std::move(returns)) {}
        fxchain::FxChain chain;
        std::array<float, MAX_FRAMES> left{};
        std::array<float, MAX_FRAMES> right{};
        NoteSet part_held;
        NoteSet live_held;
        EventList events;
        std::size_t next_event = 0;
        float gain = 1.0f;
        float coefficient = 1.0f;
    };
    Parts(ks_control::midi::NoteFeed& feed, std::array<GarbageProducer, LANES> returns,
          std::shared_ptr<LanesShared> shared, RingConsumer<PartsCommand> commands);

    void apply_commands() noexcept;
    void apply(PartsCommand& command) noexcept;
    void read_feed() noexcept;
    void live_input() noexcept;

    std::vector<Lane> lanes_;
    std::array<bool, MAX_FRAMES> jumps_{};
    std::array<ks_control::midi::FedNote, MAX_LIVE> live_{};
    std::size_t live_count_ = 0;
    std::shared_ptr<LanesShared> shared_;
    RingConsumer<PartsCommand> commands_;
    std::optional<PartsCommand> held_command_;  // a SetSlot waiting for return room
    std::array<PartPtr, LANES> parts_{};
    std::int64_t track_id_ = -1;
    double last_position_;
    ks_control::midi::NoteFeed* feed_;
    std::uint64_t feed_position_ = 0;
    std::uint32_t rate_ = 0;
    // Each lane's input routing as last seen.
    std::array<std::uint8_t, LANES> last_port_{};
    std::array<std::uint8_t, LANES> last_channel_{};
    // After the last block no lane holds a note or an event or has a chain
    // that runs: while no command, routing change or note comes and no part
    // plays, a block leaves every lane as it is and looks at none of them.
    bool quiet_ = false;
};

// A new parts player reading live notes from `feed` (the process-wide feed
// by default).
std::pair<PartsHandle, std::shared_ptr<Parts>> make_parts(
    ks_control::midi::NoteFeed& feed = ks_control::midi::note_feed());

// The render graph's call.
inline void render(Parts& parts, std::int64_t track_id, std::span<const double> positions,
                   std::size_t frames, float* left, float* right,
                   const ks_plugins::Transport& transport) noexcept {
    parts.render(track_id, positions, frames, left, right, transport);
}

}  // namespace ks_engine::parts
