#pragma once
// The JSON form of the MIDI mapping records that template files and copied
// mapping lists share with the settings: input mappings (with or without
// their port), output mappings, named messages, and their enums.
//
// Records are objects with keys in a fixed order; the reader takes the keys
// in any order, skips unknown keys with their values, refuses a key given
// twice, and also takes the array of a record's values in key order (values
// may be left off at the end where the keys have defaults). The writer leaves
// out the keys whose values say nothing: an empty comment, enabled true,
// lsb_first and invert false.

#include <cstdint>
#include <string>

#include "formats/midi_templates/target_json.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace ks_formats::midi_templates {

// One input mapping of a template: a MidiMapping without its port.
struct TemplateMapping {
    std::uint8_t channel = 0;
    ks_core::settings::MidiControl control{};
    ks_core::settings::MidiTarget target{};
    ks_core::settings::ControlMode mode = ks_core::settings::ControlMode::Absolute;
    std::string comment;
    bool enabled = true;
    bool lsb_first = false;

    bool operator==(const TemplateMapping&) const = default;
};

}  // namespace ks_formats::midi_templates

namespace ks_core::json {

#define KS_JSON_CODEC(T)                            \
    template <>                                     \
    struct Codec<T> {                               \
        static Status read(const Value& v, T& out); \
        static void write(Writer& w, const T& v);   \
    }

KS_JSON_CODEC(settings::MidiControl);
KS_JSON_CODEC(settings::ControlMode);
KS_JSON_CODEC(settings::OutMessage);
KS_JSON_CODEC(settings::OutText);
KS_JSON_CODEC(settings::OutSource);
KS_JSON_CODEC(settings::MidiMapping);
KS_JSON_CODEC(settings::MidiOutMapping);
KS_JSON_CODEC(settings::MidiSend);
KS_JSON_CODEC(ks_formats::midi_templates::TemplateMapping);

#undef KS_JSON_CODEC

}  // namespace ks_core::json
