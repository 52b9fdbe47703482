#pragma once
// The MIDI parts of the player's current track: the parts list with each
// part's lane, the eight lanes' values handed to the parts player, the lane
// map, and the file work (loads, saves, added files, exports) that runs on
// the parts' own thread "ks-parts". The pure rules live here; the
// application's side of them is parts_app.hpp.
//
// For the stem deck's lane strips: a lane's settings are PartsSettings
// `lanes[i]` (part, volume, mute, solo, chain, input), its name is
// lane_name(), its meter PartsStore::meters[i], and whether a part lane is
// soloed (which silences the stems that are not) is part_solo().

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/parts/part_files.hpp"
#include "core/midi.hpp"
#include "core/settings/records/dj_settings.hpp"
#include "engine/parts/parts.hpp"

namespace kestruneplayer::parts {

inline constexpr std::size_t LANES = ks_core::settings::PART_LANES;
using Lanes = std::array<ks_core::settings::LaneSettings, LANES>;
using ks_core::midi::PartNote;
using Clock = std::chrono::steady_clock;

// Saving waits for a pause of this long in the editing.
inline constexpr std::chrono::milliseconds SAVE_DELAY{1500};
// A save that failed is tried again after this long, then after twice as
// long each time, MAX_RETRIES times in all; and at once on a track change,
// at the next edit of its track and at exit.
inline constexpr std::chrono::seconds RETRY_DELAY{10};
inline constexpr std::uint32_t MAX_RETRIES = 5;

// One part of the current track.
struct MidiPart {
    std::optional<std::uint8_t> lane;  // none when every lane was taken
    std::string name;                  // the display name
    std::string data_name;             // the name the data was made with
    ks_engine::parts::PartPtr data;    // what the engine plays; never null
};

// The playable data of events (sorted by time here) or of notes.
ks_engine::parts::PartPtr part_data(std::span<const ks_core::midi::FileEvent> events);
ks_engine::parts::PartPtr part_data_from_notes(std::span<const PartNote> notes);
// A part's notes as the piano roll edits them.
std::vector<PartNote> part_notes(const MidiPart& part);
// A part as a file's track: its display name and its events.
ks_core::midi::FilePart file_part(const MidiPart& part);

// Gives each part (by name, in order) a lane: first the lane whose part
// name equals the part's ignoring ASCII case, else the first unused lane
// with no part name, else the first unused lane with an empty chain, else
// none. A lane taken in the second pass gets the part's name.
std::vector<std::optional<std::uint8_t>> assign_slots(std::span<const std::string> names, Lanes& lanes);

// "Part {n}" with n from the number of parts plus one, up while taken.
std::string new_part_name(std::span<const MidiPart> parts);

// The lane's number in a lane map or a parts player's code for a lane's
// MIDI input: none 0, every port 254, the sequencer 255, a port its number
// in this run (0 past the 253rd).
float input_code(const ks_core::settings::MidiInput& input);

// The values written into a lane's shared block each frame.
struct LaneValues {
    float gain = 0.0f;  // volume² when the lane sounds, else 0
    float input = 0.0f;
    float channel = 0.0f;
};
LaneValues lane_values(const ks_core::settings::LaneSettings& lane, bool any_solo);

// A part lane is soloed: the parts play along, they are the current
// track's, and some part with a lane has that lane's solo on.
bool part_solo(const ks_core::settings::PartsSettings& settings, std::span<const MidiPart> parts,
               bool parts_are_current);

using LaneMap = std::array<std::optional<std::size_t>, LANES>;
// Which part plays on each lane (a later part on the same lane wins); all
// empty when the parts are off or there are none.
LaneMap lane_map(bool on, std::span<const MidiPart> parts);

// --- the work of "ks-parts" --------------------------------------------------

// The parts of a track written into its stems folder (made when it has
// none yet).
struct SaveJob {
    std::int64_t track_id = 0;
    std::filesystem::path track_path;
    std::optional<std::filesystem::path> folder;
    std::filesystem::path stems_base;
    std::vector<ks_core::midi::FilePart> parts;
    double bpm = 0.0;
    // A failed save tried again (its failure was told once), and how many
    // of its timed retries went before this one.
    bool retry = false;
    std::uint32_t retries = 0;
    // The folder's MIDI files when these parts were loaded: a file that came
    // after them (an added file not loaded yet, a stem job's notes) is made
    // newer than the parts file written, so that the next load still takes
    // it.
    std::vector<std::filesystem::path> seen;
    // The track's first beat (its beat grid's anchor), 0 without a grid.
    double first_beat = 0.0;
};
struct SaveDone {
    SaveJob job;
    // The folder written into, or the error's text.
    std::expected<std::filesystem::path, std::string> folder;
};

// The parts of a track read from its stems folder.
struct LoadJob {
    std::uint64_t generation = 0;
    std::int64_t track_id = 0;
    std::filesystem::path track_path;
    std::filesystem::path stems_base;
};
struct LoadDone {
    std::uint64_t generation = 0;
    std::int64_t track_id = 0;
    std::optional<std::filesystem::path> folder;
    Imported imported;
    // Every MIDI file of the folder, read or not.
    std::vector<std::filesystem::path> seen;
};

// A MIDI file the user chose, copied into the track's stems folder.
struct AddFileJob {
    std::int64_t track_id = 0;
    std::filesystem::path track_path;
    std::filesystem::path stems_base;
    std::filesystem::path chosen;
};
struct AddFileDone {
    std::int64_t track_id = 0;
    std::expected<std::filesystem::path, std::string> copy;  // the copy, or the error's text
};

// Every part as one MIDI file where the user chose.
struct ExportJob {
    std::filesystem::path target;
    std::vector<ks_core::midi::FilePart> parts;
    double bpm = 0.0;
    double first_beat = 0.0;  // as SaveJob's
};
struct ExportDone {
    std::filesystem::path target;
    std::expected<void, std::string> written;
};

using Job = std::variant<SaveJob, LoadJob, AddFileJob, ExportJob>;
using Done = std::variant<SaveDone, LoadDone, AddFileDone, ExportDone>;

// The track's stems folder under `base`, or none.
std::optional<std::filesystem::path> find_track_folder(const std::filesystem::path& base,
                                                       const std::filesystem::path& track);
// The track's stems folder, made (with a stems.json naming the track and
// no stems) when it has none yet; the error's text when it can't be.
std::expected<std::filesystem::path, std::string> make_track_folder(const std::filesystem::path& base,
                                                                    const std::filesystem::path& track);
// Where an added file goes: the file's name in the folder, else its stem
// with " 2", " 3" ... and ".mid" while something is there.
std::filesystem::path copy_destination(const std::filesystem::path& folder, const std::filesystem::path& chosen);

// Does one job (on "ks-parts", or inline in tests).
Done run_job(Job job);

// --- the store ---------------------------------------------------------------

// A save that failed and when it goes again (none once its timed retries
// are spent: it waits for a track change, an edit or the exit).
struct FailedSave {
    SaveJob job;
    std::optional<Clock::time_point> retry_at;
};
// The earliest time a failed save goes again, if any.
std::optional<Clock::time_point> next_retry(std::span<const FailedSave> failed);

// What was last handed to the engine.
struct SentLanes {
    std::optional<std::int64_t> track;
    std::uint64_t revision = 0;
    LaneMap map{};
    bool operator==(const SentLanes&) const = default;
};

struct PartsStore {
    // The track whose parts are loaded (or on their way).
    std::optional<std::int64_t> track;
    std::vector<MidiPart> list;
    std::vector<ImportError> errors;
    std::optional<std::filesystem::path> folder;
    // Advanced by every change of the list or of a part, and by every load.
    std::uint64_t revision = 0;
    // The last edit not handed to a save yet.
    std::optional<Clock::time_point> pending_save;
    // The next frame loads the parts again.
    bool reload_request = false;
    // A load on its way, by its number; its answer alone is taken.
    std::uint64_t load_generation = 0;
    bool loading = false;
    // The MIDI files of the folder when the parts were loaded.
    std::vector<std::filesystem::path> seen;
    // The saves that failed, one a track, each kept until it is written or
    // a newer save of its track takes its place.
    std::vector<FailedSave> failed_saves;
    // Saves on their way to "ks-parts" and not answered yet, by track.
    std::map<std::int64_t, std::uint32_t> saves_in_flight;
    std::optional<SentLanes> sent;
    std::array<float, LANES> meters{};
};

// "Lane {n}" unless a part plays on the lane or the lane names one.
std::string lane_name(const PartsStore& store, const Lanes& lanes, std::size_t lane);

}  // namespace kestruneplayer::parts
