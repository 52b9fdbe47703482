#pragma once
// A block source for output tests: every pair plays a constant of its own
// (pair k: left `base + k`, right `-(base + k)`) or fails on a chosen call.

#include "engine/output/callback.hpp"

#include <vector>

namespace ks_engine::output::test {

class ConstSource final : public BlockSource {
  public:
    explicit ConstSource(std::array<float, 14> values) : values_(values) {
        planes_.resize(14 * MAX_BLOCK_FRAMES);
    }
    // Pair k: left values[2k], right values[2k+1].
    static std::unique_ptr<ConstSource> pairs(float base) {
        std::array<float, 14> v{};
        for (std::size_t k = 0; k < 7; ++k) {
            v[2 * k] = base * static_cast<float>(k + 1);
            v[2 * k + 1] = -base * static_cast<float>(k + 1);
        }
        return std::make_unique<ConstSource>(v);
    }
    std::expected<render::OutputView, render::RenderError> render(
        std::size_t frames) noexcept override {
        ++calls;
        block_sizes.push_back(frames);
        if (fail_on_call && calls == *fail_on_call)
            return std::unexpected(render::RenderError::NotFinite);
        for (std::size_t k = 0; k < 14; ++k)
            for (std::size_t f = 0; f < frames; ++f) planes_[k * frames + f] = values_[k];
        return render::OutputView{planes_.data(), frames, silent};
    }
    std::uint64_t extra_latency_frames() const noexcept override { return latency_frames; }
    // The blocks are handed over as a resting mix's.
    bool silent = false;
    std::size_t calls = 0;
    std::vector<std::size_t> block_sizes;
    std::optional<std::size_t> fail_on_call;
    // What the graph adds after the limiter, as an effect chain would.
    std::uint64_t latency_frames = 0;

  private:
    std::array<float, 14> values_;
    std::vector<float> planes_;
};

}  // namespace ks_engine::output::test
