#pragma once
// The toolkit of a frame with a fake clock: the pump's tests drive the
// application's logic step with it, frame by frame.

#include <chrono>
#include <vector>

#include "app/pump/frame.hpp"

namespace ks_test {

class FakeToolkit final : public kestruneplayer::app::Toolkit {
  public:
    using MonoTime = kestruneplayer::app::MonoTime;

    double time = 0.0;
    float frame_time = 1.0f / 60.0f;
    bool button_down = false;
    MonoTime clock = MonoTime{} + std::chrono::seconds(1000);
    std::vector<std::chrono::nanoseconds> requests;

    double input_time() const override { return time; }
    float predicted_frame_time() const override { return frame_time; }
    bool any_pointer_button_down() const override { return button_down; }
    MonoTime now() const override { return clock; }
    void request_repaint_after(std::chrono::nanoseconds delay) override {
        requests.push_back(delay);
    }
};

}  // namespace ks_test
