// Fuzz target: sound files. What reads is written, read back to the same
// sound and written to the same text; the load checks never crash.
// KS_FUZZ_LINK: ks_formats

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/sounds/sound_file.hpp"

namespace snd = ks_formats::sounds;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto file = snd::SoundFile::from_json(text);
    if (!file) {
        (void)file.error().display();
        return 0;
    }
    const std::string written = snd::sound_file_text(*file);
    auto back = snd::SoundFile::from_json(written);
    if (!back || !(*back == *file) || snd::sound_file_text(*back) != written) __builtin_trap();
    const std::vector<float> defaults(snd::SOUND_VALUE_COUNT, 0.5f);
    for (auto machine : {snd::SoundMachine::Bass, snd::SoundMachine::Synth}) {
        auto numbers = snd::sound_numbers_for(machine, *file);
        if (!numbers) {
            (void)numbers.error().sentence();
            continue;
        }
        if (snd::complete_numbers(*numbers, defaults).size() != snd::SOUND_VALUE_COUNT)
            __builtin_trap();
    }
    return 0;
}
