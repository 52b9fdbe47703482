/*
 * Turns the characters a frame could not draw into glyphs in the atlas without holding up the UI
 * thread. After a frame, the missing characters become a request for a worker thread, which
 * rasterises them and asks for a repaint. A job queued on the context then collects the finished
 * batches and adds them between frames, when the atlas may change. If the thread cannot take a
 * request, the batch is made on the calling thread and follows the same path into the atlas.
 */
#include "app/ui/theme/glyph_loader.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/glyph_raster.hpp"
#include "app/workers/take_waiting.hpp"
#include "app/workers/worker_thread.hpp"
#include "core/logging.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui::theme {

namespace {

constexpr const char* GLYPHS_LOG = "kestruneplayer::glyphs";
// How long the program's exit waits for a request in hand.
constexpr std::chrono::milliseconds EXIT_WAIT{500};

}  // namespace

// What the loader and the jobs it leaves with the context share: a job the
// context runs at a frame's start may come after the loader is gone.
struct GlyphLoader::Shared {
    WorkerThread<GlyphRequest, GlyphBatch> worker;
    bool started = false;
    // Requests whose batch has not yet been handed to the atlas, so batches sitting in `ready`
    // still count.
    std::size_t in_flight = 0;
    std::vector<GlyphBatch> ready;
    // Keeps at most one polling job queued on the context, however many frames pass while a
    // request is out.
    bool poll_queued = false;

    void collect() {
        for (GlyphBatch& batch : take_waiting(worker.results())) ready.push_back(std::move(batch));
    }

    // Between frames: adds the glyphs that came back.
    void add_ready(ks_platform::gui::Context& ctx) {
        collect();
        for (const GlyphBatch& batch : ready) {
            add_glyphs(ctx, batch);
            if (in_flight > 0) --in_flight;
        }
        ready.clear();
    }

    bool start(ks_platform::gui::Context& ctx) {
        // Only the first call tries to create the thread; after a failure, later calls return
        // false and the caller rasterises instead.
        if (started) return worker.running();
        started = true;
        auto made = WorkerThread<GlyphRequest, GlyphBatch>::start(
            "ks-glyphs", GLYPHS_LOG,
            [wake = ctx.repaint_callback()](
                ks_core::Receiver<GlyphRequest>& jobs, ks_core::Sender<GlyphBatch>& results,
                const std::shared_ptr<std::atomic<bool>>&, ks_core::StopToken stop) {
                std::optional<GlyphRequest> job;
                while (!stop.stop_requested() && jobs.recv(job) == ks_core::RecvStatus::Message) {
                    results.send(rasterise_glyphs(*job));
                    job.reset();
                    // Comes after the send, so the frame it asks for can find the batch in the
                    // results.
                    wake();
                }
            });
        if (!made) {
            ks_core::logging::module<"kestruneplayer::glyphs">().warn(
                "the glyph loader could not start ({}): glyphs are rasterised on the UI thread",
                made.error().what());
            return false;
        }
        worker = std::move(*made);
        return true;
    }
};

GlyphLoader::GlyphLoader() : shared_(std::make_shared<Shared>()) {}

GlyphLoader::~GlyphLoader() {
    close_within(EXIT_WAIT);
}

void GlyphLoader::close_within(std::chrono::milliseconds limit) {
    if (shared_->worker.running()) shared_->worker.close_within(limit);
}

void GlyphLoader::after_frame(ks_platform::gui::Context& ctx) {
    Shared& s = *shared_;
    std::vector<char32_t> missing = ctx.take_missing_glyphs();
    if (!missing.empty()) {
        GlyphRequest request = glyph_request(ctx, std::move(missing));
        if (s.start(ctx) && s.worker.send(request)) {
            ++s.in_flight;
        } else {
            // Without the thread the glyphs are made here, once.
            s.ready.push_back(rasterise_glyphs(request));
            // Counted like a sent request, so the job below is queued and add_ready's decrement
            // balances.
            ++s.in_flight;
        }
    }
    if (s.in_flight == 0 || s.poll_queued) return;
    s.poll_queued = true;
    ctx.run_between_frames([shared = shared_, &ctx] {
        // Cleared first so the next after_frame can queue another poll if batches are still out.
        shared->poll_queued = false;
        shared->add_ready(ctx);
    });
}

std::size_t GlyphLoader::waiting() const {
    return shared_->in_flight;
}

// Gathers batches without adding them: with 3 in flight and 1 ready, it receives 2 more, and the
// queued job still does the adding.
bool GlyphLoader::wait_for_glyphs(std::chrono::milliseconds limit) {
    Shared& s = *shared_;
    const auto until = std::chrono::steady_clock::now() + limit;
    s.collect();
    while (s.ready.size() < s.in_flight) {
        // Rounds down, so less than a millisecond left counts as time run out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::optional<GlyphBatch> batch;
        const ks_core::RecvStatus got = s.worker.results().recv_for(batch, left);
        if (got == ks_core::RecvStatus::Closed) return false;  // the thread has ended
        if (got == ks_core::RecvStatus::Message) s.ready.push_back(std::move(*batch));
    }
    return true;
}

}  // namespace kestruneplayer::ui::theme
