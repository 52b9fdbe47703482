#pragma once
// A folder of the fuzz run's own under the temporary folder, for targets
// that read files rather than bytes. Made at first use, it is removed with
// what it holds when the run ends normally (its runs or its time are over);
// a run that stops on a crash keeps it, with the input that crashed in it.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace ks_fuzz {

class RunFolder {
  public:
    explicit RunFolder(const std::string& prefix)
        : path_(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~RunFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace ks_fuzz
