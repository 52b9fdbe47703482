#pragma once
// The read journal: the files being read right now by the readers that run
// in the program's own process (TagLib for tags and covers, FFmpeg for
// analysis and waveforms), noted before each read and cleared after it, so
// that a reader's crash costs one file and not the program. A start that
// finds a note of the run before it that a crash marked (the crash guard
// marks the notes of the thread that faulted) leaves the file out: no reader
// opens it again until the person asks for it. A note without that mark is
// a stop no reader caused (a kill, a power cut): the file is read again, and
// only when that run too stops in the same read is it left out.
//
// The notes live in "reading.journal" in the data folder, one slot per read
// under way, mapped shared into memory: a note is a copy into the mapping,
// with no system call, and a page of a shared mapping is the page cache
// itself, so what was stored in it before the read began is there for the
// next start whatever becomes of the process. (An operating system that
// stops loses the notes not yet written to disk; the files are then read
// again.) The files left out are listed in "reading-left-out" beside it,
// those read again after a stop in "reading-again".
//
// Without an open journal (tools, most tests) every read goes ahead unnoted.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::read_journal {

// The reason a file left out is not read, in English (translate it to show it).
// i18n: "Reading this file stopped the program; it is left out"
inline constexpr std::string_view LEFT_OUT = "Reading this file stopped the program; it is left out";

// Opens (or makes) the journal in `folder` for this process, takes the notes
// an earlier run left there, adds the files that stopped it to the files left
// out and returns them, in the order of their slots (the files of a stop no
// reader caused are read again, and not returned). A journal that cannot be made
// is an error with the system's reason: reads then go ahead unnoted.
std::expected<std::vector<std::filesystem::path>, std::string> open(const std::filesystem::path& folder);

// Clears every note and lets the journal go: a run that ends well. A read
// still under way (a thread left running) is no longer noted.
void close();

// Whether the file is among those left out.
bool left_out(const std::filesystem::path& file);

// Every file left out.
std::vector<std::filesystem::path> files_left_out();

// The person asks for the file again: it is read from now on. False when the
// list of files left out could not be written (the file stays left out at the
// next start then, but is read in this run).
bool take_back(const std::filesystem::path& file);

// Called by the fatal-signal handler, on the thread that crashed: its notes
// are marked as those of the reads that stopped the program, so that the
// next start leaves out these files and not the ones other threads were
// reading at the time. Async-signal-safe.
void mark_crash_of_this_thread() noexcept;

// One read, noted for as long as the value lives. Made on the reading thread
// right before the read; `refused()` when the file is left out, and then it
// must not be read.
class Note {
public:
    explicit Note(const std::filesystem::path& file) noexcept;
    ~Note();
    Note(const Note&) = delete;
    Note& operator=(const Note&) = delete;

    bool refused() const { return refused_; }

private:
    void* journal_ = nullptr;
    int slot_ = -1;
    bool refused_ = false;
};

}  // namespace ks_core::read_journal
