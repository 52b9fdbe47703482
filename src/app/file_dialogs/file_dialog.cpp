/*
 * Carries a dialog from the request to the caller's continuation. open_file_dialog settles the
 * start folder, starts dialog_worker on a thread and keeps the receiving end of a channel in the
 * pending slot. The worker waits in the backend and sends one answer, which take_dialog_answer
 * polls for and finish_dialog passes on. The worker works on its own copy of the request and
 * leaves the pending slot and the remembered folders alone. When no backend is available, the
 * pending entry stays and gets an InAppDialog.
 */
#include "app/file_dialogs/file_dialog.hpp"

#include <utility>

#include "app/file_dialogs/command_dialogs.hpp"
#include "app/file_dialogs/in_app_dialog.hpp"
#include "app/file_dialogs/portal_dialog.hpp"
#include "core/logging.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer::file_dialogs {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::file_dialogs">();
}

// Each way in turn, until one is available.
class FirstAvailable final : public DialogBackend {
  public:
    explicit FirstAvailable(std::vector<std::shared_ptr<const DialogBackend>> ways)
        : ways_(std::move(ways)) {}
    std::optional<DialogPaths> show(const DialogRequest& request, DialogKind kind) const override {
        // An empty list counts as an answer, so a cancelled dialog ends the search; only an empty
        // optional moves on to the next way.
        for (const auto& way : ways_)
            if (auto paths = way->show(request, kind)) return paths;
        return std::nullopt;
    }

  private:
    std::vector<std::shared_ptr<const DialogBackend>> ways_;
};

}  // namespace

DialogRequest& DialogRequest::filter(std::string name, std::vector<std::string> extensions) {
    filters.push_back({std::move(name), std::move(extensions)});
    return *this;
}

const std::filesystem::path* DialogRequest::start_folder() const {
    // The pointer leads into this request: it holds only until `directory` is changed or the
    // request goes away.
    return directory && !directory->empty() ? &*directory : nullptr;
}

std::optional<std::filesystem::path> folder_of_choice(const DialogPaths& chosen) {
    if (chosen.empty()) return std::nullopt;
    // "/music/a.mp3" gives "/music". A chosen folder "/music/album/" must lose its trailing slash
    // first, as one parent_path alone would stop at "/music/album" instead of "/music".
    std::filesystem::path folder = chosen.front().lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();  // "/music/album/"
    folder = folder.parent_path();
    if (folder.empty() || !folder.is_absolute()) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> nearest_folder(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return std::nullopt;
    std::filesystem::path at = folder.lexically_normal();
    // With "/a/b" gone this tries "/a/b", "/a" and "/", and ends at the root, which has no
    // relative part. A folder that cannot be looked at counts as not there, since the error code
    // keeps is_directory from throwing.
    for (;;) {
        std::error_code ec;
        if (std::filesystem::is_directory(at, ec)) return at;
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

std::shared_ptr<const DialogBackend> desktop_dialogs() {
    // Built at the first call and shared by later ones; the list's order is the order in which the
    // ways are tried.
    static const auto dialogs = std::make_shared<const FirstAvailable>(
        std::vector<std::shared_ptr<const DialogBackend>>{
            std::make_shared<const PortalDialog>(),
            std::make_shared<const CommandDialog>(DialogProgram::Zenity),
            std::make_shared<const CommandDialog>(DialogProgram::Kdialog),
        });
    return dialogs;
}

void dialog_worker(const DialogRequest& asked, DialogKind kind, const DialogBackend& backend,
                   ks_core::Sender<DialogAnswer> answer, const std::function<void()>& repaint) {
    DialogAnswer reply;
    // A folder kept from an earlier choice may be gone since: the dialog
    // starts in what is left of it.
    DialogRequest request = asked;
    if (const std::filesystem::path* folder = asked.start_folder()) {
        // `folder` points into `asked`, so it stays valid while the copy's directory changes. When
        // nothing of it is left, both fields end up empty.
        request.directory = nearest_folder(*folder);
        reply.started_in = request.directory;
    }
    if (auto paths = backend.show(request, kind)) {
        reply.paths = std::move(*paths);
        // Continuations for a single file or folder can count on at most one path, whatever the
        // backend returned.
        if (kind != DialogKind::OpenFiles && reply.paths.size() > 1) reply.paths.resize(1);
    } else {
        // Sets a missing backend apart from a cancel, which sends an empty list with `shown` still
        // true.
        reply.shown = false;
    }
    // A gone receiver means the application has ended: nothing to wake.
    if (answer.send(std::move(reply)) && repaint) repaint();
}

void open_file_dialog(const DialogPorts& ports, DialogRequest request, DialogKind kind,
                      Continuation then, const SpawnThread& spawn) {
    if (ports.pending) return;
    if (ports.folders != nullptr && !request.place.empty()) {
        DialogFolders& folders = *ports.folders;
        // A folder named in the request wins over the remembered one.
        if (!request.start_folder())
            if (const auto last = folders.last.find(request.place); last != folders.last.end())
                request.directory = last->second;
        // The folder of what is chosen is where the next choice of its kind starts.
        then = [&folders, place = request.place, then = std::move(then)](DialogPaths chosen) {
            // `folders` is held by reference, so it must outlive the pending dialog. A cancel
            // gives no folder and leaves the remembered one as it was.
            if (const auto folder = folder_of_choice(chosen)) {
                auto& last = folders.last[place];
                // `keep` runs only when the folder changed; a new place starts as an empty path
                // and so differs the first time.
                if (last != *folder) {
                    last = *folder;
                    if (folders.keep) folders.keep(place, *folder);
                }
            }
            if (then) then(std::move(chosen));
        };
    }
    auto [sender, receiver] = ks_core::make_channel<DialogAnswer>();
    // The request is copied here before the thread's body takes it by move: the pending copy is
    // needed if the program has to show its own dialog.
    PendingDialog pending{std::move(receiver), std::move(then), request, kind, nullptr};
    std::shared_ptr<const DialogBackend> backend =
        ports.backend ? ports.backend : desktop_dialogs();
    auto body = [request = std::move(request), kind, backend = std::move(backend),
                 sender = std::move(sender), repaint = ports.repaint]() mutable {
        dialog_worker(request, kind, *backend, std::move(sender), repaint);
    };
    auto started = spawn ? spawn("ks-file-dialog", std::move(body))
                         : ports.threads.spawn("ks-file-dialog", std::move(body));
    if (!started) {
        log().warn("could not open a file dialog: {}", started.error().what());
        return;
    }
    // Filled only once the thread has started, so a failed start does not block the next dialog.
    ports.pending = std::move(pending);
}

void take_dialog_answer(const DialogPorts& ports) {
    if (!ports.pending) return;
    if (ports.pending->in_app) {
        // The program's own dialog: the folder listing and the look at a
        // name to save under that it waits for.
        ports.pending->in_app->take_answers();
        return;
    }
    PendingDialog& pending = *ports.pending;
    std::optional<DialogAnswer> answer;
    // Empty means the thread is still busy. A channel closed without a message passes this line
    // with no answer and ends below as a choice of nothing.
    if (pending.answer.try_recv(answer) == ks_core::RecvStatus::Empty) return;
    if (answer && !answer->shown) {
        log().info("neither a desktop portal nor zenity or kdialog answered: the program shows "
                   "its own file dialog");
        // Holds the thread set by reference, so the set must outlive the dialog that keeps this
        // function.
        StartListing start = [&threads = ports.threads](std::move_only_function<void()> work) {
            return threads.spawn("ks-folder-list", std::move(work)).has_value();
        };
        // Takes the folder the worker found on disk in place of one that may be gone; if none was
        // found, the dialog looks for a start of its own.
        if (pending.request.start_folder()) pending.request.directory = answer->started_in;
        pending.in_app = std::make_shared<InAppDialog>(std::move(pending.request), pending.kind,
                                                       std::move(start), ports.repaint);
        // A new window shows from its second frame: ask for one, as no input
        // may come to bring it.
        if (ports.repaint) ports.repaint();
        return;
    }
    finish_dialog(ports.pending, answer ? std::move(answer->paths) : DialogPaths{});
}

void finish_dialog(std::optional<PendingDialog>& pending, DialogPaths paths) {
    if (!pending) return;
    // Moved out and the slot cleared before the call, so the continuation can open another dialog;
    // with the slot still full, open_file_dialog would drop that request.
    Continuation then = std::move(pending->then);
    pending.reset();
    if (then) then(std::move(paths));
}

}  // namespace kestruneplayer::file_dialogs
