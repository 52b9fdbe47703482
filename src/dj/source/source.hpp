#pragma once
// The whole DJ mixer as the audio engine sees it: one engine source that
// applies the UI's commands, runs the master clock, renders the four decks
// through their channel strips and the effect units, and adds the result
// into the engine's master, headphone and deck outputs.

#include "core/clock_in.hpp"
#include "dj/channel/channel.hpp"
#include "dj/clock/clock.hpp"
#include "dj/deck/deck.hpp"
#include "dj/dj_shared.hpp"
#include "dj/fxunit/fxunit.hpp"
#include "engine/engine_source.hpp"
#include "engine/rt/ring.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace ks_dj::source {

using CommandProducer = ks_engine::RingProducer<DjCommand>;
using CommandConsumer = ks_engine::RingConsumer<DjCommand>;

class DjMixerSource final : public ks_engine::EngineSource {
  public:
    static constexpr std::size_t PENDING = 16;

    DjMixerSource(std::shared_ptr<DjShared> shared, deck::Decks decks, CommandConsumer commands,
                  ks_engine::GarbageProducer garbage,
                  const ks_core::clock_in::ClockIn* external_clock = nullptr);

    void prepare(std::uint32_t sample_rate) override;
    void setting(std::uint32_t value) override;
    void render(ks_engine::SourceBlock& block) noexcept override;

    // For tests and the benchmarks.
    deck::Deck& deck(std::size_t d) { return *decks_[d]; }
    channel::ChannelStrip& strip(std::size_t d) { return *strips_[d]; }
    fxunit::FxUnit& unit(std::size_t u) { return units_[u]; }
    const clock::MasterClock& clock() const { return clock_; }
    std::uint64_t frames_rendered() const { return frames_rendered_; }
    std::uint32_t sample_rate() const { return rate_; }
    std::size_t pending_count() const { return pending_count_; }
    // The transport of the last sub-block.
    const ks_plugins::Transport& transport() const { return transport_; }

  private:
    void take_commands() noexcept;
    void apply(DjCommand& command) noexcept;
    void retire(std::unique_ptr<ks_plugins::Processor> processor) noexcept;
    void retire(ks_engine::Garbage item) noexcept;
    void retry_pending() noexcept;
    void render_sub_block(ks_engine::SourceBlock& block, std::size_t offset, std::size_t n,
                          std::uint64_t start_ns, double ns_per_frame) noexcept;

    clock::MasterClock clock_;
    std::array<ks_engine::Garbage, PENDING> pending_;
    std::size_t pending_count_ = 0;
    deck::Decks decks_;
    std::array<std::unique_ptr<channel::ChannelStrip>, DECKS> strips_;
    std::array<fxunit::FxUnit, UNITS> units_;
    std::array<std::array<float, deck::BLOCK>, DECKS> deck_left_{};
    std::array<std::array<float, deck::BLOCK>, DECKS> deck_right_{};
    std::shared_ptr<DjShared> shared_;
    CommandConsumer commands_;
    ks_engine::GarbageProducer garbage_;
    std::array<float, deck::BLOCK> bus_left_{};
    std::array<float, deck::BLOCK> bus_right_{};
    std::array<float, DECKS * UNITS> send_level_{};
    float send_coef_ = 0.0f;
    float master_gain_ = 1.0f;
    float master_coef_ = 0.0f;
    std::uint64_t frames_rendered_ = 0;
    std::array<std::uint8_t, DECKS> own_output_{};
    std::uint32_t rate_ = 0;
    ks_plugins::Transport transport_{};
};

}  // namespace ks_dj::source
