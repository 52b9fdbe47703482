/*
 * Exports a playlist as a folder or a zip archive holding copies of its files and an .m3u8 list.
 * `look_at_files` does the disk lookups, and `plan` turns their results into file names, list text
 * and a byte total without touching the disk. `run` then carries out the plan through `run_folder`
 * or `run_zip`. Both report through `Progress`, which also tells them when to stop, and on failure
 * both clean up what they had begun. The names fixed in the plan are used unchanged for the
 * copies, so list and files agree.
 */
#include "library/files/compile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "core/file_io.hpp"
#include "core/leftovers.hpp"
#include "core/shared_file.hpp"
#include "core/text.hpp"
#include "library/files/file_text.hpp"
#include "library/files/zip.hpp"
#include "library/utf8.hpp"

namespace ks_library::compile {

namespace fs = std::filesystem;
namespace ft = ks_library::file_text;

std::string ExportError::display() const {
    if (kind == Kind::Cancelled) return std::string(ks_core::text::translate("cancelled"));
    return ks_core::text::tr("file error: {why}", {{"why", io.text}});
}

namespace {

// In `copy_file` this is also the step between progress updates and cancellation checks.
constexpr std::size_t CHUNK = 1 << 20;
constexpr auto SOURCE_OPEN_LIMIT = std::chrono::milliseconds(2000);
constexpr auto REPAINT_EVERY = std::chrono::milliseconds(100);

}  // namespace

// Works byte by byte, which is sound for UTF-8 because the ASCII bytes replaced here never occur
// inside a longer sequence. "AC/DC: Live." becomes "AC_DC_ Live". The result can be empty, as for
// "...", so callers supply a fallback.
std::string safe_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // These characters take two bytes in UTF-8. Both are consumed for one underscore, since a
        // second byte left alone would be invalid text.
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080-U+009F
            out.push_back('_');
            ++i;
            continue;
        }
        switch (c) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                out.push_back('_');
                break;
            default:
                out.push_back(c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
        }
    }
    std::string trimmed(ft::trim(out));
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    return trimmed;
}

namespace {

// "stem (n).ext" with the extension split at the last dot (none when the only dot is first).
std::string numbered_variant(std::string_view name, unsigned n) {
    // For n = 2, "song.mp3" gives "song (2).mp3", while ".mp3" gives ".mp3 (2)".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
    return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

// Counts decimal digits: 120 goes to 12, then 1, giving 3. Zero counts as one digit.
std::size_t digits(std::size_t n) {
    std::size_t d = 1;
    while (n >= 10) n /= 10, ++d;
    return d;
}

// Progress, repaint and cancellation after every chunk.
struct Progress {
    ExportJob& job;
    std::chrono::steady_clock::time_point last_repaint{};
    // Makes the first chunk repaint at once, whatever the clock says.
    bool first = true;

    // False when the user cancelled.
    bool after_chunk(std::uint64_t bytes) {
        // Relaxed order is enough, as the counter does not announce any other data.
        if (job.progress) job.progress->fetch_add(bytes, std::memory_order_relaxed);
        const auto now = job.clock ? job.clock() : std::chrono::steady_clock::now();
        if (first || now - last_repaint > REPAINT_EVERY) {
            first = false;
            last_repaint = now;
            if (job.repaint) job.repaint();
        }
        // A job without a cancel flag always runs on.
        return !(job.cancel && job.cancel->load(std::memory_order_relaxed));
    }
};

std::expected<ks_core::SharedFile, IoError> open_source(const fs::path& source) {
    auto file = ks_core::open_shared_with_retry(source, SOURCE_OPEN_LIMIT);
    if (!file) return std::unexpected(IoError::from_code(file.error()));
    return std::move(*file);
}

ExportError io_error(IoError e) {
    // Cancellation travels through the copying code as an ordinary `IoError` and is told apart
    // from real failures only here.
    if (e.is_cancelled()) return ExportError{ExportError::Kind::Cancelled, std::move(e)};
    return ExportError{ExportError::Kind::Io, std::move(e)};
}

// Copies one planned file into the export folder under a temporary name,
// put in place under its own name once whole; `created` is set then.
std::expected<void, IoError> copy_file(const PlannedFile& file, const fs::path& target, Progress& progress,
                                       ks_core::leftovers::Note& note, bool& created) {
    // Opened before the temporary file is created, so an unreadable source leaves nothing to clean
    // up.
    auto source = open_source(file.source);
    if (!source) return std::unexpected(source.error());
    ks_core::file_io::ReplaceOptions options;
    options.keep_existing = true;
    options.note = &note;
    auto copy = ks_core::file_io::PendingFile::create(target / file.name, std::move(options));
    if (!copy) return std::unexpected(IoError::from_code(copy.error()));
    std::unique_ptr<char[]> buffer(new char[CHUNK]);
    for (;;) {
        const ssize_t n = ::read(source->fd(), buffer.get(), CHUNK);
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) break;
        if (auto w = copy->write({buffer.get(), static_cast<std::size_t>(n)}); !w)
            return std::unexpected(IoError::from_code(w.error()));
        // Returning here lets go of `copy` without a commit, so the file never appears under its
        // own name.
        if (!progress.after_chunk(static_cast<std::uint64_t>(n))) return std::unexpected(IoError::cancelled());
    }
    if (auto c = copy->commit(); !c) return std::unexpected(IoError::from_code(c.error()));
    // `run_folder` deletes by this flag, so it must stay false until the commit has succeeded.
    created = true;
    return {};
}

// The export folder: every copy, then the playlist, which finishes the job.
// While it runs, a note in the data folder names what it made, so that the
// start after a run killed in its middle removes it.
std::expected<fs::path, ExportError> run_folder(ExportJob& job, const std::string& safe) {
    auto note = ks_core::leftovers::Note::open();
    fs::path target;
    for (unsigned n = 1;; ++n) {
        target = job.destination / (n == 1 ? safe : fmt::format("{} ({})", safe, n));
        // `mkdir` both tests and claims the name in one step, so two exports cannot pick the same
        // folder. A taken "Set" leads to "Set (2)", then "Set (3)"; any other error ends the job.
        if (::mkdir(target.c_str(), 0777) == 0) break;
        if (errno != EEXIST) return std::unexpected(io_error(IoError::from_errno(errno)));
    }
    note.made(target);
    std::vector<fs::path> created;
    auto fail = [&](IoError e) -> std::expected<fs::path, ExportError> {
        // The files go first because `rmdir` removes only an empty folder. `created` is captured
        // by reference, so copies made after this point are covered.
        for (const auto& p : created) ::unlink(p.c_str());
        ::rmdir(target.c_str());
        return std::unexpected(io_error(std::move(e)));
    };
    Progress progress{job};
    for (const auto& file : job.plan.files) {
        bool made = false;
        auto r = copy_file(file, target, progress, note, made);
        if (made) created.push_back(target / file.name);
        if (!r) return fail(std::move(r.error()));
    }
    ks_core::file_io::ReplaceOptions options;
    options.keep_existing = true;
    options.note = &note;
    options.finishes_job = true;
    // The list keeps the plain name even when the folder got a number: "Set (2)" contains
    // "Set.m3u8".
    auto list = ks_core::file_io::PendingFile::create(target / (safe + ".m3u8"), std::move(options));
    if (!list) return fail(IoError::from_code(list.error()));
    if (auto w = list->write(job.plan.m3u8); !w) return fail(IoError::from_code(w.error()));
    if (auto c = list->commit(); !c) return fail(IoError::from_code(c.error()));
    return target;
}

std::expected<fs::path, ExportError> run_zip(ExportJob& job, const std::string& safe) {
    // Names the archive's temporary file while it is written, and the
    // archive as what finishes the job.
    auto note = ks_core::leftovers::Note::open();
    fs::path target;
    std::optional<zip::ZipWriter> writer;
    for (unsigned n = 1;; ++n) {
        target = job.destination / (n == 1 ? safe + ".zip" : fmt::format("{} ({}).zip", safe, n));
        // Creating the archive is itself the test for a free name; only `file_exists` moves on to
        // the next number.
        auto w = zip::ZipWriter::create_new(target, &note);
        if (w) {
            writer.emplace(std::move(*w));
            break;
        }
        if (w.error().code != std::errc::file_exists) return std::unexpected(io_error(std::move(w.error())));
    }
    // The archive is written as "<name>.zip.tmp": a writer let go of before
    // it finished removes that, and the final name never holds a part.
    auto fail = [&](IoError e) -> std::expected<fs::path, ExportError> {
        writer.reset();
        return std::unexpected(io_error(std::move(e)));
    };

    zip::MemorySource list(job.plan.m3u8);
    // The list is added without the hook, so its bytes do not count as progress, just as
    // `total_bytes` leaves them out. Every entry sits under one top folder named `safe`.
    if (auto r = writer->add(fmt::format("{}/{}.m3u8", safe, safe), zip::file_time_now(), job.plan.m3u8.size(), true,
                             list);
        !r)
        return fail(std::move(r.error()));

    Progress progress{job};
    // Turns a false from `after_chunk` into the cancelled error that `io_error` recognises.
    const zip::ChunkHook hook = [&](std::uint64_t bytes) -> std::expected<void, IoError> {
        if (!progress.after_chunk(bytes)) return std::unexpected(IoError::cancelled());
        return {};
    };
    for (const auto& file : job.plan.files) {
        auto source = open_source(file.source);
        if (!source) return fail(std::move(source.error()));
        struct stat st {};
        // Asks the open descriptor, not the path, so size and time belong to the very file being
        // read even if the path is replaced meanwhile.
        if (::fstat(source->fd(), &st) != 0) return fail(IoError::from_errno(errno));
        const std::uint64_t stamp = zip::file_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        zip::FdSource data(source->fd());
        if (auto r = writer->add(fmt::format("{}/{}", safe, file.name), stamp, static_cast<std::uint64_t>(st.st_size),
                                 should_deflate(file.name), data, hook);
            !r)
            return fail(std::move(r.error()));
    }
    // `finish` is called on an rvalue, so the writer is moved out of the optional first. If it
    // fails, the reset in `fail` finds nothing left to do.
    zip::ZipWriter finishing = std::move(*writer);
    writer.reset();
    if (auto r = std::move(finishing).finish(); !r) return fail(std::move(r.error()));
    return target;
}

}  // namespace

std::string safe_file_name(std::string_view text) {
    std::string safe = safe_name(text);
    // Names with nothing usable, such as "...", end up here as "Playlist".
    return safe.empty() ? std::string("Playlist") : safe;
}

fs::path first_free_path(const fs::path& folder, std::string_view stem, std::string_view extension) {
    for (unsigned n = 1;; ++n) {
        const fs::path candidate =
            folder / (n == 1 ? fmt::format("{}{}", stem, extension) : fmt::format("{} ({}){}", stem, n, extension));
        struct stat st {};
        // `lstat` does not follow links, so a dangling symlink still counts as taken. The path is
        // only looked up, not reserved.
        if (::lstat(candidate.c_str(), &st) != 0) return candidate;
    }
}

bool should_deflate(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // Without a dot the whole name is compared, so a file called just "mp3" is stored undeflated
    // as well. Lowering the case makes "MP3" match.
    const std::string ext = ft::ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
    static const std::unordered_set<std::string> compressed = {"wv",  "mp3", "m4a", "aac", "mp4",  "ogg",  "oga", "wma",
                                                               "ape", "jpg", "png", "opus", "flac", "alac", "webm"};
    return !compressed.contains(ext);
}

bool name_taken(const std::unordered_set<std::string>& used, std::string_view candidate) {
    // `used` must hold lower-case names, as `plan` inserts them. "A.mp3" and "a.mp3" thus clash,
    // as they would on a file system that ignores case.
    return used.contains(ft::to_lower(candidate));
}

std::vector<FileFacts> look_at_files(const std::vector<PlaylistFileEntry>& entries) {
    std::vector<FileFacts> out;
    out.reserve(entries.size());
    for (const PlaylistFileEntry& entry : entries) {
        // Added before any check, so that the result has one element per entry at the same index,
        // which `plan` relies on.
        FileFacts& facts = out.emplace_back();
        struct stat st {};
        if (::stat(entry.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        facts.found = true;
        facts.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        std::error_code ec;
        // Resolves symlinks and "..", so that different paths to one file get the same key and
        // `plan` copies it once. If that fails, the path is only tidied as text.
        facts.canonical = fs::canonical(entry.path, ec);
        if (ec) facts.canonical = entry.path.lexically_normal();
    }
    return out;
}

ExportPlan plan(std::string_view playlist_name, const std::vector<PlaylistFileEntry>& entries, bool numbered,
                const std::vector<FileFacts>& facts) {
    ExportPlan out;
    // At least two digits: 5 entries give "01 - ", 120 give "001 - ", so that names sort in
    // playlist order.
    const std::size_t width = std::max<std::size_t>(2, digits(std::max<std::size_t>(1, entries.size())));
    out.m3u8 = "#EXTM3U\r\n#PLAYLIST:" + ft::blank_controls(playlist_name) + "\r\n";
    std::unordered_set<std::string> used;
    std::unordered_map<std::string, std::size_t> planned;  // canonical path -> index in files

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PlaylistFileEntry& entry = entries[i];
        // Missing files are counted but left out of both the copies and the list. Numbers still
        // follow the playlist position, so a missing second entry leaves 01 and 03. An entry
        // beyond the end of `facts` is missing too.
        if (i >= facts.size() || !facts[i].found) {
            ++out.missing;
            continue;
        }
        const FileFacts& file = facts[i];
        std::string name;
        // A file listed twice is copied and counted once; its later rows in the list reuse the
        // first name, number included.
        if (auto found = planned.find(file.canonical.native()); found != planned.end()) {
            name = out.files[found->second].name;
        } else {
            std::string base = safe_name(entry.path.has_filename() ? lossy_utf8(entry.path.filename().native()) : "");
            // A name that is empty after cleaning would leave no usable file name.
            if (base.empty()) base = "track";
            name = numbered ? fmt::format("{:0{}} - {}", i + 1, width, base) : base;
            if (name_taken(used, name)) {
                // Variants are built from the first name, giving "a (2).mp3" and "a (3).mp3"
                // rather than "a (2) (3).mp3".
                const std::string first = name;
                for (unsigned n = 2;; ++n) {
                    name = numbered_variant(first, n);
                    if (!name_taken(used, name)) break;
                }
            }
            used.insert(ft::to_lower(name));
            // The size before the push is the index the new file is about to get.
            planned.emplace(file.canonical.native(), out.files.size());
            out.files.push_back(PlannedFile{entry.path, name});
            out.total_bytes += file.size;
        }
        // Stays -1 when the length is absent or not finite; otherwise it is rounded, so 215.6
        // becomes 216.
        long long seconds = -1;
        if (entry.duration_secs && std::isfinite(*entry.duration_secs)) seconds = std::llround(*entry.duration_secs);
        const std::string display = entry.artist.empty() ? entry.title : entry.artist + " - " + entry.title;
        out.m3u8 += fmt::format("#EXTINF:{},{}\r\n{}\r\n", seconds, ft::blank_controls(display), name);
    }
    return out;
}

ExportPlan plan(std::string_view playlist_name, const std::vector<PlaylistFileEntry>& entries, bool numbered) {
    // Reads the disk for each entry first; the other overload works from facts gathered earlier.
    return plan(playlist_name, entries, numbered, look_at_files(entries));
}

std::expected<fs::path, ExportError> run(ExportJob job) {
    const std::string safe = safe_file_name(job.name);
    std::error_code ec;
    // A destination that already exists is not an error. It has to be there before either kind of
    // export creates its target inside it.
    fs::create_directories(job.destination, ec);
    if (ec) return std::unexpected(io_error(IoError::from_code(ec)));
    return job.zip ? run_zip(job, safe) : run_folder(job, safe);
}

}  // namespace ks_library::compile
