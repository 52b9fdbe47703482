// Loading and saving settings.toml: each damaged-file case as a fixture
// (what is loaded, the message, the files left on disk).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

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
        dir_ = fs::path(KS_TEST_BINARY_DIR) / "settings_storage" / info->name();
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

    fs::path dir_;
    fs::path file_;
};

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
              "Could not read the settings (Is a directory). Defaults are used, and nothing is "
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
    const auto names = others();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(starts_with(names[0], "settings.toml.broken-"));
    EXPECT_EQ(slurp(dir_ / names[0]), bytes);
    EXPECT_EQ(slurp(file_), bytes);
    ASSERT_TRUE(r.message);
    // the first error by key order is audio.deck_pairs
    EXPECT_EQ(*r.message,
              "Some settings could not be read (invalid length 3) and are back to their "
              "defaults; the others were kept. The file as it was is kept as " +
                  (dir_ / names[0]).string() + ".");
}

TEST_F(StorageTest, ShortReasonCutsBeforeExpected) {
    write("[remote]\nport = \"x\"\n");
    auto r = ks::load(file_);
    ASSERT_TRUE(r.message);
    EXPECT_EQ(r.message->find("Some settings could not be read (invalid type: string \"x\") and"),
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
