/*
 * Keeps the program's view of the stem tools and prepares what their runner needs. The state comes
 * from two sides: refresh_installed reads it from the disk, and apply_install_report follows the
 * installer's messages, which have precedence while an install runs. Before a job,
 * prepare_tool_folder writes the script and folders that runner_environment then points Python to.
 */
#include "app/stems/tools.hpp"

#include <array>
#include <system_error>

#include "core/file_io.hpp"
#include "core/text.hpp"

// POSIX leaves this declaration to the program. It has to stand outside the namespace, or it would
// name a different variable.
extern char** environ;

namespace kestruneplayer::stems {

namespace fs = std::filesystem;
using ks_core::text::fill;
using ks_core::text::translate;

fs::path tool_folder(const fs::path& app_root) { return app_root / "demucs"; }

fs::path python_path(const fs::path& tool) { return tool / "python" / "bin" / "python3"; }

void refresh_installed(StemToolState& state, const fs::path& tool, bool job_running) {
    // During an install the reports alone move the state; the half-filled folder would read as
    // missing.
    if (std::holds_alternative<ToolInstalling>(state)) return;
    std::error_code ec;
    // The work folder may be in use by a running job, so it goes only when there is none. A
    // failure to remove it is ignored.
    if (!job_running) fs::remove_all(tool / "work", ec);
    auto record = ks_library::stems::read_installed(tool / "installed.json");
    if (!record) {
        state = ToolMissing{};
        return;
    }
    // status follows links, so a python3 link whose target is gone counts as missing even when the
    // install record is there.
    if (!fs::exists(fs::status(python_path(tool), ec)))
        state = ToolMissing{};
    else
        state = ToolReady{std::move(*record)};
}

void apply_install_report(StemToolState& state, bool& worker, const InstallReport& report,
                          const std::function<void(std::string)>& toast) {
    using K = InstallReport::Kind;
    switch (report.kind) {
        // Progress leaves `worker` as it is; the three other kinds end the install and clear it.
        case K::Progress: state = ToolInstalling{report.text, report.step}; return;
        case K::Ready:
            if (toast)
                toast(report.installed.cuda
                          ? fill(translate("Stem separation is ready ({device})."), {{"device", report.installed.device}})
                          : std::string(translate("Stem separation is ready (on the processor).")));
            worker = false;
            state = ToolReady{report.installed};
            return;
        case K::Failed:
            worker = false;
            state = ToolFailed{report.text};
            return;
        case K::Missing:
            worker = false;
            state = ToolMissing{};
            return;
    }
}

std::expected<void, std::string> prepare_tool_folder(const fs::path& tool) {
    auto failed = [](const std::error_code& ec) {
        return std::unexpected(fill(translate("could not write the runner: {error}"), {{"error", ec.message()}}));
    };
    std::error_code ec;
    // Folders that already exist are no error here, so this can run before every job; runner.py is
    // replaced each time and so matches the running program.
    fs::create_directories(tool, ec);
    if (ec) return failed(ec);
    fs::create_directories(tool / "tmp", ec);
    if (ec) return failed(ec);
    if (auto written = ks_core::file_io::replace_file(tool / "runner.py", runner_script()); !written)
        return failed(written.error());
    return {};
}

std::vector<std::string> runner_environment(std::span<const std::string> own, const fs::path& tool) {
    // The seven variables set below, plus PYTHONPATH and PYTHONHOME, which are dropped for good. A
    // variable added below belongs here too, or the runner would get two entries of that name.
    static constexpr std::array<std::string_view, 9> CHANGED = {
        "PYTHONPATH", "PYTHONHOME", "PYTHONUTF8", "PYTHONUNBUFFERED", "PYTHONNOUSERSITE",
        "PIP_DISABLE_PIP_VERSION_CHECK", "TORCH_HOME", "TEMP", "TMP"};
    std::vector<std::string> env;
    for (const std::string& entry : own) {
        // "TMP=/x" gives "TMP"; an entry without "=" is taken whole as its name. Names are
        // compared in full, so "TMPDIR=/x" is kept.
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        bool changed = false;
        for (std::string_view c : CHANGED) changed = changed || c == name;
        if (!changed) env.push_back(entry);
    }
    const std::string tmp = (tool / "tmp").string();
    env.push_back("PYTHONUTF8=1");
    env.push_back("PYTHONUNBUFFERED=1");
    env.push_back("PYTHONNOUSERSITE=1");
    env.push_back("PIP_DISABLE_PIP_VERSION_CHECK=1");
    env.push_back("TORCH_HOME=" + (tool / "models").string());
    env.push_back("TEMP=" + tmp);
    env.push_back("TMP=" + tmp);
    return env;
}

std::vector<std::string> own_environment() {
    std::vector<std::string> env;
    // The list ends with a null pointer. Each entry is copied, so later changes to the environment
    // do not reach the result.
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

std::string tool_status_text(const StemToolState& state) {
    // Steps count from 0 but are shown from 1: step 2 reads "step 3 of 8".
    if (const auto* installing = std::get_if<ToolInstalling>(&state))
        return fill(translate("Installing stem separation · step {step} of {steps}"),
                    {{"step", std::to_string(installing->step + 1)}, {"steps", std::to_string(INSTALL_STEPS)}});
    if (const auto* ready = std::get_if<ToolReady>(&state)) {
        const Installed& i = ready->installed;
        return i.cuda ? fill(translate("Ready · {device} (CUDA) · PyTorch {version}"),
                             {{"device", i.device}, {"version", i.torch}})
                      : fill(translate("Ready · on the processor (slow) · PyTorch {version}"), {{"version", i.torch}});
    }
    if (const auto* failed = std::get_if<ToolFailed>(&state)) return failed->text;
    return {};
}

}  // namespace kestruneplayer::stems
