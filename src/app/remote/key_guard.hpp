#pragma once
// The phone remote's watch on wrong keys: an address that has offered a few
// wrong keys waits before it may offer another, a little longer after each
// (so a guesser gets about one guess a minute), and so does its whole
// network (an IPv4 /24, an IPv6 /64) once its addresses together have
// offered NETWORK_SHARE times as many. While an address or its network
// waits, no key it offers is looked at, the right one neither. A right key
// forgets the address's wrong ones (not its network's, which other
// addresses may have offered). Wrong keys are logged by address, at most
// once a minute for each and MOST_LOG_LINES lines a day in all. Shared by
// the connection threads.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/logging.hpp"
#include "core/net/crowd.hpp"

namespace kestruneplayer::remote {

class KeyGuard {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr int FREE_TRIES = 5;  // wrong keys before the first wait
    static constexpr int NETWORK_FREE_TRIES = FREE_TRIES * int(ks_core::net::NETWORK_SHARE);
    static constexpr std::chrono::seconds LONGEST_WAIT{60};
    static constexpr std::chrono::minutes FORGOTTEN_AFTER{10};  // of no wrong key
    // Addresses and networks kept each; past them, one that doesn't wait
    // now is forgotten first.
    static constexpr std::size_t MOST_ADDRESSES = 4096;
    static constexpr std::size_t MOST_LOG_LINES = 100;  // a day
    static constexpr std::chrono::hours LOG_DAY{24};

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
    using Records = std::map<std::string, Record>;
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
    // Makes room for one more in `records`.
    static void forget_old(Records& records, Clock::time_point at);
    // One more wrong key in `r`, which may offer `free` before it waits;
    // the wait it must keep now.
    static std::chrono::seconds count_wrong(Record& r, int free, Clock::time_point at);
    // Whether a line may go to the log at `at`, within the day's lines.
    bool may_log(Clock::time_point at);

    static const ks_core::logging::Logger& remote_log() {
        return ks_core::logging::module<"kestruneplayer::remote">();
    }

    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    Records records_;   // by address
    Records networks_;  // by network
    Clock::time_point log_day_{};
    std::size_t log_lines_ = 0;
    bool log_started_ = false;
};

inline KeyGuard::KeyGuard(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

inline bool KeyGuard::waiting(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto at = now();
    const auto waits = [&](const Records& records, const std::string& key) {
        const auto found = records.find(key);
        return found != records.end() && at < found->second.wait_until;
    };
    return waits(records_, address) || waits(networks_, ks_core::net::network_of(address));
}

inline void KeyGuard::forget_old(Records& records, Clock::time_point at) {
    std::erase_if(records, [&](const auto& r) { return at - r.second.last > FORGOTTEN_AFTER; });
    // Still too many: one that doesn't wait now goes, wrong the longest ago;
    // when every one waits, the one whose wait ends first.
    while (records.size() >= MOST_ADDRESSES) {
        const auto least = std::min_element(records.begin(), records.end(), [&](const auto& a,
                                                                                const auto& b) {
            const bool a_waits = at < a.second.wait_until, b_waits = at < b.second.wait_until;
            if (a_waits != b_waits) return !a_waits;
            return a_waits ? a.second.wait_until < b.second.wait_until
                           : a.second.last < b.second.last;
        });
        records.erase(least);
    }
}

inline std::chrono::seconds KeyGuard::count_wrong(Record& r, int free, Clock::time_point at) {
    if (r.wrong > 0 && at - r.last > FORGOTTEN_AFTER) r = Record{};
    ++r.wrong;
    r.last = at;
    if (r.wrong <= free) return std::chrono::seconds(0);
    const int doublings = std::min(r.wrong - free - 1, 6);
    const auto wait =
        std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), LONGEST_WAIT);
    r.wait_until = std::max(r.wait_until, at + wait);
    return wait;
}

inline bool KeyGuard::may_log(Clock::time_point at) {
    if (!log_started_ || at - log_day_ >= LOG_DAY) {
        log_started_ = true;
        log_day_ = at;
        log_lines_ = 0;
    }
    if (log_lines_ > MOST_LOG_LINES) return false;
    if (++log_lines_ > MOST_LOG_LINES) {
        remote_log().warn("remote: wrong keys come from many addresses; no more are logged today");
        return false;
    }
    return true;
}

inline void KeyGuard::wrong(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto at = now();
    const std::string network = ks_core::net::network_of(address);
    if (!records_.contains(address) && records_.size() >= MOST_ADDRESSES)
        forget_old(records_, at);
    if (!networks_.contains(network) && networks_.size() >= MOST_ADDRESSES)
        forget_old(networks_, at);
    Record& r = records_[address];
    const auto wait = count_wrong(r, FREE_TRIES, at);
    (void)count_wrong(networks_[network], NETWORK_FREE_TRIES, at);
    if (!r.ever_logged || at - r.logged >= std::chrono::minutes(1)) {
        r.ever_logged = true;
        r.logged = at;
        if (!may_log(at)) return;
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
