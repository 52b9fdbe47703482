#pragma once
// The interface and service sections of the settings: the window's look,
// tags, stem separation, the phone remote, updates and playlist export.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/enum_keys.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "core/settings/storage/secret.hpp"

namespace ks_core::settings {

enum class KeyNotation : std::uint8_t { Camelot, OpenKey, Musical };
KS_SETTINGS_ENUM_KEYS(KeyNotation, "camelot", "openkey", "musical");

enum class PlaylistColumn : std::uint8_t {
    Artist,
    AlbumArtist,
    Album,
    Genre,
    Year,
    TrackNo,
    Composer,
    Remixer,
    Label,
    Grouping,
    Comment,
    Rating,
    Intensity,
    Bpm,
    Key,
    Time,
    Bitrate,
    Format,
};
KS_SETTINGS_ENUM_KEYS(PlaylistColumn, "artist", "album_artist", "album", "genre", "year",
                      "track_no", "composer", "remixer", "label", "grouping", "comment", "rating",
                      "intensity", "bpm", "key", "time", "bitrate", "format");

enum class DockSide : std::uint8_t { Main, Side };
KS_SETTINGS_ENUM_KEYS(DockSide, "main", "side");

enum class PanelKey : std::uint8_t { Playlist, Rack, Devices, Drum, Looper, Bass, Synth, Seq };
KS_SETTINGS_ENUM_KEYS(PanelKey, "playlist", "rack", "devices", "drum", "looper", "bass", "synth",
                      "seq");

// Which blocks of the player view show.
struct Blocks {
    bool waveform = true;
    bool loops = true;
    bool filter = true;
    bool effects = true;
    bool playlist = true;

    bool operator==(const Blocks&) const = default;
};

enum class LyricsAlign : std::uint8_t { Left, Center };
KS_SETTINGS_ENUM_KEYS(LyricsAlign, "left", "center");

enum class LyricsFont : std::uint8_t { Sans, Mono };
KS_SETTINGS_ENUM_KEYS(LyricsFont, "sans", "mono");

enum class LyricsColor : std::uint8_t { Accent, White, Yellow, Green, Cyan, Pink };
KS_SETTINGS_ENUM_KEYS(LyricsColor, "accent", "white", "yellow", "green", "cyan", "pink");

struct LyricsLook {
    float zoom = 1.0f;      // 0.6 to 3
    float emphasis = 1.3f;  // current line's size relative to the others, 1 to 2
    float spacing = 6.0f;   // any finite value
    LyricsAlign align = LyricsAlign::Left;
    LyricsFont font = LyricsFont::Sans;
    bool uppercase = false;
    LyricsColor color = LyricsColor::Accent;
    bool karaoke = true;
    bool dim_past = true;
    std::uint8_t context = 0;  // lines shown around the current one; 0: every line
    bool follow = true;
    float anchor = 0.5f;  // where the current line sits, 0 top to 1 bottom
    std::int32_t offset_ms = 0;  // positive: the lyrics come later than the track

    bool operator==(const LyricsLook&) const = default;
};

enum class WaveStyle : std::uint8_t { Bands, Rgb, Solid, Outline, Bars };
KS_SETTINGS_ENUM_KEYS(WaveStyle, "bands", "rgb", "solid", "outline", "bars");

struct RgbColour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const RgbColour&) const = default;
};

// The colour a colour text names: white space around it and "#" signs at its
// start are ignored, and exactly six hexadecimal digits (either case) must
// remain. None for any other text.
std::optional<RgbColour> parse_colour_text(std::string_view text);

// The user's own grey theme. Colours are kept as the text the user gave,
// conventionally "#" and six hexadecimal digits; the settings file stores
// them as written, whatever they hold.
struct MonoTheme {
    bool light = false;
    std::string tint = "#7F8FA6";
    float tint_amount = 0.0f;  // 0 to 1
    std::string accent = "#FFFFFF";
    std::string playhead = "#FF4D4D";
    std::string wave = "#E6E6E6";
    WaveStyle style = WaveStyle::Solid;

    // The colours the palette is made from: each text's colour, or the
    // built-in colour of that key when the text names none.
    RgbColour tint_colour() const;
    RgbColour accent_colour() const;
    RgbColour playhead_colour() const;
    RgbColour wave_colour() const;

    bool operator==(const MonoTheme&) const = default;
};

inline constexpr std::array<PlaylistColumn, 8> DEFAULT_PLAYLIST_COLUMNS{
    PlaylistColumn::Artist,    PlaylistColumn::Album, PlaylistColumn::Genre, PlaylistColumn::Rating,
    PlaylistColumn::Intensity, PlaylistColumn::Bpm,   PlaylistColumn::Key,   PlaylistColumn::Time,
};

struct UiSettings {
    KeyNotation key_notation = KeyNotation::Camelot;
    bool snap = true;
    double zoom_secs = 12.0;  // seconds shown in the waveform, positive
    std::string theme = "Midnight";
    std::uint32_t jump_beats = 4;
    std::vector<PlaylistColumn> columns{DEFAULT_PLAYLIST_COLUMNS.begin(),
                                        DEFAULT_PLAYLIST_COLUMNS.end()};
    std::string language = "auto";                  // a language code, or "auto" for the system's
    std::map<PlaylistColumn, float> column_widths;  // points; positive finite widths only
    Blocks blocks{};
    bool chat_panel = true;
    float chat_width = 400.0f;  // 40 to 8000
    bool chat_people = true;
    bool lyrics_panel = false;
    float lyrics_width = 340.0f;  // 40 to 8000
    DockSide rack_dock = DockSide::Main;
    DockSide devices_dock = DockSide::Main;
    float rack_width = 520.0f;     // 40 to 8000
    float devices_width = 460.0f;  // 40 to 8000
    PanelKey main_view = PanelKey::Playlist;
    LyricsLook lyrics_look{};
    bool lyrics_look_open = false;
    bool minimize_to_tray = true;
    MonoTheme mono{};

    bool operator==(const UiSettings&) const = default;
};

// One intensity level of the tag editor.
struct IntensityLevel {
    std::int8_t code = 0;  // the level's number, written into tracks' files
    std::string name;
    std::optional<std::array<std::uint8_t, 3>> color;  // red, green, blue; none: no colour of its own

    bool operator==(const IntensityLevel&) const = default;
};

struct TagSettings {
    bool write = true;  // tags are written into the audio files
    KeyNotation notation = KeyNotation::Musical;
    std::vector<IntensityLevel> intensities;

    bool operator==(const TagSettings&) const = default;
};

enum class StemModel : std::uint8_t { Best, Fast, SixStems };
KS_SETTINGS_ENUM_KEYS(StemModel, "best", "fast", "six_stems");

enum class StemQuality : std::uint8_t { Normal, High, Maximum };
KS_SETTINGS_ENUM_KEYS(StemQuality, "normal", "high", "maximum");

enum class StemSplit : std::uint8_t { All, VocalsInstrumental };
KS_SETTINGS_ENUM_KEYS(StemSplit, "all", "vocals_instrumental");

enum class StemFormat : std::uint8_t { Wav24, Flac24, Wav32 };
KS_SETTINGS_ENUM_KEYS(StemFormat, "wav24", "flac24", "wav32");

enum class LyricsModel : std::uint8_t { Turbo, Large, Small, Base };
KS_SETTINGS_ENUM_KEYS(LyricsModel, "turbo", "large", "small", "base");

struct StemSettings {
    StemModel model = StemModel::Best;
    StemQuality quality = StemQuality::Maximum;
    StemSplit split = StemSplit::All;
    StemFormat format = StemFormat::Wav24;
    std::optional<PathText> folder;
    bool midi = false;    // also make MIDI
    bool lyrics = false;  // also transcribe lyrics
    LyricsModel lyrics_model = LyricsModel::Turbo;
    std::string language;  // of the lyrics; empty: automatic

    bool operator==(const StemSettings&) const = default;
};

// The phone remote.
struct RemoteSettings {
    bool enabled = false;
    std::uint16_t port = 41414;
    SecretString key;  // the access key phones present
    bool loopback_only = false;

    bool operator==(const RemoteSettings&) const = default;
};

struct UpdateSettings {
    bool check = true;
    bool install = true;
    std::string source;  // address of the update source

    bool operator==(const UpdateSettings&) const = default;
};

struct ExportSettings {
    std::optional<PathText> folder;
    bool zip = true;
    bool numbered = false;

    bool operator==(const ExportSettings&) const = default;
};

}  // namespace ks_core::settings
