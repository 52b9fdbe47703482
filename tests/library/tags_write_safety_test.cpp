// Tag writes that must not happen or cannot finish: read-only and
// hard-linked files are left alone, and a disk that fills up during a write
// is reported as such with the file unchanged; the stream the writer writes
// through.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "library/tags/fd_stream.hpp"
#include "library/tags/marks.hpp"
#include "library/tags/tags.hpp"
#include "library/tags_test_util.hpp"

namespace {

using namespace ks_test;
using ks_library::marks::Marks;
using ks_library::meta::TagField;
namespace tags = ks_library::tags;
namespace marks = ks_library::marks;

// ---------------------------------------------------------------- files that are not rewritten

TEST(TagWriteRefusal, ReadOnlyAndHardLinkedFilesAreLeftAsTheyAre) {
    struct Writer {
        const char* name;
        std::function<tags::TagResult<void>(const fs::path&)> write;
    };
    // Three separate entry points for writing, so that a refusal missing from one of them is
    // noticed.
    const Writer writers[] = {
        {"field", [](const fs::path& p) { return tags::save_field(p, TagField::Title, "New"); }},
        {"bpm", [](const fs::path& p) { return tags::save_bpm_key(p, true, 120.0, std::nullopt); }},
        {"marks",
         [](const fs::path& p) {
             return marks::save_marks(p, Marks{3, std::nullopt});
         }},
    };
    TempDir dir;
    const auto file = make_audio(dir.path(), "song", "flac", "-metadata title=Old");
    const std::string bytes = read_file(file);
    const auto names = names_in(dir.path());
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        // The file's mode does not prevent another file from being renamed over it; that depends
        // on the folder, which stays writable here.
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        auto r = w.write(file);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "file error: The file is read-only.");
        EXPECT_EQ(read_file(file), bytes);
        // The same names as before mean that no copy was left in the folder.
        EXPECT_EQ(names_in(dir.path()), names);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }

    fs::create_hard_link(file, dir / "second.flac");
    struct stat first {};
    ASSERT_EQ(::stat(file.c_str(), &first), 0);
    // Both names lead to one inode, and each check catches a different mistake. Writing in place
    // would change the bytes read through the first name; putting a new file in place would give
    // the second name another inode number.
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        auto r = w.write(dir / "second.flac");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(),
                  "file error: The file has more than one name (hard links), and the other names "
                  "would keep the old "
                  "tags, so it is left unchanged.");
        struct stat second {};
        ASSERT_EQ(::stat((dir / "second.flac").c_str(), &second), 0);
        EXPECT_EQ(second.st_ino, first.st_ino);
        EXPECT_EQ(read_file(file), bytes);
    }
    // With one name again it is written.
    fs::remove(dir / "second.flac");
    ASSERT_TRUE(tags::save_field(file, TagField::Title, "New"));
    EXPECT_EQ(json_text(mutagen_read(file), "title"), "New");
}

// ---------------------------------------------------------------- a full disk

// Runs `body` in a child process with a private tmpfs of 4 MiB mounted on
// `mount_point`; what it returns comes back, or "SKIP: ..." where mounting is
// not allowed.
std::string in_small_file_system(const fs::path& mount_point,
                                 const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    // The child has its own copy of memory, so the pipe is the only way its result gets back. A
    // gtest failure recorded inside `body` would be lost, which is why it returns text.
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string out;
        // The order matters: a mount namespace of its own first, then every mount made private so
        // nothing spreads back to the parent, then the tmpfs. The chain stops at the first
        // failure, so errno belongs to that step. The tmpfs goes away with the child, so nothing
        // unmounts it.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") != 0)
            out = std::string("SKIP: no private tmpfs here: ") + std::strerror(errno);
        else
            out = body();
        (void)!::write(pipe_fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    // Reading ends when the last write end is closed, which is why the parent closed its own
    // before this. Reading comes before waitpid, as a child blocked on a full pipe would never
    // exit.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A crash in the child adds this text, so the result cannot equal what the caller expects.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (the child failed)";
    return out;
}

// Leaves `free_bytes` free on the file system of `dir`.
bool fill_to(const fs::path& dir, std::uint64_t free_bytes) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return false;
    // The free space counts blocks of f_frsize bytes; the cast makes the product 64 bits wide.
    const std::uint64_t avail = std::uint64_t(st.f_bavail) * st.f_frsize;
    if (avail <= free_bytes) return true;
    // With 1000 free blocks of 4096 bytes and 88,200 bytes to leave, the filler is 4,096,000 -
    // 88,200 = 4,007,800 bytes. It takes up whole blocks, 979 of them, so 86,016 bytes stay free:
    // up to a block less than asked for.
    write_file(dir / "filler", std::string(avail - free_bytes, 'f'));
    return true;
}

TEST(TagWriteFullDisk, TheFailedStepReportsNoSpaceAndTheFileStays) {
    struct Case {
        const char* name;
        const char* ext;
        bool copy_fits;  // else the copy itself does not fit
    };
    const Case cases[] = {
        {"copy_wav", "wav", false},
        {"tag_wav", "wav", true},
        {"tag_flac", "flac", true},
        {"tag_mp3", "mp3", true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The audio is made in the parent, on the ordinary disk. The child writes the bytes again
        // after mounting, since the mount hides what the folder held.
        const auto source = make_audio(dir.path(), c.name, c.ext);
        const std::string bytes = read_file(source);
        const fs::path mnt = dir / (std::string("mnt_") + c.name);
        fs::create_directory(mnt);
        const std::string out = in_small_file_system(mnt, [&]() -> std::string {
            const fs::path file = mnt / source.filename();
            write_file(file, bytes);
            // The spare space picks the step that fails. One second of 16-bit stereo is about 176
            // KB, so half of that cannot hold the copy. In the other cases the copy fits with 64
            // KiB to spare, far too little for the 400 KiB comment.
            const std::uint64_t spare = c.copy_fits ? bytes.size() + 64 * 1024 : bytes.size() / 2;
            // The file has to be in place before this, because the filler is sized from what is
            // free now.
            if (!fill_to(mnt, spare)) return "statvfs failed";
            // A comment far larger than the space that is left.
            auto r = tags::save_field(file, TagField::Comment, std::string(400 * 1024, 'c'));
            std::string result = r ? std::string("written") : r.error().display().substr(0, 200);
            result += read_file(file) == bytes ? "|same" : "|changed";
            for (const auto& name : names_in(mnt)) result += "|" + name;
            return result;
        });
        // This leaves the whole test, not just the current case.
        if (out.starts_with("SKIP")) GTEST_SKIP() << out;
        std::vector<std::string> names = {"filler", source.filename().string()};
        // names_in sorts, so the expected names must be sorted too: "copy_wav.wav" comes before
        // "filler", "tag_wav.wav" after it. A copy left behind would add a third name.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(out, "file error: No space left on device|same|" + names[0] + "|" + names[1]);
    }
}

// ---------------------------------------------------------------- the stream the tag writer writes
// through

TEST(FdStream, InsertsRemovesAndWritesInPlace) {
    struct Case {
        const char* name;
        std::function<void(tags::FdStream&)> op;
        std::string expected;
    };
    // The odd length leaves a partial last block for any buffer whose size is a power of two above
    // one.
    const std::string big = random_bytes(3 * 1024 * 1024 + 17, 5);
    // The numbers given to insert are the offset and how many old bytes to replace: "a" at 2
    // replacing 3 drops "234" and gives "01a56789", one case where an insert shortens the file.
    // Removing 100 bytes from offset 8 stops at the end.
    const std::vector<Case> cases = {
        {"insert", [](auto& s) { s.insert("ab", 2, 0); }, "01ab23456789"},
        {"insert_replacing_as_many", [](auto& s) { s.insert("ab", 2, 2); }, "01ab456789"},
        {"insert_replacing_more", [](auto& s) { s.insert("a", 2, 3); }, "01a56789"},
        {"insert_at_end", [](auto& s) { s.insert("xyz", 10, 0); }, "0123456789xyz"},
        {"remove", [](auto& s) { s.removeBlock(3, 4); }, "012789"},
        {"remove_past_end", [](auto& s) { s.removeBlock(8, 100); }, "01234567"},
        {"write_at",
         [](auto& s) {
             // Six back from the end of ten bytes is offset 4, so "ZZ" overwrites "45" and the
             // length stays.
             s.seek(-6, TagLib::IOStream::End);
             s.writeBlock("ZZ");
         },
         "0123ZZ6789"},
        {"truncate", [](auto& s) { s.truncate(4); }, "0123"},
    };
    TempDir dir;
    const fs::path file = dir / "data";
    auto open = [&](bool read_only) {
        const int fd = ::open(file.c_str(), read_only ? O_RDONLY : O_RDWR);
        EXPECT_GE(fd, 0);
        return std::make_unique<tags::FdStream>(fd, read_only);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, "0123456789");
        {
            // The inner block destroys the stream before the file is read back.
            auto s = open(false);
            c.op(*s);
            EXPECT_EQ(s->error(), 0);
        }
        EXPECT_EQ(read_file(file), c.expected);
    }

    // Moves longer than the stream's buffer, both ways.
    write_file(file, big);
    {
        auto s = open(false);
        // The tail moves ten bytes towards the end and then back again, so the content must finish
        // equal to `big`.
        s->insert("0123456789", 5, 0);
        EXPECT_EQ(s->length(), static_cast<long>(big.size() + 10));
        s->removeBlock(5, 10);
        s->seek(1);
        EXPECT_EQ(s->readBlock(4), TagLib::ByteVector(big.data() + 1, 4));
        EXPECT_EQ(s->error(), 0);
    }
    // A plain comparison, so a failure does not print two strings of 3 MiB.
    EXPECT_TRUE(read_file(file) == big);

    // A read-only stream changes nothing.
    write_file(file, "0123456789");
    {
        auto s = open(true);
        s->insert("ab", 2, 0);
        s->writeBlock("x");
        s->truncate(2);
    }
    EXPECT_EQ(read_file(file), "0123456789");
}

}  // namespace
