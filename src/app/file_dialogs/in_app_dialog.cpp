/*
 * Holds the state of the program's own file dialog and decides what a typed path, a selection or a
 * confirm leads to. With a start function, relist and confirm send their disk work to another
 * thread and take_answers collects the results later; without one the same work runs inside the
 * call. A listing ends in apply, a look at a save target in decide_save. A new listing drops the
 * receivers of older work, so late answers change nothing. A save accepted by a later look waits
 * in chosen_ for take_chosen, while other choices are returned by confirm itself.
 */
#include "app/file_dialogs/in_app_dialog.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "core/folder_walk.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "library/files/scan.hpp"

namespace kestruneplayer::file_dialogs {

namespace fs = std::filesystem;
using ks_core::text::tr;

namespace {

// Independent of the locale; bytes of non-ASCII UTF-8 letters pass unchanged, so those match only
// in the same case.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ascii_case_ignored(std::string_view text, std::string_view end) {
    // The size test must come first, as the iterator below would otherwise start before the text.
    return text.size() >= end.size() &&
           std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// The folder a choice was last taken in, while the program runs (read and
// set on the UI thread only).
std::optional<fs::path>& last_folder() {
    static std::optional<fs::path> folder;
    return folder;
}

bool is_folder(const fs::path& path) {
    // With the error code a path that cannot be looked at counts as no folder instead of throwing.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// XDG_MUSIC_DIR of the desktop's user-dirs.dirs (a few lines of
// XDG_NAME_DIR="$HOME/Folder"), when it names one.
std::optional<fs::path> music_folder(const fs::path& home, const fs::path& config) {
    // A file that cannot be opened makes the first getline fail, which gives no folder.
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    for (int lines = 0; lines < 64 && std::getline(in, line); ++lines) {
        constexpr std::string_view KEY = "XDG_MUSIC_DIR=\"";
        // The size test rules out a line that is just the key: it also ends with a quote, and the
        // length taken below would wrap below zero.
        if (!line.starts_with(KEY) || !line.ends_with('"') || line.size() <= KEY.size()) continue;
        std::string value = line.substr(KEY.size(), line.size() - KEY.size() - 1);
        // "$HOME/Audio" with the home "/home/u" gives "/home/u/Audio"; the 6 is the length of
        // "$HOME/".
        if (value.starts_with("$HOME/")) return home / value.substr(6);
        if (value.starts_with('/')) return fs::path(value);
        // The first line with the key decides: a value in another form gives none, and later lines
        // are not read.
        return std::nullopt;
    }
    return std::nullopt;
}

// Where a dialog without a folder of its own opens, from what the UI thread
// knows (the last folder, the environment); it looks at the disk, so a
// dialog with listings off the UI thread runs it there too.
struct StartPlaces {
    std::optional<fs::path> last;
    fs::path home;    // empty when HOME is not set
    fs::path config;  // XDG_CONFIG_HOME, else ~/.config
};

StartPlaces start_places() {
    // Takes a copy of the last folder and the environment on the UI thread, so that find_start can
    // run on another thread without reading shared state.
    StartPlaces places{last_folder(), {}, {}};
    if (const char* home = std::getenv("HOME"); home && *home) places.home = home;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    places.config = config && *config ? fs::path(config) : places.home / ".config";
    return places;
}

fs::path find_start(const StartPlaces& places) {
    // The remembered folder may be gone by now, so it is checked again. The home folder at the end
    // is not checked; if it is missing, the listing reports that.
    if (places.last && is_folder(*places.last)) return *places.last;
    if (places.home.empty()) return "/";
    // The music folder the desktop names, else "Music" in the home folder.
    if (auto music = music_folder(places.home, places.config); music && is_folder(*music)) return *music;
    if (is_folder(places.home / "Music")) return places.home / "Music";
    return places.home;
}

// The typed name as a place to save: a bare name or a relative path from the
// shown folder, or an absolute path, made plain ("a/../b" is "b"). Looks at
// nothing on the disk. `folder_typed` tells a name that ends with "/".
fs::path typed_target(const fs::path& folder, std::string_view name, bool* folder_typed) {
    const std::string_view typed = ks_core::trim_white_space(name);
    // An empty path stands for "nothing typed"; confirm then does nothing.
    if (typed.empty()) return {};
    fs::path target = fs::path(std::string(typed));
    if (target.is_relative()) target = folder / target;
    target = target.lexically_normal();
    // In "/music", "new/" becomes "/music/new/", which has no file name: the target is
    // "/music/new" and counts as a folder. A name ending in ".." comes out the same way, as the
    // plain form of "/music/a/.." is "/music/".
    const bool is_folder_typed = !target.has_filename();
    if (is_folder_typed) target = target.parent_path();
    if (folder_typed) *folder_typed = is_folder_typed;
    return target;
}

}  // namespace

bool can_choose(DialogKind kind, const FolderEntry& entry) {
    // Folders can be selected in every kind of dialog, if only to be opened; files are refused
    // when a folder is wanted.
    return entry.folder || kind != DialogKind::PickFolder;
}

fs::path typed_folder(const fs::path& shown, std::string_view typed, const fs::path& home) {
    const std::string_view text = ks_core::trim_white_space(typed);
    if (text.empty()) return {};
    fs::path target;
    // "~" is resolved here, as no shell sees the text; "~name" is not, and stays a relative path.
    if (text == "~")
        target = home;
    else if (text.starts_with("~/"))
        target = home / fs::path(std::string(text.substr(2)));
    else
        target = fs::path(std::string(text));
    if (target.is_relative()) target = shown / target;
    target = target.lexically_normal();
    // "/music/" becomes "/music"; with the slash kept, parent_path in up would give "/music" again
    // and seem to do nothing. The root keeps its slash.
    if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
    return target;
}

std::string listing_problem(const fs::path& folder, std::error_code error) {
    if (error == std::errc::no_such_file_or_directory)
        return tr("The folder {folder} does not exist", {{"folder", folder.string()}});
    if (error == std::errc::not_a_directory)
        return tr("{path} is not a folder", {{"path", folder.string()}});
    return tr("Cannot read {folder}: {why}", {{"folder", folder.string()}, {"why", error.message()}});
}

std::string entry_label(const FolderEntry& entry) {
    // For display only: a name that is not valid UTF-8 may change here, so paths are built from
    // entry.name and not from the label.
    std::string label = ks_core::lossy_utf8(entry.name);
    if (entry.folder) label += '/';
    return label;
}

std::string empty_folder_line(std::size_t hidden, std::size_t other_files) {
    // Files held back by the filter come first, so a folder with both those and hidden entries
    // gets the filter's message.
    if (other_files > 0) return tr("No files of this type here");
    return hidden == 0 ? tr("This folder is empty") : tr("This folder is empty apart from hidden entries");
}

fs::path starting_folder(const DialogRequest& request) {
    if (const fs::path* folder = request.start_folder()) return *folder;
    return find_start(start_places());
}

void remember_folder(const fs::path& folder) { last_folder() = folder; }

void forget_folder() { last_folder().reset(); }

bool matches_filter(std::string_view name, const DialogFilter& filter) {
    return std::any_of(filter.extensions.begin(), filter.extensions.end(), [&](const std::string& ext) {
        // Something must stand before the dot: for "mp3", "a.mp3" has 5 characters against 4 and
        // can match, while ".mp3" cannot.
        return name.size() > ext.size() + 1 && ends_with_ascii_case_ignored(name, "." + ext);
    });
}

std::expected<std::vector<FolderEntry>, std::error_code> list_entries(const fs::path& folder,
                                                                      const DialogFilter* filter,
                                                                      DialogKind kind,
                                                                      std::size_t* hidden,
                                                                      std::size_t* other_files) {
    (void)kind;  // every kind lists the same; what can be taken is can_choose's
    std::vector<FolderEntry> folders;
    std::vector<FolderEntry> files;
    std::size_t hidden_count = 0;
    std::size_t other_count = 0;
    const std::error_code ec = ks_core::file_io::walk_folder(folder, [&](const fs::directory_entry& entry) {
        std::string name = entry.path().filename().string();
        // Hidden entries are counted before their type is looked at, so hidden folders add to the
        // same number.
        if (name.starts_with('.')) {
            ++hidden_count;
            return true;
        }
        std::error_code kind_ec;
        // Follows links, so a link to a folder is listed as a folder. When the type cannot be read
        // this is false and the entry is treated as a file.
        if (entry.is_directory(kind_ec)) {
            folders.push_back({std::move(name), true});
        } else if (!filter || matches_filter(name, *filter)) {
            files.push_back({std::move(name), false});
        } else {
            ++other_count;
        }
        return true;
    });
    // The two counts are written on success only, so callers set them to zero beforehand.
    if (ec) return std::unexpected(ec);
    if (hidden) *hidden = hidden_count;
    if (other_files) *other_files = other_count;
    const auto natural = [](const FolderEntry& a, const FolderEntry& b) {
        return ks_library::natural_less(a.name, b.name);
    };
    // Sorted apart and then joined, folders first. Selections are indexes into this joined order.
    std::stable_sort(folders.begin(), folders.end(), natural);
    std::stable_sort(files.begin(), files.end(), natural);
    folders.insert(folders.end(), std::make_move_iterator(files.begin()),
                   std::make_move_iterator(files.end()));
    return folders;
}

InAppDialog::InAppDialog(DialogRequest request, DialogKind kind, StartListing start,
                         std::function<void()> repaint)
    : start_(std::move(start)), repaint_(std::move(repaint)), request_(std::move(request)), kind_(kind) {
    if (kind_ == DialogKind::SaveFile && request_.file_name) name = *request_.file_name;
    if (const fs::path* folder = request_.start_folder()) {
        // Opened without a check on the disk; if it cannot be listed, apply puts the reason in
        // problem_.
        open_folder(*folder);
        return;
    }
    if (!start_) {
        open_folder(find_start(start_places()));
        return;
    }
    // Which folder to open looks at the disk: it is found with the listing.
    relist(true);
}

void InAppDialog::open_folder(fs::path folder) {
    // A folder opened this way has no way back: if its listing fails, the dialog stays there and
    // shows the error.
    typed_from_.reset();
    folder_ = std::move(folder);
    relist();
}

void InAppDialog::go_to(std::string_view typed) {
    const char* home = std::getenv("HOME");
    fs::path target = typed_folder(folder_, typed, home ? fs::path(home) : fs::path("/"));
    if (target.empty()) return;
    // The folder shown before comes back when the typed one cannot be listed.
    fs::path before = std::exchange(folder_, std::move(target));
    // Kept until the listing comes in; apply goes back to it when the typed folder fails.
    typed_from_ = std::move(before);
    relist();
}

void InAppDialog::up() {
    // The root has no relative part, so this stops there. It also does nothing while the first
    // folder is still being looked for and folder_ is empty.
    if (folder_.has_relative_path()) open_folder(folder_.parent_path());
}

void InAppDialog::choose_filter(std::size_t index) {
    // relist indexes the filters with filter_ unchecked, so an index out of range must not get
    // past here.
    if (index >= request_.filters.size()) return;
    filter_ = index;
    typed_from_.reset();
    relist();
}

void InAppDialog::relist(bool find_folder) {
    // selected_ holds indexes into entries_, so the two are cleared together; an old index could
    // otherwise point at another entry or past the end.
    selected_.clear();
    replace_asked_.reset();
    problem_.clear();
    entries_.clear();
    pending_.reset();  // an answer for the folder before is no longer taken
    checking_.reset();
    // A copy, because the listing thread may still use it after the dialog and its request are
    // gone.
    const std::optional<DialogFilter> filter =
        request_.filters.empty() ? std::nullopt : std::optional(request_.filters[filter_]);
    if (!start_) {
        std::size_t hidden = 0;
        std::size_t other_files = 0;
        auto listed = list_entries(folder_, filter ? &*filter : nullptr, kind_, &hidden, &other_files);
        apply(std::move(listed), hidden, other_files);
        return;
    }
    // Listing and sorting a folder can take long (a network share, a folder
    // of thousands): it runs off the UI thread, and so does finding the
    // folder a dialog opens in.
    std::optional<StartPlaces> places;
    fs::path fallback = "/";  // when no thread can look
    if (find_folder) {
        places = start_places();
        if (!places->home.empty()) fallback = places->home;
    }
    auto [sender, receiver] = ks_core::make_channel<Listed>();
    // The work captures copies and not `this`, so the dialog can go away while it runs; the send
    // then fails and the repaint is left out.
    const bool started = start_([folder = folder_, places = std::move(places), filter, kind = kind_,
                                 sender = std::move(sender), repaint = repaint_]() mutable {
        // The folder found here travels back in Listed, since the UI thread does not know it yet.
        if (places) folder = find_start(*places);
        std::size_t hidden = 0;
        std::size_t other_files = 0;
        auto entries = list_entries(folder, filter ? &*filter : nullptr, kind, &hidden, &other_files);
        if (sender.send(Listed{std::move(folder), std::move(entries), hidden, other_files}) && repaint)
            repaint();
    });
    if (started) {
        pending_ = std::move(receiver);
    } else {
        // folder_ is still empty when the start was to be found, and apply needs a folder to show
        // and to name in its message.
        if (find_folder) folder_ = std::move(fallback);
        apply(std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again)));
    }
}

bool InAppDialog::take_answers() {
    bool changed = false;
    if (pending_) {
        std::optional<Listed> listed;
        if (pending_->try_recv(listed) != ks_core::RecvStatus::Empty) {
            // Cleared before apply, which may start a new listing and fill pending_ again;
            // clearing it afterwards would throw that one away.
            pending_.reset();
            // A listing that ended without a word (its thread failed) shows nothing.
            if (listed) folder_ = std::move(listed->folder);
            apply(listed ? std::move(listed->entries)
                         : std::unexpected(std::make_error_code(std::errc::io_error)),
                  listed ? listed->hidden : 0, listed ? listed->other_files : 0);
            changed = true;
        }
    }
    if (checking_) {
        std::optional<Checked> checked;
        if (checking_->try_recv(checked) != ks_core::RecvStatus::Empty) {
            checking_.reset();
            // Taken only for the name still typed in the folder still shown;
            // a look that ended without a word leaves the choice to another
            // press.
            if (checked && checked->target == typed_target(folder_, name, nullptr))
                if (auto paths = decide_save(checked->target, checked->look)) chosen_ = std::move(paths);
            changed = true;
        }
    }
    return changed;
}

std::optional<DialogPaths> InAppDialog::take_chosen() {
    // Leaves chosen_ empty, so a choice is handed out once.
    return std::exchange(chosen_, std::nullopt);
}

InAppDialog::Look InAppDialog::look_at(const fs::path& target, bool folder_typed) {
    // The order of the tests matters. An existing folder is recognised first, with or without a
    // typed "/"; a name typed as a folder that is not there cannot be a file; and the parent is
    // tested before the target, so the message names the first thing that stands in the way. No
    // member is used, so this can run on another thread.
    if (is_folder(target)) return {SaveTarget::Folder};  // links followed
    if (folder_typed) return {SaveTarget::NoFolder};
    if (!is_folder(target.parent_path())) return {SaveTarget::NoParent};
    // errno is read right after the failed call, before another one can change it.
    if (::access(target.parent_path().c_str(), W_OK) != 0) return {SaveTarget::ParentLocked, errno};
    std::error_code ec;
    if (fs::exists(target, ec)) {
        if (::access(target.c_str(), W_OK) != 0) return {SaveTarget::Locked, errno};
        return {SaveTarget::Exists};
    }
    return {SaveTarget::Free};
}

// Only a free target gives paths at once. The other cases return nothing and leave a message, a
// question or a newly opened folder for the user to act on.
std::optional<DialogPaths> InAppDialog::decide_save(const fs::path& target, Look look) {
    const auto why = [&] { return std::generic_category().message(look.error); };
    switch (look.kind) {
        case SaveTarget::Folder:
            open_folder(target);
            // The name has served as a folder: after "album" opened "/music/album", a second press
            // would otherwise aim at "/music/album/album".
            name.clear();
            return std::nullopt;
        case SaveTarget::NoFolder:
            problem_ = tr("The folder {folder} does not exist", {{"folder", target.string()}});
            return std::nullopt;
        case SaveTarget::NoParent:
            problem_ = tr("The folder {folder} does not exist", {{"folder", target.parent_path().string()}});
            return std::nullopt;
        case SaveTarget::ParentLocked:
            problem_ = tr("Can't save in {folder}: {why}",
                          {{"folder", target.parent_path().string()}, {"why", why()}});
            return std::nullopt;
        case SaveTarget::Locked:
            problem_ = tr("Can't replace {name}: {why}", {{"name", target.filename().string()}, {"why", why()}});
            return std::nullopt;
        case SaveTarget::Exists:
            // Keeps the exact path asked about; confirm compares the typed target with it, so the
            // answer does not carry over to another name.
            replace_asked_ = target;
            problem_ = tr("{name} already exists. Replace it?", {{"name", target.filename().string()}});
            return std::nullopt;
        case SaveTarget::Free:
            break;
    }
    remember_folder(target.parent_path());
    return DialogPaths{target};
}

void InAppDialog::apply(std::expected<std::vector<FolderEntry>, std::error_code> listed,
                        std::size_t hidden, std::size_t other_files) {
    // Taken out before relist is called, which can come back into apply at once. If the earlier
    // folder fails too, typed_from_ is then empty and the error is shown instead of going round
    // again.
    const std::optional<fs::path> typed_from = std::exchange(typed_from_, std::nullopt);
    if (!listed && typed_from) {
        // A typed folder that cannot be listed: back to the one shown before.
        const fs::path tried = std::exchange(folder_, *typed_from);
        relist();
        // Set after relist, which clears problem_. A later listing that succeeds leaves the
        // message in place.
        problem_ = listing_problem(tried, listed.error());
        return;
    }
    scroll_reset_ = true;
    // Set with the result and not when the folder is opened, as the folder may have been found by
    // the listing itself.
    path = folder_.string();
    hidden_ = listed ? hidden : 0;
    other_files_ = listed ? other_files : 0;
    if (listed) {
        entries_ = std::move(*listed);
    } else {
        entries_.clear();
        problem_ = tr("Cannot read {folder}: {why}",
                      {{"folder", folder_.string()}, {"why", listed.error().message()}});
    }
}

void InAppDialog::select(std::size_t index, bool add) {
    // An index past the end is ignored, for instance while a new listing has yet to fill entries_.
    if (index >= entries_.size() || !can_choose(kind_, entries_[index])) return;
    replace_asked_.reset();
    // Only OpenFiles can gather several entries. In the other kinds at most one stays selected,
    // and confirm relies on that when it takes the first one for PickFolder.
    if (!(add && kind_ == DialogKind::OpenFiles)) selected_.clear();
    selected_.insert(index);
    // A selected file fills in the name to save under; a selected folder leaves the typed name as
    // it is.
    if (kind_ == DialogKind::SaveFile && !entries_[index].folder) name = entries_[index].name;
}

std::optional<DialogPaths> InAppDialog::activate(std::size_t index) {
    if (index >= entries_.size()) return std::nullopt;
    if (entries_[index].folder) {
        // A folder is opened in every kind of dialog, so choosing one in PickFolder goes through
        // select and confirm instead.
        open_folder(folder_ / entries_[index].name);
        return std::nullopt;
    }
    if (!can_choose(kind_, entries_[index])) return std::nullopt;
    // Replaces an earlier selection, so only this file is taken. When saving it also withdraws an
    // open replace question, so activating an existing file again asks again.
    select(index, false);
    return confirm();
}

std::optional<DialogPaths> InAppDialog::confirm() {
    DialogPaths chosen;
    switch (kind_) {
        case DialogKind::PickFolder:
            // With nothing selected the folder being shown is itself the choice.
            chosen.push_back(selected_.empty() ? folder_ : folder_ / entries_[*selected_.begin()].name);
            break;
        case DialogKind::SaveFile: {
            bool folder_typed = false;
            fs::path target = typed_target(folder_, name, &folder_typed);
            // A blank name leaves the dialog open without a message.
            if (target.empty()) return std::nullopt;
            // The second press after the question takes the file.
            if (!folder_typed && replace_asked_ == target) {
                // Goes on to the shared end below without another look at the disk.
                chosen.push_back(std::move(target));
                break;
            }
            problem_.clear();  // what an earlier press found no longer holds
            if (!start_) return decide_save(target, look_at(target, folder_typed));
            // What is there is looked at off the UI thread (a dead network
            // share holds the look); a newer press replaces an older look.
            auto [sender, receiver] = ks_core::make_channel<Checked>();
            // As with a listing, the work holds copies only and may outlast the dialog.
            const bool started =
                start_([target, folder_typed, sender = std::move(sender), repaint = repaint_]() mutable {
                    const Look look = look_at(target, folder_typed);
                    if (sender.send(Checked{std::move(target), look}) && repaint) repaint();
                });
            if (started)
                checking_ = std::move(receiver);
            else
                problem_ = tr("Cannot read {folder}: {why}",
                              {{"folder", folder_.string()},
                               {"why", std::make_error_code(std::errc::resource_unavailable_try_again)
                                           .message()}});
            // Nothing is chosen yet: the look comes back through take_answers, which may put the
            // path into chosen_.
            return std::nullopt;
        }
        case DialogKind::OpenFile:
        case DialogKind::OpenFiles:
            // Selected folders are left out; if there is nothing else in the selection, the dialog
            // stays open.
            for (std::size_t index : selected_)
                if (!entries_[index].folder) chosen.push_back(folder_ / entries_[index].name);
            if (chosen.empty()) return std::nullopt;
            break;
    }
    // chosen holds at least one path in every case that gets here, so front() is valid. Picking
    // "/music/album" remembers that folder itself, while opening "/music/a.mp3" remembers
    // "/music".
    remember_folder(kind_ == DialogKind::PickFolder ? chosen.front() : chosen.front().parent_path());
    return chosen;
}

}  // namespace kestruneplayer::file_dialogs
