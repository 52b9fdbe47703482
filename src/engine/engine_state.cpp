// The engine thread's handling of commands and the loading of tracks into
// the player's track slots and the preview.

#include "engine/engine.hpp"

#include "core/audio_wake.hpp"
#include "core/decode.hpp"
#include "core/logging.hpp"
#include "core/overloaded.hpp"
#include "core/text.hpp"
#include "engine/dsp/player_channel.hpp"
#include "engine/parts/parts.hpp"
#include "engine/player/interp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace ks_engine::engine {

namespace {

// Applies the application's commands to the player, working with three sides: reader threads get
// requests, the renderer gets real-time commands and the application gets events. A load opens its
// file, picks a slot, retargets that slot's pool for a new stream number, sends the decoder to the
// reader and then a voice to the renderer. Until the renderer reports its start the load is
// pending_, and seeks meant for it wait in deferred_seek_. Settings are kept in members as well as
// pushed, so that a new renderer can be given them again. Commands keep their order even when the
// ring is full.
const ks_core::logging::Logger& engine_log() {
    return ks_core::logging::module<"ks_engine::engine">();
}

// A start position in seconds as a frame of a track at `rate`, kept inside
// a track of known length.
double start_frame(double seconds, std::uint32_t rate, std::optional<std::uint64_t> length) {
    // 2.5 s at 44100 Hz is frame 110250. A NaN passes through std::max here and is caught by the
    // next line.
    double frame = std::nearbyint(std::max(seconds, 0.0) * static_cast<double>(rate));
    if (!(frame == frame)) frame = 0.0;
    // The last frame is length - 1, so 1000 frames allow at most 999. An empty track gives 0,
    // where subtracting from an unsigned 0 would wrap.
    if (length) frame = std::min(frame, *length == 0 ? 0.0 : static_cast<double>(*length - 1));
    return frame;
}

// Converting a double outside the target's range is undefined, so both ends are caught first. NaN
// fails the comparison and becomes 0.
std::uint64_t as_frame(double frame) {
    if (!(frame > 0.0)) return 0;
    // As a double this literal is 2^64, the first value that no longer fits.
    if (frame >= 18446744073709551615.0) return NONE_U64;
    return static_cast<std::uint64_t>(frame);
}

// Compares the text only: a/./b equals a/b, but the disk is not asked, so two links to one file
// count as different.
bool same_path(const Path& a, const Path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

// Opening found no such file (or no folder on its path).
bool is_missing(const ks_core::decode::DecodeError& error) {
    return error.kind() == ks_core::decode::DecodeError::Kind::Open &&
           (error.os_error() == std::errc::no_such_file_or_directory ||
            error.os_error() == std::errc::not_a_directory);
}

using ks_core::Overloaded;

}  // namespace

// Turns decibels into a factor: 0 dB gives 1, -20 dB gives 0.1.
float level_gain(float db) {
    // Written as a negation so that NaN ends up silent too, together with -60 dB and below.
    if (!(db > -60.0f)) return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
}

// Takes over the threads, pools and channels and wires the keeper, but opens no output itself; run
// does that. The hooks capture this, so the object must stay at its address.
EngineState::EngineState(Setup setup)
    : output_mode_(setup.output_mode),
      audio_(std::move(setup.audio)),
      wake_(std::move(setup.wake)),
      shared_(std::move(setup.shared)),
      pools_(std::move(setup.pools)),
      reader_(std::move(setup.reader)),
      reader_thread_(std::move(setup.reader_thread)),
      preview_set_(std::move(setup.preview_set)),
      preview_reader_(std::move(setup.preview_reader)),
      preview_thread_(std::move(setup.preview_thread)),
      events_(std::move(setup.events)),
      before_block_(std::move(setup.options.before_block)),
      after_block_(std::move(setup.options.after_block)) {
    faults_ = std::make_shared<output::FaultQueue>();
    shared_host_ = std::move(setup.options.shared_host);
    multi_host_ = std::move(setup.options.multi_host);
    close_limit_ = setup.options.output_close_limit;
    output::KeeperHooks hooks;
    hooks.open = [this](const ks_core::settings::AudioSettings& audio) {
        return open_output(audio);
    };
    // When no device opens at all, the null output keeps the engine going:
    // positions, meters and events move on while nothing is heard.
    hooks.open_null = [this] { return open_null_output(true); };
    hooks.close = [this] { close_output(); };
    hooks.replay = [this](const std::string& description) { replay_state(description); };
    hooks.notice = [this](const std::string& text) { send_event(EngineEvent::Notice{text}); };
    hooks.chosen_answers = [this](const ks_core::settings::AudioSettings& audio) {
        // A multi-channel backend has no default to fall back on: without a driver name it counts
        // as not answering.
        if (ks_core::settings::multi_channel(audio.backend))
            return audio.asio_driver &&
                   output::asio_driver_details(hosts(), *audio.asio_driver).has_value();
        // Without a device chosen: the sound server's default output.
        return output::output_channels(hosts(), audio.wasapi_device).has_value();
    };
    hooks.device_open = [this] { return device_open(); };
    // Any missing link, such as no output or the null output, means not resting.
    hooks.device_resting = [this] {
        return output_ && output_->device && output_->device->rest && output_->device->rest->paused();
    };
    // Clock and sleep can be replaced through the options; an empty function means the real one.
    hooks.now = setup.options.now ? std::move(setup.options.now)
                                  : [] { return std::chrono::steady_clock::now(); };
    hooks.sleep = setup.options.sleep
                      ? std::move(setup.options.sleep)
                      : [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    // Shares faults_ with the outputs opened later, which is how a fault on the audio side reaches
    // the keeper. The queue therefore has to exist by now.
    keeper_ = std::make_unique<output::OutputKeeper>(std::move(hooks), faults_, audio_);
    // The playback settings are only stored here; the renderer receives them through replay_state
    // once an output is open.
    headphones_db_ = setup.playback.monitor_db;
    cue_mix_ = setup.playback.cue_mix;
    filter_.kind = setup.playback.filter_type;
    filter_.steep = setup.playback.filter_slope == ks_core::settings::FilterSlope::Db24;
    filter_.on = true;
    // The knob starts at the kind's neutral position: where the filter lets
    // everything through (fully open for a low-pass, centred for the two-way
    // DJ filter, at the bottom for a high-pass), mid-range for band-pass and
    // notch. At 0 a low-pass would sit at 20 Hz and silence the player until
    // the first knob move.
    filter_.value = render::filter_neutral(setup.playback.filter_type);
    master_db_ = setup.playback.volume_db;
    radio_db_ = setup.playback.radio_db;
    level_db_ = setup.playback.deck_db;
    stop_at_end_ = setup.playback.stop_after_each;
    build_scratch_bank_ = std::move(setup.options.build_scratch_bank);
    if (!build_scratch_bank_) {
        build_scratch_bank_ = [this](std::uint32_t source, std::uint32_t output) {
            return start_bank_build(source, output);
        };
    }
}

// The output closes first, so that nothing renders from the pools while the readers finish.
EngineState::~EngineState() {
    close_output();
    // Closing the request channels ends both readers.
    reader_.reset();
    preview_reader_.reset();
    // Only after both channels are closed: a reader still waiting for requests would not end, and
    // the join would hang.
    if (reader_thread_.joinable()) reader_thread_.join();
    if (preview_thread_.joinable()) preview_thread_.join();
}

// The event is queued before the wake-up, so whoever wakes finds it there.
void EngineState::send_event(EngineEvent event) {
    events_.send(std::move(event));
    if (wake_ && *wake_) (*wake_)();
}

// Commands reach the renderer in the order of the calls. When the ring is full they wait in
// rt_waiting_, which the loop flushes every turn.
void EngineState::push_rt(RtCommand command) {
    if (!output_) {
        // No renderer: the player's effects wait for the next one, whose
        // replay seats them; everything else it is sent again.
        hold_chain_command(command);
        return;
    }
    flush_rt();
    // Even if the ring has room again, this command may not pass earlier ones that still wait.
    if (rt_waiting_.empty()) {
        auto pushed = output_->rt.push(std::move(command));
        if (pushed) {
            // The audio side may be resting and would leave the command lying in the ring.
            ks_core::audio_wake::wake();
            return;
        }
        // The failed push hands the command back in its error, since the original was moved from.
        command = std::move(pushed.error());
    }
    // Nothing is dropped, and an owned processor is never let go of on the
    // audio side's behalf: the command waits here, behind any others.
    rt_waiting_.push_back(std::move(command));
    // Told only when the queue goes from empty to one entry, so a long jam brings one warning
    // instead of one per command.
    if (rt_waiting_.size() == 1) {
        engine_log().warn("real-time command queue full; commands wait for the renderer");
        send_event(EngineEvent::RtQueueFull{rt_waiting_.size()});
    }
}

// Pushes until the ring is full or nothing waits, then wakes the audio side once for the whole
// batch.
void EngineState::flush_rt() {
    if (!output_) return;
    bool pushed_any = false;
    while (!rt_waiting_.empty()) {
        auto pushed = output_->rt.push(std::move(rt_waiting_.front()));
        if (!pushed) {
            // Put back at the front, so the next attempt starts with the same command and the
            // order holds.
            rt_waiting_.front() = std::move(pushed.error());
            break;
        }
        rt_waiting_.pop_front();
        pushed_any = true;
    }
    if (pushed_any) ks_core::audio_wake::wake();
}

// Applies a chain command to the held chain in place of a renderer. It handles slot, bypass and
// order; other kinds are left untouched, and a slot number out of range is ignored.
void EngineState::hold_chain_command(RtCommand& command) {
    if (auto* c = std::get_if<RtCommand::ChainSlot>(&command.value)) {
        // The processor it replaces is dropped here, on the engine thread.
        if (c->slot < held_chain_.size()) held_chain_[c->slot].processor = std::move(c->processor);
    } else if (auto* b = std::get_if<RtCommand::ChainBypass>(&command.value)) {
        if (b->slot < held_chain_.size()) held_chain_[b->slot].bypass = b->bypass != 0;
    } else if (auto* o = std::get_if<RtCommand::ChainOrder>(&command.value)) {
        // As the chain does: position i takes what is at order[i]; anything
        // but a permutation is ignored.
        std::array<bool, fxchain::SLOTS> seen{};
        // The whole order is checked before anything moves, so one starting 0, 0 leaves the chain
        // as it was.
        for (std::uint8_t from : o->order) {
            if (from >= seen.size() || seen[from]) return;
            seen[from] = true;
        }
        // A second array is needed because moving in place would overwrite entries not yet read:
        // an order starting 1, 0 swaps the first two.
        std::array<fxchain::FxChain::HeldSlot, fxchain::SLOTS> moved;
        for (std::size_t i = 0; i < moved.size(); ++i)
            moved[i] = std::move(held_chain_[o->order[i]]);
        held_chain_ = std::move(moved);
    }
}

// Callers return before storing the refused value, so the last accepted one stays in force and is
// what a new renderer gets.
void EngineState::refuse(const dsp::SettingError& error) {
    const std::string text = error.display();
    engine_log().warn("a player setting was refused: {}", text);
    send_event(EngineEvent::SettingRefused{text});
}

// Each load gets its own id, so at most one slot matches. An id whose slot has been reused since
// finds nothing, which callers must expect.
std::optional<std::size_t> EngineState::slot_of(std::uint64_t load_id) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i] && slots_[i]->load_id == load_id) return i;
    return std::nullopt;
}

std::optional<std::size_t> EngineState::current_slot() const {
    if (!current_) return std::nullopt;
    return slot_of(*current_);
}

// One table per pair of track rate and output rate, built at first use and shared by all voices
// with that pair.
std::shared_ptr<const interp::SincTable> EngineState::table_for(std::uint32_t s) {
    const std::uint32_t o = output_rate_;
    // The lookup adds an empty entry for a new pair; being a reference, it is filled in place
    // below.
    auto& entry = tables_[{s, o}];
    if (!entry) {
        // Below 1 only when the track's rate is above the output's: 96000 to 48000 gives 0.5,
        // while 44100 to 48000 stays at 1.
        const double u = s > o ? static_cast<double>(o) / static_cast<double>(s) : 1.0;
        // A smaller u needs a longer filter: 64 taps at 1, 128 at 0.5. The cap of 256 is reached
        // at u = 0.25, and below that the table grows no further.
        auto taps = static_cast<std::uint64_t>(std::ceil(64.0 / u));
        taps = std::min<std::uint64_t>(taps, 256);
        // Keeps the count even: 50000 to 48000 gives 66.7, rounded up to 67 and then 68.
        taps += taps % 2;
        entry = std::make_shared<const interp::SincTable>(taps, 0.4545 * u, s == o);
    }
    return entry;
}

// The thread discards its result: the call is made so that built_sinc_bank can find the bank
// later. The return value says only whether the thread started.
bool EngineState::start_bank_build(std::uint32_t source, std::uint32_t output) {
    // A load whose build fails keeps scratching through its plain table.
    return bank_threads_
        .spawn("ks-scratch-tables", [source, output] { (void)interp::shared_sinc_bank(source, output); })
        .has_value();
}

// Returns the bank if it is already built. Otherwise it returns null and notes the load, so that
// hand_scratch_banks can send the bank later.
std::shared_ptr<const interp::SincBank> EngineState::scratch_bank_for(const TrackSlot& slot) {
    // The same load comes here again after an output change; dropping its old entry keeps a bank
    // from being sent twice.
    std::erase_if(pending_banks_, [&](const PendingBank& p) { return p.load_id == slot.load_id; });
    auto bank = interp::built_sinc_bank(slot.rate, output_rate_);
    if (bank) return bank;
    // The track goes now; its bank follows once built. Until then a scratch
    // reads through the track's plain table.
    const std::pair<std::uint32_t, std::uint32_t> pair{slot.rate, output_rate_};
    // Loads with the same pair of rates share one build: two 44100 Hz tracks on a 48000 Hz output
    // start one thread.
    if (std::find(banks_asked_.begin(), banks_asked_.end(), pair) == banks_asked_.end()) {
        // A failed start is not added to banks_asked_, so the next load with this pair tries
        // again.
        if (!build_scratch_bank_(slot.rate, output_rate_)) {
            engine_log().warn("could not start building the scratch tables for {} Hz", slot.rate);
            return nullptr;
        }
        banks_asked_.push_back(pair);
    }
    // The output rate is noted too, as the output may change before the bank is ready.
    pending_banks_.push_back({slot.load_id, slot.rate, output_rate_});
    return nullptr;
}

// Runs every turn. An entry goes when its bank has been sent or is no longer wanted, and stays
// while the build is still running.
void EngineState::hand_scratch_banks() {
    std::erase_if(pending_banks_, [&](const PendingBank& p) {
        // A bank for another output rate is of no use to the running renderer. After an output
        // change prepare_source makes a new entry where one is needed.
        if (p.output_rate != output_rate_ || !slot_of(p.load_id)) return true;
        auto bank = interp::built_sinc_bank(p.source_rate, p.output_rate);
        if (!bank) return false;
        // The list is being walked here, so push_rt must not change pending_banks_.
        push_rt(RtCommand::ScratchBank{p.load_id, std::move(bank)});
        return true;
    });
}

// Describes a slot to the renderer by indexes and stream numbers. The tables fit the present
// output rate, so a voice must be made again for each new output. An empty slot gives nothing.
std::optional<TrackVoice> EngineState::prepare_source(std::size_t i) {
    if (i >= slots_.size() || !slots_[i]) return std::nullopt;
    const TrackSlot& slot = *slots_[i];
    TrackVoice voice;
    voice.table = table_for(slot.rate);
    voice.stream = static_cast<std::uint8_t>(i);
    voice.id = slot.load_id;
    voice.source_id = slot.source_id;
    // Not a plain lookup: this may start a build and add a pending entry.
    voice.scratch_bank = scratch_bank_for(slot);
    // The number retarget gave this load, which tells it from earlier loads in the same pool.
    voice.generation = slot.stream;
    voice.source_rate = slot.rate;
    voice.gain = slot.gain;
    voice.stem_generations = slot.stem_streams;
    voice.stem_count = std::min<std::uint8_t>(slot.stem_count, 5);
    return voice;
}

// Prefers, in this order, the slot of a load that has not begun, a free slot, the staged next
// track's slot, and last a slot that does not hold the current track. It can change pending_,
// current_ and next_, so it is called only once the new file is open.
std::size_t EngineState::choose_play_slot() {
    const std::uint64_t rendering = shared_->rendering_id.load();
    if (pending_) {
        // The pending load has not been rendered yet, so the new one takes its slot. Quick
        // repeated plays thus use one slot instead of filling them all.
        if (rendering != *pending_) {
            if (auto s = slot_of(*pending_)) return *s;
        } else {
            // The renderer already plays it although its Started event has not been handled, so it
            // counts as current and its slot is spared below.
            current_ = pending_;
            pending_.reset();
        }
    }
    const std::uint32_t busy = shared_->busy_streams.load();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const bool holds_current = slots_[i] && current_ && slots_[i]->load_id == *current_;
        const bool holds_next = slots_[i] && next_ && slots_[i]->load_id == *next_;
        // Both tests matter: a slot no role names may still be fading out or otherwise in use on
        // the audio side, which its busy bit shows.
        if (!holds_current && !holds_next && ((busy >> i) & 1u) == 0) return i;
    }
    if (next_) {
        if (auto s = slot_of(*next_)) {
            // The staged track is given up for the one asked for now, and the renderer is told to
            // drop it before its slot is filled again.
            next_.reset();
            push_rt(RtCommand::Next{});
            return *s;
        }
    }
    // Slot 1 if the current track is in 0, otherwise slot 0, even when that one is still busy.
    const auto cur = current_slot();
    return cur && *cur == 0 ? 1 : 0;
}

namespace {

using StemDecoders = std::vector<std::pair<ks_core::decode::Decoder, std::size_t>>;

// The decoders of a Play's stems: the first one plays as the track, the
// others (at most five) in their pools. A stem that cannot be opened, or
// stems of different rates, fail the set.
std::expected<std::pair<ks_core::decode::Decoder, StemDecoders>, EngineEvent::StemsCannotPlay>
open_stems(const std::vector<Path>& paths, std::uint64_t id) {
    namespace decode = ks_core::decode;
    const auto failed = [&](const Path& path, const decode::DecodeError& error) {
        return std::unexpected(
            EngineEvent::StemsCannotPlay{id, path.string() + ": " + error.display(), is_missing(error)});
    };
    // paths must not be empty; play checks this before the call.
    auto main = decode::Decoder::open(paths.front());
    if (!main) return failed(paths.front(), main.error());
    StemDecoders stems;
    // Path k goes to pool k - 1, so six paths give the main decoder and pools 0 to 4. Further
    // paths are ignored.
    for (std::size_t k = 1; k < paths.size() && k <= 5; ++k) {
        auto stem = decode::Decoder::open(paths[k]);
        if (!stem) return failed(paths[k], stem.error());
        // A voice carries a single source_rate for the track and its stems, so stems at different
        // rates could not stay together.
        if (stem->sample_rate() != main->sample_rate())
            return std::unexpected(EngineEvent::StemsCannotPlay{
                id, ks_core::text::tr("the stems do not share one sample rate")});
        stems.emplace_back(std::move(*stem), k - 1);
    }
    return std::pair{std::move(*main), std::move(stems)};
}

}  // namespace

// Makes resume start from the top after a track has ended. A pending load is left alone, since it
// brings its own start position.
void EngineState::restart_if_ended() {
    if (!at_end_) return;
    at_end_ = false;
    if (!pending_ && current_slot()) seek_to(0.0);
}

// Files are opened before any slot is touched, so one that cannot be opened leaves the present
// track and its slot as they were.
void EngineState::play(EngineCommand::Play command) {
    at_end_ = false;
    namespace decode = ks_core::decode;
    // Stems that cannot be played are the stem set's failure, not the
    // track's: its own file plays in their place.
    std::optional<decode::Decoder> main;
    StemDecoders stems;
    if (!command.stems.empty()) {
        if (auto opened = open_stems(command.stems, command.id)) {
            main.emplace(std::move(opened->first));
            stems = std::move(opened->second);
        } else {
            engine_log().warn("the stems of {} cannot be played: {}", command.id, opened.error().reason);
            // The log line above reads the reason first, as the error is moved away here.
            send_event(std::move(opened.error()));
            // The slot then records no stems, so if the track's own file turns out empty,
            // check_empty_files reports it instead of loading the same file again.
            command.stems.clear();
        }
    }
    if (!main) {
        auto own = decode::Decoder::open(command.path);
        if (!own) {
            send_event(EngineEvent::CannotPlay{command.id, own.error().display(),
                                               is_missing(own.error())});
            return;
        }
        main.emplace(std::move(*own));
    }
    const std::uint32_t rate = main->sample_rate();
    TrackSlot slot;
    std::vector<reader::StemSource> stem_sources;
    for (auto& [decoder, pool] : stems) {
        // The new stream number goes to both sides: to the reader with the decoder, and through
        // the slot into the renderer's voice. The two must agree.
        const std::uint32_t stream = pools_.stems[pool]->retarget();
        slot.stem_streams[pool] = stream;
        stem_sources.push_back(
            reader::StemSource{std::move(decoder), static_cast<std::uint8_t>(pool), stream});
    }
    // Length and rate are read now because the decoder is moved to the reader below.
    slot.length = main->frames();
    const double start = start_frame(command.start, rate, slot.length);
    const std::size_t index = choose_play_slot();
    slot.stream = pools_.tracks[index]->retarget();
    // Ids have to keep growing: handle_render_events compares them to tell a newer load from an
    // older one.
    slot.load_id = load_ids_++;
    reader_.send(reader::Open{std::move(*main), std::move(stem_sources),
                              static_cast<std::uint8_t>(index), as_frame(start), slot.stream});
    slot.path = std::move(command.path);
    slot.stems = std::move(command.stems);
    // The decoders have been moved out of the vector by now, but its size still counts them.
    slot.stem_count = static_cast<std::uint8_t>(stems.size());
    slot.source_id = command.id;
    // Kept for later use: relative seeks before the start, a new output and the fallback from
    // empty stems all begin here.
    slot.start = start;
    slot.rate = rate;
    slots_[index] = std::move(slot);
    pending_ = slots_[index]->load_id;
    // A seek still waiting was meant for the load this one replaces.
    deferred_seek_.reset();
    engine_log().debug("play {} from frame {} ({})", command.id, start, command.play != 0 ? "playing" : "paused");
    // The track goes ahead of Play or Pause, so that the command below applies to it and not to
    // the previous track.
    if (auto voice = prepare_source(index)) push_rt(RtCommand::Track{start, std::move(*voice)});
    playing_ = command.play != 0;
    if (playing_) {
        push_rt(RtCommand::Play{});
    } else {
        push_rt(RtCommand::Pause{});
    }
}

// Prepares the track that follows the current one. With no slot to spare the request waits in
// deferred_next_, and each turn of the loop tries it again.
void EngineState::stage_next(EngineCommand::Next command) {
    // No path means no next track: a waiting request and a staged one are both dropped, and an
    // empty Next tells the renderer.
    if (!command.path) {
        deferred_next_.reset();
        if (next_) {
            next_.reset();
            push_rt(RtCommand::Next{});
        }
        return;
    }
    // Asking again for the track already staged changes nothing, so what has been read of it is
    // not thrown away.
    if (next_) {
        if (auto s = slot_of(*next_)) {
            const TrackSlot& staged = *slots_[*s];
            if (staged.source_id == command.id && same_path(staged.path, *command.path) &&
                staged.stems.empty())
                return;
        }
    }
    const std::uint32_t busy = shared_->busy_streams.load();
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < slots_.size() && !index; ++i) {
        const auto id = slots_[i] ? std::optional<std::uint64_t>(slots_[i]->load_id) : std::nullopt;
        // The check of id comes first because two empty optionals compare equal: an empty slot
        // would otherwise look used whenever nothing is current.
        const bool used = id && (id == current_ || id == pending_ || id == next_);
        if (!used && ((busy >> i) & 1u) == 0) index = i;
    }
    const std::optional<std::size_t> next_slot = next_ ? slot_of(*next_) : std::nullopt;
    // The slot of the track being replaced is only the second choice; with another one free, the
    // old track stays intact until the new one is sent.
    if (!index) index = next_slot;
    if (!index) {
        // A newer request overwrites one that still waits, so only the latest is staged.
        deferred_next_ = std::move(command);
        return;
    }
    auto decoder = ks_core::decode::Decoder::open(*command.path);
    if (!decoder) {
        send_event(EngineEvent::CannotPlay{command.id, decoder.error().display(),
                                           is_missing(decoder.error())});
        return;
    }
    // Sent before the pool is retargeted, so the renderer is told to let go of the old track
    // before its stream changes.
    if (next_slot && *next_slot == *index) push_rt(RtCommand::Next{});
    TrackSlot slot;
    slot.stream = pools_.tracks[*index]->retarget();
    slot.load_id = load_ids_++;
    slot.length = decoder->frames();
    slot.rate = decoder->sample_rate();
    // A next track is read from frame 0.
    reader_.send(
        reader::Open{std::move(*decoder), {}, static_cast<std::uint8_t>(*index), 0, slot.stream});
    slot.path = std::move(*command.path);
    slot.source_id = command.id;
    slots_[*index] = std::move(slot);
    next_ = slots_[*index]->load_id;
    deferred_next_.reset();
    if (auto voice = prepare_source(*index)) push_rt(RtCommand::Next{std::move(*voice)});
}

// Closes the preview file and publishes that there is none. It does not tell the renderer:
// PreviewStop does so itself, and in replay_state the renderer is new.
void EngineState::forget_preview() {
    if (preview_) {
        preview_reader_.send(reader::Close{preview_->slot});
        preview_.reset();
    }
    preview_set_.shared->track_id.store(NONE_U64);
    preview_set_.shared->track_frames.store(NONE_U64);
}

// Works like play but with the preview's own pools, reader and shared state, so the player's slots
// are not touched. A file that does not open leaves the previous preview in place.
void EngineState::preview(EngineCommand::Preview command) {
    float db = command.gain_db;
    // NaN would pass through the clamp below unchanged, so it becomes 0 dB first.
    if (!(db == db)) db = 0.0f;
    // The clamp bounds the factor to between 0.01 and 100.
    const auto gain = static_cast<float>(
        std::pow(10.0, static_cast<double>(std::clamp(db, -40.0f, 40.0f)) / 20.0));
    auto decoder = ks_core::decode::Decoder::open(command.path);
    if (!decoder) {
        send_event(EngineEvent::Notice{ks_core::text::tr("Couldn't preview the track: {why}",
                                                         {{"why", decoder.error().display()}})});
        return;
    }
    auto& pshared = *preview_set_.shared;
    const std::uint8_t focused = pshared.focused_slot.load();
    const std::uint32_t busy = pshared.busy_streams.load();
    std::optional<std::uint8_t> index;
    // Looks for one of three slots that is neither focused nor busy.
    for (std::uint8_t i = 0; i < 3 && !index; ++i)
        if (i != focused && ((busy >> i) & 1u) == 0) index = i;
    // With none free, the slot taken may be busy but is not the focused one: 0 gives 1, and any
    // other gives 0.
    if (!index) index = static_cast<std::uint8_t>(focused == 0 ? 1 : 0);
    if (preview_) {
        preview_reader_.send(reader::Close{preview_->slot});
        preview_.reset();
    }
    const std::uint32_t stream = preview_set_.pools.tracks[*index]->retarget();
    const auto length = decoder->frames();
    const std::uint32_t rate = decoder->sample_rate();
    const double start = start_frame(command.start, rate, length);
    preview_reader_.send(reader::Open{std::move(*decoder), {}, *index, as_frame(start), stream});
    preview_ = LoadedPreview{*index, stream, rate, preview_ids_++};
    pshared.source_rate.store(rate);
    // An unknown length is filled in by publish_lengths once the stream's end is found.
    pshared.track_frames.store(length ? *length : NONE_U64);
    // Stored after rate and length, so whoever sees the new id finds both already in place.
    pshared.track_id.store(preview_->id);
    TrackVoice voice;
    voice.table = table_for(rate);
    voice.stream = *index;
    voice.id = preview_->id;
    voice.source_id = NONE_U64;
    voice.generation = stream;
    voice.source_rate = rate;
    voice.gain = gain;
    // The first value selects the action: 0 loads a voice, and the commands further down send 1 to
    // play, 2 to pause, 3 to stop and 4 to seek.
    push_rt(RtCommand::Preview{0, start, std::move(voice)});
}

// Caps a frame at the track's last one, by the decoder's length or else by the end the stream has
// reached. With neither known the frame passes unchanged, so the result always holds a value and
// callers dereference it directly. It sets no lower bound, and slot i must be occupied.
std::optional<double> EngineState::limit_frame(std::size_t i, double frame) const {
    const TrackSlot& slot = *slots_[i];
    if (slot.length) return std::min(frame, *slot.length == 0 ? 0.0 : double(*slot.length - 1));
    const pool::StreamEnd end = pools_.tracks[i]->end_of(slot.stream);
    if (end.set) return std::min(frame, end.frame == 0 ? 0.0 : double(end.frame - 1));
    return frame;
}

std::optional<std::size_t> EngineState::pending_slot() const {
    if (!pending_) return std::nullopt;
    return slot_of(*pending_);
}

// Keeps a seek for a load that has not started; handle_render_events carries it out at the Started
// event. A later call replaces the earlier one.
void EngineState::defer_seek(std::size_t slot, double seconds) {
    // NaN and both infinities become 0.
    deferred_seek_ = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    engine_log().debug("seek to {} s once the track starts", *deferred_seek_);
    // Shown as the player's position until the track starts and goes there.
    double frame = std::nearbyint(static_cast<double>(slots_[slot]->rate) * *deferred_seek_);
    shared_->seek_target.store(*limit_frame(slot, frame));
}

// Seeks in the current track only and does nothing without one. A pending load goes through
// defer_seek instead.
void EngineState::seek_to(double seconds) {
    engine_log().debug("seek to {} s (at frame {})", seconds, shared_->play_position.load());
    const auto i = current_slot();
    if (!i) return;
    double frame = std::nearbyint(static_cast<double>(slots_[*i]->rate) * std::max(seconds, 0.0));
    if (!(frame == frame)) frame = 0.0;
    frame = *limit_frame(*i, frame);
    // Stored before the reader is told to refill, so the refill can go by the new position. SeekBy
    // also reads it to add up quick steps.
    shared_->seek_target.store(frame);
    reader_.send(reader::Refill{});
    push_rt(RtCommand::Seek{frame});
}

// Settings follow one pattern: store in the member, then push. One that arrives with no output
// open is thus not lost, since replay_state sends the member later.
void EngineState::apply(EngineCommand command) {
    using C = EngineCommand;
    std::visit(
        Overloaded{
            [&](C::Play& c) { play(std::move(c)); },
            [&](C::Next& c) { stage_next(std::move(c)); },
            [&](C::Resume&) {
                // With nothing loaded the command is ignored, so playing_ does not become true for
                // an empty player.
                if (!current_ && !pending_) return;
                // Comes before Play, so the rewind is in the ring ahead of it.
                restart_if_ended();
                playing_ = true;
                push_rt(RtCommand::Play{});
            },
            [&](C::Pause&) {
                playing_ = false;
                push_rt(RtCommand::Pause{});
            },
            [&](C::TogglePlay&) {
                // Goes by what the engine last asked for, not by what the renderer has got to.
                if (playing_) {
                    playing_ = false;
                    push_rt(RtCommand::Pause{});
                } else if (current_ || pending_) {
                    restart_if_ended();
                    playing_ = true;
                    push_rt(RtCommand::Play{});
                }
            },
            [&](C::Stop&) {
                playing_ = false;
                at_end_ = false;
                // A pending load is rewound as well: its play command may have named a later
                // start.
                if (const auto p = pending_slot()) defer_seek(*p, 0.0);
                push_rt(RtCommand::Stop{});
                if (current_slot()) {
                    shared_->seek_target.store(0.0);
                    reader_.send(reader::Refill{});
                }
            },
            [&](C::Seek& c) {
                // The listener has chosen a position, so the next resume must not rewind to 0.
                at_end_ = false;
                // The player the UI shows is the track it last asked for,
                // even while that one is still loading.
                if (const auto p = pending_slot()) {
                    defer_seek(*p, c.seconds);
                } else {
                    seek_to(c.seconds);
                }
            },
            [&](C::SeekBy& c) {
                at_end_ = false;
                if (const auto p = pending_slot()) {
                    // Back to seconds, the unit of deferred_seek_.
                    const double start = slots_[*p]->start / static_cast<double>(slots_[*p]->rate);
                    // Steps add up while the track loads: from a start at 30 s, two steps of 10 s
                    // give 40 and then 50.
                    defer_seek(*p, deferred_seek_.value_or(start) + c.seconds);
                    return;
                }
                const auto i = current_slot();
                // The 1.0 only avoids a division by nothing; without a current slot seek_to
                // returns at once.
                const double r = i ? static_cast<double>(slots_[*i]->rate) : 1.0;
                // A seek the audio side has not made yet is where the next
                // step starts from, so quick steps add up.
                const double target = shared_->seek_target.load();
                // With a target of 441000 still open at 44100 Hz, a step of 5 s goes to 15 s,
                // wherever the playhead is.
                const double from = is_none(target) ? shared_->play_position.load() : target;
                seek_to(from / r + c.seconds);
            },
            [&](C::MasterVolume& c) {
                master_db_ = c.db;
                push_rt(RtCommand::MasterGain{level_gain(c.db)});
            },
            [&](C::RadioVolume& c) {
                radio_db_ = c.db;
                push_rt(RtCommand::RadioGain{level_gain(c.db)});
            },
            [&](C::Level& c) {
                level_db_ = c.db;
                push_rt(RtCommand::LevelGain{level_gain(c.db)});
            },
            [&](C::Headphones& c) {
                headphones_db_ = c.db;
                cue_mix_ = c.cue_mix;
                push_rt(RtCommand::Headphones{level_gain(c.db), c.cue_mix});
            },
            [&](C::Preview& c) { preview(std::move(c)); },
            [&](C::PreviewPlay&) {
                preview_reader_.send(reader::Refill{});
                push_rt(RtCommand::Preview{1, 0.0, std::nullopt});
            },
            [&](C::PreviewPause&) {
                push_rt(RtCommand::Preview{2, 0.0, std::nullopt});
            },
            [&](C::PreviewStop&) {
                forget_preview();
                push_rt(RtCommand::Preview{3, 0.0, std::nullopt});
            },
            [&](C::PreviewSeek& c) {
                if (!preview_) return;
                auto& ps = *preview_set_.shared;
                double frame = std::nearbyint(std::max(c.seconds, 0.0) * preview_->rate);
                if (!(frame == frame)) frame = 0.0;
                const std::uint64_t length = ps.track_frames.load();
                // The shared length is filled in only once a turn, so the stream itself is asked
                // when it is still unknown.
                if (length != NONE_U64) {
                    frame = std::min(frame, length == 0 ? 0.0 : double(length - 1));
                } else {
                    const auto end =
                        preview_set_.pools.tracks[preview_->slot]->end_of(preview_->stream);
                    if (end.set)
                        frame = std::min(frame, end.frame == 0 ? 0.0 : double(end.frame - 1));
                }
                ps.seek_target.store(frame);
                preview_reader_.send(reader::Refill{});
                push_rt(RtCommand::Preview{4, frame, std::nullopt});
            },
            [&](C::SourceGain& c) {
                // Unlike level_gain this has no floor: -60 dB gives 0.001, not silence.
                const auto g = static_cast<float>(std::pow(10.0, static_cast<double>(c.db) / 20.0));
                // The same track may sit in several slots, for instance as current and as next,
                // and each gets the gain under its own load id. The slot keeps it for voices made
                // later.
                for (auto& slot : slots_) {
                    if (!slot || slot->source_id != c.id) continue;
                    slot->gain = g;
                    push_rt(RtCommand::SourceGain{g, slot->load_id});
                }
            },
            // The channel's setters refuse what the signal path cannot use;
            // the same checks run here, so that a refusal is seen and told
            // instead of being lost on the audio side.
            [&](C::Filter& c) {
                if (auto ok = render::PlayerFilter::check(c); !ok) return refuse(ok.error());
                filter_ = c;
                push_rt(filter_);
            },
            [&](C::Dynamics& c) {
                if (auto ok = render::Compressor::check(c); !ok) return refuse(ok.error());
                dynamics_ = c;
                push_rt(dynamics_);
            },
            [&](C::Equalizer& c) {
                // All bands are checked before any is stored, so one bad band leaves the whole
                // equalizer as it was.
                for (const auto& band : c.bands)
                    if (auto ok = render::Equalizer::check_band(band); !ok)
                        return refuse(ok.error());
                eq_ = c;
                push_rt(eq_);
            },
            [&](C::StopAtEnd& c) {
                stop_at_end_ = c.flag != 0;
                push_rt(c);
            },
            [&](C::Output& c) {
                // Copied before the settings are moved on to the keeper.
                audio_ = c.settings;
                keeper_->change_output(std::move(c.settings));
            },
            [&](C::SetLoop& c) {
                const auto i = current_slot();
                if (!i) return;
                const double r = slots_[*i]->rate;
                // Seconds become frames: a loop from 2 s to 4 s at 44100 Hz is 88200 to 176400. In
                // a track of 100000 frames its end is cut to 99999.
                const double end = *limit_frame(*i, r * c.end);
                const double start = std::max(r * c.start, 0.0);
                // Loops shorter than one frame are ignored, reversed ones among them, and so is
                // NaN, which fails the comparison.
                if (end - start >= 1.0) push_rt(RtCommand::SetLoop{*current_, start, end});
            },
            [&](C::LoopFromPlayhead& c) {
                const auto i = current_slot();
                if (!i) return;
                // Only the length is sent; the renderer knows the exact playhead, while the
                // position published here may be a little old.
                push_rt(RtCommand::LoopFromPlayhead{*current_, slots_[*i]->rate * c.length});
            },
            [&](C::MoveLoop& c) {
                const auto i = current_slot();
                if (!i) return;
                const double d = slots_[*i]->rate * c.delta;
                // The playhead moves along with the loop, so its new place is published for the
                // reader before the refill is asked for.
                shared_->seek_target.store(std::max(shared_->play_position.load() + d, 0.0));
                reader_.send(reader::Refill{});
                push_rt(RtCommand::MoveLoop{*current_, d});
            },
            [&](C::ExitLoop& c) { push_rt(c); },
            [&](C::ChainSlot& c) {
                // Moved because the command owns its processor; the other chain commands are plain
                // values.
                push_rt(std::move(c));
            },
            [&](C::ChainBypass& c) {
                push_rt(c);
            },
            [&](C::ChainOrder& c) { push_rt(c); },
            [&](C::TempoGrid& c) {
                tempo_ = c.tempo;
                first_beat_ = c.first_beat;
                push_rt(c);
            },
            [&](C::TimeSignature& c) {
                beats_ = c.beats_per_bar;
                note_ = c.note_value;
                push_rt(c);
            },
            [&](C::StemGains& c) {
                stem_gains_ = c.gains;
                push_rt(c);
            },
            [&](C::Rate& c) {
                rate_ = c.rate;
                push_rt(c);
            },
            [&](C::KeyLock& c) {
                key_lock_ = c.flag != 0;
                // The first switch on hands the running renderer its
                // stretchers, made here.
                if (key_lock_ && output_ && output_->renderer)
                    if (auto kit = output_->renderer->key_lock_parts(); kit.stretcher)
                        push_rt(RtCommand::KeyLockParts{std::move(kit)});
                // The stretchers are queued ahead of the switch, so they are there when it takes
                // effect.
                push_rt(c);
            },
            [&](C::DjSource& c) {
                if (c.source) {
                    // Prepared and set before being published, because from then on the audio
                    // thread may be rendering it.
                    c.source->prepare(output_rate_);
                    std::uint32_t decks = 0;
                    // The same packing as in make_renderer, one byte per deck with deck 1 lowest;
                    // the two must stay alike.
                    for (std::size_t d = 0; d < 4; ++d)
                        decks |= std::uint32_t{routing_[2 + d]} << (8 * d);
                    c.source->setting(decks);
                }
                // An empty source is published too and takes the place of the present one.
                shared_->dj_source.publish(std::move(c.source));
            },
            [&](C::InputsSource& c) {
                // If no output has set the rate yet, make_renderer prepares the source again when
                // one opens.
                if (c.source) c.source->prepare(output_rate_);
                shared_->inputs_source.publish(std::move(c.source));
            },
        },
        command.value);
}

}  // namespace ks_engine::engine
