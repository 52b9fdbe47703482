#include "app/plughost_file/plughost_file.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "plugins/bridge/host_file.hpp"

namespace kestruneplayer::plughost_file {

namespace fs = std::filesystem;

std::string no_host_text() {
    return "no plugin host (" + std::string(PLUGIN_HOST_NAME) + ") next to the app";
}

HostFile::HostFile(std::optional<fs::path> source, std::string version)
    : source_(std::move(source)), version_(std::move(version)) {}

void HostFile::set_data_folder(const fs::path& data_folder) {
    std::lock_guard lock(data_mutex_);
    if (!data_folder_) data_folder_ = data_folder;
}

HostPath HostFile::write() {
    std::error_code ec;
    if (!source_ || !fs::is_regular_file(*source_, ec)) return std::unexpected(no_host_text());
    std::optional<fs::path> data;
    {
        std::lock_guard lock(data_mutex_);
        data = data_folder_;
    }
    const auto folders = ks_plugins::bridge::plugin_host_folders(data);
    return ks_plugins::bridge::write_plugin_host(*source_, folders, version_);
}

const HostPath& HostFile::host_path() {
    std::call_once(once_, [this] { result_ = write(); });
    return result_;
}

HostPath HostFile::checked_host_path() {
    const HostPath& written = host_path();
    if (!written) return written;
    // A copy removed since (its folder too) is written again where it was,
    // as one that changed is: a stopped host can then start again.
    std::error_code ec;
    if (!source_ || !fs::is_regular_file(*source_, ec)) return std::unexpected(no_host_text());
    return ks_plugins::bridge::checked_plugin_host(*source_, *written);
}

void Writer::start() {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr || std::exchange(started_, true)) return;
    try {
        thread_ = std::thread([&file = *file_] {
            pthread_setname_np(pthread_self(), "plughost-file");
            // Below normal (nice 5): the program's own work goes first.
            // Whoever needs the copy before it is done waits for it.
            constexpr int BELOW_NORMAL_NICE = 5;
            const auto self = static_cast<id_t>(gettid());
            if (getpriority(PRIO_PROCESS, self) < BELOW_NORMAL_NICE)
                (void)setpriority(PRIO_PROCESS, self, BELOW_NORMAL_NICE);
            (void)file.host_path();
        });
    } catch (const std::system_error&) {
        // The first one to need the host writes it then.
    }
}

Writer::~Writer() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
}

}  // namespace kestruneplayer::plughost_file
