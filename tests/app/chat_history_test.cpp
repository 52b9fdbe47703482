/*
 * Saves chats to a temporary folder and loads them back, checking what reaches the disk, in what
 * form and when. The secret key file lies in the same folder, so private lines can be sealed and
 * opened again within a test. Time comes from the fixture's `now`, which the tests move by hand to
 * step through the pause between saves.
 */
#include "app/chat/history.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/test_env.hpp"
#include "core/settings/storage/secret.hpp"
#include "core/text_helpers.hpp"

namespace {

namespace chat = kestruneplayer::chat;
namespace fs = std::filesystem;
namespace secret = ks_core::settings::secret;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The key file is set for the whole process, so TearDown must clear it or later tests would keep
// pointing into a deleted folder.
class ChatHistory : public ::testing::Test {
  protected:
    void SetUp() override { secret::set_key_file(dir / "secret.key"); }
    void TearDown() override { secret::set_key_file({}); }
    // The first function reads `now` at each call, so moving `now` also moves time for a chat
    // already built. It captures the fixture, which must outlive the chat.
    std::shared_ptr<const chat::ChatClock> clock() {
        return std::make_shared<const chat::ChatClock>(
            chat::ChatClock{[this] { return now; }, [] { return std::uint64_t{1'800'000'000'000}; }});
    }
    chat::ChatEntry said(std::string nick, std::string text) {
        chat::ChatEntry e;
        e.id = 3;
        e.nick = std::move(nick);
        e.text = std::move(text);
        e.at = 1'700'000'000'123;
        e.avatar = 12;
        return e;
    }
    ks_test::TempDir dir;
    fs::path folder = dir / "data" / "chat";
    std::chrono::steady_clock::time_point now{std::chrono::hours(10)};
    const std::string key = "https://radio.example/radio/?c=G3F8X-1IA8G";
};

TEST_F(ChatHistory, SavedEntriesComeBackAndPrivateTextIsSealed) {
    chat::Chat c(false, key, 0, {}, clock());
    c.push_entry(said("ann", "hello \"all\""), false);
    auto pm = said("bob", "a secret line");
    pm.id.reset();
    pm.with.emplace(9, "bob");
    pm.mine = true;
    c.push_entry(pm, false);
    c.add_message(std::nullopt, "bob joined");  // notes are never saved
    // The last argument forces the save, skipping the wait; the second says whether saving is
    // allowed at all.
    chat::save_history(folder, true, c, true);
    EXPECT_FALSE(c.unsaved);

    const fs::path file = chat::history_file(folder, key);
    EXPECT_EQ(file.filename().string(), fmt::format("{:016x}.json", ks_core::fnv1a64(key)));
    const std::string text = read_all(file);
    // Searches the raw bytes: the private line must not be readable in the file, while the public
    // entry is stored with a null partner.
    EXPECT_EQ(text.find("a secret line"), std::string::npos);
    EXPECT_NE(text.find("\"with\":null"), std::string::npos);
    EXPECT_EQ(text.find("bob joined"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read the file or enter its folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto back = chat::load_history(folder, key);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].text, "hello \"all\"");
    EXPECT_EQ(back[0].avatar, 12);
    EXPECT_EQ(back[0].id, std::optional<std::uint64_t>(3));  // the chat drops it, not the file
    EXPECT_EQ(back[1].text, "a secret line");
    ASSERT_TRUE(back[1].with);
    EXPECT_EQ(back[1].with->second, "bob");
    EXPECT_TRUE(back[1].mine);
}

TEST_F(ChatHistory, SavesWaitFiveWholeSeconds) {
    chat::Chat c(false, key, 0, {}, clock());
    c.push_entry(said("ann", "one"), false);
    now += std::chrono::milliseconds(4900);
    chat::save_history(folder, true, c, false);
    EXPECT_FALSE(fs::exists(chat::history_file(folder, key)));
    chat::save_history(folder, false, c, true);  // not allowed: nothing, even forced
    EXPECT_FALSE(fs::exists(chat::history_file(folder, key)));
    // 4.9 s plus 0.1 s is exactly five seconds, which is already enough. The disallowed save
    // before it must not have cleared the unsaved mark, or nothing would be written here.
    now += std::chrono::milliseconds(100);
    chat::save_history(folder, true, c, false);
    EXPECT_TRUE(fs::exists(chat::history_file(folder, key)));
}

TEST_F(ChatHistory, ADamagedFileIsPutAsideAndAFailedSaveKeepsTheMark) {
    fs::create_directories(folder);
    const fs::path file = chat::history_file(folder, key);
    // One entry without its avatar makes the whole file unreadable: nothing is loaded, and the
    // file is renamed with ".bad" added, so its content is kept.
    std::ofstream(file) << R"([{"at":1,"nick":"a","text":"no avatar"}])";
    EXPECT_TRUE(chat::load_history(folder, key).empty());
    EXPECT_FALSE(fs::exists(file));
    fs::path aside = file;
    aside += ".bad";
    EXPECT_TRUE(fs::exists(aside));

    chat::Chat c(false, key, 0, {}, clock());
    c.push_entry(said("ann", "one"), false);
    // An ordinary file stands where a folder is needed, so creating "chat" beneath it fails
    // whatever rights the test runs with. The mark stays set, so a later save can try again.
    const fs::path blocked = dir / "not-a-folder";
    std::ofstream(blocked) << "x";
    chat::save_history(blocked / "chat", true, c, true);
    EXPECT_TRUE(c.unsaved);
}

}  // namespace
