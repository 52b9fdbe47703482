// Every file the running program holds open (its library, its log, its
// lock, its sockets, pipes and event descriptors) is closed on exec, so that
// no program a plugin starts from inside the process inherits them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/xvfb.hpp"
#include "program_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using ks_test::program::Folder;
using ks_test::program::Running;

TEST(ProgramFds, EveryDescriptorTheProgramOpensIsClosedOnExec) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    Running app(x.display());
    ASSERT_TRUE(app.ok());
    const fs::path fds = fs::path("/proc") / std::to_string(*app.pid) / "fd";
    int seen = 0;
    std::string inherited;
    for (const auto& entry : fs::directory_iterator(fds)) {
        const int fd = std::stoi(entry.path().filename().string());
        if (fd <= 2) continue;  // what the test handed it
        std::ifstream info(fs::path("/proc") / std::to_string(*app.pid) / "fdinfo" /
                           std::to_string(fd));
        std::string key;
        std::string flags;
        while (info >> key)
            if (key == "flags:") {
                info >> flags;
                break;
            }
        // A descriptor a worker closed between the listing and this look has
        // no information left to read; it is no longer there to inherit.
        if (flags.empty()) continue;
        ++seen;
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if ((std::stoul(flags, nullptr, 8) & O_CLOEXEC) == 0)
            inherited += " " + std::to_string(fd) + " " + target;
    }
    EXPECT_GE(seen, 5);  // the library, the log, the lock, the sockets at least
    EXPECT_EQ(inherited, "") << "descriptors a started program would inherit";
    EXPECT_TRUE(app.close());
}

}  // namespace
