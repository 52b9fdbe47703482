// Fuzz target: the OpenType metrics reader on any bytes, as a single face
// and as every face of a collection the bytes may claim to be.
// KS_FUZZ_LINK: ks_gui ks_core
// KS_FUZZ_SOURCES: app/ui/theme/font_metrics.cpp

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/ui/theme/fonts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::uint32_t face : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        const auto m = kestruneplayer::ui::theme::font_metrics(bytes, face);
        if (m && (!std::isfinite(m->ascent) || !std::isfinite(m->line_height))) __builtin_trap();
    }
    return 0;
}
