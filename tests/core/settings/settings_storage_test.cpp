// Loading and saving settings.toml: each damaged-file case as a fixture
// (what is loaded, the message, the files left on disk).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "common/captured_log.hpp"
#include "common/file_size_limit.hpp"
#include "common/memory_limit.hpp"
#include "common/test_paths.hpp"
#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/secret.hpp"
#include "core/settings/storage/storage.hpp"

namespace ks = ks_core::settings;
namespace fs = std::filesystem;

namespace {

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = ks_test::binary_dir() / "settings_storage" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "settings.toml";
        ks::secret::set_key_file(dir_ / "key" / "secret.key");
    }
    void TearDown() override { ks::secret::set_key_file({}); }

    void write(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The names in the folder other than settings.toml.
    std::vector<std::string> others() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (n != "settings.toml" && n != "key") names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
    // The one copy kept beside a damaged file that was read in part
    // ("settings.toml.broken-…"): it holds `bytes`, as the file still does.
    fs::path kept_copy_of(const std::string& bytes) const {
        const auto names = others();
        EXPECT_EQ(names.size(), 1u);
        if (names.size() != 1) return {};
        EXPECT_TRUE(starts_with(names[0], "settings.toml.broken-")) << names[0];
        EXPECT_EQ(slurp(dir_ / names[0]), bytes);
        EXPECT_EQ(slurp(file_), bytes);
        return dir_ / names[0];
    }

    fs::path dir_;
    fs::path file_;
};

// The language a file names, as load reads it, with nothing written: a
// damaged table elsewhere leaves it, a value of another type or a file that
// cannot be read gives none.
TEST_F(StorageTest, TheLanguageAFileNamesIsReadWithoutWritingAnything) {
    const struct {
        const char* bytes;
        std::optional<std::string> language;
    } cases[] = {
        {"[ui]\nlanguage = \"de\"\n", "de"},
        {"[ui]\nlanguage = \"ja\"\n[playback]\nx = = 1\n", "ja"},
        {"[export]\nfolder = = 1\n[ui]\nlanguage = \"pt-BR\"\n", "pt-BR"},
        // A header never closed spoils the whole file: load uses the defaults.
        {"[ui]\nlanguage = \"ja\"\n[playback\nx = 1\n", std::nullopt},
        {"[ui]\ntheme = \"Nord\"\n", std::nullopt},
        {"[ui]\nlanguage = 7\n", std::nullopt},
        {"ui = 3\n", std::nullopt},
        {"[ui]\nlanguage = \"f\xffr\"\n", "f\uFFFDr"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        write(c.bytes);
        EXPECT_EQ(ks::language_in(file_), c.language) << c.bytes;
        EXPECT_EQ(slurp(file_), c.bytes);
        EXPECT_TRUE(others().empty()) << c.bytes;
    }
    fs::remove(file_);
    EXPECT_EQ(ks::language_in(file_), std::nullopt) << "no file";
    fs::create_directory(file_);
    EXPECT_EQ(ks::language_in(file_), std::nullopt) << "a folder in its place";
}

}  // namespace

TEST_F(StorageTest, MissingFileGivesDefaultsAndNoMessage) {
    auto r = ks::load(file_);
    EXPECT_EQ(r.settings, ks::Settings{});
    EXPECT_FALSE(r.message);
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_TRUE(others().empty());
}

TEST_F(StorageTest, UnreadableFileThatCannotBeCopiedIsProtectedFromSaves) {
    fs::create_directories(file_);  // exists, but can neither be read nor copied
    auto r = ks::load(file_);
    EXPECT_EQ(r.settings, ks::Settings{});
    ASSERT_TRUE(r.message);
    EXPECT_EQ(*r.message,
              "Could not read the settings (it is a folder). Defaults are used, and nothing is "
              "saved over the file until KestrunePlayer starts again.");
    EXPECT_TRUE(others().empty());
    auto saved = ks::save(ks::Settings{}, file_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ks::SettingsError::Kind::Locked);
    EXPECT_EQ(saved.error().display(),
              "the settings file " + file_.string() +
                  " could not be read when KestrunePlayer started, so it is not written over");
    // Once it is gone, the next save writes and takes it off the list.
    fs::remove(file_);
    EXPECT_TRUE(ks::save(ks::Settings{}, file_));
    EXPECT_TRUE(ks::save(ks::Settings{}, file_));
}

// What stands in the settings file's place may be anything: a pipe nobody
// writes (opening it used to wait for ever), a link to /dev/zero (read
// without end), a file far larger than settings. Each is refused at once in
// a child that may take at most 128 MiB more address space; defaults are
// used and nothing is saved over it.
TEST_F(StorageTest, PipesDevicesAndHugeFilesAreRefusedInBoundedMemory) {
    struct Case {
        const char* name;
        const char* why;
    };
    for (const Case c : {Case{"pipe", "it is not a regular file"}, Case{"zero", "it is not a regular file"},
                         Case{"huge", "it is larger than 16 MB"}}) {
        SCOPED_TRACE(c.name);
        fs::remove(file_);
        if (std::string_view(c.name) == "pipe") {
            ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
        }
        if (std::string_view(c.name) == "zero") fs::create_symlink("/dev/zero", file_);
        if (std::string_view(c.name) == "huge") {
            write("[ui]\ntheme = \"Nord\"\n#");
            fs::resize_file(file_, 64u << 20);
        }
        const std::string want =
            std::string("Could not read the settings (") + c.why +
            "). Defaults are used, and nothing is saved over the file until KestrunePlayer "
            "starts again.";
        const auto run = ks_test::with_memory_limit(
            128u << 20,
            [&] {
                const auto r = ks::load(file_);
                if (!(r.settings == ks::Settings{}) || r.message != want) return 1;
                return ks::save(ks::Settings{}, file_) ? 2 : 0;
            },
            std::chrono::seconds(120));
        EXPECT_FALSE(run.timed_out) << "the pipe was waited on";
        EXPECT_EQ(run.status, 0) << "105: out of memory; signal " << run.signal;
    }
}

TEST_F(StorageTest, NotUtf8IsReadLenientlyAndACopyKept) {
    const std::string bytes = "# caf\xe9\n[export]\nzip = false\n";
    write(bytes);
    auto r = ks::load(file_);
    EXPECT_FALSE(r.settings.export_.zip);
    ASSERT_TRUE(r.message);
    const auto names = others();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(starts_with(names[0], "settings.toml.broken-"));
    EXPECT_EQ(*r.message,
              "The settings file had bytes that aren't text; it was read as well as it could be, "
              "and the file as it was is kept as " + (dir_ / names[0]).string() + ".");
    EXPECT_EQ(slurp(dir_ / names[0]), bytes);
    EXPECT_EQ(slurp(file_), bytes);  // unchanged: the next save writes over it
}

// A table header made of invalid bytes (found by fuzzing): read leniently,
// the damaged header is refused and the file kept aside, with no crash.
TEST_F(StorageTest, TableHeaderOfInvalidBytesIsReadWithoutACrash) {
    const std::string bytes = "version = 6\n[" + std::string(28, '\xff') +
                              "au\xe4io]\nba, 2, 3, 4]\n[ert]\nzip = 1\n";
    write(bytes);
    auto r = ks::load(file_);
    ASSERT_TRUE(r.message);
    EXPECT_EQ(r.settings.version, ks::Settings{}.version);
    EXPECT_FALSE(others().empty());
}

TEST_F(StorageTest, SyntaxErrorMovesTheFileAside) {
    const std::string bytes = "[export\nzip = false\n";
    write(bytes);
    auto r = ks::load(file_);
    EXPECT_EQ(r.settings, ks::Settings{});
    ASSERT_TRUE(r.message);
    EXPECT_FALSE(fs::exists(file_));
    const auto names = others();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(starts_with(names[0], "settings.toml.broken-"));
    EXPECT_EQ(slurp(dir_ / names[0]), bytes);
    EXPECT_TRUE(starts_with(*r.message, "The settings file was invalid ("));
    EXPECT_NE(r.message->find("). It was kept as " + (dir_ / names[0]).string() +
                              " and defaults are used."),
              std::string::npos)
        << *r.message;
    // The next save creates the file again.
    EXPECT_TRUE(ks::save(r.settings, file_));
    EXPECT_TRUE(fs::exists(file_));
}

// A key of 10,000 parts (20 KB) is a damaged file like any other: the
// program starts on the defaults with the file kept aside.
TEST_F(StorageTest, AFileNestedTooDeepIsKeptAsideAndDefaultsAreUsed) {
    std::string bytes = "[a";
    for (int i = 1; i < 10'000; ++i) bytes += ".a";
    bytes += "]\n";
    write(bytes);
    auto r = ks::load(file_);
    EXPECT_EQ(r.settings, ks::Settings{});
    ASSERT_TRUE(r.message);
    EXPECT_TRUE(starts_with(*r.message, "The settings file was invalid (")) << *r.message;
    EXPECT_NE(r.message->find("nested more than 128 levels deep"), std::string::npos) << *r.message;
    const auto names = others();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(slurp(dir_ / names[0]), bytes);
}

TEST_F(StorageTest, AStrayLineCostsOnlyItsTableAndEveryOtherSectionIsKept) {
    ks::Settings saved;
    saved.ui.theme = "Nord";
    saved.export_.zip = false;
    ks::MidiMapping mapping;
    mapping.port = "Pads";
    mapping.channel = 9;
    saved.midi.mappings = {mapping, mapping};
    saved.midi.mappings[1].channel = 3;
    saved.rack.bass.patterns.resize(2);
    saved.rack.bass.patterns[1].steps = 12;
    auto text = ks::serialize_settings(saved);
    ASSERT_TRUE(text);
    // One stray line in the export section.
    const std::size_t at = text->find("[export]\n");
    ASSERT_NE(at, std::string::npos);
    const std::size_t body = at + std::string_view("[export]\n").size();
    const std::string bytes = text->substr(0, body) + "a stray line\n" + text->substr(body);
    const auto line = std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(body), '\n') + 1;
    write(bytes);

    auto r = ks::load(file_);
    EXPECT_EQ(r.settings.ui.theme, "Nord");
    EXPECT_EQ(r.settings.midi.mappings, saved.midi.mappings);
    EXPECT_EQ(r.settings.rack.bass.patterns, saved.rack.bass.patterns);
    EXPECT_EQ(r.settings.export_, ks::ExportSettings{}) << "the broken section is back to its defaults";
    // The file as it was is kept beside it, and stays until the next save.
    const fs::path copy = kept_copy_of(bytes);
    ASSERT_TRUE(r.message);
    EXPECT_TRUE(starts_with(*r.message, "Some settings could not be read (")) << *r.message;
    EXPECT_NE(r.message->find(" at line " + std::to_string(line) + " column "), std::string::npos) << *r.message;
    EXPECT_NE(r.message->find(") and are back to their defaults; the others were kept. The file as it was is "
                              "kept as " +
                              copy.string() + "."),
              std::string::npos)
        << *r.message;
}

// A line that opens a value and never closes it, as the last line of the
// playback section: the value runs on over the headers below it. Only the
// playback section goes back to its defaults; the interface language and the
// MIDI mappings written after it are read, and the notice names the line
// where the value starts and the section left out.
TEST_F(StorageTest, AValueNeverClosedCostsOnlyTheTableWhereItStarts) {
    ks::Settings saved;
    saved.playback.volume_db = -6.0f;
    saved.playback.jog.ticks_per_turn = 512;
    saved.ui.language = "de";
    saved.ui.theme = "Nord";
    ks::MidiMapping mapping;
    mapping.port = "Pads";
    mapping.channel = 9;
    saved.midi.mappings = {mapping, mapping};
    saved.midi.mappings[1].comment = "second";
    saved.export_.zip = false;
    auto text = ks::serialize_settings(saved);
    ASSERT_TRUE(text);
    const std::size_t playback = text->find("\n[playback]\n");
    ASSERT_NE(playback, std::string::npos);
    ASSERT_LT(playback, text->find("\n[ui]\n")) << "the playback section stands above the interface's";
    // The last line of the playback section's own keys.
    const std::size_t next = text->find("\n[", playback + 1);
    ASSERT_NE(next, std::string::npos);
    struct Case {
        const char* name;
        const char* line;
        const char* why;  // {} the line of the value
    };
    for (const Case c :
         {Case{"an array", "x = [", "a value that is never closed at line {} column 5"},
          Case{"a text in double quotes", "x = \"\"\"", "a value that is never closed at line {} column 5"},
          Case{"a text in single quotes", "  x = '''", "a value that is never closed at line {} column 7"},
          // An inline table ends on its own line: the parser stops there.
          Case{"an inline table", "x = {", "a value that is never closed at line {} column 6"}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string bytes = text->substr(0, next + 1) + c.line + "\n" + text->substr(next + 1);
        const auto line = std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(next + 1), '\n') + 1;
        write(bytes);

        auto r = ks::load(file_);
        EXPECT_EQ(r.settings.playback.volume_db, 0.0f) << "the damaged table is back to its defaults";
        // The built-in ones, not those of a playback table without its keys.
        EXPECT_EQ(r.settings.playback.filter_type, ks::PlaybackSettings{}.filter_type);
        EXPECT_EQ(r.settings.playback.keylock, ks::PlaybackSettings{}.keylock);
        EXPECT_EQ(r.settings.playback.jog.ticks_per_turn, 512) << "the tables below it are read";
        EXPECT_EQ(r.settings.ui.language, "de");
        EXPECT_EQ(r.settings.ui.theme, "Nord");
        EXPECT_EQ(r.settings.midi.mappings, saved.midi.mappings);
        EXPECT_FALSE(r.settings.export_.zip);
        const fs::path copy = kept_copy_of(bytes);
        ASSERT_TRUE(r.message);
        EXPECT_EQ(*r.message, "Some settings could not be read (" + fmt::format(fmt::runtime(c.why), line) +
                                  "; left out: [playback]) and are back to their defaults; the others were "
                                  "kept. The file as it was is kept as " +
                                  copy.string() + ".");
    }
}

// A file whose every table is damaged is no file read in part: nothing of it
// is kept, and the notice says so instead of "the others were kept".
TEST_F(StorageTest, AFileOfOnlyDamagedTablesIsInvalid) {
    const std::string bytes = "[ui]\nlanguage = \"de\"\noops\n[export]\nzip = [\n";
    write(bytes);
    auto r = ks::load(file_);
    EXPECT_EQ(r.settings, ks::Settings{});
    ASSERT_TRUE(r.message);
    const auto names = others();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(slurp(dir_ / names[0]), bytes);
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_TRUE(starts_with(*r.message, "The settings file was invalid (")) << *r.message;
    EXPECT_EQ(r.message->find("the others were kept"), std::string::npos) << *r.message;
}

// 64 tables and more, each with a stray line (here 70 of 140 MIDI mappings):
// every table that parses is kept (a damaged mapping, of which nothing can be
// read, drops out of the list), and the notice names the first ten left out.
TEST_F(StorageTest, ManyDamagedTablesKeepEveryTableThatParses) {
    ks::Settings saved;
    saved.ui.language = "de";
    saved.export_.zip = false;
    for (int i = 0; i < 140; ++i) {
        ks::MidiMapping mapping;
        mapping.port = "Pads";
        mapping.comment = "mapping " + std::to_string(i);
        saved.midi.mappings.push_back(mapping);
    }
    auto text = ks::serialize_settings(saved);
    ASSERT_TRUE(text);
    // A stray line after the comment of every odd mapping.
    std::string bytes;
    std::vector<int> lines;  // of the damaged mappings' headers
    int element = -1;
    int line = 0;
    for (std::size_t at = 0; at < text->size();) {
        const std::size_t nl = text->find('\n', at);
        const std::string l = text->substr(at, nl - at);
        at = nl == std::string::npos ? text->size() : nl + 1;
        bytes += l + "\n";
        ++line;
        if (l == "[[midi.mappings]]" && ++element % 2 == 1) lines.push_back(line);
        if (element % 2 == 1 && l.starts_with("comment = ")) {
            bytes += "a stray line\n";
            ++line;
        }
    }
    ASSERT_EQ(lines.size(), 70u);
    write(bytes);

    auto r = ks::load(file_);
    EXPECT_EQ(r.settings.ui.language, "de");
    EXPECT_FALSE(r.settings.export_.zip);
    ASSERT_EQ(r.settings.midi.mappings.size(), 70u);
    for (std::size_t i = 0; i < 70; ++i) EXPECT_EQ(r.settings.midi.mappings[i], saved.midi.mappings[2 * i]) << i;
    const fs::path copy = kept_copy_of(bytes);
    ASSERT_TRUE(r.message);
    std::string tables;
    for (std::size_t i = 0; i < 10; ++i)
        tables += (i ? ", " : "") + std::string("[[midi.mappings]] at line ") + std::to_string(lines[i]);
    EXPECT_NE(r.message->find("; left out: " + tables + ", \u2026) and are back to their defaults; the others "
                              "were kept. The file as it was is kept as " +
                              copy.string() + "."),
              std::string::npos)
        << *r.message;
    EXPECT_TRUE(starts_with(*r.message, "Some settings could not be read (")) << *r.message;
}

TEST_F(StorageTest, NotUtf8AndSyntaxErrorLeavesOnlyTheCopy) {
    const std::string bytes = "[export\xff\nzip = false\n";
    write(bytes);
    auto r = ks::load(file_);
    EXPECT_EQ(r.settings, ks::Settings{});
    EXPECT_FALSE(fs::exists(file_));
    const auto names = others();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(slurp(dir_ / names[0]), bytes);
    ASSERT_TRUE(r.message);
    EXPECT_NE(r.message->find("It was kept as " + (dir_ / names[0]).string()), std::string::npos);
}

TEST_F(StorageTest, UnreadableSettingsAreCutAndTheRestKept) {
    const std::string bytes =
        "[remote]\nport = \"x\"\nenabled = true\n[export]\nzip = false\n"
        "[fx]\nchain = [{ name = \"a\" }, 5, { name = \"c\", bypass = 3 }]\n"
        "[audio]\ndeck_pairs = [1, 2, 3]\nchannel_offset = 4\n";
    write(bytes);
    auto r = ks::load(file_);
    EXPECT_EQ(r.settings.remote.port, ks::RemoteSettings{}.port);
    EXPECT_TRUE(r.settings.remote.enabled);
    EXPECT_FALSE(r.settings.export_.zip);
    // a list whose length does not matter drops the element of which nothing
    // can be read; of the other it keeps what can be read
    ASSERT_EQ(r.settings.fx.chain.size(), 2u);
    EXPECT_EQ(r.settings.fx.chain[0].name, "a");
    EXPECT_EQ(r.settings.fx.chain[1].name, "c");
    EXPECT_FALSE(r.settings.fx.chain[1].bypass);
    EXPECT_EQ(r.settings.audio.deck_pairs, (std::array<std::int32_t, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(r.settings.audio.channel_offset, 4);
    const fs::path copy = kept_copy_of(bytes);
    ASSERT_TRUE(r.message);
    // the first error by key order is audio.deck_pairs
    EXPECT_EQ(*r.message,
              "Some settings could not be read (`audio.deck_pairs` at line 9 column 14 should be a list of 4 values) "
              "and are back to their "
              "defaults; the others were kept. The file as it was is kept as " +
                  copy.string() + ".");
}

TEST_F(StorageTest, ShortReasonCutsBeforeExpected) {
    write("[remote]\nport = \"x\"\n");
    auto r = ks::load(file_);
    ASSERT_TRUE(r.message);
    EXPECT_EQ(r.message->find("Some settings could not be read (`remote.port` at line 2 column 8 should be a number "
                              "from 0 to 65535) and"),
              0u)
        << *r.message;
    EXPECT_EQ(ks::short_reason("  missing field `on`\nin `eq.bands`  "),
              "missing field `on`\nin `eq.bands`");
    const std::string s200(200, 'a');
    EXPECT_EQ(ks::short_reason(s200), s200);
    EXPECT_EQ(ks::short_reason(s200 + "b"), s200 + "\u2026");
    std::string u200;
    for (int i = 0; i < 200; ++i) u200 += "\xc3\xa9";
    EXPECT_EQ(ks::short_reason(u200), u200);
    EXPECT_EQ(ks::short_reason(u200 + "x"), u200 + "\u2026");
}

TEST_F(StorageTest, TheNoticeNamesTheKeyOfTheValueThatFailed) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"[remote]\nport = -1\n", "`remote.port` at line 2 column 8 should be a number from 0 to 65535"},
        {"[export]\nzip = 1\n", "`export.zip` at line 2 column 7 should be true or false"},
        {"[chat.bot]\ntemperature = \"hot\"\n", "`chat.bot.temperature` at line 2 column 15 should be a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const auto& name : others()) fs::remove(dir_ / name);
        write(c.text);
        auto r = ks::load(file_);
        ASSERT_TRUE(r.message);
        EXPECT_EQ(r.message->find(std::string("Some settings could not be read (") + c.reason + ") and"), 0u)
            << *r.message;
    }
    // A long message is cut; the key path still follows it.
    ks::ReadError e{std::string(250, 'a') + ", expected b", {"remote", "port"}, {}};
    EXPECT_EQ(ks::short_reason(e), std::string(200, 'a') + "\u2026 in `remote.port`");
}

TEST_F(StorageTest, KeysThatASaveLeavesOutAreLoggedOnceAtLoad) {
    const std::string known_and_unknown =
        "[future_feature]\nx = 1\ny = 2\n[remote]\nprot = 5\nenabled = true\n"
        "[fx]\nchain = [{ name = \"a\", colour = 3 }]\n";
    for (const std::string& extra : {std::string(), std::string("[export]\nzip = \"damaged\"\n")}) {
        SCOPED_TRACE(extra.empty() ? "readable" : "cut");
        for (const auto& name : others()) fs::remove(dir_ / name);
        write(known_and_unknown + extra);
        std::string log;
        {
            ks_test::CapturedLog captured;
            auto r = ks::load(file_);
            EXPECT_TRUE(r.settings.remote.enabled);
            EXPECT_EQ(r.message.has_value(), !extra.empty());
            log = captured.text();
        }
        for (const char* key : {"`future_feature`", "`remote.prot`", "`fx.chain[0].colour`"}) {
            const std::string line = std::string("the setting ") + key +
                                     " is not known to this version and is left out when the settings are saved";
            const auto at = log.find(line);
            EXPECT_NE(at, std::string::npos) << key << "\n" << log;
            EXPECT_EQ(log.find(line, at + 1), std::string::npos) << key << " twice\n" << log;
        }
        EXPECT_EQ(log.find("`remote.enabled`"), std::string::npos) << log;
        EXPECT_EQ(log.find("`export.zip`"), std::string::npos) << log;  // told in the notice instead
    }
}

// A file that holds keys at their default values (as earlier versions
// wrote every key) is read without a word about them: only what this
// version does not know is logged.
TEST_F(StorageTest, KeysAtTheirDefaultValueAreKnownAtLoad) {
    std::string whole;
    {
        const ks::WritingDefaults every_key;
        auto text = ks::serialize_settings(ks::Settings{});
        ASSERT_TRUE(text);
        whole = *text;
    }
    ASSERT_NE(whole.find("[[inputs.slots]]"), std::string::npos);
    write(whole + "\n[future_feature]\nx = 1\n");
    std::string log;
    {
        ks_test::CapturedLog captured;
        auto r = ks::load(file_);
        EXPECT_FALSE(r.message) << *r.message;
        EXPECT_EQ(r.settings, ks::Settings{});
        log = captured.text();
    }
    EXPECT_NE(log.find("`future_feature`"), std::string::npos) << log;
    std::size_t unknown = 0;
    for (auto at = log.find("is not known to this version"); at != std::string::npos;
         at = log.find("is not known to this version", at + 1))
        ++unknown;
    EXPECT_EQ(unknown, 1u) << log;
}

// A note machine's knobs, in the file as a list (as earlier versions wrote
// them) or as a table of values by name; a damaged value in the table is
// the usual damage: that knob is left to its default with the usual notice,
// the other knobs and settings are kept.
TEST_F(StorageTest, KnobsReadAsAListOrByNameAndADamagedOneCostsOnlyItself) {
    write("[rack.bass]\nknobs = [0.5, 0.25, 1.0]\n\n[rack.synth]\nlevel = 0.5\n\n"
          "[rack.synth.knobs]\nf1_cut = 0.25\na_level = -0.0\n");
    auto r = ks::load(file_);
    EXPECT_FALSE(r.message) << *r.message;
    EXPECT_EQ(r.settings.rack.bass.knobs, (std::vector<float>{0.5f, 0.25f, 1.0f}));
    EXPECT_TRUE(r.settings.rack.bass.knobs_by_name.empty());
    EXPECT_TRUE(r.settings.rack.synth.knobs.empty());
    EXPECT_EQ(r.settings.rack.synth.knobs_by_name, (std::map<std::string, float>{{"a_level", -0.0f}, {"f1_cut", 0.25f}}));
    EXPECT_TRUE(std::signbit(r.settings.rack.synth.knobs_by_name.at("a_level")));
    // Written back: by name again, the sign of -0 kept.
    auto text = ks::serialize_settings(r.settings);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[rack.synth.knobs]\na_level = -0.0\nf1_cut = 0.25\n"), std::string::npos) << *text;

    const std::string damaged =
        "[ui]\nlanguage = \"de\"\n\n[rack.synth.knobs]\nf1_cut = \"loud\"\nf1_res = 0.75\n";
    for (const auto& name : others()) fs::remove(dir_ / name);
    write(damaged);
    auto cut = ks::load(file_);
    ASSERT_TRUE(cut.message);
    EXPECT_NE(cut.message->find("rack.synth.knobs.f1_cut"), std::string::npos) << *cut.message;
    EXPECT_NE(cut.message->find("are back to their defaults; the others were kept"), std::string::npos)
        << *cut.message;
    EXPECT_EQ(cut.settings.rack.synth.knobs_by_name, (std::map<std::string, float>{{"f1_res", 0.75f}}));
    EXPECT_EQ(cut.settings.ui.language, "de");
    kept_copy_of(damaged);
}

TEST_F(StorageTest, ASettingsFileThatIsALinkIsWrittenThrough) {
    fs::create_directories(dir_ / "dotfiles");
    std::ofstream(dir_ / "dotfiles" / "kp.toml") << "[export]\nzip = false\n";
    fs::create_symlink(fs::path("dotfiles") / "kp.toml", file_);
    auto r = ks::load(file_);
    EXPECT_FALSE(r.settings.export_.zip);
    r.settings.remote.port = 4242;
    ASSERT_TRUE(ks::save(r.settings, file_));
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(fs::read_symlink(file_), fs::path("dotfiles") / "kp.toml");
    EXPECT_EQ(slurp(dir_ / "dotfiles" / "kp.toml"), *ks::serialize_settings(r.settings));
    EXPECT_EQ(ks::load(file_).settings.remote.port, 4242);
    // No temporary file is left on either side of the link.
    EXPECT_EQ(others(), (std::vector<std::string>{"dotfiles"}));
    std::vector<std::string> inside;
    for (const auto& e : fs::directory_iterator(dir_ / "dotfiles")) inside.push_back(e.path().filename().string());
    EXPECT_EQ(inside, std::vector<std::string>{"kp.toml"});

    // A link that leads nowhere yet: the file is made where it leads.
    fs::remove(file_);
    fs::create_symlink(fs::path("dotfiles") / "new.toml", file_);
    ASSERT_TRUE(ks::save(ks::Settings{}, file_));
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(slurp(dir_ / "dotfiles" / "new.toml"), *ks::serialize_settings(ks::Settings{}));
}

TEST_F(StorageTest, AWriteThatFailsLeavesTheOldFileAndNoTemporary) {
    ks::Settings old;
    old.export_.zip = false;
    ASSERT_TRUE(ks::save(old, file_));
    const std::string before = slurp(file_);
    // Files may not grow: every write fails as on a full disk.
    std::expected<void, ks::SettingsError> r;
    {
        ks_test::FileSizeLimit limit(0);
        r = ks::save(ks::Settings{}, file_);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "could not write settings: File too large");
    EXPECT_EQ(slurp(file_), before);
    EXPECT_TRUE(others().empty());
}

// A real full disk: a small tmpfs, mounted in a mount namespace of a child
// process of its own (where the test may mount; skipped elsewhere).
TEST_F(StorageTest, AFullDiskLeavesTheOldFileAndNoTemporary) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const fs::path disk = dir_ / "disk";
        fs::create_directories(disk);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        const fs::path file = disk / "settings.toml";
        ks::Settings old;
        old.export_.zip = false;
        if (!ks::save(old, file)) ::_exit(2);
        const std::string before = slurp(file);
        {
            // Fill the disk.
            std::ofstream fill(disk / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (fill.write(block.data(), block.size()) && fill.flush()) {
            }
        }
        auto r = ks::save(ks::Settings{}, file);
        int failures = 0;
        if (r) ++failures;
        if (!r && r.error().display() != "could not write settings: No space left on device") failures += 2;
        if (slurp(file) != before) failures += 4;
        if (fs::exists(disk / "settings.toml.tmp")) failures += 8;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved, 2: another error, 4: old file changed, 8: temporary left";
}

TEST_F(StorageTest, NewerVersionKeepsACopyTaggedWithTheVersion) {
    const std::string bytes = "version = 7\n[export]\nzip = false\n";
    write(bytes);
    auto r = ks::load(file_);
    EXPECT_EQ(r.settings.version, 1u);
    EXPECT_FALSE(r.settings.export_.zip);
    const auto names = others();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(starts_with(names[0], "settings.toml.v7-"));
    EXPECT_EQ(slurp(dir_ / names[0]), bytes);
    ASSERT_TRUE(r.message);
    EXPECT_EQ(*r.message,
              "The settings were written by a newer version of KestrunePlayer: what this version "
              "doesn't know is left out when it saves. The file as it was is kept as " +
                  (dir_ / names[0]).string() + ".");
}

TEST_F(StorageTest, NewerVersionWithUnreadableSettingsGivesOnlyTheCutMessage) {
    write("version = 7\n[export]\nzip = 3\n");
    auto r = ks::load(file_);
    EXPECT_EQ(r.settings.version, 1u);
    const auto names = others();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(starts_with(names[0], "settings.toml.broken-"));
    ASSERT_TRUE(r.message);
    EXPECT_EQ(r.message->find('\n'), std::string::npos);
    EXPECT_EQ(r.message->find("Some settings could not be read"), 0u);
}

TEST_F(StorageTest, LoadSanitizes) {
    write("[audio]\ndeck_pairs = [100, -7, 0, 62]\n");
    auto r = ks::load(file_);
    EXPECT_FALSE(r.message);
    EXPECT_EQ(r.settings.audio.deck_pairs, (std::array<std::int32_t, 4>{62, -1, 0, 62}));
}

TEST_F(StorageTest, CopyNamesTakeACounterWhenTaken) {
    write("x = 1\n");
    const fs::path first = ks::keep_broken_copy(file_, "broken");
    std::ofstream(first) << "taken";
    const fs::path second = ks::keep_broken_copy(file_, "broken");
    EXPECT_EQ(second.string(), first.string() + "-1");
    std::ofstream(second) << "taken";
    EXPECT_EQ(ks::keep_broken_copy(file_, "broken").string(), first.string() + "-2");
    EXPECT_EQ(first.parent_path(), dir_);
}

TEST_F(StorageTest, SaveWritesThroughATemporaryFile) {
    ks::Settings s;
    s.export_.zip = false;
    ASSERT_TRUE(ks::save(s, file_));
    EXPECT_FALSE(fs::exists(dir_ / "settings.toml.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto r = ks::load(file_);
    EXPECT_FALSE(r.message);
    EXPECT_EQ(r.settings, s);
    EXPECT_EQ(slurp(file_), *ks::serialize_settings(s));
}

TEST_F(StorageTest, FailedRenameLeavesTheOldFileAndTheTemporary) {
    // settings.toml is a folder with something in it: the rename fails.
    fs::create_directories(file_ / "inside");
    auto r = ks::save(ks::Settings{}, file_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ks::SettingsError::Kind::Write);
    EXPECT_EQ(r.error().display().rfind("could not write settings: ", 0), 0u);
    EXPECT_TRUE(fs::exists(dir_ / "settings.toml.tmp"));
    EXPECT_TRUE(fs::is_directory(file_ / "inside"));
}

TEST_F(StorageTest, LoadDefaultsReadsTheDocumentOrNothing) {
    const fs::path defaults = dir_ / "defaults.toml";
    EXPECT_FALSE(ks::load_defaults(defaults));
    std::ofstream(defaults) << "export = [\"/p\", false, true, \"surplus\"]\n"
                               "[audio]\ndeck_pairs = [100, 1, 2, 3, 4]\n";
    auto d = ks::load_defaults(defaults);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->export_.folder, std::optional<std::string>("/p"));
    EXPECT_TRUE(d->export_.numbered);
    EXPECT_EQ(d->audio.deck_pairs, (std::array<std::int32_t, 4>{62, 1, 2, 3}));  // sanitized
    std::ofstream(defaults, std::ios::trunc) << "[audio]\nbackend = 5\n";
    EXPECT_FALSE(ks::load_defaults(defaults));
    std::ofstream(defaults, std::ios::trunc) << "[audio\n";
    EXPECT_FALSE(ks::load_defaults(defaults));
    std::ofstream(defaults, std::ios::trunc) << "# \xff\n";
    EXPECT_FALSE(ks::load_defaults(defaults));
}
