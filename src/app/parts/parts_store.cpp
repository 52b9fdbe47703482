/*
 * Converts parts between file events, notes and the engine's event lists, ties parts to lanes, and
 * does the file jobs. File work enters through run_job, which takes a job by value and answers
 * with a result, reaching no store on the way. A load reports the files it listed as `seen`, and a
 * save uses its job's `seen` to set file times, so that files which arrived in between are still
 * taken by the next load. The lane functions compute from the settings they are given;
 * assign_slots alone changes them, writing part names into lanes.
 */
#include "app/parts/parts_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/file_io.hpp"
#include "core/folder_list.hpp"
#include "core/live.hpp"
#include "core/text.hpp"
#include "library/stems/stem_set.hpp"

namespace kestruneplayer::parts {

namespace fs = std::filesystem;
using ks_core::settings::LaneSettings;
using ks_core::settings::MidiInput;
using ks_core::settings::MidiInputSourceKind;

namespace {

// Equal when only ASCII letters differ in case.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Equal lengths let one index serve both strings. The comparison is by bytes, so "É" and "é"
    // in UTF-8 stay different.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

ks_engine::parts::PartPtr part_data(std::span<const ks_core::midi::FileEvent> events) {
    auto data = std::make_shared<ks_engine::parts::PartEvents>();
    data->events.reserve(events.size());
    // Values are forced into range, not refused: time -0.5 becomes 0, channel 17 becomes 1 and key
    // 130 becomes 2.
    for (const auto& e : events)
        data->events.push_back({std::max(e.time, 0.0), static_cast<std::uint8_t>(e.channel & 0x0F),
                                static_cast<std::uint8_t>(e.key & 0x7F), static_cast<std::uint8_t>(e.velocity & 0x7F)});
    // Sorted after the clamp, and stably: events moved to 0 from different negative times keep the
    // order they were given in.
    std::stable_sort(data->events.begin(), data->events.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    return data;
}

// Goes through file events so that notes get the same range limits and sorting as parts read from
// a file.
ks_engine::parts::PartPtr part_data_from_notes(std::span<const PartNote> notes) {
    const ks_core::midi::FilePart part = ks_core::midi::events_from_notes({}, notes);
    return part_data(part.events);
}

ks_core::midi::FilePart file_part(const MidiPart& part) {
    ks_core::midi::FilePart out;
    out.name = part.name;
    // A part without data still gives a named track, with no events.
    if (!part.data) return out;
    out.events.reserve(part.data->events.size());
    for (const auto& e : part.data->events) out.events.push_back({e.time, e.channel, e.note, e.velocity});
    return out;
}

std::vector<PartNote> part_notes(const MidiPart& part) { return ks_core::midi::notes_from_events(file_part(part)); }

// Gives each name a lane in two passes. Names that lanes remember are matched first, so that a new
// part can't take a lane whose part comes later in the list. With lane 0 remembering "Bass" and
// lane 1 empty, "Keys", "bass" get lanes 1 and 0.
std::vector<std::optional<std::uint8_t>> assign_slots(std::span<const std::string> names, Lanes& lanes) {
    std::vector<std::optional<std::uint8_t>> out(names.size());
    std::array<bool, LANES> used{};
    for (std::size_t p = 0; p < names.size(); ++p) {
        for (std::size_t l = 0; l < LANES; ++l) {
            if (lanes[l].part.empty() || !same_ignoring_ascii_case(lanes[l].part, names[p])) continue;
            out[p] = static_cast<std::uint8_t>(l);
            used[l] = true;
            break;
        }
    }
    for (std::size_t p = 0; p < names.size(); ++p) {
        if (out[p]) continue;
        std::optional<std::size_t> chosen;
        // A lane that remembers no part is preferred, even when it has a chain.
        for (std::size_t l = 0; l < LANES && !chosen; ++l)
            if (!used[l] && lanes[l].part.empty()) chosen = l;
        // Next comes a lane whose remembered part is absent and whose chain is empty; its name is
        // overwritten. A lane with both a name and a chain is kept for its part.
        for (std::size_t l = 0; l < LANES && !chosen; ++l)
            if (!used[l] && lanes[l].chain.empty()) chosen = l;
        // With no lane left, the part stays without one.
        if (!chosen) continue;
        used[*chosen] = true;
        // Remembered so that the first pass finds this lane again the next time.
        lanes[*chosen].part = names[p];
        out[p] = static_cast<std::uint8_t>(*chosen);
    }
    return out;
}

std::string new_part_name(std::span<const MidiPart> parts) {
    std::unordered_set<std::string_view> taken;
    for (const MidiPart& p : parts) taken.insert(p.name);
    // Counting starts after the number of parts: with three parts, one of them called "Part 4",
    // the result is "Part 5".
    for (std::size_t n = parts.size() + 1;; ++n) {
        std::string name = ks_core::text::tr("Part {n}", {{"n", std::to_string(n)}});
        if (!taken.contains(name)) return name;
    }
}

std::optional<Clock::time_point> next_retry(std::span<const FailedSave> failed) {
    std::optional<Clock::time_point> first;
    // Failed saves without a retry time don't count, so the result is empty when none is due to be
    // tried again.
    for (const FailedSave& f : failed)
        if (f.retry_at && (!first || *f.retry_at < *first)) first = f.retry_at;
    return first;
}

// Packs the kind of input and the port into one number: 0 is no input, 255 the sequencer, and a
// port is given by its id.
float input_code(const MidiInput& input) {
    switch (input.source.kind) {
        case MidiInputSourceKind::None: return 0.0f;
        case MidiInputSourceKind::Any: return ks_engine::parts::PORT_ANY;
        case MidiInputSourceKind::Sequencer: return 255.0f;
        case MidiInputSourceKind::Port: break;
    }
    const std::uint8_t id = ks_core::live::input_port_id(input.source.port);
    // Ids from 254 up become 0, since a port must not pass for the sequencer's 255.
    return id >= 254 ? 0.0f : static_cast<float>(id);
}

LaneValues lane_values(const LaneSettings& lane, bool any_solo) {
    // While any lane is soloed, solo alone decides and mute is ignored, even on the soloed lane.
    const bool sounds = any_solo ? lane.solo : !lane.mute;
    LaneValues v;
    // The volume is squared into the gain, so 0.5 gives 0.25.
    v.gain = sounds ? lane.volume * lane.volume : 0.0f;
    v.input = input_code(lane.input);
    v.channel = static_cast<float>(std::min<std::uint8_t>(lane.input.channel, 16));
    return v;
}

bool part_solo(const ks_core::settings::PartsSettings& settings, std::span<const MidiPart> parts,
               bool parts_are_current) {
    // Only a solo on a lane that a current part holds counts; one left on a lane without a part
    // would otherwise silence all the others.
    if (!settings.on || !parts_are_current) return false;
    return std::any_of(parts.begin(), parts.end(), [&](const MidiPart& p) {
        return p.lane && *p.lane < LANES && settings.lanes[*p.lane].solo;
    });
}

LaneMap lane_map(bool on, std::span<const MidiPart> parts) {
    LaneMap map{};
    if (!on) return map;
    // The map holds indexes into `parts`, so it must be made again whenever the list changes. If
    // two parts name one lane, the later one wins.
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i].lane && *parts[i].lane < LANES) map[*parts[i].lane] = i;
    return map;
}

std::string lane_name(const PartsStore& store, const Lanes& lanes, std::size_t lane) {
    // A part now in the lane comes before the name the lane remembers; the last resort counts from
    // one, so lane 2 is "Lane 3".
    for (const MidiPart& p : store.list)
        if (p.lane && *p.lane == lane) return p.name;
    if (lane < LANES && !lanes[lane].part.empty()) return lanes[lane].part;
    return ks_core::text::tr("Lane {n}", {{"n", std::to_string(lane + 1)}});
}

// --- file work ---------------------------------------------------------------

std::optional<fs::path> find_track_folder(const fs::path& base, const fs::path& track) {
    return ks_library::stems::find_stems_folder(base, track);
}

std::expected<fs::path, std::string> make_track_folder(const fs::path& base, const fs::path& track) {
    // An existing folder is reused, so that a track's files stay together.
    if (auto found = find_track_folder(base, track)) return *found;
    const std::string name = ks_library::stems::stems_folder_name(track).value_or("Track");
    auto claimed = ks_library::stems::claim_stems_folder(base, name, track);
    if (!claimed) return std::unexpected(claimed.error().display());
    std::error_code ec;
    fs::create_directories(*claimed, ec);
    if (ec) return std::unexpected(ec.message());
    // The folder names its track; a failure here only costs the lookup.
    if (!fs::exists(*claimed / "stems.json", ec))
        (void)ks_library::stems::save_stem_set(*claimed, ks_library::stems::StemSet{track, {}});
    return *claimed;
}

fs::path copy_destination(const fs::path& folder, const fs::path& chosen) {
    const auto taken = [](const fs::path& p) {
        std::error_code ec;
        // symlink_status doesn't follow links, so a dangling link counts as taken too.
        return fs::exists(fs::symlink_status(p, ec));
    };
    fs::path dest = folder / chosen.filename();
    const std::string stem = chosen.stem().string();
    // If "a.midi" is taken the next tries are "a 2.mid" and "a 3.mid": numbered copies end in
    // ".mid".
    for (std::size_t n = 2; taken(dest); ++n) dest = folder / (stem + " " + std::to_string(n) + ".mid");
    return dest;
}

namespace {

SaveDone save(SaveJob job) {
    std::expected<fs::path, std::string> folder =
        job.folder ? std::expected<fs::path, std::string>(*job.folder) : make_track_folder(job.stems_base, job.track_path);
    if (folder) {
        // File times are ordered only after a successful write, as they are set on the new parts
        // file.
        if (auto written = save_midi_file(*folder, job.parts, job.bpm, job.first_beat); !written)
            folder = std::unexpected(written.error().message());
        else
            order_after_save(*folder, job.seen);
    }
    // The job goes back with the result, so its parts are still at hand when the save failed.
    return {std::move(job), std::move(folder)};
}

LoadDone load(const LoadJob& job) {
    // A load only looks for the folder and never makes one; without it the result is empty, not an
    // error.
    LoadDone done{job.generation, job.track_id, find_track_folder(job.stems_base, job.track_path), {}, {}};
    if (done.folder) {
        // One listing serves both `seen` and the import, so a file that arrives after it is not in
        // `seen` and still counts as new at a save.
        done.seen = ks_core::midi_file_entries(*done.folder);
        done.imported = import_midi_files(order_files(*done.folder, done.seen));
    }
    return done;
}

AddFileDone add_file(const AddFileJob& job) {
    AddFileDone done{job.track_id, std::unexpected(std::string{})};
    // The file is read once, a regular file of a MIDI file's size only (a
    // pipe is not waited on), and its bytes are what the copy holds.
    auto bytes = ks_core::midi::read_midi_bytes(job.chosen);
    if (!bytes) {
        done.copy = std::unexpected(bytes.error().display());
        return done;
    }
    // Parsed only as a check, and before the folder is made, so a refused file leaves no new
    // folder behind.
    if (auto parsed = ks_core::midi::parse_midi_file(*bytes); !parsed) {
        done.copy = std::unexpected(parsed.error().display());
        return done;
    }
    auto folder = make_track_folder(job.stems_base, job.track_path);
    if (!folder) {
        done.copy = std::unexpected(folder.error());
        return done;
    }
    if (!job.chosen.has_filename()) {
        done.copy = std::unexpected(ks_core::text::tr("Not a file."));
        return done;
    }
    // The copy is made newer than the parts file, so that the next load
    // takes it (a parts file saved before that load keeps it newer, see
    // order_after_save); a name taken meanwhile moves it on to the next
    // free one.
    ks_core::file_io::ReplaceOptions options;
    // Another file may take the name between copy_destination's look and the write; that file is
    // kept and the write fails instead.
    options.keep_existing = true;
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::error_code failed;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const fs::path dest = copy_destination(*folder, job.chosen);
        const auto written = ks_core::file_io::replace_file(dest, data, options);
        if (written) {
            make_newer_than_parts_file(*folder, dest);
            done.copy = dest;
            return done;
        }
        failed = written.error();
        // Only a taken name is worth another try; any other error ends the loop and is reported.
        if (failed != std::errc::file_exists) break;
    }
    done.copy = std::unexpected(failed.message());
    return done;
}

// Writes to the target as given and leaves file times alone, unlike a save into the track's
// folder.
ExportDone export_parts(const ExportJob& job) {
    const std::vector<std::uint8_t> bytes = parts_file_bytes(job.parts, job.bpm, job.first_beat);
    const auto done = ks_core::file_io::replace_file(
        job.target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!done) return {job.target, std::unexpected(done.error().message())};
    return {job.target, {}};
}

}  // namespace

Done run_job(Job job) {
    return std::visit(
        [](auto& j) -> Done {
            using T = std::decay_t<decltype(j)>;
            // Only the save job is moved, because its result carries it back; the others are just
            // read.
            if constexpr (std::is_same_v<T, SaveJob>) return save(std::move(j));
            else if constexpr (std::is_same_v<T, LoadJob>) return load(j);
            else if constexpr (std::is_same_v<T, AddFileJob>) return add_file(j);
            else return export_parts(j);
        },
        job);
}

}  // namespace kestruneplayer::parts
