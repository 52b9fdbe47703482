// Fuzz target: copied MIDI mapping lists as pasted. What reads is written,
// read back to the same items and written to the same text; a paste never
// fails.
// KS_FUZZ_LINK: ks_formats

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/midi_templates/mapping_clip.hpp"

namespace mt = ks_formats::midi_templates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto items = mt::read_clip(text);
    if (!items) {
        (void)items.error().display();
        if (!mt::pasted_items(text, {}).empty()) __builtin_trap();
        return 0;
    }
    const std::string written = mt::clip_text(*items);
    auto back = mt::read_clip(written);
    if (!back || *back != *items || mt::clip_text(*back) != written) __builtin_trap();
    if (mt::pasted_items(text, {}) != *items) __builtin_trap();
    return 0;
}
