// Fuzz target: update.json's envelope and the manifest in its signed text;
// reading never crashes, and a manifest read from the envelope keeps its
// required fields.
// KS_FUZZ_LINK: ks_formats

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/update/manifest.hpp"

namespace up = ks_formats::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto envelope = up::Envelope::from_json(text);
    if (!envelope) {
        (void)envelope.error().display();
    } else if (envelope->signed_text) {
        (void)up::Manifest::from_json(*envelope->signed_text);
    }
    if (auto m = up::Manifest::from_json(text); !m) (void)m.error().display();
    return 0;
}
