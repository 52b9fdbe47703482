/*
 * Keeps the open recording devices in step with the input settings, driven by regular calls to
 * upkeep(). Strips are grouped by device, and when the groups change or a lost device is due
 * again, an opening job runs through the runner and sends its results back over a channel. A later
 * take_opened() turns those results into statuses and Source commands for the engine. Strips on
 * the output device take another path: their routes go to the engine, whose reports return over a
 * second channel. Settings and meters pass through the shared status block's atomics.
 */
#include "app/inputs/capture.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/audio_wake.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::inputs {

namespace {

using ks_core::settings::AudioBackend;
using ks_core::settings::InputSettings;
using ks_core::settings::InputsSettings;
using ks_engine::inputs::DeviceInputsReport;
using ks_engine::inputs::InputsCommand;
using ks_engine::inputs::InputsStatus;
using ks_engine::inputs::SLOT_STRIPS;
using ks_engine::inputs::STRIPS;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::inputs">();
}

// A strip without a device is not on the output device; it is grouped under the default recording
// device.
bool on_output_device(const InputSettings& strip) {
    return strip.device && *strip.device == OUTPUT_DEVICE;
}

// NaN or infinity is dropped, so the field keeps the last finite value it was given.
void store_if_finite(std::atomic<float>& field, float value) {
    if (std::isfinite(value)) field.store(value);
}

// Exactly 1 or 0, which lets copy_live_settings detect a change with a plain comparison.
float switch_value(bool on) {
    return on ? 1.0f : 0.0f;
}

// An empty ring at rate 0 takes the strip's source away.
InputsCommand no_source(unsigned strip) {
    return InputsCommand::Source{strip, {}, 0};
}

std::vector<ks_engine::inputs::InputRoute> routes_of(const std::vector<CaptureRequest>& requests) {
    std::vector<ks_engine::inputs::InputRoute> routes;
    routes.reserve(requests.size());
    for (const auto& r : requests)
        routes.push_back({r.strip, r.channel, static_cast<std::uint8_t>(r.stereo ? 1 : 0)});
    return routes;
}

}  // namespace

// Strips are numbered slots first, then voices: strip SLOT_STRIPS is voices[0]. The index must be
// below STRIPS; it is not checked here.
const InputSettings& strip_settings(const InputsSettings& in, std::size_t strip) {
    return strip < SLOT_STRIPS ? in.slots[strip] : in.voices[strip - SLOT_STRIPS];
}

bool records(const InputSettings& strip) {
    return strip.used && strip.on;
}

// Groups stand in the order their device is first met, so unchanged settings give an equal list
// and must_open sees no difference. Slots 0, 1 and 2 on devices A, B and A give A with strips 0
// and 2, then B with strip 1.
std::vector<DeviceGroup> wanted_groups(const InputsSettings& inputs) {
    std::vector<DeviceGroup> groups;
    for (unsigned k = 0; k < SLOT_STRIPS; ++k) {
        const InputSettings& strip = inputs.slots[k];
        if (!records(strip) || on_output_device(strip)) continue;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const DeviceGroup& g) { return g.device == strip.device; });
        // The insertion may move the vector's storage, so the iterator is taken anew from its
        // result.
        if (group == groups.end())
            group = groups.insert(groups.end(), DeviceGroup{strip.device, {}});
        group->requests.push_back({k, strip.channel, strip.stereo});
    }
    return groups;
}

// With a backend that is not multi-channel the list is empty, which makes hand_over_output_inputs
// withdraw whatever it handed over before.
std::vector<CaptureRequest> wanted_output_inputs(const InputsSettings& inputs,
                                                 AudioBackend backend) {
    std::vector<CaptureRequest> wanted;
    if (!ks_core::settings::multi_channel(backend)) return wanted;
    for (unsigned k = 0; k < SLOT_STRIPS; ++k) {
        const InputSettings& strip = inputs.slots[k];
        if (records(strip) && on_output_device(strip))
            wanted.push_back({k, strip.channel, strip.stereo});
    }
    return wanted;
}

void copy_live_settings(const InputsSettings& inputs, InputsStatus& shared) {
    for (std::size_t k = 0; k < STRIPS; ++k) {
        const InputSettings& s = strip_settings(inputs, k);
        auto& block = shared.strips[k];
        const float on = switch_value(records(s));
        // The exchange returns the old value, so the wake comes only when the switch changes, not
        // on each upkeep.
        if (block.on.exchange(on) != on) ks_core::audio_wake::wake();  // an input armed
        store_if_finite(block.trim_db, s.trim_db);
        block.low_cut.store(switch_value(s.low_cut));
        store_if_finite(block.eq_low, s.eq[0]);
        store_if_finite(block.eq_mid, s.eq[1]);
        store_if_finite(block.eq_high, s.eq[2]);
        store_if_finite(block.pan, s.pan);
        store_if_finite(block.fader, s.fader);
        block.mute.store(switch_value(s.mute));
        block.cue.store(switch_value(s.cue));
        block.radio_only.store(switch_value(s.radio_only));
    }
}

// The larger of the new peak and the faded old value: meter 0.8 with decay 0.5 and peak 0.3 gives
// 0.4, with peak 0.6 it gives 0.6. The argument order matters: std::max returns its first argument
// when the comparison involves NaN, so a NaN left in the meter gives way to the next peak.
float decayed(float meter, float peak, float decay) {
    const float held = std::max(peak, meter * decay);
    return std::isnan(held) ? peak : held;
}

void EngineCaptureSide::push(InputsCommand command) {
    inputs_.push(std::move(command));
}

void EngineCaptureSide::collect_garbage() {
    inputs_.collect_garbage();
}

void EngineCaptureSide::send(ks_engine::engine::EngineCommand command) {
    engine_.send(std::move(command));
}

void EngineCaptureSide::set_device_inputs(std::optional<ks_engine::DeviceInputs> inputs) {
    engine_.set_device_inputs(std::move(inputs));
}

// The frame request an opening makes when it ends, dropped once the
// capture is gone.
struct InputCapture::Waker {
    // Held during the repaint call too: once set() returns, the old function is neither running
    // nor called again. The repaint function must therefore not call set() itself.
    std::mutex mutex;
    std::function<void()> repaint;

    void wake() {
        std::lock_guard lock(mutex);
        if (repaint) repaint();
    }
    void set(std::function<void()> r) {
        std::lock_guard lock(mutex);
        repaint = std::move(r);
    }
};

// A runner that finishes the work before returning; the result of open() is then already queued
// when the same upkeep reaches take_opened.
void run_in_place(std::move_only_function<void()> work) {
    work();
}

InputCapture::InputCapture(std::shared_ptr<ks_platform::audio::Host> host,
                           std::function<void()> repaint, OpenRunner run)
    : host_(std::move(host)),
      repaint_(std::move(repaint)),
      waker_(std::make_shared<Waker>()),
      run_(std::move(run)) {
    auto [sender, receiver] = ks_core::make_channel<DeviceInputsReport>();
    report_sender_ = std::move(sender);
    reports_ = std::move(receiver);
    auto [opened_sender, opened] = ks_core::make_channel<OpenedGroups>();
    opened_sender_ = std::move(opened_sender);
    opened_ = std::move(opened);
    waker_->set(repaint_);
    if (!run_) {
        threads_ = std::make_unique<ks_platform::threads::ThreadSet>(
            [](std::string_view thread, std::string_view what) {
                log().error("{} failed: {}", thread, what);
            });
        // Holds a bare pointer into threads_, so this runner may only be called while that thread
        // set lives.
        run_ = [threads = threads_.get()](std::move_only_function<void()> work) {
            // Shared ownership keeps the work at hand when no thread starts; moved into the
            // thread's function, it would be lost to the fallback below.
            auto job = std::make_shared<std::move_only_function<void()>>(std::move(work));
            // The work has to run either way: opening_ stays set until its result arrives, and no
            // other opening starts before that. The fallback blocks the caller meanwhile.
            if (!threads->spawn("ks-inputs-open", [job] { (*job)(); })) {
                log().warn("no thread for opening the recording devices; opening them here");
                (*job)();
            }
        };
    }
}

// An opening may still be running and holds its own share of the waker; emptying it keeps that job
// from calling a repaint whose target may be gone.
InputCapture::~InputCapture() {
    waker_->set({});
}

// Going through the waker lets an opening already under way call the new function when it ends.
void InputCapture::set_repaint(std::function<void()> repaint) {
    repaint_ = std::move(repaint);
    waker_->set(repaint_);
}

void InputCapture::upkeep(CaptureSide& side, const CaptureFrame& frame) {
    if (source) side.send(ks_engine::engine::EngineCommand::InputsSource{std::move(source)});
    InputsStatus& shared = *side.shared();
    copy_live_settings(frame.inputs, shared);
    auto wanted = wanted_groups(frame.inputs);
    // One opening at a time. Settings changed while it runs are not lost: they are compared with
    // its groups in the first upkeep after its result was taken.
    if (!opening_ && must_open(shared, wanted, frame.now)) open(side, std::move(wanted));
    take_opened(side, frame);
    hand_over_output_inputs(side, frame);
    apply_reports(side);
    // Comes after the results and reports are applied, so this message is the status that stands
    // for these strips.
    if (!ks_core::settings::multi_channel(frame.audio.backend)) {
        for (unsigned k = 0; k < SLOT_STRIPS; ++k) {
            const InputSettings& strip = frame.inputs.slots[k];
            if (records(strip) && on_output_device(strip))
                status[k] = Failed{ks_core::text::tr(
                    "choose the ASIO driver in Settings → Audio to record from it")};
        }
    }
    decay_meters(shared, frame);
    side.collect_garbage();
}

bool InputCapture::must_open(InputsStatus& shared, const std::vector<DeviceGroup>& wanted,
                             Clock::time_point now) {
    const bool lost = std::any_of(shared.strips.begin(), shared.strips.end(),
                                  [](const auto& strip) { return strip.lost.load() != 0; });
    // Set only when no retry is pending: the lost flag stays up between upkeeps, and moving the
    // time on at each of them would put the retry off forever.
    if (lost && !retry_at) retry_at = now + RETRY_AFTER;
    const bool retry_due = retry_at && now >= *retry_at;
    // Before the first opening `groups` is empty and an opening is due even when nothing is
    // wanted; its result then clears the sources of the slots.
    return !groups || *groups != wanted || retry_due;
}

void InputCapture::open(CaptureSide& side, std::vector<DeviceGroup> wanted) {
    retry_at.reset();
    // Remembered before the outcome is known, so a group that fails is not tried again at once but
    // only when retry_at is reached or the settings change.
    groups = std::move(wanted);
    opening_ = true;
    // The job captures copies, moved values and shared pointers but never `this`, so it can
    // outlive the InputCapture. The old devices move in with it and are closed by the job, not by
    // the caller.
    run_([host = host_, wanted = *groups, status = side.shared(), old = std::move(devices),
          sender = opened_sender_, waker = waker_]() mutable {
        // The devices of the last opening close first: a device is opened
        // once at a time. A loss one of them reported is answered by this
        // opening (a strip that no longer records would otherwise keep
        // asking for a reopen every few seconds).
        old.clear();
        for (std::size_t k = 0; k < SLOT_STRIPS; ++k) status->strips[k].lost.store(0);
        // The first opening creates the host if none was given; it travels back with the results
        // for the next opening to use.
        if (!host) host = ks_platform::audio::make_shared_host();
        OpenedGroups out;
        for (const DeviceGroup& group : wanted)
            out.results.push_back(ks_engine::inputs::open_devices(*host, group.device,
                                                                  routes_of(group.requests), status));
        // Results and groups share their index, which is how take_opened finds the strips a
        // failure concerns.
        out.groups = std::move(wanted);
        out.host = std::move(host);
        // Sent before the wake, so that the upkeep the wake brings about finds the result waiting.
        sender.send(std::move(out));
        waker->wake();
    });
    devices.clear();
}

void InputCapture::take_opened(CaptureSide& side, const CaptureFrame& frame) {
    std::optional<OpenedGroups> got;
    while (opened_.try_recv(got) == ks_core::RecvStatus::Message) {
        opening_ = false;
        if (got->host) host_ = std::move(got->host);
        std::array<bool, SLOT_STRIPS> served{};
        for (std::size_t i = 0; i < got->groups.size() && i < got->results.size(); ++i) {
            const DeviceGroup& group = got->groups[i];
            auto& opened = got->results[i];
            if (!opened) {
                log().warn("could not capture {}: {}",
                           group.device ? *group.device : "the default recording device",
                           opened.error());
                for (const auto& r : group.requests) status[r.strip] = Failed{opened.error()};
                // One failed group schedules a retry for the whole set, since open() closes and
                // reopens the devices together; the groups that did open keep recording until
                // then.
                retry_at = frame.now + RETRY_AFTER;
                continue;
            }
            log().info("capturing {} at {} Hz for {} input(s)", opened->name, opened->sample_rate,
                       opened->rings.size());
            for (auto& ring : opened->rings) {
                if (ring.strip < SLOT_STRIPS) served[ring.strip] = true;
                status[ring.strip] = Recording{opened->name, opened->sample_rate};
                side.push(InputsCommand::Source{ring.strip, std::move(ring.ring), opened->sample_rate});
            }
            opened->rings.clear();
            // Keeping the opened device here holds it open until the next opening takes it over
            // and closes it.
            devices.push_back(std::move(*opened));
        }
        // Slots that got no ring lose their source, or the engine would keep reading one from the
        // closed device. Strips on the output device are passed over: their sources come through
        // apply_reports.
        for (unsigned k = 0; k < SLOT_STRIPS; ++k) {
            const InputSettings& strip = frame.inputs.slots[k];
            if (served[k] || on_output_device(strip)) continue;
            side.push(no_source(k));
            // A used but switched-off strip gets a failure without a reason, which replaces a
            // Recording status left from before.
            if (strip.used && !strip.on) status[k] = Failed{};
        }
        got.reset();
    }
}

void InputCapture::hand_over_output_inputs(CaptureSide& side, const CaptureFrame& frame) {
    auto wanted = wanted_output_inputs(frame.inputs, frame.audio.backend);
    // On the first call `output_inputs` holds nothing, so even an empty list goes through once.
    if (output_inputs && *output_inputs == wanted) return;
    const auto previous =
        std::exchange(output_inputs, wanted).value_or(std::vector<CaptureRequest>{});
    for (const auto& old : previous) {
        // Compared by strip alone: a strip that only changed its channel keeps its old source
        // until the report brings the new ring.
        const bool kept = std::any_of(wanted.begin(), wanted.end(), [&](const CaptureRequest& r) {
            return r.strip == old.strip;
        });
        if (!kept) side.push(no_source(old.strip));
    }
    if (wanted.empty()) {
        side.set_device_inputs(std::nullopt);
    } else {
        ks_engine::DeviceInputs inputs;
        inputs.routes = routes_of(wanted);
        inputs.status = side.shared();
        // Owns copies of the sender and the repaint function and does not touch this object; the
        // report is queued before the frame is asked for.
        inputs.sender = [sender = report_sender_,
                         repaint = repaint_](DeviceInputsReport report) mutable {
            sender.send(std::move(report));
            if (repaint) repaint();
        };
        side.set_device_inputs(std::move(inputs));
    }
    // Sent after the new routes are handed over, and also when the last input was just removed. If
    // there were none before and are none now, the output is left alone.
    if (ks_core::settings::multi_channel(frame.audio.backend) && (!wanted.empty() || !previous.empty()))
        side.send(ks_engine::engine::EngineCommand::Output{frame.audio});
}

void InputCapture::apply_reports(CaptureSide& side) {
    std::optional<DeviceInputsReport> report;
    while (reports_.try_recv(report) == ks_core::RecvStatus::Message) {
        if (auto* opened = std::get_if<DeviceInputsReport::Opened>(&report->value)) {
            log().info("capturing {} (ASIO) at {} Hz for {} input(s)", opened->name,
                       opened->sample_rate, opened->rings.size());
            const std::string label = opened->name + " (ASIO)";
            for (auto& ring : opened->rings) {
                // The strip number indexes the status array below, so a ring outside its range is
                // skipped.
                if (ring.strip >= STRIPS) continue;
                status[ring.strip] = Recording{label, opened->sample_rate};
                side.push(
                    InputsCommand::Source{ring.strip, std::move(ring.ring), opened->sample_rate});
            }
        } else if (auto* failed = std::get_if<DeviceInputsReport::Failed>(&report->value)) {
            // The failure names no strip, so it is put on all those currently requested from the
            // output device.
            for (const auto& r : output_inputs.value_or(std::vector<CaptureRequest>{}))
                status[r.strip] = Failed{failed->reason};
        }
        report.reset();
    }
}

void InputCapture::decay_meters(InputsStatus& shared, const CaptureFrame& frame) {
    // A negative time step would make the factor exceed 1 and the meters grow.
    const double dt = std::max(frame.dt, 0.0);
    // The fade follows elapsed time, not the frame count: after METER_DECAY_SECONDS a level is at
    // about 37 percent, whether that took one frame or many.
    const auto decay = static_cast<float>(std::exp(-dt / METER_DECAY_SECONDS));
    for (std::size_t k = 0; k < STRIPS; ++k) {
        auto& block = shared.strips[k];
        StripMeter& meter = input_meters[k];
        meter.left = decayed(meter.left, block.take_peak_left(), decay);
        meter.right = decayed(meter.right, block.take_peak_right(), decay);
        meter.underruns = block.underruns.load();
    }
    // Without the engine's shared state the output meters keep their last values.
    if (!frame.engine_shared) return;
    auto& engine = *frame.engine_shared;
    for (std::size_t side = 0; side < 2; ++side) {
        output_meters[0][side] =
            decayed(output_meters[0][side], ks_engine::shared::take(engine.air_peak[side]), decay);
        output_meters[1][side] = decayed(output_meters[1][side],
                                         ks_engine::shared::take(engine.player_peak[side]), decay);
    }
}

}  // namespace kestruneplayer::inputs
