#pragma once
// The MIDI, radio and chat sections of the settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/enum_keys.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "core/settings/records/midi_target.hpp"
#include "core/settings/storage/secret.hpp"

namespace ks_core::settings {

// How a mapping reads the incoming value.
enum class ControlMode : std::uint8_t {
    Absolute,
    RelativeTwos,
    RelativeOffset,
    Button,
    RelativeSigned,
};
KS_SETTINGS_ENUM_KEYS(ControlMode, "absolute", "relative_twos", "relative_offset", "button",
                      "relative_signed");

// Largest controller number of a 14-bit CC (its LSB is that + 32) and
// largest NRPN parameter number.
inline constexpr std::uint16_t CC14_MAX = 31;
inline constexpr std::uint16_t NRPN_MAX = 16383;

// A learned input mapping.
struct MidiMapping {
    std::string port;
    std::uint8_t channel = 0;
    MidiControl control{};
    ControlMode mode = ControlMode::Absolute;
    std::string comment;
    bool enabled = true;
    bool lsb_first = false;
    MidiTarget target{};

    bool operator==(const MidiMapping&) const = default;
};

// The message a feedback mapping sends.
enum class OutMessageKind : std::uint8_t { Cc, Note, PitchBend, Cc14, Nrpn, SysEx };
KS_SETTINGS_ENUM_KEYS(OutMessageKind, "cc", "note", "pitch_bend", "cc14", "nrpn", "sys_ex");

struct OutMessage {
    OutMessageKind kind = OutMessageKind::Cc;
    std::uint16_t number = 0;  // Cc, Note, Cc14: 0 to 255; Nrpn: 0 to 65535
    std::string sysex;         // SysEx: the message template

    bool operator==(const OutMessage&) const = default;
};

// A text a feedback mapping mirrors.
enum class OutTextKind : std::uint8_t {
    Title,
    Artist,
    Bpm,
    Key,
    Elapsed,
    Remaining,
    DjTitle,   // deck
    DjArtist,  // deck
    DjBpm,     // deck
};
KS_SETTINGS_ENUM_KEYS(OutTextKind, "title", "artist", "bpm", "key", "elapsed", "remaining",
                      "dj_title", "dj_artist", "dj_bpm");

struct OutText {
    OutTextKind kind = OutTextKind::Title;
    std::uint8_t deck = 0;  // DjTitle, DjArtist, DjBpm (0 is the first deck)

    bool operator==(const OutText&) const = default;
};

// What a feedback mapping mirrors.
enum class OutSourceKind : std::uint8_t {
    Target,  // target
    Beat,
    Downbeat,
    EndWarning,
    Level,
    DjBeat,        // index: deck
    DjEndWarning,  // index: deck
    DjLevel,       // index: deck
    DjLoaded,      // index: deck
    DrumStep,      // index: step
    Text,          // text
};
KS_SETTINGS_ENUM_KEYS(OutSourceKind, "target", "beat", "downbeat", "end_warning", "level",
                      "dj_beat", "dj_end_warning", "dj_level", "dj_loaded", "drum_step", "text");

struct OutSource {
    OutSourceKind kind = OutSourceKind::Beat;
    MidiTarget target{};
    std::uint8_t index = 0;
    OutText text{};

    bool operator==(const OutSource&) const = default;
};

// A feedback mapping: lights and labels a controller.
struct MidiOutMapping {
    std::string port;
    std::uint8_t channel = 0;
    OutMessage message{};
    OutSource source{};
    std::uint8_t lo = 0;
    std::uint8_t hi = 127;
    bool invert = false;
    std::string comment;
    bool enabled = true;

    bool operator==(const MidiOutMapping&) const = default;
};

// A named MIDI message.
struct MidiSend {
    std::string name;
    std::string port;
    std::string hex;       // the bytes in hexadecimal; may hold a {text} template
    bool on_open = false;  // sent when the port opens

    bool operator==(const MidiSend&) const = default;
};

struct MidiSettings {
    std::vector<MidiMapping> mappings;
    std::vector<std::string> disabled_ports;  // names of ports switched off
    std::vector<MidiOutMapping> outs;
    std::vector<MidiSend> sends;
    std::vector<PadPage> pad;               // empty: the phone uses default_pad_pages()
    std::optional<std::string> clock_port;  // input port of the MIDI clock

    // The phone pad's pages: the stored ones, or the defaults while none are.
    std::vector<PadPage> pad_pages() const { return pad.empty() ? default_pad_pages() : pad; }

    bool operator==(const MidiSettings&) const = default;
};

enum class ChatAge : std::uint8_t { Unknown, Adult, Minor };
KS_SETTINGS_ENUM_KEYS(ChatAge, "unknown", "adult", "minor");

// The station profile and radio options.
struct RadioSettings {
    std::string server;   // the radio server's address
    std::string code;     // the station's code
    SecretString secret;  // the station's secret with the server
    std::string name;
    std::string show_name;
    std::string show_description;
    std::optional<PathText> show_cover;
    bool is_public = true;  // key "public": the station is listed
    std::string profile_bio;
    std::string profile_genres;
    std::string profile_location;
    std::string profile_links;
    std::vector<PathText> shared;  // files listeners may fetch
    bool chat_on = true;
    std::uint32_t chat_slow = 0;  // seconds of slow mode, 0 for none
    std::string chat_nick;        // the host's name in the chat
    std::uint8_t chat_avatar = 0;
    ChatAge chat_age = ChatAge::Unknown;
    std::uint32_t bitrate = 128000;  // bits a second of the station stream
    std::vector<std::string> recent;

    bool operator==(const RadioSettings&) const = default;
};

// The kind of AI service the chat bot calls.
enum class BotApi : std::uint8_t { OpenAi, Anthropic, Custom };
KS_SETTINGS_ENUM_KEYS(BotApi, "open_ai", "anthropic", "custom");

struct BotSettings {
    bool on = false;
    std::string name = "KestruneBot";
    std::uint8_t avatar = 21;
    bool welcome = true;
    std::string welcome_lines;
    bool now_playing = true;
    std::string now_playing_line;
    bool ai = false;  // answer through an AI chat service
    BotApi api = BotApi::OpenAi;
    std::string endpoint;  // the service's address
    std::string model;
    SecretString key;        // the service's key
    std::string headers;     // the headers of a custom service's request
    std::string body;        // the request template of a custom service
    std::string reply_path;  // where the answer lies in a custom service's reply
    std::string system_prompt;
    float temperature = 0.8f;  // 0 to 2
    std::uint32_t max_tokens = 300;
    std::uint32_t context = 12;
    std::uint32_t cooldown = 8;

    bool operator==(const BotSettings&) const = default;
};

struct ChatSettings {
    bool share_avatars = true;
    BotSettings bot{};

    bool operator==(const ChatSettings&) const = default;
};

}  // namespace ks_core::settings
