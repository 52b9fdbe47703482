#pragma once
// What a job writes outside the data folder (the copies of an export with
// its music, the archive it writes, the tag writer's copy beside a music
// file) is noted in the data folder while the job runs, so that the start
// after a run that was killed in the middle of a job removes what it left.
//
// A note is a small file of its own for each job. It names every file and
// folder the job made by its path, device, inode and (where the file system
// keeps one) birth time, and the file whose presence says the job finished
// (an export's playlist, the archive under its final name, the tagged music
// file put in place). The clean-up removes only what is still that same
// file (a folder only when it is empty), and nothing of a job whose finishing
// file stands in place: it never deletes a file it did not make.

#include <cstddef>
#include <filesystem>
#include <string>

namespace ks_core::leftovers {

// The folder the notes go into, made when the first note is; empty (the
// start, and so in tools and tests that set none): no notes are kept. Set it
// before any job starts.
void set_folder(const std::filesystem::path& folder);
std::filesystem::path folder();

// The note of one job. Ending it (destroying it) removes it: the job has
// finished, or has removed what it made itself. Only a run that dies leaves
// its notes. Every call is best effort: a note that cannot be written keeps
// nothing, and the job goes on.
class Note {
  public:
    Note() = default;
    // A new note in the notes folder; one that keeps nothing when none is set.
    static Note open();

    Note(Note&& other) noexcept;
    Note& operator=(Note&& other) noexcept;
    Note(const Note&) = delete;
    Note& operator=(const Note&) = delete;
    ~Note();

    // The job is about to make a file at `path`: a run killed after the file
    // is made and before made() names it leaves an empty file there, which
    // the clean-up removes when it was made after this line and is still
    // empty.
    void will_make(const std::filesystem::path& path);
    // The job has just made the file or folder at `path`; `fd` is open on it
    // (or -1: it is looked up by its path, not following a link).
    void made(const std::filesystem::path& path, int fd = -1);
    // The file open as `fd` is about to be put in place at `path`, as one more
    // of the job's files...
    void will_stand(const std::filesystem::path& path, int fd);
    // ...or as the file that finishes the job: once it stands there, nothing
    // of the job is removed.
    void finishes(const std::filesystem::path& path, int fd);

    // The note's own file; empty when it keeps nothing.
    const std::filesystem::path& file() const { return file_; }

  private:
    void add(char kind, const std::filesystem::path& path, int fd);
    void end() noexcept;

    std::filesystem::path file_;
    int fd_ = -1;
};

// For tests of a kill between making a file and naming it: called by made()
// before it writes its line. Null (the default): nothing is called.
void set_made_hook(void (*hook)(const std::filesystem::path& path));

struct Cleaned {
    std::size_t notes = 0;     // notes of earlier runs read (and removed)
    std::size_t removed = 0;   // files and folders removed
    std::size_t finished = 0;  // jobs found finished: nothing of them removed
};

// Removes what the notes that earlier runs left in `notes_folder` name (see
// above), deepest first, then those notes; the notes of this run (written
// since set_folder) are left alone. Blocking: for a worker thread at start.
Cleaned clean_up(const std::filesystem::path& notes_folder);

}  // namespace ks_core::leftovers
