#pragma once
// The program's place on the Linux desktop, for the current user only: a
// desktop entry that lists it under "Open with" for audio files (its
// MimeType line, gathered by update-desktop-database), and file-manager
// actions that play or add audio files and folders and a "KestrunePlayer
// DJ" submenu that loads a file into a deck or cues it on the headphones.
// Everything lives under $XDG_DATA_HOME; removing takes out exactly the
// files adding wrote, and nothing that belongs to other programs.
//
// Files written (under the data home):
//   applications/kestruneplayer.desktop           the program, "Open with"
//   file-manager/actions/kestruneplayer-*.desktop  actions (FileManager-Actions:
//                                                  Caja, Nautilus through
//                                                  filemanager-actions)
//   kio/servicemenus/kestruneplayer*.desktop       the same for Dolphin
//
// The commands start the program with the files and a switch; a running
// copy receives them over the single-instance socket.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace kestruneplayer::shell {

// One change to the desktop files.
struct WriteFile {
    std::filesystem::path path;
    std::string content;
    mode_t mode = 0644;
    bool operator==(const WriteFile&) const = default;
};
struct RemoveFile {
    std::filesystem::path path;
    bool operator==(const RemoveFile&) const = default;
};
using DesktopOp = std::variant<WriteFile, RemoveFile>;

// The change that failed.
struct DesktopError {
    std::filesystem::path path;
    std::error_code error;
    std::string display() const;
};

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; none
// without either.
std::optional<std::filesystem::path> xdg_data_home();

// The changes that add the program at `exe` under `data_home`: every file
// of the list above, written whole. None when `exe` is not an absolute path
// that a desktop entry can hold (UTF-8, no control characters, no "%").
// Menu texts are in the language active now.
std::optional<std::vector<DesktopOp>> register_ops(const std::filesystem::path& data_home,
                                                   const std::filesystem::path& exe);

// The changes that remove every file register_ops writes.
std::vector<DesktopOp> remove_ops(const std::filesystem::path& data_home);

// Carries the changes out in order (folders made as needed; a file to remove
// that is not there counts as removed); the first failure stops the list
// and is returned, what ran before stays. After a whole list,
// update-desktop-database refreshes the applications folder's MIME cache
// when it is installed.
std::expected<void, DesktopError> apply_desktop_ops(std::span<const DesktopOp> ops,
                                                    const std::filesystem::path& data_home);

// What the desktop entry says now.
struct RegistrationState {
    // The program the entry starts: the quoted first word of its command;
    // none without an entry or with a command that does not start so.
    std::optional<std::filesystem::path> registered;
    // That program is `running_exe` (compared exactly).
    bool this_program = false;
    bool operator==(const RegistrationState&) const = default;
};
RegistrationState registration_state(const std::filesystem::path& data_home,
                                     const std::optional<std::filesystem::path>& running_exe);

// The notice after an add or a remove: its text, and whether it is an error.
struct RegistrationNotice {
    std::string text;
    bool error = false;
};
RegistrationNotice add_notice(const std::expected<void, DesktopError>& result);
RegistrationNotice remove_notice(const std::expected<void, DesktopError>& result);

// The file types the program can be made to open on a double-click, in
// order (mp3, flac, wav, aiff, m4a, ogg), each with its MIME types.
struct DoubleClickType {
    std::string_view extension;  // with its dot
    std::span<const std::string_view> mime_types;
};
std::span<const DoubleClickType> double_click_types();
// Makes the program's desktop entry the user's choice for the types of
// `type` with xdg-mime (it writes the user's mimeapps.list): the notice to
// show. Waits for xdg-mime: not on the UI thread.
RegistrationNotice open_on_double_click(const DoubleClickType& type);

// The running program's path (/proc/self/exe), when it can be read.
std::optional<std::filesystem::path> running_executable();

}  // namespace kestruneplayer::shell
