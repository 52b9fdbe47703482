// The live inputs' recording devices open on the capture's own thread: the
// frames go on while it opens them, its end asks for a frame, and a frame
// after it takes the devices up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "app/inputs/capture.hpp"
#include "common/wait_until.hpp"
#include "engine/engine.hpp"
#include "platform/fake_audio_host.hpp"

namespace {

using kestruneplayer::inputs::CaptureFrame;
using kestruneplayer::inputs::CaptureStatus;
using kestruneplayer::inputs::InputCapture;
using kestruneplayer::inputs::Recording;
using ks_engine::inputs::InputsCommand;
using ks_engine::inputs::InputsStatus;

class CountingSide final : public kestruneplayer::inputs::CaptureSide {
  public:
    const std::shared_ptr<InputsStatus>& shared() override { return status; }
    void push(InputsCommand command) override {
        const auto& source = std::get<InputsCommand::Source>(command.value);
        if (source.source) ++sources;
    }
    void collect_garbage() override {}
    void send(ks_engine::engine::EngineCommand) override {}
    void set_device_inputs(std::optional<ks_engine::DeviceInputs>) override {}

    std::shared_ptr<InputsStatus> status = InputsStatus::create();
    int sources = 0;
};

TEST(CaptureThread, TheDevicesOpenOnTheCapturesThreadWhichAsksForAFrameWhenItEnds) {
    auto host = std::make_shared<ks_platform::audio::FakeHost>("pulse");
    host->add_input_device("Desk mic", 2);
    std::atomic<int> repaints{0};
    CountingSide side;
    ks_core::settings::InputsSettings inputs;
    ks_core::settings::AudioSettings audio;
    inputs.slots[0].used = true;
    inputs.slots[0].on = true;
    inputs.slots[0].device = "pulse:Desk mic";
    {
        InputCapture capture(host, [&] { repaints.fetch_add(1); });
        auto now = std::chrono::steady_clock::now();
        const auto frame = [&] {
            now += std::chrono::milliseconds(16);
            capture.upkeep(side, CaptureFrame{inputs, audio, now, 0.016, nullptr});
        };
        frame();
        ASSERT_TRUE(ks_test::wait_until([&] { return repaints.load() > 0; }));
        frame();
        EXPECT_FALSE(capture.opening());
        EXPECT_EQ(capture.status[0], CaptureStatus(Recording{"Desk mic", 48000}));
        EXPECT_EQ(side.sources, 1);

        // Moved to the default device, which there is none of: the open
        // one closes on the thread too.
        inputs.slots[0].device.reset();
        frame();
        ASSERT_TRUE(ks_test::wait_until([&] { return repaints.load() > 1; }));
        frame();
        EXPECT_TRUE(std::holds_alternative<kestruneplayer::inputs::Failed>(capture.status[0]));
        ASSERT_EQ(host->opened().size(), 1u);
        EXPECT_FALSE(host->opened()[0].alive);
    }
}

}  // namespace
