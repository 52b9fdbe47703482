// The DJ effect units: an effect put in and taken out, on and off, mix and
// routing, knob learning, the editor, and the effects' states kept in the
// data folder's "fx" folder.

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

#include "app/dj/actions.hpp"
#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace kestruneplayer::dj {

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::dj">(); }

// Settings may hold fewer entries than there are units, so the list grows on demand: asking for
// unit 2 while one entry exists resizes it to 3, with default entries between. Growing may move
// the entries, so take the reference anew after any call that could grow the list. Callers check
// the unit against UNITS first; nothing here limits it.
ks_core::settings::DjUnitSettings& saved_unit(DjContext& c, std::size_t unit) {
    auto& units = c.settings.dj.units;
    if (units.size() <= unit) units.resize(unit + 1);
    return units[unit];
}

// An empty string fails, so "fx--5.state" is no valid name. The cast matters because std::isdigit
// is undefined for a negative char, which a non-ASCII byte in a settings file can give.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch)) != 0;
    });
}

// A name no other unit holds and no file in the fx folder has (the effect
// chains' plugins keep theirs there too), from the wall clock.
std::string fresh_name(const FxUnits& units, std::chrono::system_clock::time_point wall) {
    return unique_state_file(wall, [&units](const std::string& name) {
        // symlink_status looks at the link itself, so even a dangling link counts as a name in
        // use. With no fx folder set, only the slots' names are compared.
        std::error_code ec;
        return std::any_of(units.slots.begin(), units.slots.end(),
                           [&](const UnitSlot& s) { return s.state_file == name; }) ||
               (!units.fx_dir.empty() &&
                std::filesystem::symlink_status(units.fx_dir / name, ec).type() !=
                    std::filesystem::file_type::not_found);
    });
}

}  // namespace

// Names come from the settings and are joined to the fx folder, then read, replaced or deleted, so
// this check is what keeps such a path inside the folder: digits around one dash leave no room for
// a separator or "..".
bool valid_state_file(std::string_view name) {
    constexpr std::string_view prefix = "fx-";
    constexpr std::string_view suffix = ".state";
    // The length must exceed 3 + 6 characters, which keeps the subtraction below from wrapping
    // when prefix and suffix would overlap.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // "fx-12-34.state" leaves "12-34", split into "12" and "34". The split is at the first dash,
    // so "fx-1-2-3.state" fails: its second half "2-3" is not all digits.
    const auto dash = middle.find('-');
    return dash != std::string_view::npos && all_digits(middle.substr(0, dash)) &&
           all_digits(middle.substr(dash + 1));
}

bool write_state_file(const std::filesystem::path& fx_dir, const std::string& name,
                      std::span<const std::uint8_t> blob) {
    if (blob.empty() || !valid_state_file(name)) return false;
    ks_core::file_io::ReplaceOptions options;
    // The temporary file differs from the target only in its extension, "fx-12-34.tmp" for
    // "fx-12-34.state", so two units with different names never share one.
    options.temp_name = std::filesystem::path(name).replace_extension("tmp").string();
    return ks_core::file_io::replace_file(
               fx_dir / name, std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()), options)
        .has_value();
}

// Only the source name is checked here; write_state_file checks the target and also refuses an
// empty source, so copying an empty file gives false and creates nothing.
bool copy_state_file(const std::filesystem::path& fx_dir, const std::string& from, const std::string& to) {
    if (!valid_state_file(from)) return false;
    auto bytes = ks_core::file_io::read_regular_file(fx_dir / from, MAX_STATE_BYTES);
    return bytes && write_state_file(fx_dir, to, {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

std::optional<std::string> keep_damaged_state_file(const std::filesystem::path& fx_dir,
                                                   const std::string& name) {
    if (fx_dir.empty() || !valid_state_file(name)) return std::nullopt;
    namespace fs = std::filesystem;
    // Tries ".damaged", then ".damaged-2" up to ".damaged-99", and gives up with none after that.
    // The look before the rename is needed because a rename can replace an existing file, which
    // would lose an earlier damaged copy. The new names fail valid_state_file, so neither saves
    // nor clearing a unit touch them.
    for (int n = 1; n < 100; ++n) {
        const std::string aside =
            name + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
        std::error_code ec;
        if (fs::symlink_status(fx_dir / aside, ec).type() != fs::file_type::not_found) continue;
        fs::rename(fx_dir / name, fx_dir / aside, ec);
        if (ec) return std::nullopt;
        return aside;
    }
    return std::nullopt;
}

std::string damaged_state_notice(const std::string& device, const std::string& place,
                                 const std::optional<std::string>& kept_as) {
    if (!kept_as)
        return ks_core::text::tr(
            "The saved settings of {plugin} in {place} are damaged, so it starts from "
            "its defaults.",
            {{"plugin", device}, {"place", place}});
    return ks_core::text::tr(
        "The saved settings of {plugin} in {place} are damaged, so it starts from its "
        "defaults. The damaged file is kept as {file}.",
        {{"plugin", device}, {"place", place}, {"file", *kept_as}});
}

// The nanoseconds are the part within the second and are not padded: 1.5 s after the epoch gives
// "fx-1-500000000.state", 1 s and 5 ns gives "fx-1-5.state". The dash keeps the two numbers apart,
// so different times give different names.
std::string state_file_name(std::chrono::system_clock::time_point wall) {
    const auto since = wall.time_since_epoch();
    if (since.count() < 0) return "fx-0-0.state";
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return "fx-" + std::to_string(secs.count()) + "-" + std::to_string(nanos.count()) + ".state";
}

std::string unique_state_file(std::chrono::system_clock::time_point wall,
                              const std::function<bool(const std::string&)>& taken) {
    std::string name = state_file_name(wall);
    // Before 1970 every name would be "fx-0-0.state": the nanoseconds count
    // up from there.
    const auto base = wall.time_since_epoch().count() < 0 ? std::chrono::system_clock::time_point{}
                                                          : wall;
    // The first try is the plain time and each further one adds a nanosecond to the same base. For
    // a clock before 1970 the names run "fx-0-0.state", "fx-0-1.state", "fx-0-2.state". The loop
    // ends only when `taken` says no.
    for (std::int64_t bump = 1; taken(name); ++bump)
        name = state_file_name(base + std::chrono::nanoseconds(bump));
    return name;
}

// Settles the names of the saved effects and copies them into the slots without opening anything.
// Units are taken in ascending order, so the slots before `u` already hold their final names when
// `u` is compared with them. Two units on one file would overwrite each other's state, and
// emptying one would delete the other's.
void adopt_unit_state_files(DjContext& c, std::chrono::system_clock::time_point wall) {
    auto& units = c.settings.dj.units;
    for (std::size_t u = 0; u < units.size() && u < UNITS; ++u) {
        auto& plugin = units[u].plugin;
        if (!plugin) continue;
        // A missing or malformed name is replaced without looking for a file under it, so that
        // effect has no earlier state to load.
        if (!valid_state_file(plugin->state_file)) {
            plugin->state_file = fresh_name(c.units, wall);
            c.services.settings_changed();
        } else if (std::any_of(c.units.slots.begin(), c.units.slots.begin() + static_cast<std::ptrdiff_t>(u),
                               [&](const UnitSlot& s) { return s.state_file == plugin->state_file; })) {
            // A name an earlier unit holds: this one keeps a copy of the
            // state under a name of its own.
            const std::string fresh = fresh_name(c.units, wall);
            if (c.units.writable && !c.units.fx_dir.empty())
                (void)copy_state_file(c.units.fx_dir, plugin->state_file, fresh);
            log().info("the state file {} was named twice; effect unit {} keeps its state in {} now",
                       plugin->state_file, u + 1, fresh);
            plugin->state_file = fresh;
            c.services.settings_changed();
        }
        c.units.slots[u].state_file = plugin->state_file;
    }
}

// Returns the error text to show, or none on success; a unit out of range also gives none and
// changes nothing. The new effect is opened before the old one is cleared, so a failed opening
// leaves the unit as it was.
std::optional<std::string> load_fx_unit(DjContext& c, std::size_t unit, const UnitRef& ref,
                                        std::chrono::system_clock::time_point wall,
                                        std::chrono::steady_clock::time_point now) {
    if (unit >= UNITS) return std::nullopt;
    if (!c.units.opener) return ks_core::text::tr("Effects can't be opened here.");
    auto opened = c.units.opener(ref, c.units.output_rate.value_or(48000));
    if (!opened) return opened.error();
    std::unique_ptr<UnitEffect> effect = std::move(*opened);
    log().info("loaded {} into DJ effect unit {}", effect->name(), unit + 1);
    // Must come before the slot gets its new name and effect: clearing deletes the file the slot
    // names, blanks the name and retires whatever effect the slot holds.
    clear_fx_unit(c, unit);
    UnitSlot& slot = c.units.slots[unit];
    slot.state_file = fresh_name(c.units, wall);
    ks_core::settings::FxSlotSettings saved;
    saved.path = ref.path.string();
    saved.format = ref.format;
    saved.class_name = ref.class_name;
    saved.name = effect->name();
    saved.bypass = false;
    saved.state_file = slot.state_file;
    // A device leaves this unset, since the choice of process applies to plug-ins only.
    if (!effect->is_device()) saved.own_process = effect->own_process();
    slot.effect = std::move(effect);
    // The processor is not made here; the flag leaves the hand-over to the per-frame step.
    slot.needs_install = true;
    auto& entry = saved_unit(c, unit);
    entry.plugin = std::move(saved);
    // clear_fx_unit returns early for a unit with neither effect nor saved plugin, so leftover
    // knobs are dropped here as well.
    entry.knobs.clear();
    c.engine.shared().units[unit].on.store(1.0f);
    c.services.settings_changed();
    // Forced, so the new effect's state is asked for at once. It runs over all units, not only
    // this one.
    save_fx_units(c, true, now);
    return std::nullopt;
}

void clear_fx_unit(DjContext& c, std::size_t unit) {
    if (unit >= UNITS) return;
    if (c.units.learn == unit) c.units.learn.reset();
    UnitSlot& slot = c.units.slots[unit];
    std::unique_ptr<UnitEffect> effect = std::move(slot.effect);
    slot.needs_install = false;
    auto& entry = saved_unit(c, unit);
    // A saved effect that could not be opened goes as well when the unit is
    // emptied or given another.
    if (!effect && !entry.plugin) return;
    if (effect) {
        if (effect->editor_open()) effect->close_editor();
        // The mixer is told to let go of the effect before it leaves the slot for good. The
        // command is only queued, so the processor may run on for a while.
        c.engine.push(ks_dj::DjCommand::fx_unit(unit, nullptr));
    }
    // The effect's state file goes with it.
    if (!c.units.fx_dir.empty()) {
        std::error_code ignored;
        if (valid_state_file(slot.state_file)) std::filesystem::remove(c.units.fx_dir / slot.state_file, ignored);
        // The settings can name another file than the slot does, for instance when the slot's name
        // is empty; that one is removed too.
        if (entry.plugin && entry.plugin->state_file != slot.state_file && valid_state_file(entry.plugin->state_file))
            std::filesystem::remove(c.units.fx_dir / entry.plugin->state_file, ignored);
    }
    slot.state_file.clear();
    // Retired instead of destroyed, because its processor may still be running on the audio side.
    if (effect) c.units.retired.push_back(std::move(effect));
    entry.plugin.reset();
    entry.knobs.clear();
    c.services.settings_changed();
}

// The engine reads the shared value while the settings keep the opposite sense, as `bypass`. A
// unit without a saved plugin still switches, but the choice is not kept.
void set_fx_unit_on(DjContext& c, std::size_t unit, bool on) {
    if (unit >= UNITS) return;
    c.engine.shared().units[unit].on.store(on ? 1.0f : 0.0f);
    auto& entry = saved_unit(c, unit);
    if (entry.plugin) entry.plugin->bypass = !on;
    c.services.settings_changed();
}

void set_fx_unit_mix(DjContext& c, std::size_t unit, float mix) {
    if (unit >= UNITS) return;
    // NaN or infinity would otherwise reach both the audio side and the settings; such a value
    // leaves the old mix in place.
    if (!std::isfinite(mix)) return;
    c.engine.shared().units[unit].mix.store(mix);
    saved_unit(c, unit).mix = mix;
    c.services.settings_changed();
}

void set_fx_unit_route(DjContext& c, std::size_t unit, bool insert, unsigned deck) {
    if (unit >= UNITS) return;
    auto& block = c.engine.shared().units[unit];
    auto& entry = saved_unit(c, unit);
    block.insert.store(insert ? 1.0f : 0.0f);
    entry.insert = insert;
    if (insert) {
        // Larger numbers are held at 4, so 7 becomes 4. Without insert, `deck` is ignored and the
        // earlier target stays in the block and the settings.
        const auto target = static_cast<std::uint8_t>(std::min(deck, 4u));
        block.target.store(static_cast<float>(target));
        entry.target = target;
    }
    c.services.settings_changed();
}

// Works as a toggle, and one unit learns at a time: starting on unit 2 while unit 0 learns moves
// learning to unit 2. Changes reported before this moment are thrown away first, so that they are
// not recorded as knobs.
void fx_unit_learn(DjContext& c, std::size_t unit) {
    if (unit >= UNITS) return;
    if (c.units.learn == unit) {
        c.units.learn.reset();
        return;
    }
    UnitEffect* effect = c.units.slots[unit].effect.get();
    if (!effect) return;
    (void)effect->take_param_changes();
    c.units.learn = unit;
    if (effect->is_device() || (effect->has_editor() && !effect->editor_open()))
        open_fx_unit_editor(c, unit);
}

void add_unit_knob(DjContext& c, std::size_t unit, std::uint32_t parameter) {
    if (unit >= UNITS) return;
    UnitEffect* effect = c.units.slots[unit].effect.get();
    if (!effect) return;
    std::string name = effect->param_name(parameter);
    auto& knobs = saved_unit(c, unit).knobs;
    // A parameter already among the unit's knobs is not added twice, so moving it again while
    // learning keeps one entry and its place.
    if (std::any_of(knobs.begin(), knobs.end(), [&](const auto& k) { return k.id == parameter; })) return;
    knobs.push_back(ks_core::settings::DjKnob{parameter, std::move(name)});
    c.services.settings_changed();
}

void remove_unit_knob(DjContext& c, std::size_t unit, std::uint32_t parameter) {
    if (unit >= UNITS) return;
    auto& knobs = saved_unit(c, unit).knobs;
    std::erase_if(knobs, [&](const auto& k) { return k.id == parameter; });
    c.services.settings_changed();
}

void open_fx_unit_editor(DjContext& c, std::size_t unit) {
    if (unit >= UNITS) return;
    UnitEffect* effect = c.units.slots[unit].effect.get();
    if (!effect) return;
    // An own device's controls are the devices panel's.
    if (effect->is_device()) {
        c.services.show_unit_in_devices(unit);
        return;
    }
    if (auto opened = effect->open_editor(c.services.owner_window()); !opened)
        c.services.error_notice(opened.error());
}

void show_units_in_devices(DjContext& c) { c.services.show_unit_in_devices(0); }

void restart_fx_unit(DjContext& c, std::size_t unit) {
    if (unit >= UNITS) return;
    UnitEffect* effect = c.units.slots[unit].effect.get();
    // Restarting is limited to an effect that crashed or stopped answering; on a working one the
    // call does nothing.
    if (!effect || (!effect->crashed() && !effect->not_answering())) return;
    if (auto restarted = effect->restart(); !restarted)
        c.services.error_notice(effect->name() + ": " + restarted.error());
    else
        log().info("restarted {} in DJ effect unit {}", effect->name(), unit + 1);
}

// Goes over all four units, and one that fails is logged without stopping the others. Nothing
// happens, and the save time stays as it was, when writing is not allowed or no folder is set.
void save_fx_units(DjContext& c, bool force, std::chrono::steady_clock::time_point now) {
    if (!c.units.writable || c.units.fx_dir.empty()) return;
    const auto& dir = c.units.fx_dir;
    if (std::any_of(c.units.slots.begin(), c.units.slots.end(),
                    [](const UnitSlot& s) { return s.effect != nullptr; })) {
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
    }
    for (UnitSlot& slot : c.units.slots) {
        if (!slot.effect) continue;
        // A name that could lead out of the fx folder is never used.
        if (!valid_state_file(slot.state_file)) {
            log().warn("could not save the settings of {}", slot.effect->name());
            continue;
        }
        const std::filesystem::path path = dir / slot.state_file;
        std::error_code exists_error;
        // An unforced save skips an effect whose state is unchanged, unless its file is gone, in
        // which case it is written again.
        if (!force && !slot.effect->state_changed() && std::filesystem::exists(path, exists_error))
            continue;
        // A quit (forced) saves the state of this moment; the others the
        // state as the effect keeps it, without waiting for a plug-in host.
        auto blob = force ? slot.effect->save_state() : slot.effect->kept_state();
        if (!blob || !write_state_file(dir, slot.state_file, *blob))
            log().warn("could not save the settings of {}", slot.effect->name());
    }
    // Set after every full pass, forced or not, even if some writes failed.
    c.units.saved_at = now;
}

}  // namespace kestruneplayer::dj
