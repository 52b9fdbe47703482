// Saves when due, on a clock the test moves: one settings change is saved
// 1.5 to 2 s later, steady editing saves about every 10 s, the playing
// session every 5 s and never while paused, the writer's failures become
// notices, and a window that gets no input at all still saves on time
// (the settings, the tabs, an edited MIDI part) because the pending save
// names the instant of its frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <variant>
#include <vector>

#include "app/app/parts_app.hpp"
#include "app/app/parts_side.hpp"
#include "app/pump/saves.hpp"
#include "app/settings_save/settings_save.hpp"
#include "core/settings/storage/storage.hpp"
#include "app_fixture.hpp"
#include "common/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using kestruneplayer::app::next_save_due;
using kestruneplayer::app::SAVE_CHECK_EVERY;
using kestruneplayer::app::save_when_due;
using Time = std::chrono::steady_clock::time_point;

struct Saves : ::testing::Test, ks_test::app::AppWorld {
    Time t0 = clock->at;

    // Frames every 16 ms up to `until`, with `edit` run before the pump at each frame.
    template <typename Edit>
    void frames_until(Time until, Edit edit) {
        while (clock->at < until) {
            clock->at += 16ms;
            edit(clock->at);
            save_when_due(*app);
        }
    }
    void frames_until(Time until) {
        frames_until(until, [](Time) {});
    }
    // A window that gets no input from now on: this frame, then only the
    // frames the logic step asks the toolkit for. Gives their instants.
    std::vector<Time> idle_window(std::size_t at_most = 20) {
        std::vector<Time> frames;
        for (std::size_t i = 0; i < at_most; ++i) {
            toolkit.requests.clear();
            frames.push_back(clock->at);
            app->logic(toolkit);
            if (toolkit.requests.empty()) break;  // asleep until input comes
            clock->at += toolkit.requests.back();
        }
        return frames;
    }
    static double seconds(std::chrono::nanoseconds d) {
        return std::chrono::duration<double>(d).count();
    }
};

TEST_F(Saves, OneChangeIsSavedBetweenOneAndAHalfAndTwoSecondsLater) {
    // The marks are looked at when more than half a second has passed, that
    // is every 32 frames of 16 ms (512 ms): the change is taken up to one
    // such period after it is made, and the save comes at the first look
    // 1.5 s after that: at most 0.512 + 1.536 s. Every phase of the change
    // against the looks.
    for (const auto offset : {0ms, 100ms, 250ms, 490ms}) {
        writes->clear();
        frames_until(clock->at + 1s);
        frames_until(clock->at + offset);
        // An edit of this frame, before the pump runs.
        const Time change = clock->at + 16ms;
        frames_until(change, [&](Time) { app->settings_changed = true; });
        frames_until(change + 3s);
        ASSERT_EQ(writes->size(), 1u) << offset.count();
        const double after = seconds(writes->front() - change);
        EXPECT_GE(after, 1.5) << offset.count();
        EXPECT_LE(after, 2.05) << offset.count();
        EXPECT_FALSE(app->settings_first_change);
        EXPECT_FALSE(next_save_due(*app)) << "nothing is left pending";
    }
}

TEST_F(Saves, ContinuousEditsSaveAboutEveryTenSeconds) {
    Time next_edit = t0 + 1s;
    frames_until(t0 + 30s, [&](Time now) {
        if (now >= next_edit) {
            app->settings_changed = true;
            next_edit += 1s;
        }
    });
    // The first change is taken at the next check (up to half a second
    // later), and the limit is met at a check too.
    ASSERT_EQ(writes->size(), 2u) << "not only after the last change";
    EXPECT_GE(seconds(writes->at(0) - (t0 + 1s)), 10.0);
    EXPECT_LE(seconds(writes->at(0) - (t0 + 1s)), 11.1);
    EXPECT_GE(seconds(writes->at(1) - writes->at(0)), 10.0);
    EXPECT_LE(seconds(writes->at(1) - writes->at(0)), 12.1);
    // The last edit is saved once the editing stops.
    frames_until(t0 + 33s);
    EXPECT_EQ(writes->size(), 3u);
}

TEST_F(Saves, AKnobDraggedWithPausesIsSavedOnceItIsLetGo) {
    // A slow drag: a small move every 2 s for 8 s, each followed by a pause
    // longer than the settings' pause, the knob held throughout.
    app->control_held = true;
    const Time start = t0 + 1s;
    Time next_move = start;
    Time last_move = start;
    frames_until(start + 8s, [&](Time now) {
        if (now >= next_move && now < start + 7s) {
            app->settings_changed = true;
            last_move = now;
            next_move += 2s;
        }
    });
    EXPECT_TRUE(writes->empty()) << "no save at the pauses of a drag";
    EXPECT_TRUE(app->settings_last_change);
    // Let go: one save, at the first look after the release (the last move
    // was more than the pause ago).
    app->control_held = false;
    const Time release = clock->at;
    EXPECT_LE(*next_save_due(*app), release + SAVE_CHECK_EVERY + 1ms)
        << "the frame after the release saves";
    frames_until(release + 3s);
    ASSERT_EQ(writes->size(), 1u);
    EXPECT_LE(seconds(writes->front() - release), 0.55);
    EXPECT_GT(writes->front(), last_move);

    // A drag held past the 10 s limit still saves at the limit.
    writes->clear();
    app->control_held = true;
    const Time again = clock->at;
    next_move = again;
    frames_until(again + 12s, [&](Time now) {
        if (now >= next_move) {
            app->settings_changed = true;
            next_move += 2s;
        }
    });
    ASSERT_EQ(writes->size(), 1u);
    EXPECT_GE(seconds(writes->front() - again), 10.0);
    EXPECT_LE(seconds(writes->front() - again), 10.6);
    app->control_held = false;
}

TEST_F(Saves, WithNoInputAtAllThePendingSavesStillHappenOnTime) {
    frames_until(t0 + 2s);
    EXPECT_EQ(idle_window().size(), 1u) << "an idle window with nothing pending sleeps";

    // A settings change and a tab edit in the frame of one click, then no
    // input at all: the window wakes for each due save and then sleeps.
    const Time change = clock->at;
    app->settings_changed = true;
    model().new_tab("Mix");
    model().rows_changed(1);
    const auto frames = idle_window();
    ASSERT_EQ(writes->size(), 1u);
    const double after = seconds(writes->front() - change);
    EXPECT_GE(after, 1.5);
    EXPECT_LE(after, 2.02);
    for (const auto& tab : model().tabs) EXPECT_FALSE(tab.unsaved);
    EXPECT_LE(frames.size(), 5u) << "a few frames, each at a due time";
    EXPECT_LT(frames.back(), change + 2100ms) << "then it sleeps";
    EXPECT_FALSE(next_save_due(*app));

    // Steady editing with one frame per edit and none between: saved at
    // the 10 s limit.
    writes->clear();
    clock->at += 1s;
    const Time first = clock->at;
    for (int i = 0; i < 12; ++i) {
        app->settings_changed = true;
        save_when_due(*app);
        clock->at += 1s;
    }
    ASSERT_EQ(writes->size(), 1u);
    EXPECT_GE(seconds(writes->front() - first), 10.0);
    EXPECT_LE(seconds(writes->front() - first), 10.6);
}

TEST_F(Saves, AnEditedMidiPartIsSavedOnTimeWithNoInputAtAll) {
    namespace kp = kestruneplayer::parts;
    std::vector<Time> saved;
    app->parts->run = [this, &saved](kp::Job job) {
        if (std::holds_alternative<kp::SaveJob>(job)) saved.push_back(clock->at);
        app->parts->done_sender.send(kp::run_job(std::move(job)));
    };
    app->settings.stems.folder = (dir.path() / "Stems").string();
    const std::filesystem::path file = dir.path() / "Song.flac";
    std::ofstream(file) << "audio";
    app->player.current_track = add_track(file, "Song");
    // The track's parts are loaded (none yet); a new one is saved at once.
    kp::keep_parts(*app, 0.016f);
    kp::keep_parts(*app, 0.016f);
    ASSERT_TRUE(kp::new_empty_part(*app));
    idle_window();
    ASSERT_EQ(saved.size(), 1u);
    clock->at += 5s;
    EXPECT_EQ(idle_window().size(), 1u) << "nothing pending: it sleeps";
    saved.clear();

    // One edit in the frame of one click, then no input: a frame comes for
    // the save 1.5 s later, and the window sleeps again.
    const Time edit = clock->at;
    kp::set_part_notes(*app, 0, std::vector<ks_core::midi::PartNote>{{1.0, 1.5, 0, 60, 100}});
    const auto frames = idle_window();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_GE(seconds(saved.front() - edit), 1.5);
    EXPECT_LE(seconds(saved.front() - edit), 1.6);
    EXPECT_LT(frames.back(), edit + 1600ms) << "then it sleeps";
    EXPECT_FALSE(next_save_due(*app));
}

TEST_F(Saves, TheSessionIsSavedEveryFiveSecondsWhilePlayingAndNeverWhilePaused) {
    auto& model = this->model();
    const auto saved = [&] { return model.last_session_save; };
    frames_until(t0 + 1s);
    const Time before = saved();
    model.player.playing = false;
    frames_until(t0 + 20s);
    EXPECT_EQ(saved(), before) << "paused: nothing is sent";
    EXPECT_FALSE(next_save_due(*app));

    model.player.playing = true;
    frames_until(t0 + 20s + 32ms);
    const Time first = saved();
    EXPECT_GT(first, t0 + 20s);
    const auto due = next_save_due(*app);
    ASSERT_TRUE(due);
    EXPECT_EQ(*due, first + 5s + 1ns);
    clock->at = first + 5s;
    save_when_due(*app);
    EXPECT_EQ(saved(), first) << "not at 5 s";
    clock->at = *due;
    save_when_due(*app);
    EXPECT_EQ(saved(), *due) << "just after";
}

TEST_F(Saves, TenTabChangesWithinHalfASecondGiveOneRewrite) {
    model().new_tab("Mix");
    model().rows_changed(1);
    frames_until(t0 + 1s);
    ASSERT_FALSE(model().tabs[1].unsaved);
    // A change long after the last rewrite goes at once; then ten changes
    // in the next 450 ms go together.
    model().rows_changed(1);
    frames_until(clock->at + 16ms);
    const Time start = model().last_rows_flush;
    ASSERT_EQ(start, clock->at);
    int frame = 0;
    int changes = 0;
    int rewrites = 0;
    Time last = start;
    frames_until(start + 2s, [&](Time) {
        if (++frame <= 28 && frame % 3 == 1) ++changes, model().rows_changed(1);
        if (model().last_rows_flush != last) ++rewrites, last = model().last_rows_flush;
    });
    ASSERT_EQ(changes, 10);
    EXPECT_EQ(rewrites, 1);
    EXPECT_FALSE(model().tabs[1].unsaved);
}

TEST_F(Saves, EachFailedWriteOfTheWriterBecomesANotice) {
    app->settings_writer = kestruneplayer::settings_save::start_writer(
        [](const ks_core::settings::Settings&,
           const std::filesystem::path&) -> std::expected<void, ks_core::settings::SettingsError> {
            return std::unexpected(ks_core::settings::SettingsError(
                ks_core::settings::SettingsError::Kind::Write, "disk full"));
        });
    for (int n = 1; n <= 2; ++n) {
        kestruneplayer::save_settings(*app);
        ASSERT_TRUE(ks_test::wait_until([&] {
            clock->at += 600ms;
            save_when_due(*app);
            return app->toast_list.size() == static_cast<std::size_t>(n);
        }));
    }
    EXPECT_EQ(toasts(),
              (std::vector<std::string>(
                  2, "error: Could not save the settings: could not write settings: disk full")));
    app->settings_writer.close();
}

// The settings written to their real file, through a disk that is full
// until the test frees it.
struct FullDisk : Saves {
    bool full = true;
    int tries = 0;
    static constexpr const char* NO_SPACE = "No space left on device";

    FullDisk() {
        app->settings_save_fn = [this](const ks_core::settings::Settings& s, const std::filesystem::path& path)
            -> std::expected<void, ks_core::settings::SettingsError> {
            ++tries;
            if (full)
                return std::unexpected(
                    ks_core::settings::SettingsError(ks_core::settings::SettingsError::Kind::Write, NO_SPACE));
            return ks_core::settings::save(s, path);
        };
    }
    std::string theme_on_disk() const {
        return ks_core::settings::load(app->dirs.settings_file()).settings.ui.theme;
    }
    // A change of the theme, saved (and failed) as the pump saves it.
    void change_and_fail() {
        frames_until(clock->at + 1s);
        app->settings.ui.theme = "Nord";
        app->settings_changed = true;
        frames_until(clock->at + 3s);
        ASSERT_EQ(tries, 1);
        ASSERT_EQ(toasts(), (std::vector<std::string>{
                                "error: Could not save the settings: could not write settings: No space left on device"}));
    }
};

TEST_F(FullDisk, AFailedSaveStaysDueAndIsTriedAgainUntilItGoesThrough) {
    change_and_fail();
    const auto due = next_save_due(*app);
    ASSERT_TRUE(due) << "the failed save stays due: an idle window wakes for its retry";
    EXPECT_GE(*due, clock->at + 7s);
    EXPECT_LE(*due, clock->at + 10s + 500ms);
    // Retried every 10 s while the disk stays full, without a notice each time.
    frames_until(clock->at + 21s);
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(toasts().size(), 1u);
    // Space is freed: the next retry writes the change.
    full = false;
    frames_until(clock->at + 11s);
    EXPECT_EQ(tries, 4);
    EXPECT_EQ(theme_on_disk(), "Nord");
    EXPECT_FALSE(next_save_due(*app)) << "nothing is left to save";
    frames_until(clock->at + 30s);
    EXPECT_EQ(tries, 4);
    EXPECT_EQ(toasts().size(), 1u);
}

TEST_F(FullDisk, TheExitTriesAFailedSaveOnceMoreAndSaysSoWhenItStillFails) {
    change_and_fail();
    kestruneplayer::on_exit(*app);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(app->exit_warnings,
              (std::vector<std::string>{"The last changes to the settings could not be saved: could not write "
                                        "settings: No space left on device"}));
}

TEST_F(FullDisk, SpaceFreedBeforeTheExitLetsTheExitWriteTheChange) {
    change_and_fail();
    full = false;
    kestruneplayer::on_exit(*app);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(theme_on_disk(), "Nord");
    EXPECT_TRUE(app->exit_warnings.empty());
}

}  // namespace
