// The plug-in host program: carries one plugin for the player, which talks
// to it over two pipes and a block of shared memory it hands over at start.

#include <string>
#include <vector>

#include "core/tool_text.hpp"
#include "devices/plugin_instance.hpp"
#include "plugins/bridge/server.hpp"

namespace {

constexpr ks_core::tool_text::ToolText TOOL{
    "kestruneplayer-plughost",
    "Runs one effect or instrument plugin for KestrunePlayer in a process of its own, so that a "
    "plugin that crashes or hangs does not take the program with it. KestrunePlayer starts it "
    "itself, with the shared memory, the two events and the two pipes it hands over; it is not "
    "a program to run by hand.",
    "usage: kestruneplayer-plughost bridge MEMORY_FD EVENT_FD EVENT_FD REQUEST_FD ANSWER_FD "
    "[quiet]",
    "Exit status: 0 when the program ended the host, 2 for a wrong command line, 3 when the "
    "shared memory could not be taken, 4 when it was not the program's.",
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // Starts past the program's name. Help is tested before the dash, or a help option would be
    // refused as unknown; a lone "-" is left to parse_args.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (ks_core::tool_text::is_help(args[i])) return ks_core::tool_text::help(TOOL);
        if (args[i].size() > 1 && args[i][0] == '-')
            return ks_core::tool_text::refuse(TOOL, ks_core::tool_text::unknown_option(args[i]));
    }
    // Wrong arguments are refused here, before the opener is installed or the bridge runs.
    if (!ks_plugins::bridge::server::parse_args(args))
        return ks_core::tool_text::refuse(
            TOOL, "it takes the five descriptors KestrunePlayer hands over after \"bridge\"");
    // Must come before run, which serves the plugin: own devices such as "kestrune:gate" are
    // opened through this opener, and it is set for this process only.
    ks_devices::install_own_device_opener();
    // The result of run becomes the exit status.
    return ks_plugins::bridge::server::run(args);
}
