#include "engine/player/preview.hpp"

namespace ks_engine::preview {

std::expected<PreviewHandle, std::string> spawn_preview_reader(const reader::ReaderSet& set) {
    auto spawned = reader::spawn(set.pools, set.shared);
    if (!spawned) return std::unexpected(spawned.error());
    PreviewHandle handle;
    handle.sender = std::move(spawned->sender);
    handle.thread = std::move(spawned->thread);
    handle.set = set;
    handle.status = set.shared;
    return handle;
}

}  // namespace ks_engine::preview
