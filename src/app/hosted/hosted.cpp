#include "app/hosted/hosted.hpp"

#include <mutex>
#include <system_error>

#include "app/plughost_file/plughost_file.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "devices/plugin_instance.hpp"
#include "plugins/bridge/remote.hpp"
#include "plugins/editor.hpp"
#include "plugins/instance.hpp"

namespace kestruneplayer::hosted {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::hosted">();
}

using ks_plugins::bridge::RemotePlugin;
namespace rep = ks_plugins::bridge::rep;

// The program's own devices open like plugins once their opener is in.
void install_own_devices() {
    static std::once_flag once;
    std::call_once(once, [] { ks_devices::install_own_device_opener(); });
}

}  // namespace

Hosted::Hosted() = default;
Hosted::Hosted(std::unique_ptr<ks_plugins::Instance> instance) : instance_(std::move(instance)) {}
Hosted::Hosted(std::unique_ptr<RemotePlugin> remote) : remote_(std::move(remote)) {}
Hosted::~Hosted() {
    // An editor is closed before its plugin goes (a hosted one on its own end).
    if (instance_ && instance_->editor_open()) instance_->close_editor();
}
Hosted::Hosted(Hosted&&) noexcept = default;
Hosted& Hosted::operator=(Hosted&& other) noexcept {
    if (this != &other) {
        if (instance_ && instance_->editor_open()) instance_->close_editor();
        instance_ = std::move(other.instance_);
        remote_ = std::move(other.remote_);
        host_check_ = std::move(other.host_check_);
        state_asked_at_ = other.state_asked_at_;
    }
    return *this;
}

bool Hosted::is_device() const noexcept {
    return instance_ && instance_->info().ref.format == ks_plugins::PluginFormat::Native;
}

std::string Hosted::name() const {
    if (instance_) return instance_->name();
    if (remote_) return remote_->name();
    return {};
}

void Hosted::tick(Clock::time_point now) {
    if (instance_) {
        instance_->tick();
        return;
    }
    if (!remote_ || remote_->dead()) return;
    remote_->watchdog(now);
    if (remote_->dead()) return;
    if (!state_asked_at_ || now - *state_asked_at_ >= STATE_COPY_EVERY) {
        state_asked_at_ = now;
        auto status = remote_->request(ks_plugins::bridge::req::GetStatus{});
        if (status)
            if (auto* s = std::get_if<rep::Status>(&*status); s && s->changed) remote_->refresh_state();
    }
}

bool Hosted::any_running() const {
    if (instance_) return instance_->backend().running();
    if (remote_) return remote_->processor_alive();
    return false;
}

bool Hosted::crashed() const { return remote_ && remote_->dead(); }

std::expected<void, std::string> Hosted::restart() {
    if (!remote_) return {};
    state_asked_at_.reset();
    // The copy is started only while its bytes are the build's.
    if (host_check_)
        if (auto host = host_check_(); !host) return std::unexpected(host.error());
    return remote_->restart();
}

std::expected<void, std::string> Hosted::set_rate(double rate) {
    if (instance_) {
        if (auto set = instance_->set_rate(rate); !set) return std::unexpected(set.error().display());
        return {};
    }
    if (remote_) return remote_->set_rate(rate);
    return {};
}

std::unique_ptr<ks_plugins::Processor> Hosted::make_processor() {
    if (instance_) return instance_->make_processor();
    if (remote_) return remote_->make_processor();
    return nullptr;
}

std::vector<std::pair<uint32_t, float>> Hosted::take_param_changes() {
    if (instance_) return instance_->take_param_changes();
    if (!remote_ || remote_->dead()) return {};
    auto r = remote_->request(ks_plugins::bridge::req::TakeParamChanges{});
    if (r)
        if (auto* changes = std::get_if<rep::ParamChanges>(&*r)) return std::move(changes->changes);
    return {};
}

std::string Hosted::param_name(uint32_t number) {
    if (instance_) return instance_->param_name(number);
    if (remote_) return remote_->param_name(number);
    return {};
}

bool Hosted::state_changed() {
    if (instance_) return instance_->state_changed();
    if (!remote_ || remote_->dead()) return false;
    auto r = remote_->request(ks_plugins::bridge::req::GetStatus{});
    if (!r) return false;
    auto* status = std::get_if<rep::Status>(&*r);
    return status != nullptr && status->changed;
}

std::expected<std::vector<uint8_t>, std::string> Hosted::save_state() {
    if (instance_) return instance_->save_state();
    // The host's state, or the last good copy when it cannot give one; a
    // dead host without one gives nothing, so no saved state is replaced by
    // an empty one.
    if (remote_) {
        auto state = remote_->state();
        if (remote_->dead() && state.empty())
            return std::unexpected(ks_core::text::tr("the plugin has crashed"));
        return state;
    }
    return std::unexpected(std::string("no plugin"));
}

std::expected<void, std::string> Hosted::load_state(std::span<const uint8_t> blob) {
    if (instance_) {
        if (auto loaded = instance_->load_state(blob); !loaded)
            return std::unexpected(loaded.error().display());
        return {};
    }
    if (remote_) return remote_->set_state(blob);
    return {};
}

bool Hosted::has_editor() const {
    if (instance_) return instance_->backend().has_editor();
    if (remote_) return remote_->has_editor();
    return false;
}

bool Hosted::editor_open() const {
    if (instance_) return instance_->editor_open();
    if (remote_) return remote_->editor_open();
    return false;
}

std::expected<void, std::string> Hosted::open_editor() {
    if (instance_) {
        auto opened = instance_->open_editor(0);
        if (!opened) return std::unexpected(opened.error().display());
        return {};
    }
    if (remote_) {
        auto opened = remote_->editor(0, 0);
        if (!opened) return std::unexpected(opened.error());
        return {};
    }
    return {};
}

void Hosted::close_editor() {
    if (instance_) {
        if (instance_->editor_open()) instance_->close_editor();
        return;
    }
    if (remote_ && remote_->editor_open() && !remote_->dead()) {
        (void)remote_->request(ks_plugins::bridge::req::CloseEditor{});
        remote_->poll_events();
    }
}

HostPathSource host_path_source(plughost_file::HostFile& file) {
    return [&file]() -> std::expected<std::filesystem::path, std::string> {
        return file.checked_host_path();
    };
}

std::string no_host_notice() {
    return ks_core::text::tr(
        "The plugin host (kestruneplayer-plughost) couldn't be set up, so plugins run inside the "
        "app for now.");
}

std::expected<Hosted, std::string> open_plugin(const OpenRequest& request,
                                               const HostPathSource& host_path,
                                               const std::function<void(std::string)>& notice) {
    install_own_devices();
    const bool device = request.ref.format == ks_plugins::PluginFormat::Native;
    if (request.own_process && !device) {
        auto host = host_path ? host_path()
                              : std::expected<std::filesystem::path, std::string>(
                                    std::unexpected(plughost_file::no_host_text()));
        if (host) {
            auto remote = RemotePlugin::make(*host, request.ref, request.sample_rate, request.instrument);
            if (!remote) return std::unexpected(remote.error());
            if (auto launched = (*remote)->launch(); !launched)
                return std::unexpected(launched.error());
            Hosted hosted(std::move(*remote));
            hosted.set_host_check(host_path);
            return hosted;
        }
        log().warn("{}", host.error());
        if (notice) notice(no_host_notice());
    }
    auto instance = ks_plugins::open_in_process(request.ref, request.sample_rate, request.instrument);
    if (!instance) return std::unexpected(instance.error().display());
    return Hosted(std::move(*instance));
}

}  // namespace kestruneplayer::hosted
