#pragma once
// Stem names carried in file names ("Title (vocals).wav") and the order and
// listings built on them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestruneplayer::stems {

// The lower-cased text inside the last " (" ... ")" that ends the file's
// stem, when the stem is UTF-8 and that text is not empty.
std::optional<std::string> stem_name_of_file(const std::filesystem::path& path);

// The rank of a lower-cased stem name: vocals 0, drums 1, bass 2, other 3,
// guitar 4, piano 5, instrumental 6, any other name 99.
std::uint32_t stem_rank(std::string_view name);

// (stem name, path) for each path whose file carries a stem name, in order.
std::vector<std::pair<std::string, std::filesystem::path>> named_stem_files(
    std::span<const std::filesystem::path> paths);

// Files with a ranked stem name first, in rank order, then other stem
// names, then files without one; equal ranks by path.
bool cmp_stem_files_lt(const std::filesystem::path& a, const std::filesystem::path& b);

// The entries of `folder` whose extension is wav or flac (any ASCII letter
// case), whatever their type, in the order the system gives them.
std::vector<std::filesystem::path> stem_audio_files(const std::filesystem::path& folder);

}  // namespace kestruneplayer::stems
