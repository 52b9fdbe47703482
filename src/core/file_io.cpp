/*
 * Replaces files by way of a temporary file in the target's folder. PendingFile::create() makes
 * that file, write() appends to it, and commit() flushes it and moves it onto the target;
 * replace_file() runs the three in a row. The members fd_, open_ and written_ record how far a
 * replacement has come, and abandon(), which the destructor and the failure paths call, reads them
 * to decide what to close and remove. Errors travel as errno values, so they are picked up before
 * any cleanup can change them.
 */
#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "core/leftovers.hpp"

namespace ks_core::file_io {

namespace fs = std::filesystem;

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // Interrupted before anything was written: the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for callers that build their
            // error from it.
            if (n == 0) errno = EIO;
            return false;
        }
        // After a short write only the rest is sent: if 4096 of 10000 bytes were taken, 5904
        // remain.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool no_space(const std::error_code& error) {
    // The numbers compared below are errno values and mean something else in any other category.
    if (error.category() != std::system_category() && error.category() != std::generic_category())
        return false;
    return error.value() == ENOSPC || error.value() == EDQUOT || error.value() == EFBIG;
}

void sync_folder(const fs::path& file) {
    fs::path dir = file.parent_path();
    // A bare name such as "a.txt" has no parent path, and opening an empty path would fail.
    if (dir.empty()) dir = ".";
    if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace {

std::error_code os_error(int err) { return {err, std::generic_category()}; }

// O_EXCL makes the open fail if anything, even a symbolic link, has the name, so the descriptor
// always belongs to a file made by this call.
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int UNIQUE_NAME_TRIES = 100;

// Puts `from` in place as `to` unless something already has that name.
bool move_into_free_name(const fs::path& from, const fs::path& to) {
    // The kernel checks the name and renames in one step, so no other process can take the name in
    // between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot rename without replacing: a second link
    // fails just the same when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

std::expected<PendingFile, std::error_code> PendingFile::create(const fs::path& target,
                                                                ReplaceOptions options) {
    // A path that is empty or ends in a slash names no file.
    if (!target.has_filename()) return std::unexpected(os_error(EISDIR));
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const mode_t mode = options.mode.value_or(0666);
    PendingFile file;
    if (!options.temp_name.empty()) {
        file.temp_ = folder / options.temp_name;
        // What an earlier run left must go first, as the exclusive open would refuse the name;
        // finding nothing there is fine.
        if (!options.temp_must_be_free && ::unlink(file.temp_.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(os_error(errno));
        if (options.note) options.note->will_make(file.temp_);
        file.fd_ = ::open(file.temp_.c_str(), CREATE_FLAGS, mode);
    } else {
        std::random_device random;
        // For "a.txt" and the random value 0x1f the name is ".a.txt.0000001f.tmp". A name already
        // taken leads to another try, up to 100 in all, while any other error ends the loop at
        // once.
        for (int attempt = 0; file.fd_ < 0; ++attempt) {
            file.temp_ = folder / fmt::format(".{}.{:08x}.tmp", target.filename().native(), random());
            if (options.note) options.note->will_make(file.temp_);
            file.fd_ = ::open(file.temp_.c_str(), CREATE_FLAGS, mode);
            if (file.fd_ < 0 && (errno != EEXIST || attempt + 1 >= UNIQUE_NAME_TRIES)) break;
        }
    }
    // open_ is still false here, so the destructor does not unlink a file that someone else has
    // under this name.
    if (file.fd_ < 0) return std::unexpected(os_error(errno));
    file.target_ = target;
    file.options_ = std::move(options);
    file.open_ = true;
    if (file.options_.note) file.options_.note->made(file.temp_, file.fd_);
    // The umask narrows the creation mode; an exact mode is set afterwards.
    if (file.options_.mode && ::fchmod(file.fd_, mode) != 0) {
        const int err = errno;
        file.abandon();
        return std::unexpected(os_error(err));
    }
    return file;
}

// The source is left with no descriptor and open_ false, so its destructor neither closes nor
// removes what now belongs to this object.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      options_(std::move(other.options_)),
      fd_(std::exchange(other.fd_, -1)),
      open_(std::exchange(other.open_, false)),
      written_(other.written_) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    // Abandoning comes first so the replacement held so far is not leaked; on self-assignment it
    // would destroy the very file being moved.
    if (this != &other) {
        abandon();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        options_ = std::move(other.options_);
        fd_ = std::exchange(other.fd_, -1);
        open_ = std::exchange(other.open_, false);
        written_ = other.written_;
    }
    return *this;
}

PendingFile::~PendingFile() { abandon(); }

void PendingFile::abandon() noexcept {
    // Both flags are cleared as they are read, so a second call does nothing.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (std::exchange(open_, false) && !(options_.keep_written_temp && written_)) ::unlink(temp_.c_str());
}

Done PendingFile::write(std::string_view bytes) {
    if (fd_ < 0) return std::unexpected(os_error(EBADF));
    if (!write_all(fd_, bytes)) return std::unexpected(os_error(errno));
    return {};
}

Done PendingFile::commit() {
    if (fd_ < 0 || !open_) return std::unexpected(os_error(EBADF));
    // The errno value arrives as an argument, read before abandon() closes and unlinks.
    auto fail = [this](int err) -> Done {
        abandon();
        return std::unexpected(os_error(err));
    };
    if (const auto& owner = options_.final_ownership) {
        struct stat now {};
        if (::fstat(fd_, &now) != 0) return fail(errno);
        if ((now.st_uid != owner->uid || now.st_gid != owner->gid) &&
            ::fchown(fd_, owner->uid, owner->gid) != 0)
            return fail(errno);
        // Set after the owner, because changing the owner can clear the set-user-ID and
        // set-group-ID bits. The mask drops the file type: 0100644 becomes 0644.
        if (::fchmod(fd_, owner->mode & 07777) != 0) return fail(errno);
    }
    if (leftovers::Note* note = options_.note) {
        if (options_.finishes_job)
            note->finishes(target_, fd_);
        else
            note->will_stand(target_, fd_);
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (::fsync(fd_) != 0) return fail(errno);
    // close() can still report a write error, so it is checked before the target is touched. fd_
    // is cleared first so that fail() does not close it twice.
    if (::close(std::exchange(fd_, -1)) != 0) return fail(errno);
    // Set before the move, so that abandon() can keep the finished temporary file if only the move
    // fails.
    written_ = true;
    const bool placed = options_.keep_existing ? move_into_free_name(temp_, target_)
                                               : ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!placed) return fail(errno);
    // The temporary name is gone now, and the destructor must not unlink it.
    open_ = false;
    sync_folder(target_);
    return {};
}

std::expected<fs::path, std::error_code> link_target(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;  // a new file, or a link that leads nowhere yet
            return std::unexpected(os_error(errno));
        }
        if (!S_ISLNK(st.st_mode)) return at;
        // Forty links have been followed by now, and this is one more.
        if (hops == 40) return std::unexpected(os_error(ELOOP));
        // One byte more than the link's reported length, so that a full buffer shows the link grew
        // in the meantime: a 12-byte link gets 13 bytes, and reading 13 is refused. Some links
        // report a length of 0, for which 255 is assumed.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(os_error(errno));
        if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(os_error(ENAMETOOLONG));
        target.resize(static_cast<std::size_t>(n));
        const fs::path next(std::move(target));
        // A link "/a/b" to "../c" becomes "/a/../c"; the ".." is left for the system to resolve.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
}

Done replace_file(const fs::path& target, std::string_view bytes, const ReplaceOptions& options) {
    auto file = PendingFile::create(target, options);
    if (!file) return std::unexpected(file.error());
    // Returning early destroys the PendingFile, which abandons the replacement.
    if (auto written = file->write(bytes); !written) return written;
    return file->commit();
}

}  // namespace ks_core::file_io
