#pragma once
// The files an update leaves beside the program, and the program's own path.

#include <expected>
#include <filesystem>
#include <system_error>

namespace kestruneplayer::update {

struct UpdatePaths {
    std::filesystem::path download;  // the program's path + ".new"
    std::filesystem::path replaced;  // the program's path + ".old"
};

UpdatePaths update_paths(const std::filesystem::path& program);

// The running program's file (/proc/self/exe).
std::expected<std::filesystem::path, std::error_code> program_path();

}  // namespace kestruneplayer::update
