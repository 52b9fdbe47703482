#pragma once
// Writing files: whole buffers to a descriptor, and the one way every module
// replaces a file so that a crash or a failed write leaves either the old
// file or the new one, never a part of it.
//
// A replacement is written to a temporary file created exclusively beside
// the target, flushed to disk, closed and renamed over the target; then the
// folder is flushed. On any failure the temporary file is removed and the
// target is left as it was. replace_file() does this for bytes in memory;
// PendingFile is the same replacement in steps, for files written in pieces
// or by another library through the temporary file's path.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ks_core::leftovers {
class Note;
}

namespace ks_core::file_io {

// Writes all of `bytes` to `fd`, retrying short writes and interruptions.
// False with errno set when a write fails.
bool write_all(int fd, std::string_view bytes);

// Whether a write failed for want of room: the disk, or the user's share of
// it, is full (ENOSPC, EDQUOT), or the file may grow no further (EFBIG).
bool no_space(const std::error_code& error);

// Flushes the folder holding `file`, so that a file just created or renamed
// there survives a crash. Failures are ignored: the data itself is already
// on disk.
void sync_folder(const std::filesystem::path& file);

// Owner, group and permission bits.
struct Ownership {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

struct ReplaceOptions {
    // The temporary file's name in the target's folder. Empty: a new unique
    // name (".<target's name>.<random>.tmp"). Given: that fixed name, for
    // files whose temporary name is known to others; what an earlier run left
    // under it is removed first.
    std::string temp_name;
    // The temporary file's permission bits, set exactly; none: 0666 less the
    // umask.
    std::optional<mode_t> mode;
    // Owner, group and permission bits the file takes on just before it is
    // put in place (a rewritten file keeps those of the file it replaces).
    std::optional<Ownership> final_ownership;
    // Never replaces an existing file: the new one is put in place only when
    // nothing has the target's name, else the commit fails with EEXIST.
    bool keep_existing = false;
    // With a fixed temp_name: the name belongs to whoever created it first.
    // A file already under it (another writer's unfinished file) fails the
    // creation with EEXIST instead of being removed.
    bool temp_must_be_free = false;
    // When the whole file was written and flushed but could not be put in
    // place, the temporary file stays where it is (a later run under the same
    // fixed name replaces it) instead of being removed. A failed write or
    // flush (a full disk) always removes it: no empty or partial temporary
    // file stays behind.
    bool keep_written_temp = false;
    // The note of the job the file belongs to, when it is written outside
    // the data folder (leftovers.hpp): the temporary file is noted when it is
    // made, and the file put in place just before it is, as one more of the
    // job's files or, with `finishes_job`, as the one whose presence says the
    // job finished. Not owned; it outlives the file.
    leftovers::Note* note = nullptr;
    bool finishes_job = false;
};

using Done = std::expected<void, std::error_code>;

// A replacement in progress: the temporary file, open for writing.
// Destroying it before commit() succeeded abandons it.
class PendingFile {
  public:
    static std::expected<PendingFile, std::error_code> create(const std::filesystem::path& target,
                                                              ReplaceOptions options = {});

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // The temporary file's descriptor (write-only), for writers that place
    // their bytes themselves; -1 once committed or abandoned.
    int fd() const noexcept { return fd_; }
    // The temporary file, for libraries that open files by name.
    const std::filesystem::path& temp_path() const noexcept { return temp_; }
    const std::filesystem::path& target() const noexcept { return target_; }

    // Appends `bytes` at the descriptor's position.
    Done write(std::string_view bytes);
    // Flushes, closes and puts the file in place, then flushes the folder.
    // On failure the replacement is abandoned.
    Done commit();
    // Closes and removes the temporary file (unless the options keep it).
    void abandon() noexcept;

  private:
    PendingFile() = default;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    ReplaceOptions options_;
    int fd_ = -1;
    bool open_ = false;     // the temporary file is ours to commit or remove
    bool written_ = false;  // written whole and flushed
};

// The file that `path` leads to: symbolic links are followed, each relative
// to the folder of the link, until a name that is not a link (which need not
// exist). Writing there replaces the file a link points to and keeps the
// link. ELOOP after 40 links.
std::expected<std::filesystem::path, std::error_code> link_target(const std::filesystem::path& path);

// Replaces `target` with a file holding `bytes`.
Done replace_file(const std::filesystem::path& target, std::string_view bytes,
                  const ReplaceOptions& options = {});

}  // namespace ks_core::file_io
