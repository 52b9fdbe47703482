#pragma once
// The cover worker "ks-cover": one thread that searches the cover of one
// track at a time. The newest request wins: a request that has not started
// yet is replaced by a newer one, and the search in hand is told that its
// answer no longer matters (it stops at its next piece of work and sends
// nothing). Skipping through fifty tracks decodes one picture at a time,
// and only the last track's answer comes back.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "core/channel.hpp"
#include "library/cover/cover_art.hpp"
#include "platform/threads/thread_set.hpp"

namespace ks_library::cover {

struct CoverRequest {
    std::int64_t track = 0;
    std::filesystem::path path;
    // Given the picture's bytes before they are decoded (the desktop's media
    // controls take them as they are); may be empty.
    CoverFound found;
};

class CoverWorker {
  public:
    // One search: sends its answer to `results` (unless `cancelled` says it
    // no longer matters) and asks for a repaint. cover_search by default;
    // tests give their own.
    using Search = std::function<void(const CoverRequest& request,
                                      ks_core::Sender<CoverResult> results,
                                      const std::function<void()>& repaint,
                                      const Cancelled& cancelled)>;

    // Starts "ks-cover"; the system's error when the thread cannot be made.
    static std::expected<CoverWorker, std::system_error> start(ks_core::Sender<CoverResult> results,
                                                               std::function<void()> repaint,
                                                               Search search = {});

    CoverWorker(CoverWorker&&) noexcept;
    CoverWorker& operator=(CoverWorker&&) noexcept;
    CoverWorker(const CoverWorker&) = delete;
    CoverWorker& operator=(const CoverWorker&) = delete;
    // close().
    ~CoverWorker();

    // Asks for a track's cover; never waits.
    void request(CoverRequest request);

    // How long close() waits for the thread.
    static constexpr std::chrono::milliseconds CLOSE_WAIT{2000};

    // Cancels the search in hand, drops a waiting request and waits for the
    // thread to end (a search stops at its next piece of work), at most
    // CLOSE_WAIT.
    void close();

    struct State;

  private:
    CoverWorker();
    std::shared_ptr<State> state_;
    ks_platform::threads::ThreadSet thread_;
};

}  // namespace ks_library::cover
