#pragma once
// File dialogs: open one or several files, choose a folder, choose where to
// save. A dialog runs on a short-lived thread "ks-file-dialog" while the
// window goes on drawing; the pump hands its answer to the caller's
// continuation on the UI thread. At most one dialog is pending: a request
// made while one is open is dropped.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/channel.hpp"

namespace ks_platform::threads {
class ThreadSet;
}

namespace kestruneplayer::file_dialogs {

enum class DialogKind : std::uint8_t { OpenFile = 0, OpenFiles = 1, PickFolder = 2, SaveFile = 3 };

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
    friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

struct DialogRequest {
    std::string title;
    std::vector<DialogFilter> filters;            // in the order the dialog offers them
    std::optional<std::filesystem::path> directory;  // where it opens; empty counts as none
    std::optional<std::string> file_name;         // proposed by a save dialog
    // The kind of choice ("music-files", "playlists"): a request that names
    // no folder of its own starts where the last choice of its kind was
    // made. Empty: none is kept.
    std::string place;

    // Adds a filter at the end and returns the request, for chaining.
    DialogRequest& filter(std::string name, std::vector<std::string> extensions);
    // The starting folder when there is one that is not empty.
    const std::filesystem::path* start_folder() const;
};

using DialogPaths = std::vector<std::filesystem::path>;

// One way of showing a dialog (the desktop's portal, a helper program, a
// fake in tests). Called on the dialog's thread; waits for the user.
class DialogBackend {
  public:
    virtual ~DialogBackend() = default;
    // The chosen paths (none when the user cancelled or the dialog failed),
    // or nothing when this way of showing dialogs is not available here.
    virtual std::optional<DialogPaths> show(const DialogRequest& request, DialogKind kind) const = 0;
};

// What a dialog thread sends back: the paths, or that no way of showing a
// dialog was available.
struct DialogAnswer {
    DialogPaths paths;
    bool shown = true;
    // Where the dialog started (a folder kept from before that is gone
    // gives the nearest one above it that is there).
    std::optional<std::filesystem::path> started_in;
};

// The library's key of a place's folder: the prefix, then the place.
inline constexpr std::string_view FOLDER_KEY_PREFIX = "dialog.folder.";

// Where the last choice of each kind was made, by the request's place, and
// how a new one is kept for the next runs (may be empty).
struct DialogFolders {
    std::map<std::string, std::filesystem::path, std::less<>> last;
    std::function<void(const std::string& place, const std::filesystem::path& folder)> keep;
};

// The folder a choice was made in: the one that holds the first chosen path
// (a chosen folder's too); none for a path without a folder above it.
std::optional<std::filesystem::path> folder_of_choice(const DialogPaths& chosen);

// `folder` when it is a folder, else the nearest folder above it; none when
// there is none (a relative path, or nothing of it is there). Looks at the
// disk: for the dialog's thread.
std::optional<std::filesystem::path> nearest_folder(const std::filesystem::path& folder);

// What the caller does with the answer, run on the UI thread.
using Continuation = std::function<void(DialogPaths)>;

// How a logic folder asks for a dialog: open_file_dialog over the
// program's dialog ports.
using OpenDialog = std::function<void(DialogRequest request, DialogKind kind, Continuation then)>;

class InAppDialog;

// A dialog that is open: where its answer arrives and what then runs; the
// program's own dialog once no other way could show it.
struct PendingDialog {
    ks_core::Receiver<DialogAnswer> answer;
    Continuation then;
    DialogRequest request;
    DialogKind kind = DialogKind::OpenFile;
    std::shared_ptr<InAppDialog> in_app;
};

// Starts a thread: the thread's body, or the system's error.
using SpawnThread =
    std::function<std::expected<void, std::system_error>(std::string name, std::function<void()> body)>;

// The desktop's dialogs, tried in turn: the portal, zenity, kdialog.
std::shared_ptr<const DialogBackend> desktop_dialogs();

// What the dialogs use of the rest of the program, read and changed at the
// moment of each call.
struct DialogPorts {
    // The dialog that is open, at most one.
    std::optional<PendingDialog>& pending;
    // The way dialogs are shown; none: the desktop's.
    std::shared_ptr<const DialogBackend> backend;
    // Where the dialog's thread and the own dialog's folder listings run.
    ks_platform::threads::ThreadSet& threads;
    // Wakes the window (from the dialog's thread too); may be empty.
    std::function<void()> repaint;
    // The folders of the last choices, when they are kept.
    DialogFolders* folders = nullptr;
};

// Opens a dialog unless one is pending (then the request and `then` are
// dropped). A thread that cannot start is logged and leaves none pending.
// A request with a place and no folder of its own starts in the folder of
// the last choice of that place; a choice made keeps its folder there.
void open_file_dialog(const DialogPorts& ports, DialogRequest request, DialogKind kind,
                      Continuation then, const SpawnThread& spawn = {});

// The body of "ks-file-dialog": shows the dialog with `backend` (at most one
// path unless several files were asked for), sends the answer and, when the
// application still takes it, wakes the window.
void dialog_worker(const DialogRequest& request, DialogKind kind, const DialogBackend& backend,
                   ks_core::Sender<DialogAnswer> answer, const std::function<void()>& repaint);

// The pump's step: when the pending dialog's answer is there (or its thread
// ended without one), clears the pending dialog and runs the continuation;
// when no way could show the dialog, the program shows its own instead.
void take_dialog_answer(const DialogPorts& ports);

// Clears the pending dialog and runs its continuation with `paths`.
void finish_dialog(std::optional<PendingDialog>& pending, DialogPaths paths);

}  // namespace kestruneplayer::file_dialogs
