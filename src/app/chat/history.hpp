#pragma once
// A chat's history on this computer: one file per station in the data
// folder's "chat" folder, named after the hash of the station's listen link.
// Public messages are stored as they were said; the texts of private
// conversations are sealed under this user's key (the settings' secret
// layer), so the file never holds them in clear. Notes and pictures are
// never stored. Files and the folder are this user's alone (0600, 0700).

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/chat/chat.hpp"

namespace kestruneplayer::chat {

inline constexpr auto HISTORY_SAVE_EVERY = std::chrono::seconds(5);

// The data folder's "chat" folder.
std::filesystem::path chat_folder(const std::filesystem::path& data_dir);
std::filesystem::path history_file(const std::filesystem::path& folder, std::string_view key);

// Writes the chat's file when something saveable changed and, unless
// `forced` (the chat ends), 5 whole seconds have passed since the last
// save; never when `allowed` is false. A failed write is logged and keeps
// the chat's unsaved mark, so the next turn tries again.
void save_history(const std::filesystem::path& folder, bool allowed, Chat& chat, bool forced);

// The saved entries of the chat `key`, oldest first; empty when there is no
// file. A file that doesn't read is put aside as "<name>.bad" (logged), so
// that the next save doesn't overwrite what could still be recovered.
std::vector<ChatEntry> load_history(const std::filesystem::path& folder, std::string_view key);

// Erases the station chat's log and file ("Erase this chat"), and with
// `everything` the whole chat folder first. Failures are ignored.
void clear_history(const std::filesystem::path& folder, Chat* station_chat, bool everything);

}  // namespace kestruneplayer::chat
