// The copy of the plug-in host that plugins start from: written once per
// run, on the thread the entry point starts or by whoever needs it first,
// and checked again before it is used (written again when it changed or
// was removed).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/plughost_file/plughost_file.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using kestruneplayer::plughost_file::HostFile;
using kestruneplayer::plughost_file::no_host_text;
using kestruneplayer::plughost_file::Writer;

struct Stage {
    ks_test::TempDir dir{"ks-plughost-file"};
    ks_test::EnvVar data_home{"XDG_DATA_HOME", (dir.path() / "share").c_str()};
    fs::path source = dir.path() / "kestruneplayer-plughost";
    fs::path data = dir.path() / "data";
    Stage() { ks_test::write_file(source, std::string(1 << 20, 'h') + "the build's host"); }
    std::vector<fs::path> copies(const fs::path& folder) const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
        return out;
    }
};

TEST(PlughostFile, TheWriterThreadAndAReaderShareOneWrite) {
    Stage s;
    HostFile file(s.source, "9.8.7");
    file.set_data_folder(s.data);
    file.set_data_folder(s.dir.path() / "elsewhere");  // the first one counts
    std::vector<fs::path> seen(4);
    {
        Writer writer(file);
        writer.start();
        writer.start();  // once only
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < seen.size(); ++i)
            readers.emplace_back([&, i] {
                const auto& path = file.host_path();
                if (path) seen[i] = *path;
            });
        for (auto& t : readers) t.join();
    }
    const auto& path = file.host_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->parent_path(), s.data / "bin");
    EXPECT_TRUE(path->filename().string().starts_with("kestruneplayer-plughost-9.8.7-"));
    for (const auto& p : seen) EXPECT_EQ(p, *path);
    EXPECT_EQ(s.copies(s.data / "bin").size(), 1u);
    EXPECT_EQ(ks_test::read_file(*path), ks_test::read_file(s.source));
    EXPECT_FALSE(fs::exists(s.dir.path() / "elsewhere"));
}

TEST(PlughostFile, AWriterNotStartedLeavesTheWriteToItsFirstReader) {
    Stage s;
    HostFile file(s.source, "9.8.7");
    file.set_data_folder(s.data);
    { Writer writer(file); }
    EXPECT_FALSE(fs::exists(s.data / "bin"));  // nothing written by the handle alone
    const auto& path = file.host_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(ks_test::read_file(*path), ks_test::read_file(s.source));
    Writer late(file);
    late.start();  // after the write: it finds the one result
}

TEST(PlughostFile, ACopyIsCheckedBeforeItIsUsed) {
    Stage s;
    HostFile file(s.source, "1");
    file.set_data_folder(s.data);
    const auto written = file.host_path();
    ASSERT_TRUE(written) << written.error();

    // Changed since: written again from the build's host.
    ks_test::write_file(*written, "something else");
    auto checked = file.checked_host_path();
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(*checked, *written);
    EXPECT_EQ(ks_test::read_file(*written), ks_test::read_file(s.source));

    // Removed since, alone or with its folder: written again where it was,
    // in a folder of this user's alone, and nowhere else.
    for (const bool folder_too : {false, true}) {
        SCOPED_TRACE(folder_too ? "the folder removed" : "the copy removed");
        if (folder_too)
            fs::remove_all(written->parent_path());
        else
            fs::remove(*written);
        checked = file.checked_host_path();
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(*checked, *written);
        EXPECT_EQ(ks_test::read_file(*written), ks_test::read_file(s.source));
        struct stat st {};
        ASSERT_EQ(::stat(written->parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(s.copies(s.data / "bin").size(), 1u) << "no temporary file is left";
        EXPECT_FALSE(fs::exists(s.dir.path() / "share")) << "nothing is written elsewhere";
    }

    // The build's host gone as well: nothing to write it from.
    fs::remove(*written);
    fs::remove(s.source);
    checked = file.checked_host_path();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), no_host_text());
    EXPECT_FALSE(fs::exists(*written));
}

TEST(PlughostFile, WithoutAHostOrAFolderTheReasonIsKept) {
    Stage s;
    struct Case {
        const char* what;
        std::optional<fs::path> source;
        bool folders_usable;
        std::string expected_start;
    };
    const std::vector<Case> cases{
        {"no program folder", std::nullopt, true, no_host_text()},
        {"no host beside the program", s.dir.path() / "missing", true, no_host_text()},
        {"no folder takes it", s.source, false, "the plugin host could not be written out: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file where each folder would be made.
        ks_test::write_file(s.dir.path() / "blocked", "a file");
        ks_test::EnvVar home{"XDG_DATA_HOME", (s.dir.path() / "blocked" / "share").c_str()};
        HostFile file(c.source, "1");
        file.set_data_folder(c.folders_usable ? s.data : s.dir.path() / "blocked" / "data");
        const auto& path = file.host_path();
        ASSERT_FALSE(path);
        EXPECT_TRUE(path.error().starts_with(c.expected_start)) << path.error();
        EXPECT_EQ(&file.host_path(), &path);
        EXPECT_FALSE(file.checked_host_path());
    }
}

}  // namespace
