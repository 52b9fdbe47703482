/*
 * Starts a reader thread over the given set and bundles its sender and thread with that set, so
 * reader and handle share one status record; a spawn error is passed on unchanged.
 */
#include "engine/player/preview.hpp"

namespace ks_engine::preview {

std::expected<PreviewHandle, std::string> spawn_preview_reader(const reader::ReaderSet& set,
                                                               reader::FailureFn on_failure) {
    auto spawned = reader::spawn(set.pools, set.shared, std::move(on_failure));
    if (!spawned) return std::unexpected(spawned.error());
    PreviewHandle handle;
    handle.sender = std::move(spawned->sender);
    handle.thread = std::move(spawned->thread);
    handle.set = set;
    handle.status = set.shared;
    return handle;
}

}  // namespace ks_engine::preview
