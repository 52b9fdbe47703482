#pragma once
// Reading a small file whole. The path may come from a document or a user's
// pick, so only a regular file is read (a folder, a pipe or a device is
// refused without waiting on it) and only up to a size limit, so that a wrong
// path can neither block the reader nor exhaust memory.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ks_core::file_io {

// The bytes of the regular file at `path`. Errors: the system's error of
// opening or reading, EISDIR for a folder, EINVAL for any other file that is
// not a regular file, EFBIG for a file larger than `max_bytes`.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

// A refusal of read_regular_file in the user's words, translated: "it is a
// folder", "it is not a regular file", "it is larger than {size}" with
// `limit` as the user reads it ("32 MB"), else the system's text.
std::string refusal_text(const std::error_code& error, std::string_view limit);
// The same with the limit given in bytes ("16 MB", "64 KB").
std::string refusal_text(const std::error_code& error, std::size_t max_bytes);

}  // namespace ks_core::file_io
