#pragma once
// An application object without a window or start-up: a library file in a
// temporary folder, the playlist side over it, a clock the test moves, and
// settings written on the calling thread through a recorder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/playlist_ports.hpp"
#include "app/drops/imports.hpp"
#include "app/jobs/jobs.hpp"
#include "app/ports/frame.hpp"
#include "app/pump/imports.hpp"
#include "app/pump/pump.hpp"
#include "common/test_env.hpp"
#include "fake_toolkit.hpp"
#include "common/wait_until.hpp"

namespace ks_test::app {

struct AppWorld {
    ks_test::TempDir dir{"ks-app-world"};
    std::unique_ptr<kestruneplayer::App> app;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    ks_test::FakeToolkit toolkit{clock};
    // The instants at which the settings were written.
    std::shared_ptr<std::vector<std::chrono::steady_clock::time_point>> writes =
        std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();

    AppWorld() {
        std::filesystem::create_directories(dir.path() / "data");
        app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(dir.path()));
        app->clock = clock;
        app->app_folder_writable = true;
        app->settings_save_fn = [clock = clock, writes = writes](const ks_core::settings::Settings&,
                                                                 const std::filesystem::path&)
            -> std::expected<void, ks_core::settings::SettingsError> {
            writes->push_back(clock->at);
            return {};
        };
        auto opened = ks_library::db::Library::open(library_path());
        if (!opened) throw std::runtime_error(opened.error().display());
        app->library_db.emplace(std::move(opened->library));
        // As start-up sets them up: the test's thread is the UI thread, its
        // connection only reads, and the writer stores what it sends.
        app->library_db->keep_to_ui_thread();
        auto writer = ks_library::persist::PersistHandle::spawn(
            library_path(), {}, ks_library::db::Library::Check::Skip, {app->library_writes.outcome_sender(), {}});
        if (!writer) throw std::runtime_error(writer.error().display());
        app->persist_writer = std::move(*writer);
        // The background jobs add outside files.
        app->import_workers.add_files = kestruneplayer::jobs::start_jobs(library_path(), {});
        kestruneplayer::app::make_playlists(*app);
        if (auto failed = app->playlists->load_tabs()) throw std::runtime_error(*failed);
    }

    // Waits for the application's tasks to end, then runs what they handed
    // to the UI thread, as the pump's step does.
    void finish_tasks() {
        ASSERT_TRUE(app->tasks.threads.wait_within(std::chrono::seconds(60)));
        kestruneplayer::app::run_finished_tasks(*app);
    }
    // Waits until the writer has written everything sent, then settles the
    // outcomes as the pump does.
    void settle_writes() {
        if (auto flushed = app->persist_writer.flush(); !flushed) ADD_FAILURE() << flushed.error().display();
        kestruneplayer::app::settle_library_writes(*app);
    }
    // Waits until the background jobs have answered `batches` batches,
    // placing each answer as the pump does.
    void settle_imports(std::size_t batches = 1) {
        std::size_t placed = 0;
        auto& results = app->import_workers.add_files.thread.results();
        const bool done = ks_test::wait_until([&] {
            std::optional<kestruneplayer::jobs::AddFilesResult> r;
            while (results.try_recv(r) == ks_core::RecvStatus::Message) {
                kestruneplayer::drops::apply_import_result(*app, r->target, std::move(r->added), r->not_found);
                ++placed;
                r.reset();
            }
            return placed >= batches;
        });
        if (!done) ADD_FAILURE() << "the background jobs answered " << placed << " of " << batches << " batches";
        // None more than that was queued.
        const auto& pending = *app->import_workers.add_files.pending;
        if (!ks_test::wait_until([&] { return pending.load() == 0; }))
            ADD_FAILURE() << pending.load() << " batches more are still on their way";
        std::optional<kestruneplayer::jobs::AddFilesResult> extra;
        if (results.try_recv(extra) == ks_core::RecvStatus::Message)
            ADD_FAILURE() << "the background jobs answered more than " << batches << " batches";
    }
    // Another connection to the library file, for what a test reads or sets
    // up there (the application's own only reads, on the UI thread).
    ks_library::db::Library other_connection() const {
        auto conn = ks_library::db::open_connection(library_path());
        if (!conn) throw std::runtime_error(conn.error().display());
        auto lib = ks_library::db::Library::from_connection(*conn, ks_library::db::BUSY_TIMEOUT,
                                                            ks_library::db::Library::Check::Skip);
        if (!lib) throw std::runtime_error(lib.error().display());
        return std::move(*lib);
    }

    // A track in the library and in the application's track map, with an
    // analysis when given.
    std::int64_t add_track(const std::filesystem::path& path, const std::string& title,
                           std::optional<ks_library::TrackAnalysis> analysis = std::nullopt) {
        const std::vector<ks_library::db::FileStamp> stamp{{path.string(), 1, 1}};
        auto ids = other_connection().upsert_tracks(stamp);
        if (!ids || ids->size() != 1) throw std::runtime_error("no track id");
        ks_library::Track t;
        t.id = ids->front();
        t.path = path;
        t.meta_state = 1;
        t.meta.title = title;
        t.analysis = std::move(analysis);
        app->track_map.insert(t);
        return t.id;
    }

    // A frame of the pump on the test's clock.
    kestruneplayer::app::Frame frame() { return kestruneplayer::app::Frame(toolkit); }

    std::filesystem::path library_path() const { return dir.path() / "data" / "library.db"; }
    kestruneplayer::playback::Playlists& model() { return *app->playlists; }

    // Empty files with these names in a folder of the temporary folder.
    std::vector<std::filesystem::path> files(const std::string& folder,
                                             const std::vector<std::string>& names) const {
        std::vector<std::filesystem::path> out;
        std::filesystem::create_directories(dir.path() / folder);
        for (const auto& name : names) {
            out.push_back(dir.path() / folder / name);
            std::ofstream(out.back()) << name;
        }
        return out;
    }
    // The tab's rows as "[label]" or the file name of the track ("?" when
    // it is not loaded).
    std::vector<std::string> rows(std::size_t tab) const {
        std::vector<std::string> out;
        for (const auto& e : app->playlists->tabs.at(tab).playlist.entries) {
            if (const auto* label = std::get_if<ks_library::EntryData::Label>(&e.data.value)) {
                out.push_back("[" + label->text + "]");
            } else {
                const auto id = std::get<ks_library::EntryData::LibraryTrack>(e.data.value).track_id;
                const auto* track = app->track_map.get(id);
                out.push_back(track ? track->path.filename().string() : "?");
            }
        }
        return out;
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& t : app->toast_list) out.push_back((t.error ? "error: " : "") + t.text);
        return out;
    }
};

}  // namespace ks_test::app
