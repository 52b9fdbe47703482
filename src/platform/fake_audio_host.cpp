/*
 * Plays an audio host in memory, with the test in the role of the hardware. Opening a stream adds
 * a lasting record to opened_ and an entry with its callbacks to live_; the two are tied by the
 * record's index, and closing removes just the live_ entry. The test drives callbacks through
 * pump, pump_input and raise, which search live_ under live_mutex_. Scripted errors wait in queues
 * and are used up one per open or start.
 */
#include "platform/fake_audio_host.hpp"

#include <algorithm>

namespace ks_platform::audio {

// Refers to its record by index, since opened_ may move its elements as it grows. The host is held
// by reference and must outlive its streams.
class FakeHost::FakeStream final : public Stream {
  public:
    // Reads opened_[index], so the record must be added first. Whether the stream can pause is
    // settled here: a later allow_pause affects only streams opened after it, and recording
    // streams never pause.
    FakeStream(FakeHost& host, std::size_t index)
        : host_(host), index_(index), pausing_(host.opened_[index].pausing),
          pausable_(host.pausable_ && !host.opened_[index].input), close_hold_(host.close_hold_) {}
    ~FakeStream() override {
        // Called before the lock is taken, so a close that blocks here leaves the test free to
        // open and pump other streams. Until it returns, this stream still counts as live. The
        // function is shared with the host, so a hold set after opening applies too.
        if (*close_hold_) (*close_hold_)();
        // A close given up by its owner ends on a thread of its own, beside
        // the streams the test opens and pumps.
        const std::lock_guard lock(host_.live_mutex_);
        host_.opened_[index_].alive = false;
        std::erase_if(host_.live_, [&](const Live& l) { return l.index == index_; });
    }
    std::expected<void, HostError> start() override {
        auto& errors =
            host_.opened_[index_].input ? host_.input_start_errors_ : host_.start_errors_;
        // A failed start uses up one error and leaves the stream unstarted; with one error queued,
        // the second try succeeds.
        if (!errors.empty()) {
            auto e = errors.front();
            errors.pop_front();
            return std::unexpected(std::move(e));
        }
        host_.opened_[index_].started = true;
        // Outputs and inputs share this count, so the order can be compared between them.
        host_.opened_[index_].start_order = ++host_.starts_;
        return {};
    }
    bool can_pause() const override { return pausable_; }
    // Any thread: touches only the stream's own record.
    std::expected<void, HostError> pause() override {
        if (!pausable_) return Stream::pause();
        // The exchange returns the previous state, so only real changes are counted: pause, pause,
        // resume gives one pause and one resume.
        if (!pausing_->paused.exchange(true)) pausing_->pauses.fetch_add(1);
        return {};
    }
    std::expected<void, HostError> resume() override {
        if (pausing_->paused.exchange(false)) pausing_->resumes.fetch_add(1);
        return {};
    }

  private:
    FakeHost& host_;
    std::size_t index_;
    std::shared_ptr<Pausing> pausing_;
    bool pausable_;
    std::shared_ptr<std::function<void()>> close_hold_;
};

// The returned reference lets the test adjust the device further. It leads into devices_, so use
// it before the next device is added or removed.
DeviceInfo& FakeHost::add_device(std::string name, std::uint16_t outputs, std::uint32_t rate,
                                 SampleFormat format) {
    DeviceInfo d;
    d.id = api_ + ":" + name;
    d.name = std::move(name);
    d.outputs = outputs;
    d.default_rate = rate;
    d.format = format;
    // Lowest and highest are the same, so the device offers exactly one rate.
    d.rates = {RateRange{rate, rate}};
    for (auto& existing : devices_)
        if (existing.id == d.id) return existing = std::move(d);
    devices_.push_back(std::move(d));
    return devices_.back();
}

DeviceInfo& FakeHost::add_input_device(std::string name, std::uint16_t inputs, std::uint32_t rate,
                                       SampleFormat format) {
    // `format` applies to the recording side alone. The whole record is replaced, so a playback
    // device of the same name loses its outputs.
    DeviceInfo& d = add_device(std::move(name), 0, rate);
    d.inputs = inputs;
    d.input_format = format;
    return d;
}

void FakeHost::remove_device(std::string_view name) {
    const std::string id = api_ + ":" + std::string(name);
    std::erase_if(devices_, [&](const DeviceInfo& d) { return d.id == id; });
    // The device leaves the list before the error goes out, so a callback that lists devices no
    // longer finds it. The streams stay live until their owners close them.
    raise(ErrorKind::DeviceNotAvailable, name);
}

// The name isn't checked here. default_output looks it up at each call, so a default may be set
// before its device exists.
void FakeHost::set_default(std::optional<std::string> name) {
    default_ = name ? std::optional<std::string>(api_ + ":" + *name) : std::nullopt;
}

void FakeHost::set_default_input(std::optional<std::string> name) {
    default_input_ = name ? std::optional<std::string>(api_ + ":" + *name) : std::nullopt;
}

void FakeHost::fail_next_opens(std::vector<HostError> errors) {
    for (auto& e : errors) open_errors_.push_back(std::move(e));
}

std::size_t FakeHost::live_streams() const {
    const std::lock_guard lock(live_mutex_);
    return live_.size();
}

bool FakeHost::pump(void* buffer, std::size_t frames, CallbackTimes times) {
    const std::lock_guard lock(live_mutex_);
    // Searches from the newest stream back. If the newest started output is paused, the answer is
    // false and older ones aren't tried: with A and B started and B paused, A gets no call. The
    // callback runs under the lock, so a close on another thread waits for it to finish.
    for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
        if (!opened_[it->index].started || opened_[it->index].input) continue;
        if (opened_[it->index].pausing->paused.load()) return false;
        it->data(buffer, frames, times);
        return true;
    }
    return false;
}

bool FakeHost::pump_input(const void* buffer, std::size_t frames) {
    const std::lock_guard lock(live_mutex_);
    for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
        if (!opened_[it->index].started || !opened_[it->index].input) continue;
        it->input(buffer, frames);
        return true;
    }
    return false;
}

void FakeHost::raise(ErrorKind kind, std::string_view name) {
    const std::string id = api_ + ":" + std::string(name);
    const std::lock_guard lock(live_mutex_);
    // The callbacks run while live_ is being walked, and the recursive lock lets the same thread
    // back in, so a callback must not open or close a stream directly.
    for (auto& l : live_)
        if (name.empty() || opened_[l.index].id == id) l.error(kind);
}

std::expected<std::vector<DeviceInfo>, HostError> FakeHost::devices() {
    // Unlike the queued errors, this one stays in force until fail_listing is given nullopt.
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
    // Comes before the device check, so a scripted error is used up even when the id is unknown.
    if (!open_errors_.empty()) {
        auto e = open_errors_.front();
        open_errors_.pop_front();
        return std::unexpected(std::move(e));
    }
    if (std::none_of(devices_.begin(), devices_.end(), [&](auto& d) { return d.id == id; }))
        return std::unexpected(HostError{ErrorKind::DeviceNotAvailable, "no device " + id});
    const std::lock_guard lock(live_mutex_);
    // The record goes in before the stream is built, because the constructor reads it. Records are
    // never erased, so the index stays valid.
    opened_.push_back(Opened{id, params, false, true, false, 0, std::make_shared<Pausing>()});
    const std::size_t index = opened_.size() - 1;
    live_.push_back(Live{index, std::move(data), nullptr, std::move(error)});
    return std::unique_ptr<Stream>(std::make_unique<FakeStream>(*this, index));
}

std::optional<std::string> FakeHost::default_input() {
    if (!default_input_) return std::nullopt;
    for (auto& d : devices_)
        if (d.id == *default_input_ && d.inputs > 0) return d.id;
    return std::nullopt;
}

std::expected<std::unique_ptr<Stream>, HostError> FakeHost::open_input(const std::string& id,
                                                                       const StreamParams& params,
                                                                       InputFn data,
                                                                       ErrorFn error) {
    if (!input_open_errors_.empty()) {
        auto e = input_open_errors_.front();
        input_open_errors_.pop_front();
        return std::unexpected(std::move(e));
    }
    auto device = std::find_if(devices_.begin(), devices_.end(), [&](auto& d) { return d.id == id; });
    if (device == devices_.end())
        return std::unexpected(HostError{ErrorKind::DeviceNotAvailable, "no device " + id});
    // A device with 2 inputs accepts 1 or 2 channels and refuses 3. The separate test for 0 inputs
    // also refuses a playback device when 0 channels are asked for.
    if (device->inputs == 0 || params.channels > device->inputs)
        return std::unexpected(
            HostError{ErrorKind::InvalidArgument, "too many input channels on " + id});
    const std::lock_guard lock(live_mutex_);
    opened_.push_back(Opened{id, params, false, true, true, 0, std::make_shared<Pausing>()});
    const std::size_t index = opened_.size() - 1;
    // The playback callback stays null here; pump never reaches it because it skips records marked
    // as input.
    live_.push_back(Live{index, nullptr, std::move(data), std::move(error)});
    return std::unique_ptr<Stream>(std::make_unique<FakeStream>(*this, index));
}

}  // namespace ks_platform::audio
