#include "app/parts/part_files.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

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
    if (name.empty() || name == "." || name == "..") name = "Track";
    return folder / (name + " - MIDI parts.mid");
}

std::vector<fs::path> list_files(const fs::path& folder) {
    std::vector<fs::path> files = ks_core::list_folder(folder, [](const fs::directory_entry& entry) {
        std::error_code ec;
        if (entry.is_directory(ec)) return std::optional<fs::path>{};
        return ks_core::has_extension(entry.path(), {"mid", "midi"}) ? std::optional(entry.path())
                                                                     : std::nullopt;
    });
    std::sort(files.begin(), files.end(), stems::cmp_stem_files_lt);
    const fs::path saved = parts_file_path(folder);
    std::error_code ec;
    if (!fs::is_regular_file(saved, ec)) return files;
    const auto saved_time = fs::last_write_time(saved, ec);
    if (ec) return files;
    std::vector<fs::path> out{saved};
    for (const fs::path& file : files) {
        if (file == saved) continue;
        std::error_code time_ec;
        const auto time = fs::last_write_time(file, time_ec);
        if (!time_ec && time > saved_time) out.push_back(file);
    }
    return out;
}

namespace {

bool name_taken(const std::vector<ImportedPart>& parts, std::string_view name) {
    return std::any_of(parts.begin(), parts.end(), [&](const ImportedPart& p) { return p.name == name; });
}

}  // namespace

Imported import_midi_files(std::span<const fs::path> paths) {
    Imported out;
    for (const fs::path& path : paths) {
        auto read = ks_core::midi::read_midi_file(path);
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
                name = !track.name.empty()
                           ? track.name
                           : ks_core::text::tr("Part {n}", {{"n", std::to_string(out.parts.size() + 1)}});
            } else if (tracks == 1) {
                name = *label;
            } else {
                name = *label + " \u00B7 " + (track.name.empty() ? std::to_string(i + 1) : track.name);
            }
            const std::string base = name;
            for (std::size_t n = 2; name_taken(out.parts, name); ++n) name = base + " " + std::to_string(n);
            std::stable_sort(track.events.begin(), track.events.end(),
                             [](const auto& a, const auto& b) { return a.time < b.time; });
            out.parts.push_back({std::move(name), std::move(track.name), std::move(track.events)});
        }
    }
    return out;
}

std::vector<std::uint8_t> parts_file_bytes(std::span<const ks_core::midi::FilePart> parts, double bpm) {
    if (!std::isnormal(bpm) || bpm < 0.0) bpm = 120.0;
    return ks_core::midi::write_midi_file(parts, bpm);
}

std::expected<fs::path, std::error_code> save_midi_file(const fs::path& folder,
                                                         std::span<const ks_core::midi::FilePart> parts,
                                                         double bpm) {
    const std::vector<std::uint8_t> bytes = parts_file_bytes(parts, bpm);
    const fs::path target = parts_file_path(folder);
    ks_core::file_io::ReplaceOptions options;
    options.temp_name = fs::path(target).replace_extension("tmp").filename().string();
    const auto done = ks_core::file_io::replace_file(
        target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
    if (!done) return std::unexpected(done.error());
    return target;
}

}  // namespace kestruneplayer::parts
