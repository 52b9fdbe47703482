#pragma once
// The stem tools' folder ("demucs" in the application folder): the private
// Python (a venv, python/bin/python3), the install record installed.json,
// the runner script written before every job, its tmp, work and models
// folders; the program's view of the tools and the runner's environment.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/stems/stem_set.hpp"

namespace kestruneplayer::stems {

using ks_library::stems::Installed;

inline constexpr std::uint32_t INSTALL_STEPS = 8;

// What the program knows of the tools.
struct ToolMissing {
    bool operator==(const ToolMissing&) const = default;
};
struct ToolInstalling {
    std::string text;
    std::uint32_t step = 0;  // from 0
    bool operator==(const ToolInstalling&) const = default;
};
struct ToolReady {
    Installed installed;
    bool operator==(const ToolReady&) const = default;
};
struct ToolFailed {
    std::string text;
    bool operator==(const ToolFailed&) const = default;
};
using StemToolState = std::variant<ToolMissing, ToolInstalling, ToolReady, ToolFailed>;

// An installer's report on the stem tools' channel.
struct InstallReport {
    enum class Kind : std::uint8_t { Progress, Ready, Failed, Missing };
    Kind kind = Kind::Missing;
    std::string text;        // Progress, Failed
    std::uint32_t step = 0;  // Progress
    Installed installed;     // Ready
};

// The runner script as the program carries it.
std::string_view runner_script();

std::filesystem::path tool_folder(const std::filesystem::path& app_root);
// The private Python of a tool folder: python/bin/python3.
std::filesystem::path python_path(const std::filesystem::path& tool);

// Derives the state from the tool folder: nothing changes while an install
// runs; the work folder goes when no job runs; Ready with installed.json's
// record when the private Python exists, else Missing.
void refresh_installed(StemToolState& state, const std::filesystem::path& tool, bool job_running);

// Applies an install report; a plain notice goes through `toast` when the
// tools became ready. `worker` is the install worker's presence.
void apply_install_report(StemToolState& state, bool& worker, const InstallReport& report,
                          const std::function<void(std::string)>& toast);

// Creates the tool folder and its tmp folder and writes runner.py; the
// error is the job's text, "could not write the runner: {error}".
std::expected<void, std::string> prepare_tool_folder(const std::filesystem::path& tool);

// The runner's environment: `own` (entries "NAME=value") without
// PYTHONPATH and PYTHONHOME, with the Python and folder variables set.
std::vector<std::string> runner_environment(std::span<const std::string> own, const std::filesystem::path& tool);
// This program's environment as entries.
std::vector<std::string> own_environment();

// The status line of the tools: empty while missing.
std::string tool_status_text(const StemToolState& state);

}  // namespace kestruneplayer::stems
