#pragma once
// The application's one plugin catalog: which plugin files lie in the
// plugin folders, what each holds (its instrument and effect classes, from
// the scan cache plugins.json), and the scan that describes files one at a
// time, each in a child process of this program started with
// "--describe-plugin", so that a plugin that crashes or hangs there ends
// only that child.
//
// The catalog belongs to the UI thread. The folders are walked on a thread
// of their own ("plugin-list"), the scan runs on "plugin-scan"; their
// results come back through channels that poll() takes once a frame. Each
// listed file carries the last-write time read by the walk, so looking an
// entry up reads no file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "formats/plugins/plugin_catalog.hpp"
#include "platform/threads/thread_set.hpp"
#include "plugins/plugin_ref.hpp"

namespace kestruneplayer::fx {

using Clock = std::chrono::steady_clock;
using CacheEntry = ks_formats::plugins::Entry;
using CacheClass = ks_formats::plugins::Class;

// What a browser row offers.
enum class RowKind : std::uint8_t { Instrument = 0, Effect = 1, NotScanned = 2 };

// One line of the plugin browser, and the payload of a row dragged onto
// the devices panel or a DJ effect unit.
struct PluginRow {
    std::string name;
    std::string vendor;
    std::filesystem::path path;
    std::optional<ks_plugins::ClassId> class_id;
    ks_plugins::PluginFormat format = ks_plugins::PluginFormat::Vst3;
    RowKind kind = RowKind::NotScanned;

    bool operator==(const PluginRow&) const = default;
};

// A plugin file found in the folders, with its last-write time then.
struct PluginFile {
    std::filesystem::path path;
    std::string name;  // the file stem
    ks_plugins::PluginFormat format = ks_plugins::PluginFormat::Vst3;
    std::uint64_t modified = 0;

    bool operator==(const PluginFile&) const = default;
};

struct Listing {
    std::vector<std::filesystem::path> folders;
    std::vector<PluginFile> files;
};

// How long a described file may take, and how often listings are redone
// when not forced.
inline constexpr std::chrono::milliseconds DESCRIBE_LIMIT{30000};
inline constexpr std::chrono::seconds LIST_AGAIN_AFTER{5};

// The folders walked: the default folders of the plugin layer, then each
// user folder (in order) that is a directory and not yet in the list.
std::vector<std::filesystem::path> plugin_folders(const std::filesystem::path& app_folder,
                                                  std::span<const std::string> user_folders);
// The walk of folders (every plugin file, sorted by lower-cased name, each
// with its last-write time). Reads the disk: not on the UI thread.
Listing list_plugin_files(std::vector<std::filesystem::path> folders);

// The saved record of a plugin class.
CacheClass class_record(const ks_plugins::PluginClass& cls, ks_plugins::PluginFormat format);

// The browser's rows for the listed files and the cache: a row per class of
// a file described without error, one NotScanned row per file the cache has
// no valid entry for, nothing for a file that failed; sorted by lower-cased
// name, equal names in that order.
std::vector<PluginRow> catalog_rows(std::span<const PluginFile> files,
                                    const ks_formats::plugins::PluginCatalog& cache);

// How the scanner describes a file: this program with "--describe-plugin".
struct ScanOptions {
    std::optional<std::filesystem::path> program;
    std::chrono::milliseconds limit = DESCRIBE_LIMIT;
};

// Describes one file in a child process; none when `stop` turned true on
// the way (the child is ended and the file stays undescribed). Without a
// program path nothing is opened in this process: the entry says why.
std::optional<CacheEntry> describe_file(const PluginFile& file, const ScanOptions& options,
                                        const std::atomic<bool>* stop);

// What the scanner sends, in order: the listing it made, then per file the
// name it opens and its finished entry.
struct ScanEvent {
    struct Listed {
        Listing listing;
        std::uint64_t jobs = 0;
    };
    struct Opening {
        std::string name;
    };
    struct Done {
        CacheEntry entry;
    };
    std::variant<Listed, Opening, Done> value;
};

// A running scan as the settings show it.
struct ScanProgress {
    std::string current;  // the file being opened, empty before the first
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

class PluginCatalog {
  public:
    // The cache of `data_dir`'s plugins.json (empty when it is missing or
    // not valid); no listing yet, no scan.
    explicit PluginCatalog(std::filesystem::path data_dir = {});
    // Stops a scan (its child is ended) and waits for the threads, within a
    // bound.
    ~PluginCatalog();
    PluginCatalog(const PluginCatalog&) = delete;
    PluginCatalog& operator=(const PluginCatalog&) = delete;

    // Starts a new listing when forced, or when none was made yet, or at
    // least LIST_AGAIN_AFTER has passed since the last one (or the clock
    // went back). A listing already running is not started again.
    void refresh(const std::filesystem::path& app_folder, std::span<const std::string> user_folders,
                 bool force, Clock::time_point now);
    // The files of the latest listing (none before the first has come back).
    const std::optional<std::vector<PluginFile>>& files() const { return files_; }
    const std::vector<std::filesystem::path>& folders() const { return folders_; }

    // The entry of a listed file, while its time is the listing's.
    const CacheEntry* cached(const PluginFile& file) const;
    // Listed files without such an entry.
    std::size_t not_scanned() const;
    // The browser's rows (catalog_rows of the listing and the cache).
    std::vector<PluginRow> entries() const;
    // Listed files whose description failed, with their entries.
    std::vector<const CacheEntry*> failed() const;

    // Starts a scan unless one runs: the folders are listed again and every
    // file (all) or every file without a valid entry is described.
    void start_scan(const std::filesystem::path& app_folder,
                    std::span<const std::string> user_folders, ScanOptions options, bool all);
    // The file in hand is finished (its child within its time limit);
    // later files are left.
    void stop_scan();
    bool scanning() const { return scan_.has_value(); }
    std::optional<ScanProgress> progress() const;
    std::optional<Clock::time_point> scan_ended_at() const { return scan_ended_at_; }

    // Describes one file apart, as the scan does (a child of this program
    // with "--describe-plugin", on a thread of its own), unless it is being
    // described already: for a file added before a scan reached it. Its
    // entry comes back through poll(), into the cache when the listing
    // holds that file, and waits for take_described().
    void describe(const PluginFile& file, ScanOptions options);
    bool describing(const std::filesystem::path& path) const;
    // The entries described apart since the last call, in the order they came.
    std::vector<CacheEntry> take_described() { return std::exchange(described_, {}); }

    // Once a frame: takes the listing's, the scanner's and the files
    // described apart's results, rewrites plugins.json after a frame with
    // results and when the scan ends. True while a scan, a listing or a
    // description runs (the window then looks again within 100 ms).
    bool poll(Clock::time_point now);
    // Writes plugins.json; entries whose path is not UTF-8 are left out
    // with a warning.
    void save_cache();

    const ks_formats::plugins::PluginCatalog& cache() const { return cache_; }
    // For tests: the entries without a file.
    void put(CacheEntry entry) { cache_.put(std::move(entry)); }

    // Which folders a listing walks (plugin_folders; tests give their own).
    using FolderList = std::function<std::vector<std::filesystem::path>(
        const std::filesystem::path& app_folder, std::span<const std::string> user_folders)>;
    void set_folder_list(FolderList list) { folder_list_ = std::move(list); }

  private:
    struct Scan {
        ks_core::Receiver<ScanEvent> events;
        std::shared_ptr<std::atomic<bool>> stop;
        ScanProgress progress;
    };
    void take_listing(Listing listing, Clock::time_point now);
    // Whether the entry is of a listed file as the listing saw it.
    bool listed(const CacheEntry& entry) const;
    struct Describing {
        std::filesystem::path path;
        ks_core::Receiver<CacheEntry> entry;
    };

    std::filesystem::path data_dir_;
    FolderList folder_list_;
    ks_formats::plugins::PluginCatalog cache_;
    std::optional<std::vector<PluginFile>> files_;
    std::vector<std::filesystem::path> folders_;
    std::optional<Clock::time_point> listed_at_;
    std::optional<ks_core::Receiver<Listing>> listing_;
    std::optional<Scan> scan_;
    std::optional<Clock::time_point> scan_ended_at_;
    std::vector<Describing> describing_;
    std::vector<CacheEntry> described_;
    // Asked of the scanner when the catalog goes.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    ks_platform::threads::ThreadSet threads_;
};

// Label of a format on the command line and in a row's badge.
std::string_view format_label(ks_plugins::PluginFormat format);

// The program's own devices as browser rows, in their one order
// (ks_plugins::own_devices): effects by "KestrunePlayer", offered like
// plugins wherever effects are.
std::vector<PluginRow> own_device_rows();

// The classes a cache entry holds, as a plugin file's classes.
std::vector<ks_plugins::PluginClass> entry_classes(const CacheEntry& entry);

// The file name of a path with its extension (invalid bytes replaced);
// empty when it has none.
std::string file_label(const std::filesystem::path& path);

}  // namespace kestruneplayer::fx
