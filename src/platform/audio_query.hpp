#pragma once
// bounded_query of audio_host.hpp.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/threads/thread_set.hpp"

namespace ks_platform::audio {

template <typename T>
std::optional<T> bounded_query(std::function<T()> query, std::chrono::milliseconds limit) {
    struct Box {
        std::mutex lock;
        std::condition_variable done;
        std::optional<T> answer;
        bool finished = false;
    };
    auto box = std::make_shared<Box>();
    // The helper is this call's; one that has not answered in time goes to
    // the program's threads left running, holding the box it answers into.
    threads::ThreadSet helper;
    const auto started = helper.spawn("ks-audio-query", [box, query = std::move(query)] {
        std::optional<T> answer;
        try {
            answer.emplace(query());
        } catch (...) {
        }
        std::lock_guard guard(box->lock);
        box->answer = std::move(answer);
        box->finished = true;
        box->done.notify_all();
    });
    if (!started) return std::nullopt;  // no thread: no answer
    std::optional<T> answer;
    bool finished = false;
    {
        std::unique_lock guard(box->lock);
        finished = box->done.wait_for(guard, limit, [&] { return box->finished; });
        answer = std::move(box->answer);
    }
    // A helper that answered has only its return left.
    if (finished)
        helper.join();
    else
        helper.close_within(std::chrono::milliseconds(0));
    return answer;
}

}  // namespace ks_platform::audio
