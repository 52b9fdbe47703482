#pragma once
// The phone remote's watch on wrong keys: an address that has offered a few
// wrong keys waits before it may offer another, a little longer after each
// (so a guesser gets about one guess a minute), and the wrong keys are
// logged by address, at most once a minute for each. A right key forgets
// the address's wrong ones. Shared by the connection threads.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/logging.hpp"

namespace kestruneplayer::remote {

class KeyGuard {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr int FREE_TRIES = 5;  // wrong keys before the first wait
    static constexpr std::chrono::seconds LONGEST_WAIT{60};
    static constexpr std::chrono::minutes FORGOTTEN_AFTER{10};  // of no wrong key
    static constexpr std::size_t MOST_ADDRESSES = 4096;

    // `now`: the clock (tests give their own); none: the steady clock.
    explicit KeyGuard(std::function<Clock::time_point()> now = {});

    // Whether `address` must wait before a key it offers is looked at.
    bool waiting(const std::string& address);
    // A wrong key from `address`.
    void wrong(const std::string& address);
    // The right key from `address`.
    void right(const std::string& address);

  private:
    struct Record {
        int wrong = 0;  // in a row
        Clock::time_point last{};
        Clock::time_point wait_until{};
        Clock::time_point logged{};
        bool ever_logged = false;
    };
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
    void forget_old(Clock::time_point at);

    static const ks_core::logging::Logger& remote_log() {
        return ks_core::logging::module<"kestruneplayer::remote">();
    }

    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::map<std::string, Record> records_;
};

inline KeyGuard::KeyGuard(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

inline bool KeyGuard::waiting(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto found = records_.find(address);
    return found != records_.end() && now() < found->second.wait_until;
}

inline void KeyGuard::forget_old(Clock::time_point at) {
    for (auto it = records_.begin(); it != records_.end();)
        it = at - it->second.last > FORGOTTEN_AFTER ? records_.erase(it) : std::next(it);
    // Still too many: those wrong the longest ago go.
    while (records_.size() >= MOST_ADDRESSES) {
        const auto oldest = std::min_element(
            records_.begin(), records_.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        records_.erase(oldest);
    }
}

inline void KeyGuard::wrong(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto at = now();
    if (!records_.contains(address) && records_.size() >= MOST_ADDRESSES) forget_old(at);
    Record& r = records_[address];
    if (r.wrong > 0 && at - r.last > FORGOTTEN_AFTER) r = Record{};
    ++r.wrong;
    r.last = at;
    std::chrono::seconds wait{0};
    if (r.wrong > FREE_TRIES) {
        const int doublings = std::min(r.wrong - FREE_TRIES - 1, 6);
        wait = std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), LONGEST_WAIT);
        r.wait_until = at + wait;
    }
    if (!r.ever_logged || at - r.logged >= std::chrono::minutes(1)) {
        r.ever_logged = true;
        r.logged = at;
        if (wait.count() > 0)
            remote_log().warn(
                "remote: a wrong key from {} ({} in a row); its next key is looked at in {} s",
                address, r.wrong, wait.count());
        else
            remote_log().warn("remote: a wrong key from {} ({} in a row)", address, r.wrong);
    }
}

inline void KeyGuard::right(const std::string& address) {
    std::lock_guard lock(mutex_);
    records_.erase(address);
}

}  // namespace kestruneplayer::remote
