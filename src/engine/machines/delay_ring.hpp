#pragma once
// The ring of the note machines' delay: its two channels (A, then B) of
// 524288 samples each, 4 MB, zeroed when made.

#include <array>
#include <memory>

namespace ks_engine::machines::effects {

struct DelayRing {
    static constexpr std::size_t FRAMES = 524288;
    std::array<float, 2 * FRAMES> values{};
};

// A zeroed ring, off the audio thread.
inline std::unique_ptr<DelayRing> make_delay_ring() {
    return std::make_unique<DelayRing>();
}

}  // namespace ks_engine::machines::effects
