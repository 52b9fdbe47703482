#pragma once
// Sound files (".kssound"): the sound of the bass or synth machine, its
// identity and its parameter values in a numbered layout (layout 4: 188
// named parameters, 16 modulation routings of 5 values, then the envelope and
// LFO shape tables; 546 values).
//
//   {
//     "machine": "bass",
//     "version": 4,
//     "meta": { "name": ..., "category": ..., "macros": [...], "tables": [...], "sample": ... },
//     "numbers": [ one number a line ]
//   }

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/settings/records/rack_settings.hpp"

namespace ks_formats::sounds {

inline constexpr std::uint32_t SOUND_LAYOUT_VERSION = 4;
inline constexpr std::size_t SOUND_VALUE_COUNT = 546;

enum class SoundMachine : std::uint8_t { Bass, Synth };

// "bass" or "synth", as a file names its machine.
std::string_view machine_key(SoundMachine m);

struct SoundFile {
    std::string machine;  // "bass" or "synth"
    std::uint32_t version = SOUND_LAYOUT_VERSION;
    ks_core::settings::SoundMeta meta{};
    std::vector<float> numbers;

    // The file's text read strictly; the error carries the line and column.
    static std::expected<SoundFile, ks_core::json::Error> from_json(std::string_view text);

    bool operator==(const SoundFile&) const = default;
};

// The text the sound editor saves: every key of `meta` written, one number a
// line as the shortest text that reads back as the same float. A number that
// is not finite, which JSON cannot hold, is written as 0.
std::string sound_file_text(const SoundFile& file);
// Writes the text to `path`, replacing the file whole (temporary file, flush,
// rename).
std::expected<void, std::error_code> write_sound_file(const std::filesystem::path& path,
                                                      const SoundFile& file);

struct SoundLoadError {
    enum class Kind : std::uint8_t {
        Io,            // the file could not be read: detail is the system's text
        Form,          // not a sound file: detail is the reader's message with its place
        OtherMachine,  // made for the other machine: detail is its display name
        OldVersion,    // a layout older than the one of version 3
        NoMachine,     // made for a machine that is neither of the two
    };
    Kind kind = Kind::Io;
    std::string detail;

    // The reason: the system's or the reader's text, "it is a sound for
    // {machine}", "it is a sound for neither KESTRUNEBASS nor KESTRUNESYNTH"
    // or "it was made for another version of the sound".
    std::string display() const;
    // "Could not open the sound: {error}".
    std::string sentence() const;
};

// Reads the file at `path` (a regular file of at most 16 MiB, UTF-8) as a
// sound file.
std::expected<SoundFile, SoundLoadError> read_sound_file(const std::filesystem::path& path);

// The values a load into `machine` uses: the file must name that machine
// exactly (a file of the other machine is refused naming that machine, one of
// any other machine naming neither); layout 4 and later layouts give the
// numbers as they are;
// layout 3 gets a 0 inserted at index 187 (at the end of a shorter list);
// layouts 0 to 2 are refused.
std::expected<std::vector<float>, SoundLoadError> sound_numbers_for(SoundMachine machine,
                                                                    const SoundFile& file);

// The machine's full list of values: `numbers` cut to the length of
// `defaults`, or completed from `defaults` from its own length on.
std::vector<float> complete_numbers(std::vector<float> numbers, std::span<const float> defaults);

}  // namespace ks_formats::sounds

namespace ks_formats::sounds {

struct SoundListing {
    std::filesystem::path path;
    std::string label;  // the sound's name, or the file name without extension
    sounds::SoundFile file;
};

// The sound files in `folder`: entries whose extension is "kssound" in any
// letter case (not a name that is only ".kssound"), in the order the system
// lists them; files that cannot be read or are not sound files are left out
// without a word. No machine or version check is made.
std::vector<SoundListing> list_sound_files(const std::filesystem::path& folder);

}  // namespace ks_formats::sounds

namespace ks_core::json {

template <>
struct Codec<settings::SoundMeta> {
    static Status read(const Value& v, settings::SoundMeta& out);
    static void write(Writer& w, const settings::SoundMeta& in);
};

}  // namespace ks_core::json
