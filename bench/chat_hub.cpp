// The station's chat hub against a hostile listener: a "hello" whose name is
// nothing but "@" (16 KB of them, the longest text a listener may send),
// alone and 256 of them queued from one listener, as one pass of the host
// thread hands them to the hub.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "stream/chat/messages.hpp"
#include "stream/host/chat_hub.hpp"

namespace {

using namespace ks_stream;
using namespace std::chrono_literals;

const host::HubInstant T0 = host::HubInstant{} + 1000s;
constexpr std::uint64_t WALL = 1'700'000'000'000;

// A hello whose text is `bytes` long, its name all `at` (one character).
std::string at_sign_hello(std::size_t bytes, std::string_view at) {
    const std::string shell = chat::encode_up(chat::up::Hello{"", 0, "", false});
    std::string nick;
    while (nick.size() + at.size() + shell.size() <= bytes) nick += at;
    return chat::encode_up(chat::up::Hello{nick, 0, "", false});
}

host::ChatHub admitted_hub() {
    host::ChatHub hub;
    hub.greet(1);
    (void)hub.handle_up(1, chat::encode_up(chat::up::Adult{}), T0, WALL);
    return hub;
}

void BM_AtSignHello(benchmark::State& state) {
    const auto text = at_sign_hello(static_cast<std::size_t>(state.range(0)),
                                    state.range(1) ? "\xEF\xBC\xA0" : "@");  // "＠" or "@"
    auto hub = admitted_hub();
    host::HubInstant now = T0;
    for (auto _ : state) {
        now += 10s;  // past the rate limit: every hello is read whole
        benchmark::DoNotOptimize(hub.handle_up(1, text, now, WALL));
    }
    state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_AtSignHello)
    ->ArgsProduct({{1024, 4096, 16384}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// 256 of them waiting at once: what one pass of the host thread spends.
void BM_TwoHundredFiftySixAtSignHellos(benchmark::State& state) {
    const auto text = at_sign_hello(16384, "@");
    for (auto _ : state) {
        auto hub = admitted_hub();
        for (int i = 0; i < 256; ++i) benchmark::DoNotOptimize(hub.handle_up(1, text, T0, WALL));
    }
}
BENCHMARK(BM_TwoHundredFiftySixAtSignHellos)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
