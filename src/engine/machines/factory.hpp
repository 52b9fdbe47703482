#pragma once
// The built-in sounds of the bass (40) and the synthesizer (46), each kept
// as a row that says how it differs from the machine's default sound and
// built into a full list of values on first use; and the names of the 50
// built-in drum sounds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/machines/sound/layout.hpp"

namespace ks_engine::machines::factory {

struct FactorySound {
    sound::SoundParams values;  // 546
    std::string name;           // upper case
    std::string category;       // upper case
};

// One built-in sound as the tables keep it.
struct Override {
    std::size_t index = 0;  // any of the 546 values
    float value = 0.0f;
};
struct Routing {
    std::size_t destination = 0;
    sound::ModSource source = sound::ModSource::None;
    float amount = 0.0f;
};
struct Row {
    std::string_view name;
    std::string_view category;
    std::vector<Override> overrides;
    std::vector<Routing> routings;  // at most 16
    float volume = 0.0f;            // "VOLUME" in dB
};

// The tables, in list order.
const std::vector<Row>& synth_rows();
const std::vector<Row>& bass_rows();

// A list of sounds from a table: the kind's defaults, the overrides in
// order, every routing slot emptied and the row's routings written from
// slot 0, "VOLUME" set to the row's volume.
std::vector<FactorySound> build_presets(std::span<const Row> rows, bool is_bass);

// The built lists, made once on first use (a concurrent first caller waits
// for that) and shared read-only afterwards.
const std::vector<FactorySound>& synth_sounds();
const std::vector<FactorySound>& bass_sounds();

// The distinct categories of a machine's sounds, in order of first
// appearance.
std::vector<std::string> categories(bool is_bass);

// The 50 drum sound names, kit by kit ("KESTRUNE", "808", "909",
// "ELECTRO", "LO-FI"), within a kit voice by voice ("KICK" ... "CYMBAL"),
// each "<kit> <voice>".
const std::vector<std::string>& sound_names();

// Builds every one-time table of the machines (the wavetable bank, the
// half-band table of the effects, the factory lists) so that nothing is
// built later on an audio thread. Called where the machines are made.
void build_tables();

}  // namespace ks_engine::machines::factory
