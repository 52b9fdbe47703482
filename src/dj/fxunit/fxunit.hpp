#pragma once
// A DJ effect unit: one effect processor that the channels feed by their
// send levels (its output mixed into the master bus), or that runs as an
// insert on one channel or on the master bus. Changes of processor and of
// routing wait for a 30 ms fade out and fade in again. Audio thread, but
// for the constructor and prepare.

#include "plugins/processor.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace ks_dj::fxunit {

// Target value of the master bus.
inline constexpr std::uint8_t MASTER = 4;

class FxUnit {
  public:
    static constexpr std::size_t FRAMES = 2048;

    explicit FxUnit(std::uint32_t sample_rate);

    // What prepare hands back for the caller to release off this unit.
    struct Released {
        std::unique_ptr<ks_plugins::Processor> processor;
        std::unique_ptr<ks_plugins::Processor> pending;
    };
    // Rebuilds the unit empty for a new rate, keeping its insert flag and
    // target; returns its processors, never drops them.
    Released prepare(std::uint32_t sample_rate);

    // A processor change waiting (none inside: empty the unit). Returns the
    // change it replaces, if any.
    std::unique_ptr<ks_plugins::Processor> set_pending(
        std::unique_ptr<ks_plugins::Processor> processor) noexcept;

    // The unit's routing step of a sub-block; returns a processor it let go
    // of (for the caller to retire).
    std::unique_ptr<ks_plugins::Processor> route(bool on, bool insert, std::uint8_t target,
                                                 std::size_t frames) noexcept;

    // Running: a processor and a fade or fade target above 0.
    bool running() const noexcept {
        return processor_ != nullptr && (fade_ > 0.0f || fade_target_ > 0.0f);
    }
    bool is_insert() const noexcept { return insert_; }
    std::uint8_t target() const noexcept { return target_; }
    bool has_pending() const noexcept { return pending_.has_value(); }
    bool has_processor() const noexcept { return processor_ != nullptr; }
    float fade() const noexcept { return fade_; }

    // An insert on a block: dry + mix x fade x (wet - dry), a non-finite wet
    // sample counting as 0.
    void run_insert(std::span<float> left, std::span<float> right, float mix,
                    const ks_plugins::Transport& transport) noexcept;

    // A send: adds `level`-smoothed channel audio into the send input.
    std::span<float> send_left() noexcept { return {send_l_.data(), FRAMES}; }
    std::span<float> send_right() noexcept { return {send_r_.data(), FRAMES}; }

    // The send return: processes the send input and adds wet x mix x fade
    // into the bus, leaving out frames with a non-finite side.
    void run_return(std::span<float> left, std::span<float> right, float mix,
                    const ks_plugins::Transport& transport) noexcept;

  private:
    float step_mix(float mix) noexcept;

    std::optional<std::unique_ptr<ks_plugins::Processor>> pending_;
    std::array<float, FRAMES> send_l_{}, send_r_{};
    std::array<float, FRAMES> dry_l_{}, dry_r_{};
    std::unique_ptr<ks_plugins::Processor> processor_;
    std::uint8_t target_ = 0;
    float mix_ = 1.0f;
    float mix_coef_ = 0.0f;
    float fade_ = 0.0f;
    float fade_target_ = 0.0f;
    float fade_step_ = 1.0f;
    bool insert_ = false;
};

}  // namespace ks_dj::fxunit
