#pragma once
// The learnable actions in their fixed groups (the settings window's list of
// learnable targets, the mappings editor's target menus), and the labels of
// the MIDI input ports.

#include <set>
#include <string>
#include <vector>

#include "control/midi/input.hpp"
#include "core/settings/records/midi_target.hpp"

namespace ks_control::midi {

struct CatalogueGroup {
    const char* name;  // English; translated when shown
    std::vector<ks_core::settings::MidiTarget> targets;
};

// 19 groups, 608 targets, built anew on each call.
std::vector<CatalogueGroup> learn_target_catalogue();

// "Pad, Keys (off), Box (busy), Deck (cut off)": each port's name when
// open, else marked cut off by the system, switched off (in `disabled`) or
// busy; joined with ", ". Translated.
std::string port_labels(const std::vector<InputPort>& ports, const std::set<std::string>& disabled);

}  // namespace ks_control::midi
