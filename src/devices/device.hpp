#pragma once
// The frame the program's own effect devices share: their kinds and ids,
// the parameter tables, the conversion between a parameter's stored 0..1
// position and its value, the panel's value texts, the shared parameter
// block and the factory that makes a device for a kind and a sample rate.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/processor.hpp"

namespace ks_devices {

// The index into every per-kind table.
enum class DeviceKind : uint8_t { Distortion = 0, Gate = 1, Repeat = 2, Voice = 3 };

inline constexpr std::array<DeviceKind, 4> DEVICE_KINDS = {DeviceKind::Distortion, DeviceKind::Gate,
                                                           DeviceKind::Repeat, DeviceKind::Voice};

// "kestrune:distortion", "kestrune:gate", "kestrune:repeat", "kestrune:voice".
std::string_view id(DeviceKind kind) noexcept;
// The kind an id names; only the four ids name a device.
std::optional<DeviceKind> kind_from_id(std::string_view id) noexcept;

enum class ParamKind : uint8_t { Linear = 0, Exponential = 1, Choice = 2, Toggle = 3 };

// One parameter of a device's table. A parameter's index in its table is
// its number everywhere: in the value list, in MIDI targets, in saved state.
struct ParamSpec {
    ParamKind kind = ParamKind::Linear;
    std::span<const std::string_view> choices;  // empty unless Choice
    std::string_view name;
    std::string_view unit;   // may be empty
    std::string_view group;  // the panel section
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;  // not normalised; a choice index for Choice

    // The value at position x (clamped to 0..1 first).
    float denormalize(float x) const noexcept;
    // The position of value v, in 0..1; 0 for a result that is not finite.
    float normalize(float v) const noexcept;
    // The panel's text for position x: "On"/"Off", the choice, or the value
    // with 0, 1 or 2 decimals and the unit.
    std::string format_value(float x) const;
};

// The table of a kind, in parameter order.
std::span<const ParamSpec> param_specs(DeviceKind kind) noexcept;

// The number of status words a device publishes for its panel.
inline constexpr std::size_t STATUS_WORDS = 8;

// The parameter block of one open device, shared by the app's plugin
// instance, the audio-thread device and the panel. Positions are written by
// the UI side and read by the audio side, status words the other way, each
// one word at a time without a lock.
class DeviceParams {
  public:
    // `count` positions, all 0.
    DeviceParams(DeviceKind kind, std::size_t count);

    DeviceParams(const DeviceParams&) = delete;
    DeviceParams& operator=(const DeviceParams&) = delete;

    // The table the positions follow; a device reads its parameters through
    // this kind, not through its own.
    DeviceKind kind() const noexcept { return kind_; }
    std::size_t size() const noexcept { return count_; }

    // Position i, or 0 past the end.
    float value(std::size_t i) const noexcept {
        return i < count_ ? values_[i].load(std::memory_order_relaxed) : 0.0f;
    }
    // Stores position i as given; nothing past the end.
    void set_value(std::size_t i, float position) noexcept {
        if (i < count_) values_[i].store(position, std::memory_order_relaxed);
    }
    // A copy of every position, in order (UI side).
    std::vector<float> values() const;

    float status(std::size_t i) const noexcept {
        return i < STATUS_WORDS ? status_[i].load(std::memory_order_relaxed) : 0.0f;
    }
    void set_status(std::size_t i, float v) noexcept {
        if (i < STATUS_WORDS) status_[i].store(v, std::memory_order_relaxed);
    }

  private:
    DeviceKind kind_;
    std::size_t count_;
    std::unique_ptr<std::atomic<float>[]> values_;
    std::array<std::atomic<float>, STATUS_WORDS> status_{};
};

using SharedParams = std::shared_ptr<DeviceParams>;

// A new block for `kind` whose positions are the table's defaults.
SharedParams default_values(DeviceKind kind);

// Parameter n of the block: its position (0 past the end), clamped to
// 0..1 and denormalised with entry n of the table of the block's kind
// (0 when that table has no entry n).
float read_param(const DeviceParams& params, std::size_t n) noexcept;
// Every parameter 0 .. out.size() - 1 at once.
void read_params(const DeviceParams& params, std::span<float> out) noexcept;
// A choice value as an index: truncation toward zero, negative gives 0.
inline std::size_t choice_index(float value) noexcept {
    return value > 0.0f ? static_cast<std::size_t>(value) : 0;
}

// A built-in device as the plugin layer drives it: `process` works on the
// audio thread, in place; notes are accepted and ignored; there is no
// latency and there are no out events.
class Device : public ks_plugins::Processor {
  public:
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

    const SharedParams& params() const noexcept { return params_; }

  protected:
    explicit Device(SharedParams params) : params_(std::move(params)) {}
    SharedParams params_;
};

// The device of `kind` on `params` (a null block is replaced by the kind's
// defaults) for `sample_rate`, with every buffer it will need. A rate that
// is not a number, or below 1 Hz, is taken as 1 Hz, and one above
// MAX_SAMPLE_RATE as that. Made on the UI side.
inline constexpr double MAX_SAMPLE_RATE = 384000.0;
std::unique_ptr<Device> new_device(DeviceKind kind, SharedParams params, double sample_rate);

// The rate a device works at for a requested rate (see new_device).
float device_rate(double sample_rate) noexcept;

}  // namespace ks_devices
