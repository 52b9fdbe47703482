#pragma once
// Helpers of the plugin host's tests: the controls of the test plugins
// (reached through the same loaded library the host uses), sine blocks and
// their level.

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/processor.hpp"

namespace ks_test {

// The kstest_* controls of a test plugin. Keeps the library loaded, so its
// settings survive the host's own loading and unloading.
class TestPlugin {
  public:
    explicit TestPlugin(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ != nullptr) call<void (*)()>("kstest_reset")();
    }
    ~TestPlugin() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    TestPlugin(const TestPlugin&) = delete;
    TestPlugin& operator=(const TestPlugin&) = delete;

    bool ok() const { return handle_ != nullptr; }
    void set(const char* key, int value) {
        call<void (*)(const char*, int)>("kstest_set")(key, value);
    }
    int get(const char* key) { return call<int (*)(const char*)>("kstest_get")(key); }
    void set_text(const char* key, const char* value) {
        call<void (*)(const char*, const char*)>("kstest_set_text")(key, value);
    }
    std::string log() { return call<const char* (*)()>("kstest_log")(); }
    template <typename F>
    F call(const char* name) {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }

  private:
    void* handle_;
};

inline std::vector<float> sine(std::size_t frames, double freq, double rate, float amplitude,
                               std::size_t start = 0) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] =
            amplitude *
            static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(start + i) / rate));
    return out;
}

inline double rms(const std::vector<float>& x, std::size_t from = 0) {
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return x.size() > from ? std::sqrt(sum / static_cast<double>(x.size() - from)) : 0.0;
}

inline bool all_finite(const std::vector<float>& x) {
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

// The strongest frequency of a block, by counting rising zero crossings.
inline double zero_crossing_freq(const std::vector<float>& x, double rate) {
    int crossings = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

inline ks_plugins::Transport transport(double rate = 48000.0) {
    ks_plugins::Transport t;
    t.sample_rate = rate;
    return t;
}

}  // namespace ks_test
