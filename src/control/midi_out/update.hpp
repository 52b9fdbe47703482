#pragma once
// The frame's controller feedback: which output ports are wanted, the
// greetings of ports that opened, and every enabled output mapping encoded
// and sent when its bytes changed since it last sent.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/records/midi_settings.hpp"

namespace ks_control::midi_out {

// What the feedback reaches outside itself.
class FeedbackPorts {
  public:
    virtual ~FeedbackPorts() = default;
    // The value (nominally 0..1) and the text a source mirrors now.
    virtual std::pair<double, std::string> evaluate(const ks_core::settings::OutSource& source) = 0;
    // Sends bytes to a port or to the phone remote's device.
    virtual void send_bytes(const std::string& port, const std::vector<std::uint8_t>& bytes) = 0;
    // Sends the named message of this index.
    virtual void send_message(std::size_t index) = 0;
    // The output thread: whether it runs, starting it, the wanted ports, the
    // ports opened since last asked.
    virtual bool output_running() const = 0;
    virtual void start_output() = 0;
    virtual void set_ports(const std::set<std::string>& wanted) = 0;
    virtual std::vector<std::string> take_opened() = 0;
};

class Feedback {
  public:
    void update(const ks_core::settings::MidiSettings& settings, FeedbackPorts& ports);
    // Every mapping sends again on the next frame (after edits of the list).
    void forget_sent() { last_sent_.clear(); }
    const std::set<std::string>& wanted() const { return wanted_; }

  private:
    std::set<std::string> wanted_;
    std::map<std::size_t, std::vector<std::uint8_t>> last_sent_;
};

}  // namespace ks_control::midi_out
