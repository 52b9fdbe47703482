// The plugin catalog: the browser's rows out of the listing and the scan
// cache, and the scan that describes each file in a child process: a stand-in
// program for every way a child can end, then the program itself with the
// project's test plugins (one copy crashes as it is opened) and the scan
// cache it writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include <fstream>
#include <sstream>

#include "app/fx/catalog.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = kestruneplayer::fx;
using ks_plugins::PluginFormat;

const char* const CID_A = "0123456789ABCDEF0123456789ABCDEF";
const char* const CID_B = "FEDCBA9876543210fedcba9876543210";

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fx::CacheEntry entry(const char* path, std::uint64_t modified, std::vector<fx::CacheClass> classes,
                     std::optional<std::string> error = std::nullopt) {
    return fx::CacheEntry{path, modified, std::move(classes), std::move(error)};
}

TEST(PluginCatalogRows, RowsComeFromTheListingAndTheEntriesThatStillHold) {
    ks_formats::plugins::PluginCatalog cache;
    cache.put(entry("/p/multi.vst3", 5,
                    {{"zeta Synth", "Acme", CID_A, "Instrument|Synth"},
                     {"Alpha Delay", "Acme", CID_B, "Fx|Delay"}}));
    cache.put(entry("/p/old.so", 7, {{"Old", "V", "", "Fx"}}));
    cache.put(entry("/p/broken.so", 3, {}, "It crashed while being opened."));
    cache.put(entry("/p/damaged.vst3", 2, {{"beta", "V", "XYZ", "instrument"}}));
    cache.put(entry("/p/empty.vst3", 2, {}));
    const std::vector<fx::PluginFile> files{
        {"/p/multi.vst3", "multi", PluginFormat::Vst3, 5},
        {"/p/old.so", "old", PluginFormat::Vst2, 8},  // changed since it was scanned
        {"/p/broken.so", "broken", PluginFormat::Vst2, 3},
        {"/p/damaged.vst3", "damaged", PluginFormat::Vst3, 2},
        {"/p/empty.vst3", "empty", PluginFormat::Vst3, 2},
        {"/p/new.so", "Gamma", PluginFormat::Vst2, 1},
    };
    const auto rows = fx::catalog_rows(files, cache);
    struct Want {
        const char* name;
        const char* path;
        bool has_class;
        fx::RowKind kind;
    };
    const std::vector<Want> want{
        {"Alpha Delay", "/p/multi.vst3", true, fx::RowKind::Effect},
        // A class id that is not 32 hexadecimal digits is no class id.
        {"beta", "/p/damaged.vst3", false, fx::RowKind::Instrument},
        {"Gamma", "/p/new.so", false, fx::RowKind::NotScanned},
        {"old", "/p/old.so", false, fx::RowKind::NotScanned},
        {"zeta Synth", "/p/multi.vst3", true, fx::RowKind::Instrument},
    };
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(rows[i].name, want[i].name);
        EXPECT_EQ(rows[i].path, fs::path(want[i].path));
        EXPECT_EQ(rows[i].class_id.has_value(), want[i].has_class);
        EXPECT_EQ(rows[i].kind, want[i].kind);
    }
    EXPECT_EQ(rows[4].class_id, ks_plugins::class_id_from_hex(CID_A));
    EXPECT_EQ(rows[0].vendor, "Acme");
    EXPECT_EQ(rows[2].vendor, "");
}

TEST(PluginCatalogRows, EqualNamesKeepTheirOrderAndLowerCasingIsUnicode) {
    ks_formats::plugins::PluginCatalog cache;
    const std::vector<fx::PluginFile> files{
        {"/p/b.so", "Éclair", PluginFormat::Vst2, 1}, {"/p/a.so", "écho", PluginFormat::Vst2, 1},
        {"/p/c.so", "echo", PluginFormat::Vst2, 1},   {"/p/d.so", "ECHO", PluginFormat::Vst2, 1},
        {"/p/e.so", "ech", PluginFormat::Vst2, 1},
    };
    std::vector<std::string> names;
    for (const auto& row : fx::catalog_rows(files, cache)) names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ech", "echo", "ECHO", "écho", "Éclair"}));
}

// A stand-in for "--describe-plugin": each file name asks for one way of
// ending.
const char* const DESCRIBER = R"SH(#!/bin/sh
[ "$1" = "--describe-plugin" ] || exit 9
echo "$2 $3" >> "$(dirname "$0")/asked"
case "$(basename "$2")" in
  two.vst3) printf '  {"classes":[{"name":"Two A","vendor":"V","cid":"0123456789ABCDEF0123456789ABCDEF","categories":"Fx"},{"name":"Two B","vendor":"V","cid":"FEDCBA9876543210FEDCBA9876543210","categories":"Instrument|Synth"}],"error":null}\n\n' ;;
  silent.so) exit 0 ;;
  crashes.so) kill -SEGV $$ ;;
  late.so) echo '{"classes":[{"name":"Late","vendor":"","cid":"","categories":"Fx"}],"error":null}'; exit 3 ;;
  junk.so) echo '{"classes":[],"error":null} and more' ;;
  says.so) echo '{"classes":null,"error":"it says no"}' ;;
  *sleepy.so) echo $$ > "$(dirname "$0")/sleeper"; exec sleep 60 ;;
esac
)SH";

struct ScanStage {
    ks_test::TempDir dir{"ks-scan"};
    fs::path program = dir / "describer";
    fs::path folder = dir / "plugins";
    fs::path data = dir / "data";
    std::vector<std::string> user;
    fx::PluginCatalog catalog{data};

    ScanStage() {
        write_file(program, DESCRIBER);
        fs::permissions(program, fs::perms::owner_all);
        fs::create_directories(data);
        user.push_back(folder.string());
        catalog.set_folder_list([](const fs::path&, std::span<const std::string> u) {
            return std::vector<fs::path>(u.begin(), u.end());
        });
    }
    void plugin(const std::string& name) {
        if (name.ends_with(".vst3"))
            fs::create_directories(folder / name / "Contents" / "x86_64-linux");
        else
            write_file(folder / name, "elf");
    }
    fx::ScanOptions options(std::chrono::milliseconds limit = fx::DESCRIBE_LIMIT) {
        return {program, limit};
    }
    // Runs a scan to its end, a frame every millisecond.
    bool scan(bool all, std::chrono::milliseconds limit = fx::DESCRIBE_LIMIT) {
        catalog.start_scan({}, user, options(limit), all);
        if (!catalog.scanning()) return false;
        return ks_test::wait_until([&] {
            catalog.poll(fx::Clock::now());
            return !catalog.scanning();
        });
    }
    std::vector<std::string> asked() {
        std::vector<std::string> out;
        std::ifstream in(dir / "asked");
        for (std::string line; std::getline(in, line);)
            out.push_back(fs::path(line.substr(0, line.rfind(' '))).filename().string() +
                          line.substr(line.rfind(' ')));
        fs::remove(dir / "asked");
        return out;
    }
    const fx::CacheEntry* cached(const std::string& name) { return catalog.cache().find(folder / name); }
};

TEST(PluginScan, EveryWayAChildEndsBecomesItsEntryAndTheScanGoesOn) {
    ScanStage s;
    for (const char* name :
         {"crashes.so", "junk.so", "late.so", "says.so", "silent.so", "sleepy.so", "two.vst3"})
        s.plugin(name);
    ASSERT_TRUE(s.scan(false, std::chrono::milliseconds(1500)));
    EXPECT_EQ(s.asked(), (std::vector<std::string>{"crashes.so VST2", "junk.so VST2", "late.so VST2",
                                                   "says.so VST2", "silent.so VST2", "sleepy.so VST2",
                                                   "two.vst3 VST3"}));
    struct Want {
        const char* file;
        std::optional<std::string> error;
        std::size_t classes;
    };
    const std::vector<Want> want{
        {"crashes.so", "It crashed while being opened.", 0},
        {"junk.so", "It did not say what it holds.", 0},
        // An answer with classes counts whatever the exit code.
        {"late.so", std::nullopt, 1},
        {"says.so", "it says no", 0},
        {"silent.so", "It did not say what it holds.", 0},
        {"sleepy.so", "It took too long to open.", 0},
        // White space around the answer is allowed.
        {"two.vst3", std::nullopt, 2},
    };
    for (const Want& w : want) {
        SCOPED_TRACE(w.file);
        const fx::CacheEntry* e = s.cached(w.file);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->error, w.error);
        EXPECT_EQ(e->classes.size(), w.classes);
        EXPECT_NE(e->modified, 0u);
    }
    // The browser offers what was described, the failed files are listed apart.
    std::vector<std::string> rows;
    for (const auto& row : s.catalog.entries()) rows.push_back(row.name);
    EXPECT_EQ(rows, (std::vector<std::string>{"Late", "Two A", "Two B"}));
    EXPECT_EQ(s.catalog.failed().size(), 5u);
    EXPECT_EQ(s.catalog.not_scanned(), 0u);
    // plugins.json holds every entry, by path.
    const std::string saved = file_text(s.data / "plugins.json");
    EXPECT_LT(saved.find("crashes.so"), saved.find("two.vst3"));
    EXPECT_NE(saved.find("\"It took too long to open.\""), std::string::npos);
    EXPECT_TRUE(s.catalog.scan_ended_at().has_value());
}

TEST(PluginScan, NewScansOpenOnlyNewAndChangedFilesAndAllAgainOpensEveryFile) {
    ScanStage s;
    s.plugin("late.so");
    s.plugin("says.so");
    ASSERT_TRUE(s.scan(false));
    EXPECT_EQ(s.asked().size(), 2u);

    // Right after a scan nothing is new: the scan is empty, the cache file
    // is written again all the same.
    fs::remove(s.data / "plugins.json");
    ASSERT_TRUE(s.scan(false));
    EXPECT_TRUE(s.asked().empty());
    EXPECT_TRUE(fs::exists(s.data / "plugins.json"));

    // A file touched since its scan shows as not scanned until it is
    // opened again.
    ::utimensat(AT_FDCWD, (s.folder / "late.so").c_str(),
                std::array<timespec, 2>{timespec{0, UTIME_NOW}, timespec{2000000000, 0}}.data(), 0);
    s.catalog.refresh({}, s.user, true, fx::Clock::now());
    ASSERT_TRUE(ks_test::wait_until([&] { return !s.catalog.poll(fx::Clock::now()); }));
    EXPECT_EQ(s.catalog.not_scanned(), 1u);
    ASSERT_TRUE(s.scan(false));
    EXPECT_EQ(s.asked(), std::vector<std::string>{"late.so VST2"});
    EXPECT_EQ(s.catalog.not_scanned(), 0u);

    ASSERT_TRUE(s.scan(true));
    EXPECT_EQ(s.asked(), (std::vector<std::string>{"late.so VST2", "says.so VST2"}));

    // A second start while one runs changes nothing.
    s.catalog.start_scan({}, s.user, s.options(), false);
    ASSERT_TRUE(s.catalog.scanning());
    s.catalog.start_scan({}, s.user, s.options(), true);
    ASSERT_TRUE(ks_test::wait_until([&] {
        s.catalog.poll(fx::Clock::now());
        return !s.catalog.scanning();
    }));
    EXPECT_TRUE(s.asked().empty());
}

TEST(PluginScan, StopFinishesTheFileInHandAndLeavesTheRest) {
    ScanStage s;
    s.plugin("a-sleepy.so");
    s.plugin("says.so");
    s.plugin("two.vst3");
    s.catalog.start_scan({}, s.user, s.options(std::chrono::milliseconds(800)), false);
    // Stopped while the first (the sleeping one) is being opened.
    ASSERT_TRUE(ks_test::wait_until([&] {
        s.catalog.poll(fx::Clock::now());
        const auto p = s.catalog.progress();
        return p && !p->current.empty();
    }));
    EXPECT_EQ(s.catalog.progress()->total, 3u);
    s.catalog.stop_scan();
    ASSERT_TRUE(ks_test::wait_until([&] {
        s.catalog.poll(fx::Clock::now());
        return !s.catalog.scanning();
    }));
    ASSERT_NE(s.cached("a-sleepy.so"), nullptr);
    EXPECT_EQ(s.cached("a-sleepy.so")->error, "It took too long to open.");
    EXPECT_EQ(s.cached("says.so"), nullptr);
    EXPECT_EQ(s.catalog.not_scanned(), 2u);
}

TEST(PluginScan, TheCatalogsEndEndsAChildStillOpening) {
    ScanStage s;
    s.plugin("sleepy.so");
    pid_t sleeper = 0;
    {
        fx::PluginCatalog catalog{s.data};
        catalog.set_folder_list([&](const fs::path&, std::span<const std::string>) {
            return std::vector<fs::path>{s.folder};
        });
        catalog.start_scan({}, s.user, s.options(), false);
        ASSERT_TRUE(ks_test::wait_until([&] {
            catalog.poll(fx::Clock::now());
            std::ifstream in(s.dir / "sleeper");
            return static_cast<bool>(in >> sleeper);
        }));
    }
    // Ended and collected, long before its own minute.
    EXPECT_EQ(::kill(sleeper, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(PluginScan, WithoutTheProgramsPathNothingIsOpenedInThisProcess) {
    ScanStage s;
    s.plugin("says.so");
    s.catalog.start_scan({}, s.user, fx::ScanOptions{}, false);
    ASSERT_TRUE(ks_test::wait_until([&] {
        s.catalog.poll(fx::Clock::now());
        return !s.catalog.scanning();
    }));
    ASSERT_NE(s.cached("says.so"), nullptr);
    EXPECT_TRUE(s.cached("says.so")->error.has_value());
    EXPECT_TRUE(s.asked().empty());
}

// The program itself describes the project's test plugins: a VST2 effect,
// a copy that crashes as it is opened, and the VST3 test plugin as a
// bundle; the crash is an entry with its error and the scan goes on.
TEST(PluginScan, TheProgramDescribesRealPluginsAndACrashingOneFailsAlone) {
    ScanStage s;
    fs::create_directories(s.folder);
    fs::copy_file(KS_TEST_VST2, s.folder / "gain.so");
    fs::copy_file(KS_TEST_VST2, s.folder / "crashes.so");
    const fs::path bundle = s.folder / "tone.vst3" / "Contents" / "x86_64-linux";
    fs::create_directories(bundle);
    fs::copy_file(KS_TEST_VST3, bundle / "tone.so");
    s.catalog.start_scan({}, s.user, {KESTRUNEPLAYER_PROGRAM, fx::DESCRIBE_LIMIT}, false);
    ASSERT_TRUE(ks_test::wait_until([&] {
        s.catalog.poll(fx::Clock::now());
        return !s.catalog.scanning();
    }, std::chrono::seconds(90)));
    ASSERT_NE(s.cached("crashes.so"), nullptr);
    EXPECT_EQ(s.cached("crashes.so")->error, "It crashed while being opened.");
    ASSERT_NE(s.cached("gain.so"), nullptr);
    EXPECT_FALSE(s.cached("gain.so")->error) << *s.cached("gain.so")->error;
    ASSERT_EQ(s.cached("gain.so")->classes.size(), 1u);
    EXPECT_EQ(s.cached("gain.so")->classes[0].cid, "");
    ASSERT_NE(s.cached("tone.vst3"), nullptr);
    EXPECT_FALSE(s.cached("tone.vst3")->error) << *s.cached("tone.vst3")->error;
    ASSERT_FALSE(s.cached("tone.vst3")->classes.empty());
    EXPECT_EQ(s.cached("tone.vst3")->classes[0].cid.size(), 32u);
    // The VST3 rows carry their class ids; the VST2 row has none.
    for (const fx::PluginRow& row : s.catalog.entries())
        EXPECT_EQ(row.class_id.has_value(), row.format == PluginFormat::Vst3) << row.name;
    // The cache file comes back the same at the next start.
    fx::PluginCatalog again{s.data};
    EXPECT_EQ(again.cache().entries(), s.catalog.cache().entries());
}

}  // namespace
