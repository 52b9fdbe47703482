#include <system_error>

#include "app/plughost_file/plughost_file.hpp"

namespace kestruneplayer::plughost_file {

HostFile& program_host_file() {
    static HostFile file = [] {
        std::optional<std::filesystem::path> source;
        std::error_code ec;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) source = program.parent_path() / PLUGIN_HOST_NAME;
        return HostFile(std::move(source), KS_VERSION);
    }();
    return file;
}

}  // namespace kestruneplayer::plughost_file
