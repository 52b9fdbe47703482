#pragma once
// A host without hardware, scripted by tests: devices appear and vanish,
// opens and starts fail on demand, streams raise errors, and the test itself
// calls the data callback of an open stream with buffers of its choosing
// (pump for outputs, pump_input for recording streams).

#include "platform/audio_host.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ks_platform::audio {

class FakeHost final : public Host {
  public:
    explicit FakeHost(std::string api = "fake") : api_(std::move(api)) {}

    // Devices; an id is "<api>:<name>". add_device replaces one of the same id.
    DeviceInfo& add_device(std::string name, std::uint16_t outputs, std::uint32_t rate = 48000,
                           SampleFormat format = SampleFormat::F32);
    // Removes the device and reports DeviceNotAvailable on its open streams.
    // A recording device: `inputs` channels of `format`, no outputs.
    DeviceInfo& add_input_device(std::string name, std::uint16_t inputs, std::uint32_t rate = 48000,
                                 SampleFormat format = SampleFormat::F32);
    void remove_device(std::string_view name);
    void set_default(std::optional<std::string> name);
    void set_default_input(std::optional<std::string> name);
    // The listing fails as a whole.
    void fail_listing(std::optional<HostError> error) { list_error_ = std::move(error); }
    // The next output opens fail with these errors, in order.
    void fail_next_opens(std::vector<HostError> errors);
    // The next start of an output stream fails.
    void fail_next_start(HostError error) { start_errors_.push_back(std::move(error)); }
    // The same for recording streams.
    void fail_next_input_open(HostError error) { input_open_errors_.push_back(std::move(error)); }
    void fail_next_input_start(HostError error) {
        input_start_errors_.push_back(std::move(error));
    }

    // Whether a stream is paused now, and how often it was paused and
    // resumed; the stream changes it from whatever thread pauses it.
    struct Pausing {
        std::atomic<bool> paused{false};
        std::atomic<std::uint32_t> pauses{0};
        std::atomic<std::uint32_t> resumes{0};
    };
    // Every stream's close (open ones too) first calls `hold`, on the thread
    // that closes it: a close that blocks, as a sound server's can. Set it
    // before the close is asked for.
    void hold_closes(std::function<void()> hold) { *close_hold_ = std::move(hold); }

    // Streams refuse to pause once this is cleared (a JACK-like host).
    void allow_pause(bool allowed) { pausable_ = allowed; }

    // Open streams (oldest first) and what was asked of them.
    struct Opened {
        std::string id;
        StreamParams params;
        bool started = false;
        bool alive = true;
        bool input = false;
        std::size_t start_order = 0;  // 1 for the first stream started, 0: not started
        std::shared_ptr<Pausing> pausing = std::make_shared<Pausing>();
    };
    const std::vector<Opened>& opened() const { return opened_; }
    std::size_t live_streams() const;
    // Calls the data callback of the newest started live output stream;
    // false without one or while it is paused.
    bool pump(void* buffer, std::size_t frames, CallbackTimes times = {});
    // Hands `frames` recorded frames to the newest started live input stream;
    // false without one.
    bool pump_input(const void* buffer, std::size_t frames);
    // Raises a stream error on every live stream (outputs and inputs) of
    // `name` (all when empty).
    void raise(ErrorKind kind, std::string_view name = {});

    std::string api() const override { return api_; }
    std::expected<std::vector<DeviceInfo>, HostError> devices() override;
    std::optional<std::string> default_output() override;
    std::expected<std::unique_ptr<Stream>, HostError> open_output(const std::string& id,
                                                                  const StreamParams& params,
                                                                  DataFn data,
                                                                  ErrorFn error) override;
    std::optional<std::string> default_input() override;
    std::expected<std::unique_ptr<Stream>, HostError> open_input(const std::string& id,
                                                                 const StreamParams& params,
                                                                 InputFn data,
                                                                 ErrorFn error) override;

  private:
    struct Live {
        std::size_t index;
        DataFn data;
        InputFn input;
        ErrorFn error;
    };
    class FakeStream;
    std::string api_;
    std::vector<DeviceInfo> devices_;
    std::optional<std::string> default_;
    std::optional<std::string> default_input_;
    std::optional<HostError> list_error_;
    std::deque<HostError> open_errors_;
    std::deque<HostError> start_errors_;
    std::deque<HostError> input_open_errors_;
    std::deque<HostError> input_start_errors_;
    std::vector<Opened> opened_;
    std::size_t starts_ = 0;
    bool pausable_ = true;
    std::shared_ptr<std::function<void()>> close_hold_ = std::make_shared<std::function<void()>>();
    // Guards the opened and live lists: a close may end on another thread.
    mutable std::recursive_mutex live_mutex_;
    std::vector<Live> live_;
};

}  // namespace ks_platform::audio
