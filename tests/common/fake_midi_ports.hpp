#pragma once
// A MIDI port layer the test scripts: the ports it lists, the ones that
// refuse to open or to send, the bytes sent to each output, messages
// played into an open input as its driver would, and open inputs the
// system cuts off.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "control/midi/port_layer.hpp"

namespace ks_test {

using ks_control::midi::InputCallback;
using ks_control::midi::InputConnection;
using ks_control::midi::OutputConnection;
using ks_control::midi::PortInfo;

class FakeMidiPorts final : public ks_control::midi::PortLayer {
  public:
    std::mutex m;
    std::vector<PortInfo> ins, outs;
    std::set<std::string> refuse;
    std::map<std::string, InputCallback> callbacks;  // open inputs
    std::map<std::string, int> opens;
    std::map<std::string, std::vector<std::vector<std::uint8_t>>> sent;
    std::set<std::string> fail_send;
    std::set<std::string> open_outs;
    // Whether listing the inputs reaches the system (false: a server that
    // went away).
    bool answered = true;
    // The cut-off mark of each input's latest connection.
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> in_cut;

    std::vector<PortInfo> inputs() override {
        std::lock_guard l(m);
        return ins;
    }
    bool inputs_answered() const override {
        std::lock_guard l(const_cast<std::mutex&>(m));
        return answered;
    }
    std::vector<PortInfo> outputs() override {
        std::lock_guard l(m);
        return outs;
    }
    struct In final : InputConnection {
        FakeMidiPorts* layer;
        std::string name;
        std::shared_ptr<std::atomic<bool>> cut;
        ~In() override {
            std::lock_guard l(layer->m);
            if (layer->in_cut[name] == cut) layer->callbacks.erase(name);
        }
        bool lost() const override { return cut->load(); }
    };
    std::expected<std::unique_ptr<InputConnection>, std::string> open_input(
        const PortInfo& p, InputCallback cb) override {
        std::lock_guard l(m);
        ++opens["in:" + p.name];
        if (refuse.contains(p.name)) return std::unexpected(std::string("busy"));
        callbacks[p.name] = std::move(cb);
        auto c = std::make_unique<In>();
        c->layer = this;
        c->name = p.name;
        c->cut = std::make_shared<std::atomic<bool>>(false);
        in_cut[p.name] = c->cut;
        return std::unique_ptr<InputConnection>(std::move(c));
    }
    struct Out final : OutputConnection {
        FakeMidiPorts* layer;
        std::string name;
        ~Out() override {
            std::lock_guard l(layer->m);
            layer->open_outs.erase(name);
        }
        std::expected<void, std::string> send(std::span<const std::uint8_t> b) override {
            std::lock_guard l(layer->m);
            if (layer->fail_send.contains(name)) return std::unexpected(std::string("refused"));
            layer->sent[name].emplace_back(b.begin(), b.end());
            return {};
        }
    };
    std::expected<std::unique_ptr<OutputConnection>, std::string> open_output(
        const PortInfo& p) override {
        std::lock_guard l(m);
        ++opens["out:" + p.name];
        if (refuse.contains(p.name)) return std::unexpected(std::string("busy"));
        open_outs.insert(p.name);
        auto c = std::make_unique<Out>();
        c->layer = this;
        c->name = p.name;
        return std::unique_ptr<OutputConnection>(std::move(c));
    }
    // Plays bytes into an open input as its driver would.
    bool play(const std::string& port, std::uint64_t stamp, std::vector<std::uint8_t> bytes) {
        InputCallback cb;
        {
            std::lock_guard l(m);
            auto it = callbacks.find(port);
            if (it == callbacks.end()) return false;
            cb = it->second;
        }
        cb(stamp, bytes);
        return true;
    }
    // The system lets go of the open input `port`: nothing arrives on it
    // any more, and its connection says it is lost.
    void cut_input(const std::string& port) {
        std::lock_guard l(m);
        callbacks.erase(port);
        if (auto it = in_cut.find(port); it != in_cut.end()) it->second->store(true);
    }
    bool is_open(const std::string& port) {
        std::lock_guard l(m);
        return callbacks.contains(port);
    }
    int open_count(const std::string& key) {
        std::lock_guard l(m);
        return opens[key];
    }
};

}  // namespace ks_test
