#pragma once
// Translation of a Traktor mapping file's devices into the program's MIDI
// mappings: Traktor commands become targets (inputs) or sources (outputs),
// Traktor's port names are matched to this computer's ports, and what does
// not come in is counted with its reason.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "control/tsi/tsi.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace ks_control::tsi {

enum class SkipReason : std::uint8_t { UntranslatedCommand, UnreadableControl, UnsupportedWay };

// "no such function in KestrunePlayer" and the others (untranslated).
const char* skip_reason_text(SkipReason reason);

// (command name, reason) → count, in name order, then reason order.
using Skipped = std::map<std::pair<std::string, SkipReason>, std::uint32_t>;

struct Translated {
    std::vector<ks_core::settings::MidiMapping> mappings;
    std::vector<ks_core::settings::MidiOutMapping> outs;
    std::uint32_t conditional = 0;
    Skipped skipped;
};

// Traktor's name of a command, or "#" and the number.
std::string traktor_command_name(std::int32_t command);
std::optional<ks_core::settings::MidiTarget> traktor_target(const TsiMapping& mapping);
std::optional<ks_core::settings::OutSource> traktor_source(const TsiMapping& mapping);
// The port name to store for a Traktor port name among this computer's ports.
std::string match_traktor_port(const std::string& traktor_name, const std::vector<std::string>& ports);
// Keeps the first mapping of each jog key (port, channel, control, target).
bool keep_first_jog_mapping(std::set<std::string>& seen, const ks_core::settings::MidiMapping& mapping);
void note_skipped(std::uint32_t command, Skipped& skipped, SkipReason reason);

// Every device's mappings translated, duplicate jog mappings dropped.
Translated translate_devices(const std::vector<TsiDevice>& devices,
                             const std::vector<std::string>& input_ports,
                             const std::vector<std::string>& output_ports);

}  // namespace ks_control::tsi
