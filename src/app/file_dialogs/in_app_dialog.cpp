#include "app/file_dialogs/in_app_dialog.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/folder_walk.hpp"
#include "core/text.hpp"
#include "library/files/scan.hpp"

namespace kestruneplayer::file_dialogs {

namespace fs = std::filesystem;
using ks_core::text::tr;

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ascii_case_ignored(std::string_view text, std::string_view end) {
    return text.size() >= end.size() &&
           std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

fs::path starting_folder(const DialogRequest& request) {
    if (const fs::path* folder = request.start_folder()) return *folder;
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
}

}  // namespace

bool matches_filter(std::string_view name, const DialogFilter& filter) {
    return std::any_of(filter.extensions.begin(), filter.extensions.end(), [&](const std::string& ext) {
        return name.size() > ext.size() + 1 && ends_with_ascii_case_ignored(name, "." + ext);
    });
}

std::expected<std::vector<FolderEntry>, std::error_code> list_entries(const fs::path& folder,
                                                                      const DialogFilter* filter,
                                                                      DialogKind kind) {
    std::vector<FolderEntry> folders;
    std::vector<FolderEntry> files;
    const std::error_code ec = ks_core::file_io::walk_folder(folder, [&](const fs::directory_entry& entry) {
        std::string name = entry.path().filename().string();
        if (name.starts_with('.')) return true;
        std::error_code kind_ec;
        if (entry.is_directory(kind_ec)) {
            folders.push_back({std::move(name), true});
        } else if (kind != DialogKind::PickFolder && (!filter || matches_filter(name, *filter))) {
            files.push_back({std::move(name), false});
        }
        return true;
    });
    if (ec) return std::unexpected(ec);
    const auto natural = [](const FolderEntry& a, const FolderEntry& b) {
        return ks_library::natural_less(a.name, b.name);
    };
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
    open_folder(starting_folder(request_));
}

void InAppDialog::open_folder(fs::path folder) {
    folder_ = std::move(folder);
    relist();
}

void InAppDialog::up() {
    if (folder_.has_relative_path()) open_folder(folder_.parent_path());
}

void InAppDialog::choose_filter(std::size_t index) {
    if (index >= request_.filters.size()) return;
    filter_ = index;
    relist();
}

void InAppDialog::relist() {
    selected_.clear();
    replace_asked_.reset();
    problem_.clear();
    entries_.clear();
    pending_.reset();  // an answer for the folder before is no longer taken
    checking_.reset();
    const std::optional<DialogFilter> filter =
        request_.filters.empty() ? std::nullopt : std::optional(request_.filters[filter_]);
    if (!start_) {
        apply(list_entries(folder_, filter ? &*filter : nullptr, kind_));
        return;
    }
    // Listing and sorting a folder can take long (a network share, a folder
    // of thousands): it runs off the UI thread.
    auto [sender, receiver] = ks_core::make_channel<Listed>();
    const bool started = start_([folder = folder_, filter, kind = kind_, sender = std::move(sender),
                                 repaint = repaint_]() mutable {
        if (sender.send(Listed{list_entries(folder, filter ? &*filter : nullptr, kind)}) && repaint)
            repaint();
    });
    if (started)
        pending_ = std::move(receiver);
    else
        apply(std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again)));
}

bool InAppDialog::take_answers() {
    bool changed = false;
    if (pending_) {
        std::optional<Listed> listed;
        if (pending_->try_recv(listed) != ks_core::RecvStatus::Empty) {
            pending_.reset();
            // A listing that ended without a word (its thread failed) shows nothing.
            apply(listed ? std::move(listed->entries)
                         : std::unexpected(std::make_error_code(std::errc::io_error)));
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
            if (checked && checked->target == folder_ / name)
                if (auto paths = decide_save(checked->target, checked->kind)) chosen_ = std::move(paths);
            changed = true;
        }
    }
    return changed;
}

std::optional<DialogPaths> InAppDialog::take_chosen() {
    return std::exchange(chosen_, std::nullopt);
}

InAppDialog::SaveTarget InAppDialog::look_at(const fs::path& target) {
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);  // links followed
    if (fs::is_directory(status)) return SaveTarget::Folder;
    if (fs::exists(status)) return SaveTarget::Exists;
    return SaveTarget::Free;
}

std::optional<DialogPaths> InAppDialog::decide_save(const fs::path& target, SaveTarget kind) {
    switch (kind) {
        case SaveTarget::Folder:
            open_folder(target);
            name.clear();
            return std::nullopt;
        case SaveTarget::Exists:
            replace_asked_ = target;
            problem_ = tr("{name} already exists. Replace it?", {{"name", name}});
            return std::nullopt;
        case SaveTarget::Free:
            break;
    }
    return DialogPaths{target};
}

void InAppDialog::apply(std::expected<std::vector<FolderEntry>, std::error_code> listed) {
    if (listed) {
        entries_ = std::move(*listed);
    } else {
        entries_.clear();
        problem_ = tr("Cannot read {folder}: {why}",
                      {{"folder", folder_.string()}, {"why", listed.error().message()}});
    }
}

void InAppDialog::select(std::size_t index, bool add) {
    if (index >= entries_.size()) return;
    replace_asked_.reset();
    if (!(add && kind_ == DialogKind::OpenFiles)) selected_.clear();
    selected_.insert(index);
    if (kind_ == DialogKind::SaveFile && !entries_[index].folder) name = entries_[index].name;
}

std::optional<DialogPaths> InAppDialog::activate(std::size_t index) {
    if (index >= entries_.size()) return std::nullopt;
    if (entries_[index].folder) {
        open_folder(folder_ / entries_[index].name);
        return std::nullopt;
    }
    select(index, false);
    return confirm();
}

std::optional<DialogPaths> InAppDialog::confirm() {
    DialogPaths chosen;
    switch (kind_) {
        case DialogKind::PickFolder:
            chosen.push_back(selected_.empty() ? folder_ : folder_ / entries_[*selected_.begin()].name);
            break;
        case DialogKind::SaveFile: {
            if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
            fs::path target = folder_ / name;
            // The second press after the question takes the file.
            if (replace_asked_ == target) {
                chosen.push_back(std::move(target));
                break;
            }
            if (!start_) return decide_save(target, look_at(target));
            // What is there is looked at off the UI thread (a dead network
            // share holds the look); a newer press replaces an older look.
            auto [sender, receiver] = ks_core::make_channel<Checked>();
            const bool started = start_([target, sender = std::move(sender), repaint = repaint_]() mutable {
                const SaveTarget kind = look_at(target);
                if (sender.send(Checked{std::move(target), kind}) && repaint) repaint();
            });
            if (started)
                checking_ = std::move(receiver);
            else
                problem_ = tr("Cannot read {folder}: {why}",
                              {{"folder", folder_.string()},
                               {"why", std::make_error_code(std::errc::resource_unavailable_try_again)
                                           .message()}});
            return std::nullopt;
        }
        case DialogKind::OpenFile:
        case DialogKind::OpenFiles:
            for (std::size_t index : selected_)
                if (!entries_[index].folder) chosen.push_back(folder_ / entries_[index].name);
            if (chosen.empty()) return std::nullopt;
            break;
    }
    return chosen;
}

}  // namespace kestruneplayer::file_dialogs
