#pragma once
// Names of files as the lists and labels show them. Paths are bytes; the
// text of a path is its UTF-8 reading with U+FFFD for what is not UTF-8.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace ks_core {

// The text of a path.
std::string path_text(const std::filesystem::path& path);

// The last component of a path, as stored (bytes). None for an empty path, a
// root or a path that ends in "..". Trailing separators and "." components
// are passed over, so "a/b/" and "a/b/." name "b".
std::optional<std::string_view> file_name_of(const std::filesystem::path& path);
// The file name without its last dot and what follows it. A name without a
// dot, or whose only dot is its first character, is its own stem; "name."
// gives "name".
std::optional<std::string_view> file_stem_of(const std::filesystem::path& path);
// What follows the last dot of the file name, when that dot is not the
// first character.
std::optional<std::string_view> extension_of(const std::filesystem::path& path);

// Whether the extension is one of `wanted` (lower-case ASCII), letters
// compared without regard to ASCII case.
bool has_extension(const std::filesystem::path& path,
                   std::initializer_list<std::string_view> wanted);

// The file stem as text; the empty text when the path has no file name.
std::string path_file_stem_text(const std::filesystem::path& path);

// Whether two paths name the same place as written: compared component by
// component once "." and ".." are taken out, a closing separator not
// counting ("/a/./b/" is "/a/b"). The file system is not asked.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ks_core
