/*
 * Presents the app's own devices to the plugin host as if they were plugins. An opened instance
 * owns a backend that keeps the kind, the rate and one shared parameter block, and the backend
 * makes processors that run the device on that block. Parameter calls write to the block, which
 * the device reads as it processes, so a change needs no message to the processor. A change list
 * and a few flags carry news back to the host.
 */
#include "devices/plugin_instance.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "devices/state_blob.hpp"

namespace ks_devices {

namespace {

using ks_plugins::ParamChange;
using ks_plugins::PluginError;

std::string_view display_name(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Distortion:
            return "KestruneDistortion";
        case DeviceKind::Gate:
            return "KestruneGate";
        case DeviceKind::Repeat:
            return "KestruneRepeat";
        case DeviceKind::Voice:
            return "KestruneVoice";
    }
    return "";
}

// NaN passes through std::clamp, so set_param tests for finite values before calling this.
float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// The device on the audio thread, holding the instance's processor token.
class OwnProcessor final : public ks_plugins::Processor {
  public:
    OwnProcessor(std::unique_ptr<Device> device, ks_plugins::ProcessorToken token)
        : device_(std::move(device)), token_(std::move(token)) {}
    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport& transport) noexcept override {
        // The devices get two channels of equal length and at most MAX_BLOCK_FRAMES frames.
        const std::size_t frames =
            std::min({left.size(), right.size(), ks_plugins::MAX_BLOCK_FRAMES});
        device_->process(left.first(frames), right.first(frames), transport);
    }
    void queue_midi(std::span<const ks_plugins::NoteEvent> events) noexcept override {
        device_->queue_midi(events);
    }
    uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

  private:
    std::unique_ptr<Device> device_;
    ks_plugins::ProcessorToken token_;
};

class OwnBackend final : public ks_plugins::InstanceBackend {
  public:
    // The block is made once here and outlives the processors, so settings survive when a
    // processor is dropped and made again.
    OwnBackend(DeviceKind kind, double rate)
        : kind_(kind), rate_(rate), params_(default_values(kind)) {}

    // Gives null while running() holds, so callers have to check the result. A new device starts
    // with fresh buffers and envelopes but the current parameter values.
    std::unique_ptr<ks_plugins::Processor> make_processor() override {
        if (running()) return nullptr;
        return std::make_unique<OwnProcessor>(new_device(kind_, params_, rate_), token_);
    }
    // Takes effect at the next make_processor; a device already made keeps the rate it was built
    // with.
    std::expected<void, PluginError> set_rate(double rate) override {
        rate_ = rate;
        return {};
    }
    void tick() override {}
    // Gives the stored position from 0 to 1, not the real value; param_text gives the readable
    // form.
    float param_value(uint32_t number) override {
        return number < params_->size() ? params_->value(number) : 0.0f;
    }

    std::vector<uint8_t> save_state() override {
        // Cleared before the values are read, so a change arriving during the write sets the flag
        // again and is not lost.
        changed_.store(false);
        return write_device_state(*params_);
    }

    // A blob that is not whole is refused and changes nothing; a value that
    // is not a number takes its parameter's default.
    std::expected<void, PluginError> load_state(std::span<const uint8_t> blob) override {
        if (auto read = read_device_state(blob, *params_); !read)
            return std::unexpected(PluginError{read.error().display()});
        return {};
    }

    // The number paired with a name is its row in the kind's table, the same number the other
    // parameter calls take.
    std::vector<std::pair<std::string, uint32_t>> params() override {
        std::vector<std::pair<std::string, uint32_t>> out;
        const auto specs = param_specs(kind_);
        for (std::size_t i = 0; i < specs.size(); ++i)
            out.emplace_back(std::string(specs[i].name), static_cast<uint32_t>(i));
        return out;
    }
    std::string param_name(uint32_t number) override {
        const auto specs = param_specs(kind_);
        if (number < specs.size()) return std::string(specs[number].name);
        // An unknown number still gets a visible label, such as "#40".
        return "#" + std::to_string(number);
    }
    std::string param_text(uint32_t number) override {
        const auto specs = param_specs(kind_);
        if (number >= specs.size()) return {};
        return specs[number].format_value(params_->value(number));
    }
    void set_param(uint32_t number, float value) override {
        // A non-finite value leaves the old one in place; finite values outside the range are
        // clamped.
        if (std::isfinite(value) && number < params_->size())
            params_->set_value(number, clamp01(value));
        changed_.store(true);
    }
    // The value goes straight into the block, then the change is also queued for
    // take_raw_param_changes. The lock covers just the list, since the values are atomic.
    void set_param_automated(uint32_t number, float value) override {
        set_param(number, value);
        std::lock_guard hold(changes_lock_);
        changes_.emplace_back(number, value);
    }
    std::vector<ParamChange> take_raw_param_changes() override {
        std::lock_guard hold(changes_lock_);
        std::vector<ParamChange> out;
        // Swapping empties the list under the lock, so a queued change is handed out once and the
        // lock is held briefly.
        out.swap(changes_);
        return out;
    }
    bool state_changed() const override { return changed_.load(); }

    // Opens no window itself: it records the wish, which take_editor_request picks up, and reports
    // success with a default size.
    std::expected<ks_plugins::EditorSize, PluginError> open_editor(unsigned long,
                                                                   std::function<void()>) override {
        editor_requested_ = true;
        return ks_plugins::EditorSize{};
    }
    void close_editor() override {}
    bool editor_open() const override { return false; }

    DeviceKind kind_;
    double rate_;
    SharedParams params_;
    std::mutex changes_lock_;
    std::vector<ParamChange> changes_;
    // Atomic, as state_changed reads it without taking changes_lock_.
    std::atomic<bool> changed_{false};
    bool editor_requested_ = false;
};

}  // namespace

std::expected<std::unique_ptr<ks_plugins::Instance>, PluginError> open_own_device(
    const ks_plugins::PluginRef& ref, double sample_rate) {
    // The path of an own device is its id text and not a place on disk.
    const auto kind = kind_from_id(ref.path.native());
    if (!kind)
        return std::unexpected(PluginError{ref.path.string() + " is not one of the app's devices"});
    ks_plugins::Instance::Info info;
    // Built anew so that the stored reference is marked Native, whatever format the caller's
    // carried.
    info.ref = ks_plugins::PluginRef{ref.path, std::nullopt, ks_plugins::PluginFormat::Native};
    info.name = std::string(display_name(*kind));
    info.vendor = "KestrunePlayer";
    info.instrument = false;
    return std::make_unique<ks_plugins::Instance>(std::move(info),
                                                  std::make_unique<OwnBackend>(*kind, sample_rate));
}

// Has to run before the host layer is asked to open one of these devices.
void install_own_device_opener() {
    ks_plugins::set_own_device_opener(&open_own_device);
}

// Gives null for instances with another backend. Otherwise the caller shares ownership of the live
// block, so it stays valid after the instance is gone.
SharedParams device_params(ks_plugins::Instance& instance) {
    auto* own = dynamic_cast<OwnBackend*>(&instance.backend());
    return own != nullptr ? own->params_ : nullptr;
}

// Reading a request clears it, so one open_editor call gives true once; several calls before a
// read count as one.
bool take_editor_request(ks_plugins::Instance& instance) {
    auto* own = dynamic_cast<OwnBackend*>(&instance.backend());
    if (own == nullptr || !own->editor_requested_) return false;
    own->editor_requested_ = false;
    return true;
}

}  // namespace ks_devices
