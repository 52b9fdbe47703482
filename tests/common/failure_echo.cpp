// Every failure of a test program's run, said again once the run is over:
// a failing test's output can be long (a real program's log, a library's
// complaints), and whoever reads only its end still sees where and why each
// test failed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string>& failures() {
    static std::vector<std::string> seen;
    return seen;
}

// The first lines of a failure's message, enough to say what went wrong.
std::string opening(const char* message) {
    constexpr std::size_t MAX_LINES = 5, MAX_CHARS = 800;
    std::string out;
    std::size_t lines = 1;
    for (const char* c = message; *c != '\0'; ++c) {
        if (out.size() >= MAX_CHARS) return out + " […]";
        if (*c == '\n') {
            if (++lines > MAX_LINES) return out + "\n    […]";
            out += "\n    ";
            continue;
        }
        out += *c;
    }
    return out;
}

class FailureEcho final : public ::testing::EmptyTestEventListener {
  public:
    // The test's name is kept as it starts: the unit test's own lock is
    // held while a result is reported.
    void OnTestStart(const ::testing::TestInfo& test) override {
        test_ = std::string(test.test_suite_name()) + "." + test.name();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { test_ = "outside a test"; }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        std::string line = test_ + " (";
        line += result.file_name() ? result.file_name() : "unknown file";
        line += ":" + std::to_string(result.line_number()) + "): ";
        line += opening(result.message());
        failures().push_back(std::move(line));
    }

  private:
    std::string test_ = "outside a test";
};

void say_failures() {
    if (failures().empty()) return;
    std::fprintf(stderr, "\nWhere this run failed:\n");
    for (const auto& line : failures()) std::fprintf(stderr, "  %s\n", line.c_str());
    std::fflush(stderr);
}

// The list is made before the exit handler is set, so it outlives it.
const bool registered = [] {
    failures();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureEcho);
    std::atexit(say_failures);
    return true;
}();

}  // namespace
