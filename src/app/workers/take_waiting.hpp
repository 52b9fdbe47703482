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
    std::vector<T> taken;
    taken.reserve(capacity);
    std::optional<T> message;
    while (receiver.try_recv(message) == ks_core::RecvStatus::Message) {
        taken.push_back(std::move(*message));
        message.reset();
    }
    return taken;
}

}  // namespace kestruneplayer
