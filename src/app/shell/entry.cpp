#include "app/shell/entry.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "formats/plugins/describe_output.hpp"
#include "app/fx/catalog.hpp"
#include "plugins/instance.hpp"
#include "app/i18n/i18n.hpp"
#include "app/shell/app_window.hpp"
#include "app/shell/command_line.hpp"
#include "app/shell/smoke.hpp"
#include "app/shell/warning_box.hpp"
#include "app/shell/window_options.hpp"
#include "core/app_dirs.hpp"
#include "core/channel.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/tool_text.hpp"
#include "platform/process/spawn.hpp"
#include "platform/process/termination.hpp"

#ifndef KS_VERSION
#define KS_VERSION "0.0.0"
#endif

namespace kestruneplayer::shell {

namespace {

namespace fs = std::filesystem;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer">();
}

std::optional<fs::path> current_folder() {
    std::error_code ec;
    fs::path folder = fs::current_path(ec);
    if (ec) return std::nullopt;
    return folder;
}

// --describe-plugin: the one line the plug-in scanner reads back. The
// plugin's classes, read by loading it here; a plugin that crashes ends
// this process, which the scanner reports.
int describe_plugin(const DescribePluginArgs& args) {
    return ks_formats::plugins::print_description([&args] {
        ks_plugins::PluginRef ref;
        ref.path = args.path;
        ref.format = !args.format ? ks_plugins::guess_format(ref.path)
                     : *args.format == PluginFormatArg::Vst3 ? ks_plugins::PluginFormat::Vst3
                                                             : ks_plugins::PluginFormat::Vst2;
        ks_formats::plugins::Described described;
        auto classes = ks_plugins::describe_classes(ref);
        if (!classes) {
            described.error = classes.error().display();
            return described;
        }
        described.classes.emplace();
        for (const auto& cls : *classes) described.classes->push_back(fx::class_record(cls, ref.format));
        return described;
    });
}

constexpr ks_core::tool_text::ToolText PROGRAM{
    "kestruneplayer",
    "KestrunePlayer, the music player: a library, playlists, four DJ decks, instrument machines, "
    "plugins, internet radio and a phone remote. Files and folders named on the command line are "
    "played (or given to the copy already running from the same folder).",
    "usage: kestruneplayer [--enqueue | --cue | --deck N] [--play] [--wait-for PID] [FILE|FOLDER]...\n"
    "       kestruneplayer --smoke | --smoke-plughost\n"
    "       kestruneplayer --describe-plugin PATH [VST2|VST3]\n"
    "       kestruneplayer --help | --version",
    "  FILE, FOLDER      played at once\n"
    "  --enqueue         add the files to the playlist instead of playing them\n"
    "  --cue             load the first file into the player without playing it\n"
    "  --deck N          load the first file onto DJ deck N (1 to 4)\n"
    "  --play            play the files (what files do anyway)\n"
    "  --wait-for PID    wait for that process to end before starting (at most 20 s)\n"
    "  --smoke           check the library and the settings without opening the window\n"
    "  --smoke-plughost  check that the plug-in host starts and answers\n"
    "  --describe-plugin PATH [VST2|VST3]\n"
    "                    print one JSON line with the plugin's classes and end\n"
    "  --help, -h        print this and end\n"
    "  --version         print the program's version and end\n"
    "Everything the program stores is kept in data/ beside it, or under the folder $KS_APP_DIR\n"
    "names. Exit status: 0 when the window closed or the command line went to the running\n"
    "copy, 1 when the program could not start, 2 when the running copy did not answer, 3 when\n"
    "the plug-in host check failed.",
};

// --help and --version, which end the program before anything starts.
std::optional<int> answer_about_self(std::span<const std::string> args) {
    for (const std::string& arg : args) {
        if (ks_core::tool_text::is_help(arg)) return ks_core::tool_text::help(PROGRAM);
        if (arg == "--version") {
            std::fputs("KestrunePlayer " KS_VERSION "\n", stdout);
            std::fflush(stdout);
            return exit_status(ExitCode::Ok);
        }
        // What follows the tool mode's switch is its plugin's path.
        if (arg == "--describe-plugin") break;
    }
    return std::nullopt;
}

// A second start: the command line goes to the running copy.
int hand_over(const ks_core::AppDirs& dirs, const CommandLine& command_line,
              const EntryHooks& hooks) {
    const IpcMessage message = open_request_from_args(command_line);
    auto socket = ipc::socket_path(dirs.root());
    auto sent = socket ? ipc::hand_over(*socket, message, hooks.hand_over)
                       : std::expected<void, std::error_code>(std::unexpected(socket.error()));
    if (sent) return exit_status(ExitCode::Ok);
    log().warn("the running copy did not take the command line: {}", sent.error().message());
    hooks.warning_box(
        ks_core::text::tr("KestrunePlayer is already running from this folder but did not respond."));
    return exit_status(ExitCode::AlreadyRunning);
}

}  // namespace

EntryHooks program_hooks() {
    EntryHooks hooks;
    hooks.warning_box = warning_box;
    hooks.run_window = run_app_window;
    hooks.termination_signals = true;
    return hooks;
}

int run_entry(std::span<const std::string> args, const EntryHooks& hooks) {
    if (const std::optional<int> answered = answer_about_self(args)) return *answered;
    // First, before any thread starts: every thread made from here on leaves
    // these signals to "ks-signals". Until the window sets what they do,
    // they end the process at once as before.
    std::unique_ptr<ks_platform::process::TerminationSignals> termination;
    std::optional<std::error_code> termination_failed;
    if (hooks.termination_signals) {
        if (auto started = ks_platform::process::TerminationSignals::start())
            termination = std::move(*started);
        else
            termination_failed = started.error();
    }
    const CommandLine command_line = parse_command_line(args, current_folder());
    // Message boxes before the window speak the desktop's language.
    i18n::init(std::nullopt, "auto");
    if (auto describe = describe_plugin_args(args)) return describe_plugin(*describe);

    auto dirs = ks_core::AppDirs::from_env();
    if (!dirs) {
        hooks.warning_box(ks_core::text::tr("Cannot determine the app folder: {error}",
                                            {{"error", dirs.error().message()}}));
        return exit_status(ExitCode::Failed);
    }

    // The log lives in the data folder: only a folder that passed its write
    // probe gets one, and a log that cannot start is done without.
    const auto probe = dirs->ensure_writable();
    const bool writable = probe.has_value();
    std::optional<ks_core::logging::LogGuard> log_guard;
    if (writable) {
        if (auto guard = ks_core::logging::init(dirs->logs_dir())) log_guard.emplace(std::move(*guard));
    }
    if (hooks.panic_hook) ks_core::logging::install_panic_hook();
    log().info("KestrunePlayer {} starting in {}", KS_VERSION, dirs->root().string());
    if (termination_failed)
        log().warn("SIGTERM, SIGINT and SIGHUP will end the program at once: {}",
                   termination_failed->message());

    if (command_line.wait_for)
        ks_platform::process::wait_for_exit(*command_line.wait_for, hooks.wait_for_limit);

    const bool smoke = command_line.smoke || command_line.smoke_plughost;
    if (!writable && smoke) {
        log().error("smoke check failed: {} is not writable", dirs->root().string());
        return exit_status(ExitCode::Failed);
    }
    // The lock needs no room on the disk (its file is never written into, and
    // is there already once a copy has run): a data folder that failed its
    // probe, a full disk, still has one running copy, and a second start hands
    // its command line over. Only a data folder that cannot be made at all
    // goes without.
    std::optional<ks_core::InstanceLock> lock;
    auto outcome = dirs->lock_instance();
    if (std::holds_alternative<ks_core::LockBusy>(outcome)) {
        if (smoke) return exit_status(ExitCode::AlreadyRunning);
        return hand_over(*dirs, command_line, hooks);
    }
    if (auto* failed = std::get_if<ks_core::LockFailed>(&outcome))
        log().warn("instance lock unavailable: {}", failed->error.message());
    else
        lock.emplace(std::move(std::get<ks_core::LockTaken>(outcome).lock));

    // The plug-in host is copied out in the background once the window's
    // first frame is shown (whoever needs it earlier writes it); the handle
    // joins the copy (a file write) when the entry ends.
    plughost_file::HostFile& host_file = plughost_file::program_host_file();
    host_file.set_data_folder(dirs->data_dir());
    plughost_file::Writer host_writer(host_file);

    if (smoke) return exit_status(run_smoke_checks(*dirs, command_line.smoke_plughost));

    app::LaunchRecord launch(*dirs);
    launch.writable = writable;
    if (!writable) launch.write_error = probe.error();
    launch.termination = termination.get();
    launch.command_line = command_line;
    launch.first_frame_shown = [&host_writer] { host_writer.start(); };
    // A server that cannot start is not reported: second starts then fail
    // to hand over and say so themselves.
    std::optional<ipc::IpcServer> server;
    if (auto socket = ipc::socket_path(dirs->root())) {
        auto [sender, receiver] = ks_core::make_channel<IpcMessage>();
        auto wake = std::make_shared<ipc::WakeSlot>();
        if (auto started = ipc::IpcServer::start(*socket, std::move(sender), wake)) {
            server.emplace(std::move(*started));
            launch.ipc = ipc::IpcSide{std::move(receiver), std::move(wake)};
        }
    }

    auto ran = hooks.run_window(std::move(launch), main_window_options_from_env());
    if (!ran) {
        log().error("the window failed: {}", ran.error());
        hooks.warning_box(ks_core::text::tr("KestrunePlayer could not open its window: {error}",
                                            {{"error", ran.error()}}));
        return exit_status(ExitCode::Failed);
    }
    for (const std::string& warning : *ran) hooks.warning_box(warning);
    return exit_status(ExitCode::Ok);
}

}  // namespace kestruneplayer::shell
