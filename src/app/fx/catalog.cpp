/*
 * Finds the plugin files in the folders, has each one described by a child run of the program, and
 * builds the rows to show from the listing and a cache of those descriptions. Listing, scanning
 * and describing a single file run on threads that work on copies and answer through channels.
 * poll() takes the answers in and saves the cache, so it has to be called again and again for
 * results to appear. Descriptions are looked up by path and modified time, so a changed file
 * counts as not scanned. A shared closing flag lets the catalog's end stop work still under way.
 */
#include "app/fx/catalog.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/worker.hpp"
#include "core/logging.hpp"
#include "core/path_text.hpp"
#include "core/text_case.hpp"
#include "platform/process/children.hpp"
#include "plugins/folders.hpp"
#include "plugins/library.hpp"

namespace kestruneplayer::fx {

namespace fs = std::filesystem;
using ks_plugins::PluginFormat;

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::fx">(); }

// How long the catalog's end waits for a walk or a child being ended.
constexpr std::chrono::milliseconds CLOSE_WAIT{3000};

// Only the part before the first "|" counts, and it must be the whole word in any ASCII letter
// case: "Instrument|Synth" passes, "Fx|Instrument" does not. The length check also keeps the loop
// inside `first`.
bool is_instrument_categories(std::string_view categories) {
    const std::string_view first = categories.substr(0, categories.find('|'));
    if (first.size() != 10) return false;
    constexpr std::string_view word = "instrument";
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = first[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

std::optional<ks_plugins::ClassId> row_class(const CacheClass& cls) {
    return ks_plugins::class_id_from_hex(cls.cid);
}

// The jobs of a scan out of a listing and the cache's times then.
std::vector<PluginFile> scan_jobs(const std::vector<PluginFile>& files,
                                  const std::vector<std::pair<fs::path, std::uint64_t>>& known,
                                  bool all) {
    if (all) return files;
    std::vector<PluginFile> jobs;
    for (const PluginFile& f : files) {
        const auto it = std::find_if(known.begin(), known.end(),
                                     [&](const auto& k) { return k.first == f.path; });
        // Any difference in time makes a job, an older time too, as when a former file is put
        // back. Files whose last description failed are in `known` as well, so they are tried
        // again only when they change or with `all`.
        if (it == known.end() || it->second != f.modified) jobs.push_back(f);
    }
    return jobs;
}

// Sends Listed once, then Opening and Done for each job in turn. There is no closing event:
// returning drops the sender, and poll() takes the closed channel as the end of the scan. A send
// that fails means that the receiver is gone, so the rest of the work is pointless.
void scan_thread(ks_core::Sender<ScanEvent> events, std::vector<fs::path> folders,
                 std::vector<std::pair<fs::path, std::uint64_t>> known, ScanOptions options,
                 bool all, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<std::atomic<bool>> closing) {
    Listing listing = list_plugin_files(std::move(folders));
    const std::vector<PluginFile> jobs = scan_jobs(listing.files, known, all);
    if (!events.send(ScanEvent{ScanEvent::Listed{std::move(listing), jobs.size()}})) return;
    for (const PluginFile& job : jobs) {
        // `stop` is looked at only here, between files, so a stopped scan still finishes and
        // reports the file in hand. `closing` also goes into describe_file(), where it can cut a
        // running child short.
        if (stop->load() || closing->load()) return;
        if (!events.send(ScanEvent{ScanEvent::Opening{job.name}})) return;
        std::optional<CacheEntry> entry = describe_file(job, options, closing.get());
        if (!entry) return;
        if (!events.send(ScanEvent{ScanEvent::Done{std::move(*entry)}})) return;
    }
}

}  // namespace

// The label is more than display text: describe_file() passes it to the child as an argument, so a
// change here changes that command line too.
std::string_view format_label(PluginFormat format) {
    switch (format) {
        case PluginFormat::Vst3:
            return "VST3";
        case PluginFormat::Vst2:
            return "VST2";
        case PluginFormat::Native:
            return "KESTRUNE";
    }
    return "VST3";
}

// These rows need neither a listing nor the cache, so they can be shown before any scan has run.
// catalog_rows() does not include them.
std::vector<PluginRow> own_device_rows() {
    std::vector<PluginRow> rows;
    for (const auto& [ref, name] : ks_plugins::own_devices())
        rows.push_back({name, "KestrunePlayer", ref.path, std::nullopt, PluginFormat::Native, RowKind::Effect});
    return rows;
}

// Gives one class for each cached one, in the same order. A cid that cannot be read does not drop
// its class; the class_id just keeps its default value.
std::vector<ks_plugins::PluginClass> entry_classes(const CacheEntry& entry) {
    std::vector<ks_plugins::PluginClass> out;
    for (const CacheClass& c : entry.classes) {
        ks_plugins::PluginClass cls;
        cls.name = c.name;
        cls.vendor = c.vendor;
        cls.categories = c.categories;
        if (auto id = ks_plugins::class_id_from_hex(c.cid)) cls.class_id = *id;
        out.push_back(std::move(cls));
    }
    return out;
}

std::string file_label(const fs::path& path) {
    const auto name = ks_core::file_name_of(path);
    if (!name) return {};
    return ks_core::path_text(fs::path(std::string(*name)));
}

std::vector<fs::path> plugin_folders(const fs::path& app_folder,
                                     std::span<const std::string> user_folders) {
    std::vector<fs::path> folders = ks_plugins::plugin_folders(app_folder);
    for (const std::string& text : user_folders) {
        // A folder given relative names the same folder whatever a plugin's
        // editor makes current.
        const fs::path folder = ks_plugins::absolute_plugin_path(text);
        std::error_code ec;
        // The error_code form of is_directory() answers false for a folder that cannot be looked
        // at instead of throwing, so a missing or unreadable user folder is passed over.
        if (text.empty() || !fs::is_directory(folder, ec)) continue;
        // Compares against the user folders already added as well, so one given twice is kept
        // once. The comparison is on text alone: "/a/b/../c" equals "/a/c", but symbolic links are
        // not followed.
        if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) {
                return f.lexically_normal() == folder.lexically_normal();
            }))
            folders.push_back(folder);
    }
    return folders;
}

Listing list_plugin_files(std::vector<fs::path> folders) {
    Listing listing;
    listing.folders = std::move(folders);
    for (ks_plugins::PluginFile& f : ks_plugins::scan_plugin_files(listing.folders)) {
        PluginFile file{std::move(f.path), std::move(f.name), f.format, 0};
        // This is the time that cache look-ups use. A file replaced after the listing goes on
        // being looked up under its old time until the next listing.
        file.modified = ks_formats::plugins::modified_seconds(file.path);
        listing.files.push_back(std::move(file));
    }
    return listing;
}

CacheClass class_record(const ks_plugins::PluginClass& cls, PluginFormat format) {
    CacheClass out;
    out.name = cls.name;
    out.vendor = cls.vendor;
    out.categories = cls.categories;
    // For the other formats cid stays empty, as class_id is recorded for VST3 only.
    if (format == PluginFormat::Vst3) out.cid = ks_plugins::class_id_text(cls.class_id);
    return out;
}

// A file without a cached description gives one NotScanned row under its file name. One whose
// description failed gives no row here, since PluginCatalog::failed() reports it. Any other gives
// a row for each class, so a file with three classes gives three rows and one with none gives
// nothing.
std::vector<PluginRow> catalog_rows(std::span<const PluginFile> files,
                                    const ks_formats::plugins::PluginCatalog& cache) {
    std::vector<PluginRow> rows;
    for (const PluginFile& file : files) {
        const CacheEntry* entry = cache.cached(file.path, file.modified);
        if (!entry) {
            rows.push_back({file.name, {}, file.path, std::nullopt, file.format, RowKind::NotScanned});
            continue;
        }
        if (entry->error) continue;
        for (const CacheClass& cls : entry->classes)
            rows.push_back({cls.name, cls.vendor, file.path, row_class(cls), file.format,
                            is_instrument_categories(cls.categories) ? RowKind::Instrument
                                                                     : RowKind::Effect});
    }
    // Sorts keys with row indexes, so each name is lower-cased once and not at every comparison.
    // "beta", "Alpha" become ("beta", 0), ("alpha", 1), and row 1 comes first. The stable sort
    // leaves rows with equal names in listing order. Each index occurs once, which is why the rows
    // can be moved out afterwards.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(ks_core::lower_case(rows[i].name), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PluginRow> sorted;
    sorted.reserve(rows.size());
    for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
    return sorted;
}

// The reasons are kept in English and looked up where they are shown:
// i18n: "This program could not find itself to open the plugin apart." "It took too long to open."
std::optional<CacheEntry> describe_file(const PluginFile& file, const ScanOptions& options,
                                        const std::atomic<bool>* stop) {
    // Failures come back as an entry with `error` set, so they can be cached like a success and
    // the file is not opened again at every scan. No entry at all means that the run was
    // cancelled.
    CacheEntry entry;
    entry.path = file.path;
    if (!options.program) {
        // Never in this process: a plugin that crashes there would take
        // the program with it.
        entry.error = "This program could not find itself to open the plugin apart.";
        entry.modified = ks_formats::plugins::modified_seconds(file.path);
        return entry;
    }
    const std::vector<std::string> argv{options.program->string(), "--describe-plugin",
                                        file.path.string(), std::string(format_label(file.format))};
    auto run = ks_platform::process::run_capturing(argv, options.limit, stop);
    const std::uint64_t modified = ks_formats::plugins::modified_seconds(file.path);
    if (!run) {
        // A cancelled run says nothing about the plugin. Recording it as an error would keep the
        // file out of later scans while its time stays the same.
        if (run.error() == std::errc::operation_canceled) return std::nullopt;
        entry.modified = modified;
        entry.error = run.error() == std::errc::timed_out ? std::string("It took too long to open.")
                                                           : run.error().message();
        return entry;
    }
    return ks_formats::plugins::entry_from_description(file.path, modified, run->output,
                                                        run->status);
}

PluginCatalog::PluginCatalog(fs::path data_dir)
    : data_dir_(std::move(data_dir)),
      folder_list_([](const fs::path& app_folder, std::span<const std::string> user_folders) {
          return plugin_folders(app_folder, user_folders);
      }),
      threads_(ks_core::logged_thread_set("kestruneplayer::fx")) {
    // With an empty data folder nothing is loaded here and save_cache() does nothing, so the cache
    // lasts only as long as this object.
    if (!data_dir_.empty()) cache_.load(data_dir_);
}

// The order matters: the flags are set and the receivers dropped before the wait, or busy threads
// would work on and use up CLOSE_WAIT. The threads hold the flags through shared pointers and
// never capture `this`, so one that outlasts the wait does not reach into the destroyed catalog
// through them.
PluginCatalog::~PluginCatalog() {
    closing_->store(true);
    if (scan_) scan_->stop->store(true);
    // Drops the receivers first: a thread's next send then fails and it ends.
    scan_.reset();
    listing_.reset();
    describing_.clear();
    threads_.close_within(CLOSE_WAIT);
}

// Works on one description per path at a time; a second call for the same path is ignored while
// the first is under way. The answer lands in described_ when poll() finds it.
void PluginCatalog::describe(const PluginFile& file, ScanOptions options) {
    if (describing(file.path)) return;
    auto [sender, receiver] = ks_core::make_channel<CacheEntry>();
    auto started = threads_.spawn(
        "plugin-describe", [sender = std::move(sender), file, options = std::move(options), closing = closing_]() mutable {
            // The catalog's end ends the child.
            if (auto entry = describe_file(file, options, closing.get())) sender.send(std::move(*entry));
        });
    if (!started) {
        log().warn("could not describe the plugin file {}: {}", ks_core::path_text(file.path), started.error().what());
        // A thread that cannot start still gives an answer, at once and with the reason, so
        // whoever waits for this file is not left waiting. It goes to described_ only, not into
        // the cache.
        CacheEntry entry;
        entry.path = file.path;
        entry.error = std::string(started.error().what());
        described_.push_back(std::move(entry));
        return;
    }
    describing_.push_back({file.path, std::move(receiver)});
}

bool PluginCatalog::describing(const fs::path& path) const {
    return std::any_of(describing_.begin(), describing_.end(), [&](const Describing& d) { return d.path == path; });
}

// False before the first listing. The time has to match as well as the path: if the file was
// listed with time 100 and described with 105, poll() hands the entry over but does not cache it.
bool PluginCatalog::listed(const CacheEntry& entry) const {
    return files_ && std::any_of(files_->begin(), files_->end(), [&](const PluginFile& f) {
               return f.path == entry.path && f.modified == entry.modified;
           });
}

void PluginCatalog::refresh(const fs::path& app_folder, std::span<const std::string> user_folders,
                            bool force, Clock::time_point now) {
    if (listing_) return;
    // Without `force`, a new listing waits until LIST_AGAIN_AFTER has passed since the last one. A
    // `now` earlier than listed_at_ does not count as recent, so a clock value that steps back
    // cannot block listings.
    if (!force && listed_at_ && now >= *listed_at_ && now - *listed_at_ < LIST_AGAIN_AFTER) return;
    auto [sender, receiver] = ks_core::make_channel<Listing>();
    // The span does not own its strings and the thread can outlive this call, so the folders are
    // copied into a vector.
    auto started = threads_.spawn(
        "plugin-list", [sender = std::move(sender), list = folder_list_, app_folder,
                        user = std::vector<std::string>(user_folders.begin(), user_folders.end())]() mutable {
            sender.send(list_plugin_files(list(app_folder, user)));
        });
    if (!started) {
        log().warn("could not list the plugin folders: {}", started.error().what());
        // Set on failure too, so that unforced calls do not try, and log, again at once.
        listed_at_ = now;
        return;
    }
    listing_ = std::move(receiver);
    listed_at_ = now;
}

// Serves both a plain listing and the one a scan begins with. Either way listed_at_ moves to the
// arrival time, so a scan's listing also puts off the next unforced refresh().
void PluginCatalog::take_listing(Listing listing, Clock::time_point now) {
    folders_ = std::move(listing.folders);
    files_ = std::move(listing.files);
    listed_at_ = now;
}

const CacheEntry* PluginCatalog::cached(const PluginFile& file) const {
    return cache_.cached(file.path, file.modified);
}

// Zero also when nothing has been listed yet, so zero alone does not mean that all is scanned.
// Files with a cached error count as scanned.
std::size_t PluginCatalog::not_scanned() const {
    if (!files_) return 0;
    return static_cast<std::size_t>(std::count_if(
        files_->begin(), files_->end(), [this](const PluginFile& f) { return cached(f) == nullptr; }));
}

std::vector<PluginRow> PluginCatalog::entries() const {
    if (!files_) return {};
    return catalog_rows(*files_, cache_);
}

// The pointers come from the cache itself; do not keep them across a poll(), which can change it.
std::vector<const CacheEntry*> PluginCatalog::failed() const {
    std::vector<const CacheEntry*> out;
    if (!files_) return out;
    for (const PluginFile& f : *files_)
        if (const CacheEntry* e = cached(f); e && e->error) out.push_back(e);
    return out;
}

void PluginCatalog::start_scan(const fs::path& app_folder, std::span<const std::string> user_folders,
                               ScanOptions options, bool all) {
    // One scan at a time: a call during a scan is dropped with its options, even if it asks for
    // `all`.
    if (scan_) return;
    // The thread gets this copy of paths and times, so it never reads cache_ while poll() writes
    // to it.
    std::vector<std::pair<fs::path, std::uint64_t>> known;
    for (const CacheEntry& e : cache_.entries()) known.emplace_back(e.path, e.modified);
    auto [sender, receiver] = ks_core::make_channel<ScanEvent>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto started = threads_.spawn(
        "plugin-scan", [sender = std::move(sender), list = folder_list_, app_folder,
                        user = std::vector<std::string>(user_folders.begin(), user_folders.end()),
                        known = std::move(known), options = std::move(options), all, stop,
                        closing = closing_]() mutable {
            scan_thread(std::move(sender), list(app_folder, user), std::move(known),
                        std::move(options), all, std::move(stop), std::move(closing));
        });
    if (!started) {
        log().warn("could not start the plugin scan: {}", started.error().what());
        return;
    }
    scan_ = Scan{std::move(receiver), std::move(stop), {}};
}

// Only asks: scan_ and its progress stay until poll() sees the channel closed, which can take as
// long as the file in hand needs.
void PluginCatalog::stop_scan() {
    if (scan_) scan_->stop->store(true);
}

std::optional<ScanProgress> PluginCatalog::progress() const {
    if (!scan_) return std::nullopt;
    return scan_->progress;
}

// Takes in whatever has arrived without waiting for more. The result is true while a scan, a
// listing or a description is still under way, so a caller knows to poll again.
bool PluginCatalog::poll(Clock::time_point now) {
    bool described = false;
    // Only an empty channel keeps its job in the list. One closed without a message, as after a
    // cancelled run, is removed without an answer.
    std::erase_if(describing_, [&](Describing& d) {
        std::optional<CacheEntry> entry;
        const auto status = d.entry.try_recv(entry);
        if (status == ks_core::RecvStatus::Empty) return false;
        if (status == ks_core::RecvStatus::Message) {
            // A file of the folders is scanned now; one from elsewhere only
            // answers its add.
            if (listed(*entry)) {
                cache_.put(*entry);
                described = true;
            }
            described_.push_back(std::move(*entry));
        }
        return true;
    });
    if (described) save_cache();
    if (listing_) {
        std::optional<Listing> listing;
        const auto status = listing_->try_recv(listing);
        if (status == ks_core::RecvStatus::Message) take_listing(std::move(*listing), now);
        // A listing thread that ended without an answer clears listing_ too; otherwise refresh()
        // would return early from then on.
        if (status != ks_core::RecvStatus::Empty) listing_.reset();
    }
    if (scan_) {
        bool changed = false;
        bool closed = false;
        // Drains all waiting events, since several may arrive between two polls. scan_ is reset
        // only after the loop, as the loop reads its channel and writes its progress.
        for (;;) {
            std::optional<ScanEvent> event;
            const auto status = scan_->events.try_recv(event);
            if (status == ks_core::RecvStatus::Empty) break;
            if (status == ks_core::RecvStatus::Closed) {
                closed = true;
                break;
            }
            if (auto* listed = std::get_if<ScanEvent::Listed>(&event->value)) {
                take_listing(std::move(listed->listing), now);
                scan_->progress.total = listed->jobs;
            } else if (auto* opening = std::get_if<ScanEvent::Opening>(&event->value)) {
                scan_->progress.current = std::move(opening->name);
            } else if (auto* done = std::get_if<ScanEvent::Done>(&event->value)) {
                ++scan_->progress.done;
                cache_.put(std::move(done->entry));
                changed = true;
            }
        }
        // Saves once per poll, however many entries came in, so a long scan that is broken off
        // keeps what earlier polls took in.
        if (changed || closed) save_cache();
        if (closed) {
            scan_.reset();
            scan_ended_at_ = now;
        }
    }
    return scan_.has_value() || listing_.has_value() || !describing_.empty();
}

void PluginCatalog::save_cache() {
    if (data_dir_.empty()) return;
    for (const fs::path& skipped : cache_.save(data_dir_))
        log().warn("the plugin file {} was left out of plugins.json: its name is not UTF-8",
                   ks_core::path_text(skipped));
}

}  // namespace kestruneplayer::fx
