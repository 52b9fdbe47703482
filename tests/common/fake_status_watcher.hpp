#pragma once
// A stand-in for the desktop's notification area on the test's session bus:
// it owns org.kde.StatusNotifierWatcher and records the items registered
// with it.

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ks_test {

class FakeStatusWatcher {
  public:
    // `when_let`: a registration is answered only once let_answer() is
    // called (a notification area slow to answer).
    enum class Answers { at_once, when_let };

    explicit FakeStatusWatcher(Answers answers = Answers::at_once)
        : held_(answers == Answers::when_let) {
        connection_ = sdbus::createSessionBusConnection("org.kde.StatusNotifierWatcher");
        object_ = sdbus::createObject(*connection_, "/StatusNotifierWatcher");
        constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
        object_->registerMethod("RegisterStatusNotifierItem")
            .onInterface(WATCHER)
            .implementedAs([this](const std::string& service) {
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !held_; });
                    items_.push_back(service);
                }
                changed_.notify_all();
            });
        object_->registerMethod("RegisterStatusNotifierHost").onInterface(WATCHER).implementedAs(
            [](const std::string&) {});
        object_->registerProperty("RegisteredStatusNotifierItems").onInterface(WATCHER).withGetter([this] {
            std::lock_guard lock(mutex_);
            return items_;
        });
        object_->registerProperty("IsStatusNotifierHostRegistered").onInterface(WATCHER).withGetter(
            [] { return true; });
        object_->registerProperty("ProtocolVersion").onInterface(WATCHER).withGetter([] { return 0; });
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~FakeStatusWatcher() {
        let_answer();
        connection_->leaveEventLoop();
        object_.reset();
    }
    FakeStatusWatcher(const FakeStatusWatcher&) = delete;
    FakeStatusWatcher& operator=(const FakeStatusWatcher&) = delete;

    // Registrations waiting are answered, and those to come at once.
    void let_answer() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Registrations to come wait for let_answer().
    void hold_answers() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }

    // The services registered so far, once there are at least `n` (or after
    // a long wait).
    std::vector<std::string> registered(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return items_.size() >= n; });
        return items_;
    }

  private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> items_;
    bool held_ = false;
};

}  // namespace ks_test
