#pragma once
// ImGui's straight-alpha forms of the premultiplied colours of a run of
// vertices, the last four kept: neighbouring vertices mostly share their
// colour (four a quad), and a mesh mostly takes turns among a few (a
// waveform's bands).

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/gui/painter.hpp"

namespace ks_platform::gui {

class StraightColours {
  public:
    std::uint32_t operator()(Colour c) {
        const std::uint32_t packed = std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 |
                                     std::uint32_t{c.a} << 24;
        if (count_ > 0 && packed == last_) return last_straight_;
        last_ = packed;
        last_straight_ = find(packed, c);
        return last_straight_;
    }

  private:
    struct Known {
        std::uint32_t colour;
        std::uint32_t straight;
    };

    std::uint32_t find(std::uint32_t packed, Colour c) {
        for (std::size_t k = 0; k < count_; ++k)
            if (known_[k].colour == packed) return known_[k].straight;
        const std::uint32_t s = to_imgui_colour(c);
        if (count_ < known_.size()) {
            known_[count_++] = {packed, s};
        } else {
            known_[replace_] = {packed, s};
            replace_ = (replace_ + 1) % known_.size();
        }
        return s;
    }

    std::array<Known, 4> known_{};
    std::size_t count_ = 0;
    std::size_t replace_ = 0;
    std::uint32_t last_ = 0;
    std::uint32_t last_straight_ = 0;
};

}  // namespace ks_platform::gui
