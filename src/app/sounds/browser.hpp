#pragma once
// The sounds browser's model: the file name a typed name saves under, a
// sound saved as a file (asking first before it replaces a file of another
// sound), the sound files of the sounds folder (listed on the rack's
// loader, sorted by category and name without regard to case), the factory
// categories and the tabs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/rack_settings.hpp"
#include "formats/sounds/sound_file.hpp"

namespace kestruneplayer::machines {
struct RackContext;
}

namespace kestruneplayer::sounds {

using ks_core::settings::NoteMachineKey;

struct SoundFileEntry {
    std::filesystem::path path;
    std::string name;  // the sound's, else the file name without extension
    std::string category;
    std::string machine;  // "bass", "synth" or whatever the file says
    bool operator==(const SoundFileEntry&) const = default;
};

// The sound files of a folder, sorted (stable) by category and then name,
// both compared in lower case; unreadable files left out.
std::vector<SoundFileEntry> list_sound_entries(const std::filesystem::path& folder);

// The list the browser draws from: the last one read (none before the
// first), and whether the folder is to be read again.
struct SaveOutcome;
struct SoundFiles {
    std::optional<std::vector<SoundFileEntry>> entries;
    bool stale = true;
    bool listing = false;  // a listing is on the loader
    std::uint64_t generation = 0;
    // A sound file is being written, and the outcome of the last one
    // written, until the sounds browser takes it.
    bool saving = false;
    std::shared_ptr<SaveOutcome> saved;
};
// Asks the loader for the folder's list when the one held is stale and none
// is on its way; the result comes back through the rack's frame update.
void want_sound_files(machines::RackContext& ctx, const std::filesystem::path& folder);
// Marks the list stale, so that the folder is read again (the old list is
// drawn until then); a listing on its way is no longer taken.
void drop_sound_files(machines::RackContext& ctx);
// A listing made on the loader (dropped when an older one than wanted).
void apply_sound_files(machines::RackContext& ctx, std::uint64_t generation,
                       std::vector<SoundFileEntry> entries);

// "bass" or "synth".
std::string_view machine_file_text(NoteMachineKey m);
// The entries of machine m.
std::vector<SoundFileEntry> entries_for(std::span<const SoundFileEntry> all, NoteMachineKey m);
// "PAD · Warm" or the name alone.
std::string entry_text(const SoundFileEntry& e);

// Letters and digits of any script, spaces, "-" and "_" stay, anything
// else becomes "_"; outer spaces cut; "Sound" when nothing is left.
std::string sound_file_stem(std::string_view typed);

// The factory categories of machine m in the order they first come, with
// how many sounds each holds.
struct Category {
    std::string name;
    std::size_t count = 0;
};
std::vector<Category> factory_categories(NoteMachineKey m);
// "PAD  3".
std::string category_tab_label(const Category& c);
// The tab drawn: the stored one, at most FILES (categories + 1).
std::size_t shown_tab(std::size_t stored, std::size_t categories);

// Saving the sound: the name and category (trimmed) become the sound's;
// the file is written whole (temporary file and rename). A file of that
// name holding a sound of another name is not replaced unless `replace`:
// the result then names that sound and nothing is written.
struct SaveOutcome {
    enum class Kind : std::uint8_t { Saved, AsksFirst, Failed };
    Kind kind = Kind::Failed;
    std::filesystem::path file;
    std::string text;  // the notice, or the other sound's name
};
//
// The folder is made, the file looked at and written on the rack's loader
// (the UI thread never waits on the disk); the outcome comes back through
// the rack's frame update (apply_sound_saved) into `SoundFiles::saved`,
// where the sounds browser takes it. The sound's name and category change
// once it is saved. False when the loader could not take the job (nothing
// is written).
bool save_sound(machines::RackContext& ctx, NoteMachineKey m, const std::filesystem::path& folder,
                std::string_view name, std::string_view category, bool replace);
// The loader's half of save_sound: makes the folder, asks first about
// another sound's file, writes `sound`.
SaveOutcome write_sound(const std::filesystem::path& folder,
                        const ks_formats::sounds::SoundFile& sound, bool replace);
// A save made on the loader: on success the machine's sound takes the name
// and category it was saved under and the file list is read again.
void apply_sound_saved(machines::RackContext& ctx, NoteMachineKey m,
                       const ks_core::settings::SoundMeta& meta, SaveOutcome outcome);

}  // namespace kestruneplayer::sounds
