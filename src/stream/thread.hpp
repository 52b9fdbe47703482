#pragma once
// How every streaming thread starts: named from its start (shortened to the
// 15 bytes Linux keeps, as everywhere in the program: "ks-stream-listener"
// runs as "ks-stream-liste", the full name in the log), a 2 MiB stack, and
// the body's escaping failure kept for whoever joins rather than ending the
// program.

#include <pthread.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ks_stream {

inline constexpr std::size_t THREAD_STACK_BYTES = 2 * 1024 * 1024;

class StreamThread {
  public:
    StreamThread() = default;
    StreamThread(StreamThread&& other) noexcept;
    StreamThread& operator=(StreamThread&& other) noexcept;
    StreamThread(const StreamThread&) = delete;
    StreamThread& operator=(const StreamThread&) = delete;
    // Joins a thread that was neither joined nor released.
    ~StreamThread();

    bool joinable() const { return started_; }
    // Waits for the body; what escaped it, if anything.
    std::optional<std::string> join();
    // Lets the thread end by itself (a look-up that can't be interrupted and
    // holds nothing of its starter's but a channel end).
    void release();

  private:
    friend std::expected<StreamThread, std::string> spawn_thread(std::string name,
                                                                 std::function<void()> body);
    struct Start;
    pthread_t thread_{};
    bool started_ = false;
    std::shared_ptr<std::optional<std::string>> failure_;
};

// Starts `body` on a thread named `name`. When the system can't make the
// thread, nothing of the body runs, what it holds is released, and the
// system's error text comes back.
std::expected<StreamThread, std::string> spawn_thread(std::string name, std::function<void()> body);

}  // namespace ks_stream
