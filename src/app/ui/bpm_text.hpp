#pragma once
// The text of a track's tempo in the playlist's BPM column.

#include <string>

namespace kestruneplayer::ui {

// "118–126" (lowest and highest, whole numbers, an en dash) when the highest
// rounds above the lowest; otherwise the tempo with one decimal ("124.0").
std::string bpm_text(double tempo, float lowest, float highest);

}  // namespace kestruneplayer::ui
