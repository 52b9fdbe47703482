/*
 * Starts the update thread and turns its status into notices. start_update_worker builds the setup
 * and moves it into the thread, where the Updater is made and check_loop runs until the channel
 * closes. The thread and the returned handle share one StatusSlot, through which results come
 * back. update_notice keeps no state of its own: the caller passes in the key of the last notice.
 */
#include "app/update/handle.hpp"

#include "core/text.hpp"
#include "formats/update/signature.hpp"

#ifndef KS_VERSION
#define KS_VERSION "0.0.0"
#endif

namespace kestruneplayer::update {

std::expected<UpdateHandle, std::string> start_update_worker(
    const ks_core::settings::UpdateSettings& settings, const std::filesystem::path& program,
    std::function<void()> repaint) {
    auto slot = std::make_shared<StatusSlot>(std::move(repaint));
    UpdaterSetup setup;
    setup.settings = settings;
    setup.program = program;
    setup.running_version = KS_VERSION;
    setup.key_text = std::string(ks_formats::update::built_in_update_key());
    // The lambda owns the setup and its own reference to the slot, so neither depends on this
    // function's locals or on how long the handle lives. It is mutable because the setup is moved
    // out of it.
    auto worker = ks_core::Worker<UpdateCommand>::spawn(
        "ks-update", "kestruneplayer::update",
        [setup = std::move(setup), slot](ks_core::Receiver<UpdateCommand>& commands,
                                         ks_core::StopToken) mutable {
            // Made on the new thread, so the delay to the first check counts from when that thread
            // runs.
            Updater updater(std::move(setup), *slot, std::chrono::steady_clock::now());
            check_loop(updater, commands);
        });
    if (!worker)
        return std::unexpected(std::string("spawn the update thread: ") + worker.error().what());
    return UpdateHandle{std::move(*worker), std::move(slot), program};
}

std::optional<UpdateNotice> update_notice(const UpdateStatus& status,
                                          const std::optional<std::string>& last_key) {
    UpdateNotice notice;
    if (const auto* available = std::get_if<Available>(&status)) {
        notice.key = available->version + "false";
        notice.text =
            ks_core::text::tr("KestrunePlayer {version} is available: Settings → Updates.",
                              {{"version", available->version}});
    } else if (const auto* installed = std::get_if<Installed>(&status)) {
        notice.key = installed->version + "true";
        notice.text = ks_core::text::tr(
            "KestrunePlayer {version} is installed: it starts the next time you open the app (or "
            "Settings → "
            "Updates → Restart now).",
            {{"version", installed->version}});
    } else {
        return std::nullopt;
    }
    // Version 1.16.0 gives "1.16.0false" when available and "1.16.0true" once installed, so the
    // same version can give two notices, but a repeated status gives none.
    if (last_key && *last_key == notice.key) return std::nullopt;
    return notice;
}

}  // namespace kestruneplayer::update
