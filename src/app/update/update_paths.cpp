/*
 * Names the files beside the program and finds the program's own path.
 */
#include "app/update/update_paths.hpp"

namespace kestruneplayer::update {

UpdatePaths update_paths(const std::filesystem::path& program) {
    // Added to the whole name, not swapped for its extension: player.bin gives player.bin.new, in
    // the same folder, so a rename stays within one file system.
    return {std::filesystem::path(program.native() + ".new"),
            std::filesystem::path(program.native() + ".old")};
}

std::expected<std::filesystem::path, std::error_code> program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec);
    return path;
}

}  // namespace kestruneplayer::update
