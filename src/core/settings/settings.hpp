#pragma once
// The one record that holds every setting of the application.
//
// A default-constructed Settings is the complete built-in record (there is
// no separate defaults() function): every field of every section has its
// default as a member initialiser. sanitize() applies the range rules that
// hold after every load.

#include <cstdint>

#include "core/settings/records/audio_settings.hpp"
#include "core/settings/records/dj_settings.hpp"
#include "core/settings/records/midi_settings.hpp"
#include "core/settings/records/rack_settings.hpp"
#include "core/settings/records/ui_settings.hpp"

namespace ks_core::settings {

inline constexpr std::uint32_t SETTINGS_VERSION = 1;

// Fields in the order of the settings file.
struct Settings {
    std::uint32_t version = SETTINGS_VERSION;
    AudioSettings audio{};
    PlaybackSettings playback{};
    UiSettings ui{};
    MidiSettings midi{};
    TagSettings tags{};
    Dynamics dynamics{};
    EqSettings eq{};
    FxSettings fx{};
    StemSettings stems{};
    RemoteSettings remote{};
    UpdateSettings updates{};
    ExportSettings export_{};  // key "export"
    RadioSettings radio{};
    DjSettings dj{};
    InputsSettings inputs{};
    PartsSettings parts{};
    RackSettings rack{};
    ChatSettings chat{};

    bool operator==(const Settings&) const = default;
};

// Brings every number of a loaded record into range: clamps, a stated value
// for what is not finite, fixed list lengths and the other load rules.
// Idempotent.
void sanitize(Settings& settings);

// The same rules section by section.
void sanitize(AudioSettings& audio);
void sanitize(PlaybackSettings& playback);
void sanitize(UiSettings& ui);
void sanitize(MidiSettings& midi);
void sanitize(DjSettings& dj);
void sanitize(InputsSettings& inputs);
void sanitize(PartsSettings& parts);
void sanitize(RackSettings& rack);
void sanitize(ChatSettings& chat);

}  // namespace ks_core::settings
