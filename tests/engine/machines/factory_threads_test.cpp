// The one-time tables of the machines, asked for by several threads at
// once: each is built once and every thread gets the same one.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "engine/machines/factory.hpp"
#include "engine/machines/wavetable.hpp"

namespace {

using namespace ks_engine::machines;

TEST(MachineTables, ThreadsAskingAtOnceShareOneListBuiltOnce) {
    constexpr int THREADS = 4;
    std::barrier start(THREADS);
    std::vector<const void*> synth(THREADS), bass(THREADS), bank(THREADS), names(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Half the threads ask in the other order.
            if (t % 2 == 0) {
                synth[t] = &factory::synth_sounds();
                bank[t] = wavetable::bank().data();
            } else {
                bank[t] = wavetable::bank().data();
                synth[t] = &factory::synth_sounds();
            }
            bass[t] = &factory::bass_sounds();
            names[t] = &factory::sound_names();
        });
    for (auto& th : threads) th.join();
    for (int t = 1; t < THREADS; ++t) {
        EXPECT_EQ(synth[t], synth[0]);
        EXPECT_EQ(bass[t], bass[0]);
        EXPECT_EQ(bank[t], bank[0]);
        EXPECT_EQ(names[t], names[0]);
    }
    EXPECT_EQ(factory::synth_sounds().size(), 46u);
    EXPECT_EQ(wavetable::bank().size(), 9u);
    // Asked again later: still the same objects.
    EXPECT_EQ(&factory::synth_sounds(), synth[0]);
}

}  // namespace
