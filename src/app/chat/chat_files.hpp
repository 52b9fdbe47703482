#pragma once
// The files the station's chat offers: pictures of the avatars folder and
// shared files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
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

// The number a shared file is asked for by: FNV-1a 32 of the path's text.
// Paths are compared exactly on Linux, so the text is not lower-cased: two
// files whose names differ only in case are two shares.
std::uint32_t share_id(const std::filesystem::path& path);

// The entry of a path that names a regular file (not followed when it is a
// link); none for a folder, a link, a path without a file name or one whose
// information cannot be read.
std::optional<ShareEntry> share_entry(const std::filesystem::path& path);
// The entries of those paths that have one, in their order.
std::vector<ShareEntry> share_entries(std::span<const std::filesystem::path> paths);

}  // namespace kestruneplayer::chat
