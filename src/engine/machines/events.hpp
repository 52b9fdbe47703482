#pragma once
// The note messages of one rack block, and the fixed-size list that holds
// them (room fixed when it is made; an event that finds it full is dropped).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ks_engine::machines {

// Source numbers: 1-253 an input port, 0 a port past that limit, 255 the
// rack's sequencer.
inline constexpr std::uint8_t SEQUENCER_SOURCE = 255;

struct MachineEvent {
    std::uint64_t offset = 0;  // frame within the block
    std::uint8_t source = 0;
    std::uint8_t channel = 0;  // 0-15
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;  // 0: note-off
};

template <std::size_t N>
class EventList {
  public:
    bool push(const MachineEvent& e) noexcept {
        if (size_ == N) return false;
        events_[size_++] = e;
        return true;
    }
    void clear() noexcept { size_ = 0; }
    std::size_t size() const noexcept { return size_; }
    bool full() const noexcept { return size_ == N; }
    const MachineEvent& operator[](std::size_t i) const noexcept { return events_[i]; }
    std::span<const MachineEvent> view() const noexcept { return {events_.data(), size_}; }
    // By offset, events at one offset keeping their order. An insertion
    // sort: the lists are short and nearly in order, and it needs no buffer
    // (std::stable_sort may allocate one).
    void sort() noexcept {
        for (std::size_t i = 1; i < size_; ++i) {
            const MachineEvent e = events_[i];
            std::size_t j = i;
            for (; j > 0 && events_[j - 1].offset > e.offset; --j) events_[j] = events_[j - 1];
            events_[j] = e;
        }
    }

  private:
    std::array<MachineEvent, N> events_{};
    std::size_t size_ = 0;
};

}  // namespace ks_engine::machines
