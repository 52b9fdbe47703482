#include "app/settings_save/settings_save.hpp"

#include <utility>

#include "core/logging.hpp"
#include "core/text.hpp"

namespace kestruneplayer::settings_save {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::settings_save">();
}

std::expected<void, SettingsError> write(const SaveFn& save, const Settings& settings,
                                         const std::filesystem::path& path) {
    return save ? save(settings, path) : ks_core::settings::save(settings, path);
}

}  // namespace

std::optional<std::string> report_error(const SettingsError& error,
                                        std::atomic<bool>& locked_reported) {
    if (error.kind() == SettingsError::Kind::Locked && locked_reported.exchange(true))
        return std::nullopt;
    std::string text = error.display();
    log().warn("settings not saved: {}", text);
    return text;
}

void run_writer(ks_core::Receiver<SaveRequest>& requests, ks_core::Sender<std::string>& results,
                std::atomic<bool>& locked_reported, const SaveFn& save) {
    for (;;) {
        std::optional<SaveRequest> held;
        if (requests.recv(held) != ks_core::RecvStatus::Message) return;
        // Only the newest copy queued so far is written.
        std::optional<SaveRequest> newer;
        while (requests.try_recv(newer) == ks_core::RecvStatus::Message) {
            held = std::move(newer);
            newer.reset();
        }
        if (auto written = write(save, held->settings, held->path); !written) {
            if (auto text = report_error(written.error(), locked_reported))
                results.send(std::move(*text));
        }
    }
}

SettingsWriter start_writer(SaveFn save) {
    auto started = SettingsWriter::start(
        "ks-settings", LOG_TARGET,
        [save = std::move(save)](
            ks_core::Receiver<SaveRequest>& requests, ks_core::Sender<std::string>& results,
            const std::shared_ptr<std::atomic<bool>>& reported,
            ks_core::StopToken) { run_writer(requests, results, *reported, save); });
    if (!started) {
        log().warn("could not start the settings writer; settings are written on the UI thread");
        return SettingsWriter{};
    }
    return std::move(*started);
}

std::optional<std::string> save_snapshot(const Settings& settings,
                                         const std::filesystem::path& path, SettingsWriter& writer,
                                         const SaveFn& save) {
    // The copy goes to the writer. A writer whose thread has ended refuses
    // it: the settings are then written here, as when the writer never
    // started, so that no later save is lost.
    if (writer.running() && !writer.ended() && writer.send(SaveRequest{settings, path}))
        return std::nullopt;
    if (auto written = write(save, settings, path); !written)
        return report_error(written.error(), *writer.reported());
    return std::nullopt;
}

std::string error_notice(const std::string& error) {
    return ks_core::text::tr("Could not save the settings: {error}", {{"error", error}});
}

}  // namespace kestruneplayer::settings_save
