#include "app/settings_save/settings_save.hpp"

#include <utility>

#include "app/chatbot/bot_settings.hpp"
#include "app/machines/rack_setup.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace kestruneplayer::settings_save {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::settings_save">();
}

// The settings file is written with the rack made compact and the bot's
// unchanged system text as the blank it stands for: the file holds what
// the program cannot bring back by itself. A save function given by a test
// gets the record as it is.
std::expected<void, SettingsError> write(const SaveFn& save, Settings&& settings,
                                         const std::filesystem::path& path) {
    if (save) return save(settings, path);
    for_file(settings);
    return ks_core::settings::save(settings, path);
}

}  // namespace

void for_file(Settings& settings) {
    machines::compact_rack_for_file(settings);
    chatbot::prompt_for_file(settings.chat.bot);
}

std::optional<std::string> report_error(const SettingsError& error,
                                        std::atomic<bool>& locked_reported) {
    if (error.kind() == SettingsError::Kind::Locked && locked_reported.exchange(true))
        return std::nullopt;
    std::string text = error.display();
    log().warn("settings not saved: {}", text);
    return text;
}

namespace {

SaveOutcome outcome_of(const std::expected<void, SettingsError>& written, SaveMark mark,
                       std::atomic<bool>& locked_reported) {
    SaveOutcome outcome;
    outcome.mark = mark;
    if (written) return outcome;
    outcome.retry = written.error().kind() != SettingsError::Kind::Locked;
    if (auto text = report_error(written.error(), locked_reported)) {
        outcome.failure = std::move(*text);
        outcome.report = true;
    } else {
        outcome.failure = written.error().display();
    }
    return outcome;
}

}  // namespace

void run_writer(ks_core::Receiver<SaveRequest>& requests, ks_core::Sender<SaveOutcome>& results,
                std::atomic<bool>& locked_reported, const SaveFn& save,
                const std::function<void()>& wake) {
    for (;;) {
        std::optional<SaveRequest> held;
        if (requests.recv(held) != ks_core::RecvStatus::Message) return;
        // Only the newest copy queued so far is written.
        std::optional<SaveRequest> newer;
        while (requests.try_recv(newer) == ks_core::RecvStatus::Message) {
            held = std::move(newer);
            newer.reset();
        }
        results.send(outcome_of(write(save, std::move(held->settings), held->path), held->mark,
                                locked_reported));
        if (wake) wake();
    }
}

SettingsWriter start_writer(SaveFn save, std::function<void()> wake) {
    auto started = SettingsWriter::start(
        "ks-settings", LOG_TARGET,
        [save = std::move(save), wake = std::move(wake)](
            ks_core::Receiver<SaveRequest>& requests, ks_core::Sender<SaveOutcome>& results,
            const std::shared_ptr<std::atomic<bool>>& reported,
            ks_core::StopToken) { run_writer(requests, results, *reported, save, wake); });
    if (!started) {
        log().warn("could not start the settings writer; settings are written on the UI thread");
        return SettingsWriter{};
    }
    return std::move(*started);
}

std::optional<SaveOutcome> save_snapshot(const Settings& settings,
                                         const std::filesystem::path& path, SettingsWriter& writer,
                                         const SaveFn& save, SaveMark mark) {
    // The copy goes to the writer. A writer whose thread has ended refuses
    // it: the settings are then written here, as when the writer never
    // started, so that no later save is lost.
    if (writer.running() && !writer.ended() && writer.send(SaveRequest{settings, path, mark}))
        return std::nullopt;
    return outcome_of(write(save, Settings(settings), path), mark, *writer.reported());
}

std::string error_notice(const std::string& error) {
    return ks_core::text::tr("Could not save the settings: {error}", {{"error", error}});
}

std::optional<SaveNotice> take_outcome(SaveState& state, const SaveOutcome& outcome,
                                       Clock::time_point now) {
    const bool for_apply = state.apply && outcome.mark.serial >= *state.apply;
    if (for_apply) state.apply.reset();
    if (!outcome.failure) {
        state.failed = false;
        state.retry_at.reset();
        state.failure.reset();
        if (for_apply) return SaveNotice{std::string(ks_core::text::translate("Settings applied")), false};
        return std::nullopt;
    }
    // A failure no later try gets past (a Locked file) leaves nothing due.
    state.failed = outcome.retry;
    state.retry_at.reset();
    if (outcome.retry) state.retry_at = now + RETRY_EVERY;
    const bool as_before = outcome.mark.again && state.failure == outcome.failure;
    state.failure = outcome.failure;
    if (for_apply)
        return SaveNotice{ks_core::text::tr("The settings were applied but could not be saved: {error}",
                                            {{"error", *outcome.failure}}),
                          true};
    if (!outcome.report || as_before) return std::nullopt;
    return SaveNotice{error_notice(*outcome.failure), true};
}

}  // namespace kestruneplayer::settings_save
