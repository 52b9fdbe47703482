// The plug-in host program: carries one plugin for the player, which talks
// to it over two pipes and a block of shared memory it hands over at start.

#include <string>
#include <vector>

#include "devices/plugin_instance.hpp"
#include "plugins/bridge/server.hpp"

int main(int argc, char** argv) {
    ks_devices::install_own_device_opener();
    std::vector<std::string> args(argv, argv + argc);
    return ks_plugins::bridge::server::run(args);
}
