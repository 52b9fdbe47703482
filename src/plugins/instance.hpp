#pragma once
// A plugin opened inside this process: VST2, VST3 or one of the program's
// own devices behind one instance. The instance lives on the thread that
// opened it (the UI thread); its processor, made on that thread, runs on
// the audio thread until it is given back and dropped.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plugins/library.hpp"
#include "plugins/plugin_ref.hpp"
#include "plugins/processor.hpp"

namespace ks_plugins {

namespace win {
class EditorWindow;
}

// A parameter change: (parameter number, value).
using ParamChange = std::pair<uint32_t, float>;

// What opening an editor answers: its client size and whether it can be resized.
struct EditorSize {
    int width = 0;
    int height = 0;
    bool resizable = false;
};

// The marker a processor holds while it lives: the instance is running while
// more than one holder has it.
using ProcessorToken = std::shared_ptr<const int>;

// The format-specific half of an instance.
class InstanceBackend {
  public:
    virtual ~InstanceBackend() = default;
    virtual std::unique_ptr<Processor> make_processor() = 0;
    virtual std::expected<void, PluginError> set_rate(double rate) = 0;
    virtual void tick() = 0;
    virtual std::vector<uint8_t> save_state() = 0;
    virtual std::expected<void, PluginError> load_state(std::span<const uint8_t> blob) = 0;
    virtual std::vector<std::pair<std::string, uint32_t>> params() = 0;
    virtual std::string param_name(uint32_t number) = 0;
    virtual std::string param_text(uint32_t number) = 0;
    virtual void set_param(uint32_t number, float value) = 0;
    virtual void set_param_automated(uint32_t number, float value) = 0;
    virtual std::vector<ParamChange> take_raw_param_changes() = 0;
    virtual bool state_changed() const = 0;
    virtual std::expected<EditorSize, PluginError> open_editor(unsigned long owner,
                                                               std::function<void()> on_close) = 0;
    virtual void close_editor() = 0;
    virtual bool editor_open() const = 0;
    // The window of the open editor, or none.
    virtual win::EditorWindow* editor_window() { return nullptr; }
    // What the plug-in host reports of the plugin: a parameter's normalised
    // value, the latency asked now, blocks whose processing failed, whether
    // it has an editor.
    virtual float param_value(uint32_t /*number*/) { return 0.0f; }
    virtual int32_t current_latency() { return 0; }
    virtual int32_t failed_blocks() const { return 0; }
    virtual bool has_editor() const { return true; }
    bool running() const { return token_.use_count() >= 2; }

  protected:
    ProcessorToken token_ = std::make_shared<const int>(0);
};

class Instance {
  public:
    struct Info {
        PluginRef ref;  // class: for VST3 the class opened
        std::string name;
        std::string vendor;
        std::filesystem::path folder;  // of the code module; empty for own devices
        bool instrument = false;
    };

    Instance(Info info, std::unique_ptr<InstanceBackend> backend)
        : info_(std::move(info)), backend_(std::move(backend)) {}
    // Closes the plugin (its editor first). Closing while a processor runs
    // leaves the plugin open, with a warning in the log.
    ~Instance() = default;

    const Info& info() const noexcept { return info_; }
    const std::string& name() const noexcept { return info_.name; }
    const std::string& vendor() const noexcept { return info_.vendor; }
    bool instrument() const noexcept { return info_.instrument; }

    // None while a processor of this instance exists.
    std::unique_ptr<Processor> make_processor() { return backend_->make_processor(); }
    // "the plugin is still running" while a processor exists (own devices
    // take the rate for their next processor at any time).
    std::expected<void, PluginError> set_rate(double rate) { return backend_->set_rate(rate); }
    // Per-frame upkeep on the owning thread.
    void tick() { backend_->tick(); }

    // The state blob: "KSNV", "KSV2" or "KSV3". Clears the changed mark. A
    // plugin that fails to save gives its last good state (saved, or given
    // by load_state) and keeps the mark; empty when it has none, which is
    // never a state to keep.
    std::vector<uint8_t> save_state() { return backend_->save_state(); }
    // Hands a blob to the plugin; a damaged blob is refused and nothing reaches the plugin.
    std::expected<void, PluginError> load_state(std::span<const uint8_t> blob) {
        return backend_->load_state(blob);
    }

    std::vector<std::pair<std::string, uint32_t>> params() { return backend_->params(); }
    std::string param_name(uint32_t number) { return backend_->param_name(number); }
    std::string param_text(uint32_t number) { return backend_->param_text(number); }
    void set_param(uint32_t number, float value) { backend_->set_param(number, value); }
    void set_param_automated(uint32_t number, float value) {
        backend_->set_param_automated(number, value);
    }
    // The changes reported since the last call, one per parameter (its last
    // value) in the order of first appearance.
    std::vector<ParamChange> take_param_changes();
    bool state_changed() const { return backend_->state_changed(); }

    // Opens the plugin's editor in a window of its own, over `owner` (an X11
    // window, or 0); `on_close` runs when the user closes the window.
    std::expected<EditorSize, PluginError> open_editor(unsigned long owner,
                                                       std::function<void()> on_close = {}) {
        return backend_->open_editor(owner, std::move(on_close));
    }
    void close_editor() { backend_->close_editor(); }
    bool editor_open() const { return backend_->editor_open(); }
    win::EditorWindow* editor_window() { return backend_->editor_window(); }

    InstanceBackend& backend() noexcept { return *backend_; }

  private:
    Info info_;
    std::unique_ptr<InstanceBackend> backend_;
};

// Opens `ref` at `sample_rate`; `instrument` says whether the slot may hold
// an instrument. Runs plugin code on the calling thread.
std::expected<std::unique_ptr<Instance>, PluginError> open_in_process(const PluginRef& ref,
                                                                      double sample_rate,
                                                                      bool instrument);

// The classes a plugin file holds: VST3 its audio classes (instruments
// first); VST2 one class from opening it; an own device none.
std::expected<std::vector<PluginClass>, PluginError> describe_classes(const PluginRef& ref);

// The program's own devices are made by the devices module, which sits
// above this one: it installs its opener once at start.
using OwnDeviceOpener = std::expected<std::unique_ptr<Instance>, PluginError> (*)(
    const PluginRef& ref, double sample_rate);
void set_own_device_opener(OwnDeviceOpener opener);

// Folds changes in order: one entry per number, its last value, in the
// order numbers first appeared.
std::vector<ParamChange> fold_param_changes(std::span<const ParamChange> changes);

}  // namespace ks_plugins
