// The DJ effect units' effects saved last time, opened again once the first
// output has started, behind a marker file that tells the next start when
// an effect took the program down while it was being opened.

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/dj/actions.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace kestruneplayer::dj {

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::dj">(); }

}  // namespace

UnitRef saved_unit_ref(const ks_core::settings::FxSlotSettings& saved, bool bridge_default) {
    UnitRef ref;
    ref.path = saved.path;
    ref.format = saved.format == "native" || saved.format == "vst2" ? saved.format : "vst3";
    ref.class_name = saved.class_name;
    ref.own_process = saved.own_process.value_or(bridge_default);
    return ref;
}

void restore_fx_units(DjContext& c) {
    FxUnits& units = c.units;
    if (units.restored) return;
    units.restored = true;
    auto& saved = c.settings.dj.units;
    if (!units.writable || units.fx_dir.empty() ||
        std::none_of(saved.begin(), saved.end(), [](const auto& u) { return u.plugin.has_value(); }))
        return;

    namespace fs = std::filesystem;
    const fs::path marker = units.fx_dir / "dj-loading";
    std::error_code ec;
    if (fs::symlink_status(marker, ec).type() != fs::file_type::not_found && !ec) {
        // The unit being opened and its effect, when the marker names them
        // (one of an earlier version is empty).
        std::optional<std::pair<std::string, std::string>> named;
        if (auto text = ks_core::file_io::read_regular_file(marker, 64 * 1024)) {
            const std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
            const std::size_t tab = line.find('\t');
            if (tab != std::string_view::npos && tab > 0 && tab + 1 < line.size())
                named =
                    std::pair{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))};
        }
        fs::remove(marker, ec);
        for (std::size_t u = 0; u < saved.size(); ++u) {
            // The effects go with their state files.
            if (saved[u].plugin && valid_state_file(saved[u].plugin->state_file))
                fs::remove(units.fx_dir / saved[u].plugin->state_file, ec);
            if (u < UNITS) units.slots[u].state_file.clear();
            saved[u].plugin.reset();
            saved[u].knobs.clear();
        }
        c.services.settings_changed();
        if (named)
            c.services.error_notice(
                ks_core::text::tr("{plugin} crashed the app while loading into effect unit {n} "
                                  "last time, so the DJ effect "
                                  "units were left empty. Load them again.",
                                  {{"plugin", named->second}, {"n", named->first}}));
        else
            c.services.error_notice(ks_core::text::tr(
                "An effect plugin crashed the app while loading last time, so the DJ effect units "
                "were left empty. Load them again."));
        return;
    }
    fs::create_directories(units.fx_dir, ec);

    const std::uint32_t rate = units.output_rate.value_or(48000);
    for (std::size_t k = 0; k < saved.size() && k < UNITS; ++k) {
        if (!saved[k].plugin) continue;
        const auto& entry = *saved[k].plugin;
        const UnitRef ref = saved_unit_ref(entry, c.settings.fx.bridge_default);
        // Written whole before the effect opens: the unit's number, a tab
        // and the effect's name.
        {
            std::string name = entry.name.empty() ? entry.path : entry.name;
            std::replace_if(
                name.begin(), name.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
            std::ofstream(marker, std::ios::binary | std::ios::trunc)
                << (k + 1) << '\t' << name << '\n';
        }
        auto opened = units.opener
                          ? units.opener(ref, rate)
                          : std::unexpected(ks_core::text::tr("Effects can't be opened here."));
        if (!opened) {
            c.services.error_notice(ks_core::text::tr(
                "Effect unit {n}: {error}", {{"n", std::to_string(k + 1)}, {"error", opened.error()}}));
            continue;
        }
        std::unique_ptr<UnitEffect> effect = std::move(*opened);
        // A state file that cannot be read leaves the effect at its defaults.
        if (valid_state_file(entry.state_file)) {
            if (auto bytes = ks_core::file_io::read_regular_file(units.fx_dir / entry.state_file,
                                                                 MAX_STATE_BYTES)) {
                const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
                if (auto loaded = effect->load_state({data, bytes->size()}); !loaded) {
                    log().warn("{}: {}", effect->name(), loaded.error());
                    // An own device starts from its defaults: its damaged
                    // file is kept aside from the saves, and the person told.
                    if (effect->is_device()) {
                        const auto kept = keep_damaged_state_file(units.fx_dir, entry.state_file);
                        if (kept)
                            log().warn("the damaged settings of {} are kept as {}", effect->name(),
                                       *kept);
                        c.services.error_notice(damaged_state_notice(
                            effect->name(),
                            ks_core::text::tr("Effect unit {n}", {{"n", std::to_string(k + 1)}}),
                            kept));
                    }
                }
            }
        }
        UnitSlot& slot = units.slots[k];
        if (slot.effect) units.retired.push_back(std::move(slot.effect));
        slot.effect = std::move(effect);
        if (valid_state_file(entry.state_file)) slot.state_file = entry.state_file;
        slot.needs_install = true;
    }
    fs::remove(marker, ec);
}

}  // namespace kestruneplayer::dj
