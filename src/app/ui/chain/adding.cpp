#include "app/ui/chain/adding.hpp"

#include <algorithm>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/ui/chain/plugin_list.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "plugins/instance.hpp"

namespace kestruneplayer::ui::chain {

using ks_core::settings::PanelKey;

namespace {

void show_panel(App& app) {
    fx::show_devices(app.fx.devices, app.settings.ui);
    app.settings_changed = true;
}

// The classes of a VST3 file the target takes: what the scan cache knows of
// it while it still holds, else what the file says.
std::expected<std::vector<ks_plugins::PluginClass>, std::string> file_classes(
    App& app, const std::filesystem::path& path, bool instruments) {
    std::vector<ks_plugins::PluginClass> all;
    const fx::CacheEntry* entry = nullptr;
    if (app.fx.catalog && app.fx.catalog->files())
        for (const fx::PluginFile& f : *app.fx.catalog->files())
            if (f.path == path) entry = app.fx.catalog->cached(f);
    if (entry && !entry->error) {
        for (const fx::CacheClass& c : entry->classes) {
            ks_plugins::PluginClass cls;
            cls.name = c.name;
            cls.vendor = c.vendor;
            cls.categories = c.categories;
            if (auto id = ks_plugins::class_id_from_hex(c.cid)) cls.class_id = *id;
            all.push_back(std::move(cls));
        }
    } else {
        auto listed = ks_plugins::describe_classes({path, std::nullopt, ks_plugins::PluginFormat::Vst3});
        if (!listed) return std::unexpected(listed.error().display());
        all = std::move(*listed);
    }
    if (!instruments)
        std::erase_if(all, [](const ks_plugins::PluginClass& c) { return ks_plugins::vst3::is_instrument_category(c); });
    return all;
}

}  // namespace

fx::ChainId add_target(const App& app) {
    return app.fx.devices.browser_target.value_or(app.fx.devices.chain);
}

std::optional<std::size_t> add_plugin(App& app, const ks_plugins::PluginRef& plugin) {
    fx::DevicesState& d = app.fx.devices;
    std::optional<std::string> error;
    std::optional<std::size_t> slot;
    if (d.unit && !d.browser_target) {
        dj::UnitRef ref;
        ref.path = plugin.path;
        ref.format = std::string(ks_plugins::format_text(plugin.format));
        ref.class_name = ks_plugins::class_id_hex(plugin);
        ref.own_process = plugin.format != ks_plugins::PluginFormat::Native && app.settings.fx.bridge_default;
        const std::size_t unit = *d.unit;
        if (!app::with_dj(app, [&](dj::DjContext& c) {
                error = dj::load_fx_unit(c, unit, ref, std::chrono::system_clock::now(), app.clock->now());
            }))
            error = ks_core::text::tr("Effects can't be opened here.");
    } else {
        const fx::ChainId chain = add_target(app);
        app::with_fx(app, [&](fx::FxContext& c) {
            if (auto added = fx::add_plugin_to_chain(c, chain, plugin, std::nullopt); !added)
                error = added.error();
            else
                slot = *added;
        });
    }
    if (error) {
        d.error = std::move(*error);
        return std::nullopt;
    }
    d.pending_classes.reset();
    return slot;
}

std::optional<std::size_t> add_plugin_file(App& app, const std::filesystem::path& path,
                                           ks_plugins::PluginFormat format) {
    fx::DevicesState& d = app.fx.devices;
    d.error.reset();
    if (format != ks_plugins::PluginFormat::Vst3) return add_plugin(app, {path, std::nullopt, format});
    const bool part = !(d.unit && !d.browser_target) && add_target(app).kind == fx::ChainKind::Part;
    auto classes = file_classes(app, path, part);
    if (!classes) {
        d.error = classes.error();
        return std::nullopt;
    }
    if (classes->size() == 1) return add_plugin(app, {path, (*classes)[0].class_id, ks_plugins::PluginFormat::Vst3});
    if (classes->size() > 1) {
        d.pending_classes = fx::PendingClasses{path, std::move(*classes)};
        return std::nullopt;
    }
    const std::string file = file_label(path);
    d.error = part ? ks_core::text::tr("{file} holds no instrument or effect.", {{"file", file}})
                   : ks_core::text::tr("{file} holds no audio effect (instruments can't go on the master).",
                                       {{"file", file}});
    return std::nullopt;
}

void open_plugin_settings(App& app) {
    dialogs::open_settings_at(app, dialogs::SettingsSection::Plugins);
}

bool devices_visible(const App& app) {
    return fx::devices_visible(app.fx.devices, app.settings.ui);
}

void toggle_plugin_browser(App& app, std::uint8_t kind, std::uint8_t index) {
    fx::DevicesState& d = app.fx.devices;
    const fx::ChainId chain{static_cast<fx::ChainKind>(std::min<std::uint8_t>(kind, 2)), index};
    if (d.open && d.chain == chain && devices_visible(app)) {
        d.open = false;
        if (app.settings.ui.main_view == PanelKey::Devices) app.settings.ui.main_view = PanelKey::Playlist;
        app.settings_changed = true;
        return;
    }
    d.chain = chain;
    d.chooser = fx::chain_of(app.fx.chains, chain).occupied_slots().empty();
    d.pending_classes.reset();
    d.error.reset();
    show_panel(app);
}

void open_plugin_browser_for_strip(App& app, std::size_t strip, bool show_chooser) {
    fx::DevicesState& d = app.fx.devices;
    d.chain = fx::ChainId::input(static_cast<std::uint8_t>(std::min<std::size_t>(strip, 7)));
    d.chooser = show_chooser || fx::chain_of(app.fx.chains, d.chain).occupied_slots().empty();
    d.pending_classes.reset();
    d.error.reset();
    show_panel(app);
}

void show_effect_unit(App& app, std::size_t unit) {
    if (unit >= dj::UNITS) return;
    fx::show_unit(app.fx.devices, app.settings.ui, unit, !app.dj.units.slots[unit].effect);
    app.settings_changed = true;
}

}  // namespace kestruneplayer::ui::chain
