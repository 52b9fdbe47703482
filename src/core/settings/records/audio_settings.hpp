#pragma once
// The audio sections of the settings: output, playback, dynamics, the
// player's equalizer and the master effect chain.
//
// Every record is a plain value whose default construction gives the
// built-in defaults. sanitize() (settings.hpp) brings loaded values into
// range.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/enum_keys.hpp"
#include "core/time_sig.hpp"

namespace ks_core::settings {

// Paths are kept as the text the settings file stores.
using PathText = std::string;

// The sound system the output plays through, by its own name on Linux: the
// desktop's sound server (PulseAudio, a device of `wasapi_device` or its
// default), or a JACK or ALSA device of many outputs (`asio_driver`, the
// device's identifier "jack:..." or "alsa:...").
enum class AudioBackend : std::uint8_t { Pulse, Alsa, Jack };
KS_SETTINGS_ENUM_KEYS(AudioBackend, "pulse", "alsa", "jack");
// Files of earlier versions named the two kinds of output "wasapi" and
// "asio"; sanitize() then moves an ALSA device to the backend "alsa".
KS_SETTINGS_ENUM_OLDER_KEYS(AudioBackend, {"wasapi", 0}, {"asio", 2});

// Whether the backend opens a device of many outputs (channel pairs, the
// rate and buffer wishes, the device's own inputs): JACK and ALSA.
constexpr bool multi_channel(AudioBackend backend) { return backend != AudioBackend::Pulse; }

// The backend a device identifier ("<api>:<name>") belongs to; none for
// another API.
std::optional<AudioBackend> backend_of_device(std::string_view id);

struct AudioSettings {
    AudioBackend backend = AudioBackend::Pulse;
    std::optional<std::string> wasapi_device;  // none: the system's default output
    std::optional<std::string> asio_driver;
    std::optional<std::uint32_t> asio_sample_rate;    // a wish; none = the driver's own
    std::optional<std::uint32_t> asio_buffer_frames;  // a wish; none = the driver's own
    std::uint16_t channel_offset = 0;                 // first device channel of the master pair
    std::optional<std::uint16_t> monitor_pair;        // first channel of the headphones pair
    std::optional<std::uint16_t> player_pair;         // first channel of the player's pair
    std::array<std::int32_t, 4> deck_pairs{-1, -1, -1, -1};  // -1: the deck has no pair

    // Device channels the routing needs: the largest first channel + 2 of
    // every pair in use, at least channel_offset + 2. Never wraps: the
    // result saturates at 65535.
    std::uint16_t channels_needed() const;

    bool operator==(const AudioSettings&) const = default;
};

// Stored as the texts "12" and "24".
enum class FilterSlope : std::uint8_t { Db12, Db24 };
KS_SETTINGS_ENUM_KEYS(FilterSlope, "12", "24");

enum class FilterType : std::uint8_t { HighPass, LowPass, BandPass, Notch, Dj };
KS_SETTINGS_ENUM_KEYS(FilterType, "high_pass", "low_pass", "band_pass", "notch", "dj");

// The play order of one playlist.
struct PlayModes {
    bool stop_after = false;
    bool repeat = false;
    bool random = false;
    std::uint64_t seed = 0;  // seed of the random order

    bool operator==(const PlayModes&) const = default;
};

struct ScratchSettings {
    float spin_up_ms = 50.0f;  // 0 to 5000
    float brake_ms = 0.0f;     // 0 to 10000

    bool operator==(const ScratchSettings&) const = default;
};

enum class JogMode : std::uint8_t { Vinyl, Jog };
KS_SETTINGS_ENUM_KEYS(JogMode, "vinyl", "jog");

inline constexpr float RPM_33 = 33.333332f;
inline constexpr float RPM_45 = 45.0f;

struct JogSettings {
    std::uint16_t ticks_per_turn = 128;  // 8 to 16384
    float rpm = RPM_33;                  // 33.333332 or 45
    JogMode mode = JogMode::Vinyl;

    bool operator==(const JogSettings&) const = default;
};

struct PlaybackSettings {
    float volume_db = 0.0f;   // master, -60 to 0
    float radio_db = 0.0f;    // -60 to 6
    float deck_db = 0.0f;     // DJ decks, -60 to 6
    float monitor_db = 0.0f;  // headphones, -60 to 6
    float cue_mix = 0.0f;     // headphones: cue 0 to master 1
    bool stop_after_each = false;
    std::map<std::string, PlayModes> modes;  // playlist id in decimal -> its modes
    FilterSlope filter_slope = FilterSlope::Db24;
    FilterType filter_type = FilterType::LowPass;
    bool normalize = true;
    float target_lufs = -14.0f;  // -30 to -5
    float tempo = 0.0f;          // percent, within +-tempo_range
    float tempo_range = 8.0f;    // percent, 1 to 100
    bool sync = false;
    bool keylock = false;
    std::uint8_t bpm_range = 0;  // 0 auto (70-180), 1 60-90, 2 90-140, 3 140-180
    TimeSig time_sig{};          // 4/4
    ScratchSettings scratch{};
    JogSettings jog{};

    bool operator==(const PlaybackSettings&) const = default;
};

// The player's compressor and the limiters of the master, headphone,
// on-air and guest mixes.
struct Dynamics {
    bool comp_on = false;
    float threshold_db = -18.0f;  // -48 to 0
    float ratio = 4.0f;           // 1 to 20
    float attack_ms = 10.0f;      // 0.1 to 200
    float release_ms = 150.0f;    // 10 to 2000
    float knee_db = 6.0f;         // 0 to 12
    float makeup_db = 0.0f;       // 0 to 24
    bool limit_on = true;
    float ceiling_db = -1.0f;        // -12 to 0
    float limit_release_ms = 80.0f;  // 10 to 1000

    // Every number brought into its range; a value that is not finite
    // takes the field's default. The switches are kept.
    Dynamics clamp() const;

    bool operator==(const Dynamics&) const = default;
};

enum class BandKind : std::uint8_t { LowCut, LowShelf, Bell, HighShelf, HighCut, Notch };
KS_SETTINGS_ENUM_KEYS(BandKind, "low_cut", "low_shelf", "bell", "high_shelf", "high_cut", "notch");

struct EqBand {
    bool on = true;
    BandKind kind = BandKind::Bell;
    float freq = 1000.0f;  // Hz, 20 to 20000
    float gain_db = 0.0f;  // -18 to 18
    float q = 1.0f;        // 0.1 to 18

    bool operator==(const EqBand&) const = default;
};

inline constexpr std::size_t EQ_BANDS = 8;

// The built-in eight bands; a band's freq or q that is not finite takes the
// value of its own band here.
inline constexpr std::array<EqBand, EQ_BANDS> DEFAULT_EQ_BANDS{{
    {false, BandKind::LowCut, 30.0f, 0.0f, 0.71f},
    {true, BandKind::LowShelf, 90.0f, 0.0f, 0.71f},
    {true, BandKind::Bell, 250.0f, 0.0f, 1.0f},
    {true, BandKind::Bell, 800.0f, 0.0f, 1.0f},
    {true, BandKind::Bell, 2500.0f, 0.0f, 1.0f},
    {true, BandKind::Bell, 6000.0f, 0.0f, 1.0f},
    {true, BandKind::HighShelf, 12000.0f, 0.0f, 0.71f},
    {false, BandKind::HighCut, 18000.0f, 0.0f, 0.71f},
}};

struct EqSettings {
    bool on = false;
    std::array<EqBand, EQ_BANDS> bands = DEFAULT_EQ_BANDS;

    // The band rules; applied after loading and on every edit.
    void sanitize();

    bool operator==(const EqSettings&) const = default;
};

// One slot of any effect chain.
struct FxSlotSettings {
    PathText path;                          // plug-in file, or a built-in device's identifier
    std::string format;                     // "vst3", "vst2" or "native"
    std::optional<std::string> class_name;  // key "class": the plug-in class in a VST3 file
    std::string name;                       // what the slot shows
    bool bypass = false;
    std::string state_file;  // file that keeps the plug-in's state
    std::optional<bool> own_process;

    bool operator==(const FxSlotSettings&) const = default;
};

struct FxSettings {
    std::vector<FxSlotSettings> chain;  // the master chain, in processing order
    std::vector<PathText> folders;      // searched for plug-ins
    bool bridge_default = false;        // new plug-ins run in their own host process

    bool operator==(const FxSettings&) const = default;
};

}  // namespace ks_core::settings
