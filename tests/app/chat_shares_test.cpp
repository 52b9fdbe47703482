/*
 * Exercises the receiving and the offering side of chat file sharing: cleaning a sent name, saving
 * without replacing anything, joining parts into a file, and building the list of shares. A
 * download goes in a fixed order: the list names a share, ask_for_share records the request,
 * take_file_part collects parts from number 0 and hands back the finished file, and save_download
 * writes it on a worker. The ChatDownload tests share one Chat, whose shares, asked, downloads and
 * fetched members hold that state. A new list or a minute of silence clears requests and downloads
 * along the way.
 */
#include "app/chat/shares.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "app/chat/chat_files.hpp"
#include "app/ports/tasks.hpp"
#include "common/test_env.hpp"
#include "platform/threads/thread_set.hpp"
#include "stream/base64.hpp"

namespace {

namespace chat = kestruneplayer::chat;
namespace fs = std::filesystem;
using ks_stream::chat::down::File;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only a view of the string's bytes. Called on a temporary, as in bytes_of("one"), it stays valid
// until the end of that full expression, so the result must not be stored.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ChatShares, NamesAreOneSafeFileName) {
    // Leading dots go, but a double dot inside the name stays.
    EXPECT_EQ(chat::download_file_name("..report..txt"), "report..txt");
    EXPECT_EQ(chat::download_file_name(" . . "), "download");
    EXPECT_EQ(chat::download_file_name(".."), "download");
    EXPECT_EQ(chat::download_file_name("../../etc/passwd"), "passwd");
    // The backslash separates folders just as the slash does, so "a" is dropped; the colon and the
    // star become underscores.
    EXPECT_EQ(chat::download_file_name("a\\b:c*d"), "b_c_d");
    EXPECT_EQ(chat::download_file_name("tab\there"), "tab_here");
    // An override can't dress a program as music: "song\u202E3pm.exe" shows
    // as "songexe.mp3"; saved, it is what it is.
    EXPECT_EQ(chat::download_file_name("song\u202E3pm.exe"), "song3pm.exe");
    EXPECT_EQ(chat::download_file_name("\u2067\u202Bsong.flac\u202C\u2069"), "song.flac");
    EXPECT_EQ(chat::download_file_name("\u202E"), "download");
}

TEST(ChatShares, ANewFileNeverReplacesOneAndNeverFollowsALink) {
    ks_test::TempDir dir;
    const auto first = chat::save_new_file(dir.path(), "report..txt", bytes_of("one"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->filename(), "report..txt");
    // The number goes before the last dot: "report..txt" splits into "report." and ".txt", which
    // gives "report. (2).txt".
    const auto second = chat::save_new_file(dir.path(), "report..txt", bytes_of("two"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "report. (2).txt");
    EXPECT_EQ(read_all(*first), "one");
    // A link planted where the file or its part would go is left alone.
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, dir / "song.mp3");
    fs::create_symlink(victim, dir / "song (2).mp3.part");
    // "song.mp3" is taken by the first link. "song (2).mp3" itself is free, but its ".part" name
    // is taken by the second link, so the number moves on to 3.
    const auto third = chat::save_new_file(dir.path(), "song.mp3", bytes_of("data"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->filename(), "song (3).mp3");
    EXPECT_EQ(read_all(victim), "keep");
    EXPECT_EQ(read_all(*third), "data");
    EXPECT_FALSE(fs::exists(dir / "song (3).mp3.part"));
}

TEST(ChatShares, DownloadsFolderFallsBackToTheTemporaryFolder) {
    ks_test::TempDir dir;
    EXPECT_EQ(chat::downloads_folder((dir / "no-such-program").string()), fs::temp_directory_path());
    const fs::path script = dir / "xdg-user-dir";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(script) << "#!/bin/sh\necho " << (dir / "Downloads").string() << "\n";
    fs::permissions(script, fs::perms(0755));
    EXPECT_EQ(chat::downloads_folder(script.string()), fs::temp_directory_path());  // not there yet
    fs::create_directory(dir / "Downloads");
    EXPECT_EQ(chat::downloads_folder(script.string()), dir / "Downloads");
}

class ChatDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        c.shares = {{7, "report..txt", 25000}, {8, "other", 10}};
    }
    // Part n is filled with one letter, 'a' for 0 and 'b' for 1; size counts the bytes before
    // base64 encoding.
    File part(std::uint32_t n, std::uint32_t parts, std::size_t size, std::uint32_t id = 7) {
        return File{id, n, parts, ks_stream::base64_encode(std::string(size, static_cast<char>('a' + n)))};
    }
    chat::Chat c{true, "k", 4, {}};
};

TEST_F(ChatDownload, OnlyWhatWasAskedForInTheListedSize) {
    EXPECT_FALSE(chat::take_file_part(c, part(0, 3, 11000)));  // not asked
    EXPECT_TRUE(c.downloads.empty());
    ASSERT_TRUE(chat::ask_for_share(c, 7));
    EXPECT_FALSE(chat::ask_for_share(c, 7));   // asked already
    EXPECT_FALSE(chat::ask_for_share(c, 99));  // not listed
    // A wrong part count is refused without using up the request: the right parts below still
    // complete the download.
    EXPECT_FALSE(chat::take_file_part(c, part(0, 28599, 11000)));
    EXPECT_FALSE(chat::take_file_part(c, part(0, 4, 11000)));  // 25,000 bytes are 3 parts
    EXPECT_TRUE(c.downloads.empty());
    // An empty result also means "accepted, but not finished yet", so the return value alone
    // doesn't tell a refused part from a stored one.
    EXPECT_FALSE(chat::take_file_part(c, part(0, 3, 11000)));
    EXPECT_FALSE(chat::take_file_part(c, part(1, 3, 11000)));
    // 11,000 + 11,000 + 3,000 is exactly the listed 25,000, so this part completes the file and
    // ends the request.
    const auto done = chat::take_file_part(c, part(2, 3, 3000));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->bytes.size(), 25000u);
    EXPECT_EQ(done->display_name, "report..txt");
    EXPECT_FALSE(c.asked.count(7));
}

TEST_F(ChatDownload, AWrongStartOrALongerFileDropsTheDownload) {
    chat::ask_for_share(c, 7);
    EXPECT_FALSE(chat::take_file_part(c, part(1, 3, 11000)));
    EXPECT_TRUE(c.downloads.empty());
    chat::take_file_part(c, part(0, 3, 11000));
    chat::take_file_part(c, part(1, 3, 11000));
    // 11,000 + 11,000 + 3,001 is 25,001, one byte over the listing; the whole download is
    // discarded, not cut to size.
    EXPECT_FALSE(chat::take_file_part(c, part(2, 3, 3001)));  // more than listed
    EXPECT_TRUE(c.downloads.empty());
}

TEST_F(ChatDownload, AFewAtATimeAndUnansweredRequestsExpire) {
    std::shared_ptr<const chat::ChatClock> clock;
    // The clock's lambda holds a copy of this pointer, so moving the shared time point here moves
    // the time the chat sees.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
    c.clock = std::make_shared<const chat::ChatClock>(
        chat::ChatClock{[now] { return *now; }, [] { return std::uint64_t{1}; }});
    c.shares = {{1, "a", 1}, {2, "b", 1}, {3, "c", 1}, {4, "d", 1}};
    for (std::uint32_t id : {1u, 2u, 3u}) EXPECT_TRUE(chat::ask_for_share(c, id));
    // Three requests are already waiting, so a fourth is refused even though its share is listed.
    EXPECT_FALSE(chat::ask_for_share(c, 4));
    *now += std::chrono::seconds(59);
    chat::expire_share_requests(c);
    EXPECT_EQ(c.asked.size(), 3u);
    *now += std::chrono::seconds(1);
    // Exactly 60 seconds after asking, the requests expire, which frees the places for the ask
    // below.
    chat::expire_share_requests(c);
    EXPECT_TRUE(c.asked.empty());
    EXPECT_TRUE(chat::ask_for_share(c, 4));
}

TEST_F(ChatDownload, ADownloadWhosePartsStopComingIsDroppedAndCanBeAskedAgain) {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
    c.clock = std::make_shared<const chat::ChatClock>(
        chat::ChatClock{[now] { return *now; }, [] { return std::uint64_t{1}; }});
    ASSERT_TRUE(chat::ask_for_share(c, 7));
    EXPECT_FALSE(chat::take_file_part(c, part(0, 3, 11000)));
    // Parts keep it alive, however long the whole takes.
    *now += std::chrono::seconds(50);
    EXPECT_FALSE(chat::take_file_part(c, part(1, 3, 11000)));
    *now += std::chrono::seconds(59);
    // 109 seconds after the request but only 59 after the last part: the limit runs from the
    // latest part.
    chat::expire_share_requests(c);
    ASSERT_EQ(c.downloads.size(), 1u);
    EXPECT_TRUE(c.asked.count(7));
    // A minute without a part: gone, and it can be asked again.
    *now += std::chrono::seconds(1);
    chat::expire_share_requests(c);
    EXPECT_TRUE(c.downloads.empty());
    EXPECT_FALSE(c.asked.count(7));
    EXPECT_TRUE(chat::ask_for_share(c, 7));
    // A late part of the old download starts nothing.
    EXPECT_FALSE(chat::take_file_part(c, part(2, 3, 3000)));
    // Share 7 has been asked for again, but a download begins only with part 0, so the leftover
    // part 2 is ignored.
    EXPECT_TRUE(c.downloads.empty());
}

TEST_F(ChatDownload, ANewListCancelsWhatItNoLongerHolds) {
    chat::ask_for_share(c, 7);
    chat::take_file_part(c, part(0, 3, 11000));
    chat::apply_shares(c, {{8, "other", 10}});
    EXPECT_TRUE(c.downloads.empty());
    EXPECT_TRUE(c.asked.empty());
}

TEST(ChatShareList, LargeFilesAreLeftOutAndCollidingIdsAreMadeDistinct) {
    ks_test::TempDir dir;
    std::ofstream(dir / "small") << "x";
    { std::ofstream big(dir / "big"); }
    fs::resize_file(dir / "big", chat::MAX_SHARED_BYTES + 1);
    fs::create_directory(dir / "folder");
    // "small" is listed twice on purpose: equal paths give equal ids, which forces the collision.
    const std::vector<fs::path> paths = {dir / "small", dir / "big", dir / "folder", dir / "small"};
    const auto shares = chat::share_entries(paths);
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].id, chat::share_id(dir / "small"));
    // The second entry takes the next number, and shared_path must apply the same shift to find
    // the file again.
    EXPECT_EQ(shares[1].id, shares[0].id + 1);
    EXPECT_EQ(chat::shared_path(paths, shares[1].id), dir / "small");
    // A file left out of the list can't be reached by its id either, although its path is among
    // those given.
    EXPECT_FALSE(chat::shared_path(paths, chat::share_id(dir / "big")));
}

TEST_F(ChatDownload, ASavedFileIsNamedAsWrittenAndItsShareShowsFetched) {
    // "notes.txt" is there already: the download becomes "notes (2).txt",
    // and the note and the share's row say so.
    ks_test::TempDir dir;
    std::ofstream(dir / "notes.txt") << "mine";
    c.shares = {{9, "notes.txt", 5}};
    ks_platform::threads::ThreadSet threads;
    auto [finished, steps] = ks_core::make_channel<kestruneplayer::app::UiStep>();
    // The last argument supplies the target folder, so the test writes into its own directory. The
    // 9 ties the finished file to its share's row.
    chat::save_download(c, chat::FinishedFile{"notes.txt", {'t', 'h', 'e', 'i', 'r'}, 9},
                        kestruneplayer::app::TaskPort{threads, finished, {}},
                        [&] { return dir.path(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (c.fetched.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The worker's result reaches the chat only through this call; without it the loop would
        // run until the 30-second limit.
        c.take_worker_notes();
    }
    ASSERT_EQ(c.fetched.count(9), 1u);
    EXPECT_EQ(c.fetched.at(9), "notes (2).txt");
    EXPECT_EQ(read_all(dir / "notes (2).txt"), "their");
    EXPECT_EQ(read_all(dir / "notes.txt"), "mine");
    ASSERT_FALSE(c.log.empty());
    EXPECT_EQ(c.log.back().text, "Downloaded notes (2).txt into " + dir.path().string() + ".");
    // A new list without it forgets it was fetched.
    chat::apply_shares(c, {{8, "other", 10}});
    EXPECT_TRUE(c.fetched.empty());
}

}  // namespace
