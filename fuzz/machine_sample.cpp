// Fuzz target: a machine's sample decoded whole from a file of any bytes
// (a WAV file's header may declare any rate and length). Whatever loads
// holds at most as many frames as 120 seconds at 192 kHz, at its declared
// rate, in stereo; whatever fails says why.
// KS_FUZZ_LINK: ks_core
// KS_FUZZ_SOURCES: engine/machines/sample.cpp

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "engine/machines/sample.hpp"
#include "run_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace sample = ks_engine::machines::sample;
    static const ks_fuzz::RunFolder dir("ks-sample-fuzz-");
    const auto file = dir.path() / "sample.wav";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const auto loaded = sample::load_sample_file(file);
    if (!loaded) {
        if (loaded.error().empty()) __builtin_trap();
        return 0;
    }
    const std::uint64_t rate = std::min<std::uint64_t>(loaded->rate, sample::LIMIT_RATE);
    if (loaded->samples.size() % 2 != 0 || loaded->frames() == 0 ||
        loaded->frames() > rate * static_cast<std::uint64_t>(sample::MAX_SECONDS))
        __builtin_trap();
    return 0;
}
