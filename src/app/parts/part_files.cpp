/*
 * Turns a track's parts into one MIDI file in its folder and back, with file modification times
 * recording which other files a load still has to read. order_files compares those times;
 * order_after_save and make_newer_than_parts_file set them, so both have to run after the file
 * they concern has been written. import_midi_files takes files in the order given, which also
 * decides who gets a name first and who gets a numbered one. Nothing is kept in memory between
 * calls: the folder is the shared state.
 */
#include "app/parts/part_files.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/stems/stem_files.hpp"
#include "app/stems/stem_label.hpp"
#include "core/file_io.hpp"
#include "core/folder_list.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"

namespace kestruneplayer::parts {

namespace fs = std::filesystem;

fs::path parts_file_path(const fs::path& folder) {
    // A folder given with a trailing separator is still named by its last
    // component.
    fs::path named = folder.has_filename() ? folder : folder.parent_path();
    std::string name = named.filename().string();
    // A root path such as "/" leaves no name, and "." or ".." would not name the folder, so these
    // take the fallback.
    if (name.empty() || name == "." || name == "..") name = "Track";
    return folder / (name + " - MIDI parts.mid");
}

std::vector<fs::path> list_files(const fs::path& folder) {
    return order_files(folder, ks_core::midi_file_entries(folder));
}

std::vector<fs::path> order_files(const fs::path& folder, std::vector<fs::path> files) {
    std::sort(files.begin(), files.end(), stems::cmp_stem_files_lt);
    const fs::path saved = parts_file_path(folder);
    // Paths compare element by element as written, so `files` must be spelled through the same
    // `folder` for the parts file to be found.
    if (std::find(files.begin(), files.end(), saved) == files.end()) return files;
    std::error_code ec;
    const auto saved_time = fs::last_write_time(saved, ec);
    if (ec) return files;
    std::vector<fs::path> out{saved};
    for (const fs::path& file : files) {
        if (file == saved) continue;
        std::error_code time_ec;
        const auto time = fs::last_write_time(file, time_ec);
        // Strictly newer: a file with the same time counts as already held by the parts file, and
        // one whose time can't be read is left out.
        if (!time_ec && time > saved_time) out.push_back(file);
    }
    return out;
}

namespace {

// Sets the file's time to `wanted`, or past `after` where `wanted` is not:
// past it as stored, one step further where the file system keeps coarser
// times. False when the time can't be set.
bool set_time_past(const fs::path& file, fs::file_time_type after, fs::file_time_type wanted) {
    using std::chrono::duration_cast;
    using Step = fs::file_time_type::duration;
    // With whole-second storage and `after` at 10 s, 10.000001 is stored as 10 and fails, then 11
    // passes. Where only even seconds are kept, 11 falls back to 10 and the last step, 12, passes.
    for (const Step step : {duration_cast<Step>(std::chrono::microseconds(1)),
                            duration_cast<Step>(std::chrono::seconds(1)),
                            duration_cast<Step>(std::chrono::seconds(2))}) {
        std::error_code ec;
        fs::last_write_time(file, std::max(wanted, after + step), ec);
        if (ec) return false;
        // Read back because the file system may round what was set, and the stored time is what
        // order_files will compare.
        const auto stored = fs::last_write_time(file, ec);
        if (!ec && stored > after) return true;
    }
    return false;
}

std::optional<fs::file_time_type> time_of(const fs::path& file) {
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return time;
}

}  // namespace

void order_after_save(const fs::path& folder, std::span<const fs::path> seen) {
    const fs::path saved = parts_file_path(folder);
    std::unordered_set<std::string> known;
    // The lowest possible time, so that with no other file seen the parts file simply takes the
    // clock's time.
    auto newest_known = fs::file_time_type::min();
    for (const fs::path& file : seen) {
        known.insert(file.filename().string());
        // Only the other files matter here; the parts file need not outrun its own earlier time.
        if (file == saved) continue;
        if (const auto time = time_of(file)) newest_known = std::max(newest_known, *time);
    }
    const auto now = fs::file_time_type::clock::now();
    // Set from the clock too: a file's own time may lag it by a tick.
    if (!set_time_past(saved, newest_known, now)) return;
    // The time as stored, which may be rounded or lie past `now`, is the one the newcomers have to
    // beat.
    const auto saved_time = time_of(saved);
    if (!saved_time) return;
    for (const fs::path& file : ks_core::midi_file_entries(folder)) {
        if (file == saved || known.contains(file.filename().string())) continue;
        // For example, parts file 10:05 and an unseen file 10:03: the file is moved past 10:05, or
        // the next load would skip it. One already newer keeps its time.
        if (const auto time = time_of(file); time && *time <= *saved_time) set_time_past(file, *saved_time, now);
    }
}

void make_newer_than_parts_file(const fs::path& folder, const fs::path& file) {
    const auto saved_time = time_of(parts_file_path(folder));
    // Without a parts file the bound is the lowest time, so the file just gets the current one.
    set_time_past(file, saved_time.value_or(fs::file_time_type::min()), fs::file_time_type::clock::now());
}

namespace {

// Display names made unique: a name already taken gets " 2", " 3" ... Each
// name counts on from the number it last gave (names are only ever added,
// so the ones below it stay taken), which keeps the work linear in the
// number of names however many share one.
class UniqueNames {
  public:
    // "Bass", "Bass", "Bass 2" come out as "Bass", "Bass 2", "Bass 2 2": a numbered name is taken
    // like any other.
    std::string take(std::string name) {
        if (taken_.insert(name).second) return name;
        std::size_t& n = next_[name];
        // A new counter starts at 0 and is raised to 2. `n` refers into the map, so the count
        // survives the call.
        for (n = std::max<std::size_t>(n, 2);; ++n) {
            std::string numbered = name + " " + std::to_string(n);
            if (taken_.insert(numbered).second) {
                ++n;
                return numbered;
            }
        }
    }

  private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, std::size_t> next_;
};

}  // namespace

Imported import_midi_files(std::span<const fs::path> paths) {
    Imported out;
    UniqueNames names;
    for (const fs::path& path : paths) {
        auto read = ks_core::midi::read_midi_file(path);
        // One refused file does not stop the others from being read.
        if (!read) {
            out.errors.push_back({path, read.error().display()});
            continue;
        }
        std::optional<std::string> label;
        if (auto stem = stems::stem_name_of_file(path)) label = stems::stem_label(*stem);
        const std::size_t tracks = read->size();
        for (std::size_t i = 0; i < tracks; ++i) {
            ks_core::midi::FilePart& track = (*read)[i];
            std::string name;
            if (!label) {
                // The number counts the parts of all files so far: after three parts an unnamed
                // track becomes "Part 4".
                name = !track.name.empty()
                           ? track.name
                           : ks_core::text::tr("Part {n}", {{"n", std::to_string(out.parts.size() + 1)}});
            } else if (tracks == 1) {
                name = *label;
            } else {
                // With the label "Drums", an unnamed second track becomes "Drums · 2", counted
                // within its file.
                name = *label + " \u00B7 " + (track.name.empty() ? std::to_string(i + 1) : track.name);
            }
            name = names.take(std::move(name));
            // Stable, so events at the same time keep the file's order, such as a note's end
            // before its next start.
            std::stable_sort(track.events.begin(), track.events.end(),
                             [](const auto& a, const auto& b) { return a.time < b.time; });
            out.parts.push_back({std::move(name), std::move(track.name), std::move(track.events)});
        }
    }
    return out;
}

std::vector<std::uint8_t> parts_file_bytes(std::span<const ks_core::midi::FilePart> parts, double bpm,
                                           double first_beat) {
    // Zero, subnormal, infinite and NaN tempos fail isnormal; negative ones need the second test.
    if (!std::isnormal(bpm) || bpm < 0.0) bpm = 120.0;
    return ks_core::midi::write_midi_file(parts, bpm, first_beat);
}

std::expected<fs::path, std::error_code> save_midi_file(const fs::path& folder,
                                                         std::span<const ks_core::midi::FilePart> parts,
                                                         double bpm, double first_beat) {
    const std::vector<std::uint8_t> bytes = parts_file_bytes(parts, bpm, first_beat);
    const fs::path target = parts_file_path(folder);
    ks_core::file_io::ReplaceOptions options;
    // The "tmp" extension also keeps a half-written file out of the folder's MIDI listing.
    options.temp_name = fs::path(target).replace_extension("tmp").filename().string();
    const auto done = ks_core::file_io::replace_file(
        target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
    if (!done) return std::unexpected(done.error());
    return target;
}

}  // namespace kestruneplayer::parts
