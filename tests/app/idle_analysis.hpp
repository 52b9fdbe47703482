#pragma once
// An analysis worker whose queue is looked at and never run: it is shut down
// at once, so tests can read what the application queued on it.

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <utility>

#include "app/analysis/worker.hpp"
#include "core/channel.hpp"

namespace ks_test::app {

struct IdleAnalysis {
    ks_core::Receiver<kestruneplayer::analysis::AnalysisResult> results;
    std::optional<kestruneplayer::analysis::AnalysisWorker> worker;
};

inline IdleAnalysis idle_analysis() {
    auto [sender, results] = ks_core::make_channel<kestruneplayer::analysis::AnalysisResult>();
    kestruneplayer::analysis::AnalyzeFn never = [](auto&&...) {
        return std::expected<ks_analysis::Analysis, ks_analysis::AnalysisError>(
            std::unexpected(ks_analysis::AnalysisError::cancelled()));
    };
    IdleAnalysis idle{std::move(results), std::nullopt};
    auto worker = kestruneplayer::analysis::AnalysisWorker::start(std::nullopt, std::move(sender), {}, never);
    EXPECT_TRUE(worker) << "the analysis worker did not start";
    if (!worker) return idle;
    worker->jobs().shut_down();
    idle.worker.emplace(std::move(*worker));
    return idle;
}

}  // namespace ks_test::app
