/*
 * Decides when to look for an update and what to do with the answer. check_loop sleeps until a
 * command arrives or the due time comes and passes either to the Updater, whose fields need no
 * lock because the loop's thread alone works on them. check fetches the manifest, compares
 * versions and keeps a newer one in remembered_; newer_found then announces or installs it.
 * Progress and results go out through StatusSlot, whose mutex guards the value the UI thread
 * reads.
 */
#include "app/update/check.hpp"

#include <algorithm>

#include "app/i18n/i18n.hpp"
#include "app/update/install.hpp"
#include "app/update/version_numbers.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "formats/update/signature.hpp"

namespace kestruneplayer::update {

namespace {

using ks_core::text::tr;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::update">();
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

void StatusSlot::put(UpdateStatus status) {
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(status);
    }
    // Called after the lock is released: std::mutex isn't recursive, so a repaint callback that
    // calls read() would otherwise deadlock.
    if (repaint_) repaint_();
}

UpdateStatus StatusSlot::read() const {
    std::lock_guard lock(mutex_);
    return value_;
}

// For " v1.15.2-rc1" trimming and dropping the v leave "1.15.2-rc1"; stop is 6, so "1.15.2" gives
// the numbers, and the hyphen with text after it sets pre_release. With neither mark, stop is npos
// and substr takes the whole text.
Version parse_version(std::string_view text) {
    text = trim(text);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    const std::size_t stop = text.find_first_of("-+");
    Version v;
    v.numbers = version_numbers(text.substr(0, stop));
    v.pre_release = stop != std::string_view::npos && stop + 1 < text.size() &&
                    text.find('-') != std::string_view::npos;
    return v;
}

// The first differing number decides, and a missing number counts as 0: 1.15 equals 1.15.0, and
// 1.16 is newer than 1.15.9. With equal numbers, only a release offered to a running pre-release
// is newer; rc1 and rc2 of one version compare as equal.
bool is_newer(const Version& candidate, const Version& running) {
    const std::size_t length = std::max(candidate.numbers.size(), running.numbers.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t a = i < candidate.numbers.size() ? candidate.numbers[i] : 0;
        const std::uint64_t b = i < running.numbers.size() ? running.numbers[i] : 0;
        if (a != b) return a > b;
    }
    return !candidate.pre_release && running.pre_release;
}

std::string checked_ago_text(WallTime at, WallTime now) {
    // The wall clock can be set back after the check, which would make the difference negative.
    if (now < at) return tr("checked just now");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
    if (seconds < 60) return tr("checked just now");
    // The division drops the remainder: 3599 s gives 59 minutes and 7199 s gives 1 hour. Hours are
    // never turned into days.
    if (seconds < 3600)
        return i18n::translate_plural(static_cast<std::uint64_t>(seconds / 60),
                                      "checked {n} minute ago", "checked {n} minutes ago");
    return i18n::translate_plural(static_cast<std::uint64_t>(seconds / 3600),
                                  "checked {n} hour ago", "checked {n} hours ago");
}

bool runs_from_build_folder(const std::filesystem::path& program) {
    std::error_code ignored;
    return std::filesystem::exists(program.parent_path() / "CMakeCache.txt", ignored);
}

Updater::Updater(UpdaterSetup setup, StatusSlot& slot, Moment now)
    : setup_(std::move(setup)), slot_(slot) {
    // With automatic checks off due_ stays empty, and a check then runs only on a command.
    if (setup_.settings.check) due_ = now + FIRST_CHECK;
}

// Wall time is only for the times shown to the user; the schedule uses the steady clock, so
// setting the computer's clock doesn't move the next check.
WallTime Updater::wall_now() const {
    return setup_.wall_clock ? setup_.wall_clock() : std::chrono::system_clock::now();
}

void Updater::command(const UpdateCommand& command, Moment now) {
    if (const auto* changed = std::get_if<NewSettings>(&command)) {
        const auto before = setup_.settings;
        setup_.settings = changed->settings;
        // The due time moves only when checks are switched on or off or the source changes;
        // changing the install setting alone keeps it. A source change sets it 2 s ahead again, so
        // edits less than 2 s apart lead to one check after the last of them.
        if (!setup_.settings.check)
            due_.reset();
        else if (!before.check || before.source != setup_.settings.source)
            due_ = now + SETTINGS_CHECK;
        return;
    }
    if (std::holds_alternative<CheckNow>(command)) {
        check(false, false, now);
        return;
    }
    // Install: the version found last goes straight to installation.
    if (remembered_)
        newer_found(true);
    else
        check(true, false, now);
}

void Updater::on_due(Moment now) {
    // Without a source a scheduled check leaves the status as it was, whereas CheckNow goes on to
    // check() and publishes a failure. The due time must still move, or check_loop would find it
    // passed and spin with a wait of 0.
    if (trim(setup_.settings.source).empty()) {
        if (setup_.settings.check)
            due_ = now + PERIOD;
        else
            due_.reset();
        return;
    }
    check(false, true, now);
}

void Updater::check(bool install_asked, bool /*scheduled*/, Moment now) {
    // Set before the early returns below, so a failed check also waits a full period before the
    // next scheduled one.
    if (setup_.settings.check)
        due_ = now + PERIOD;
    else
        due_.reset();
    slot_.put(Checking{});
    // What goes wrong is said in English here and in the language shown
    // whenever the status is drawn.
    const ks_core::text::SentenceCapture capture;
    // Leaves remembered_ alone: a version found by an earlier check can still be installed after a
    // failed one.
    auto fail = [&](const std::string& sentence) {
        log().warn("update check failed: {}", sentence);
        slot_.put(Failed{wall_now(), capture.sentence(sentence)});
    };
    const auto key = ks_formats::update::read_update_key(setup_.key_text);
    if (!key) return fail(tr("This build has no valid update key: it can't check updates."));
    const std::string_view source = trim(setup_.settings.source);
    if (source.empty()) return fail(tr("there's no update source: type one under Update source."));
    const std::string address = ks_formats::update::manifest_address(source);
    auto text = ks_core::web::fetch(address, 65'536, nullptr, setup_.web);
    if (!text) return fail(text.error());
    auto manifest = ks_formats::update::read_manifest(*text, *key);
    if (!manifest) return fail(manifest.error());
    const Version offered = parse_version(manifest->version);
    if (!is_newer(offered, parse_version(setup_.running_version))) {
        // Forgets an earlier find, so a later Install asks the source again instead of fetching a
        // build it no longer offers.
        remembered_.reset();
        slot_.put(UpToDate{wall_now()});
        return;
    }
    remembered_ = std::move(*manifest);
    // Kept with the manifest because the build's url is joined to this address, perhaps much
    // later, when Install arrives.
    remembered_address_ = address;
    newer_found(install_asked);
}

// Needs remembered_ to be set; both callers make sure of it.
void Updater::newer_found(bool install_asked) {
    const ks_formats::update::Manifest& m = *remembered_;
    // What this worker installed already stands in for the running version.
    if (installed_version_ &&
        !is_newer(parse_version(m.version), parse_version(*installed_version_))) {
        slot_.put(Installed{*installed_version_, installed_notes_});
        return;
    }
    // From a build folder even an explicit Install falls through to Available.
    if ((install_asked || setup_.settings.install) && !runs_from_build_folder(setup_.program)) {
        const ks_core::text::SentenceCapture capture;
        slot_.put(Downloading{m.version, 0, 0});
        // Blocks until the build is in place or has failed. m refers into remembered_, which
        // nothing changes during the call, so the progress callback can use it.
        auto done = download_and_install(
            m, remembered_address_, setup_.program,
            [&](std::uint64_t received, std::uint64_t total) {
                slot_.put(Downloading{m.version, received, total});
            },
            setup_.web);
        if (done) {
            log().info("update {} installed: it runs at the next start", m.version);
            installed_version_ = m.version;
            installed_notes_ = m.notes;
            slot_.put(Installed{m.version, m.notes});
        } else {
            log().warn("update {} failed: {}", m.version, done.error());
            slot_.put(Failed{wall_now(), capture.sentence(done.error())});
        }
        return;
    }
    log().info("update {} available", m.version);
    slot_.put(Available{m.version, m.notes});
}

void check_loop(Updater& updater, ks_core::Receiver<UpdateCommand>& commands) {
    for (;;) {
        std::optional<UpdateCommand> command;
        const auto now = std::chrono::steady_clock::now();
        // Read again on each pass, since a command or a check may have moved or cleared it.
        const auto due = updater.due();
        std::chrono::milliseconds wait = std::chrono::hours(1);
        // An overdue time gives a wait of 0, not a negative one. The cast drops fractions of a
        // millisecond, so the wait can end slightly early.
        if (due)
            wait = std::max(std::chrono::milliseconds(0),
                            std::chrono::duration_cast<std::chrono::milliseconds>(*due - now));
        const auto status = commands.recv_for(command, wait);
        if (status == ks_core::RecvStatus::Closed) return;
        if (status == ks_core::RecvStatus::Message) {
            updater.command(*command, std::chrono::steady_clock::now());
            continue;
        }
        const auto later = std::chrono::steady_clock::now();
        // Tested again because a timeout also comes from the one-hour wait with nothing due, or
        // just before the due time; the loop then simply waits once more.
        if (updater.due() && later >= *updater.due()) updater.on_due(later);
    }
}

}  // namespace kestruneplayer::update
