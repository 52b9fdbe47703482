#pragma once
// Small POSIX file-writing helpers shared by the modules that write files
// themselves (logs, exports, compiled music folders).

#include <filesystem>
#include <string_view>

namespace ks_core::file_io {

// Writes all of `bytes` to `fd`, retrying short writes and interruptions.
// False with errno set when a write fails.
bool write_all(int fd, std::string_view bytes);

// Flushes the folder holding `file`, so that a file just created or renamed
// there survives a crash. Failures are ignored: the data itself is already
// on disk.
void sync_folder(const std::filesystem::path& file);

}  // namespace ks_core::file_io
