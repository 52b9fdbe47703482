/*
 * Moves stem jobs from request to result on the UI thread, while the slow work runs on workers
 * that answer through one channel. queue_jobs has a worker claim folders, the answer becomes
 * Queued jobs, start_next hands the first to a job thread, and that thread's events return to
 * apply_job_event, which files the results and frees the slot. run_stem_tools drives this: it
 * empties the channel, applies the messages, then tries to start a job. Workers get copies and
 * never touch StemsSide, so it needs no lock. The claiming, refreshing and running marks must be
 * cleared after a failed thread start too, or the queue stands still.
 */
#include "app/stems/jobs.hpp"

#include <algorithm>
#include <utility>
#include <system_error>

#include "app/parts/part_files.hpp"
#include "app/stems/stem_files.hpp"
#include "core/file_io.hpp"
#include "core/folder_list.hpp"
#include "core/path_text.hpp"
#include "core/logging.hpp"
#include "core/midi.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/process/children.hpp"

namespace kestruneplayer::stems {

namespace fs = std::filesystem;
using ks_core::text::fill;
using ks_core::text::translate;

// A manifest that loads is left as it is, so a later MIDI or lyrics job in the same folder does
// not wipe the stems already listed there. That makes repeated calls harmless, and the job's path
// through this code does call it several times.
void claim_folder(const fs::path& folder, const fs::path& track) {
    if (ks_library::stems::load_stem_set(folder)) return;
    (void)ks_library::stems::save_stem_set(folder, StemSet{track, {}});
}

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::stems">(); }

constexpr std::chrono::milliseconds THREADS_END_WAIT{6000};

// The pointer holds until the job list changes: add_job can move the whole vector and remove_job
// shifts what follows. Keep the id across such calls and look the job up again.
StemJob* find_job(StemsSide& side, std::uint64_t id) {
    auto it = std::find_if(side.jobs.begin(), side.jobs.end(), [id](const StemJob& j) { return j.id == id; });
    return it == side.jobs.end() ? nullptr : &*it;
}

// The kind or the settings can ask for the tool. start_next uses both checks to fail a job whose
// tool is not installed before any thread or file is made for it.
bool needs_midi(const StemJob& job) { return job.kind == StemJobKind::ToMidi || job.settings.midi; }
bool needs_lyrics(const StemJob& job) { return job.kind == StemJobKind::ToLyrics || job.settings.lyrics; }

bool is_midi_file(const fs::path& path) { return ks_core::has_extension(path, {"mid", "midi"}); }

// "<folder's name> - MIDI parts.mid" in the folder.
fs::path parts_file_of(const fs::path& folder) {
    // A path that ends in a slash has no filename, so its parent is taken: "stems/Song/" gives
    // "Song - MIDI parts.mid". A bare root has no name even then and falls back to "Track". The
    // result is joined to the folder as it was given, because gather_midi compares it with the
    // listed paths.
    fs::path own = folder.lexically_normal();
    if (!own.has_filename()) own = own.parent_path();
    std::string name = own.filename().native();
    if (name.empty()) name = "Track";
    return folder / (name + " - MIDI parts.mid");
}

// Called with the job already Done. It may turn that into Failed when the one file the job was for
// is missing, so the caller has to read the state again afterwards.
void file_results(StemsPorts& ports, StemJob& job, const StemJobOutput& output) {
    switch (job.kind) {
        case StemJobKind::Separate: {
            const StemSet set = stem_set_from_files(job.track, output.stems);
            if (auto saved = ks_library::stems::save_stem_set(job.folder, set); !saved)
                log().warn("could not write the stems manifest in {}: {}", job.folder.string(),
                           saved.error().message());
            // The index takes the set even when the manifest could not be written, so the stems
            // can still be found until the program ends.
            ports.side.index[index_key(job.track)] = set;
            ports.toast(fill(translate("Stems ready: {title} — switch STEMS on while it plays to mix them"),
                             {{"title", job.title}}));
            // What the separation also made of its stems.
            if (!output.midi.empty()) ports.toast(fill(translate("MIDI ready: {title}"), {{"title", job.title}}));
            if (!output.lyrics.empty()) ports.toast(fill(translate("Lyrics ready: {title}"), {{"title", job.title}}));
            break;
        }
        case StemJobKind::ToMidi:
            if (output.midi.empty()) {
                job.state = job_state::Failed{std::string(translate("Basic Pitch wrote no MIDI file"))};
                return;
            }
            claim_folder(job.folder, job.track);
            ports.toast(fill(translate("MIDI ready: {title}"), {{"title", job.title}}));
            break;
        case StemJobKind::ToLyrics:
            if (output.lyrics.empty()) {
                job.state = job_state::Failed{std::string(translate("Whisper wrote no lyrics"))};
                return;
            }
            claim_folder(job.folder, job.track);
            ports.toast(fill(translate("Lyrics ready: {title}"), {{"title", job.title}}));
            break;
    }
    // Reached by the kinds that did not return above, a separation that also made MIDI included. A
    // failed gathering is only logged and the job stays Done, as its own files are there.
    if (!output.midi.empty())
        if (auto gathered = gather_midi(job.folder); !gathered)
            log().warn("could not gather the MIDI in {}: {}", job.folder.string(), gathered.error());
}

}  // namespace

// Both ends are kept here: workers copy the sender, so messages from several threads arrive in one
// queue that the pump alone reads.
StemsSide::StemsSide() {
    auto [s, r] = ks_core::make_channel<StemMessage>();
    sender = std::move(s);
    receiver = std::move(r);
}

// The flag goes up before the wait, so that the job thread can stop within the bound instead of
// using it up on work nobody will collect.
StemsSide::~StemsSide() {
    if (running_cancel) running_cancel->store(true);
    threads.close_within(THREADS_END_WAIT);
}

// Ids count up from 1 and are not reused, so a late event for a removed job finds no job rather
// than a newer one. The push can move the vector, which ends every StemJob reference or pointer
// held by a caller.
std::uint64_t add_job(StemsSide& side, std::string title, fs::path track, fs::path folder,
                      const ks_core::settings::StemSettings& settings, StemJobKind kind,
                      std::optional<std::int64_t> track_id) {
    StemJob job;
    job.title = std::move(title);
    job.track = std::move(track);
    job.track_id = track_id;
    job.folder = std::move(folder);
    job.settings = settings;
    job.kind = kind;
    job.id = side.next_id++;
    side.jobs.push_back(std::move(job));
    return side.jobs.back().id;
}

void cancel_job(StemsSide& side, std::uint64_t id) {
    // For the running job only the flag changes. Its state and the running slot stay until the
    // thread's last event is applied, so no second job starts beside one that is still stopping. A
    // job that has already ended is left as it is.
    if (side.running_id == id && side.running_cancel) {
        side.running_cancel->store(true);
        return;
    }
    for (StemJob& job : side.jobs)
        if (job.id == id && std::holds_alternative<job_state::Queued>(job.state))
            job.state = job_state::Cancelled{};
}

bool remove_job(StemsSide& side, std::uint64_t id) {
    // Were the running job erased, apply_job_event would find no job for its last event and return
    // before it frees the slot, and no other job could start.
    if (side.running_id == id) return false;
    const auto it = std::find_if(side.jobs.begin(), side.jobs.end(),
                                 [id](const StemJob& job) { return job.id == id; });
    if (it == side.jobs.end() || std::holds_alternative<job_state::Running>(it->state)) return false;
    side.jobs.erase(it);
    return true;
}

// Lists the folder's MIDI files without the parts file, keeps those the parts file does not hold
// yet, and writes the old parts followed by the new ones in its place. Files that cannot be read
// are skipped, while a failed write is returned as text.
std::expected<fs::path, std::string> gather_midi(const fs::path& folder) {
    const fs::path parts_file = parts_file_of(folder);
    std::vector<fs::path> files = ks_core::list_folder(folder, [&](const fs::directory_entry& e) {
        std::error_code ec;
        const bool wanted = e.path() != parts_file && is_midi_file(e.path()) && e.is_regular_file(ec);
        return wanted ? std::optional(e.path()) : std::nullopt;
    });
    // A folder listing comes in no set order; sorting by path gives the parts the same order on
    // each run.
    std::sort(files.begin(), files.end());
    // Every MIDI file of the folder is in the parts file once it is written.
    const std::vector<fs::path> held = files;
    std::error_code ec;
    if (fs::is_regular_file(parts_file, ec)) {
        // The files merged into the parts file before are older than it:
        // only those that came since join it, or a second gathering (a
        // stem converted after another) would hold their parts twice.
        const auto saved = fs::last_write_time(parts_file, ec);
        if (!ec)
            std::erase_if(files, [&](const fs::path& file) {
                // A file is left out when its time cannot be read or is not later than the parts
                // file's. With the parts file saved at 100 s, a file of 100 s counts as merged and
                // one of 101 s joins.
                std::error_code time_ec;
                const auto time = fs::last_write_time(file, time_ec);
                return time_ec || time <= saved;
            });
        // Put in front after the sort and the time filter, which would otherwise move it or drop
        // it, as its time equals its own.
        files.insert(files.begin(), parts_file);
    }
    std::vector<ks_core::midi::FilePart> parts;
    for (const fs::path& file : files) {
        auto read = ks_core::midi::read_midi_file(file);
        if (!read) continue;
        for (auto& part : *read) parts.push_back(std::move(part));
    }
    const std::vector<std::uint8_t> bytes = ks_core::midi::write_midi_file(parts, 0.0);
    if (auto written = ks_core::file_io::replace_file(
            parts_file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        !written)
        return std::unexpected(written.error().message());
    // The parts file is now newer than every file it holds.
    parts::order_after_save(folder, held);
    return parts_file;
}

void apply_job_event(StemsPorts& ports, std::uint64_t id, StemJobEvent event) {
    StemJob* job = find_job(ports.side, id);
    // The job may have left the list before its event was handled; such an event is dropped.
    if (!job) return;
    float seconds = 0.0f;
    if (job->started)
        seconds = std::chrono::duration<float>(ports.now() - *job->started).count();
    // Starts from a copy of the current Running state, so that each event changes its own field
    // and keeps the rest: a Progress of 0.4 after a Stage leaves the stage's text in place. A job
    // in another state begins with empty fields.
    job_state::Running running;
    if (const auto* r = std::get_if<job_state::Running>(&job->state)) running = *r;
    job->seconds = seconds;
    bool ended = false;
    bool lyrics = false;
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, job_event::Stage>) {
                running.text = std::move(e.text);
                job->state = running;
            } else if constexpr (std::is_same_v<T, job_event::Device>) {
                running.detail = std::move(e.text);
                job->state = running;
            } else if constexpr (std::is_same_v<T, job_event::Progress>) {
                running.has_progress = true;
                running.progress = e.fraction;
                job->state = running;
            } else if constexpr (std::is_same_v<T, job_event::Done>) {
                ended = true;
                // The state gets a copy of the output and file_results reads the event's own, so
                // replacing the state with Failed in there does not destroy what it is reading.
                job->state = job_state::Done{e.output};
                file_results(ports, *job, e.output);
                // Asked again because file_results may have made the job Failed.
                lyrics = std::holds_alternative<job_state::Done>(job->state) && !e.output.lyrics.empty();
            } else if constexpr (std::is_same_v<T, job_event::Failed>) {
                ended = true;
                job->state = job_state::Failed{std::move(e.text)};
            } else {
                // Takes whatever event type has no branch above, so a new type that should not end
                // the job needs its own branch.
                ended = true;
                job->state = job_state::Cancelled{};
            }
        },
        event);
    if (!ended) return;
    // The slot is freed only for the job that holds it; an end reported for another id must not
    // let a second job start beside the running one.
    if (ports.side.running_id == id) {
        ports.side.running_id.reset();
        ports.side.running_cancel.reset();
    }
    // Set for failed and cancelled jobs as well, unlike the lyrics mark, which needs a Done job
    // with lyrics.
    ports.side.reload_parts = true;
    if (lyrics) ports.side.reload_lyrics = true;
    // The tool pump that handed the event on starts the next job.
}

// Runs on a worker and works on its arguments alone. Tracks are taken in order and each claim is
// added to the held folders, so two tracks of one name in the same request see each other. A
// refused track adds a text and does not stop the rest.
Claimed claim_folders(QueueRequest request, std::vector<std::pair<fs::path, fs::path>> held) {
    Claimed out;
    out.settings = request.settings;
    out.kind = request.kind;
    for (TrackToQueue& track : request.tracks) {
        // stems.json ties the stems to their track by its path, and JSON
        // holds UTF-8 only: stems made for a name of other bytes would be
        // lost to it at the next start.
        if (!ks_core::valid_utf8(track.path.native())) {
            out.errors.push_back(ks_core::text::tr(
                "“{name}” can't be separated into stems: its name is not valid UTF-8, and stems.json, which ties "
                "the stems to their track, can only hold UTF-8.",
                {{"name", ks_core::lossy_utf8(track.path.filename().native())}}));
            continue;
        }
        const auto name = ks_library::stems::stems_folder_name(track.path);
        // A track that yields no folder name is passed over without an error text.
        if (!name) continue;
        std::vector<fs::path> others;
        // Folders held for this same track are not excluded, so a second job for it may share its
        // folder. The paths are compared byte for byte.
        for (const auto& [held_track, folder] : held)
            if (held_track.native() != track.path.native()) others.push_back(folder);
        // The folder is the job's from now on: made and named after the
        // track at once, so that another track of the same name queued after
        // it (here or later) goes to a folder of its own; the jobs waiting
        // hold theirs even when the disk would not take the claim.
        auto folder = ks_library::stems::claim_stems_folder(request.base, *name, track.path, others);
        if (!folder) {
            out.errors.push_back(folder.error().display());
            continue;
        }
        std::error_code made;
        fs::create_directories(*folder, made);
        if (!made) claim_folder(*folder, track.path);
        // Has to come before the moves below, which empty both the track and the folder path.
        held.emplace_back(track.path, *folder);
        out.claims.push_back({std::move(track), std::move(*folder)});
    }
    return out;
}

namespace {

// When ports.spawn is set it replaces the thread set, and the name is then not used.
bool spawn_worker(StemsPorts& ports, const char* name, std::move_only_function<void()> body) {
    if (ports.spawn) return ports.spawn(std::move(body));
    return ports.side.threads.spawn(name, std::move(body)).has_value();
}

// Starts the worker of the first waiting request, unless one is at work.
void start_claims(StemsPorts& ports) {
    StemsSide& side = ports.side;
    if (side.claiming || side.queue_requests.empty()) return;
    QueueRequest request = std::move(side.queue_requests.front());
    side.queue_requests.pop_front();
    // The held folders are copied here because the worker must not read the job list. Ended jobs
    // are left out, as they no longer write to their folders.
    std::vector<std::pair<fs::path, fs::path>> held;
    for (const StemJob& job : side.jobs)
        if (std::holds_alternative<job_state::Queued>(job.state) || std::holds_alternative<job_state::Running>(job.state))
            held.emplace_back(job.track, job.folder);
    // Kept for the jobs' failure should no thread start.
    const std::vector<TrackToQueue> tracks = request.tracks;
    const ks_core::settings::StemSettings settings = request.settings;
    const StemJobKind kind = request.kind;
    side.claiming = true;
    auto body = [request = std::move(request), held = std::move(held), sender = side.sender,
                 repaint = ports.repaint]() mutable {
        // A repaint is asked for only when the message went through; it wakes the UI to run the
        // pump.
        if (sender.send(claim_folders(std::move(request), std::move(held))) && repaint) repaint();
    };
    if (spawn_worker(ports, "ks-stems-claim", std::move(body))) return;
    // Cleared before the call at the end, which would otherwise return at once. Each such call
    // takes one request off the queue, so three requests with no thread to be had end as failed
    // jobs and an empty queue. The jobs are listed without a folder, so the user sees what did not
    // start.
    side.claiming = false;
    for (const TrackToQueue& track : tracks) {
        add_job(side, track.title, track.path, {}, settings, kind, track.id);
        side.jobs.back().state = job_state::Failed{std::string(translate("could not start"))};
    }
    start_claims(ports);
}

void take_claims(StemsPorts& ports, Claimed claimed) {
    StemsSide& side = ports.side;
    side.claiming = false;
    for (const std::string& error : claimed.errors) ports.error_toast(error);
    for (Claimed::Claim& claim : claimed.claims)
        add_job(side, std::move(claim.track.title), std::move(claim.track.path), std::move(claim.folder),
                claimed.settings, claimed.kind, claim.track.id);
    if (claimed.claims.empty())
        ports.toast(std::string(translate("Nothing to separate yet")));
    else
        side.tell_if_missing = true;
    // Comes after the jobs are added: the next request's worker is given the folders held by the
    // list as it stands now, and must see the ones just claimed.
    start_claims(ports);
}

void take_refreshed(StemsPorts& ports, Refreshed refreshed) {
    StemsSide& side = ports.side;
    // Cleared first, because request_refresh below would take a set flag for a look still on its
    // way and only note the wish again.
    side.refreshing = false;
    // An install that reported meanwhile keeps its state.
    if (!std::holds_alternative<ToolInstalling>(side.tool)) side.tool = std::move(refreshed.state);
    if (std::exchange(side.refresh_again, false)) request_refresh(ports);
}

// The last branch assumes a StemIndex, and std::get throws for anything else, so a new message
// type needs a branch above it.
void handle(StemsPorts& ports, StemMessage message) {
    if (auto* report = std::get_if<InstallReport>(&message))
        apply_install_report(ports.side.tool, ports.side.install_worker, *report, ports.toast);
    else if (auto* job = std::get_if<JobMessage>(&message))
        apply_job_event(ports, job->id, std::move(job->event));
    else if (auto* claimed = std::get_if<Claimed>(&message))
        take_claims(ports, std::move(*claimed));
    else if (auto* refreshed = std::get_if<Refreshed>(&message))
        take_refreshed(ports, std::move(*refreshed));
    else
        merge_scanned_index(ports.side.index, std::move(std::get<StemIndex>(message)));
}

// Starts the first Queued job; true when the pump should look again.
bool start_next(StemsPorts& ports) {
    StemsSide& side = ports.side;
    // True is returned only when a job failed for a tool that is not installed, as the next one
    // may need less. With a lyrics job and then a plain one queued and no Whisper, the first call
    // fails the lyrics job and the second starts the plain one.
    if (side.running_id || side.refreshing) return false;
    const auto* ready = std::get_if<ToolReady>(&side.tool);
    if (!ready) return false;
    auto it = std::find_if(side.jobs.begin(), side.jobs.end(),
                           [](const StemJob& j) { return std::holds_alternative<job_state::Queued>(j.state); });
    if (it == side.jobs.end()) return false;
    StemJob& job = *it;
    if (needs_midi(job) && !ready->installed.midi) {
        job.state = job_state::Failed{std::string(translate("Audio to MIDI isn't installed: add it in the Stems window"))};
        return true;
    }
    if (needs_lyrics(job) && !ready->installed.lyrics) {
        job.state =
            job_state::Failed{std::string(translate("Lyrics (Whisper) aren't installed: add them in the Stems window"))};
        return true;
    }
    // Returns false, so one pass of the pump does not fail the whole queue over the same folder.
    if (auto prepared = prepare_tool_folder(ports.tool); !prepared) {
        job.state = job_state::Failed{prepared.error()};
        return false;
    }
    // The folder was claimed when the job was queued; a claim the disk did
    // not take then (or a folder removed since) is made again before
    // anything is written into it.
    std::error_code made;
    fs::create_directories(job.folder, made);
    if (!made) claim_folder(job.folder, job.track);
    // The thread gets its own copy of the job's data, since the StemJob can move or change while
    // it works.
    JobSpec spec;
    spec.id = job.id;
    spec.title = job.title;
    spec.track = job.track;
    spec.folder = job.folder;
    spec.settings = job.settings;
    spec.kind = job.kind;
    spec.out_name = out_name(job.track, job.kind);
    // The id keeps the work files of different jobs apart: job 7 uses job-7.wav.
    spec.work_wav = ports.tool / "work" / ("job-" + std::to_string(job.id) + ".wav");
    spec.command = RunnerCommand{python_path(ports.tool), ports.tool, runner_environment(own_environment(), ports.tool),
                                 ports.tool / "runner.py"};
    job.state = job_state::Running{std::string(translate("Starting")), {}, false, 0.0f};
    job.started = ports.now();
    // Shared between this side and the thread, so the flag outlives whichever lets go first.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    side.running_id = job.id;
    side.running_cancel = cancel;
    const std::uint64_t id = job.id;
    EventSink sink = [sender = side.sender, id, repaint = ports.repaint](StemJobEvent event) mutable {
        if (sender.send(JobMessage{id, std::move(event)}) && repaint) repaint();
    };
    // Only borrowed: the Children object must outlive the job thread.
    ks_platform::process::Children* children = &ports.children;
    auto body = [spec = std::move(spec), cancel, sink = std::move(sink), children] {
        job_thread(spec, cancel, sink, *children);
    };
    if (!spawn_worker(ports, "ks-demucs", std::move(body))) {
        // Undoes the marks set above; with the slot still taken, no later job would start.
        side.running_id.reset();
        side.running_cancel.reset();
        if (StemJob* again = find_job(side, id)) again->state = job_state::Failed{std::string(translate("could not start"))};
    }
    return false;
}

}  // namespace

// Repeats start_next's opening conditions without changing anything, so a condition added to one
// belongs in the other.
bool no_job_to_start(const StemsSide& side) {
    if (side.running_id || side.refreshing || !std::holds_alternative<ToolReady>(side.tool)) return true;
    return std::none_of(side.jobs.begin(), side.jobs.end(),
                        [](const StemJob& j) { return std::holds_alternative<job_state::Queued>(j.state); });
}

// Goes round again only after start_next has failed a Queued job, so the loop ends at the latest
// when none is left.
void run_stem_tools(StemsPorts& ports, std::optional<StemMessage> first) {
    for (;;) {
        std::vector<StemMessage> waiting;
        // The exchange empties first, or a second round would handle the same message again.
        if (first) waiting.push_back(std::move(*std::exchange(first, std::nullopt)));
        std::optional<StemMessage> message;
        while (ports.side.receiver.try_recv(message) == ks_core::RecvStatus::Message) {
            waiting.push_back(std::move(*message));
            message.reset();
        }
        for (StemMessage& m : waiting) handle(ports, std::move(m));
        // Jobs that came while the tools are missing wait for them; once the
        // look at the tool folder is in, that is said once.
        if (ports.side.tell_if_missing && !ports.side.refreshing) {
            ports.side.tell_if_missing = false;
            if (!std::holds_alternative<ToolReady>(ports.side.tool))
                ports.error_toast(std::string(translate(
                    "Stem separation is not installed: the jobs wait for the tools in the demucs folder")));
        }
        if (!start_next(ports)) return;
    }
}

void queue_jobs(StemsPorts& ports, QueueRequest request) {
    ports.side.queue_requests.push_back(std::move(request));
    start_claims(ports);
}

void request_refresh(StemsPorts& ports) {
    StemsSide& side = ports.side;
    if (std::holds_alternative<ToolInstalling>(side.tool)) return;
    if (side.refreshing) {
        // Requests during a look fold into one: three calls lead to a single further look when the
        // answer is in.
        side.refresh_again = true;
        return;
    }
    side.refreshing = true;
    // Read here, as the worker may not look at the side, and so true only for the moment of
    // asking.
    const bool job_running = side.running_id.has_value();
    auto body = [tool = ports.tool, job_running, sender = side.sender, repaint = ports.repaint]() mutable {
        // The runner is there for the set-up's check (a folder that takes
        // nothing is the next job's failure to tell).
        (void)prepare_tool_folder(tool);
        StemToolState state = ToolMissing{};
        refresh_installed(state, tool, job_running);
        if (sender.send(Refreshed{std::move(state)}) && repaint) repaint();
    };
    // A flag left set with no answer to come would keep every job from starting. The known tool
    // state stays.
    if (!spawn_worker(ports, "ks-stems-check", std::move(body))) side.refreshing = false;
}

bool start_stems_scan(StemsSide& side, const fs::path& root, std::function<void()> repaint) {
    return side.threads.spawn("ks-stems-scan", [root, sender = side.sender, repaint = std::move(repaint)]() mutable {
        (void)sender.send(scan_stem_sets(root));
        if (repaint) repaint();
    }).has_value();
}

}  // namespace kestruneplayer::stems
