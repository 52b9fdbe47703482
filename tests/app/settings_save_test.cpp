// Settings saving: the newest of several queued copies is written once, a
// Locked file is reported once per run, a writer that never started or whose
// thread has ended still saves (on the UI thread), and the application's save
// clears its marks.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/settings_save/settings_save.hpp"
#include "common/test_env.hpp"
#include "common/wait_until.hpp"

namespace {

namespace save = kestruneplayer::settings_save;
using ks_core::settings::Settings;
using ks_core::settings::SettingsError;

// The Recorder keeps only the theme of a copy, so the theme name is what tells one copy from
// another in these tests.
Settings named(const std::string& theme) {
    Settings s;
    s.ui.theme = theme;
    return s;
}

// Records the theme of every written copy; fails or throws on demand.
struct Recorder {
    // Guards all the fields below: fn()'s function may run on the writer's thread while the test
    // reads themes() on its own.
    std::mutex mutex;
    std::vector<std::string> written;
    // An empty entry is a success in its place: {nullopt, Write} lets the first call through and
    // fails the second.
    std::vector<std::optional<SettingsError::Kind>> failures;  // per call, in order; then success
    int throws = 0;                                            // calls that throw first

    // The returned function holds a pointer to this Recorder, so the Recorder must outlive every
    // writer given it. Functions from several fn() calls share the same lists and counters.
    save::SaveFn fn() {
        return [this](const Settings& s,
                      const std::filesystem::path&) -> std::expected<void, SettingsError> {
            std::lock_guard lock(mutex);
            // Throwing comes before anything is recorded, so a call that throws leaves no theme in
            // `written` and uses up no entry of `failures`.
            if (throws > 0) {
                --throws;
                throw std::runtime_error("disk driver crashed");
            }
            // Recorded before the failure is chosen, so `written` counts failed attempts too. The
            // Locked test waits on that count.
            written.push_back(s.ui.theme);
            if (!failures.empty()) {
                auto kind = failures.front();
                failures.erase(failures.begin());
                if (kind) return std::unexpected(SettingsError(*kind, "x"));
            }
            return {};
        };
    }
    std::vector<std::string> themes() {
        std::lock_guard lock(mutex);
        return written;
    }
};

// The texts of the failures the writer reported.
std::vector<std::string> drain(save::SettingsWriter& writer) {
    std::vector<std::string> got;
    std::optional<save::SaveOutcome> outcome;
    // Takes what is there without waiting, so a complete list needs the writer closed first.
    // Successes and failures with `report` off are consumed but not returned.
    while (writer.results().try_recv(outcome) == ks_core::RecvStatus::Message) {
        if (outcome->failure && outcome->report) got.push_back(*outcome->failure);
        outcome.reset();
    }
    return got;
}

TEST(SettingsWriter, OfThreeQueuedCopiesOnlyTheNewestIsWrittenAndItsOutcomeSent) {
    auto [sender, receiver] = ks_core::make_channel<save::SaveRequest>();
    auto [outcomes, outcomes_out] = ks_core::make_channel<save::SaveOutcome>();
    std::uint64_t serial = 0;
    // The serials run 1, 2, 3 in sending order, so the serial in the outcome shows which copy it
    // answers.
    for (const char* theme : {"a", "b", "c"}) sender.send({named(theme), "settings.toml", {++serial, false}});
    // run_writer is called on this same thread, so the sending side has to be closed beforehand:
    // nothing could close it during the call.
    sender.reset();
    Recorder rec;
    std::atomic<bool> reported{false};
    int wakes = 0;
    save::run_writer(receiver, outcomes, reported, rec.fn(), [&wakes] { ++wakes; });
    EXPECT_EQ(rec.themes(), (std::vector<std::string>{"c"}));
    std::optional<save::SaveOutcome> got;
    ASSERT_EQ(outcomes_out.try_recv(got), ks_core::RecvStatus::Message);
    EXPECT_EQ(got->mark.serial, 3u);
    EXPECT_FALSE(got->failure);
    // One wake for the one outcome, not one for each of the three requests.
    EXPECT_EQ(wakes, 1);
}

TEST(SettingsWriter, SavesQueuedWhileAWriteIsUnderWayGiveOneMoreWriteOfTheNewest) {
    std::promise<void> busy;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    Recorder rec;
    bool first = true;
    save::SaveFn gated = [&, inner = rec.fn()](const Settings& s, const std::filesystem::path& p) {
        // Only the first write stops at the gate. A second set_value on the same promise would
        // throw.
        if (std::exchange(first, false)) {
            busy.set_value();
            release_future.wait();
        }
        return inner(s, p);
    };
    save::SettingsWriter writer = save::start_writer(gated);
    ASSERT_TRUE(writer.running());
    // An empty result means the copy was handed to the writer; its outcome comes later through
    // results().
    EXPECT_FALSE(save::save_snapshot(named("first"), "s.toml", writer));
    // Waits until "first" is really being written. Without this it could still be queued when "c"
    // arrives and be skipped as an older copy, leaving one write instead of two.
    busy.get_future().wait();
    for (const char* theme : {"a", "b", "c"})
        EXPECT_FALSE(save::save_snapshot(named(theme), "s.toml", writer));
    // Has to come before close(): the first write can't end until it is released, and the check
    // below counts on the last write being done.
    release.set_value();
    writer.close();
    EXPECT_EQ(rec.themes(), (std::vector<std::string>{"first", "c"}));
}

TEST(SettingsWriter, ALockedFileIsReportedOncePerRunOtherFailuresEveryTime) {
    using Kind = SettingsError::Kind;
    // On the writer's thread.
    Recorder rec;
    // Four calls, four failures: the two Locked ones give one text and the two Write ones give
    // two, hence the three texts expected below.
    rec.failures = {Kind::Locked, Kind::Locked, Kind::Write, Kind::Write};
    save::SettingsWriter writer = save::start_writer(rec.fn());
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(save::save_snapshot(named(std::to_string(i)), "s.toml", writer));
        // One at a time, so that none is skipped as an older copy.
        ASSERT_TRUE(ks_test::wait_until([&] { return rec.themes().size() == std::size_t(i + 1); }));
    }
    writer.close();
    const auto texts = drain(writer);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("could not be read when KestrunePlayer started"), std::string::npos);
    EXPECT_EQ(texts[1], "could not write settings: x");
    EXPECT_EQ(texts[2], "could not write settings: x");

    // On the UI thread (no writer): the same rule, and the flag is the writer's.
    // A Locked file is not tried again; other failures may be.
    Recorder ui;
    ui.failures = {Kind::Locked, Kind::Locked, Kind::Encode};
    // A writer without a thread: save_snapshot then calls the given function here and returns the
    // outcome. The same object goes into all three calls because it remembers that Locked was
    // reported.
    save::SettingsWriter none;
    const auto first = save::save_snapshot(named("1"), "s.toml", none, ui.fn());
    ASSERT_TRUE(first && first->failure);
    EXPECT_TRUE(first->report);
    EXPECT_FALSE(first->retry);
    const auto second = save::save_snapshot(named("2"), "s.toml", none, ui.fn());
    ASSERT_TRUE(second && second->failure);
    EXPECT_FALSE(second->report);
    const auto third = save::save_snapshot(named("3"), "s.toml", none, ui.fn());
    ASSERT_TRUE(third && third->failure);
    EXPECT_EQ(*third->failure, "could not encode settings: x");
    EXPECT_TRUE(third->report);
    EXPECT_TRUE(third->retry);
    // `retry` being off does not block later saves: the second snapshot still reached the save
    // function after the first Locked failure.
    EXPECT_EQ(ui.themes().size(), 3u);
}

TEST(SettingsWriter, AWriterWhoseThreadEndedStillSavesOnTheUiThread) {
    Recorder rec;
    // The one throw is used up on the writer's thread, so the later calls on this thread succeed
    // with the same Recorder.
    rec.throws = 1;
    save::SettingsWriter writer = save::start_writer(rec.fn());
    EXPECT_FALSE(save::save_snapshot(named("lost"), "s.toml", writer, rec.fn()));
    // The copies below must find the thread ended; one handed to a thread still running would
    // return no outcome here.
    ASSERT_TRUE(ks_test::wait_until([&] { return writer.ended(); }));
    EXPECT_EQ(writer.failure(), "disk driver crashed");
    for (const char* theme : {"kept", "newest"}) {
        const auto written = save::save_snapshot(named(theme), "s.toml", writer, rec.fn());
        ASSERT_TRUE(written) << "written here";
        EXPECT_FALSE(written->failure);
    }
    EXPECT_EQ(rec.themes(), (std::vector<std::string>{"kept", "newest"}));
}

TEST(SettingsSave, OutcomesKeepAFailedSaveDueAndSayOnceWhatFailed) {
    using Clock = save::Clock;
    // A fixed time is enough, since take_outcome is given the time, and it lets retry_at be
    // compared exactly.
    const Clock::time_point t0{};
    const auto failed = [](std::uint64_t serial, bool again, const char* why, bool report = true,
                           bool retry = true) {
        return save::SaveOutcome{{serial, again}, std::string(why), report, retry};
    };
    const auto written = [](std::uint64_t serial) { return save::SaveOutcome{{serial, false}, std::nullopt}; };
    struct Step {
        const char* what;
        save::SaveOutcome outcome;
        std::optional<std::uint64_t> apply;  // Apply waits for this copy (set before the outcome)
        std::optional<std::string> notice;   // "error: " for an error notice
        bool due;
    };
    // The steps share one state and their order matters. "disk full" from a retry straight after
    // "disk full" stays silent, while "read-only" from a new change (serial 4, not a retry) is
    // told again although step 3 already said it.
    const Step steps[] = {
        {"a change fails", failed(1, false, "disk full"), {}, "error: Could not save the settings: disk full", true},
        {"its retry fails the same way", failed(2, true, "disk full"), {}, std::nullopt, true},
        {"a retry fails another way", failed(3, true, "read-only"), {}, "error: Could not save the settings: read-only",
         true},
        {"a new change fails as before", failed(4, false, "read-only"), {},
         "error: Could not save the settings: read-only", true},
        {"a write goes through", written(5), {}, std::nullopt, false},
        {"Apply's copy is written", written(6), 6, "Settings applied", false},
        {"an older copy does not answer Apply", failed(6, false, "disk full"), 7,
         "error: Could not save the settings: disk full", true},
        {"Apply's copy fails", failed(7, false, "disk full"), std::nullopt,
         "error: The settings were applied but could not be saved: disk full", true},
        {"a Locked file is not tried again", failed(8, false, "locked", true, false), {},
         "error: Could not save the settings: locked", false},
        {"nor shown a second time", failed(9, false, "locked", false, false), {}, std::nullopt, false},
    };
    save::SaveState state;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // An empty `apply` leaves an earlier wait standing. Copy 7 is awaited from the step whose
        // outcome has serial 6, which does not answer it, and the next step's serial 7 then gets
        // Apply's own wording.
        if (step.apply) state.apply = step.apply;
        const auto notice = save::take_outcome(state, step.outcome, t0);
        std::optional<std::string> got;
        if (notice) got = (notice->error ? "error: " : "") + notice->text;
        EXPECT_EQ(got, step.notice);
        EXPECT_EQ(state.failed, step.due);
        // The time of the next try goes with `failed`: t0 + RETRY_EVERY while a save is due,
        // otherwise empty. The Locked steps fail too, but with `retry` off they leave nothing due.
        EXPECT_EQ(state.retry_at, step.due ? std::optional(t0 + save::RETRY_EVERY) : std::nullopt);
    }
}

TEST(SettingsSave, TheApplicationsSaveClearsItsMarksAndWritesOnlyToAWritableFolder) {
    ks_test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    kestruneplayer::App app{ks_core::AppDirs(dir.path())};
    Recorder rec;
    app.settings_save_fn = rec.fn();
    app.settings.ui.theme = "Nord";

    app.settings_changed = true;
    app.settings_first_change = app.settings_last_change = std::chrono::steady_clock::now();
    // With the folder not writable the save is dropped silently: the marks are cleared all the
    // same, nothing is written and no notice appears.
    app.app_folder_writable = false;
    kestruneplayer::save_settings(app);
    EXPECT_FALSE(app.settings_changed);
    EXPECT_FALSE(app.settings_first_change);
    EXPECT_FALSE(app.settings_last_change);
    EXPECT_TRUE(rec.themes().empty());
    EXPECT_TRUE(app.toast_list.empty());

    // Writable, no writer thread: written here; a failure becomes an error notice.
    app.app_folder_writable = true;
    rec.failures = {std::nullopt, SettingsError::Kind::Write};
    // The change mark is already clear here, yet both calls write: save_settings does not depend
    // on it. The first succeeds and the second fails after being recorded, so there are two themes
    // but one notice.
    kestruneplayer::save_settings(app);
    kestruneplayer::save_settings(app);
    EXPECT_EQ(rec.themes(), (std::vector<std::string>{"Nord", "Nord"}));
    ASSERT_EQ(app.toast_list.size(), 1u);
    EXPECT_TRUE(app.toast_list[0].error);
    EXPECT_EQ(app.toast_list[0].text, "Could not save the settings: could not write settings: x");

    // The real file, through the writer.
    app.settings_save_fn = {};
    app.settings_writer = save::start_writer();
    app.settings.ui.theme = "Dracula";
    kestruneplayer::save_settings(app);
    // The file is written on the writer's thread, so the writer is closed before loading;
    // otherwise the load could come before the write.
    app.settings_writer.close();
    auto loaded = ks_core::settings::load(app.dirs.settings_file());
    EXPECT_EQ(loaded.settings.ui.theme, "Dracula");
}

}  // namespace
