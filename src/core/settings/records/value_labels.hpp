#pragma once
// Display names of the settings values shown to the user, passed through
// the translation hook.

#include <string>
#include <string_view>

#include "core/settings/records/audio_settings.hpp"
#include "core/settings/records/midi_settings.hpp"
#include "core/settings/records/ui_settings.hpp"

namespace ks_core::settings {

// Texts that stay valid for the rest of the program.
std::string_view label(PlaylistColumn column);
std::string_view label(BandKind kind);
std::string_view label(FilterType kind);

// New strings.
std::string label(BotApi api);
std::string label(LyricsColor color);

}  // namespace ks_core::settings
