#pragma once
// Shared files of the station's chat. The host's side opens a file a
// listener asked for on "ks-share" and hands it to the stream host, which
// reads and sends it a part at a time. The listener's side asks for shares, puts the parts
// together and saves a finished file in the user's Downloads folder on
// "ks-chat-save".
//
// What a station sends is held to what was asked: parts are taken only for
// a share this user asked for that the station lists, their count must
// match the listed size, the bytes must add up to it, and only a few
// downloads run at once. The saved name is one file name made from the
// station's text, written under a new ".part" name (never through a link,
// never over a file) and renamed once whole.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat/chat.hpp"
#include "app/ports/tasks.hpp"
#include "stream/chat/messages.hpp"

namespace ks_stream::host {
class Host;
}

namespace kestruneplayer::chat {

inline constexpr std::uint32_t FILE_PART_BYTES = 11000;
inline constexpr std::uint32_t MAX_FILE_PARTS = 28598;
inline constexpr std::size_t MAX_DOWNLOADS = 3;
inline constexpr auto SHARE_REQUEST_EXPIRES = std::chrono::seconds(60);
// A download that got no part for this long is dropped.
inline constexpr auto SHARE_PARTS_STALL = std::chrono::seconds(60);

// ⌈size / 11,000⌉, at least 1.
std::uint32_t parts_of(std::uint64_t size);

// The host's side: the body of "ks-share" (the file opened, not read).
void send_share(const std::filesystem::path& path, const std::shared_ptr<ks_stream::host::Host>& host,
                std::uint64_t person, std::uint32_t share_id);

// The listener asks for a share: the "get" to send, or none when the
// station doesn't list it, it is asked already, or as many downloads as
// may run at once are under way.
std::optional<std::string> ask_for_share(Chat& chat, std::uint32_t id);
// Requests the station left unanswered for 60 s, and downloads whose parts
// stopped coming 60 s ago, are forgotten, so they can be asked again.
void expire_share_requests(Chat& chat);
// A new list of shares: downloads and requests of shares no longer listed
// are dropped.
void apply_shares(Chat& chat, std::vector<Share> list);

struct FinishedFile {
    std::string display_name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t share_id = 0;
};
// One part of a shared file; the file once it is whole.
std::optional<FinishedFile> take_file_part(Chat& chat, const ks_stream::chat::down::File& part);

// The file name a station's text gives: its last component made a safe
// file name, without bidirectional controls, white space and dots trimmed
// at both ends; "download" when nothing is left.
std::string download_file_name(std::string_view display_name);
// The user's Downloads folder as xdg-user-dir names it (an existing
// folder that isn't the home folder itself), else the temporary folder.
std::filesystem::path downloads_folder(const std::string& program = "xdg-user-dir");
// Writes the bytes as a new file `name` in `folder` ("stem (2).ext" and so
// on when the name is taken); the path written, or the system's error.
std::expected<std::filesystem::path, std::error_code> save_new_file(
    const std::filesystem::path& folder, std::string_view name, std::span<const std::uint8_t> bytes);

// Saves a finished file on "ks-chat-save"; the chat's note says the name
// it was saved under and where, or why it couldn't be saved, and the share
// counts as fetched. `folder` gives the folder to use (tests
// give their own).
void save_download(Chat& chat, FinishedFile file, const app::TaskPort& tasks,
                   std::function<std::filesystem::path()> folder);

}  // namespace kestruneplayer::chat
