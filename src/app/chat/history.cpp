/*
 * Converts a chat's log to and from its file. Saving turns each entry into its stored form,
 * sealing private texts, and replaces the file as a whole; loading opens them again and leaves out
 * what can't be opened. The chat's `unsaved` mark and `last_saved` time decide whether a save
 * runs, and the mark is cleared only after a successful write.
 */
#include "app/chat/history.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"
#include "core/settings/storage/secret.hpp"
#include "formats/chat_history/history.hpp"

namespace kestruneplayer::chat {

namespace {

namespace fs = std::filesystem;
namespace history = ks_formats::chat_history;
namespace secret = ks_core::settings::secret;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::chat">();
}

// The fields are filled by position, so their order must match history::Entry. Only the text of a
// private entry is sealed; the partner and the time are stored as they are.
std::optional<history::Entry> stored_form(const ChatEntry& e) {
    history::Entry out{e.id, e.at, e.nick, e.avatar, e.text, e.host, e.mine, e.with, e.notice, e.bot};
    if (e.with) {
        auto sealed = secret::seal(e.text);
        // A private text that can't be sealed isn't stored at all.
        if (!sealed) return std::nullopt;
        out.text = std::move(*sealed);
    }
    return out;
}

// The reverse of stored_form. Pictures have no stored form, so that field keeps its default.
std::optional<ChatEntry> restored_form(history::Entry e) {
    ChatEntry out;
    out.id = e.id;
    out.nick = std::move(e.nick);
    out.text = std::move(e.text);
    out.with = std::move(e.with);
    out.at = e.at;
    out.host = e.host;
    out.mine = e.mine;
    out.notice = e.notice;
    out.bot = e.bot;
    out.avatar = e.avatar;
    if (out.with) {
        // Sealed for another user, or damaged: the entry is left out.
        auto opened = secret::open(out.text);
        if (!opened) return std::nullopt;
        out.text = std::move(*opened);
    }
    return out;
}

}  // namespace

fs::path chat_folder(const fs::path& data_dir) { return data_dir / "chat"; }

fs::path history_file(const fs::path& folder, std::string_view key) {
    return folder / history::file_name(key);
}

void save_history(const fs::path& folder, bool allowed, Chat& chat, bool forced) {
    if (!chat.unsaved || !allowed) return;
    const auto now = chat.clock->now();
    // The cast drops fractions: 4.9 seconds count as 4 and still wait, 5.0 save.
    if (!forced &&
        std::chrono::duration_cast<std::chrono::seconds>(now - chat.last_saved) < HISTORY_SAVE_EVERY)
        return;
    // Moved forward before the write, so a failing disk is tried again after the interval and not
    // on every turn.
    chat.last_saved = now;

    std::vector<history::Entry> entries;
    entries.reserve(chat.log.size());
    for (const ChatEntry& e : chat.log) {
        if (e.notice || e.picture) continue;
        if (auto stored = stored_form(e)) entries.push_back(std::move(*stored));
    }
    const fs::path file = history_file(folder, chat.history_key);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Set on every save, so a folder that already existed with wider rights is narrowed too.
    if (!ec) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
        log().warn("chat history {}: {}", file.string(), ec.message());
        return;
    }
    ks_core::file_io::ReplaceOptions options;
    options.mode = 0600;
    options.final_ownership = ks_core::file_io::Ownership{getuid(), getgid(), 0600};
    if (auto done = ks_core::file_io::replace_file(file, history::write_history(entries), options);
        !done) {
        log().warn("chat history {}: {}", file.string(), done.error().message());
        return;
    }
    chat.unsaved = false;
}

std::vector<ChatEntry> load_history(const fs::path& folder, std::string_view key) {
    const fs::path file = history_file(folder, key);
    auto text = ks_core::file_io::read_regular_file(file, history::MAX_FILE_BYTES);
    if (!text) {
        // A missing file is normal for a station heard for the first time and isn't logged.
        if (text.error() != std::errc::no_such_file_or_directory)
            log().warn("chat history {}: {}", file.string(),
                       ks_core::file_io::refusal_text(text.error(), history::MAX_FILE_BYTES));
        return {};
    }
    auto read = history::read_history(*text);
    if (!read) {
        // The suffix is appended, not swapped for the extension, so the full name stays
        // recognisable.
        fs::path aside = file;
        aside += ".bad";
        std::error_code ec;
        fs::rename(file, aside, ec);
        log().warn("chat history {} is damaged ({}): put aside as {}", file.string(), read.error(),
                   ec ? "(could not rename: " + ec.message() + ")" : aside.filename().string());
        return {};
    }
    std::vector<ChatEntry> out;
    out.reserve(read->size());
    for (history::Entry& e : *read)
        if (auto entry = restored_form(std::move(e))) out.push_back(std::move(*entry));
    return out;
}

// The folder can be erased without a chat at hand; a null `station_chat` just ends there.
// Otherwise its log is emptied too, or the next save could write the old entries back.
void clear_history(const fs::path& folder, Chat* station_chat, bool everything) {
    std::error_code ec;
    if (everything) fs::remove_all(folder, ec);
    if (!station_chat) return;
    station_chat->clear_log();
    fs::remove(history_file(folder, station_chat->history_key), ec);
}

}  // namespace kestruneplayer::chat
