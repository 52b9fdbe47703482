#pragma once
// Sorting (64-bit key, position) pairs by key, equal keys by position: one
// counting pass over the top 16 bits of the keys spreads them into buckets,
// and only each bucket is sorted by comparison. Far quicker than one
// comparison sort for the 100,000-row lists of a playlist when the keys are
// spread out (the shuffle's keys are).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestruneplayer::tabs {

struct KeyedPosition {
    std::uint64_t key = 0;
    std::size_t position = 0;
};

inline void sort_by_key(std::vector<KeyedPosition>& items) {
    auto less = [](const KeyedPosition& a, const KeyedPosition& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    };
    constexpr std::size_t BUCKETS = 1 << 16;
    if (items.size() < 4096) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<std::size_t> start(BUCKETS + 1, 0);
    for (const auto& item : items) ++start[(item.key >> 48) + 1];
    for (std::size_t b = 0; b < BUCKETS; ++b) start[b + 1] += start[b];
    std::vector<KeyedPosition> out(items.size());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (const auto& item : items) out[next[item.key >> 48]++] = item;
    for (std::size_t b = 0; b < BUCKETS; ++b)
        if (start[b + 1] - start[b] > 1)
            std::sort(out.begin() + static_cast<std::ptrdiff_t>(start[b]),
                      out.begin() + static_cast<std::ptrdiff_t>(start[b + 1]), less);
    items.swap(out);
}

}  // namespace kestruneplayer::tabs
