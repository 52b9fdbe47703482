/*
 * Keeps the id of the marked thread and the strict setting in two process-wide atomics, so a check
 * can be made from any thread without a lock.
 */
#include "core/ui_thread.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/logging.hpp"

namespace ks_core::ui_thread {

namespace {

std::atomic<std::thread::id> marked{};

// -1: not decided yet; 0 off; 1 on.
std::atomic<int> strict_state{-1};

bool strict_by_default() {
#ifndef NDEBUG
    return true;
#else
    const char* value = std::getenv("KS_STRICT_THREADS");
    return value != nullptr && std::strcmp(value, "1") == 0;
#endif
}

}  // namespace

// Marks nest: the exchange saves the mark in force and the destructor puts it back, so they must
// end in reverse order.
Mark::Mark() : previous_(marked.exchange(std::this_thread::get_id())) {}

Mark::~Mark() { marked.store(previous_); }

void Mark::move_here() { marked.store(std::this_thread::get_id()); }

bool is_ui_thread() {
    const std::thread::id ui = marked.load();
    // A default id belongs to no thread and stands for "nothing marked".
    return ui != std::thread::id() && ui == std::this_thread::get_id();
}

bool strict() {
    int state = strict_state.load(std::memory_order_relaxed);
    if (state < 0) {
        int decided = strict_by_default() ? 1 : 0;
        // The first to decide wins; a test's set_strict() always does.
        if (!strict_state.compare_exchange_strong(state, decided)) decided = state;
        state = decided;
    }
    return state == 1;
}

void set_strict(bool on) { strict_state.store(on ? 1 : 0); }

bool refuse(std::string_view what) {
    const bool refused = strict();
    ks_core::logging::module<"ks_core::ui_thread">().error("{}{}", what,
                                                          refused ? " (refused)" : "");
    return refused;
}

}  // namespace ks_core::ui_thread
