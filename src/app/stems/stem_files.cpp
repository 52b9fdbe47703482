/*
 * Reads a stem's name from the last parentheses of a file name and gives it a rank, which orders
 * files and sets. Files without such a name have no stem name and sort last.
 */
#include "app/stems/stem_files.hpp"

#include <array>
#include <limits>

#include "core/folder_list.hpp"
#include "core/path_text.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"

namespace kestruneplayer::stems {

namespace {

// The position is the rank, from 0 for "vocals" to 6 for "instrumental". Changing the order also
// changes which stems stem_set_from_files cuts.
constexpr std::array<std::string_view, 7> RANKED = {"vocals", "drums", "bass",        "other",
                                                    "guitar", "piano", "instrumental"};

// A file without a stem name gets the largest value, so it sorts even after unknown names with 99.
std::uint32_t stem_key(const std::filesystem::path& path) {
    const std::optional<std::string> name = stem_name_of_file(path);
    return name ? stem_rank(*name) : std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

std::optional<std::string> stem_name_of_file(const std::filesystem::path& path) {
    const std::optional<std::string_view> stem = ks_core::file_stem_of(path);
    if (!stem || !ks_core::valid_utf8(*stem) || !stem->ends_with(')')) return std::nullopt;
    const std::size_t open = stem->rfind(" (");
    if (open == std::string_view::npos) return std::nullopt;
    // "Song (Live) (Vocals)" has 20 characters and its last " (" at 11, so 6 characters from 13 on
    // give "Vocals", returned as "vocals". The closing parenthesis comes after the opening one, so
    // the length can't go below 0.
    const std::string_view inside = stem->substr(open + 2, stem->size() - 1 - (open + 2));
    if (inside.empty()) return std::nullopt;
    return ks_core::lower_case(inside);
}

std::uint32_t stem_rank(std::string_view name) {
    for (std::size_t i = 0; i < RANKED.size(); ++i)
        if (ks_core::equal_ascii_case(RANKED[i], name)) return static_cast<std::uint32_t>(i);
    return 99;
}

std::vector<std::pair<std::string, std::filesystem::path>> named_stem_files(
    std::span<const std::filesystem::path> paths) {
    std::vector<std::pair<std::string, std::filesystem::path>> out;
    for (const std::filesystem::path& path : paths)
        if (std::optional<std::string> name = stem_name_of_file(path))
            out.emplace_back(std::move(*name), path);
    return out;
}

// Equal ranks fall back to the path, so two different paths always have a fixed order.
bool cmp_stem_files_lt(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::uint32_t ka = stem_key(a);
    const std::uint32_t kb = stem_key(b);
    if (ka != kb) return ka < kb;
    return a < b;
}

// Filters by extension only; files without a stem name are still included and drop out later in
// named_stem_files.
std::vector<std::filesystem::path> stem_audio_files(const std::filesystem::path& folder) {
    return ks_core::list_folder(folder, [](const std::filesystem::directory_entry& entry) {
        return ks_core::has_extension(entry.path(), {"wav", "flac"}) ? std::optional(entry.path())
                                                                     : std::nullopt;
    });
}

}  // namespace kestruneplayer::stems
