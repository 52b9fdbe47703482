#pragma once
// The DJ mixer as the application holds it on the UI thread: what it knows
// of each deck, the shared controls, the producer end of the command ring,
// the consumer end of the garbage ring and, until the application hands it
// to the audio engine, the mixer source itself.
//
// Everything that can allocate, block or fail happens here: decoders are
// opened, pools reset, readers asked to decode, interpolation tables built;
// the audio side only consumes what is prepared.

#include "core/clock_in.hpp"
#include "dj/deck/deck.hpp"
#include "dj/dj_shared.hpp"
#include "dj/source/source.hpp"
#include "engine/player/reader.hpp"
#include "engine/rt/pool.hpp"
#include "engine/rt/ring.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ks_dj {

// The UI's record of what a deck holds.
struct DeckSlot {
    enum class State : std::uint8_t { Empty, LoadedUnknown, LoadedKnown };
    State state = State::Empty;
    std::uint64_t frame_count = 0;
    std::filesystem::path path;
    std::uint64_t load_id = 0;
    std::uint8_t pool = 0;
    std::uint64_t streams = 0;  // 0 for a plain track, else the stem files used
    std::uint32_t sample_rate = 0;
    std::uint32_t generation = 0;
    std::optional<ks_engine::reader::SpawnedReader> reader;
    ks_engine::pool::PoolSet pools;  // three track pools, five stem pools
    // Track pools whose memory went back since they last served a load.
    std::array<bool, ks_engine::pool::TRACK_POOLS> trimmed{};
};

class DjEngine {
  public:
    static constexpr std::uint64_t COMMAND_SLOTS = 1024;

    struct Options {
        // The stretcher of each output rate; Rubber Band when empty.
        deck::StretcherFactory stretchers;
        // The MIDI clock the EXT mode follows; the process-wide one when null.
        const ks_core::clock_in::ClockIn* external_clock = nullptr;
        // Whether each deck starts its reader thread (tests of the pools
        // alone fill them themselves).
        bool readers = true;
        // Called from the thread that built scratch tables a deck waits for
        // (the window's repaint, so that the next frame hands them over).
        std::function<void()> tables_built;
    };

    // Builds the engine whole. Called once at start.
    static std::unique_ptr<DjEngine> start(Options options);
    static std::unique_ptr<DjEngine> start() { return start(Options{}); }

    ~DjEngine();
    DjEngine(const DjEngine&) = delete;
    DjEngine& operator=(const DjEngine&) = delete;

    // The mixer source, once, for the audio engine.
    std::unique_ptr<source::DjMixerSource> take_source();

    // The audio output's sample rate; once the decks are in use
    // (prepare_decks), their scratch banks and repeat buffers follow it.
    void set_output_rate(std::uint32_t rate);
    // The DJ mode is on or a deck is loaded: the scratch banks (about 5.5 MB
    // each) of the two common source rates at the output rate are built in
    // the background, and each channel strip is sent its beat-repeat buffer
    // (1.5 MB), once per output rate; none of them before.
    void prepare_decks();
    std::uint32_t output_rate() const { return output_rate_; }

    // Loads a track (or the first six of its stem files) into a deck; the
    // load id or the error to show.
    std::expected<std::uint64_t, std::string> load(std::size_t deck,
                                                   const std::filesystem::path& path,
                                                   std::span<const std::filesystem::path> stems,
                                                   double start_s, float gain_db);
    void play(std::size_t deck);
    void seek(std::size_t deck, double seconds);
    void set_loop(std::size_t deck, double start_s, double end_s);
    void set_tempo_map(std::size_t deck, SharedTempoMap map);
    void set_jog_touch(std::size_t deck, bool touched);
    // Sends any command. One the ring has no room for is held and sent
    // again at the next frame (collect_garbage), and later ones wait behind
    // it; false only when even the held commands are past their limit and
    // it was dropped.
    bool push(DjCommand command);
    // Commands waiting for room in the ring (for tests).
    std::size_t commands_held() const { return held_.size(); }

    DjStatus deck_status(std::size_t deck) const;

    // Once a frame: sends the commands held for want of room, drops what
    // came back, lets go of tempo maps no deck holds, resets the stretchers
    // the decks used.
    void collect_garbage();

    const std::array<DeckSlot, DECKS>& slots() const { return slots_; }
    const std::shared_ptr<DjShared>& shared() const { return shared_; }
    std::size_t tempo_maps_held() const { return tempo_maps_.size(); }
    // Times the scratch-table thread was started (for tests).
    std::size_t scratch_table_runs() const { return scratch_runs_; }
    // Whether deck `deck`'s load waits for its scratch bank (for tests).
    bool scratch_bank_pending(std::size_t deck) const {
        return deck < DECKS && pending_banks_[deck].has_value();
    }

  private:
    DjEngine() = default;
    std::shared_ptr<const RateTables> tables_for(std::uint32_t source_rate);
    std::uint64_t known_frames(std::size_t deck) const;
    void wake(std::size_t deck);
    void trim_pools(std::size_t deck);
    bool hold(DjCommand command);
    void send_held();
    // Builds the banks of `pairs` (source rate, output rate) on a thread of
    // their own; false when no thread could start.
    bool build_banks(std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs);
    // Hands each deck the scratch bank its load waited for, once built.
    void hand_scratch_banks();
    // Sends each strip that has none for the output rate its repeat buffer.
    void send_repeat_buffers();

    std::unique_ptr<source::DjMixerSource> source_;
    std::array<DeckSlot, DECKS> slots_;
    std::vector<SharedTempoMap> tempo_maps_;
    std::shared_ptr<DjShared> shared_;
    source::CommandProducer commands_;
    // Commands the ring refused, oldest first; at most HELD_LIMIT.
    static constexpr std::size_t HELD_LIMIT = 512;
    std::deque<DjCommand> held_;
    ks_engine::GarbageConsumer garbage_;
    std::unordered_map<std::uint64_t, std::shared_ptr<const RateTables>> rate_tables_;
    std::uint64_t load_counter_ = 0;
    std::uint32_t output_rate_ = 48000;
    std::uint32_t prepared_rate_ = 0;
    std::array<deck::StretcherKeeper, DECKS> keepers_;
    struct TableThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<TableThread> table_threads_;
    std::size_t scratch_runs_ = 0;
    bool scratch_wanted_ = false;
    std::function<void()> tables_built_;
    // The rate pairs whose banks a thread was started for.
    std::vector<std::uint64_t> banks_asked_;
    struct PendingBank {
        std::uint64_t load_id = 0;
        std::uint32_t source_rate = 0;
        std::uint32_t output_rate = 0;
    };
    std::array<std::optional<PendingBank>, DECKS> pending_banks_{};
    // The output rate each strip's repeat buffer was sent for (0: none).
    std::array<std::uint32_t, DECKS> repeat_rates_{};
};

}  // namespace ks_dj
