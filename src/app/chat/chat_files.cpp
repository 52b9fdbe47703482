/*
 * Lists the pictures of the avatars folder and gives shared files the numbers they are asked for
 * by. shared_files settles those numbers, and both share_entries and shared_path go through it, so
 * a number leads back to its file as long as the paths, their order and the files stay the same.
 */
#include "app/chat/chat_files.hpp"

#include <sys/stat.h>

#include <set>

#include "core/folder_list.hpp"
#include "core/path_text.hpp"
#include "core/text_helpers.hpp"
#include "core/utf8.hpp"

namespace kestruneplayer::chat {

std::vector<AvatarFile> list_avatar_files(const std::filesystem::path& folder) {
    return ks_core::list_folder(
        folder, [](const std::filesystem::directory_entry& entry) -> std::optional<AvatarFile> {
            if (!ks_core::has_extension(entry.path(), {"png", "jpg", "jpeg", "bmp"}))
                return std::nullopt;
            struct stat st {};
            // For a link this gives the size and time of the link itself, not of its target.
            if (::lstat(entry.path().c_str(), &st) != 0) return std::nullopt;
            const std::optional<std::string_view> name = ks_core::file_name_of(entry.path());
            return AvatarFile{
                .name = ks_core::lossy_utf8(name.value_or(std::string_view())),
                .size = static_cast<std::uint64_t>(st.st_size),
                .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                               st.st_mtim.tv_nsec,
            };
        });
}

std::uint32_t share_id(const std::filesystem::path& path) {
    return ks_core::fnv1a32(ks_core::path_text(path));
}

std::optional<ShareEntry> share_entry(const std::filesystem::path& path) {
    const std::optional<std::string_view> name = ks_core::file_name_of(path);
    if (!name) return std::nullopt;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return ShareEntry{
        .name = ks_core::lossy_utf8(*name),
        .size = static_cast<std::uint64_t>(st.st_size),
        .id = share_id(path),
    };
}

std::vector<std::pair<std::filesystem::path, ShareEntry>> shared_files(
    std::span<const std::filesystem::path> paths) {
    std::vector<std::pair<std::filesystem::path, ShareEntry>> out;
    // If two paths hash to 700, the first keeps it and the second gets 701, or 702 when 701 is
    // taken.
    std::set<std::uint32_t> used;
    for (const std::filesystem::path& path : paths) {
        std::optional<ShareEntry> entry = share_entry(path);
        // Skipped before an id is claimed, so a file that isn't offered never shifts the number of
        // another.
        if (!entry || entry->size > MAX_SHARED_BYTES) continue;
        while (!used.insert(entry->id).second) ++entry->id;
        out.emplace_back(path, std::move(*entry));
    }
    return out;
}

std::vector<ShareEntry> share_entries(std::span<const std::filesystem::path> paths) {
    std::vector<ShareEntry> out;
    for (auto& [path, entry] : shared_files(paths)) out.push_back(std::move(entry));
    return out;
}

// The files are looked at anew on each call: one deleted or grown past the limit since it was
// listed is no longer found.
std::optional<std::filesystem::path> shared_path(std::span<const std::filesystem::path> paths,
                                                 std::uint32_t id) {
    for (auto& [path, entry] : shared_files(paths))
        if (entry.id == id) return path;
    return std::nullopt;
}

}  // namespace kestruneplayer::chat
