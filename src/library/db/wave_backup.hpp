#pragma once
// The waveform backup: a small SQLite file beside the library holding a copy
// of each analysed track's waveform with the track's identity at the time.

#include <cstdint>
#include <filesystem>

#include "library/db/db.hpp"

namespace ks_library::wave_backup {

inline constexpr std::int64_t FORMAT_VERSION = 1;

struct SyncCounts {
    std::int64_t written = 0;
    std::int64_t removed = 0;
};

// One pass bringing the backup up to date.
db::Result<SyncCounts> sync_once(db::Library& library, const std::filesystem::path& backup);
// sync_once, rebuilding the file once when it is damaged.
db::Result<SyncCounts> sync(db::Library& library, const std::filesystem::path& backup);
// Deletes the backup and its journal (failures ignored).
void remove_files(const std::filesystem::path& backup);
// Copies back the waveforms whose track identity still matches; the count restored.
db::Result<std::int64_t> restore(db::Library& library, const std::filesystem::path& backup);

}  // namespace ks_library::wave_backup
