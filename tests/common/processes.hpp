#pragma once
// The processes running a program file found under a folder (the plug-in
// host's copies the program writes, for one), by their /proc entries.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ks_test {

inline std::vector<pid_t> processes_started_from(const std::filesystem::path& folder) {
    std::vector<pid_t> out;
    std::error_code ec;
    const std::string prefix = (folder / "").string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_error;
        const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", link_error);
        if (!link_error && exe.string().starts_with(prefix)) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

}  // namespace ks_test
