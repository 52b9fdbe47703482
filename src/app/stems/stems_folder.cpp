/*
 * Picks a track's folder by asking `source_of` about numbered names in turn; it creates nothing
 * itself.
 */
#include "app/stems/stems_folder.hpp"

#include <fmt/core.h>

#include "core/text.hpp"

namespace kestruneplayer {

std::string StemsFolderError::display() const {
    return ks_core::text::fill(
        ks_core::text::translate("every folder named after “{name}” belongs to another track"),
        {{"name", name}});
}

std::expected<std::filesystem::path, StemsFolderError> unique_file_path(
    const std::filesystem::path& base, std::string_view name,
    const std::filesystem::path& track_path, const StemSourceReader& source_of) {
    for (int n = 1; n <= 999; ++n) {
        const std::filesystem::path candidate =
            base / (n == 1 ? std::string(name) : fmt::format("{} ({})", name, n));
        const std::optional<std::filesystem::path> source = source_of(candidate);
        // If "Song" belongs to another track and "Song (2)" has no stem set, the second is
        // returned. The track's own folder counts as free, so a repeated job finds it again.
        if (!source || *source == track_path) return candidate;
    }
    return std::unexpected(StemsFolderError{std::string(name)});
}

}  // namespace kestruneplayer
