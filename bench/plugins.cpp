// What hosting a plugin in the program's process costs on top of the
// plugin's own work: the program's gain test plugins (VST2 and VST3) run one
// 256-frame stereo block per iteration through the host's processor
// ("hosted") and through a direct call of the plugin's own processing entry
// with buffers prepared once ("direct"). The difference per block is the
// hosting overhead (copies in and out, time info, parameter and event
// lists).

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cmath>
#include <vector>

#include "common/test_paths.hpp"
#include "plugins/instance.hpp"
#include "plugins/vst2_abi.hpp"
#include "plugins/vst3_abi.hpp"
#include "plugins/vst3_host.hpp"

namespace {

using namespace ks_plugins;
// At 48,000 samples per second a block lasts 256 / 48,000 s, about 5.3 ms, which is the time a
// real-time host would have for it.
constexpr std::size_t BLOCK = 256;

// A sine with a peak of 0.5 and a step of 0.05 radians per sample, so a cycle takes about 126
// samples and a block holds about two.
std::vector<float> signal() {
    std::vector<float> s(BLOCK);
    for (std::size_t i = 0; i < BLOCK; ++i)
        s[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return s;
}

Transport playing() {
    Transport t;
    t.sample_rate = 48000.0;
    t.tempo = 120.0;
    t.playing = true;
    return t;
}

// Shared by both formats, so their hosted results differ only by the plugin and the host code for
// its format.
void hosted(benchmark::State& state, PluginRef ref) {
    auto inst = open_in_process(ref, 48000.0, false);
    if (!inst) {
        state.SkipWithError(inst.error().display().c_str());
        return;
    }
    auto proc = (*inst)->make_processor();
    const auto in = signal();
    std::vector<float> l(BLOCK), r(BLOCK);
    Transport t = playing();
    for (auto _ : state) {
        // The processor works in place on l and r, so they are filled again for each block;
        // otherwise the gain would be applied to its own output over and over. The direct
        // benchmarks make the same two copies, which therefore cancel out in the comparison.
        std::copy(in.begin(), in.end(), l.begin());
        std::copy(in.begin(), in.end(), r.begin());
        proc->process(l, r, t);
        // At 120 beats per minute 2 beats pass each second, so a block advances the beat by 256 ×
        // 2 / 48,000, about 0.0107. The factor 2.0 has to change along with the tempo in
        // playing().
        t.beat += BLOCK * 2.0 / 48000.0;
        t.position += BLOCK;
        t.frame_counter += BLOCK;
        benchmark::DoNotOptimize(l.data());
    }
}

void BM_Vst2Hosted(benchmark::State& state) {
    hosted(state, {KS_TEST_VST2, std::nullopt, PluginFormat::Vst2});
}
void BM_Vst3Hosted(benchmark::State& state) {
    hosted(state, {KS_TEST_VST3, std::nullopt, PluginFormat::Vst3});
}

// The plugin's own entry with the host's answers reduced to nothing.
intptr_t quiet_host(vst2::abi::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    // Static because the plugin reads it through the returned pointer after this function has
    // ended.
    static vst2::abi::VstTimeInfo time{};
    return opcode == vst2::abi::audioMasterGetTime ? reinterpret_cast<intptr_t>(&time) : 0;
}

void BM_Vst2Direct(benchmark::State& state) {
    // RTLD_NOW resolves the symbols at load time, so no lookup falls into the timed loop.
    void* lib = dlopen(KS_TEST_VST2, RTLD_NOW | RTLD_LOCAL);
    auto entry = reinterpret_cast<vst2::abi::EntryProc>(dlsym(lib, "VSTPluginMain"));
    vst2::abi::AEffect* e = entry(&quiet_host);
    // The effect is opened first, then told its sample rate, and only then switched on, all before
    // the first block.
    e->dispatcher(e, vst2::abi::effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, vst2::abi::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, vst2::abi::effMainsChanged, 0, 1, nullptr, 0);
    const auto in = signal();
    std::vector<float> l(BLOCK), r(BLOCK), ol(BLOCK), orr(BLOCK);
    float* ins[2] = {l.data(), r.data()};
    float* outs[2] = {ol.data(), orr.data()};
    for (auto _ : state) {
        std::copy(in.begin(), in.end(), l.begin());
        std::copy(in.begin(), in.end(), r.begin());
        e->processReplacing(e, ins, outs, BLOCK);
        benchmark::DoNotOptimize(ol.data());
    }
    // The effect closes before the library is unloaded, because its code lives there.
    e->dispatcher(e, vst2::abi::effClose, 0, 0, nullptr, 0);
    dlclose(lib);
}

void BM_Vst3Direct(benchmark::State& state) {
    using namespace vst3::abi;
    void* lib = dlopen(KS_TEST_VST3, RTLD_NOW | RTLD_LOCAL);
    auto get = reinterpret_cast<GetPluginFactoryProc>(dlsym(lib, "GetPluginFactory"));
    IPluginFactory* f = get();
    // Must equal the class id under which the test plugin registers its component.
    const Uid gain = make_uid(0x4B534741, 0x494E0000, 0x00000000, 0x00000002);
    void* obj = nullptr;
    f->vtbl->createInstance(f, reinterpret_cast<const char*>(gain.bytes),
                            reinterpret_cast<const char*>(IID_IComponent.bytes), &obj);
    auto* component = static_cast<IComponent*>(obj);
    auto* host = vst3::HostApplication::create();
    component->vtbl->base.initialize(component, reinterpret_cast<FUnknown*>(host));
    // The query adds a reference of its own, released separately from the component's below.
    auto* audio = query<IAudioProcessorVtbl>(component, IID_IAudioProcessor);
    // 2048 is the largest block announced; the 256 samples sent per call stay within it. The setup
    // has to be made before the component becomes active.
    ProcessSetup setup{kRealtime, kSample32, 2048, 48000.0};
    audio->vtbl->setupProcessing(audio, &setup);
    component->vtbl->setActive(component, 1);
    const auto in = signal();
    std::vector<float> l(BLOCK), r(BLOCK), ol(BLOCK), orr(BLOCK);
    float* ins[2] = {l.data(), r.data()};
    float* outs[2] = {ol.data(), orr.data()};
    AudioBusBuffers in_bus{2, 0, ins}, out_bus{2, 0, outs};
    // Zeroed, so the parameter, event and time info pointers stay null: the plugin gets audio and
    // nothing else.
    ProcessData data{};
    data.numSamples = BLOCK;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in_bus;
    data.outputs = &out_bus;
    for (auto _ : state) {
        std::copy(in.begin(), in.end(), l.begin());
        std::copy(in.begin(), in.end(), r.begin());
        audio->vtbl->process(audio, &data);
        benchmark::DoNotOptimize(ol.data());
    }
    // Taken down in reverse: deactivate, give back the processor interface, terminate, release the
    // component and then the host object, and unload the library last, as the calls before it run
    // its code.
    component->vtbl->setActive(component, 0);
    release(audio);
    component->vtbl->base.terminate(component);
    release(component);
    vst3::release_object(host);
    dlclose(lib);
}

// Each direct run is registered next to its hosted one, so the pairs to subtract stand together in
// the results.
BENCHMARK(BM_Vst2Direct);
BENCHMARK(BM_Vst2Hosted);
BENCHMARK(BM_Vst3Direct);
BENCHMARK(BM_Vst3Hosted);

}  // namespace

BENCHMARK_MAIN();
