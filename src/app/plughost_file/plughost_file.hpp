#pragma once
// The plug-in host program as plugins are started from: the build's host
// program (built beside the player) copied once per run into a folder of
// this user's, on the thread "plughost-file" that the entry point starts.
// Whoever needs the copy first waits for that one write, or makes it itself
// when the thread has not begun; the result is kept for the rest of the run.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kestruneplayer::plughost_file {

// The build's host program's file name; it lives next to the program.
inline constexpr std::string_view PLUGIN_HOST_NAME = "kestruneplayer-plughost";

// The copy's full path, or why there is none.
using HostPath = std::expected<std::filesystem::path, std::string>;

// Where the host comes from and where it may go, and the one result.
class HostFile {
  public:
    // `source`: the build's host program (none: the program's own folder
    // could not be read); `version`: the player's version text.
    HostFile(std::optional<std::filesystem::path> source, std::string version);

    // The data folder, whose "bin" is tried first; only the first call counts.
    void set_data_folder(const std::filesystem::path& data_folder);
    // Writes the copy on the first call and gives that result to every call;
    // a call while another thread writes waits for that write.
    const HostPath& host_path();
    // The copy when it is still there and still the build's, else written
    // again in its place (a copy removed while the program runs too): what
    // a plug-in host is started from.
    HostPath checked_host_path();
    const std::optional<std::filesystem::path>& source() const { return source_; }

  private:
    HostPath write();

    std::optional<std::filesystem::path> source_;
    std::string version_;
    std::mutex data_mutex_;
    std::optional<std::filesystem::path> data_folder_;
    std::once_flag once_;
    HostPath result_ = std::unexpected(std::string());
};

// The program's one: its source is the host program next to the program.
HostFile& program_host_file();

// The thread "plughost-file": its only work is program_host_file().host_path(),
// begun by start() (the entry point's once the window's first frame is
// shown: the copy reads and checks some megabytes, which the start of the
// window need not share its cores with). The handle joins it when it goes
// (a file copy at most); one never started leaves the write to whoever
// needs the copy first.
class Writer {
  public:
    Writer() = default;
    explicit Writer(HostFile& file) : file_(&file) {}
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Starts the thread; later calls do nothing. Any thread may call it.
    void start();

  private:
    HostFile* file_ = nullptr;
    std::mutex mutex_;
    bool started_ = false;
    std::thread thread_;
};

// The text for a host program that is not there.
std::string no_host_text();

}  // namespace kestruneplayer::plughost_file
