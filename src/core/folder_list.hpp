#pragma once
// Listing a folder's entries through a per-entry reader.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/folder_walk.hpp"

namespace ks_core {

// Hands every entry of `folder`, in the order the system gives them, to
// `reader` (a callable taking a `const std::filesystem::directory_entry&` and
// giving a `std::optional<T>`) and collects what it keeps. A folder that is
// missing or cannot be read gives nothing; a read error part-way ends the
// listing with what was collected.
template <class Reader>
auto list_folder(const std::filesystem::path& folder, Reader&& reader) {
    using Kept = std::invoke_result_t<Reader&, const std::filesystem::directory_entry&>;
    std::vector<typename Kept::value_type> out;
    (void)ks_core::file_io::walk_folder(folder, [&](const std::filesystem::directory_entry& entry) {
        if (Kept kept = reader(entry)) out.push_back(std::move(*kept));
        return true;
    });
    return out;
}

// The paths of the MIDI files directly in `folder`, in the order the system
// gives them: regular files (not folders or links) whose extension is mid or
// midi in any ASCII letter case.
std::vector<std::filesystem::path> midi_file_entries(const std::filesystem::path& folder);

// The largest picture list_picture_files offers: 20 MiB.
inline constexpr std::uintmax_t MAX_PICTURE_FILE_BYTES = 20u << 20;

// The pictures a folder offers (the station's cover picker), as path texts
// in the order the system gives them: regular files (not folders, links or
// other special files) of at most MAX_PICTURE_FILE_BYTES whose path ends,
// letter case aside, in ".jpg", ".jpeg" or ".png". Nothing is read.
std::vector<std::string> list_picture_files(const std::filesystem::path& folder);

// The folder's entries, or none at all when `name` is exactly "native".
std::vector<std::filesystem::path> list_folder_except_native(const std::filesystem::path& folder,
                                                             std::string_view name);

}  // namespace ks_core
