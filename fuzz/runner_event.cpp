// Fuzz target: lines of the stem tools' runner; reading never crashes, and
// a line that is an event stays one with white space around it.
// KS_FUZZ_LINK: ks_formats

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/stems/runner_event.hpp"

namespace run = ks_formats::stems::run;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    auto event = run::parse_runner_event(line);
    if (!event) {
        (void)event.error().display();
        return 0;
    }
    auto padded = run::parse_runner_event(" \t" + line + "\r\n");
    if (!padded || *padded != *event) __builtin_trap();
    return 0;
}
