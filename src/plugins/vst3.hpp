#pragma once
// VST3 hosting: modules shared through a process-wide cache, the audio
// classes a module's factory lists, and the open sequence that turns a class
// into an instance with its processor, parameters, state and editor view.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/instance.hpp"
#include "plugins/vst3_abi.hpp"

namespace ks_plugins::vst3 {

// A loaded VST3 module, shared by every instance and listing that uses it;
// the last holder releases the factory, calls ModuleExit and unloads it.
struct Module {
    std::filesystem::path folder;
    abi::IPluginFactory* factory = nullptr;
    abi::ModuleExitProc exit = nullptr;
    SharedLibrary library;
    ~Module();
};
using SharedModule = std::shared_ptr<Module>;

// The module of a VST3 path (bundle or file): the live one when the cache
// holds it, else loaded, entered (ModuleEntry) and cached.
std::expected<SharedModule, PluginError> open_module(const std::filesystem::path& path);

// The factory's classes of the category "Audio Module Class", in its order.
std::vector<PluginClass> factory_classes(const Module& module);
// Those that are not instruments.
std::vector<PluginClass> factory_effect_classes(const Module& module);

// Every audio class of a VST3 file, instruments first; the effect classes only.
std::expected<std::vector<PluginClass>, PluginError> list_classes(
    const std::filesystem::path& path);
std::expected<std::vector<PluginClass>, PluginError> effect_classes(
    const std::filesystem::path& path);

// Opens a class of the VST3 plugin at `ref.path` (the caller holds the
// working-folder lock).
std::expected<std::unique_ptr<Instance>, PluginError> open(const PluginRef& ref, double rate,
                                                           bool instrument);

// UTF-16 up to the first zero (at most `max` units) as UTF-8, unpaired
// surrogates replaced.
std::string utf16_text(const char16_t* text, std::size_t max);

// The VST3 instance half's figures a test reads.
struct Vst3Figures {
    uint32_t failures = 0;
    bool failure_reported = false;
    bool separate_controller = false;
    bool connected = false;
    std::vector<uint32_t> input_channels;
    std::vector<uint32_t> output_channels;
    bool event_output = false;
};
Vst3Figures figures(Instance& instance);

}  // namespace ks_plugins::vst3
