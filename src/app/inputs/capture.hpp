#pragma once
// The per-frame upkeep of the live inputs on the UI thread: the inputs
// source goes to the engine once; every strip's live settings are copied
// into the record shared with the audio side; the recording devices of
// strips 1 to 4 are kept open (reopened when the wanted set changes, and
// 3 s after a failure), opened and closed on a thread of their own since a
// slow sound server can take seconds to answer, and taken up by the first
// frame after the opening ends; the inputs wanted on the output's multi-channel
// device are handed to the engine, and its reports applied; each strip
// keeps a capture status for the console; the input and output meters
// decay; what the audio side handed back is released.
//
// Strips 5 to 8 carry the radio guests' voices: they get their settings
// copied but never a recording device.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "core/settings/records/dj_settings.hpp"
#include "engine/inputs/capture.hpp"
#include "engine/inputs/inputs.hpp"
#include "engine/inputs/source.hpp"
#include "platform/audio_host.hpp"
#include "platform/threads/thread_set.hpp"

namespace ks_engine {
class EngineHandle;
}
namespace ks_engine::engine {
struct EngineCommand;
}
namespace ks_engine::shared {
struct Shared;
}

namespace kestruneplayer::inputs {

inline constexpr const char* LOG_TARGET = "kestruneplayer::inputs";
// A device that failed, or whose capture reported trouble, is opened again
// this long after.
inline constexpr std::chrono::seconds RETRY_AFTER{3};
// Meters fall by exp(-dt / METER_DECAY_SECONDS).
inline constexpr double METER_DECAY_SECONDS = 0.3;
// The device text of a strip that records from the output's multi-channel
// device.
inline constexpr const char* OUTPUT_DEVICE = "asio";

using Clock = std::chrono::steady_clock;

// One strip's wish to record: its channel and whether it takes two.
struct CaptureRequest {
    unsigned strip = 0;
    std::uint16_t channel = 0;
    bool stereo = false;
    bool operator==(const CaptureRequest&) const = default;
};

// The strips that record from one device (none: the default recording
// device), in strip order.
struct DeviceGroup {
    std::optional<std::string> device;
    std::vector<CaptureRequest> requests;
    bool operator==(const DeviceGroup&) const = default;
};

// What the console shows of a strip: recording (the device's label and
// rate) or failed (the reason, which may be empty).
struct Recording {
    std::string label;
    std::uint32_t sample_rate = 0;
    bool operator==(const Recording&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
using CaptureStatus = std::variant<std::monostate, Recording, Failed>;

struct StripMeter {
    float left = 0.0f;
    float right = 0.0f;
    std::uint32_t underruns = 0;
};

// The inputs' settings as strips 0 to 7.
const ks_core::settings::InputSettings& strip_settings(const ks_core::settings::InputsSettings& in,
                                                       std::size_t strip);
// The strip records: used and on.
bool records(const ks_core::settings::InputSettings& strip);

// The recording-device groups the strips 1 to 4 want, in order of first
// appearance (strips on the output's device are not among them).
std::vector<DeviceGroup> wanted_groups(const ks_core::settings::InputsSettings& inputs);
// The strips 1 to 4 that record from the output's multi-channel device;
// none unless that device plays the output.
std::vector<CaptureRequest> wanted_output_inputs(const ks_core::settings::InputsSettings& inputs,
                                                 ks_core::settings::AudioBackend backend);

// Copies every strip's live settings into its shared record; a number that
// is not finite is left out (the record keeps what it had).
void copy_live_settings(const ks_core::settings::InputsSettings& inputs,
                        ks_engine::inputs::InputsStatus& shared);

// meter = max(new peak, meter * decay); a result that is not a number is
// the new peak.
float decayed(float meter, float peak, float decay);

// Where the upkeep's orders go: the inputs' command ring and the engine.
class CaptureSide {
  public:
    virtual ~CaptureSide() = default;
    // The strips' records shared with the audio side and the capture callbacks.
    virtual const std::shared_ptr<ks_engine::inputs::InputsStatus>& shared() = 0;
    virtual void push(ks_engine::inputs::InputsCommand command) = 0;
    virtual void collect_garbage() = 0;
    virtual void send(ks_engine::engine::EngineCommand command) = 0;
    virtual void set_device_inputs(std::optional<ks_engine::DeviceInputs> inputs) = 0;
};

// The real thing: the inputs' handle and the running engine.
class EngineCaptureSide final : public CaptureSide {
  public:
    EngineCaptureSide(ks_engine::inputs::InputsHandle& inputs, ks_engine::EngineHandle& engine)
        : inputs_(inputs), engine_(engine) {}
    const std::shared_ptr<ks_engine::inputs::InputsStatus>& shared() override {
        return inputs_.status();
    }
    void push(ks_engine::inputs::InputsCommand command) override;
    void collect_garbage() override;
    void send(ks_engine::engine::EngineCommand command) override;
    void set_device_inputs(std::optional<ks_engine::DeviceInputs> inputs) override;

  private:
    ks_engine::inputs::InputsHandle& inputs_;
    ks_engine::EngineHandle& engine_;
};

// One frame's inputs to the upkeep.
struct CaptureFrame {
    const ks_core::settings::InputsSettings& inputs;
    const ks_core::settings::AudioSettings& audio;
    Clock::time_point now;
    double dt = 0.0;  // seconds since the last frame
    // The engine's shared state, for the output meters; none without an engine.
    ks_engine::shared::Shared* engine_shared = nullptr;
};

// Runs an opening of the recording devices. The program's runs it on a
// thread of its own; a test may run it in place (run_in_place) or hold it.
using OpenRunner = std::function<void(std::move_only_function<void()>)>;
void run_in_place(std::move_only_function<void()> work);

// What an opening found: for each group, in order, its open device or why
// it could not be opened; and the host it opened them on.
struct OpenedGroups {
    std::vector<DeviceGroup> groups;
    std::vector<std::expected<ks_engine::inputs::OpenedInputs, std::string>> results;
    std::shared_ptr<ks_platform::audio::Host> host;
};

class InputCapture {
  public:
    // Recording devices come from `host` (the shared host of this machine,
    // made on first use, when none is given); `repaint` asks for a frame when
    // the engine reports on the output device's inputs or an opening ends;
    // openings go to `run` (none: a thread of the capture's own).
    explicit InputCapture(std::shared_ptr<ks_platform::audio::Host> host = nullptr,
                          std::function<void()> repaint = {}, OpenRunner run = {});
    // Waits a moment for an opening still running; one that goes on no
    // longer wakes anyone, and its devices close when it ends.
    ~InputCapture();
    InputCapture(const InputCapture&) = delete;
    InputCapture& operator=(const InputCapture&) = delete;

    void upkeep(CaptureSide& side, const CaptureFrame& frame);

    // The frame request made when the engine reports on the output device's
    // inputs (start-up sets it once the window's exists).
    void set_repaint(std::function<void()> repaint);
    // Recording devices come from `host` from the next opening on.
    void use_host(std::shared_ptr<ks_platform::audio::Host> host) { host_ = std::move(host); }
    // An opening of the recording devices is running.
    bool opening() const { return opening_; }

    // --- state ----------------------------------------------------------------
    // The inputs source, until it is handed to the engine.
    std::unique_ptr<ks_engine::inputs::InputsSource> source;
    // The open recording devices, one per group.
    std::vector<ks_engine::inputs::OpenedInputs> devices;
    // The groups open now; none before the first opening.
    std::optional<std::vector<DeviceGroup>> groups;
    std::optional<Clock::time_point> retry_at;
    std::array<CaptureStatus, ks_engine::inputs::STRIPS> status;
    // The inputs last handed to the engine for the output's device.
    std::optional<std::vector<CaptureRequest>> output_inputs;
    std::array<StripMeter, ks_engine::inputs::STRIPS> input_meters{};
    // The on-air pair, then the player's pair: left and right each.
    std::array<std::array<float, 2>, 2> output_meters{};

  private:
    struct Waker;

    bool must_open(ks_engine::inputs::InputsStatus& shared, const std::vector<DeviceGroup>& wanted,
                   Clock::time_point now);
    void open(CaptureSide& side, std::vector<DeviceGroup> wanted);
    void take_opened(CaptureSide& side, const CaptureFrame& frame);
    void hand_over_output_inputs(CaptureSide& side, const CaptureFrame& frame);
    void apply_reports(CaptureSide& side);
    void decay_meters(ks_engine::inputs::InputsStatus& shared, const CaptureFrame& frame);

    std::shared_ptr<ks_platform::audio::Host> host_;
    std::function<void()> repaint_;
    ks_core::Sender<ks_engine::inputs::DeviceInputsReport> report_sender_;
    ks_core::Receiver<ks_engine::inputs::DeviceInputsReport> reports_;
    ks_core::Sender<OpenedGroups> opened_sender_;
    ks_core::Receiver<OpenedGroups> opened_;
    bool opening_ = false;
    std::shared_ptr<Waker> waker_;
    OpenRunner run_;
    // Last, so that it is closed first: the openings still running.
    std::unique_ptr<ks_platform::threads::ThreadSet> threads_;
};

}  // namespace kestruneplayer::inputs
