#pragma once
// Showing a file in the desktop's file manager and opening web links.
//
// Neither ever goes through a shell: the file manager is asked over D-Bus
// with a file:// URI, and xdg-open, when it is used, gets the path or the
// address as one argument of its own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dbus/file_manager.hpp"

namespace kestruneplayer {

using ks_platform::dbus::file_uri;

// How reveal_path reached the desktop.
enum class RevealRoute {
    FileManager,  // the file manager shows the folder with the item selected
    XdgOpen,      // xdg-open opens the folder that holds the item
    Failed,       // neither could be started
};

// Asks the file manager (org.freedesktop.FileManager1.ShowItems) to show the
// item in its folder; without one on the session bus, starts xdg-open with
// the item's folder (Failed when it ends with an error). Waits for the bus's
// answer and a few seconds for xdg-open, never for the programs it starts:
// one still running then is left to run.
RevealRoute reveal_path(const std::filesystem::path& path);

// The notice shown when no file manager answered for `path`.
std::string no_file_manager_text(const std::filesystem::path& path);

// reveal_path on a short-lived thread "ks-reveal", so that the caller never
// waits for the bus; when no file manager answered, `failed` is called on
// that thread with the notice to show (on the caller's when no thread starts).
void reveal_in_explorer(std::string_view path, std::function<void(std::string)> failed = {});

// At exit: waits at most `limit` for the reveals still asking the bus;
// false when one is left running.
bool close_reveals(std::chrono::milliseconds limit);

}  // namespace kestruneplayer

namespace kestruneplayer::shell {

// True for a plain https address: longer than 7 bytes, starting with
// "https://" exactly, without white space or control characters anywhere.
bool opens_as_link(std::string_view address);

// Opens a plain https address in the user's browser (xdg-open); anything
// else is refused. Refusals and failures go to the log only.
void open_link(std::string_view address);

}  // namespace kestruneplayer::shell
