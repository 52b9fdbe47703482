#pragma once
// The toolkit of a frame with a fake clock: the pump's tests drive the
// application's logic step with it, frame by frame. Either the test sets its
// input time and clock by hand, or the toolkit follows a TestClock that the
// test shares with the application.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "app/playback/services.hpp"
#include "app/ports/frame.hpp"

namespace ks_test {

// A monotonic clock that stands still unless moved, or moves by `step` at
// every reading.
class TestClock final : public kestruneplayer::playback::Clock {
  public:
    std::chrono::steady_clock::time_point now() override {
        const auto t = at;
        at += step;
        return t;
    }
    std::int64_t wall_nanos() override { return 1'700'000'000'000'000'000; }
    std::chrono::steady_clock::time_point at{std::chrono::hours(1)};
    std::chrono::nanoseconds step{0};
};

class FakeToolkit final : public kestruneplayer::app::Toolkit {
  public:
    using MonoTime = kestruneplayer::app::MonoTime;

    FakeToolkit() = default;
    // On `shared`: the input time is its reading in seconds and now() reads
    // it; `time` and `clock` are left unread.
    explicit FakeToolkit(std::shared_ptr<TestClock> shared) : shared_(std::move(shared)) {}

    double time = 0.0;
    float frame_time = 1.0f / 60.0f;
    bool button_down = false;
    MonoTime clock = MonoTime{} + std::chrono::seconds(1000);
    std::vector<std::chrono::nanoseconds> requests;
    // How often the window was un-minimized and given the focus.
    int brought_to_front = 0;

    double input_time() const override {
        if (shared_) return std::chrono::duration<double>(shared_->at.time_since_epoch()).count();
        return time;
    }
    float predicted_frame_time() const override { return frame_time; }
    bool any_pointer_button_down() const override { return button_down; }
    // A press, key or wheel turn in this frame.
    bool input = false;
    bool acted() const override { return input; }
    MonoTime now() const override { return shared_ ? shared_->now() : clock; }
    void request_repaint_after(std::chrono::nanoseconds delay) override {
        requests.push_back(delay);
    }
    // Textures are numbered from 1 in the order made; `textures` holds the
    // sizes of those not yet freed.
    ks_platform::gui::TextureId make_texture(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t>) override {
        textures[++last_texture] = {width, height};
        return reinterpret_cast<ks_platform::gui::TextureId>(last_texture);
    }
    void free_texture(ks_platform::gui::TextureId texture) override {
        textures.erase(reinterpret_cast<std::uintptr_t>(texture));
    }
    std::map<std::uintptr_t, std::pair<std::uint32_t, std::uint32_t>> textures;
    std::uintptr_t last_texture = 0;
    void restore_and_focus_window() override { ++brought_to_front; }
    bool focused = true;
    bool window_focused() const override { return focused; }

  private:
    std::shared_ptr<TestClock> shared_;
};

}  // namespace ks_test
