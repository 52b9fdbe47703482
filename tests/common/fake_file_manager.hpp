#pragma once
// A stand-in for the desktop's file manager on the test's session bus: it
// owns org.freedesktop.FileManager1 and records the items of each ShowItems
// call.

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ks_test {

class FakeFileManager {
  public:
    FakeFileManager() {
        connection_ = sdbus::createSessionBusConnection("org.freedesktop.FileManager1");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/FileManager1");
        object_->registerMethod("ShowItems")
            .onInterface("org.freedesktop.FileManager1")
            .implementedAs([this](const std::vector<std::string>& uris, const std::string&) {
                {
                    std::lock_guard lock(mutex_);
                    calls_.push_back(uris);
                }
                called_.notify_all();
            });
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~FakeFileManager() {
        connection_->leaveEventLoop();
        object_.reset();
    }
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    // The items of every call so far, once there are at least `n` calls (or
    // after a long wait).
    std::vector<std::vector<std::string>> calls(std::size_t n) {
        std::unique_lock lock(mutex_);
        called_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= n; });
        return calls_;
    }

  private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::mutex mutex_;
    std::condition_variable called_;
    std::vector<std::vector<std::string>> calls_;
};

}  // namespace ks_test
