#pragma once
// The program's own file dialog, for a desktop that offers none (no portal,
// zenity or kdialog): a folder listing in a modal window over the main one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "app/file_dialogs/file_dialog.hpp"

namespace kestruneplayer::file_dialogs {

struct FolderEntry {
    std::string name;
    bool folder = false;
    friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// Whether a file name has one of the filter's extensions (any letter case).
bool matches_filter(std::string_view name, const DialogFilter& filter);

// What the dialog lists of `folder`: its folders, then the files that
// `filter` takes (every file without a filter; a dialog that chooses a
// folder shows them too, see can_choose), each part in natural order; names
// starting with "." are hidden, and `hidden` (when given) counts them;
// `other_files` (when given) counts the files the filter leaves out. The
// system's error when the folder cannot be listed.
std::expected<std::vector<FolderEntry>, std::error_code> list_entries(
    const std::filesystem::path& folder, const DialogFilter* filter, DialogKind kind,
    std::size_t* hidden = nullptr, std::size_t* other_files = nullptr);

// The line an entry shows: its name as text (bytes that are not UTF-8 shown
// as U+FFFD, the entry itself keeping them), a folder's with "/" after it.
std::string entry_label(const FolderEntry& entry);

// Whether an entry can be taken in a dialog of `kind`: a dialog that
// chooses a folder shows the files beside the folders, but only to see them.
bool can_choose(DialogKind kind, const FolderEntry& entry);

// The folder a typed path names: "~" and "~/..." in `home`, a relative path
// from the `shown` folder, made plain ("a/../b" is "b", no "/" at the end).
// Empty when nothing (or only white space) was typed.
std::filesystem::path typed_folder(const std::filesystem::path& shown, std::string_view typed,
                                   const std::filesystem::path& home);

// Why `folder` shows nothing, from the error of its listing.
std::string listing_problem(const std::filesystem::path& folder, std::error_code error);

// The line a folder listed without a problem shows when it has nothing to
// show; `hidden` counts the hidden entries it left out, `other_files` the
// files of other types than the chosen filter's: a folder that holds only
// those is not called empty.
std::string empty_folder_line(std::size_t hidden, std::size_t other_files = 0);

// Where a dialog opens: the request's folder, else the folder the last
// choice was taken in (while the program runs), else the music folder
// (XDG_MUSIC_DIR of the desktop's user-dirs.dirs, else Music in the home
// folder), else the home folder. It looks at the disk.
std::filesystem::path starting_folder(const DialogRequest& request);
// Sets and clears the folder of the last choice (every choice taken sets
// it); UI thread only.
void remember_folder(const std::filesystem::path& folder);
void forget_folder();

// Runs a listing off the UI thread; false when it could not start.
using StartListing = std::function<bool(std::move_only_function<void()> work)>;

class InAppDialog {
  public:
    // With `start`, folders are listed (and names to save under looked at)
    // off the UI thread and their answers come with take_answers(); without,
    // at once (tests).
    InAppDialog(DialogRequest request, DialogKind kind, StartListing start = {},
                std::function<void()> repaint = {});

    // Takes the answers of the listing and of the look at a name to save
    // under in hand when they have come (the pump, once a frame); true when
    // something changed.
    bool take_answers();
    // A listing has been asked for and has not answered yet.
    bool listing() const { return pending_.has_value(); }
    // A look at the name to save under has been asked for and has not
    // answered yet.
    bool checking() const { return checking_.has_value(); }
    // The choice a confirm made once its look at the name answered (taken
    // once, by the window).
    std::optional<DialogPaths> take_chosen();


    const DialogRequest& request() const { return request_; }
    DialogKind kind() const { return kind_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<FolderEntry>& entries() const { return entries_; }
    const std::set<std::size_t>& selected() const { return selected_; }
    std::size_t filter_index() const { return filter_; }
    // Why the folder shows nothing, or why the choice cannot be taken.
    const std::string& problem() const { return problem_; }
    // The hidden entries the shown folder holds.
    std::size_t hidden() const { return hidden_; }
    // The files of the shown folder that the chosen filter leaves out.
    std::size_t other_files() const { return other_files_; }
    // True once after each listing that came in: the view goes back to its top.
    bool take_scroll_reset() { return std::exchange(scroll_reset_, false); }
    // The save dialog's file name, edited in place.
    std::string name;
    // The path field: the shown folder, edited in place; go_to() takes it.
    std::string path;

    // Lists another folder (the selection is dropped).
    void open_folder(std::filesystem::path folder);
    // Goes to a typed folder (see typed_folder); one that cannot be listed
    // leaves the shown folder as it is and says why.
    void go_to(std::string_view typed);
    void up();
    void choose_filter(std::size_t index);
    // Selects entry `index`; `add` keeps the others (several files only).
    void select(std::size_t index, bool add);
    // A double click: a folder opens, a file is taken at once.
    std::optional<DialogPaths> activate(std::size_t index);
    // The confirm button: the choice, or none while there is nothing to take
    // (a save over an existing file asks first, then takes the second press).
    // A save takes a typed path, absolute or relative to the shown folder;
    // it looks at it first (a folder opens, an existing file asks, a place
    // that does not exist or cannot be written says why):
    // with listings off the UI thread that look is too, and its choice comes
    // with take_chosen() once it has answered.
    std::optional<DialogPaths> confirm();

  private:
    struct Listed {
        std::filesystem::path folder;
        std::expected<std::vector<FolderEntry>, std::error_code> entries;
        std::size_t hidden = 0;
        std::size_t other_files = 0;
    };
    // What is at the path a save would write: free, a folder (it opens), a
    // file (asked first); a folder typed ("x/") or the folder the file would
    // go in that does not exist; a folder or file that cannot be written.
    enum class SaveTarget : std::uint8_t { Free, Folder, Exists, NoFolder, NoParent, ParentLocked, Locked };
    struct Look {
        SaveTarget kind = SaveTarget::Free;
        int error = 0;  // errno of a place that cannot be written
    };
    struct Checked {
        std::filesystem::path target;
        Look look;
    };
    static Look look_at(const std::filesystem::path& target, bool folder_typed);
    // Lists folder_; `find_folder` first finds the folder a dialog without
    // one of its own opens in (off the UI thread with the listing).
    void relist(bool find_folder = false);
    void apply(std::expected<std::vector<FolderEntry>, std::error_code> listed, std::size_t hidden = 0,
               std::size_t other_files = 0);
    std::optional<DialogPaths> decide_save(const std::filesystem::path& target, Look look);

    StartListing start_;
    std::function<void()> repaint_;
    std::optional<ks_core::Receiver<Listed>> pending_;
    std::optional<ks_core::Receiver<Checked>> checking_;
    std::optional<DialogPaths> chosen_;
    DialogRequest request_;

    DialogKind kind_;
    std::filesystem::path folder_;
    std::vector<FolderEntry> entries_;
    std::set<std::size_t> selected_;
    std::size_t filter_ = 0;
    std::string problem_;
    std::size_t hidden_ = 0;
    std::size_t other_files_ = 0;
    bool scroll_reset_ = false;
    // The folder shown before a typed one, while the typed one is listed.
    std::optional<std::filesystem::path> typed_from_;
    std::optional<std::filesystem::path> replace_asked_;
};

}  // namespace kestruneplayer::file_dialogs
