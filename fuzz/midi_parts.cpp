// Fuzz target: a track's MIDI parts read from the files of its stems
// folder. The first byte picks the file's name (a stem's file, whose label
// names its parts, or a plain one) and how many times the file is read
// (its tracks' names taken again and again); the rest is the file. Every
// part gets a name no other part has.
// KS_FUZZ_SOURCES: app/parts/part_files.cpp app/stems/stem_files.cpp app/stems/stem_label.cpp

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/parts/part_files.hpp"
#include "run_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ks_fuzz::RunFolder dir("ks-midi-parts-fuzz-");
    if (size == 0) return 0;
    const std::filesystem::path file = dir.path() / ((data[0] & 1) ? "Song (bass).mid" : "take.mid");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    const std::vector<std::filesystem::path> paths(1 + (data[0] >> 1) % 8, file);
    const auto imported = kestruneplayer::parts::import_midi_files(paths);
    std::unordered_set<std::string> names;
    for (const auto& part : imported.parts)
        if (!names.insert(part.name).second) __builtin_trap();
    // The same file read again reads the same way.
    if (!imported.parts.empty() && !imported.errors.empty()) __builtin_trap();
    return 0;
}
