/*
 * Works out the wanted ports from the settings, brings the output thread in line with them, greets
 * the ports that have opened, and then sends the mappings whose bytes changed. It keeps the last
 * port set and the last bytes of each mapping between calls, so an unchanged frame sends nothing.
 */
#include "control/midi_out/update.hpp"

#include "control/midi_out/feedback.hpp"

namespace ks_control::midi_out {

using namespace ks_core::settings;

void Feedback::update(const MidiSettings& settings, FeedbackPorts& ports) {
    std::set<std::string> wanted;
    bool phone = false;
    for (const MidiOutMapping& m : settings.outs) {
        if (m.port == PHONE_PORT) phone = true;
        else wanted.insert(m.port);
    }
    for (const MidiSend& s : settings.sends)
        if (s.on_open && s.port != PHONE_PORT) wanted.insert(s.port);

    // With no wanted ports but a running output thread the update goes on, so that the thread
    // receives the empty set and closes what it holds.
    if (wanted.empty() && !ports.output_running() && !phone) return;
    if (!wanted.empty() && !ports.output_running()) ports.start_output();
    if (wanted != wanted_) {
        if (ports.output_running()) ports.set_ports(wanted);
        wanted_ = wanted;
    }
    if (ports.output_running()) {
        // Greetings go out before the mapping values. Forgetting what was sent to the port makes
        // every enabled mapping on it count as changed below, so a device that was just connected
        // gets the current state.
        for (const std::string& port : ports.take_opened()) {
            for (std::size_t i = 0; i < settings.sends.size(); ++i)
                if (settings.sends[i].on_open && settings.sends[i].port == port) ports.send_message(i);
            for (std::size_t j = 0; j < settings.outs.size(); ++j)
                if (settings.outs[j].port == port) last_sent_.erase(j);
        }
    }
    for (std::size_t j = 0; j < settings.outs.size(); ++j) {
        const MidiOutMapping& m = settings.outs[j];
        if (!m.enabled) continue;
        const auto [v, text] = ports.evaluate(m.source);
        auto bytes = encode_feedback(m, v, text);
        if (!bytes) continue;
        // The key is the mapping's place in settings.outs, so after the list is reordered an entry
        // would be compared with another mapping's bytes unless forget_sent() is called.
        auto it = last_sent_.find(j);
        if (it != last_sent_.end() && it->second == *bytes) continue;
        last_sent_[j] = *bytes;
        ports.send_bytes(m.port, *bytes);
    }
}

}  // namespace ks_control::midi_out
