#pragma once
// Keeps an output playing: the first opening with its tries, the recovery
// of a failed output (three reopen tries, then the fallback to the default
// device), the return to the chosen device after a fallback (a JACK or ALSA
// device, or one of the sound server's), the same while no device opens at
// all (a sound server that went away and starts again), and the watchdog
// over the callback counter. It runs on the engine thread;
// the engine gives it the operations it needs, and tests give it a fake
// clock and a scripted host.
//
// Every successful open ends in `replay`, which brings the new renderer up
// to date. A new renderer starts with an empty player effect chain: the
// engine's OutputOpened event, sent by the replay, is the application's cue
// to send its chain slots again (the engine does not own the processors).

#include "core/settings/records/audio_settings.hpp"
#include "engine/output/callback.hpp"
#include "engine/output/fault.hpp"
#include "engine/output/map.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ks_engine::output {

struct KeeperHooks {
    using Clock = std::chrono::steady_clock;
    // One open of these settings, installed on success; gives the description.
    std::function<std::expected<std::string, OutputError>(const ks_core::settings::AudioSettings&)>
        open;
    // Opens the null output (renders without a device) and gives its
    // description; used when no device opens, so that playback positions,
    // meters and events go on. May be empty.
    std::function<std::string()> open_null;
    // Drops the open output, if any.
    std::function<void()> close;
    // Sends the engine state to the new renderer (and OutputOpened to the application).
    std::function<void(const std::string& description)> replay;
    // A notice for the user (already translated and filled).
    std::function<void(const std::string& text)> notice;
    // Whether the device these settings choose answers now: the JACK or
    // ALSA device its details query, the sound server's device (or, with
    // none chosen, its default output) its channel query.
    std::function<bool(const ks_core::settings::AudioSettings&)> chosen_answers;
    // True when a device output (not the null output) is open.
    std::function<bool()> device_open;
    // True while the open device output itself rests (its stream paused
    // until something may sound), so that calling back no more is its due.
    // Without it, any resting output of the program counts.
    std::function<bool()> device_resting;
    std::function<Clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The device the settings choose by name: the JACK or ALSA device, or the
// sound server's device; none for the sound server's default.
std::optional<std::string> chosen_device(const ks_core::settings::AudioSettings& audio);

class OutputKeeper {
  public:
    using Clock = KeeperHooks::Clock;
    static constexpr int REOPEN_TRIES = 3;
    static constexpr std::chrono::milliseconds TRY_PAUSE{500};
    static constexpr std::chrono::seconds STALL_LIMIT{2};
    static constexpr std::chrono::seconds RETRY_SOON{5};
    static constexpr std::chrono::seconds RETRY_LATER{30};
    static constexpr unsigned RETRIES_SOON = 12;
    // While nothing plays at all the first tries come sooner, each wait
    // longer than the one before, up to the 5 s of the tries that follow.
    static constexpr std::array<std::chrono::seconds, 3> SILENT_WAITS{
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};

    OutputKeeper(KeeperHooks hooks, std::shared_ptr<FaultQueue> faults,
                 ks_core::settings::AudioSettings audio);

    const ks_core::settings::AudioSettings& audio() const { return audio_; }
    // New output settings from the application: stores them, disarms the
    // return timer, closes the output and opens the new one with tries.
    void change_output(ks_core::settings::AudioSettings audio);

    // The first opening (and that of change_output).
    void open_with_tries();
    // One opening with the multi-channel second try without the chosen rate
    // and buffer size.
    std::expected<std::string, OutputError> open_once(const ks_core::settings::AudioSettings& s);
    void recover(OutputFault fault);
    // The open output took no samples for longer than STALL_LIMIT: it is
    // reopened, and when the one reopened takes none either, the chosen
    // output is left for the null output (and tried again later), with a
    // notice that no output is available.
    void stalled();
    bool fallback(const ks_core::settings::AudioSettings& failed, const OutputError& why,
                  bool recovering);

    // One turn of the engine loop: at most one waiting fault, the return to
    // the chosen driver, the watchdog.
    void turn();

    std::optional<Clock::time_point> retry_at() const { return retry_at_; }
    unsigned retry_count() const { return retry_count_; }
    // Whether what plays now stands in for the chosen output (the default
    // device, or no device), which is tried again until it answers.
    bool standing_in() const { return retry_at_.has_value(); }

  private:
    void return_to_driver();
    void watch();
    // The chosen output plays: the tries to get back to it end.
    void on_chosen(const std::string& description);
    // Arms the next try of the chosen output after `retry_count_` tries.
    void arm_retry();
    // No device plays: the default one stands in if it opens, else none.
    void stand_in();

    KeeperHooks hooks_;
    std::shared_ptr<FaultQueue> faults_;
    ks_core::settings::AudioSettings audio_;
    std::optional<Clock::time_point> retry_at_;
    unsigned retry_count_ = 0;
    std::uint64_t seen_count_ = 0;
    Clock::time_point seen_at_{};
    // The callback count when a stalled output was reopened: while it is
    // still the count, the reopened output never took a sample.
    std::optional<std::uint64_t> reopened_at_count_;
};

}  // namespace ks_engine::output
