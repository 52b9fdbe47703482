/*
 * Keeps one audio output going by calling the engine's hooks and remembering how the last tries
 * went. Each `turn` handles at most one fault, then the timer for going back to the chosen output,
 * then the stall check. A failed opening ends in `fallback`, which puts the default device or the
 * null output in place and arms the timer if the chosen output is to be tried again. `retry_at_`
 * and `retry_count_` are shared by all these paths, and `on_chosen` clears both once the chosen
 * output plays.
 */
#include "engine/output/keeper.hpp"

#include "core/audio_wake.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace ks_engine::output {

using ks_core::settings::AudioBackend;
using ks_core::settings::multi_channel;
using ks_core::settings::AudioSettings;
using ks_core::text::tr;

namespace {
const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_engine::output">();
}
}  // namespace

std::optional<std::string> chosen_device(const AudioSettings& audio) {
    return multi_channel(audio.backend) ? audio.asio_driver : audio.wasapi_device;
}

OutputKeeper::OutputKeeper(KeeperHooks hooks, std::shared_ptr<FaultQueue> faults,
                           AudioSettings audio)
    : hooks_(std::move(hooks)), faults_(std::move(faults)), audio_(std::move(audio)) {
    // The callback count and the clock are read together, so the first stall is measured from
    // here.
    seen_count_ = CALLBACK_COUNT.load();
    seen_at_ = hooks_.now();
}

void OutputKeeper::change_output(AudioSettings audio) {
    audio_ = std::move(audio);
    // The timer is cleared before the opening because `fallback` may arm it again for the new
    // settings.
    retry_at_.reset();
    retry_count_ = 0;
    hooks_.close();
    open_with_tries();
}

std::expected<std::string, OutputError> OutputKeeper::open_once(const AudioSettings& s) {
    auto first = hooks_.open(s);
    if (first) return first;
    // Without a chosen rate or buffer size a second open would only repeat the first. If both
    // fail, the caller gets the first error, which is about the settings the user chose.
    if (multi_channel(s.backend) && (s.asio_sample_rate || s.asio_buffer_frames)) {
        AudioSettings own = s;
        own.asio_sample_rate.reset();
        own.asio_buffer_frames.reset();
        auto second = hooks_.open(own);
        if (second) {
            hooks_.notice(tr("{driver} didn't take the sample rate or buffer size chosen in "
                             "Settings ({why}): it plays at its own.",
                             {{"driver", s.asio_driver.value_or("")},
                              {"why", first.error().display()}}));
            return second;
        }
    }
    return first;
}

void OutputKeeper::open_with_tries() {
    // A multi-channel device gets three tries with two pauses of 500 ms between them; each try may
    // open twice through `open_once`. The shared host gets a single try and no pause.
    const int attempts = multi_channel(audio_.backend) ? 3 : 1;
    std::optional<OutputError> last;
    for (int n = 1; n <= attempts; ++n) {
        auto opened = open_once(audio_);
        if (opened) {
            on_chosen(*opened);
            return;
        }
        log().warn("opening the output, try {}: {}", n, opened.error().display());
        last = opened.error();
        if (n < attempts) hooks_.sleep(TRY_PAUSE);
    }
    // `last` holds a value here: the loop runs at least once and only leaves this way after a
    // failure.
    fallback(audio_, *last, false);
}

void OutputKeeper::recover(OutputFault fault) {
    // This kind of fault is only logged and the stream stays open; the other kinds close and
    // reopen it.
    if (fault == OutputFault::Other) {
        log().warn("the audio output reported an error");
    } else {
        if (fault == OutputFault::Panicked)
            log().error("the audio renderer panicked; the output starts over");
        log().warn("audio output lost ({}); reopening", fault_name(fault));
        hooks_.close();
        const AudioSettings copy = audio_;
        std::optional<OutputError> last;
        bool opened = false;
        for (int n = 1; n <= REOPEN_TRIES; ++n) {
            auto result = open_once(copy);
            if (result) {
                on_chosen(*result);
                opened = true;
                break;
            }
            log().warn("reopen attempt {} failed: {}", n, result.error().display());
            last = result.error();
            if (n < REOPEN_TRIES) hooks_.sleep(TRY_PAUSE);
        }
        if (!opened && !fallback(copy, *last, true))
            hooks_.notice(tr("The audio device stopped working and could not be reopened. "
                             "KestrunePlayer tries it again while it is missing and plays on it "
                             "as soon as it answers; choosing it again in Settings tries at once."));
    }
    // Faults the old stream queued meanwhile would make the next turn reopen an output that has
    // just been restored.
    faults_->drain();
}

// Returns true only when the default device opened. Ending on the null output gives false, which
// makes `recover` show its own notice; `recovering` holds back the general one so the user doesn't
// get two.
bool OutputKeeper::fallback(const AudioSettings& failed, const OutputError& why, bool recovering) {
    log().error("could not open the audio output: {}", why.display());
    retry_count_ = 0;
    // If the neutral settings are what failed, opening them again here would be the same attempt.
    if (!is_neutral(failed)) {
        auto opened = hooks_.open(neutral_settings());
        if (opened) {
            // A device the user chose is tried again until it answers: the
            // default device only stands in for it.
            if (const auto device = chosen_device(failed)) {
                arm_retry();
                hooks_.notice(tr("Could not open {driver} ({why}). Playing through the system "
                                 "default device meanwhile: KestrunePlayer goes back to {driver} "
                                 "as soon as it answers.",
                                 {{"driver", *device}, {"why", why.display()}}));
            } else {
                // No device was chosen by name, so there is nothing to go back to and the default
                // device is not counted as standing in.
                retry_at_.reset();
                hooks_.notice(tr("Could not open the selected output ({why}). Using the system "
                                 "default device.",
                                 {{"why", why.display()}}));
            }
            hooks_.replay(*opened);
            return true;
        }
    }
    if (!recovering)
        hooks_.notice(tr("No audio output is available: {why}", {{"why", why.display()}}));
    // Nothing opens (a sound server that went away, a card pulled out):
    // the chosen output, or the default device, is tried again while the
    // null output keeps the engine going.
    if (hooks_.open_null) {
        // With no device open and the count at 0, the first wait is 1 s.
        arm_retry();
        hooks_.replay(hooks_.open_null());
    }
    return false;
}

void OutputKeeper::turn() {
    // The fault comes first and the stall check last, so the check judges whatever output the
    // earlier steps left open.
    if (auto fault = faults_->pop()) recover(*fault);
    return_to_driver();
    watch();
}

void OutputKeeper::on_chosen(const std::string& description) {
    retry_at_.reset();
    retry_count_ = 0;
    hooks_.replay(description);
}

// While no device is open, counts 0, 1 and 2 wait 1, 2 and 4 s, and counts 3 to 11 wait 5 s. With
// a device standing in, counts 0 to 11 all wait 5 s. From count 12 on the wait is 30 s either way.
void OutputKeeper::arm_retry() {
    const bool silent = !hooks_.device_open();
    std::chrono::seconds wait = retry_count_ < RETRIES_SOON ? RETRY_SOON : RETRY_LATER;
    if (silent && retry_count_ < SILENT_WAITS.size()) wait = SILENT_WAITS[retry_count_];
    retry_at_ = hooks_.now() + wait;
}

// Expects the previous output to be closed already, and leaves the timer to the caller.
void OutputKeeper::stand_in() {
    auto opened = hooks_.open(neutral_settings());
    if (opened) {
        hooks_.replay(*opened);
        return;
    }
    log().error("and the system default device didn't open again: {}", opened.error().display());
    if (hooks_.open_null) hooks_.replay(hooks_.open_null());
}

void OutputKeeper::return_to_driver() {
    if (!retry_at_ || hooks_.now() < *retry_at_) return;
    bool missing = false;
    if (hooks_.chosen_answers(audio_)) {
        hooks_.close();
        auto opened = hooks_.open(audio_);
        if (opened) {
            // Logged before `on_chosen`, which sets the count back to 0; the 1 added is this try.
            log().info("back on the chosen output after {} tries", retry_count_ + 1);
            on_chosen(*opened);
            return;
        }
        log().warn("the chosen output answered but didn't open: {}", opened.error().display());
        if (!is_neutral(audio_)) {
            stand_in();
        } else if (hooks_.open_null) {
            hooks_.replay(hooks_.open_null());
        }
    } else {
        missing = true;
        if (!hooks_.device_open() && !is_neutral(audio_) &&
            hooks_.chosen_answers(neutral_settings())) {
            // The chosen output is still missing and nothing plays: the
            // default device plays meanwhile, as soon as there is one.
            hooks_.close();
            log().info("playing through the system default device until the chosen output answers");
            stand_in();
        }
    }
    // Counted before arming, so the next wait follows from the tries already made: in silence, the
    // first failed try moves the wait from 1 s to 2 s.
    retry_count_ += 1;
    arm_retry();
    // Each try of the first minute is logged, then one in ten.
    if (missing && (retry_count_ <= RETRIES_SOON || retry_count_ % 10 == 0))
        log().info("the chosen output is still missing after {} tries: the next in {} s",
                   retry_count_,
                   std::chrono::duration_cast<std::chrono::seconds>(*retry_at_ - hooks_.now()).count());
}

void OutputKeeper::watch() {
    const std::uint64_t count = CALLBACK_COUNT.load();
    const auto now = hooks_.now();
    // A resting output calls back no more until something may sound.
    const bool resting =
        hooks_.device_resting ? hooks_.device_resting() : ks_core::audio_wake::resting();
    if (count != seen_count_ || !hooks_.device_open() || resting) {
        // Resting alone keeps the mark, since a paused stream hasn't shown that it takes samples.
        // A moving count or a closed device clears it.
        if (count != seen_count_ || !hooks_.device_open()) reopened_at_count_.reset();
        seen_count_ = count;
        seen_at_ = now;
        return;
    }
    if (now - seen_at_ > STALL_LIMIT) {
        log().warn("the audio output stopped calling back");
        stalled();
        // Reopening can sleep between tries, so count and time are read afresh; otherwise that
        // time would count towards the next stall.
        seen_count_ = CALLBACK_COUNT.load();
        seen_at_ = hooks_.now();
    }
}

void OutputKeeper::stalled() {
    const std::uint64_t count = CALLBACK_COUNT.load();
    // If the count stands at 900 after a reopening, 900 is stored. A later stall still at 900
    // means the new stream never called back, and the branch below gives up on it; at 901 `watch`
    // has already cleared the mark.
    if (!reopened_at_count_ || *reopened_at_count_ != count) {
        // The stream is dropped (a close that hangs on it is given up) and
        // opened again from scratch.
        recover(OutputFault::Lost);
        // No mark is set when `recover` ended without a device, as there is no reopened stream to
        // judge.
        reopened_at_count_ = hooks_.device_open() ? std::optional(CALLBACK_COUNT.load()) : std::nullopt;
        return;
    }
    // Reopened, and silent from its first block on: the device (or its
    // sound server) opens streams but takes nothing from them. Nothing
    // plays rather than something that only seems to; the chosen output is
    // tried again as after any failure.
    reopened_at_count_.reset();
    log().error("the reopened audio output took no samples either: playing on no device");
    hooks_.close();
    // Starting from 0 with the device closed brings back the short waits, 1 s first.
    retry_count_ = 0;
    const OutputError why = OutputError::message(tr("the audio output takes no samples"));
    hooks_.notice(tr("No audio output is available: {why}", {{"why", why.display()}}));
    if (hooks_.open_null) {
        arm_retry();
        hooks_.replay(hooks_.open_null());
    }
    faults_->drain();
}

}  // namespace ks_engine::output
