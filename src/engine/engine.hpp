#pragma once
// The audio engine as the application holds it: the engine thread
// "ks-engine" with its commands and events, the track slots it loads files
// into, and the handle through which the application talks to it.

#include "core/settings/records/audio_settings.hpp"
#include "engine/dsp/fxchain.hpp"
#include "engine/dsp/setting_error.hpp"
#include "engine/engine_source.hpp"
#include "engine/output/device.hpp"
#include "engine/output/fault.hpp"
#include "engine/output/keeper.hpp"
#include "engine/output/null_output.hpp"
#include "engine/player/reader.hpp"
#include "engine/rt/channel.hpp"
#include "engine/rt/pool.hpp"
#include "engine/rt/rt_command.hpp"
#include "engine/rt/shared.hpp"
#include "platform/threads/thread_set.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace ks_engine::parts {
class Parts;
}
namespace ks_engine::render {
struct OutputView;
class Renderer;
}

namespace ks_engine::engine {

struct Engine;
using Path = std::filesystem::path;
using Wake = std::shared_ptr<std::function<void()>>;

// Output modes of Engine::start: 2 opens real devices; 1 renders to the
// paced null output; 0 to the unpaced null output (tests).
inline constexpr std::uint8_t OUTPUT_DEVICES = 2;
inline constexpr std::uint8_t OUTPUT_NULL = 1;
inline constexpr std::uint8_t OUTPUT_NULL_UNPACED = 0;
inline constexpr std::uint32_t NULL_OUTPUT_RATE = 48000;

// What the application asks of the engine thread.
struct EngineCommand {
    struct Play {  // 0
        std::uint8_t play = 1;
        double start = 0.0;  // seconds
        Path path;
        std::vector<Path> stems;
        std::uint64_t id = 0;
    };
    struct Next {  // 1
        std::optional<Path> path;
        std::vector<Path> stems;  // not used: the next track plays without stems
        std::uint64_t id = 0;
    };
    struct Resume {};      // 2
    struct Pause {};       // 3
    struct TogglePlay {};  // 4
    struct Stop {};        // 5
    struct Seek {
        double seconds = 0.0;  // 6
    };
    struct SeekBy {
        double seconds = 0.0;  // 7
    };
    struct MasterVolume {
        float db = 0.0f;  // 8
    };
    struct RadioVolume {
        float db = 0.0f;  // 9
    };
    struct Level {
        float db = 0.0f;  // 10
    };
    struct Headphones {  // 11
        float db = 0.0f;
        float cue_mix = 0.0f;
    };
    struct Preview {  // 12
        float gain_db = 0.0f;
        double start = 0.0;
        Path path;
    };
    struct PreviewPlay {};   // 13
    struct PreviewPause {};  // 14
    struct PreviewStop {};   // 15
    struct PreviewSeek {
        double seconds = 0.0;  // 16
    };
    struct SourceGain {  // 17
        float db = 0.0f;
        std::uint64_t id = 0;
    };
    // 18, 19, 20: the player channel's settings, as the renderer takes
    // them; one the channel would refuse is reported and not sent.
    using Filter = RtCommand::Filter;
    using Dynamics = RtCommand::Dynamics;
    using Equalizer = RtCommand::Equalizer;
    // The commands below travel on to the audio thread unchanged.
    using StopAtEnd = RtCommand::StopAtEnd;  // 21
    struct Output {
        ks_core::settings::AudioSettings settings;  // 22
    };
    struct SetLoop {  // 23
        double start = 0.0;
        double end = 0.0;
    };
    struct LoopFromPlayhead {
        double length = 0.0;  // 24
    };
    struct MoveLoop {
        double delta = 0.0;  // 25
    };
    using ExitLoop = RtCommand::ExitLoop;            // 26
    using ChainSlot = RtCommand::ChainSlot;          // 27
    using ChainBypass = RtCommand::ChainBypass;      // 28
    using ChainOrder = RtCommand::ChainOrder;        // 29
    using TempoGrid = RtCommand::TempoGrid;          // 30
    using TimeSignature = RtCommand::TimeSignature;  // 31
    using StemGains = RtCommand::StemGains;          // 32
    using Rate = RtCommand::Rate;                    // 33
    using KeyLock = RtCommand::KeyLock;              // 34
    struct DjSource {
        std::unique_ptr<EngineSource> source;  // 35
    };
    struct InputsSource {
        std::unique_ptr<EngineSource> source;  // 36
    };

    using Value = std::variant<Play, Next, Resume, Pause, TogglePlay, Stop, Seek, SeekBy,
                               MasterVolume, RadioVolume, Level, Headphones, Preview, PreviewPlay,
                               PreviewPause, PreviewStop, PreviewSeek, SourceGain, Filter, Dynamics,
                               Equalizer, StopAtEnd, Output, SetLoop, LoopFromPlayhead, MoveLoop,
                               ExitLoop, ChainSlot, ChainBypass, ChainOrder, TempoGrid,
                               TimeSignature, StemGains, Rate, KeyLock, DjSource, InputsSource>;
    Value value;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> EngineCommand(T&& command)
        : value(std::forward<T>(command)) {}  // NOLINT: implicit on purpose
    EngineCommand(EngineCommand&&) noexcept = default;
    EngineCommand& operator=(EngineCommand&&) noexcept = default;

    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
};

// What the engine tells the application.
struct EngineEvent {
    struct Started {
        std::uint64_t id = 0;  // 0
    };
    struct Advanced {
        std::uint64_t id = 0;  // 1
    };
    struct Ended {
        std::uint64_t id = 0;  // 2
    };
    struct CannotPlay {  // 3
        std::uint64_t id = 0;
        std::string reason;
        // The file (or a folder on its path) does not exist, as opening it
        // found: the application marks the track missing without looking
        // at the disk itself.
        bool missing = false;
    };
    struct OutputOpened {  // 4
        std::uint32_t sample_rate = 0;
        std::string description;
        // The default device, or no device, plays in place of the chosen
        // output, which the engine tries again until it answers.
        bool stand_in = false;
    };
    struct Notice {
        std::string text;  // 5
    };
    // 6: a player setting the channel would refuse (a number that is not
    // finite, an unknown kind) was not sent; `text` is the refusal, for the
    // user ("Filter cutoff is not a usable number.").
    struct SettingRefused {
        std::string text;
    };
    // 7: the renderer's command ring was full: commands wait on the engine
    // thread, in order, until the renderer has taken enough (`waiting` then).
    // Sent when the first command has to wait.
    struct RtQueueFull {
        std::uint64_t waiting = 0;
    };
    // 8: a thread of the engine ("ks-engine", "ks-reader") stopped on a
    // failure; `reason` is what failed.
    struct ThreadStopped {
        std::string thread;
        std::string reason;
    };
    // 9: a Play's stems could not be played (a stem that cannot be decoded,
    // stems of different sample rates); the track's own file plays in their
    // place, and the track is none the worse for it.
    struct StemsCannotPlay {
        std::uint64_t id = 0;
        std::string reason;
        bool missing = false;  // a stem's file does not exist
    };
    using Value = std::variant<Started, Advanced, Ended, CannotPlay, OutputOpened, Notice,
                               SettingRefused, RtQueueFull, ThreadStopped, StemsCannotPlay>;
    Value value;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> EngineEvent(T&& event)
        : value(std::forward<T>(event)) {}  // NOLINT: implicit on purpose

    std::uint32_t tag() const { return static_cast<std::uint32_t>(value.index()); }
};

struct PreviewStatus {
    std::optional<double> length;  // seconds
    double position = 0.0;         // seconds
    bool loaded = false;
    bool playing = false;
};

// One of the player's three track slots, when it holds a track.
struct TrackSlot {
    std::optional<std::uint64_t> length;  // frames, when the decoder knows it
    Path path;
    std::vector<Path> stems;
    std::uint64_t source_id = 0;
    std::array<std::uint32_t, 5> stem_streams{};
    std::uint64_t load_id = 0;
    double start = 0.0;
    std::uint32_t rate = 0;
    std::uint32_t stream = 0;
    std::uint8_t stem_count = 0;
    float gain = 1.0f;
    bool reported = false;
};

// The loaded preview.
struct LoadedPreview {
    std::uint8_t slot = 0;
    std::uint32_t stream = 0;
    std::uint32_t rate = 0;
    std::uint64_t id = 0;
};

// A multi-channel driver's answer to a query: its details (none when it
// does not answer) and its input channel count.
struct DriverReply {
    std::optional<output::DriverDetails> details;
    std::optional<std::uint16_t> count;
};
struct DriverQuery {
    std::string name;
    Sender<DriverReply> reply;
};

// What the engine thread receives from the handle, in order.
using Inbound = std::variant<EngineCommand, DriverQuery>;

// Linear gain of a level in dB: 0 at or below -60 dB.
float level_gain(float db);

// What a test may put in place of the real thing: hooks around every block
// the null output renders (the first is handed the renderer, on the output's
// thread), the device hosts (made on first use when empty), and the clock
// and sleep of the output's recovery.
struct EngineOptions {
    std::function<void(render::Renderer&)> before_block;
    std::function<void(const render::OutputView&)> after_block;
    std::shared_ptr<ks_platform::audio::Host> shared_host;
    std::shared_ptr<ks_platform::audio::Host> multi_host;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Starts the build of a rate pair's scratch bank away from the engine's
    // thread (`interp::shared_sinc_bank`), false when it cannot; the engine
    // looks for the built bank in its turns. Empty: a thread of its own.
    std::function<bool(std::uint32_t source_rate, std::uint32_t output_rate)> build_scratch_bank;
    // How long the close of a device output is waited for (output::CLOSE_LIMIT).
    std::chrono::milliseconds output_close_limit = output::CLOSE_LIMIT;
};

// The engine thread's state; only that thread touches it.
class EngineState {
  public:
    struct Setup {
        std::uint8_t output_mode = OUTPUT_NULL;
        ks_core::settings::AudioSettings audio;
        ks_core::settings::PlaybackSettings playback;
        Wake wake;
        std::shared_ptr<shared::Shared> shared;
        pool::PoolSet pools;
        Sender<reader::ReaderRequest> reader;
        std::thread reader_thread;
        reader::ReaderSet preview_set;
        Sender<reader::ReaderRequest> preview_reader;
        std::thread preview_thread;
        Sender<EngineEvent> events;
        EngineOptions options;
    };
    explicit EngineState(Setup setup);
    ~EngineState();
    EngineState(EngineState&&) = delete;

    // Commands (Parts of the engine thread's loop).
    void apply(EngineCommand command);
    void play(EngineCommand::Play command);
    void stage_next(EngineCommand::Next command);
    void preview(EngineCommand::Preview command);
    std::optional<TrackVoice> prepare_source(std::size_t slot);

    // The loop's steps.
    void poll();
    // The rest of poll once the renderer's reports are taken from its ring:
    // the reports, the release of slots and a deferred next.
    void handle_render_events(const std::vector<RenderEvent>& events);
    void drain_returns();
    // Sends the audio side the scratch banks built since their loads went
    // there without one.
    void hand_scratch_banks();
    void publish_lengths();
    void check_empty_files();
    void open_output_with_tries();
    // One opening of these output settings (the null output in the test
    // modes), installed on success.
    std::expected<std::string, output::OutputError> open_output(
        const ks_core::settings::AudioSettings& audio);
    void close_output();
    // The loop's turn for the output: a waiting fault, the return to a
    // chosen driver, the check that the device still calls back.
    void keep_output();
    void recover_output(output::OutputFault fault);
    void replay_state(const std::string& description);
    void answer(DriverQuery query);
    // Hands a command to the renderer; one that finds the ring full waits
    // on this thread (and every later one behind it) for flush_rt.
    void push_rt(RtCommand command);
    // Moves the waiting commands into the ring as far as it has room.
    void flush_rt();
    std::size_t rt_waiting() const { return rt_waiting_.size(); }
    void send_event(EngineEvent event);

    bool playing() const { return playing_; }
    bool shared_playing() const { return shared_->playing.load(); }
    bool has_output() const { return output_.has_value(); }
    bool device_open() const { return output_ && output_->device; }

    // For tests.
    std::optional<std::uint64_t> current() const { return current_; }
    std::optional<std::uint64_t> next() const { return next_; }
    std::optional<std::uint64_t> pending() const { return pending_; }
    const std::array<std::optional<TrackSlot>, 3>& slots() const { return slots_; }
    const std::shared_ptr<shared::Shared>& preview_shared() const { return preview_set_.shared; }

  private:
    struct OpenOutput {
        null_output::NullOutput null;
        std::optional<output::DeviceOutput> device;
        // Kept so that the player chain can be taken back once the output
        // has stopped.
        std::shared_ptr<render::Renderer> renderer;
        RtProducer rt;
        EventConsumer events;
        GarbageConsumer returns;
        std::uint32_t rate = 0;
    };
    std::optional<std::size_t> slot_of(std::uint64_t load_id) const;
    std::optional<std::size_t> current_slot() const;
    void publish_length(std::size_t slot);
    std::size_t choose_play_slot();
    void seek_to(double seconds);
    // Play after the track reached its end starts it from the top.
    void restart_if_ended();
    // A seek for the pending track, made when the audio side starts it.
    void defer_seek(std::size_t slot, double seconds);
    // The track a Play loaded that the audio side has not started yet.
    std::optional<std::size_t> pending_slot() const;
    std::optional<double> limit_frame(std::size_t slot, double frame) const;
    std::shared_ptr<const interp::SincTable> table_for(std::uint32_t source_rate);
    // The scratch bank of a load at the output's rate when it has been computed; else
    // none, and the bank's build is started for hand_scratch_banks to send.
    std::shared_ptr<const interp::SincBank> scratch_bank_for(const TrackSlot& slot);
    bool start_bank_build(std::uint32_t source_rate, std::uint32_t output_rate);
    std::string open_null_output(bool paced);
    // Readies the engine sources for an output at `rate` (step by step as
    // every open does) and makes its renderer with fresh rings.
    struct Made {
        std::shared_ptr<render::Renderer> renderer;
        RtProducer rt;
        EventConsumer events;
        GarbageConsumer returns;
    };
    Made make_renderer(std::uint32_t rate, const std::array<std::uint8_t, 6>& routing);
    void install(Made made, null_output::NullOutput null,
                 std::optional<output::DeviceOutput> device, std::uint32_t rate,
                 const std::array<std::uint8_t, 6>& routing);
    output::OutputHosts hosts();
    void forget_preview();
    // A player setting the channel refused: logged and told.
    void refuse(const dsp::SettingError& error);
    // What an effect-chain command does to the chain the engine holds while
    // no renderer has it; any other command is dropped.
    void hold_chain_command(RtCommand& command);

    std::uint8_t output_mode_;
    ks_core::settings::AudioSettings audio_;
    Wake wake_;
    std::shared_ptr<shared::Shared> shared_;
    pool::PoolSet pools_;
    Sender<reader::ReaderRequest> reader_;
    std::thread reader_thread_;
    reader::ReaderSet preview_set_;
    Sender<reader::ReaderRequest> preview_reader_;
    std::thread preview_thread_;
    Sender<EngineEvent> events_;
    std::function<void(render::Renderer&)> before_block_;
    std::function<void(const render::OutputView&)> after_block_;
    std::shared_ptr<output::FaultQueue> faults_;
    std::shared_ptr<ks_platform::audio::Host> shared_host_;
    std::shared_ptr<ks_platform::audio::Host> multi_host_;
    std::unique_ptr<output::OutputKeeper> keeper_;
    std::chrono::milliseconds close_limit_ = output::CLOSE_LIMIT;
    // The player's effect chain between an output that stopped and the
    // next one.
    std::array<fxchain::FxChain::HeldSlot, fxchain::SLOTS> held_chain_;

    std::optional<OpenOutput> output_;
    // Commands for the renderer that found its ring full, oldest first.
    std::deque<RtCommand> rt_waiting_;
    std::optional<std::uint64_t> current_;
    std::optional<std::uint64_t> next_;
    std::optional<std::uint64_t> pending_;
    // A seek asked for while the pending track was still being loaded, in
    // seconds into that track: made once the audio side starts it.
    std::optional<double> deferred_seek_;
    std::optional<LoadedPreview> preview_;
    std::uint64_t preview_ids_ = 1;
    std::array<std::optional<TrackSlot>, 3> slots_;
    std::optional<EngineCommand::Next> deferred_next_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const interp::SincTable>>
        tables_;
    // Loads sent without their scratch bank, and the rate pairs whose build
    // was started.
    struct PendingBank {
        std::uint64_t load_id = 0;
        std::uint32_t source_rate = 0;
        std::uint32_t output_rate = 0;
    };
    std::vector<PendingBank> pending_banks_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> banks_asked_;
    std::function<bool(std::uint32_t, std::uint32_t)> build_scratch_bank_;
    ks_platform::threads::ThreadSet bank_threads_;
    std::uint64_t load_ids_ = 1;
    float headphones_db_ = 0.0f;
    float cue_mix_ = 0.0f;
    double tempo_ = 0.0;
    double first_beat_ = 0.0;
    std::array<float, 6> stem_gains_{1, 1, 1, 1, 1, 1};
    double rate_ = 1.0;
    EngineCommand::Filter filter_;
    EngineCommand::Dynamics dynamics_;
    EngineCommand::Equalizer eq_;
    std::uint32_t output_rate_ = NULL_OUTPUT_RATE;
    float master_db_ = 0.0f;
    float radio_db_ = 0.0f;
    float level_db_ = 0.0f;
    std::array<std::uint8_t, 6> routing_{};
    std::uint8_t beats_ = 4;
    std::uint8_t note_ = 4;
    bool playing_ = false;
    // The track that plays reached its end and nothing moved it since: play
    // starts it again from the top instead of ending it at once.
    bool at_end_ = false;
    bool key_lock_ = false;
    bool stop_at_end_ = false;
};

// The thread's loop: returns when the command channel is closed.
void run(EngineState& state, Receiver<Inbound>& inbound);

}  // namespace ks_engine::engine

namespace ks_engine {

// The application's hold on the engine. Dropping it shuts the engine down.
class EngineHandle {
  public:
    EngineHandle(EngineHandle&&) noexcept = default;
    EngineHandle& operator=(EngineHandle&&) noexcept = delete;
    ~EngineHandle();

    // Never blocks; dropped without a word when the engine is gone.
    void send(engine::EngineCommand command);
    // Every waiting event, in the order sent; never blocks.
    std::vector<engine::EngineEvent> drain_events();

    void set_machines_source(std::unique_ptr<EngineSource> source);
    void set_parts_source(std::shared_ptr<parts::Parts> parts);
    void set_guest_tap(unsigned k, std::optional<shared::TapProducer> ring);
    void set_air_tap(std::optional<shared::TapProducer> ring);
    void set_listen_source(std::optional<shared::TapConsumer> ring);
    void set_device_inputs(std::optional<DeviceInputs> inputs);
    engine::PreviewStatus player_position() const;
    std::optional<engine::DriverReply> query_driver(const std::string& name);
    // The same question without waiting: the answer comes on the receiver
    // (none when the engine is gone), which another thread may wait on.
    std::optional<Receiver<engine::DriverReply>> ask_driver(const std::string& name);

    const std::shared_ptr<shared::Shared>& shared() const { return shared_; }
    const reader::ReaderSet& preview_set() const { return preview_set_; }

  private:
    friend struct engine::Engine;
    EngineHandle() = default;
    Sender<engine::Inbound> queries_;
    Sender<engine::Inbound> commands_;
    Receiver<engine::EngineEvent> events_;
    std::shared_ptr<shared::Shared> shared_;
    reader::ReaderSet preview_set_;
    std::thread thread_;
};

namespace engine {

struct Engine {
    // Starts the engine thread (and the two reader threads). Failing to
    // create a thread ends the program.
    static EngineHandle start(std::uint8_t output_mode, ks_core::settings::AudioSettings audio,
                              const ks_core::settings::PlaybackSettings& playback,
                              std::function<void()> wake);
    // The same with hooks around every block of the null output (tests).
    static EngineHandle start_observed(std::uint8_t output_mode,
                                       ks_core::settings::AudioSettings audio,
                                       const ks_core::settings::PlaybackSettings& playback,
                                       std::function<void()> wake,
                                       std::function<void()> before_block,
                                       std::function<void(const render::OutputView&)> after_block);
    static EngineHandle start_default(std::uint8_t output_mode, std::function<void()> wake);
    using Options = EngineOptions;
    static EngineHandle start_with(std::uint8_t output_mode, ks_core::settings::AudioSettings audio,
                                   const ks_core::settings::PlaybackSettings& playback,
                                   std::function<void()> wake, Options options);
    // Output mode 1 when KS_DEV_NULL_ENGINE is set (and not empty), else 2.
    static std::uint8_t output_mode_from_environment();
};

}  // namespace engine
}  // namespace ks_engine
