// The engine thread's loop: commands in order, the renderer's reports turned
// into events, released track slots, the output and its recovery.

#include "engine/engine.hpp"

#include "core/audio_wake.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "engine/parts/parts.hpp"
#include "engine/render/render.hpp"

#include <chrono>

namespace ks_engine::engine {

namespace {

// Runs the engine thread: each turn takes at most one message, applies it to EngineState and then
// does a fixed round of upkeep, whether a message came or not. Tracks sit in slots_, while
// current_, next_ and pending_ name them by load id, so a late report about a replaced load finds
// no slot. Opening an output builds a renderer joined to the engine by three rings: commands go
// in, events and returned objects come out. Closing it takes the effect chain back, and
// replay_state gives the next renderer the chain, the settings and the tracks again.
const ks_core::logging::Logger& engine_log() {
    return ks_core::logging::module<"ks_engine::engine">();
}

// Renderer reports are polled once a turn, so without commands this is about how late a start or
// an end is noticed while something plays.
constexpr auto PLAYING_TURN = std::chrono::milliseconds(30);
constexpr auto IDLE_TURN = std::chrono::milliseconds(250);
// While the output rests nothing comes back from the audio side: the turn
// only keeps the output's timers.
constexpr auto RESTING_TURN = std::chrono::milliseconds(1000);
// Only decides which pairs count as present on the null output.
constexpr std::uint32_t NULL_CHANNELS = 64;

template <typename V, typename T, std::size_t I = 0>
constexpr std::size_t variant_index() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, T>) {
        return I;
    } else {
        return variant_index<V, T, I + 1>();
    }
}

// A pair is present on the null output when it fits its 64 channels.
std::uint8_t fits(std::optional<std::uint16_t> first) {
    // A pair starting at 62 ends at 64 and fits; one at 63 does not. No pair gives 0.
    return first && *first + 2u <= NULL_CHANNELS ? 1 : 0;
}

}  // namespace

// Slot i must be occupied, as it is dereferenced unchecked. A length that neither the decoder nor
// the stream knows yet is published as NONE_U64, which publish_lengths takes as the sign to try
// again.
void EngineState::publish_length(std::size_t i) {
    const TrackSlot& slot = *slots_[i];
    shared_->track_id.store(slot.source_id);
    if (slot.length) {
        shared_->track_frames.store(*slot.length);
        return;
    }
    const pool::StreamEnd end = pools_.tracks[i]->end_of(slot.stream);
    shared_->track_frames.store(end.set ? end.frame : NONE_U64);
}

// Without an output the list stays empty, but handle_render_events still runs, so slots are
// released and a waiting next track is tried again.
void EngineState::poll() {
    std::vector<RenderEvent> taken;
    if (output_) {
        while (auto e = output_->events.pop()) taken.push_back(*e);
    }
    handle_render_events(taken);
}

// The three steps depend on their order: events first move current_, next_ and pending_, that
// decides which slots can go, and a freed slot is what a deferred next track waits for.
void EngineState::handle_render_events(const std::vector<RenderEvent>& taken) {
    for (const RenderEvent& e : taken) {
        const std::uint64_t id = e.value;
        switch (e.kind) {
            case RenderEventKind::Started: {
                // Read before pending_ is cleared, as the deferred seek below needs the answer. If
                // load 7 starts while 8 is pending, 8 stays pending and keeps its seek.
                const bool was_pending = pending_ == id;
                engine_log().debug("started at frame {}", shared_->play_position.load());
                if (was_pending) pending_.reset();
                current_ = id;
                if (auto s = slot_of(id)) {
                    publish_length(*s);
                    send_event(EngineEvent::Started{slots_[*s]->source_id});
                }
                // seek_to works on current_, so this has to follow the assignment above.
                if (was_pending && deferred_seek_) {
                    seek_to(*deferred_seek_);
                    deferred_seek_.reset();
                }
                break;
            }
            case RenderEventKind::Advanced:
                // A different track may have been staged since: if load 9 advanced while next_ is
                // already 10, 10 stays staged.
                if (next_ == id) next_.reset();
                at_end_ = false;
                current_ = id;
                if (auto s = slot_of(id)) {
                    publish_length(*s);
                    send_event(EngineEvent::Advanced{slots_[*s]->source_id});
                }
                break;
            case RenderEventKind::Ended:
                // Only the end of the track that plays stops the player: an
                // old load's end that arrives after a newer load was sent
                // leaves the newer one playing.
                if (current_ == id && !(pending_ && *pending_ > id)) {
                    // Load ids only grow, so a larger pending id is a newer load: when 4 ends
                    // while 5 is pending, playing_ stays true for 5.
                    playing_ = false;
                    at_end_ = true;
                }
                if (auto s = slot_of(id)) send_event(EngineEvent::Ended{slots_[*s]->source_id});
                break;
            case RenderEventKind::Underrun:
                engine_log().debug("audio underrun");
                break;
        }
    }
    // Bit i stands for slot i and is set while the audio side still uses that stream.
    const std::uint32_t busy = shared_->busy_streams.load();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i]) continue;
        const std::uint64_t id = slots_[i]->load_id;
        // An empty optional equals no id, so unset roles keep nothing alive.
        if (id == current_ || id == next_ || id == pending_) continue;
        // The slot is looked at again next turn; closing it now would take the stream from under
        // the renderer.
        if ((busy >> i) & 1u) continue;
        slots_[i].reset();
        reader_.send(reader::Close{static_cast<std::uint8_t>(i)});
    }
    if (deferred_next_) {
        // Moved out first because stage_next may put the command back into deferred_next_ when
        // there is still no slot; clearing it afterwards would lose it.
        EngineCommand::Next waiting = std::move(*deferred_next_);
        deferred_next_.reset();
        stage_next(std::move(waiting));
    }
}

// What the audio side has let go of is collected on this thread. The shared hand-over slots
// outlive an output, so they are collected even when none is open.
void EngineState::drain_returns() {
    if (output_) {
        GarbageRing::drain(output_->returns);
        if (output_->renderer) output_->renderer->refresh_stretchers();
    }
    shared_->collect_returns();
}

// Fills in lengths that were unknown at load time, once the stream's end has been found. When a
// length is known this costs one atomic read.
void EngineState::publish_lengths() {
    if (shared_->track_frames.load() == NONE_U64 && current_) {
        if (auto s = slot_of(*current_)) publish_length(*s);
    }
    if (preview_ && preview_set_.shared->track_frames.load() == NONE_U64) {
        const auto end = preview_set_.pools.tracks[preview_->slot]->end_of(preview_->stream);
        if (end.set) preview_set_.shared->track_frames.store(end.frame);
    }
}

void EngineState::check_empty_files() {
    // Played after the loop, since play() replaces entries of slots_ while the loop still refers
    // to one. If several slots qualify, the last one wins.
    std::optional<EngineCommand::Play> own_file;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i] || slots_[i]->reported) continue;
        TrackSlot& slot = *slots_[i];
        const pool::StreamEnd end = pools_.tracks[i]->end_of(slot.stream);
        // A stream with no end yet may still bring audio, so it is checked again next turn.
        if (!end.set || end.frame != 0) continue;
        // The stream's end stays set, so without this mark the same failure would be sent every
        // turn.
        slot.reported = true;
        const std::string why = ks_core::text::tr("no playable audio in this file");
        if (slot.stems.empty()) {
            send_event(EngineEvent::CannotPlay{slot.source_id, why});
            continue;
        }
        // The first stem, which plays as the track, is empty: the stem set
        // failed, and the track's own file plays from the same place.
        send_event(EngineEvent::StemsCannotPlay{slot.source_id, slot.stems.front().string() + ": " + why});
        // A set that has been replaced meanwhile is reported but not played again.
        const bool wanted = slot.load_id == current_ || slot.load_id == pending_;
        // The start goes back to seconds because play() takes seconds: frame 441000 at 44100 Hz
        // becomes 10 s. The empty stem list keeps the failed set from being tried again.
        if (wanted && slot.rate > 0)
            own_file = EngineCommand::Play{static_cast<std::uint8_t>(playing_), slot.start / slot.rate,
                                           slot.path, {}, slot.source_id};
    }
    if (own_file) play(std::move(*own_file));
}

// Hosts are made at first use and then kept; one given in the setup options is used instead.
output::OutputHosts EngineState::hosts() {
    if (!shared_host_) shared_host_ = ks_platform::audio::make_shared_host();
    if (!multi_host_) multi_host_ = ks_platform::audio::make_multi_host();
    return output::OutputHosts{*shared_host_, *multi_host_};
}

// Readies the shared sources for the new rate first and creates the renderer after that. The
// returned Made holds the engine's ends of the rings, which must stay with this renderer.
EngineState::Made EngineState::make_renderer(std::uint32_t rate,
                                             const std::array<std::uint8_t, 6>& routing) {
    // No output runs now (the old one is closed before a new one opens), so
    // the sources the audio side held are the engine's to prepare.
    shared_->dj_source.with_idle([&](std::unique_ptr<EngineSource>* source) {
        if (source == nullptr || !*source) return;
        (*source)->prepare(rate);
        // One byte per deck, deck 1 lowest: with decks 1 and 3 present the value is 1 + (1 << 16)
        // = 65537.
        std::uint32_t decks = 0;
        for (std::size_t d = 0; d < 4; ++d) decks |= std::uint32_t{routing[2 + d]} << (8 * d);
        (*source)->setting(decks);
    });
    shared_->inputs_source.with_idle([&](std::unique_ptr<EngineSource>* source) {
        if (source != nullptr && *source) (*source)->prepare(rate);
    });
    shared_->output_rate.store(rate);
    // Parts already at this rate are kept as they are, and a rate of 0 installs nothing.
    shared_->parts_source.with_idle([&](std::shared_ptr<parts::Parts>* parts) {
        if (parts != nullptr && *parts && rate != 0 && (*parts)->sample_rate() != rate)
            (*parts)->install(rate);
    });
    shared_->machines_source.with_idle([&](std::unique_ptr<EngineSource>* source) {
        if (source != nullptr && *source) (*source)->prepare(rate);
    });
    Made made;
    // Each ring is split between two threads: the renderer takes the command consumer and the two
    // producers, the engine keeps the rest.
    auto [rt_producer, rt_consumer] = make_rt_ring();
    auto [event_producer, event_consumer] = make_event_ring();
    auto [return_producer, return_consumer] = GarbageRing::create();
    made.rt = std::move(rt_producer);
    made.events = std::move(event_consumer);
    made.returns = std::move(return_consumer);
    made.renderer = render::Renderer::create(rate, pools_, shared_, std::move(rt_consumer),
                                             std::move(event_producer), std::move(return_producer));
    made.renderer->with_routing(routing, preview_set_);
    // Key lock is given here because replay_state does not send it.
    made.renderer->with_key_lock(key_lock_);
    return made;
}

void EngineState::install(Made made, null_output::NullOutput null,
                          std::optional<output::DeviceOutput> device, std::uint32_t rate,
                          const std::array<std::uint8_t, 6>& routing) {
    // Callers close the old output first; one still here goes only now that
    // the new one runs.
    close_output();
    output_.emplace(OpenOutput{std::move(null), std::move(device), std::move(made.renderer),
                               std::move(made.rt), std::move(made.events), std::move(made.returns),
                               rate});
    // Later work reads these two: prepare_source picks tables by the rate, and a newly published
    // DJ source gets both.
    output_rate_ = rate;
    routing_ = routing;
}

// Paced runs as the ordinary null output, unpaced is the test mode. The returned text describes
// the output.
std::string EngineState::open_null_output(bool paced) {
    // Entry 0 is the monitor pair, 1 the player pair and 2 to 5 the decks.
    std::array<std::uint8_t, 6> routing{fits(audio_.monitor_pair), fits(audio_.player_pair)};
    for (std::size_t d = 0; d < 4; ++d) {
        // Deck pairs are signed: a negative first channel means that the deck has no pair of its
        // own.
        const std::int32_t first = audio_.deck_pairs[d];
        routing[2 + d] =
            first >= 0 && first + 2 <= static_cast<std::int32_t>(NULL_CHANNELS) ? 1 : 0;
    }
    const std::uint32_t rate = NULL_OUTPUT_RATE;
    Made made = make_renderer(rate, routing);
    const std::uint8_t mode = paced ? OUTPUT_NULL : null_output::UNPACED;
    // The callback holds its own reference to the queue, so it does not depend on this object.
    auto faults = faults_;
    auto on_fault = [faults](output::OutputFault f) { faults->push(f); };
    null_output::NullOutput null;
    if (before_block_ || after_block_) {
        // The block function owns a reference to the renderer, which is dropped when the thread's
        // output is replaced in close_output. The before hook can still change the renderer for
        // this block; the after hook runs only when a block came out.
        null = null_output::spawn_blocks(
            [renderer = made.renderer, before = before_block_, after = after_block_] {
                if (before) before(*renderer);
                const auto view = renderer->render_block(null_output::BLOCK_FRAMES);
                if (!view) return null_output::Rendered(false);
                if (after) after(*view);
                return null_output::Rendered(true, view->may_sleep, view->wake_count);
            },
            mode, std::move(on_fault));
    } else {
        null = null_output::spawn(made.renderer, mode, std::move(on_fault));
    }
    install(std::move(made), std::move(null), std::nullopt, rate, routing);
    return paced && output_mode_ == OUTPUT_DEVICES ? ks_core::text::tr("No audio device")
                                                   : "No audio device (test output)";
}

// On failure output_ is left alone and the caller gets the error. Deciding whether to try again is
// the keeper's part.
std::expected<std::string, output::OutputError> EngineState::open_output(
    const ks_core::settings::AudioSettings& audio) {
    if (output_mode_ != OUTPUT_DEVICES) {
        // Stored first, since open_null_output reads the monitor, player and deck pairs from
        // audio_.
        audio_ = audio;
        return open_null_output(output_mode_ != OUTPUT_NULL_UNPACED);
    }
    // Rate and routing are known only while the device opens, so the factory builds the renderer
    // then and leaves the result in these two locals. A successful open must have called the
    // factory, as *made is dereferenced below.
    std::optional<Made> made;
    std::array<std::uint8_t, 6> routing{};
    const output::SourceFactory factory =
        [&](std::uint32_t rate, const render::Routing& r) -> std::unique_ptr<output::BlockSource> {
        routing = r;
        made = make_renderer(rate, routing);
        return std::make_unique<output::RendererSource>(made->renderer);
    };
    // The recording inputs the application wants on the output's driver;
    // a copy, so the slot is not held while the device opens.
    std::optional<DeviceInputs> inputs;
    {
        auto guard = shared_->device_inputs.lock();
        inputs = *guard;
    }
    auto opened =
        output::open_device_output(hosts(), audio, factory, faults_, inputs ? &*inputs : nullptr);
    if (!opened) return std::unexpected(opened.error());
    // Description and rate are taken out before *opened is moved into install.
    std::string description = opened->description;
    const std::uint32_t rate = opened->rate;
    install(std::move(*made), null_output::NullOutput{}, std::move(*opened), rate, routing);
    return description;
}

// The keeper comes back into this class through the hooks set in the constructor: open, open_null,
// close and replay.
void EngineState::open_output_with_tries() {
    keeper_->open_with_tries();
}

// Does nothing without an output, so install and the destructor can call it freely. The chain is
// taken back only when this is the renderer's last owner; a stream that was given up and still
// holds it keeps the chain too.
void EngineState::close_output() {
    if (!output_) return;
    output_->null = null_output::NullOutput{};  // stops the thread
    // Stops the stream; one that does not let go is given up after the
    // bound, so that neither a reopening nor the exit hangs on it.
    if (output_->device) output::close_within(std::move(*output_->device), close_limit_);
    output_->device.reset();
    // Nothing renders any more: take the player's effects back for the next
    // renderer, with the chain commands that were still on their way (in
    // its ring, then those that waited here).
    if (output_->renderer && output_->renderer.use_count() == 1)
        held_chain_ = output_->renderer->release_chain();
    // Applied on top of the chain just taken back, because they were issued after everything in
    // the ring. Other kinds of command leave no trace here.
    for (RtCommand& waiting : rt_waiting_) hold_chain_command(waiting);
    rt_waiting_.clear();
    output_.reset();
}

void EngineState::keep_output() {
    keeper_->turn();
}

void EngineState::recover_output(output::OutputFault fault) {
    keeper_->recover(fault);
}

// Gives a fresh renderer the state the engine keeps. Settings and effects go first, then the
// tracks and Play last, so that the first block heard already has the right levels.
void EngineState::replay_state(const std::string& description) {
    send_event(EngineEvent::OutputOpened{output_rate_, description, keeper_->standing_in()});
    push_rt(RtCommand::MasterGain{level_gain(master_db_)});
    push_rt(RtCommand::RadioGain{level_gain(radio_db_)});
    push_rt(RtCommand::LevelGain{level_gain(level_db_)});
    push_rt(RtCommand::Headphones{level_gain(headphones_db_), cue_mix_});
    // The preview is not carried over, so its file is closed and its published id cleared.
    forget_preview();
    push_rt(filter_);
    push_rt(dynamics_);
    push_rt(eq_);
    push_rt(RtCommand::TempoGrid{tempo_, first_beat_});
    push_rt(RtCommand::TimeSignature{beats_, note_});
    push_rt(RtCommand::StemGains{stem_gains_});
    push_rt(RtCommand::Rate{rate_});
    push_rt(RtCommand::StopAtEnd{static_cast<std::uint8_t>(stop_at_end_ ? 1 : 0)});
    // The player's effects go on in the new renderer where they were.
    for (std::size_t p = 0; p < held_chain_.size(); ++p) {
        if (!held_chain_[p].processor) continue;
        // Bypass goes ahead of its processor, so a bypassed effect is not heard for a moment.
        push_rt(
            RtCommand::ChainBypass{static_cast<std::uint8_t>(held_chain_[p].bypass ? 1 : 0), p});
        // Ownership leaves with the command. Should it still be waiting when this output closes,
        // hold_chain_command puts it back.
        push_rt(RtCommand::ChainSlot{p, std::move(held_chain_[p].processor)});
    }
    const std::optional<std::uint64_t> track = current_ ? current_ : pending_;
    if (track) {
        if (auto s = slot_of(*track)) {
            // A started track goes on at the last published position; one that had not started
            // begins at its start frame.
            const double position = current_ ? shared_->play_position.load() : slots_[*s]->start;
            engine_log().debug("the output's new renderer takes the track at frame {}", position);
            // The voice is made anew, as its tables depend on the output rate, which may have
            // changed.
            if (auto voice = prepare_source(*s))
                push_rt(RtCommand::Track{position, std::move(*voice)});
        }
    }
    if (next_) {
        if (auto s = slot_of(*next_)) {
            if (auto voice = prepare_source(*s)) push_rt(RtCommand::Next{std::move(*voice)});
        }
    }
    if (playing_) push_rt(RtCommand::Play{});
}

// A reply is sent in every mode; on a null output it is the default one, with no driver asked.
void EngineState::answer(DriverQuery query) {
    DriverReply reply;
    if (output_mode_ == OUTPUT_DEVICES) {
        reply.details = output::asio_driver_details(hosts(), query.name);
        reply.count = output::asio_input_channels(hosts(), query.name);
    }
    query.reply.send(std::move(reply));
}

void run(EngineState& state, Receiver<Inbound>& inbound) {
    state.open_output_with_tries();
    for (;;) {
        // Anything playing wins over a resting output.
        const auto limit = state.playing() || state.shared_playing() ? PLAYING_TURN
                           : ks_core::audio_wake::resting()           ? RESTING_TURN
                                                                      : IDLE_TURN;
        std::optional<Inbound> message;
        const RecvStatus status = inbound.recv_for(message, limit);
        if (status == RecvStatus::Closed) break;
        if (status == RecvStatus::Message) {
            if (auto* command = std::get_if<EngineCommand>(&*message)) {
                const auto tag = command->value.index();
                using V = EngineCommand::Value;
                // Loop commands act on current_, so reports already in the ring are handled first.
                // Otherwise a loop set just after a track change would carry the old track's load
                // id.
                if (tag == variant_index<V, EngineCommand::SetLoop>() ||
                    tag == variant_index<V, EngineCommand::LoopFromPlayhead>() ||
                    tag == variant_index<V, EngineCommand::MoveLoop>())
                    state.poll();
                state.apply(std::move(*command));
            } else {
                state.answer(std::move(std::get<DriverQuery>(*message)));
            }
        }
        // May swap the renderer, so it comes before the steps that push commands to it. Likewise
        // poll comes before publish_lengths, because it decides which track is current.
        state.keep_output();
        state.hand_scratch_banks();
        // Commands that found the ring full go out here even when no new command arrives.
        state.flush_rt();
        state.poll();
        state.drain_returns();
        state.publish_lengths();
        state.check_empty_files();
    }
    state.close_output();
}

}  // namespace ks_engine::engine

namespace ks_engine::null_output {

// The plain form without hooks. The block function shares ownership of the renderer, so it lives
// as long as the thread can call it.
NullOutput spawn(std::shared_ptr<render::Renderer> renderer, std::uint8_t mode, FaultFn on_fault,
                 Timing timing) {
    return spawn_blocks(
        [renderer] {
            const auto view = renderer->render_block(BLOCK_FRAMES);
            if (!view) return Rendered(false);
            return Rendered(true, view->may_sleep, view->wake_count);
        },
        mode, std::move(on_fault), std::move(timing));
}

}  // namespace ks_engine::null_output
