#pragma once
// The station's chat identity and settings: its own pictures from the
// avatars folder (read and encoded on "ks-chat-avatars"), the host's name
// and picture, the settings handed to the stream host, the shared files,
// pictures the user shares, and joining another station's chat as a guest.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/chat/chat_side.hpp"

namespace kestruneplayer::chat {

inline constexpr std::size_t MAX_STATION_PICTURES = 64;
inline constexpr std::uint64_t MAX_STATION_PICTURE_FILE = 20'971'520;
inline constexpr std::size_t MAX_STATION_PICTURE_CHARS = 12000;
inline constexpr std::size_t MAX_TRANSPARENT_PNG = 8999;
inline constexpr auto STATION_PICTURES_RESCAN = std::chrono::seconds(5);

// One picture as the station sends it (Base64 of a square PNG or JPEG of
// 96, 80, 64 or 48 pixels) and as it is shown here; none when it can't be
// made small enough or doesn't decode.
std::optional<std::pair<std::string, pictures::Rgba>> encode_station_picture(
    std::span<const std::uint8_t> bytes);
// The pictures of the folder: the first 64 by name, each over 20 MiB or
// that can't be encoded left out; none when the listing equals `previous`.
std::optional<StationPictures> scan_station_pictures(const std::filesystem::path& folder,
                                                     const std::vector<AvatarFile>& previous);

// The station's pictures; a new scan starts in the background when 5 s
// have passed since the last.
const StationPictures& station_pictures(ChatPorts& ports);
// This user's chat name (at most 24 characters, possibly empty) and picture.
std::pair<std::string, std::uint8_t> host_identity(const ChatPorts& ports);
// The station chat hosted here, if any.
Chat* host_chat(ChatSide& side);
// Hands the stream host the chat's settings and writes them into the host
// chat; nothing while the stream host doesn't run.
void push_host_chat(ChatPorts& ports);
// Shares or stops sharing a path, then resends the chat's settings.
void share_file(ChatPorts& ports, const std::filesystem::path& path, bool add);
// Prepares a picture the user shares in the station chat's open
// conversation (to `to` when private).
void start_share_transfer(ChatPorts& ports, pictures::PendingPicture picture, bool is_private,
                          std::uint64_t to);
// Joins a station's chat without its sound; the refusal's sentence.
std::optional<std::string> join_as_guest(ChatPorts& ports, std::string_view text);

}  // namespace kestruneplayer::chat
