// The parameter block between threads: the UI side moves knobs and reads
// the status words while the audio side processes, with no lock.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "devices/device.hpp"

namespace {

using namespace ks_devices;

TEST(DeviceParamsThreads, KnobsMoveWhileEveryDeviceProcesses) {
    for (DeviceKind kind : DEVICE_KINDS) {
        auto params = default_values(kind);
        auto device = new_device(kind, params, 48000);
        std::atomic<bool> done{false};
        std::atomic<bool> finite{true};
        std::thread audio([&] {
            std::vector<float> l(256), r(256);
            ks_plugins::Transport t;
            t.tempo = 128;
            t.playing = true;
            for (int block = 0; block < 400; ++block) {
                for (std::size_t i = 0; i < l.size(); ++i)
                    l[i] = r[i] = std::sin(0.05f * static_cast<float>(block * 256 + i)) * 0.5f;
                t.beat = block * 256 * 128.0 / 60.0 / 48000.0;
                device->process(l, r, t);
                for (float v : l)
                    if (!std::isfinite(v)) finite = false;
            }
            done = true;
        });
        // The UI side: every knob through its range, and the panel's reads.
        float status_sum = 0;
        uint32_t step = 0;
        while (!done) {
            const std::size_t i = step % params->size();
            params->set_value(i, static_cast<float>((step * 7) % 11) / 10.0f);
            for (std::size_t w = 0; w < STATUS_WORDS; ++w) status_sum += params->status(w);
            ++step;
            std::this_thread::yield();
        }
        audio.join();
        EXPECT_TRUE(finite) << id(kind);
        EXPECT_TRUE(std::isfinite(status_sum)) << id(kind);
    }
}

}  // namespace
