/*
 * Puts a hosted plugin behind the interface the DJ effect units work with. The opener turns a
 * unit's choice into an open request and, when the plugin opens, wraps the result in an adapter
 * that owns it. Most calls go straight through to the owned plugin. The adapter's own work is to
 * choose how a knob's value travels and, in the regular tick, to compare the plugin's condition
 * with that of the tick before, so that a crash or a silent host is reported when it begins and
 * not again while it lasts.
 */
#include "app/hosted/unit_effect.hpp"

#include <utility>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "plugins/bridge/remote.hpp"
#include "plugins/instance.hpp"

namespace kestruneplayer::hosted {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::hosted">();
}

class HostedEffect final : public dj::UnitEffect {
  public:
    // The name is read from the member, since the parameter has been moved from by then; hosted_
    // must therefore stay declared before name_. Being a copy taken at opening, it does not depend
    // on asking the plugin again when a crash is reported.
    HostedEffect(Hosted hosted, std::function<void(std::string)> notice,
                 std::function<Clock::time_point()> clock)
        : hosted_(std::move(hosted)), notice_(std::move(notice)), clock_(std::move(clock)),
          name_(hosted_.name()) {}

    std::string name() const override { return name_; }
    bool is_device() const override { return hosted_.is_device(); }
    bool own_process() const override { return hosted_.own_process(); }
    void tick() override {
        // The upkeep comes first, so the conditions read below are those it has just brought up to
        // date.
        hosted_.tick(clock_());
        // Told once per crash; the unit passes its input through meanwhile.
        const bool crashed = hosted_.crashed();
        if (crashed && !told_crash_) {
            // This only picks the wording: a host ended by the watchdog is told apart from a
            // plugin that crashed by itself. The log gets the English text, the notice the
            // translated one, with the name put in front outside the translated text.
            const bool hung = hosted_.ended_hung();
            log().warn("{}: {}", name_,
                       hung ? "the plugin host stopped answering and was ended"
                            : "the plugin has crashed");
            if (notice_)
                notice_(name_ + ": " +
                        ks_core::text::tr(hung ? "the plugin host stopped answering and was ended"
                                               : "the plugin has crashed"));
        }
        // The flag follows the condition instead of only being set: crashed over three ticks gives
        // one message, and a tick without a crash makes the next one count as new.
        told_crash_ = crashed;
        const bool silent = hosted_.not_answering();
        // A silent host goes to the log alone, without a notice, because it may still answer
        // again.
        if (silent && !told_silent_) log().warn("{}: the plugin host is not answering", name_);
        told_silent_ = silent;
    }
    bool any_running() const override { return hosted_.any_running(); }
    std::expected<void, std::string> set_rate(std::uint32_t rate) override {
        return hosted_.set_rate(static_cast<double>(rate));
    }
    std::unique_ptr<ks_plugins::Processor> make_processor() override {
        return hosted_.make_processor();
    }
    std::vector<std::pair<std::uint32_t, float>> take_param_changes() override {
        return hosted_.take_param_changes();
    }
    std::string param_name(std::uint32_t index) override { return hosted_.param_name(index); }
    // A mapped knob: in the app the instance takes the value; in the plug-in
    // host it goes over as an automated change. The value in a host is its
    // copy of what was set or reported, refreshed a few times a second.
    void set_param(std::uint32_t index, float value) override {
        if (hosted_.own_process())
            hosted_.set_param_automated(index, value);
        else
            hosted_.set_param(index, value);
    }
    float param_value(std::uint32_t index) override { return hosted_.param_value(index); }
    std::vector<std::pair<std::uint32_t, std::string>> params() override { return hosted_.params(); }
    std::string param_text(std::uint32_t index) override { return hosted_.param_text(index); }
    bool state_changed() override { return hosted_.state_changed(); }
    std::expected<std::vector<std::uint8_t>, std::string> save_state() override {
        return hosted_.save_state();
    }
    std::expected<std::vector<std::uint8_t>, std::string> kept_state() override {
        return hosted_.kept_state();
    }
    std::expected<void, std::string> load_state(std::span<const std::uint8_t> blob) override {
        return hosted_.load_state(blob);
    }
    bool crashed() const override { return hosted_.crashed(); }
    bool not_answering() const override { return hosted_.not_answering(); }
    bool ended_hung() const override { return hosted_.ended_hung(); }
    std::expected<void, std::string> restart() override {
        auto restarted = hosted_.restart();
        // A new host that crashes before the next tick would otherwise look like the crash already
        // told, and nobody would hear of it. When the restart fails the flag stays, so the old
        // crash is not told twice.
        if (restarted) told_crash_ = false;
        return restarted;
    }
    bool has_editor() const override { return hosted_.has_editor(); }
    bool editor_open() const override { return hosted_.editor_open(); }
    std::expected<void, std::string> open_editor(unsigned long owner) override {
        return hosted_.open_editor(owner);
    }
    void close_editor() override { hosted_.close_editor(); }
    // The adapter keeps ownership: the pointer is good only as long as this effect lives.
    Hosted* hosted() override { return &hosted_; }

  private:
    Hosted hosted_;
    std::function<void(std::string)> notice_;
    std::function<Clock::time_point()> clock_;
    std::string name_;
    bool told_crash_ = false;
    bool told_silent_ = false;
};

}  // namespace

ks_plugins::PluginRef unit_plugin_ref(const dj::UnitRef& ref) {
    return saved_plugin_ref(ref.path, ref.format, ref.class_name);
}

dj::UnitOpener unit_opener(HostPathSource host_path, std::function<void(std::string)> notice,
                           std::function<Clock::time_point()> clock) {
    // The opener can be called many times, so it keeps its own callbacks and gives each effect
    // copies of them; moving them out would leave the next effect without a notice or a clock.
    return [host_path = std::move(host_path), notice = std::move(notice), clock = std::move(clock)](
               const dj::UnitRef& unit, std::uint32_t rate)
               -> std::expected<std::unique_ptr<dj::UnitEffect>, std::string> {
        // The fields are filled by position: the false is the instrument flag, so the slot is
        // opened as one that takes effects only, and the unit's wish for its own process comes
        // last.
        OpenRequest request{unit_plugin_ref(unit), static_cast<double>(rate), false, unit.own_process};
        auto opened = open_plugin(request, host_path, notice);
        if (!opened) return std::unexpected(opened.error());
        return std::make_unique<HostedEffect>(std::move(*opened), notice, clock);
    };
}

}  // namespace kestruneplayer::hosted
