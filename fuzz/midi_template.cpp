// Fuzz target: MIDI template files and single MIDI-learn targets. What reads
// is written, read back to the same value and written to the same text.
// KS_FUZZ_LINK: ks_formats

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/midi_templates/template_file.hpp"

namespace mt = ks_formats::midi_templates;
namespace json = ks_core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (auto t = mt::read_template(text)) {
        const std::string written = mt::template_text(*t);
        auto back = mt::read_template(written);
        if (!back || !(*back == *t) || mt::template_text(*back) != written) __builtin_trap();
    } else {
        (void)t.error().display();
    }

    json::Parser p(text);
    if (auto target = mt::deserialize_json(p)) {
        json::Writer w;
        mt::serialize_json(w, *target);
        json::Parser q(w.text());
        auto back = mt::deserialize_json(q);
        if (!back || !q.at_end()) __builtin_trap();
        json::Writer w2;
        mt::serialize_json(w2, *back);
        if (w2.text() != w.text()) __builtin_trap();
    }
    (void)mt::learn_switch_target(text);
    return 0;
}
