#pragma once
// A log of the test's own in a temp folder, with warnings let through (or
// whatever filter the test names, "debug" say).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/logging.hpp"

namespace ks_test {

class CapturedLog {
  public:
    explicit CapturedLog(const char* filter = "warn") {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("ks_log_" + std::to_string(getpid()) + "_" + info->name());
        std::filesystem::remove_all(dir_);
        if (const char* old = std::getenv("KS_LOG")) old_filter_ = old;
        ::setenv("KS_LOG", filter, 1);
        auto guard = ks_core::logging::init(dir_);
        EXPECT_TRUE(guard.has_value());
        if (guard) guard_.emplace(std::move(*guard));
    }
    ~CapturedLog() {
        guard_.reset();
        if (old_filter_) {
            ::setenv("KS_LOG", old_filter_->c_str(), 1);
        } else {
            ::unsetenv("KS_LOG");
        }
        std::filesystem::remove_all(dir_);
    }
    // Everything logged so far (the log is closed to flush it).
    std::string text() {
        guard_.reset();
        return peek();
    }
    // What the log's writer has written so far, the log left open: for a
    // test that waits for a line while the code goes on logging.
    std::string peek() const {
        std::string all;
        std::error_code ec;
        if (!std::filesystem::exists(dir_, ec)) return all;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            std::ifstream in(entry.path());
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

  private:
    std::filesystem::path dir_;
    std::optional<std::string> old_filter_;
    std::optional<ks_core::logging::LogGuard> guard_;
};

}  // namespace ks_test
