/*
 * Carries shared files both ways: opens a file for the host to send, and asks for, collects and
 * saves files the station offers. A download starts with ask_for_share(), which records the
 * request; take_file_part() accepts parts only for recorded requests and hands back the finished
 * file, which save_download() writes on a thread of its own. The chat's `asked`, `asked_at` and
 * `downloads` are keyed by share id and must be kept in step, which expire_share_requests() and
 * apply_shares() do when parts stop coming or the list changes.
 */
#include "app/chat/shares.hpp"

#include "app/chat/chat_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "library/stems/stem_set.hpp"
#include "platform/process/children.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"
#include "stream/host/host.hpp"
#include "stream/host/shared_file.hpp"

namespace kestruneplayer::chat {

namespace {

namespace fs = std::filesystem;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::chat">();
}

// The pointer leads into chat.shares and is good only until apply_shares() replaces the list.
const Share* listed(const Chat& chat, std::uint32_t id) {
    for (const Share& s : chat.shares)
        if (s.id == id) return &s;
    return nullptr;
}

// Repeats until nothing changes, because removing dots can uncover space and the other way round:
// ". .song. ." becomes " .song. " in the first round and "song" in the second.
std::string_view trim_dots_and_space(std::string_view text) {
    for (;;) {
        const std::string_view before = text;
        text = ks_core::trim_white_space(text);
        while (!text.empty() && text.front() == '.') text.remove_prefix(1);
        while (!text.empty() && text.back() == '.') text.remove_suffix(1);
        if (text == before) return text;
    }
}

// The number goes before the last dot: "song.mp3" with 2 gives "song (2).mp3", and a name without
// a dot gets it at the end. 1 leaves the name as it is.
std::string numbered(std::string_view name, unsigned n) {
    if (n == 1) return std::string(name);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return fmt::format("{} ({})", name, n);
    return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

// lstat looks at the link itself, so a link pointing nowhere also counts as a name in use.
bool exists_at(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Rounded up, and at least 1: an empty file still travels as one part, which is what lets the
// receiver finish it.
std::uint32_t parts_of(std::uint64_t size) {
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (size + FILE_PART_BYTES - 1) / FILE_PART_BYTES));
}

void send_share(const fs::path& path, const std::shared_ptr<ks_stream::host::Host>& host,
                std::uint64_t person, std::uint32_t share_id) {
    // Opened here, read a part at a time by the host as the parts go out.
    auto file = ks_stream::host::open_shared_file(path, MAX_SHARED_BYTES);
    if (!file) {
        if (file.error() == std::errc::file_too_large)
            log().warn("{}: too big to share", ks_core::path_text(path));
        else
            log().warn("{}: {}", ks_core::path_text(path), file.error().message());
        return;
    }
    // Comes after the opening, so a file that can't be shared is logged even when no host is
    // there.
    if (!host) return;
    host->send(ks_stream::host::command::SendFile{person, std::move(*file), share_id});
}

// Returns the message for the caller to send, and records the request at once, so a second click
// on the same share gives none.
std::optional<std::string> ask_for_share(Chat& chat, std::uint32_t id) {
    if (!listed(chat, id) || chat.asked.count(id)) return std::nullopt;
    // `asked` keeps an id until its file is complete or given up, so requests still waiting and
    // downloads under way share this limit.
    if (chat.asked.size() >= MAX_DOWNLOADS) return std::nullopt;
    chat.asked.insert(id);
    chat.asked_at[id] = chat.clock->now();
    return ks_stream::chat::encode_up(ks_stream::chat::up::Get{id});
}

void expire_share_requests(Chat& chat) {
    const auto now = chat.clock->now();
    // A download whose parts stopped coming is dropped with its request.
    for (auto it = chat.downloads.begin(); it != chat.downloads.end();) {
        const auto last = it->second.last_part;
        // A clock reading before the last part counts as no time passed, not as a stall.
        if (now >= last && now - last >= SHARE_PARTS_STALL) {
            chat.asked.erase(it->first);
            chat.asked_at.erase(it->first);
            it = chat.downloads.erase(it);
        } else {
            ++it;
        }
    }
    // Requests that have no download. Those with one were judged above by their last part, however
    // long ago they were made.
    for (auto it = chat.asked_at.begin(); it != chat.asked_at.end();) {
        const bool answered = chat.downloads.count(it->first) > 0;
        if (!answered && now >= it->second && now - it->second >= SHARE_REQUEST_EXPIRES) {
            chat.asked.erase(it->first);
            it = chat.asked_at.erase(it);
        } else {
            ++it;
        }
    }
}

void apply_shares(Chat& chat, std::vector<Share> list) {
    for (Share& s : list) s.name = ks_stream::chat::clean_name(s.name, ks_stream::host::MAX_SHARE_NAME_CHARS);
    // Replaced before the clean-up, since listed() looks in chat.shares. What the station no
    // longer offers then loses its download and its request.
    chat.shares = std::move(list);
    std::erase_if(chat.fetched, [&](const auto& f) { return !listed(chat, f.first); });
    std::erase_if(chat.downloads, [&](const auto& d) { return !listed(chat, d.first); });
    std::erase_if(chat.asked, [&](std::uint32_t id) { return !listed(chat, id); });
    // Follows `asked`, so it has to come after that set was trimmed.
    std::erase_if(chat.asked_at, [&](const auto& a) { return !chat.asked.count(a.first); });
}

// Gives the file with its last part and none before that. Parts must come in order from 0; a part
// out of order or of the wrong size throws away what was collected.
std::optional<FinishedFile> take_file_part(Chat& chat, const ks_stream::chat::down::File& part) {
    if (part.parts < 1 || part.parts > MAX_FILE_PARTS || part.part >= part.parts) return std::nullopt;
    // Only what this user asked for and the station lists, in the parts
    // its size needs.
    const Share* share = listed(chat, part.id);
    // The size limit is tested before parts_of(), whose result is cut to 32 bits and would mislead
    // for a huge stated size.
    if (!share || !chat.asked.count(part.id) || share->size > MAX_SHARED_BYTES ||
        parts_of(share->size) != part.parts)
        return std::nullopt;
    auto bytes = ks_stream::base64_decode(part.data);
    if (!bytes) return std::nullopt;
    auto it = chat.downloads.find(part.id);
    // Whichever part comes first creates the entry with `next` at 0, so the check below removes it
    // again unless that was part 0.
    if (it == chat.downloads.end()) it = chat.downloads.emplace(part.id, Download{{}, 0, part.parts}).first;
    Download& d = it->second;
    // The total may not pass the listed size, and each part but the last must be full. This bounds
    // the memory a download can take by the size the share states.
    const bool fits = d.bytes.size() + bytes->size() <= share->size &&
                      (part.part + 1 == part.parts || bytes->size() == FILE_PART_BYTES);
    if (part.part != d.next || part.parts != d.parts || !fits) {
        // The request itself stays recorded, so its slot is freed later by expire_share_requests()
        // or by a list without the share.
        chat.downloads.erase(it);
        return std::nullopt;
    }
    d.bytes.insert(d.bytes.end(), bytes->begin(), bytes->end());
    d.last_part = chat.clock->now();
    ++d.next;
    if (d.next < d.parts) return std::nullopt;
    // Built before the erase below, which destroys the download that `d` refers to.
    FinishedFile done{share->name, std::move(d.bytes), part.id};
    const bool whole = done.bytes.size() == share->size;
    chat.downloads.erase(it);
    chat.asked.erase(part.id);
    chat.asked_at.erase(part.id);
    // The last part was too short for the listed size. The request has ended all the same, so the
    // share can be asked for again.
    if (!whole) return std::nullopt;
    return done;
}

// Turns a name chosen by someone else into a single file name: the part after the last slash or
// backslash, without dots or space at its ends. From "../../.profile" the name ".profile" is left
// and loses its dot, so no hidden file results.
std::string download_file_name(std::string_view display_name) {
    // Without bidirectional controls: an override in a name can dress a
    // program as music ("song", U+202E, "3pm.exe" shows as "songexe.mp3").
    const std::string cleaned = ks_stream::chat::drop_bidi_controls(display_name);
    std::string_view last = cleaned;
    if (const std::size_t slash = last.find_last_of("/\\"); slash != std::string_view::npos)
        last = last.substr(slash + 1);
    last = trim_dots_and_space(last);
    if (last.empty()) return "download";
    std::string name = ks_library::stems::file_name_from_title(last);
    // The conversion may change the ends of the name, so they are trimmed and the result tested
    // once more.
    name = std::string(trim_dots_and_space(name));
    if (name.empty() || name == "." || name == "..") return "download";
    return name;
}

// Asks `program` for the folder and falls back to the temporary one when it fails, takes over two
// seconds or names something that isn't an absolute, existing folder. It can block that long, so
// it belongs on a worker thread.
fs::path downloads_folder(const std::string& program) {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    const auto run = ks_platform::process::run_capturing({program, "DOWNLOAD"}, std::chrono::seconds(2));
    if (!run || run->status != 0) return temp;
    std::string_view text = run->output;
    if (text.ends_with('\n')) text.remove_suffix(1);
    const fs::path folder{std::string(text)};
    if (!folder.is_absolute() || !fs::is_directory(folder, ec)) return temp;
    // The home folder itself isn't accepted. equivalent() compares what the paths lead to, so a
    // link to home is caught too.
    if (const char* home = std::getenv("HOME"); home && *home && fs::equivalent(folder, home, ec))
        return temp;
    return folder;
}

// Writes under a ".part" name and renames when complete, so the final name never shows half a
// file. Taken names are passed over by numbering, up to 9999.
std::expected<fs::path, std::error_code> save_new_file(const fs::path& folder, std::string_view name,
                                                       std::span<const std::uint8_t> bytes) {
    for (unsigned n = 1; n < 10000; ++n) {
        const fs::path target = folder / numbered(name, n);
        if (exists_at(target)) continue;
        fs::path part = target;
        part += ".part";
        // O_EXCL refuses a name that exists, links included. A ".part" left there or being written
        // by another save therefore isn't touched, and the next number is tried.
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        // Synced before the rename, so that after a crash the final name doesn't stand for data
        // that never reached the disk.
        const bool written =
            ks_core::file_io::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) &&
            ::fsync(fd) == 0;
        // Kept now, since close() and unlink() may overwrite errno.
        const int write_errno = errno;
        ::close(fd);
        if (!written) {
            ::unlink(part.c_str());
            return std::unexpected(std::error_code(write_errno, std::generic_category()));
        }
        // Never over a file that appeared meanwhile.
        for (unsigned m = n; m < 10000; ++m) {
            // The part file keeps its name while the target's number rises: if "song.mp3" has
            // appeared since the check, "song.mp3.part" becomes "song (2).mp3".
            const fs::path final_path = folder / numbered(name, m);
            if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
                ks_core::file_io::sync_folder(final_path);
                return final_path;
            }
            if (errno != EEXIST) break;
        }
        const int rename_errno = errno;
        ::unlink(part.c_str());
        return std::unexpected(std::error_code(rename_errno, std::generic_category()));
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// The thread owns the file and reports through a copy of the chat's sender, so it never touches
// the chat, which may be closed before the save ends.
void save_download(Chat& chat, FinishedFile file, const app::TaskPort& tasks,
                   std::function<fs::path()> folder) {
    auto notes = chat.notes_to_file;
    auto body = [file = std::move(file), folder = std::move(folder), notes, wake = tasks.wake]() mutable {
        // Looked up on the thread because downloads_folder() runs a program and waits for it.
        const fs::path where = folder ? folder() : downloads_folder();
        const std::string name = download_file_name(file.display_name);
        auto saved = save_new_file(where, name, file.bytes);
        if (saved) {
            // The name written, which a file already there may have numbered.
            std::string written = ks_core::path_text(saved->filename());
            // The share's id goes along with the name written, tying the saved file to its entry
            // in the list; a failure sends none.
            notes.send({ks_core::text::tr("Downloaded {file} into {folder}.",
                                          {{"file", written},
                                           {"folder", ks_core::path_text(saved->parent_path())}}),
                        std::pair(file.share_id, written)});
        } else {
            notes.send(
                {ks_core::text::tr("{file} couldn't be saved: {why}",
                                   {{"file", file.display_name}, {"why", saved.error().message()}}),
                 std::nullopt});
        }
        // After the note is sent, so the frame this asks for can already find it.
        if (wake) wake();
    };
    // Still on the caller's thread, so the chat is written to directly. The file went into the
    // task, its name with it, hence the plain word in the text.
    if (!app::spawn_task(tasks, "ks-chat-save", std::move(body)))
        chat.add_message(std::nullopt, ks_core::text::tr("{file} couldn't be saved: {why}",
                                                         {{"file", "download"}, {"why", "no thread"}}));
}

}  // namespace kestruneplayer::chat
