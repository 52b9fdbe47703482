/*
 * Groups addresses into networks, picks which connections give way to a newcomer, and remembers
 * which networks were closed lately. The choosing functions keep no state: they work on the
 * caller's snapshot and answer with indices into it, so these hold only while that sequence is
 * unchanged. Only Cuts remembers anything between calls, and it takes the time from its caller.
 */
#include "core/net/crowd.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <variant>

#include "core/net/address_class.hpp"

namespace ks_core::net {

std::string network_of(std::string_view address) {
    const auto parsed = parse_ip_address(address);
    if (!parsed) return std::string(address);
    const auto v4_network = [](const std::uint8_t* b) {
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u.0/24", b[0], b[1], b[2]);
        return std::string(text);
    };
    if (const auto* v4 = std::get_if<Ipv4>(&*parsed)) return v4_network(v4->data());
    const Ipv6& b = std::get<Ipv6>(*parsed);
    static constexpr std::array<std::uint8_t, 12> MAPPED{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(MAPPED.begin(), MAPPED.end(), b.begin())) return v4_network(b.data() + 12);
    Ipv6 prefix{};
    // The low eight bytes stay zero, so every host of a /64 yields one identical key, however its
    // address was spelled.
    std::copy(b.begin(), b.begin() + 8, prefix.begin());
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, prefix.data(), text, sizeof text);
    return std::string(text) + "/64";
}

bool may_close(const Waiting& w, std::size_t newcomer_held,
               std::chrono::steady_clock::duration fresh) {
    // With newcomer_held at 3, a network holding 4 loses a connection at any age and one holding 2
    // never does; only a tie at 3 looks at age.
    if (w.network_held != newcomer_held) return w.network_held > newcomer_held;
    return w.age >= fresh;
}

std::vector<std::size_t> to_close(std::span<const Waiting> waiting, std::size_t count,
                                  std::chrono::steady_clock::duration fresh,
                                  std::size_t newcomer_held) {
    std::vector<std::size_t> order;
    order.reserve(waiting.size());
    for (std::size_t i = 0; i < waiting.size(); ++i)
        if (may_close(waiting[i], newcomer_held, fresh)) order.push_back(i);
    const auto rate = [](const Waiting& w) {
        // The floor of a millisecond keeps a connection of age zero from dividing by zero.
        const double seconds = std::max(std::chrono::duration<double>(w.age).count(), 1e-3);
        return double(w.sent) / seconds;
    };
    // The cap keeps the sort's middle iterator inside the vector when fewer qualify than asked
    // for.
    const std::size_t take = std::min(count, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
                      [&](std::size_t x, std::size_t y) {
                          const Waiting& a = waiting[x];
                          const Waiting& b = waiting[y];
                          if (a.network_held != b.network_held)
                              return a.network_held > b.network_held;
                          if (a.address_held != b.address_held)
                              return a.address_held > b.address_held;
                          const bool a_fresh = a.age < fresh, b_fresh = b.age < fresh;
                          if (a_fresh != b_fresh) return b_fresh;
                          // 600 bytes in 60 seconds is 10 a second and goes before 100 bytes in 2
                          // seconds, which is 50.
                          const double ra = rate(a), rb = rate(b);
                          if (ra != rb) return ra < rb;
                          return a.age > b.age;
                      });
    order.resize(take);
    return order;
}

std::optional<std::size_t> newest_stranger(std::span<const Waiting> waiting,
                                           std::size_t newcomer_held) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const Waiting& w = waiting[i];
        if (w.network_held < newcomer_held) continue;
        if (!best) {
            best = i;
            continue;
        }
        const Waiting& b = waiting[*best];
        // Cuts of 2, 2 and 0 with ages of 1, 5 and 9 seconds pick the second: cuts decide first,
        // then the greater age.
        if (w.cut != b.cut ? w.cut > b.cut : w.age > b.age) best = i;
    }
    return best;
}

void Cuts::cut(const std::string& network, Instant now) {
    auto found = cuts_.find(network);
    if (found == cuts_.end()) {
        if (cuts_.size() >= most_) {
            // Expired entries are swept only when a new network finds the map full, so size() may
            // include some.
            std::erase_if(cuts_, [&](const auto& c) { return now - c.second.last > kept_; });
            if (cuts_.size() >= most_)
                cuts_.erase(std::min_element(cuts_.begin(), cuts_.end(), [](const auto& a,
                                                                            const auto& b) {
                    return a.second.last < b.second.last;
                }));
        }
        found = cuts_.emplace(network, Count{}).first;
    }
    Count& c = found->second;
    // Each cut renews the window: with 60 seconds kept, cuts at 0, 50 and 100 seconds count 3.
    if (now - c.last > kept_) c.count = 0;
    ++c.count;
    c.last = now;
}

std::size_t Cuts::recent(const std::string& network, Instant now) const {
    const auto found = cuts_.find(network);
    if (found == cuts_.end() || now - found->second.last > kept_) return 0;
    return found->second.count;
}

}  // namespace ks_core::net
