/*
 * Follows a log line from the filter that admits it to the bytes in the daily file, and checks
 * rotation, pruning and the entry written when the process crashes. Most tests set the fake clock,
 * open the log with init() inside an inner block and read the file after that block, when the
 * guard is gone and the queued lines have been written. KS_LOG has to be set before init(). Only
 * one log can be open in a process, so guards must not overlap. The crashes happen in child
 * processes, and the parent reads the file they leave.
 */
#include "core/logging.hpp"
#include "core/log_writer.hpp"
#include "core/settings/storage/storage.hpp"

#include <gtest/gtest.h>

#include "common/test_env.hpp"

#include <spdlog/spdlog.h>

#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace ks_core::logging;
using ks_core::logging::detail::Filter;

namespace {

// Microseconds, the unit of all times here: 86,400 seconds of 1,000,000 each. Multiplied by a day
// number counted from 1970-01-01 it gives that day's midnight in UTC.
constexpr std::int64_t DAY = 86'400'000'000;
constexpr std::int64_t DEC_15 = 20802 * DAY;  // 2026-12-15T00:00:00Z
constexpr std::int64_t DEC_16 = 20803 * DAY;

// Shared by all tests and kept between them, so a test that depends on the time sets it first.
// Atomic, because it may be read from other threads while a test moves it.
std::atomic<std::int64_t> g_fake_micros{DEC_15};

// A plain function without arguments, since init() is given its address; the time it returns
// therefore has to come from a global.
std::chrono::system_clock::time_point fake_now() {
    return std::chrono::system_clock::time_point(std::chrono::microseconds(g_fake_micros.load()));
}

using ks_test::EnvVar;
using ks_test::TempDir;

// Reads the bytes as they are. A file that cannot be opened gives an empty string, so the
// comparison in the test fails instead of this function throwing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void touch(const fs::path& p, std::string_view content = "x\n") {
    std::ofstream(p) << content;
}

// Sorted because a directory is listed in no fixed order. Links and folders are listed as well as
// files, which the pruning test relies on.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

InitOptions fake_clock() {
    return InitOptions{&fake_now};
}

// Levels are five characters wide, which is why WARN and INFO carry a leading space. A target
// holds no blank and no single colon, only "::" between its parts, so the first ": " ends it and
// the rest is the message.
const std::regex LINE_FORMAT(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN| INFO|DEBUG|TRACE) [^ :]+(::[^ :]+)*: .*$)");

}  // namespace

TEST(LogFormat, FileNamesAndTimestamps) {
    using detail::log_file_name;
    EXPECT_EQ(log_file_name(20802), "kestruneplayer.2026-12-15.log");
    // A leap day in a century year: 2000 is divisible by 400 and so has a 29 February.
    EXPECT_EQ(log_file_name(11016), "kestruneplayer.2000-02-29.log");
    EXPECT_EQ(log_file_name(0), "kestruneplayer.1970-01-01.log");
    // The division has to round down. Rounding towards zero would turn -1 microsecond into day 0
    // and file the line under 1970-01-01.
    EXPECT_EQ(detail::day_of(-1), -1);  // just before the epoch is 1969-12-31
    EXPECT_EQ(log_file_name(detail::day_of(-1)), "kestruneplayer.1969-12-31.log");

    // Exactly the 27 characters of the stamp with no room for a terminating NUL, so the string
    // below is built from the length format_timestamp returns.
    char stamp[27];
    const std::int64_t t = DEC_15 + (23 * 3600 + 15 * 60 + 1) * 1'000'000LL + 123456;
    EXPECT_EQ(std::string(stamp, detail::format_timestamp(t, stamp)),
              "2026-12-15T23:15:01.123456Z");
    EXPECT_EQ(detail::format_line(t, Level::warn, "ks_core::live", "MIDI input 1: busy"),
              "2026-12-15T23:15:01.123456Z  WARN ks_core::live: MIDI input 1: busy\n");
    EXPECT_EQ(detail::level_text(Level::error), "ERROR");
    EXPECT_EQ(detail::level_text(Level::info), " INFO");
    EXPECT_EQ(detail::level_text(Level::trace), "TRACE");
}

TEST(LogFilter, Directives) {
    struct Case {
        const char* directives;
        const char* target;
        Level expected;
    };
    // A directive's target matches itself and what follows it after "::", so ks_core does not
    // cover ks_corex. Of several matches the longest wins, whatever their order:
    // ks_core::live::ports gets error from ks_core::live, not debug from ks_core. A bare level
    // serves targets without a match; without one they are off. Blanks around a directive and
    // empty parts are passed over.
    const Case cases[] = {
        {"info", "ks_engine::reader", Level::info},
        {"WARN", "anything", Level::warn},
        {"ks_core=debug", "ks_core::live", Level::debug},
        {"ks_core=debug", "ks_core", Level::debug},
        {"ks_core=debug", "ks_corex", Level::off},
        {"ks_core=debug", "ks_engine", Level::off},
        {"warn, ks_engine::reader=trace", "ks_engine::reader", Level::trace},
        {"warn, ks_engine::reader=trace", "ks_engine::output", Level::warn},
        {"ks_core=debug,ks_core::live=error", "ks_core::live::ports", Level::error},
        {"ks_core::live=error,ks_core=debug", "ks_core::settings", Level::debug},
        {"error,,", "x", Level::error},
        {"off", "x", Level::off},
    };
    for (const Case& c : cases) {
        const auto f = Filter::parse(c.directives);
        ASSERT_TRUE(f.has_value()) << c.directives;
        EXPECT_EQ(f->level_for(c.target), c.expected) << c.directives << " / " << c.target;
    }
    // One bad directive refuses the whole text, as in "info,bogus". Empty parts are allowed only
    // beside a real directive: "" and " , " have none.
    for (const char* bad :
         {"verbose", "ks_core=loud", "=info", "info,bogus", "ks_core=", "", " , "})
        EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
}

TEST(LogFilter, EnvironmentFallsBackToInfo) {
    // The cast gives the list one element type, as a bare nullptr has a type of its own. With
    // "debug,nonsense" the result is info, so the good half of a bad text is not used.
    for (const char* value : {static_cast<const char*>(nullptr), "", "debug,nonsense"}) {
        EnvVar env("KS_LOG", value);
        const Filter f = Filter::from_env();
        EXPECT_EQ(f.level_for("ks_core::live"), Level::info) << (value ? value : "(unset)");
    }
    EnvVar env("KS_LOG", "trace");
    EXPECT_EQ(Filter::from_env().level_for("ks_core::live"), Level::trace);
}

TEST(LogQueue, FullQueueDropsTheNewestLines) {
    detail::LineQueue q(3);
    for (const char* s : {"a", "b", "c"}) EXPECT_TRUE(q.push({s, 0}));
    // A push to a full queue returns false at once and leaves the queued lines as they were: the
    // line is lost, and the caller does not wait.
    EXPECT_FALSE(q.push({"d", 0}));
    EXPECT_FALSE(q.push({"e", 0}));
    std::vector<detail::QueuedLine> out;
    q.take_all(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text + out[1].text + out[2].text, "abc");
    EXPECT_TRUE(q.push({"f", 0}));  // room again once the writer took them
}

TEST(Logging, WritesFormattedLinesWithoutColours) {
    TempDir tmp;
    EnvVar no_filter("KS_LOG", nullptr);
    EnvVar colour("CLICOLOR_FORCE", "1");
    // 5 seconds and 123 microseconds after midnight, which the file shows as 00:00:05.000123.
    g_fake_micros = DEC_15 + 5'000'123;
    {
        auto guard = init(tmp.path(), fake_clock());
        ASSERT_TRUE(guard.has_value()) << guard.error().display();
        const Logger live = logger("ks_core::live");
        live.warn("MIDI input {}: {} ports", "USB MIDI 1", 254);
        live.debug("not written at the default level");
        // The text is an argument and not the format, so its braces are not taken for
        // placeholders.
        live.info("{}", "text with {braces} kept as it is");
        // This newline is in the format string itself and is kept; one that comes in through an
        // argument is written as \n.
        logger("ks_engine::reader").error("multi\nline");
        // Text from a file stays one line and no terminal command.
        live.info("named {} in {:>8}", std::string("a\nb\r\tc\x1b[2J\x7f\xc2\x9b\xc2\xa0\\n\x01"), "x\ny");
        // A message sent through spdlog directly, not through a Logger, lands in the same file
        // under the target "spdlog".
        spdlog::warn("from a library: {}", 7);
        EXPECT_FALSE(live.enabled(Level::debug));
        EXPECT_TRUE(live.enabled(Level::info));
    }
    const std::string text = read_file(tmp.path() / "kestruneplayer.2026-12-15.log");
    // In arguments, control characters are spelled out, among them U+009B (bytes C2 9B), while
    // U+00A0 beside it passes unchanged. A backslash is not doubled, so an escaped newline and a
    // backslash followed by n look alike in the log. Width counts after escaping: "x\ny" becomes
    // four characters, and {:>8} puts four blanks before it.
    EXPECT_EQ(text,
              "2026-12-15T00:00:05.000123Z  WARN ks_core::live: MIDI input USB MIDI 1: 254 ports\n"
              "2026-12-15T00:00:05.000123Z  INFO ks_core::live: text with {braces} kept as it is\n"
              "2026-12-15T00:00:05.000123Z ERROR ks_engine::reader: multi\nline\n"
              "2026-12-15T00:00:05.000123Z  INFO ks_core::live: named "
              "a\\nb\\r\\tc\\x1b[2J\\x7f\\u009b\xc2\xa0\\n\\x01 in     x\\ny\n"
              "2026-12-15T00:00:05.000123Z  WARN spdlog: from a library: 7\n");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    int matched = 0;
    while (std::getline(lines, line))
        if (std::regex_match(line, LINE_FORMAT)) ++matched;
    EXPECT_EQ(matched, 5);  // every line but the continuation of "multi"
}

TEST(Logging, ModuleLoggersWriteUnderTheirModulesTarget) {
    TempDir tmp;
    EnvVar no_filter("KS_LOG", nullptr);
    g_fake_micros = DEC_15;
    {
        auto guard = init(tmp.path(), fake_clock());
        ASSERT_TRUE(guard.has_value()) << guard.error().display();
        const Logger& db = module<"ks_library::db">();
        // The same address both times: a module has one Logger for the whole process, so keeping
        // the reference is fine.
        EXPECT_EQ(&db, &module<"ks_library::db">());
        EXPECT_EQ(db.target(), "ks_library::db");
        // One record per target, whichever way it is asked for.
        EXPECT_EQ(db.target().data(), logger("ks_library::db").target().data());
        db.warn("opened {} tracks", 3);
        // Code of core raises its events under its own module too.
        std::ofstream(tmp.path() / "defaults.toml") << "[audio\n";
        // The table header lacks its closing bracket, so loading fails and core logs a warning,
        // which has to appear under core's own target and not under "spdlog".
        EXPECT_FALSE(ks_core::settings::load_defaults(tmp.path() / "defaults.toml"));
    }
    const std::string text = read_file(tmp.path() / "kestruneplayer.2026-12-15.log");
    EXPECT_NE(text.find("  WARN ks_library::db: opened 3 tracks\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  WARN ks_core::settings::storage: "), std::string::npos) << text;
    EXPECT_EQ(text.find(" spdlog: "), std::string::npos) << text;
}

TEST(Logging, BadFilterInTheEnvironmentMeansInfo) {
    TempDir tmp;
    g_fake_micros = DEC_15;
    {
        // The first directive alone would let debug lines through; the bad second one sends the
        // whole filter back to info, which hides "hidden".
        EnvVar env("KS_LOG", "debug,ks_core=chatty");
        auto guard = init(tmp.path(), fake_clock());
        ASSERT_TRUE(guard.has_value());
        logger("ks_core::a").debug("hidden");
        logger("ks_core::a").info("shown");
    }
    {
        // The second run appends to the same day's file, so the text read below holds the lines of
        // both. Here ks_core::b falls under the bare warn, and its info line is left out.
        EnvVar env("KS_LOG", "warn,ks_core::a=debug");
        auto guard = init(tmp.path(), fake_clock());
        ASSERT_TRUE(guard.has_value());
        logger("ks_core::a").debug("detail");
        logger("ks_core::b").info("quiet");
    }
    const std::string text = read_file(tmp.path() / "kestruneplayer.2026-12-15.log");
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("shown"), std::string::npos);
    EXPECT_NE(text.find("DEBUG ks_core::a: detail"), std::string::npos);
    EXPECT_EQ(text.find("quiet"), std::string::npos);
}

TEST(Logging, SameDayAppendsAndMidnightRotates) {
    TempDir tmp;
    EnvVar no_filter("KS_LOG", nullptr);
    g_fake_micros = DEC_15 + 10 * 1'000'000LL;
    {
        auto guard = init(tmp.path(), fake_clock());
        ASSERT_TRUE(guard.has_value());
        logger("t").info("first start");
    }
    // One microsecond before midnight, so that the next line still belongs to the 15th and the
    // smallest step forward changes the day.
    g_fake_micros = DEC_16 - 1;  // 23:59:59.999999
    {
        auto guard = init(tmp.path(), fake_clock());
        ASSERT_TRUE(guard.has_value());
        logger("t").info("second start");
        // The day changes while the log is open. Each line goes to the file of its own timestamp,
        // so "second start" stays in the old file and only the next line opens a new one.
        g_fake_micros = DEC_16;
        logger("t").info("after midnight");
    }
    EXPECT_EQ(read_file(tmp.path() / "kestruneplayer.2026-12-15.log"),
              "2026-12-15T00:00:10.000000Z  INFO t: first start\n"
              "2026-12-15T23:59:59.999999Z  INFO t: second start\n");
    EXPECT_EQ(read_file(tmp.path() / "kestruneplayer.2026-12-16.log"),
              "2026-12-16T00:00:00.000000Z  INFO t: after midnight\n");
}

TEST(Logging, OneLogAtATimeAndNoneAfterTheGuard) {
    TempDir tmp;
    g_fake_micros = DEC_15;
    // Made before any log exists and used throughout the test: a Logger is not tied to one log,
    // and its lines are dropped while none is open.
    const Logger log = logger("ks_core::x");
    log.error("before init goes nowhere");
    {
        auto first = init(tmp.path(), fake_clock());
        ASSERT_TRUE(first.has_value());
        // Refused because the first guard is still alive. The first log must go on unharmed, which
        // the next error line shows.
        auto second = init(tmp.path(), fake_clock());
        EXPECT_FALSE(second.has_value());
        log.error("while running");
    }
    EXPECT_FALSE(log.enabled(Level::error));
    log.error("after the guard is gone");
    // Opening works again once the first guard is gone, and it appends nothing of its own, so the
    // file still holds the single line.
    auto again = init(tmp.path(), fake_clock());
    EXPECT_TRUE(again.has_value());
    EXPECT_EQ(read_file(tmp.path() / "kestruneplayer.2026-12-15.log"),
              "2026-12-15T00:00:00.000000Z ERROR ks_core::x: while running\n");
}

TEST(Logging, InitFailsWhenTheFolderCannotBeMade) {
    TempDir tmp;
    // A regular file where a parent folder is needed makes creation fail for any user, root
    // included, which removing permissions would not.
    touch(tmp.path() / "file");
    auto guard = init(tmp.path() / "file" / "logs");
    ASSERT_FALSE(guard.has_value());
    EXPECT_NE(guard.error().display().find("cannot open the log file"), std::string::npos);
}

TEST(Logging, StartPrunesToSixOldFilesAndLeavesOthersAlone) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    // Created oldest first, so creation times and name dates agree.
    for (int d = 1; d <= 9; ++d)
        touch(dir / ("kestruneplayer.2026-12-0" + std::to_string(d) + ".log"));
    const std::vector<std::string> foreign = {"notes.txt", "kestruneplayer.txt", "other.log",
                                              "kestruneplayer\xff.log", "kestruneplayer.link.log"};
    touch(dir / "notes.txt");
    touch(dir / "kestruneplayer.txt");
    touch(dir / "other.log");
    touch(dir / "kestruneplayer\xff.log");
    // This link and the folder below have names that begin and end like a log file's but are not
    // regular files, so pruning has to leave them.
    fs::create_symlink(dir / "notes.txt", dir / "kestruneplayer.link.log");
    fs::create_directory(dir / "kestruneplayer.dir.log");

    g_fake_micros = DEC_16;
    {
        auto guard = init(dir, fake_clock());
        ASSERT_TRUE(guard.has_value());
    }
    // Of the nine old files the three oldest go and six stay; with the new file of the 16th that
    // makes seven. The folder and the foreign names are not counted among them.
    std::vector<std::string> expected = {
        "kestruneplayer.2026-12-04.log", "kestruneplayer.2026-12-05.log",
        "kestruneplayer.2026-12-06.log", "kestruneplayer.2026-12-07.log",
        "kestruneplayer.2026-12-08.log", "kestruneplayer.2026-12-09.log",
        "kestruneplayer.2026-12-16.log", "kestruneplayer.dir.log"};
    expected.insert(expected.end(), foreign.begin(), foreign.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
}

TEST(Logging, RotationPrunesToo) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    for (const char* d : {"09", "10", "11", "12", "13", "14"})
        touch(dir / (std::string("kestruneplayer.2026-12-") + d + ".log"));
    // Works on the daily file directly, without queue or clock: the day is passed with each write.
    // Six old files and the new one make seven, so opening removes nothing yet.
    auto file = detail::DailyLogFile::open(dir, 20802);  // the 15th: 7 files now
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(names_in(dir).size(), 7u);
    file->write("late line of the 15th\n", 20802);
    // A smaller day number does not switch back to an older file; only a later day rotates.
    file->write("earlier-dated line stays in today's file\n", 20801);
    file->write("first line of the 16th\n", 20803);
    const auto names = names_in(dir);
    // The 16th would be the eighth file, so rotation removes the oldest, that of the 9th, and the
    // count stays at seven.
    EXPECT_EQ(names.size(), 7u);
    EXPECT_EQ(names.front(), "kestruneplayer.2026-12-10.log");
    EXPECT_EQ(names.back(), "kestruneplayer.2026-12-16.log");
    EXPECT_EQ(read_file(dir / "kestruneplayer.2026-12-15.log"),
              "late line of the 15th\nearlier-dated line stays in today's file\n");
    EXPECT_EQ(read_file(dir / "kestruneplayer.2026-12-16.log"), "first line of the 16th\n");
}

namespace {

void no_core_dumps() {
    // Called inside the child only, so the limit does not touch the test process; the crash is
    // wanted there, a core file is not.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

}  // namespace

TEST(PanicHookDeathTest, FatalSignalWritesOneEntryWithBacktrace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer handles invalid memory accesses itself";
#endif
    TempDir tmp;
    g_fake_micros = DEC_15 + 42 * 1'000'000LL;
    // The child inherits the fake time and the folder's path. The pointer itself is volatile, so
    // the compiler has to read it and cannot drop the write as one through a known null. The child
    // must still die of SIGSEGV after its entry is written.
    EXPECT_EXIT(
        {
            no_core_dumps();
            auto guard = init(tmp.path(), fake_clock());
            install_panic_hook();
            logger("ks_engine::engine").info("before the crash");
            int* volatile nowhere = nullptr;
            *nowhere = 1;
        },
        testing::KilledBySignal(SIGSEGV), "");
    const std::string text = read_file(tmp.path() / "kestruneplayer.2026-12-15.log");
    EXPECT_NE(text.find(" INFO ks_engine::engine: before the crash\n"), std::string::npos) << text;
    const std::string head =
        "2026-12-15T00:00:42.000000Z ERROR ks_core::logging: panic: signal SIGSEGV (invalid memory "
        "access) at "
        "address 0x0";
    const auto at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    // The child's guard is never destroyed, so the line logged before the crash has to be brought
    // to the file by the crash handling, and ahead of the panic entry.
    EXPECT_LT(text.find("before the crash"), at);
    EXPECT_EQ(count_of(text, "panic: "), 1);
    // The backtrace follows on its own lines.
    const std::string rest = text.substr(text.find('\n', at) + 1);
    EXPECT_GE(count_of(rest, "[0x"), 3) << text;
}

TEST(PanicHookDeathTest, UncaughtExceptionOnAnyThreadWritesOneEntryThenTheDefaultOutput) {
    TempDir tmp;
    g_fake_micros = DEC_15;
    // Thrown on a second thread, where the guard is out of reach, and nothing catches it. After
    // the entry is written the usual terminate message must still appear on stderr and the process
    // end with SIGABRT.
    EXPECT_EXIT(
        {
            no_core_dumps();
            auto guard = init(tmp.path(), fake_clock());
            install_panic_hook();
            std::thread([] { throw std::runtime_error("boom"); }).join();
        },
        testing::KilledBySignal(SIGABRT),
        "terminate called after throwing an instance of 'std::runtime_error'");
    const std::string text = read_file(tmp.path() / "kestruneplayer.2026-12-15.log");
    const std::string head =
        "2026-12-15T00:00:00.000000Z ERROR ks_core::logging: panic: uncaught exception of type "
        "std::runtime_error: boom\n";
    const auto at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    // Terminating also raises SIGABRT, which has a handler of its own; the failure must still give
    // one entry and not a second for the signal.
    EXPECT_EQ(count_of(text, "panic: "), 1) << text;
    EXPECT_GE(count_of(text.substr(at + head.size()), "[0x"), 3) << text;
}

TEST(PanicHookDeathTest, WithoutALogTheFailureStillReachesThePreviousHandler) {
    // No init() here, so there is no file to write to; the hook must neither hang nor swallow the
    // abort.
    EXPECT_EXIT(
        {
            no_core_dumps();
            install_panic_hook();
            std::abort();
        },
        testing::KilledBySignal(SIGABRT), "");
}

TEST(Logging, ManyThreadsWriteWholeLines) {
    TempDir tmp;
    EnvVar no_filter("KS_LOG", nullptr);
    g_fake_micros = DEC_15;
    // 16,000 lines from eight threads, which share two targets between them as odd and even.
    constexpr int THREADS = 8, LINES = 2000;
    {
        auto guard = init(tmp.path(), fake_clock());
        ASSERT_TRUE(guard.has_value());
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([t] {
                const Logger log = logger(t % 2 ? "ks_engine::reader" : "ks_engine::engine");
                for (int i = 0; i < LINES; ++i) log.info("thread {} line {}", t, i);
            });
        }
        // All threads are joined before the guard goes, so no line is logged after the log has
        // closed.
        for (auto& th : threads) th.join();
    }
    std::istringstream lines(read_file(tmp.path() / "kestruneplayer.2026-12-15.log"));
    std::string line;
    std::vector<int> next(THREADS, 0);
    int total = 0;
    while (std::getline(lines, line)) {
        // Lines mixed into each other or cut short would not match the whole pattern.
        ASSERT_TRUE(std::regex_match(line, LINE_FORMAT)) << line;
        const auto at = line.find("thread ");
        ASSERT_NE(at, std::string::npos);
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + at, "thread %d line %d", &t, &i), 2);
        // Each thread's numbers must run 0, 1, 2 and so on without a gap. The order between
        // threads is left open.
        EXPECT_EQ(i, next[t]++);  // each thread's lines in order
        ++total;
    }
    // A full queue drops lines, so the total shows that none was lost at this load.
    EXPECT_EQ(total, THREADS * LINES);
}
