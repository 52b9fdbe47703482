#pragma once
// The headphone preview: a second, small player heard on the monitor pair
// only, with its own reader thread, block pools and status record.

#include "engine/player/reader.hpp"
#include "engine/rt/channel.hpp"

#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace ks_engine::preview {

// What Engine::start keeps of the preview: the reader's request sender and
// thread, and the reader set (pools and status record) every renderer gets
// through with_routing.
struct PreviewHandle {
    Sender<reader::ReaderRequest> sender;
    std::thread thread;
    reader::ReaderSet set;
    std::shared_ptr<shared::Shared> status;
};

// Starts the preview's reader thread over `set`. The error is the text the
// caller stops with.
// `on_failure` as for reader::spawn.
std::expected<PreviewHandle, std::string> spawn_preview_reader(
    const reader::ReaderSet& set, reader::FailureFn on_failure = nullptr);

}  // namespace ks_engine::preview
