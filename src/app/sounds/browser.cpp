/*
 * Runs the sound file list and the saving of sounds as jobs on the rack's loader, and keeps their
 * progress in ctx.state.sound_files. want_sound_files and save_sound start a job with copies of
 * what it needs; its result is handed to apply_sound_files or apply_sound_saved, which update the
 * shared state. A generation number ties a listing to the request that asked for it. A successful
 * save marks the list stale, so the next want_sound_files reads the folder again. The other
 * functions derive texts, file names and tabs from their arguments or the factory sounds.
 */
#include "app/sounds/browser.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <system_error>

#include "app/machines/note_patterns.hpp"
#include "app/machines/sound_presets.hpp"
#include "core/settings/settings.hpp"
#include "core/sort_orders.hpp"
#include "core/text.hpp"
#include "formats/sounds/sound_file.hpp"

namespace kestruneplayer::sounds {

namespace fs = std::filesystem;
namespace fmt_sounds = ks_formats::sounds;

namespace {

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters fall outside a to z and
// pass through, so "é" stays as it is.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The result is a view into the argument's text and lives no longer than that text.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<SoundFileEntry> list_sound_entries(const fs::path& folder) {
    std::vector<SoundFileEntry> out;
    for (auto& l : fmt_sounds::list_sound_files(folder))
        out.push_back({std::move(l.path), std::move(l.label), l.file.meta.category, l.file.machine});
    std::stable_sort(out.begin(), out.end(), [](const SoundFileEntry& a, const SoundFileEntry& b) {
        return ks_core::cmp_lowercase_pair_lt({a.category, a.name}, {b.category, b.name});
    });
    return out;
}

void want_sound_files(machines::RackContext& ctx, const fs::path& folder) {
    auto& files = ctx.state.sound_files;
    // Makes repeated calls cheap: with a fresh list, or a listing under way, nothing is started.
    if (!files.stale || files.listing) return;
    files.listing = true;
    // The job carries the number it was started with, so apply_sound_files can tell its answer
    // from that of an earlier request.
    const std::uint64_t generation = ++files.generation;
    (void)ctx.state.loader.run([folder, generation]() -> std::optional<machines::LoaderResult> {
        return machines::SoundFilesListing{generation, list_sound_entries(folder)};
    });
}

void drop_sound_files(machines::RackContext& ctx) {
    auto& files = ctx.state.sound_files;
    files.stale = true;
    // Clearing this lets want_sound_files start a new job at once, without waiting for the old
    // one. If listing 5 is still running, the count goes to 6 here and to 7 with the next request,
    // so the result marked 5 is ignored.
    files.listing = false;
    // A listing still on its way is older than the one asked for next.
    ++files.generation;
}

void apply_sound_files(machines::RackContext& ctx, std::uint64_t generation, std::vector<SoundFileEntry> entries) {
    auto& files = ctx.state.sound_files;
    // An outdated result must leave the flags alone too, since they describe the newer request.
    if (generation != files.generation) return;
    files.entries = std::move(entries);
    files.stale = false;
    files.listing = false;
}

// The same text is written into saved files and compared in entries_for, so a change here would
// hide the files saved before. A file with any other machine text is listed for neither machine.
std::string_view machine_file_text(NoteMachineKey m) { return m == NoteMachineKey::Bass ? "bass" : "synth"; }

std::vector<SoundFileEntry> entries_for(std::span<const SoundFileEntry> all, NoteMachineKey m) {
    std::vector<SoundFileEntry> out;
    for (const auto& e : all)
        if (e.machine == machine_file_text(m)) out.push_back(e);
    return out;
}

std::string entry_text(const SoundFileEntry& e) {
    if (e.category.empty()) return e.name;
    return upper(e.category) + " \u00b7 " + e.name;
}

std::string sound_file_stem(std::string_view typed) {
    std::string out;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(typed.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(typed.data());
    while (i < n) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves i past one whole character and sets c negative for malformed bytes, which then
        // become "_". Kept characters are copied as their original bytes, so "Lead/Pad 1" gives
        // "Lead_Pad 1".
        U8_NEXT(s, i, n, c);
        if (c >= 0 && (u_isalnum(c) || c == ' ' || c == '-' || c == '_'))
            out.append(typed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out.push_back('_');
    }
    // Only spaces are cut here: "///" has become "___" and stays, while a name of spaces alone
    // gives "Sound".
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return "Sound";
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    return out;
}

std::vector<Category> factory_categories(NoteMachineKey m) {
    std::vector<Category> out;
    for (const auto& sound : machines::factory_sounds(m)) {
        auto it = std::find_if(out.begin(), out.end(), [&](const Category& c) { return c.name == sound.category; });
        // A linear search keeps the order of first appearance: Pad, Keys, Pad gives Pad 2, Keys 1.
        if (it == out.end())
            out.push_back({sound.category, 1});
        else
            ++it->count;
    }
    return out;
}

std::string category_tab_label(const Category& c) { return c.name + "  " + std::to_string(c.count); }

// With 3 categories the last tab is 4, so a stored 9 is drawn as 4.
std::size_t shown_tab(std::size_t stored, std::size_t categories) { return std::min(stored, categories + 1); }

SaveOutcome write_sound(const fs::path& folder, const fmt_sounds::SoundFile& sound, bool replace) {
    const auto failed = [](const std::string& error) {
        return SaveOutcome{SaveOutcome::Kind::Failed, {},
                           ks_core::text::tr("Could not save the sound: {error}", {{"error", error}})};
    };
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The error code is tested and not the return value, which is also false when the folder
    // already exists.
    if (ec) return failed(ec.message());
    const fs::path file = folder / (sound_file_stem(sound.meta.name) + ".kssound");
    // "A/B" and "A:B" both make "A_B.kssound", so saving the second asks first, while saving "A/B"
    // again overwrites its own file without a question.
    if (!replace && fs::exists(file, ec)) {
        // A file of another sound (two names can make one file name) is
        // kept until the user says to replace it.
        if (auto existing = fmt_sounds::read_sound_file(file);
            existing && existing->meta.name != sound.meta.name)
            return {SaveOutcome::Kind::AsksFirst, file, existing->meta.name};
    }
    if (auto written = fmt_sounds::write_sound_file(file, sound); !written)
        return failed(written.error().message());
    return {SaveOutcome::Kind::Saved, file,
            ks_core::text::tr("Saved {file}", {{"file", file.filename().string()}})};
}

bool save_sound(machines::RackContext& ctx, NoteMachineKey m, const fs::path& folder,
                std::string_view name, std::string_view category, bool replace) {
    // The settings are copied into `out` now, so knob changes made while the job waits don't reach
    // the file.
    const auto& s = note_machines::machine_settings(ctx.settings.rack, m);
    fmt_sounds::SoundFile out;
    out.machine = std::string(machine_file_text(m));
    out.version = fmt_sounds::SOUND_LAYOUT_VERSION;
    out.meta = s.meta;
    out.meta.name = std::string(trim(name));
    out.meta.category = std::string(trim(category));
    out.numbers = s.knobs;
    const bool sent = ctx.state.loader.run(
        [folder, out = std::move(out), replace, m]() -> std::optional<machines::LoaderResult> {
            SaveOutcome outcome = write_sound(folder, out, replace);
            return machines::SoundSaved{m, out.meta, std::move(outcome)};
        });
    // Set only for an accepted job, because the flag is cleared when that job's outcome arrives.
    if (sent) ctx.state.sound_files.saving = true;
    return sent;
}

void apply_sound_saved(machines::RackContext& ctx, NoteMachineKey m,
                       const ks_core::settings::SoundMeta& meta, SaveOutcome outcome) {
    auto& files = ctx.state.sound_files;
    files.saving = false;
    // AsksFirst and Failed leave the machine's sound untouched. On success only name and category
    // are taken over, so edits made during the write are kept.
    if (outcome.kind == SaveOutcome::Kind::Saved) {
        auto& s = note_machines::machine_settings(ctx.settings.rack, m);
        s.meta.name = meta.name;
        s.meta.category = meta.category;
        ctx.services.settings_changed();
        drop_sound_files(ctx);
    }
    files.saved = std::make_shared<SaveOutcome>(std::move(outcome));
}

}  // namespace kestruneplayer::sounds
