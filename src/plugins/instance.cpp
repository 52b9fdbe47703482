/*
 * Routes a plugin reference to the opener of its format and puts the result behind one Instance.
 * Hosted plugins are opened inside with_plugin_folder, so their code starts with the module's
 * folder current, while own devices go through an opener installed at run time. Describing a VST2
 * file takes the same opening path, because its class is read from a live instance.
 */
#include "plugins/instance.hpp"

#include <atomic>

#include "plugins/folders.hpp"
#include "plugins/vst2.hpp"
#include "plugins/vst3.hpp"

namespace ks_plugins {

namespace fs = std::filesystem;

namespace {
// Null until set_own_device_opener runs; opening a Native reference before that gives an error.
// Atomic, so the two may happen on different threads.
std::atomic<OwnDeviceOpener> own_device_opener{nullptr};
}

void set_own_device_opener(OwnDeviceOpener opener) {
    own_device_opener.store(opener);
}

// The inner search keeps first positions while later values win: (3, 0.1), (5, 0.2), (3, 0.9) fold
// to (3, 0.9), (5, 0.2).
std::vector<ParamChange> fold_param_changes(std::span<const ParamChange> changes) {
    std::vector<ParamChange> out;
    for (const auto& [number, value] : changes) {
        bool found = false;
        for (auto& entry : out)
            if (entry.first == number) {
                entry.second = value;
                found = true;
                break;
            }
        if (!found) out.emplace_back(number, value);
    }
    return out;
}

std::vector<ParamChange> Instance::take_param_changes() {
    const auto raw = backend_->take_raw_param_changes();
    return fold_param_changes(raw);
}

std::expected<std::unique_ptr<Instance>, PluginError> open_in_process(const PluginRef& given,
                                                                      double sample_rate,
                                                                      bool instrument) {
    // Starts as an error, because a default-made expected would hold a null instance and look like
    // success.
    std::expected<std::unique_ptr<Instance>, PluginError> out = std::unexpected(PluginError{});
    std::error_code ec;
    // The plugin's code runs with its own folder current: a relative path
    // is taken from the program's folder before that switch.
    PluginRef ref = given;
    // A Native path is a device id, not a file, so it must stay as given.
    if (ref.format != PluginFormat::Native) ref.path = absolute_plugin_path(ref.path);
    switch (ref.format) {
        case PluginFormat::Native: {
            const OwnDeviceOpener opener = own_device_opener.load();
            if (opener == nullptr)
                return std::unexpected(
                    PluginError{ref.path.string() + " is not one of the app's devices"});
            return opener(ref, sample_rate);
        }
        case PluginFormat::Vst2: {
            const fs::path folder = fs::absolute(ref.path, ec).parent_path();
            with_plugin_folder(folder, [&] { out = vst2::open(ref, sample_rate, instrument); });
            return out;
        }
        case PluginFormat::Vst3: {
            // For a bundle this is the folder of the module inside it, not the folder the bundle
            // lies in.
            const fs::path folder =
                fs::absolute(vst3::bundle_module_path(ref.path), ec).parent_path();
            with_plugin_folder(folder, [&] { out = vst3::open(ref, sample_rate, instrument); });
            return out;
        }
    }
    return out;
}

std::expected<std::vector<PluginClass>, PluginError> describe_classes(const PluginRef& ref) {
    switch (ref.format) {
        case PluginFormat::Native:
            return std::vector<PluginClass>{};
        case PluginFormat::Vst3:
            return vst3::list_classes(ref.path);
        case PluginFormat::Vst2: {
            // Passing true for `instrument` keeps an instrument from being refused here; the
            // instance is closed again when this case returns.
            auto instance = open_in_process(PluginRef{ref.path, std::nullopt, PluginFormat::Vst2},
                                            48000.0, true);
            if (!instance) return std::unexpected(instance.error());
            PluginClass cls;
            cls.name = (*instance)->name();
            cls.vendor = (*instance)->vendor();
            cls.categories = (*instance)->instrument() ? "Instrument" : "Fx";
            return std::vector<PluginClass>{cls};
        }
    }
    return std::vector<PluginClass>{};
}

}  // namespace ks_plugins
