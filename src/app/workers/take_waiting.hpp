#pragma once
// Draining a worker's channel on the UI thread without waiting.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/channel.hpp"

namespace kestruneplayer {

// Every message waiting on `receiver`, in arrival order, without blocking: a
// handler that makes more messages does not lengthen this frame's drain.
template <typename T>
std::vector<T> take_waiting(ks_core::Receiver<T>& receiver, std::size_t capacity = 4) {
    // Nothing is allocated on the frames (most of them) that find nothing.
    std::vector<T> taken;
    std::optional<T> message;
    while (receiver.try_recv(message) == ks_core::RecvStatus::Message) {
        if (taken.empty()) taken.reserve(capacity);
        taken.push_back(std::move(*message));
        message.reset();
    }
    return taken;
}

}  // namespace kestruneplayer
