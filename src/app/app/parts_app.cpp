/*
 * Keeps the MIDI parts of the player's track in step with their files and with the lanes of the
 * audio engine. keep_parts is the frame's step: it takes the worker's answers, loads when the
 * track changed, hands over the lanes and sends the saves that are due. File work leaves as a Job
 * through submit, runs on one thread in the order sent and comes back as a Done through a channel,
 * so the store is changed on the application's side alone. A change to the parts list raises the
 * store's revision, which makes hand_over send the lanes again. Saves are counted per track while
 * on their way, and failed ones are kept to go again.
 */
#include "app/app/parts_app.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/lyrics/lyrics_app.hpp"
#include "app/stems/jobs.hpp"
#include "app/stems/mix.hpp"
#include "app/app/parts_side.hpp"
#include "app/playback/services.hpp"
#include "core/logging.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::parts {

namespace fs = std::filesystem;

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::parts">(); }

// A track's tempo: its fixed beat grid's, else that of the tempo map held
// for it; 0 without either.
double tempo_of(const App& app, std::int64_t id) {
    const ks_library::Track* t = app.track_map.get(id);
    if (!t || !t->analysis) return 0.0;
    if (t->analysis->grid) {
        // The grid's second member is the time of one beat in seconds: 0.5 gives 60 / 0.5 = 120
        // BPM. A period of 0 or less gives 0, and a track with a grid does not fall through to the
        // tempo map.
        const double period = t->analysis->grid->second;
        return period > 0.0 ? 60.0 / period : 0.0;
    }
    const auto& held = app.player.tempo_map;
    if (held && held->track_id == id && held->map) return held->map->bpm();
    return 0.0;
}

// The time of the track's first beat: its beat grid's anchor (0 without a
// grid; a tempo map's beats are not kept in step with the file's).
double first_beat_of(const App& app, std::int64_t id) {
    const ks_library::Track* t = app.track_map.get(id);
    // Written as !(x > 0.0) so that a NaN period counts as no grid too; x <= 0.0 would let it
    // through.
    if (!t || !t->analysis || !t->analysis->grid || !(t->analysis->grid->second > 0.0)) return 0.0;
    return t->analysis->grid->first;
}

// "ks-parts": one job after the other, so that a load of a track's parts
// always sees the save handed over before it.
void run_on_worker(PartsSide& side, const std::function<void()>& repaint, Job job) {
    // With a run function set, no thread is started, and the answer has to reach done_sender by
    // that function's own doing.
    if (side.run) {
        side.run(std::move(job));
        return;
    }
    // Started on demand, and started again for the next job if the thread has ended.
    if (!side.worker || side.worker->ended()) {
        // The thread gets its own sender, repaint callback and share of the doing flag, and no
        // reference to side or the store, so the frame can read and change those without a lock.
        auto spawned = ks_core::Worker<Job>::spawn(
            "ks-parts", "kestruneplayer::parts",
            [done = side.done_sender, repaint, doing = side.doing](ks_core::Receiver<Job>& jobs,
                                                                   ks_core::StopToken) mutable {
                std::optional<Job> next;
                while (jobs.recv(next) == ks_core::RecvStatus::Message) {
                    // Set before the job runs, because the exit reads it from the other thread
                    // while the job may still be going. The index is taken before the next line
                    // moves the job out.
                    doing->store(static_cast<int>(next->index()));
                    Done result = run_job(std::move(*next));
                    doing->store(-1);
                    // Drops what is left of the job before the wait for the next one, so it holds
                    // nothing through an idle spell.
                    next.reset();
                    if (const auto* saved = std::get_if<SaveDone>(&result); saved && !saved->folder)
                        log().warn("could not save the MIDI parts: {}", saved->folder.error());
                    // The answer goes into the channel before the repaint is asked for, so the
                    // frame that follows finds it there.
                    done.send(std::move(result));
                    if (repaint) repaint();
                }
            });
        if (!spawned) {
            log().warn("could not start ks-parts: {}", spawned.error().what());
            side.worker.reset();
        } else {
            side.worker = std::move(*spawned);
        }
    }
    if (!side.worker || !side.worker->send(std::move(job))) log().warn("ks-parts is not running; a job was dropped");
}

// What "ks-parts" is doing, by the kind of its job, for the exit's warning.
std::string_view doing_text(int kind) {
    switch (kind) {
        case 0: return "writing the MIDI parts";
        case 1: return "reading the MIDI parts";
        case 2: return "adding a MIDI file";
        case 3: return "exporting the MIDI parts";
        default: return "taking its next job";
    }
}
// doing_text knows the jobs only by their bare index. If the alternatives of Job change order, the
// build stops here instead of the exit warning naming the wrong work.
static_assert(std::is_same_v<std::variant_alternative_t<0, Job>, SaveJob> &&
              std::is_same_v<std::variant_alternative_t<1, Job>, LoadJob> &&
              std::is_same_v<std::variant_alternative_t<2, Job>, AddFileJob> &&
              std::is_same_v<std::variant_alternative_t<3, Job>, ExportJob>);

void submit(App& app, Job job) {
    // Counted before the job leaves; take_save counts down again. A track without an entry starts
    // at 0, so two quick saves give 2, and the first answer can tell that a newer save follows it.
    if (const auto* save = std::get_if<SaveJob>(&job)) ++app.parts->store.saves_in_flight[save->track_id];
    run_on_worker(*app.parts, app.repaint, std::move(job));
}

std::vector<ks_core::midi::FilePart> file_parts(const PartsStore& store) {
    // Built on the calling side, so the worker gets its own list and does not read store.list
    // while the user edits it.
    std::vector<ks_core::midi::FilePart> out;
    out.reserve(store.list.size());
    for (const MidiPart& p : store.list) out.push_back(file_part(p));
    return out;
}

void error_notice(App& app, std::string_view english, const std::string& error) {
    // The English text must contain {error}, the place this argument fills.
    push_error_toast(app, ks_core::text::tr(english, {{"error", error}}));
}

// The kept failed save of `track`, if any.
std::vector<FailedSave>::iterator failed_of(PartsStore& s, std::int64_t track) {
    return std::find_if(s.failed_saves.begin(), s.failed_saves.end(),
                        [&](const FailedSave& f) { return f.job.track_id == track; });
}

// The failed saves go again; with `due_only`, those whose wait has passed
// (a timed retry, counted).
void retry_failed(App& app, bool due_only) {
    // The saves are sorted into going and kept, and the kept ones stored back, before anything is
    // submitted. A timed retry raises the job's count, which lengthens its next wait in take_save;
    // one sent on demand keeps its count. With due_only, a save that has no retry_at stays in the
    // list.
    PartsStore& s = app.parts->store;
    const auto now = app.clock->now();
    std::vector<FailedSave> kept;
    std::vector<SaveJob> going;
    for (FailedSave& f : s.failed_saves) {
        if (!due_only) {
            going.push_back(std::move(f.job));
        } else if (f.retry_at && now >= *f.retry_at) {
            ++f.job.retries;
            going.push_back(std::move(f.job));
        } else {
            kept.push_back(std::move(f));
        }
    }
    s.failed_saves = std::move(kept);
    for (SaveJob& job : going) submit(app, std::move(job));
}

// Before the loaded parts go: the edits not written yet are handed over.
void flush_saves(App& app) {
    // save_parts goes first because it drops the failed save of the loaded track; otherwise
    // retry_failed would send those older parts after the newer ones and they would end up in the
    // files.
    if (app.parts->store.pending_save) save_parts(app);
    retry_failed(app, false);
}

void load_current(App& app) {
    PartsStore& s = app.parts->store;
    // Must come before the track and list below are replaced: save_parts reads both, and would
    // otherwise write an emptied list or write to the new track.
    flush_saves(app);
    s.track = app.player.current_track;
    s.reload_request = false;
    s.list.clear();
    s.errors.clear();
    s.folder.reset();
    s.seen.clear();
    s.loading = false;
    ++s.revision;
    if (!s.track) return;
    const ks_library::Track* t = app.track_map.get(*s.track);
    // s.track already names the track here, so keep_parts sees no difference next frame and does
    // not try the load over and over.
    if (!t) return;
    s.loading = true;
    // The new generation makes the answers to earlier loads stale. The saves flushed above are
    // ahead of this job in the queue, so the load reads what they wrote.
    submit(app, LoadJob{++s.load_generation, *s.track, t->path, lyrics::stems_base(app)});
}

void take_load(App& app, LoadDone done) {
    PartsStore& s = app.parts->store;
    // The track alone does not tell two loads apart: if track 7 is loaded as generation 4 and
    // again as 5, answer 4 names the right track but is dropped, and loading stays true until
    // answer 5 comes.
    if (!s.loading || done.generation != s.load_generation || s.track != done.track_id) return;
    s.loading = false;
    s.folder = std::move(done.folder);
    s.seen = std::move(done.seen);
    s.errors = std::move(done.imported.errors);
    for (const ImportError& e : s.errors) log().info("{}: {}", ks_core::path_text(e.file), e.error);
    // Gathered before the loop below moves the names out of the parts. slots[i] belongs to
    // parts[i], so neither list may be reordered in between.
    std::vector<std::string> names;
    for (const ImportedPart& p : done.imported.parts) names.push_back(p.name);
    auto& lanes = app.settings.parts.lanes;
    const Lanes before = lanes;
    const auto slots = assign_slots(names, lanes);
    // The settings are marked as changed only if giving out the slots altered the lanes, so merely
    // opening a track does not mark them each time.
    if (lanes != before) app.settings_changed = true;
    s.list.clear();
    for (std::size_t i = 0; i < done.imported.parts.size(); ++i) {
        ImportedPart& p = done.imported.parts[i];
        s.list.push_back({slots[i], std::move(p.name), std::move(p.track_name), part_data(p.events)});
    }
    ++s.revision;
    log().info("the MIDI parts of track {}: {} part(s)", done.track_id, s.list.size());
}

void take_save(App& app, SaveDone done) {
    PartsStore& s = app.parts->store;
    const std::int64_t track = done.job.track_id;
    bool newer_on_its_way = false;
    if (const auto it = s.saves_in_flight.find(track); it != s.saves_in_flight.end()) {
        // With two saves on their way the count drops from 2 to 1 and a newer one is still to
        // come; from 1 to 0 this was the last, and the entry is removed.
        newer_on_its_way = --it->second > 0;
        if (!newer_on_its_way) s.saves_in_flight.erase(it);
    }
    // The answers come in the order the saves went, so this one is newer
    // than the save kept for its track: it settles or replaces it.
    if (const auto kept = failed_of(s, track); kept != s.failed_saves.end()) s.failed_saves.erase(kept);
    if (done.folder) {
        // A track that had no folder learns it from its first good save, and later saves pass it
        // along in their job. The answer may be for a track the player has left, so the track is
        // compared first.
        if (s.track == track && !s.folder) s.folder = *done.folder;
        return;
    }
    // Told once; kept and tried again after a wait that doubles with each
    // retry, MAX_RETRIES times, and at the next track change, the next edit
    // of the track and at exit. A failure never sends a save at once.
    if (!done.job.retry) error_notice(app, "Could not save the MIDI parts: {error}", done.folder.error());
    // A newer save of the track, still on its way, holds newer parts: this
    // one going again after it would write over them.
    if (newer_on_its_way) return;
    FailedSave failed{std::move(done.job), std::nullopt};
    // From here on the job counts as one the user was told about, so another failure shows no
    // second toast.
    failed.job.retry = true;
    // The wait is RETRY_DELAY times 2 to the power of retries: once the delay for 0, twice for 1,
    // four times for 2. At MAX_RETRIES no time is set, so the timed retry passes this save over.
    if (failed.job.retries < MAX_RETRIES)
        failed.retry_at = app.clock->now() + RETRY_DELAY * (std::uint32_t{1} << failed.job.retries);
    else
        log().warn("the MIDI parts of track {} are still not saved after {} retries", track, failed.job.retries);
    s.failed_saves.push_back(std::move(failed));
}

void take_added(App& app, AddFileDone done) {
    if (!done.copy) {
        error_notice(app, "Could not add the MIDI file: {error}", done.copy.error());
        return;
    }
    // take_answers runs before keep_parts looks at this flag, so the load goes out in the same
    // frame. It is the current track that is loaded, even if the file was added to another.
    app.parts->store.reload_request = true;
    app.settings.parts.on = true;
    app.settings_changed = true;
    push_toast(app, ks_core::text::tr("MIDI file added: give its parts an instrument in the MIDI row."));
}

void take_export(App& app, ExportDone done) {
    if (!done.written) {
        error_notice(app, "Could not save the MIDI parts: {error}", done.written.error());
        return;
    }
    const std::string name = done.target.has_filename() ? ks_core::path_text(done.target.filename()) : std::string{};
    // The second member is the full path, which AppNotices::push stores as the toast's path.
    app.playlist_ports.notices.push(
        {ks_core::text::tr("MIDI saved: {name}", {{"name", name}}), ks_core::path_text(done.target), false});
}

void take_answers(App& app) {
    std::optional<Done> done;
    // Takes what has arrived and stops at an empty or closed channel, so the frame does not wait
    // for the worker.
    while (app.parts->done.try_recv(done) == ks_core::RecvStatus::Message) {
        std::visit(
            [&](auto& d) {
                using T = std::decay_t<decltype(d)>;
                // ExportDone is the branch left over, so a new kind of answer needs its own test
                // above it.
                if constexpr (std::is_same_v<T, LoadDone>) take_load(app, std::move(d));
                else if constexpr (std::is_same_v<T, SaveDone>) take_save(app, std::move(d));
                else if constexpr (std::is_same_v<T, AddFileDone>) take_added(app, std::move(d));
                else take_export(app, std::move(d));
            },
            *done);
        done.reset();
    }
}

void hand_over(App& app) {
    PartsSide& side = *app.parts;
    PartsStore& s = side.store;
    const auto& settings = app.settings.parts;
    const bool current = parts_are_current(app);
    // A soloed stem of the player's stems silences the lanes that are not
    // soloed, as a soloed lane silences the stems.
    const auto& stems = app.stems->player;
    // A solo in the stem mix counts only while those stems belong to the track being played; a
    // leftover one must not silence the lanes of another track.
    const bool stem_solo = stems.plays(app.player.current_track) &&
                           stems::stem_gains(stems.mix, stems.count(), false).solo_mode;
    const bool any_solo = part_solo(settings, s.list, current) || stem_solo;
    if (side.handle) {
        for (std::size_t i = 0; i < LANES; ++i) {
            const LaneValues v = lane_values(settings.lanes[i], any_solo);
            auto& lane = side.handle->lane(i);
            // An infinite or NaN gain is not passed on; the lane keeps its last volume.
            if (std::isfinite(v.gain)) lane.volume.store(v.gain, std::memory_order_relaxed);
            // Relaxed stores give no order between the lane's values, so a reader must not take a
            // new port as a sign that the channel is new as well.
            lane.input_port.store(v.input, std::memory_order_relaxed);
            lane.input_channel.store(v.channel, std::memory_order_relaxed);
        }
    }
    // The map alone would miss edited notes, which leave each part in its lane; the revision
    // changes with them and forces a new set.
    const SentLanes now{s.track, s.revision, lane_map(settings.on && !s.list.empty(), s.list)};
    if (s.sent == now || !side.handle) return;
    ks_engine::parts::SetParts set;
    // -1 tells the parts player that no track is loaded.
    set.track_id = s.track.value_or(-1);
    for (std::size_t i = 0; i < LANES; ++i)
        if (now.map[i]) set.parts[i] = s.list[*now.map[i]].data;
    // Remembered only once the ring took it: a refused one goes next frame.
    if (side.handle->push(std::move(set))) s.sent = now;
}

void keep_meters(App& app, float dt) {
    PartsSide& side = *app.parts;
    if (!side.handle) return;
    // The meters fall by a factor e every 0.3 s whatever the frame rate: a 0.016 s frame keeps
    // exp(-0.053), about 0.95 of the level. A negative dt counts as 0, so the factor does not rise
    // above 1.
    const float decay = std::exp(-std::max(dt, 0.0f) / 0.3f);
    for (std::size_t i = 0; i < LANES; ++i) {
        auto& lane = side.handle->lane(i);
        // Reading and clearing in one step means a peak the audio thread raises in between is not
        // lost, and each peak is shown once.
        const float peak = std::max(lane.peak_left.exchange(0.0f), lane.peak_right.exchange(0.0f));
        float& meter = side.store.meters[i];
        const float kept = meter * decay;
        // A NaN left in the meter would survive every multiplication, so it gives way to the fresh
        // peak.
        meter = std::isnan(kept) ? peak : std::max(peak, kept);
    }
}

}  // namespace

void start_parts(App& app) {
    // Without an engine the handle stays empty, and hand_over and keep_meters leave the lanes
    // alone.
    if (!app.engine) return;
    auto [handle, player] = ks_engine::parts::make_parts();
    app.engine->set_parts_source(std::move(player));
    app.parts->handle = std::move(handle);
}

PartsStore& store(App& app) { return app.parts->store; }
const PartsStore& store(const App& app) { return app.parts->store; }

bool parts_are_current(const App& app) {
    // Two empty optionals compare equal, so without the first test "no track" would count as
    // current.
    return app.parts->store.track && app.parts->store.track == app.player.current_track;
}

bool part_lane_soloed(const App& app) {
    return part_solo(app.settings.parts, app.parts->store.list, parts_are_current(app));
}

void keep_parts(App& app, float dt) {
    // Answers come first, as they can ask for a reload. The load comes before hand_over, so on a
    // track change the old track's lanes are cleared in this same frame and not when the load
    // returns.
    take_answers(app);
    PartsStore& s = app.parts->store;
    if (s.track != app.player.current_track || s.reload_request) load_current(app);
    hand_over(app);
    const auto now = app.clock->now();
    // Each edit moves pending_save forward, so the save waits for SAVE_DELAY without an edit:
    // edits at 0 s and 1 s put it at 1 s plus the delay.
    if (s.pending_save && now - *s.pending_save >= SAVE_DELAY) save_parts(app);
    if (const auto due = next_retry(s.failed_saves); due && now >= *due) retry_failed(app, true);
    keep_meters(app, dt);
    if (app.parts->handle) app.parts->handle->collect_garbage();
}

std::optional<std::size_t> new_empty_part(App& app) {
    PartsStore& s = app.parts->store;
    // During a load the list is about to be replaced by the answer, and a part added now would be
    // lost with it.
    if (!s.track || s.loading) return std::nullopt;
    std::string name = new_part_name(s.list);
    s.list.push_back({std::nullopt, name, name, part_data({})});
    std::vector<std::string> names;
    for (const MidiPart& p : s.list) names.push_back(p.name);
    // The slots are given out over the whole list, as at a load, so the new part gets its lane in
    // view of the others; the loop then writes every lane back.
    const auto slots = assign_slots(names, app.settings.parts.lanes);
    for (std::size_t i = 0; i < s.list.size(); ++i) s.list[i].lane = slots[i];
    app.settings.parts.on = true;
    app.settings_changed = true;
    ++s.revision;
    save_parts(app);
    return s.list.size() - 1;
}

void remove_part(App& app, std::size_t index) {
    PartsStore& s = app.parts->store;
    if (index >= s.list.size()) return;
    // The other parts keep their lanes, but the indices after this one move down by one, so an
    // index held elsewhere is no longer valid.
    s.list.erase(s.list.begin() + static_cast<std::ptrdiff_t>(index));
    ++s.revision;
    save_parts(app);
}

void set_part_notes(App& app, std::size_t index, std::span<const PartNote> notes) {
    PartsStore& s = app.parts->store;
    if (index >= s.list.size()) return;
    MidiPart& part = s.list[index];
    part.data = part_data_from_notes(notes);
    // The notes no longer come from the file's track, so the data takes the part's own name.
    part.data_name = part.name;
    ++s.revision;
    s.pending_save = app.clock->now();
}

void save_parts(App& app) {
    PartsStore& s = app.parts->store;
    // Cleared before the early returns too, so that an unwritable folder or a missing track does
    // not bring keep_parts back here every frame.
    s.pending_save.reset();
    if (!app.app_folder_writable || !s.track) return;
    const ks_library::Track* t = app.track_map.get(*s.track);
    if (!t) {
        error_notice(app, "Could not save the MIDI parts: {error}", ks_core::text::tr("The track is gone."));
        return;
    }
    // This save holds the newest parts of the track: an older one that
    // failed need not go again (its failure was told).
    const auto kept = failed_of(s, *s.track);
    // Read before the erase, which ends the iterator. It becomes the new job's retry mark, so a
    // second failure in a row is not announced again; the retry count starts over at 0.
    const bool told = kept != s.failed_saves.end();
    if (told) s.failed_saves.erase(kept);
    SaveJob job{*s.track,           t->path, s.folder, lyrics::stems_base(app), file_parts(s),
                tempo_of(app, *s.track), told,    0,        s.seen, first_beat_of(app, *s.track)};
    // At the tempo of the parts' own track (a save on a track change is
    // for the track the player has just left).
    submit(app, std::move(job));
}

void save_parts_at_exit(App& app) {
    flush_saves(app);
    // The worker writes what it holds, then ends.
    if (app.parts->worker && !app.parts->worker->close_within(app.writer_wait))
        log().warn("ks-parts was still {} at exit", doing_text(app.parts->doing->load()));
}

void request_reload(App& app) { app.parts->store.reload_request = true; }

double track_tempo(const App& app) {
    return app.player.current_track ? tempo_of(app, *app.player.current_track) : 0.0;
}

std::optional<fs::path> track_stems_folder(const App& app, std::int64_t track) {
    const ks_library::Track* t = app.track_map.get(track);
    if (!t) return std::nullopt;
    return find_track_folder(lyrics::stems_base(app), t->path);
}

std::string lane_name(const App& app, std::size_t lane) {
    return parts::lane_name(app.parts->store, app.settings.parts.lanes, lane);
}

void choose_midi_file(App& app, std::int64_t track) {
    file_dialogs::DialogRequest request;
    request.title = ks_core::text::tr("Choose a MIDI file to play along with the track");
    request.place = "midi-files";
    request.filter(ks_core::text::tr("MIDI files"), {"mid", "midi"});
    // The dialog answers later, so the callback keeps the track's id and not a pointer, and
    // add_midi_file looks the track up again in case it has gone meanwhile.
    file_dialogs::open_file_dialog(app, std::move(request), file_dialogs::DialogKind::OpenFile,
                                   [track](App& a, file_dialogs::DialogPaths paths) {
                                       add_midi_file(a, track, std::move(paths));
                                   });
}

void add_midi_file(App& app, std::int64_t track, std::vector<fs::path> paths) {
    if (paths.empty()) return;
    const ks_library::Track* t = app.track_map.get(track);
    if (!t) {
        error_notice(app, "Could not add the MIDI file: {error}", ks_core::text::tr("The track is gone."));
        return;
    }
    // Only the last path of the list is added.
    submit(app, AddFileJob{track, t->path, lyrics::stems_base(app), std::move(paths.back())});
}

void export_parts_dialog(App& app) {
    const auto& folder = app.parts->store.folder;
    std::string name = folder && folder->has_filename() ? ks_core::path_text(folder->filename()) : std::string{};
    // The suggested file takes the name of the parts' folder, so a folder "Song" gives "Song.mid";
    // without a folder it is "MIDI.mid".
    if (name.empty()) name = "MIDI";
    file_dialogs::DialogRequest request;
    request.title = ks_core::text::tr("Export the MIDI parts");
    request.place = "midi-files";
    request.filter(ks_core::text::tr("MIDI files"), {"mid"});
    request.file_name = name + ".mid";
    file_dialogs::open_file_dialog(app, std::move(request), file_dialogs::DialogKind::SaveFile,
                                   [](App& a, file_dialogs::DialogPaths paths) { export_parts(a, std::move(paths)); });
}

void export_parts(App& app, std::vector<fs::path> paths) {
    if (paths.empty()) return;
    const auto track = app.player.current_track;
    // The parts are gathered when the dialog returns, so edits made while it was open are exported
    // too.
    submit(app, ExportJob{std::move(paths.back()), file_parts(app.parts->store), track_tempo(app),
                          track ? first_beat_of(app, *track) : 0.0});
}

}  // namespace kestruneplayer::parts
