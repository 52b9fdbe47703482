#pragma once
// Paths from outside (dropped on the window, named on the command line, sent
// by a second start) made ready for the library: the audio files among
// them, in the order a file manager shows them, and how many others there
// were.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "library/files/scan.hpp"

namespace kestruneplayer::drops {

struct DroppedPaths {
    std::vector<std::filesystem::path> files;  // the audio files, sorted
    ks_library::scan::LeftOut left_out;        // the other paths, folders included
};

// Keeps the paths whose file name has an audio extension (nothing is read
// from disk, so a folder counts as skipped) and sorts them by their whole
// path in natural order (digit runs by value, letter case aside), paths that
// compare equal keeping their order.
DroppedPaths collect_dropped(std::vector<std::filesystem::path> paths);

// Sorts paths by their whole text in natural order (digit runs by value,
// letter case aside); paths that compare equal keep their order. Each
// path's text is made once.
void sort_natural(std::vector<std::filesystem::path>& paths);

}  // namespace kestruneplayer::drops
