#pragma once
// The files the station's chat offers: pictures of the avatars folder and
// shared files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestruneplayer::chat {

// A picture in the avatars folder, as its directory entry gives it.
struct AvatarFile {
    std::string name;  // the file name as text
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // last write, nanoseconds since 1970 UTC

    bool operator==(const AvatarFile&) const = default;
};

// The entries of the folder whose extension is png, jpg, jpeg or bmp (any
// ASCII letter case), in the order the system gives them. The caller
// compares two listings to see whether the folder changed.
std::vector<AvatarFile> list_avatar_files(const std::filesystem::path& folder);

// A shared file as listeners see it.
struct ShareEntry {
    std::string name;  // the file name as text
    std::uint64_t size = 0;
    std::uint32_t id = 0;  // share_id of the path

    bool operator==(const ShareEntry&) const = default;
};

// The largest file shared.
inline constexpr std::uint64_t MAX_SHARED_BYTES = 314'572'800;

// The number a shared file is asked for by: FNV-1a 32 of the path's text.
// Paths are compared exactly on Linux, so the text is not lower-cased: two
// files whose names differ only in case are two shares.
std::uint32_t share_id(const std::filesystem::path& path);

// The entry of a path that names a regular file (not followed when it is a
// link); none for a folder, a link, a path without a file name or one whose
// information cannot be read.
std::optional<ShareEntry> share_entry(const std::filesystem::path& path);
// The entries of those paths that have one and hold at most 300 MiB, in
// their order, each with its path. Two paths whose hashes meet get
// different ids: the later one takes the next number that is free.
std::vector<std::pair<std::filesystem::path, ShareEntry>> shared_files(
    std::span<const std::filesystem::path> paths);
std::vector<ShareEntry> share_entries(std::span<const std::filesystem::path> paths);
// The path that `id` stands for among the shared paths.
std::optional<std::filesystem::path> shared_path(std::span<const std::filesystem::path> paths,
                                                 std::uint32_t id);

}  // namespace kestruneplayer::chat
