#include "app/tagging/tag_writer.hpp"

#include <utility>

#include "app/app/app.hpp"
#include "app/workers/take_waiting.hpp"
#include "library/tagging/mark_changes.hpp"
#include "library/tags/marks.hpp"

namespace kestruneplayer::tagging {

namespace fs = std::filesystem;
using ks_library::tagging::FilesInUse;
using ks_library::tagging::TagRoutines;

namespace {

std::pair<ks_core::Sender<TagJob>, ks_core::Receiver<TagJob>> closed_queue() {
    auto [sender, receiver] = ks_core::make_channel<TagJob>();
    sender.reset();
    return {std::move(sender), std::move(receiver)};
}

}  // namespace

TagWriter::TagWriter() {
    auto [sender, receiver] = ks_core::make_channel<TagResult>();
    results_ = std::move(receiver);
    jobs_ = closed_queue().first;
}

TagWriter& TagWriter::operator=(TagWriter&& other) noexcept {
    if (this != &other) {
        close();
        jobs_ = std::move(other.jobs_);
        results_ = std::move(other.results_);
        files_ = std::move(other.files_);
        published_ = std::move(other.published_);
        held_ = std::move(other.held_);
        waiting_ = std::move(other.waiting_);
        worker_ = std::move(other.worker_);
    }
    return *this;
}

std::expected<TagWriter, std::system_error> TagWriter::start(
    std::function<void()> repaint, std::unique_ptr<TagRoutines> routines) {
    if (!routines) routines = std::make_unique<ks_library::tagging::FileTagRoutines>();
    TagWriter writer;
    auto [job_sender, job_receiver] = ks_core::make_channel<TagJob>();
    auto [result_sender, result_receiver] = ks_core::make_channel<TagResult>();
    // The body is copied into the thread's function: what it owns is shared.
    struct Parts {
        ks_core::Receiver<TagJob> jobs;
        ks_core::Sender<TagResult> results;
        std::unique_ptr<TagRoutines> routines;
    };
    auto parts = std::make_shared<Parts>(
        Parts{std::move(job_receiver), std::move(result_sender), std::move(routines)});
    std::shared_ptr<const FilesInUse> files = writer.files_;
    std::shared_ptr<ks_library::tagging::HeldBack> held = writer.held_;
    auto spawned = ks_core::Worker<int>::spawn(
        "ks-tags", "kestruneplayer::tagging",
        [parts, files, held, repaint = std::move(repaint)](ks_core::Receiver<int>&,
                                                           ks_core::StopToken) {
            ks_library::tagging::run_tag_writer(parts->jobs, std::move(parts->results), files,
                                                repaint, *parts->routines,
                                                std::chrono::seconds(2), held);
        });
    if (!spawned) return std::unexpected(spawned.error());
    writer.worker_ = std::move(*spawned);
    writer.jobs_ = std::move(job_sender);
    writer.results_ = std::move(result_receiver);
    return writer;
}

bool TagWriter::read_waiting() {
    if (!held_) return false;
    std::set<std::int64_t> now = held_->copy();
    if (now == waiting_) return false;
    waiting_ = std::move(now);
    return true;
}

void TagWriter::close() {
    jobs_.reset();
    worker_.close();
}

std::set<fs::path> files_in_use_now(const App& app) {
    std::set<fs::path> files;
    if (!app.playlists) return files;
    for (const auto& row : {app.playlists->current, app.playlists->queued})
        if (row)
            if (const ks_library::Track* track = app.track_map.get(row->track_id))
                files.insert(track->path);
    return files;
}

std::size_t take_tag_results(App& app) {
    TagWriter& writer = app.tag_writer;
    writer.files_in_use()->publish(files_in_use_now(app), writer.published());
    writer.read_waiting();
    const std::vector<TagResult> results = take_waiting(writer.results());
    if (results.empty() || !app.library_db) return 0;
    for (const TagResult& r : results)
        if (auto notice = ks_library::tagging::apply_tag_result(r, *app.library_db, app.track_map))
            push_error_toast(app, std::move(*notice));
    if (app.playlists) app.playlists->drop_all_views();
    return results.size();
}

}  // namespace kestruneplayer::tagging

namespace kestruneplayer::marks {

void set_rating(App& app, std::span<const std::int64_t> ids, std::optional<std::uint8_t> rating) {
    if (!app.library_db) return;
    if (ks_library::tagging::set_rating(app.track_map, *app.library_db, app.tag_writer.jobs(), ids,
                                        rating) &&
        app.playlists)
        app.playlists->drop_all_views();
}

void set_intensity(App& app, std::span<const std::int64_t> ids,
                   std::optional<std::int8_t> intensity) {
    if (!app.library_db) return;
    if (ks_library::tagging::set_intensity(app.track_map, *app.library_db, app.tag_writer.jobs(),
                                           ids, intensity) &&
        app.playlists)
        app.playlists->drop_all_views();
}

void queue_write(App& app, std::int64_t track, bool force) {
    const ks_library::Track* t = app.track_map.get(track);
    if (!t) return;
    const bool has_tempo_map = app.tempo_ranges.contains(track);
    if (auto job = ks_library::tagging::analysis_job(*t, has_tempo_map, force, app.settings.tags))
        app.tag_writer.jobs().send(std::move(*job));
}

void apply_intensity_levels(App& app) {
    const auto& levels = app.settings.tags.intensities;
    ks_library::marks::set_intensity_levels(std::span(levels));
    if (app.playlists) app.playlists->drop_all_views();
}

}  // namespace kestruneplayer::marks
