/*
 * Controls the decks from outside the audio side: it opens tracks, sends commands through a ring
 * to the mixer source, and reads the decks' state back from shared atomics. start builds both
 * ends, and take_source gives the audio end away. A load opens the decoders on the calling thread,
 * passes them to the deck's reader, and tells the deck under a load id by which later status and
 * scratch banks are matched. collect_garbage has to be called regularly, since it resends held
 * commands, delivers late banks and frees memory. The engine's own members have no lock, so its
 * methods belong on one thread.
 */
#include "dj/dj_engine.hpp"

#include "core/audio_wake.hpp"
#include "core/decode.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "dj/channel/channel.hpp"
#include "engine/player/interp.hpp"
#include "engine/rt/rt_thread.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

namespace ks_dj {

namespace {

const ks_core::logging::Logger& dj_log() {
    return ks_core::logging::module<"ks_dj">();
}

// The source rate fills the upper 32 bits and the output rate the lower, so no two pairs share a
// key, and 44100 to 48000 differs from the reverse.
std::uint64_t rate_key(std::uint32_t source, std::uint32_t output) {
    return (static_cast<std::uint64_t>(source) << 32) | output;
}

}  // namespace

// Builds the shared state and the pools first, because readers and decks are created on top of
// them. The source takes the consuming end of the command ring and the filling end of the garbage
// ring; the engine keeps the other two.
std::unique_ptr<DjEngine> DjEngine::start(Options options) {
    std::unique_ptr<DjEngine> engine(new DjEngine());
    engine->shared_ = DjShared::create();
    engine->tables_built_ = std::move(options.tables_built);
    auto [producer, consumer] = ks_engine::SpscRing<DjCommand>::create(COMMAND_SLOTS);
    auto [garbage_in, garbage_out] = ks_engine::GarbageRing::create();
    engine->commands_ = std::move(producer);
    engine->garbage_ = std::move(garbage_out);

    deck::Decks decks;
    for (std::size_t d = 0; d < DECKS; ++d) {
        DeckSlot& slot = engine->slots_[d];
        slot.pools = ks_engine::pool::PoolSet::create();
        if (options.readers) {
            auto reader =
                ks_engine::reader::spawn(slot.pools, engine->shared_->cells[d].deck_state);
            // A reader that does not start is only logged. The deck still exists, but load refuses
            // it.
            if (reader) {
                slot.reader.emplace(std::move(*reader));
            } else {
                dj_log().error("deck {}: could not {}", d + 1, reader.error());
            }
        }
        // The deck gets the rings, while the keeper stays here and is refreshed by
        // collect_garbage.
        auto [rings, keeper] = deck::StretcherRings::create();
        engine->keepers_[d] = std::move(keeper);
        decks[d] = std::make_unique<deck::Deck>(d, engine->shared_, slot.pools, std::move(rings),
                                                options.stretchers);
    }
    engine->source_ = std::make_unique<source::DjMixerSource>(
        engine->shared_, std::move(decks), std::move(consumer), std::move(garbage_in),
        options.external_clock);
    return engine;
}

DjEngine::~DjEngine() {
    // Readers end when their request channel closes.
    for (auto& slot : slots_) {
        if (!slot.reader) continue;
        // Replacing the sender closes the channel. Without this the join below would wait for a
        // reader that is still listening.
        slot.reader->sender = {};
        if (slot.reader->thread.joinable()) slot.reader->thread.join();
    }
    // A std::thread destroyed while joinable ends the program, so a table build still under way is
    // waited for.
    for (auto& t : table_threads_) {
        if (t.thread.joinable()) t.thread.join();
    }
}

// Gives up ownership: a second call returns null.
std::unique_ptr<source::DjMixerSource> DjEngine::take_source() {
    return std::move(source_);
}

// A rate of zero is ignored. Before the first prepare_decks the rate is only stored and no tables
// are computed.
void DjEngine::set_output_rate(std::uint32_t rate) {
    if (rate == 0) return;
    output_rate_ = rate;
    if (scratch_wanted_) prepare_decks();
}

void DjEngine::prepare_decks() {
    scratch_wanted_ = true;
    const std::uint32_t rate = output_rate_;
    // Comes before the early return, so buffers that could not be sent earlier get another try
    // even when the rate has not changed.
    send_repeat_buffers();
    if (rate == prepared_rate_) return;
    prepared_rate_ = rate;
    (void)build_banks({{44100, rate}, {48000, rate}});
}

// Has the scratch tables for these rate pairs computed on a thread of their own. Returns true when
// the thread has started or when every pair was asked for before, which does not mean that the
// tables are ready; false when no thread could be started.
bool DjEngine::build_banks(std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs) {
    std::erase_if(pairs, [&](const auto& p) {
        return std::find(banks_asked_.begin(), banks_asked_.end(), rate_key(p.first, p.second)) !=
               banks_asked_.end();
    });
    if (pairs.empty()) return true;
    // Reap the threads that finished (their join is immediate).
    std::erase_if(table_threads_, [](TableThread& t) {
        if (!t.done->load()) return false;
        if (t.thread.joinable()) t.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        // The thread works on copies of the pairs and the callback and shares only the done flag,
        // so it touches no member of the engine.
        std::thread thread([pairs, done, built = tables_built_] {
            ks_engine::name_current_thread("ks-scratch-tables");
            // An exception leaving a thread function would end the program. It is caught inside,
            // so done is still set afterwards and the thread can be reaped.
            try {
                for (const auto& [source, output] : pairs)
                    (void)ks_engine::interp::shared_sinc_bank(source, output);
            } catch (...) {
                // Built on first use instead.
            }
            done->store(true);
            if (built) built();
        });
        table_threads_.push_back({std::move(thread), std::move(done)});
        ++scratch_runs_;
    } catch (const std::system_error&) {
        dj_log().warn("could not start the scratch-table thread; the tables are built on load");
        return false;
    }
    // Noted only once the thread runs, so a pair whose thread did not start can be asked for
    // again.
    for (const auto& p : pairs) banks_asked_.push_back(rate_key(p.first, p.second));
    return true;
}

// Gives each deck a repeat buffer for the current output rate, with two floats per frame. It is
// allocated here so that the audio side need not do it. The rate is noted only after push took the
// command, so a dropped buffer is sent again by a later call.
void DjEngine::send_repeat_buffers() {
    for (std::size_t d = 0; d < DECKS; ++d) {
        if (repeat_rates_[d] == output_rate_) continue;
        const std::size_t frames = channel::repeat_frames(static_cast<float>(output_rate_));
        DjCommand::RepeatBuffer buffer{std::make_unique<std::vector<float>>(2 * frames, 0.0f)};
        if (!push(DjCommand::for_deck(d, std::move(buffer)))) return;
        repeat_rates_[d] = output_rate_;
    }
}

// Sends each bank that has been computed since its load. The load id travels with it, as another
// track may have been loaded in the meantime, and the entry stays pending until push takes the
// command.
void DjEngine::hand_scratch_banks() {
    for (std::size_t d = 0; d < DECKS; ++d) {
        auto& pending = pending_banks_[d];
        if (!pending) continue;
        auto bank = ks_engine::interp::built_sinc_bank(pending->source_rate, pending->output_rate);
        if (!bank) continue;
        if (push(DjCommand::for_deck(d, DjCommand::ScratchBank{pending->load_id, std::move(bank)})))
            pending.reset();
    }
}

// Tables are made once for each pair of rates and then shared by all later loads.
std::shared_ptr<const RateTables> DjEngine::tables_for(std::uint32_t source_rate) {
    const std::uint64_t key = rate_key(source_rate, output_rate_);
    if (auto found = rate_tables_.find(key); found != rate_tables_.end()) return found->second;
    auto tables = make_rate_tables(source_rate, output_rate_);
    rate_tables_.emplace(key, tables);
    return tables;
}

// Length of the loaded track in frames, or the largest 64-bit value while it is unknown. When the
// decoder gave no length, it comes from the end mark in the pool, looked up under this load's
// generation.
std::uint64_t DjEngine::known_frames(std::size_t deck) const {
    const DeckSlot& slot = slots_[deck];
    if (slot.state == DeckSlot::State::LoadedKnown) return slot.frame_count;
    const auto end = slot.pools.tracks[slot.pool]->end_of(slot.generation);
    return end.set ? end.frame : std::numeric_limits<std::uint64_t>::max();
}

// Asks the deck's reader to refill; a deck number out of range or a deck without a reader is
// ignored, so play can call it unchecked.
void DjEngine::wake(std::size_t deck) {
    if (deck < DECKS && slots_[deck].reader) {
        (void)slots_[deck].reader->sender.send(ks_engine::reader::Refill{});
    }
}

// Opens and checks every file before it changes the slot, so a load that fails on a bad file
// leaves the present track alone. Returns the load id, or a message for the user.
std::expected<std::uint64_t, std::string> DjEngine::load(
    std::size_t deck, const std::filesystem::path& path,
    std::span<const std::filesystem::path> stems, double start_s, float gain_db) {
    using ks_core::decode::Decoder;
    if (deck >= DECKS) return std::unexpected(ks_core::text::tr("no such deck"));
    // With stems, the first stem takes the place of the main stream, and path is only recorded in
    // the slot.
    const std::filesystem::path& first_path = stems.empty() ? path : stems.front();
    auto first = Decoder::open(first_path);
    if (!first) return std::unexpected(first.error().display());
    const std::uint32_t rate = first->sample_rate();
    std::vector<ks_engine::reader::StemSource> further;
    // Six at most: the first stem plus five further ones, which matches the five entries of
    // stem_generations. Stem k goes to stem pool k - 1.
    const std::size_t stem_count = std::min<std::size_t>(stems.size(), 6);
    for (std::size_t k = 1; k < stem_count; ++k) {
        auto stem = Decoder::open(stems[k]);
        if (!stem) {
            return std::unexpected(stems[k].string() + ": " + stem.error().display());
        }
        if (stem->sample_rate() != rate) {
            return std::unexpected(ks_core::text::tr("the stems do not share one sample rate"));
        }
        further.push_back({std::move(*stem), static_cast<std::uint8_t>(k - 1), 0});
    }
    DeckSlot& slot = slots_[deck];
    if (!slot.reader) {
        return std::unexpected(ks_core::text::tr("the deck's reader is not running"));
    }

    // The pool: never the one the deck plays from while another is free.
    const auto& state = *shared_->cells[deck].deck_state;
    const std::uint8_t playing = state.focused_slot.load();
    const std::uint32_t busy = state.busy_streams.load();
    // A pool is free when the deck neither plays from it nor marks it busy. Playing from 0 with
    // only bit 0 set gives pool 1; if neither is free, the one not being played is taken.
    auto free_pool = [&](std::uint8_t p) { return playing != p && (busy & (1u << p)) == 0; };
    std::uint8_t pool = 0;
    if (free_pool(0))
        pool = 0;
    else if (free_pool(1))
        pool = 1;
    else
        pool = playing == 0 ? 1 : 0;

    // slot.pool still names the previous load here, so the reader is told to close that one before
    // it receives the Open below.
    if (slot.state != DeckSlot::State::Empty) {
        (void)slot.reader->sender.send(ks_engine::reader::Close{slot.pool});
    }
    slot.state = DeckSlot::State::Empty;
    slot.trimmed[pool] = false;
    // The new generation goes to the reader with Open and to the deck with Load, so both mean the
    // same contents of the pool.
    const std::uint32_t generation = slot.pools.tracks[pool]->retarget();

    const std::optional<std::uint64_t> frames = first->frames();
    // A NaN start passes through std::max here and is caught by the next line, as is infinity;
    // both start at 0. The start is then limited to the last frame: 10 s into a track of 220500
    // frames at 44100 Hz becomes 220499.
    double start = std::round(std::max(start_s, 0.0) * static_cast<double>(rate));
    if (!std::isfinite(start)) start = 0.0;
    if (frames) start = std::min(start, *frames == 0 ? 0.0 : static_cast<double>(*frames - 1));

    std::array<std::uint32_t, 5> stem_generations{};
    for (auto& stem : further) {
        stem.stream = slot.pools.stems[stem.pool]->retarget();
        stem_generations[stem.pool] = stem.stream;
    }
    const std::uint8_t further_count = static_cast<std::uint8_t>(further.size());
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such a start
    // becomes the largest value instead.
    const std::uint64_t start_frame = start >= 18446744073709551615.0
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(start);
    (void)slot.reader->sender.send(ks_engine::reader::Open{std::move(*first), std::move(further),
                                                           pool, start_frame, generation});

    const std::uint64_t load_id = ++load_counter_;
    slot.state = frames ? DeckSlot::State::LoadedKnown : DeckSlot::State::LoadedUnknown;
    slot.frame_count = frames.value_or(0);
    slot.path = path;
    slot.load_id = load_id;
    slot.pool = pool;
    slot.streams = stems.empty() ? 0 : 1 + further_count;
    slot.sample_rate = rate;
    slot.generation = generation;
    // An unknown length is published as NONE_U64, not as the 0 that slot.frame_count holds.
    shared_->cells[deck].deck_state->track_frames.store(frames.value_or(ks_engine::NONE_U64));

    DjCommand::Load command;
    command.start = start;
    command.tables = tables_for(rate);
    // The scratch bank goes with the load when it has been computed; else the load
    // goes without it and the bank follows once a thread has computed it (the
    // UI thread never waits for it).
    prepare_decks();
    command.scratch_bank = ks_engine::interp::built_sinc_bank(rate, output_rate_);
    pending_banks_[deck].reset();
    if (!command.scratch_bank) {
        // Also true when an earlier call already asked for this pair; hand_scratch_banks then
        // delivers the bank. Only if no thread can be started is it computed right here, and the
        // load waits for it.
        if (build_banks({{rate, output_rate_}}))
            pending_banks_[deck] = PendingBank{load_id, rate, output_rate_};
        else
            command.scratch_bank = ks_engine::interp::shared_sinc_bank(rate, output_rate_);
    }
    command.pool = pool;
    command.load_id = load_id;
    command.generation = generation;
    command.source_rate = rate;
    // Decibels to a linear factor: -6 dB gives about 0.5. The limits of 40 dB either way keep it
    // between 0.01 and 100, and a non-finite gain counts as 0 dB.
    command.gain =
        std::pow(10.0f, std::clamp(std::isfinite(gain_db) ? gain_db : 0.0f, -40.0f, 40.0f) / 20.0f);
    command.stem_generations = stem_generations;
    command.stems = further_count;
    push(DjCommand::for_deck(deck, std::move(command)));
    return load_id;
}

void DjEngine::play(std::size_t deck) {
    push(DjCommand::for_deck(deck, DjCommand::Play{}));
    wake(deck);
}

// Limits the target to the last frame if the length is known; a non-finite time means the start.
void DjEngine::seek(std::size_t deck, double seconds) {
    if (deck >= DECKS || slots_[deck].state == DeckSlot::State::Empty) return;
    const DeckSlot& slot = slots_[deck];
    double frame = std::round(std::max(std::isfinite(seconds) ? seconds : 0.0, 0.0) *
                              static_cast<double>(slot.sample_rate));
    const std::uint64_t known = known_frames(deck);
    if (known != std::numeric_limits<std::uint64_t>::max()) {
        frame = std::min(frame, known == 0 ? 0.0 : static_cast<double>(known - 1));
    }
    // The target is published and the reader woken before the command is sent, so the reader can
    // turn to the new place before the deck jumps.
    shared_->cells[deck].deck_state->seek_target.store(frame);
    wake(deck);
    push(DjCommand::for_deck(deck, DjCommand::Seek{frame}));
}

// The end may equal the track length, because it is exclusive; a later one is cut to it.
void DjEngine::set_loop(std::size_t deck, double start_s, double end_s) {
    if (deck >= DECKS || slots_[deck].state == DeckSlot::State::Empty) return;
    const DeckSlot& slot = slots_[deck];
    const double sr = static_cast<double>(slot.sample_rate);
    double end = end_s * sr;
    const std::uint64_t known = known_frames(deck);
    if (known != std::numeric_limits<std::uint64_t>::max())
        end = std::min(end, static_cast<double>(known));
    const double start = std::max(start_s, 0.0) * sr;
    // Written as a negation so that NaN is refused along with loops under one frame. At 44100 Hz a
    // loop of 0.00001 s is 0.44 frames and is ignored.
    if (!(end - start >= 1.0)) return;
    push(DjCommand::for_deck(deck, DjCommand::SetLoop{start, end}));
}

void DjEngine::set_tempo_map(std::size_t deck, SharedTempoMap map) {
    if (!map) return;
    const double bpm = map->bpm();
    // The engine keeps a reference of its own, so the audio side never drops the last one and
    // never has to free the map. collect_garbage lets go of it once no one else holds it.
    tempo_maps_.push_back(map);
    push(DjCommand::for_deck(deck, DjCommand::SetTempoMap{bpm, std::move(map)}));
}

// Touches go through the jog queue in the shared state, not through the command ring, so commands
// that are being held do not delay them.
void DjEngine::set_jog_touch(std::size_t deck, bool touched) {
    if (deck >= DECKS) return;
    (void)shared_->decks[deck].jog.push_touch(touched);
    if (touched) wake(deck);
}

// Sends a command to the audio side. True means it was sent or is held for later; false means it
// was dropped, so callers that keep track of delivery try again.
bool DjEngine::push(DjCommand command) {
    // Behind commands still held, a command waits its turn: the decks take
    // them in the order they were sent.
    if (!held_.empty()) {
        send_held();
        if (!held_.empty()) return hold(std::move(command));
    }
    auto pushed = commands_.push(std::move(command));
    if (pushed) {
        ks_core::audio_wake::wake();
        return true;
    }
    // The refused command comes back inside the result: it is sent again
    // at the next frame (a load is not lost while the deck counts as
    // loaded).
    return hold(std::move(pushed.error()));
}

// Queues a command behind those already waiting. Only the first of a run is logged, so a full ring
// does not flood the log.
bool DjEngine::hold(DjCommand command) {
    if (held_.size() >= HELD_LIMIT) {
        // The audio side has taken nothing for a long while: the command is
        // dropped here, on this thread, with whatever it carries.
        dj_log().warn("DJ command queue full; a command was dropped");
        return false;
    }
    if (held_.empty())
        dj_log().info("DJ command queue full; the command is sent again at the next frame");
    held_.push_back(std::move(command));
    return true;
}

// A refused command goes back to the front, which keeps the order. The audio side is woken once
// for the whole batch.
void DjEngine::send_held() {
    bool sent = false;
    while (!held_.empty()) {
        auto pushed = commands_.push(std::move(held_.front()));
        if (!pushed) {
            held_.front() = std::move(pushed.error());
            break;
        }
        held_.pop_front();
        sent = true;
    }
    if (sent) ks_core::audio_wake::wake();
}

// An empty slot or a bad deck number gives the default status. Length comes from the slot and is
// filled in as soon as it is known, but position, tempo and loop wait until the deck has taken
// this load, because until then the shared cells describe the one before.
DjStatus DjEngine::deck_status(std::size_t deck) const {
    DjStatus status;
    if (deck >= DECKS) return status;
    const DeckSlot& slot = slots_[deck];
    if (slot.state == DeckSlot::State::Empty) return status;
    const DeckCell& cell = shared_->cells[deck];
    const auto& state = *cell.deck_state;
    // Times below are divided by this rate, so zero is replaced by 1.
    const double sr = slot.sample_rate == 0 ? 1.0 : static_cast<double>(slot.sample_rate);
    const std::uint64_t known = known_frames(deck);
    if (known != std::numeric_limits<std::uint64_t>::max())
        status.length = static_cast<double>(known) / sr;
    status.current = cell.stream_id.load() == slot.load_id;
    status.speed = static_cast<double>(cell.speed.load());
    if (!status.current) return status;
    status.position = cell.position.load() / sr;
    const float bpm = cell.bpm.load();
    status.bpm = std::isfinite(bpm) ? static_cast<double>(bpm) : 0.0;
    status.playing = state.playing.load();
    status.scratching = switch_on(cell.scratching.load());
    const double flux = cell.flux_position.load();
    if (std::isfinite(flux)) status.flux_position = flux / sr;
    const double ls = state.loop_start.load();
    const double le = state.loop_end.load();
    // A loop is reported only when both of its ends are set.
    if (!ks_engine::is_none(ls) && !ks_engine::is_none(le))
        status.loop_range = std::make_pair(ls / sr, le / sr);
    return status;
}

// Regular upkeep on the control thread. Held commands go first, so that the banks and buffers sent
// further down queue behind them.
void DjEngine::collect_garbage() {
    if (!held_.empty()) send_held();
    ks_engine::GarbageRing::drain(garbage_);
    hand_scratch_banks();
    if (scratch_wanted_) send_repeat_buffers();
    // A count of one means that only this list still refers to the map; with the deck done, it is
    // freed here.
    std::erase_if(tempo_maps_, [](const SharedTempoMap& map) { return map.use_count() <= 1; });
    for (auto& keeper : keepers_) keeper.refresh();
    for (std::size_t d = 0; d < DECKS; ++d) trim_pools(d);
}

// A deck holds on to the memory of every pool it ever played from (a long
// track fills all 33 blocks of one). Once the deck plays the last load and
// waits on nothing else, no one reads its other track pools, and their
// memory goes back through the reader, the only thread that writes them.
void DjEngine::trim_pools(std::size_t deck) {
    DeckSlot& slot = slots_[deck];
    if (!slot.reader || slot.state == DeckSlot::State::Empty) return;
    const DeckCell& cell = shared_->cells[deck];
    // Until the ids match, the deck has not taken the last load and may still need the pool it
    // came from.
    if (cell.stream_id.load() != slot.load_id) return;
    const auto& state = *cell.deck_state;
    const std::uint32_t busy = state.busy_streams.load();
    const std::uint8_t playing = state.focused_slot.load();
    for (std::uint8_t p = 0; p < ks_engine::pool::TRACK_POOLS; ++p) {
        // Each idle pool is trimmed once: the flag is set only when the request was sent, and load
        // clears it when it fills that pool again. With pool 1 loaded and playing, and bit 0 of
        // busy clear, pool 0 gets a single Trim.
        if (p == slot.pool || slot.trimmed[p] || playing == p || (busy & (1u << p)) != 0) continue;
        if (slot.reader->sender.send(ks_engine::reader::Trim{p})) slot.trimmed[p] = true;
    }
}

}  // namespace ks_dj
