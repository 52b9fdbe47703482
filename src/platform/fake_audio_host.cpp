#include "platform/fake_audio_host.hpp"

#include <algorithm>

namespace ks_platform::audio {

class FakeHost::FakeStream final : public Stream {
  public:
    FakeStream(FakeHost& host, std::size_t index) : host_(host), index_(index) {}
    ~FakeStream() override {
        host_.opened_[index_].alive = false;
        std::erase_if(host_.live_, [&](const Live& l) { return l.index == index_; });
    }
    std::expected<void, HostError> start() override {
        if (!host_.start_errors_.empty()) {
            auto e = host_.start_errors_.front();
            host_.start_errors_.pop_front();
            return std::unexpected(std::move(e));
        }
        host_.opened_[index_].started = true;
        return {};
    }

  private:
    FakeHost& host_;
    std::size_t index_;
};

DeviceInfo& FakeHost::add_device(std::string name, std::uint16_t outputs, std::uint32_t rate,
                                 SampleFormat format) {
    DeviceInfo d;
    d.id = api_ + ":" + name;
    d.name = std::move(name);
    d.outputs = outputs;
    d.default_rate = rate;
    d.format = format;
    d.rates = {RateRange{rate, rate}};
    for (auto& existing : devices_)
        if (existing.id == d.id) return existing = std::move(d);
    devices_.push_back(std::move(d));
    return devices_.back();
}

void FakeHost::remove_device(std::string_view name) {
    const std::string id = api_ + ":" + std::string(name);
    std::erase_if(devices_, [&](const DeviceInfo& d) { return d.id == id; });
    raise(ErrorKind::DeviceNotAvailable, name);
}

void FakeHost::set_default(std::optional<std::string> name) {
    default_ = name ? std::optional<std::string>(api_ + ":" + *name) : std::nullopt;
}

void FakeHost::fail_next_opens(std::vector<HostError> errors) {
    for (auto& e : errors) open_errors_.push_back(std::move(e));
}

std::size_t FakeHost::live_streams() const { return live_.size(); }

bool FakeHost::pump(void* buffer, std::size_t frames, CallbackTimes times) {
    for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
        if (!opened_[it->index].started) continue;
        it->data(buffer, frames, times);
        return true;
    }
    return false;
}

void FakeHost::raise(ErrorKind kind, std::string_view name) {
    const std::string id = api_ + ":" + std::string(name);
    for (auto& l : live_)
        if (name.empty() || opened_[l.index].id == id) l.error(kind);
}

std::expected<std::vector<DeviceInfo>, HostError> FakeHost::devices() {
    if (list_error_) return std::unexpected(*list_error_);
    return devices_;
}

std::optional<std::string> FakeHost::default_output() {
    if (!default_) return std::nullopt;
    for (auto& d : devices_)
        if (d.id == *default_) return d.id;
    return std::nullopt;
}

std::expected<std::unique_ptr<Stream>, HostError> FakeHost::open_output(const std::string& id,
                                                                        const StreamParams& params,
                                                                        DataFn data,
                                                                        ErrorFn error) {
    if (!open_errors_.empty()) {
        auto e = open_errors_.front();
        open_errors_.pop_front();
        return std::unexpected(std::move(e));
    }
    if (std::none_of(devices_.begin(), devices_.end(), [&](auto& d) { return d.id == id; }))
        return std::unexpected(HostError{ErrorKind::DeviceNotAvailable, "no device " + id});
    opened_.push_back(Opened{id, params, false, true});
    const std::size_t index = opened_.size() - 1;
    live_.push_back(Live{index, std::move(data), std::move(error)});
    return std::unique_ptr<Stream>(std::make_unique<FakeStream>(*this, index));
}

}  // namespace ks_platform::audio
