/*
 * Gives each write a ticket and parks its settle under that ticket until the outcome carrying the
 * same number is drained.
 */
#include "app/writes/library_writes.hpp"

namespace kestruneplayer::writes {

WriteQueue::WriteQueue(Send send) : send_(std::move(send)) {
    auto [sender, receiver] = ks_core::make_channel<ks_library::persist::WriteOutcome>();
    sender_ = std::move(sender);
    outcomes_ = std::move(receiver);
}

bool WriteQueue::write(WriteFn write, Settle settle) {
    const std::uint64_t ticket = next_ticket_++;
    // A refused write uses up its ticket but parks no settle, so waiting() does not count it.
    if (!send_ || !send_(ks_library::persist::PersistMsg::write(ticket, std::move(write)))) return false;
    settles_.emplace(ticket, std::move(settle));
    return true;
}

std::size_t WriteQueue::settle_outcomes() {
    std::size_t n = 0;
    std::optional<ks_library::persist::WriteOutcome> outcome;
    while (outcomes_.try_recv(outcome) == ks_core::RecvStatus::Message) {
        const auto at = settles_.find(outcome->ticket);
        if (at != settles_.end()) {
            // Moved out and erased before the call: a settle may call write(), which can rehash
            // the map and invalidate `at`.
            Settle settle = std::move(at->second);
            settles_.erase(at);
            if (settle) settle(outcome->error ? &*outcome->error : nullptr);
            ++n;
        }
        outcome.reset();
    }
    return n;
}

}  // namespace kestruneplayer::writes
