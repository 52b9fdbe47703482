#pragma once
// Stem sets as the program keeps them: built from a job's files, the
// start-up scan of the stems root ("ks-stems-scan") and the index of every
// track's set, by the track's path as text.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>

#include "library/db/path_text.hpp"
#include "library/stems/stem_set.hpp"

namespace kestruneplayer::stems {

using ks_library::stems::StemFile;
using ks_library::stems::StemSet;

// A track's path as text (characters that are not valid text replaced) to
// its set; sets of folders without a manifest under "name:" and the
// folder's name.
using StemIndex = std::unordered_map<std::string, StemSet>;

std::string index_key(const std::filesystem::path& source);
// The same key of a library track's path, with no path made of it.
std::string index_key(const ks_library::PathText& source);

// The files that carry a stem name, in stem order, at most six.
StemSet stem_set_from_files(const std::filesystem::path& source, std::span<const std::filesystem::path> files);

// At least two stems, each an existing file (links followed).
bool usable_set(const StemSet& set);

// Every usable set under the stems root: a folder's manifest, else the
// folder's WAV and FLAC files.
StemIndex scan_stem_sets(const std::filesystem::path& root);

// A scanned index in place of the old one; sets of the old index that the
// scan missed stay while they are usable.
void merge_scanned_index(StemIndex& index, StemIndex scanned);

}  // namespace kestruneplayer::stems
