// Starting the engine, and the application's handle on it.

#include "engine/engine.hpp"

#include "core/logging.hpp"
#include "engine/parts/parts.hpp"
#include "engine/player/preview.hpp"
#include "engine/rt/rt_thread.hpp"

#include <cstdlib>

namespace ks_engine {

namespace {

const ks_core::logging::Logger& engine_log() {
    return ks_core::logging::module<"ks_engine::engine">();
}

// The engine cannot run without its threads: the failure to start one is
// logged and ends the program.
[[noreturn]] void fatal(const char* what) {
    engine_log().error("could not {}", what);
    // Abort runs no destructors, so threads already started are neither stopped nor joined on this
    // path.
    std::abort();
}

}  // namespace

namespace engine {

std::uint8_t Engine::output_mode_from_environment() {
    const char* value = std::getenv("KS_DEV_NULL_ENGINE");
    // Only emptiness is tested, not the content: "0" selects the null output just as "1" does.
    return value != nullptr && *value != '\0' ? OUTPUT_NULL : OUTPUT_DEVICES;
}

EngineHandle Engine::start(std::uint8_t output_mode, ks_core::settings::AudioSettings audio,
                           const ks_core::settings::PlaybackSettings& playback,
                           std::function<void()> wake) {
    return start_observed(output_mode, std::move(audio), playback, std::move(wake), nullptr,
                          nullptr);
}

EngineHandle Engine::start_observed(std::uint8_t output_mode,
                                    ks_core::settings::AudioSettings audio,
                                    const ks_core::settings::PlaybackSettings& playback,
                                    std::function<void()> wake, std::function<void()> before_block,
                                    std::function<void(const render::OutputView&)> after_block) {
    Options options;
    // An empty hook must stay empty in the options. Wrapped in the lambda it would look set, and
    // calling it would throw std::bad_function_call.
    if (before_block)
        options.before_block = [before = std::move(before_block)](render::Renderer&) { before(); };
    options.after_block = std::move(after_block);
    return start_with(output_mode, std::move(audio), playback, std::move(wake), std::move(options));
}

EngineHandle Engine::start_with(std::uint8_t output_mode, ks_core::settings::AudioSettings audio,
                                const ks_core::settings::PlaybackSettings& playback,
                                std::function<void()> wake, Options options) {
    auto shared = shared::Shared::create();
    auto pools = pool::PoolSet::create();
    // Commands and driver queries share this one channel, so the engine thread takes them in the
    // order they were sent.
    auto [command_sender, command_receiver] = make_channel<Inbound>();
    auto [event_sender, event_receiver] = make_channel<EngineEvent>();
    // The reader callbacks and the engine state hold the same wake function. It may be empty,
    // which is why it is tested before each call here.
    auto shared_wake = std::make_shared<std::function<void()>>(std::move(wake));
    // A reader thread that fails says so to the application.
    auto reader_stopped = [events = event_sender, shared_wake](const std::string& reason) mutable {
        // The event goes in before the wake, so that an application that drains its events when
        // woken finds it there.
        events.send(EngineEvent::ThreadStopped{"ks-reader", reason});
        if (*shared_wake) (*shared_wake)();
    };
    auto reader = reader::spawn(pools, shared, reader_stopped);
    if (!reader) fatal("spawn the reader thread");
    auto preview_set = reader::ReaderSet::create();
    auto preview = preview::spawn_preview_reader(preview_set, reader_stopped);
    if (!preview) fatal("spawn the reader thread");

    EngineState::Setup setup;
    setup.output_mode = output_mode;
    setup.audio = std::move(audio);
    setup.playback = playback;
    setup.wake = shared_wake;
    setup.shared = shared;
    setup.pools = pools;
    setup.reader = std::move(reader->sender);
    setup.reader_thread = std::move(reader->thread);
    setup.preview_set = preview_set;
    setup.preview_reader = std::move(preview->sender);
    setup.preview_thread = std::move(preview->thread);
    setup.events = std::move(event_sender);
    setup.options = std::move(options);
    // Held by pointer because EngineState cannot be moved, while the thread's lambda has to take
    // it over.
    auto state = std::make_unique<EngineState>(std::move(setup));

    EngineHandle handle;
    // Copy first, then move: both handle members feed the same channel, and no further sender
    // stays behind in this function to keep it open after the handle is gone.
    handle.queries_ = command_sender;
    handle.commands_ = std::move(command_sender);
    handle.events_ = std::move(event_receiver);
    handle.shared_ = shared;
    handle.preview_set_ = preview_set;
    try {
        handle.thread_ = std::thread(
            [state = std::move(state), inbound = std::move(command_receiver)]() mutable {
                name_current_thread("ks-engine");
                try {
                    run(*state, inbound);
                } catch (...) {
                    // Nothing leaves the thread: the failure is logged and
                    // told, and the engine shuts down what it holds.
                    const std::string reason = log_thread_failure(engine_log(), "ks-engine");
                    // Sending can itself throw, and an exception that left the thread function
                    // would end the program through std::terminate.
                    try {
                        state->send_event(EngineEvent::ThreadStopped{"ks-engine", reason});
                    } catch (...) {
                    }
                }
                // The state is destroyed here, on the engine thread and before the inbound
                // receiver, so a join on this thread also waits for that teardown.
                state.reset();
            });
    } catch (const std::exception&) {
        fatal("spawn the engine thread");
    }
    return handle;
}

EngineHandle Engine::start_default(std::uint8_t output_mode, std::function<void()> wake) {
    return start(output_mode, ks_core::settings::AudioSettings{},
                 ks_core::settings::PlaybackSettings{}, std::move(wake));
}

}  // namespace engine

// The loop in run ends only when its channel is closed, so both senders must go before the join;
// with one still held, the join would wait forever. A handle that was moved from has no joinable
// thread and skips the join.
EngineHandle::~EngineHandle() {
    commands_.reset();
    queries_.reset();
    if (thread_.joinable()) thread_.join();
}

void EngineHandle::send(engine::EngineCommand command) {
    commands_.send(engine::Inbound(std::in_place_index<0>, std::move(command)));
}

std::vector<engine::EngineEvent> EngineHandle::drain_events() {
    std::vector<engine::EngineEvent> out;
    std::optional<engine::EngineEvent> event;
    // Any status other than Message ends the loop, whether the channel is empty or closed. The
    // optional is there because EngineEvent has no default constructor.
    while (events_.try_recv(event) == RecvStatus::Message) {
        out.push_back(std::move(*event));
        event.reset();
    }
    return out;
}

void EngineHandle::set_machines_source(std::unique_ptr<EngineSource> source) {
    // Prepared before it is published, so the side that picks it up never meets a source still
    // being readied. A null source skips this and is published as null.
    if (source) source->prepare(shared_->output_rate.load());
    shared_->machines_source.publish(std::move(source));
}

void EngineHandle::set_parts_source(std::shared_ptr<parts::Parts> parts) {
    const std::uint32_t rate = shared_->output_rate.load();
    // Rebuilds only on a real difference: parts at 44100 with an output rate of 48000 get
    // install(48000), while an equal rate or a rate of 0 leaves them as they are. This too comes
    // before publishing.
    if (parts && rate != 0 && rate != parts->sample_rate()) parts->install(rate);
    shared_->parts_source.publish(std::move(parts));
}

void EngineHandle::set_guest_tap(unsigned k, std::optional<shared::TapProducer> ring) {
    // A refused ring end is let go of here.
    if (k < shared::Shared::GUESTS) shared_->guest_taps[k].publish(std::move(ring));
}

void EngineHandle::set_air_tap(std::optional<shared::TapProducer> ring) {
    shared_->air_tap.publish(std::move(ring));
}

void EngineHandle::set_listen_source(std::optional<shared::TapConsumer> ring) {
    shared_->listen_source.publish(std::move(ring));
}

void EngineHandle::set_device_inputs(std::optional<DeviceInputs> inputs) {
    // Holds what was replaced until the function returns, so it is released on the caller's
    // thread.
    auto old = shared_->device_inputs.replace(std::move(inputs));
}

// Reports on the preview's reader set, not on the main player. The fields are separate atomics
// read one after another, so the result is not a single consistent snapshot.
engine::PreviewStatus EngineHandle::player_position() const {
    const auto& s = *preview_set_.shared;
    engine::PreviewStatus status;
    const std::uint64_t id = s.track_id.load();
    // An id with its top bit set counts as no track: the largest 64-bit value, for example, reads
    // as -1 when signed.
    status.loaded = static_cast<std::int64_t>(id) >= 0;
    const std::uint32_t source_rate = s.source_rate.load();
    // A source rate of 0 is replaced by 1 to keep the divisions below defined.
    const double rate = source_rate == 0 ? 1.0 : static_cast<double>(source_rate);
    // Until the rendering side has reached this load, its position and playing flag may still
    // belong to an earlier one, so the defaults of 0 seconds and not playing stand.
    if (status.loaded && s.rendering_id.load() == id) {
        status.position = s.play_position.load() / rate;
        status.playing = s.playing.load();
    }
    const std::uint64_t frames = s.track_frames.load();
    // Frames become seconds at the source's rate: 441000 frames at 44100 give 10 seconds. An
    // unknown length stays empty.
    if (frames != NONE_U64) status.length = static_cast<double>(frames) / rate;
    return status;
}

std::optional<Receiver<engine::DriverReply>> EngineHandle::ask_driver(const std::string& name) {
    // Each question gets a reply channel of its own, so answers to overlapping questions cannot be
    // mixed up.
    auto [reply_sender, reply_receiver] = make_channel<engine::DriverReply>();
    if (!queries_.send(engine::Inbound(std::in_place_index<1>,
                                       engine::DriverQuery{name, std::move(reply_sender)})))
        return std::nullopt;
    return std::move(reply_receiver);
}

std::optional<engine::DriverReply> EngineHandle::query_driver(const std::string& name) {
    auto receiver = ask_driver(name);
    if (!receiver) return std::nullopt;
    std::optional<engine::DriverReply> reply;
    // Blocks the caller for up to four seconds. A timeout and a closed reply channel both return
    // none, which differs from a reply whose details are empty: there the engine did answer, but
    // the driver did not.
    if (receiver->recv_for(reply, std::chrono::seconds(4)) != RecvStatus::Message)
        return std::nullopt;
    return reply;
}

}  // namespace ks_engine
