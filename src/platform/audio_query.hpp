#pragma once
// bounded_query of audio_host.hpp.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
    try {
        std::thread([box, query = std::move(query)] {
            std::optional<T> answer;
            try {
                answer.emplace(query());
            } catch (...) {
            }
            std::lock_guard guard(box->lock);
            box->answer = std::move(answer);
            box->finished = true;
            box->done.notify_all();
        }).detach();
    } catch (...) {
        return std::nullopt;  // no thread: no answer
    }
    std::unique_lock guard(box->lock);
    box->done.wait_for(guard, limit, [&] { return box->finished; });
    return std::move(box->answer);
}

}  // namespace ks_platform::audio
