// A test program for the test of how CTest's entries are made
// (scripts/test_entries_test.py): suites that pass, skip and fail, a
// parameter whose value holds characters CMake lists and brackets take for
// their own, and a disabled test.

#include <gtest/gtest.h>

#include <string>

TEST(ProbeGroup, Passes) { SUCCEED(); }
TEST(ProbeGroup, Skips) { GTEST_SKIP() << "skipped on purpose"; }

TEST(ProbeSkipped, First) { GTEST_SKIP() << "skipped on purpose"; }
TEST(ProbeSkipped, Second) { GTEST_SKIP() << "skipped on purpose"; }

TEST(ProbeFailing, Passes) { SUCCEED(); }
TEST(ProbeFailing, Fails) { FAIL() << "fails on purpose"; }

TEST(ProbeSingle, Long) { SUCCEED(); }
TEST(ProbeSingle, Short) { SUCCEED(); }

TEST(ProbeAlone, Only) { SUCCEED(); }

TEST(ProbeDisabled, Runs) { SUCCEED(); }
TEST(ProbeDisabled, DISABLED_Waits) { FAIL() << "a disabled test ran"; }

class ProbeParam : public ::testing::TestWithParam<std::string> {};
TEST_P(ProbeParam, Takes) { EXPECT_FALSE(GetParam().empty()); }
INSTANTIATE_TEST_SUITE_P(Values, ProbeParam,
                         ::testing::Values(std::string("a;b"), std::string("c]==]d[e")));
