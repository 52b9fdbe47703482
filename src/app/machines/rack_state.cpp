#include "app/machines/rack_state.hpp"

#include <algorithm>
#include <utility>

#include "core/logging.hpp"
#include "engine/machines/factory.hpp"
#include "engine/machines/rack.hpp"

namespace kestruneplayer::machines {

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::machines">(); }

// The rack's command ring and return rings, through its handle.
class HandlePort final : public CommandPort {
  public:
    explicit HandlePort(ks_engine::machines::MachinesHandle handle) : handle_(std::move(handle)) {}
    std::expected<void, MachinesCommand> push(MachinesCommand command) override {
        return handle_.push(std::move(command));
    }
    void collect_garbage() override { handle_.collect_garbage(); }
    SharedSample kit_voice(std::size_t kit, std::size_t voice) const override {
        return handle_.kit_voice(kit, voice);
    }

  private:
    ks_engine::machines::MachinesHandle handle_;
};

}  // namespace

RackState::RackState(std::function<void()> repaint) : loader(std::move(repaint)) {}
RackState::~RackState() = default;

std::unique_ptr<RackState> make_program_rack(std::function<void()> repaint) {
    auto state = std::make_unique<RackState>(std::move(repaint));
    // The one-time tables (factory sounds, wavetable bank) before anything
    // could build them on the audio thread.
    ks_engine::machines::factory::build_tables();
    // The delay rings (4 MB each) go to the rack when a sound first switches
    // its delay on (update_rack).
    ks_engine::machines::RackInputs inputs;
    inputs.delay_rings = false;
    auto machines = ks_engine::machines::Machines::create(inputs);
    state->rack_source = std::move(machines.rack);
    state->shared = std::move(machines.shared);
    state->commands = std::make_unique<HandlePort>(std::move(machines.handle));
    return state;
}

std::string preset_slot_name(std::size_t slot) {
    std::string name(1, static_cast<char>('A' + std::min<std::size_t>(slot / 8, 4)));
    name += static_cast<char>('1' + slot % 8);
    return name;
}

void send_kept_commands(RackContext& ctx) {
    auto& kept = ctx.state.kept_commands;
    if (!ctx.state.commands || kept.empty()) return;
    std::size_t sent = 0;
    for (; sent < kept.size(); ++sent) {
        auto pushed = ctx.state.commands->push(std::move(kept[sent]));
        if (!pushed) {
            kept[sent] = std::move(pushed.error());
            break;
        }
    }
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(sent));
}

void send_once(RackContext& ctx, MachinesCommand command) {
    if (!ctx.state.commands) return;
    auto& kept = ctx.state.kept_commands;
    // Those kept go first, so that a launch and the stop after it keep
    // their order.
    send_kept_commands(ctx);
    if (kept.empty()) {
        auto pushed = ctx.state.commands->push(std::move(command));
        if (pushed) return;
        command = std::move(pushed.error());
    }
    if (kept.size() < KEPT_COMMANDS) {
        kept.push_back(std::move(command));
    } else {
        log().warn("the machines' command queue stays full: a launch, stop or hit is dropped");
    }
}

}  // namespace kestruneplayer::machines
