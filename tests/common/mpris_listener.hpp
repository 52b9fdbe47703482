#pragma once
// Listens on the session bus for a media player's Seeked signal, through a
// connection of its own.

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ks_test {

class SeekedListener {
  public:
    explicit SeekedListener(const std::string& name) {
        connection_ = sdbus::createSessionBusConnection();
        proxy_ = sdbus::createProxy(*connection_, name, "/org/mpris/MediaPlayer2");
        proxy_->uponSignal("Seeked")
            .onInterface("org.mpris.MediaPlayer2.Player")
            .call([this](std::int64_t position) {
                std::lock_guard lock(mutex_);
                seen_.push_back(position);
                arrived_.notify_all();
            });
        proxy_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~SeekedListener() {
        connection_->leaveEventLoop();
        proxy_.reset();
    }
    // The positions told so far, once there are at least `n` (or after a
    // long wait).
    std::vector<std::int64_t> seen(std::size_t n) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_.size() >= n; });
        return seen_;
    }

  private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::int64_t> seen_;
};

}  // namespace ks_test
