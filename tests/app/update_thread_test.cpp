// The update worker on its own thread: a command sent from the UI side
// reaches the check, the status it publishes comes back through the slot
// with a repaint request each time, and the thread ends once the handle's
// channel is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "app/update/handle.hpp"

namespace upd = kestruneplayer::update;

TEST(UpdateWorker, CommandsReachTheThreadAndItEndsWhenClosed) {
    std::mutex mutex;
    std::condition_variable repainted;
    int repaints = 0;
    ks_core::settings::UpdateSettings settings;
    settings.check = false;
    settings.source = "";
    auto handle = upd::start_update_worker(settings, "/nonexistent/kestruneplayer", [&] {
        std::lock_guard lock(mutex);
        ++repaints;
        repainted.notify_all();
    });
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(handle->program, "/nonexistent/kestruneplayer");
    EXPECT_EQ(handle->status(), upd::UpdateStatus(upd::NotChecked{}));
    handle->send(upd::CheckNow{});
    // The check fails at once for want of a source: Checking, then Failed,
    // each published with a repaint.
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(repainted.wait_for(lock, std::chrono::seconds(60), [&] { return repaints >= 2; }));
    }
    const upd::UpdateStatus status = handle->status();
    ASSERT_TRUE(std::holds_alternative<upd::Failed>(status));
    EXPECT_EQ(std::get<upd::Failed>(status).error.english(),
              "there's no update source: type one under Update source.");
    EXPECT_TRUE(handle->worker.close_within(std::chrono::seconds(60)));
}
