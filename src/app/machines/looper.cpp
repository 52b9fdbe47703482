/*
 * Keeps the looper's settings and the rack in step, and finds the files that can be loaded. A file
 * reaches a slot through put_loop or a preset, which write the settings and ask for a load, while
 * launches and stops go to the rack through send_once. The library list is made on the loader's
 * thread and comes back through apply_library_listing, where a generation number drops answers
 * that a refresh has outdated. Until then loop_library returns an empty list, which its callers
 * here take as nothing to do yet.
 */
#include "app/machines/looper.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

#include "app/machines/audio_folder.hpp"
#include "app/machines/rack_update.hpp"
#include "core/path_text.hpp"
#include "core/settings/settings.hpp"
#include "core/sort_orders.hpp"
#include "core/text.hpp"

namespace kestruneplayer::machines {

namespace st = ks_core::settings;
namespace cell = ks_engine::machines::cell;
namespace command = ks_engine::machines::command;
namespace fs = std::filesystem;

namespace {

constexpr double MAX_LOOP_BEATS = 256.0;
constexpr float COLUMN_LEVEL = 0.8f;

// Looked up where the rack draws them:
// i18n: "BEAT" "BAR" "2 BARS" "4 BARS" "NOW"
const LaunchChoice LAUNCH_CHOICES[] = {
    {"BEAT", 1.0f}, {"BAR", 4.0f}, {"2 BARS", 8.0f}, {"4 BARS", 16.0f}, {"NOW", 0.0f}};

st::LooperSettings& looper(RackContext& ctx) { return ctx.settings.rack.looper; }

// The test for finite numbers matters because from_chars reads "inf" and "nan", and a name such as
// "4/0 beats" divides by zero.
bool usable_beats(double beats) {
    return std::isfinite(beats) && beats > 0.0 && beats <= MAX_LOOP_BEATS;
}

// The whole text has to be a number: "4" passes, "4x" and "+4" do not.
std::optional<double> decimal(std::string_view text) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// A number of beats as a name writes it: "4", "0.5" or "1/2".
std::optional<double> beat_count(std::string_view word) {
    const std::size_t slash = word.find('/');
    if (slash == std::string_view::npos) return decimal(word);
    const auto a = decimal(word.substr(0, slash));
    const auto b = decimal(word.substr(slash + 1));
    if (!a || !b) return std::nullopt;
    return *a / *b;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !space(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

void changed(RackContext& ctx) { ctx.services.settings_changed(); }

}  // namespace

const LaunchChoice& launch_choice(std::size_t n) { return LAUNCH_CHOICES[std::min<std::size_t>(n, 4)]; }

double loop_length(std::string_view name, double seconds, double tempo) {
    // 1. "4 beats", "1/2 beat".
    const auto list = words(name);
    // The first usable pair wins, and the words must be lower case. "Bar 9 · 8 beats · Song" gives
    // 8, since "9" is not followed by "beats". A pair such as "0 beats" is passed over and the
    // search goes on.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i + 1] != "beat" && list[i + 1] != "beats") continue;
        if (const auto n = beat_count(list[i]); n && usable_beats(*n)) return *n;
    }
    // 2. "128 BPM", "[128 BPM]".
    if (const std::size_t at = name.find(" BPM"); at != std::string_view::npos && at > 0) {
        // Takes the text between the last space or bracket and " BPM". In "Loop 128 BPM" the match
        // is at 8 and the space at 4, so "128" is read. The condition at > 0 keeps at - 1 from
        // wrapping.
        const std::size_t from = name.find_last_of(" [", at - 1);
        const std::size_t begin = from == std::string_view::npos ? 0 : from + 1;
        if (const auto t = decimal(name.substr(begin, at - begin)); t && *t > 0.0 && seconds > 0.0) {
            // Rounding to an eighth of a beat absorbs small errors in the duration: 7.52 s at 128
            // is 16.04 beats and becomes 16.
            const double beats = std::round(*t * seconds / 60.0 * 8.0) / 8.0;
            if (usable_beats(beats)) return beats;
        }
    }
    // 3. The power of two nearest the tempo.
    const double p = tempo > 0.0 ? tempo : 120.0;
    // The floor keeps the logarithms finite for a duration of 0.
    const double s = std::max(seconds, 0.001);
    double best = 1.0;
    // The error is the logarithm of a ratio, so half and double are equally far off. For 3 s at
    // 120 the loop holds 6 beats: 4 is off by 0.41 and 8 by 0.29, so 8 is chosen. On a tie the
    // smaller number stays.
    double best_error = std::abs(std::log(60.0 / (s * p)));
    for (double k = 2.0; k <= 64.0; k *= 2.0) {
        const double error = std::abs(std::log(k * 60.0 / (s * p)));
        if (error < best_error) {
            best = k;
            best_error = error;
        }
    }
    return best;
}

void launch_slot(RackContext& ctx, std::size_t slot) {
    const auto& slots = looper(ctx).slots;
    if (slot >= LOOP_SLOTS || slot >= slots.size() || !slots[slot].path) return;
    send_once(ctx, command::LaunchSlot{slot});
}

// Page 1 covers slots 8 to 15, and a slot without a file stops its column instead of leaving
// another page's loop running.
void launch_page(RackContext& ctx, std::size_t page) {
    if (page > 3) return;
    const auto& slots = looper(ctx).slots;
    for (std::size_t c = 0; c < LOOP_COLUMNS; ++c) {
        const std::size_t s = 8 * page + c;
        if (s < slots.size() && slots[s].path)
            send_once(ctx, command::LaunchSlot{s});
        else
            send_once(ctx, command::StopColumn{c});
    }
}

void press_slot(RackContext& ctx, std::size_t slot) {
    const auto& slots = looper(ctx).slots;
    if (slot >= LOOP_SLOTS || slot >= slots.size() || !slots[slot].path) return;
    const std::size_t column = slot % LOOP_COLUMNS;
    // The page a column plays comes from the rack's shared cells: pad 19 is column 3 of page 2,
    // and stops when cell LOOP_PAGE + 3 reads 2. Without the shared cells the press launches.
    if (ctx.state.shared &&
        ctx.state.shared->i32(cell::LOOP_PAGE + column) == static_cast<std::int32_t>(slot / 8)) {
        send_once(ctx, command::StopColumn{column});
        return;
    }
    launch_slot(ctx, slot);
}

void put_loop(RackContext& ctx, std::size_t slot, const fs::path& path) {
    auto& slots = looper(ctx).slots;
    if (slot >= LOOP_SLOTS || slot >= slots.size()) return;
    // A fresh record, so settings of the loop that was here are not carried over to the new file.
    st::LoopSlotSettings fresh;
    fresh.path = path.string();
    slots[slot] = std::move(fresh);
    ctx.state.selected_slot = slot;
    ctx.state.slot_labels[slot] = path.stem().string();
    changed(ctx);
    request_load(ctx, 1, slot, path);
}

void choose_slot(RackContext& ctx, std::size_t slot) {
    const auto& slots = looper(ctx).slots;
    if (slot >= LOOP_SLOTS || slot >= slots.size() || slots[slot].path) return;
    ctx.state.selected_slot = slot;
}

bool put_dropped_loop(RackContext& ctx, std::size_t slot, const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths)
        if (is_audio_file_name(path.filename().string())) {
            put_loop(ctx, slot, path);
            return true;
        }
    ctx.services.error_notice(ks_core::text::tr("Only an audio file can go on a loop pad."));
    return false;
}

std::vector<fs::path> list_loop_library(const fs::path& loops_dir, const std::vector<fs::path>& folders) {
    std::vector<fs::path> all;
    std::vector<fs::path> scan{loops_dir};
    scan.insert(scan.end(), folders.begin(), folders.end());
    for (const fs::path& folder : scan) {
        if (folder.empty()) continue;
        std::vector<fs::path> found;
        (void)collect_audio_files(folder, 0, found);
        std::stable_sort(found.begin(), found.end(), ks_core::cmp_file_stem_lt);
        all.insert(all.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    }
    return all;
}

std::vector<fs::path> loop_library(RackContext& ctx) {
    auto& state = ctx.state;
    if (state.loop_library) return *state.loop_library;
    if (!state.library_scanning) {
        std::vector<fs::path> folders;
        for (const auto& f : looper(ctx).folders) folders.emplace_back(f);
        // The listing carries this number back, and the loader's thread works on copies of the
        // paths, not on ctx.
        const std::uint64_t generation = ++state.library_generation;
        state.library_scanning =
            state.loader.run([generation, loops = ctx.services.loops_dir(),
                              folders = std::move(folders)]() -> std::optional<LoaderResult> {
                return LibraryListing{generation, list_loop_library(loops, folders)};
            });
    }
    return {};
}

// Raising the number turns away a listing still under way: one asked for as 4 arrives when 5 is
// current and is dropped. Clearing the flag lets the next loop_library ask at once.
void refresh_loop_library(RackContext& ctx) {
    ctx.state.loop_library.reset();
    ctx.state.library_scanning = false;
    ++ctx.state.library_generation;
}

void apply_library_listing(RackContext& ctx, LibraryListing listing) {
    // An outdated answer leaves library_scanning alone, as the flag may belong to a newer request.
    if (listing.generation != ctx.state.library_generation) return;
    ctx.state.library_scanning = false;
    ctx.state.loop_library = std::move(listing.files);
}

void step_library_selection(RackContext& ctx, int delta) {
    const std::size_t n = loop_library(ctx).size();
    if (n == 0) return;
    auto& sel = ctx.state.library_selection;
    // The first step selects entry 0 whatever its direction; later ones stop at both ends.
    if (!sel) {
        sel = 0;
    } else {
        // Signed, so that -1 from entry 0 gives -1 and is brought back to 0 instead of wrapping.
        const long next = static_cast<long>(*sel) + delta;
        sel = static_cast<std::size_t>(std::clamp<long>(next, 0, static_cast<long>(n) - 1));
    }
    ctx.state.scroll_to_selection = true;
}

void browse_library(RackContext& ctx, float value) {
    const std::size_t n = loop_library(ctx).size();
    if (n == 0) return;
    const float v = std::clamp(value, 0.0f, 1.0f);
    // Spread over n - 1 so that 1.0 reaches the last entry: with 11 files, 0.5 gives 5.
    ctx.state.library_selection = static_cast<std::size_t>(std::round(v * static_cast<float>(n - 1)));
    ctx.state.scroll_to_selection = true;
}

void load_library_loop(RackContext& ctx) {
    const auto& sel = ctx.state.library_selection;
    if (!sel) return;
    const auto library = loop_library(ctx);
    // The selection may date from a longer list, and the list is empty while it is being made
    // again.
    if (*sel >= library.size()) return;
    const auto& slots = looper(ctx).slots;
    const auto empty = [&](std::size_t s) { return s < std::min(slots.size(), LOOP_SLOTS) && !slots[s].path; };
    // put_loop makes the slot it fills the selected one, so after one load this test fails and
    // further loads go to the first empty slot until another empty pad is chosen.
    if (const auto chosen = ctx.state.selected_slot; chosen && empty(*chosen)) {
        put_loop(ctx, *chosen, library[*sel]);
        return;
    }
    for (std::size_t s = 0; s < std::min(slots.size(), LOOP_SLOTS); ++s)
        if (empty(s)) {
            put_loop(ctx, s, library[*sel]);
            return;
        }
    ctx.services.error_notice(ks_core::text::tr("Every loop slot is taken: remove a loop first."));
}

void add_loop_folder(RackContext& ctx) { ctx.services.pick_loop_folder(); }

void add_chosen_folder(RackContext& ctx, const std::vector<fs::path>& chosen) {
    if (chosen.empty()) return;
    auto& folders = looper(ctx).folders;
    const fs::path& folder = chosen.back();
    // Compared as paths: "/music/loops/" is "/music/loops".
    if (std::none_of(folders.begin(), folders.end(), [&](const std::string& f) { return ks_core::same_path(f, folder); })) {
        folders.push_back(folder.string());
        changed(ctx);
    }
    refresh_loop_library(ctx);
}

void open_loops_folder(RackContext& ctx) { ctx.services.show_folder(ctx.services.loops_dir()); }

void load_loop_preset(RackContext& ctx, std::size_t n) {
    auto& state = ctx.state;
    // Remembered even when the slot is empty, so store_loop_preset writes there next.
    state.loop_preset_slot = n;
    auto& l = looper(ctx);
    const auto found = l.presets.find(preset_slot_name(n));
    if (found == l.presets.end()) return;
    const st::LoopPreset preset = found->second;
    // Stops the loops before the slots change under them.
    send_once(ctx, command::StopAll{});
    if (preset.quantize > 0.0f) l.quantize = preset.quantize;
    l.col_level = preset.col_level;
    l.col_level.resize(LOOP_COLUMNS, COLUMN_LEVEL);
    l.col_mute = preset.col_mute;
    l.col_mute.resize(LOOP_COLUMNS, false);
    auto slots = preset.slots;
    slots.resize(LOOP_SLOTS);
    if (l.slots.size() < LOOP_SLOTS) l.slots.resize(LOOP_SLOTS);
    for (std::size_t j = 0; j < LOOP_SLOTS; ++j) {
        l.slots[j] = slots[j];
        if (!slots[j].path) {
            l.slots[j] = st::LoopSlotSettings{};
            state.slot_labels[j].clear();
            state.loop_seconds[j] = 0.0;
            state.loop_clips[j].reset();
            // A load still on its way for the slot no longer counts.
            (*state.generations)[loop_target(j)].store(state.next_generation++);
            // The dropped load must not leave the slot marked as loading.
            state.loading.reset(j);
            // An empty slot is sent now; a filled one goes through request_load.
            send_loop_slot(ctx, j);
        } else {
            state.slot_labels[j] = fs::path(*slots[j].path).stem().string();
            request_load(ctx, 1, j, *slots[j].path);
        }
    }
    changed(ctx);
}

void store_loop_preset(RackContext& ctx) {
    auto& state = ctx.state;
    // Without a chosen slot the first of the bank is taken: bank 3 gives 24.
    const std::size_t slot = state.loop_preset_slot.value_or(8u * state.loop_preset_bank);
    state.loop_preset_slot = slot;
    auto& l = looper(ctx);
    st::LoopPreset preset;
    preset.slots.assign(l.slots.begin(), l.slots.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(l.slots.size(), LOOP_SLOTS)));
    preset.col_level = l.col_level;
    preset.col_mute = l.col_mute;
    preset.quantize = l.quantize;
    l.presets[preset_slot_name(slot)] = std::move(preset);
    changed(ctx);
}

}  // namespace kestruneplayer::machines
