// The test programs' main. A run whose every test was skipped (no sound
// server here, a feature this machine lacks) ends with 77, which CTest takes
// for "skipped" (SKIP_RETURN_CODE), also for a suite run as one entry.

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.test_to_run_count() > 0 &&
        unit.skipped_test_count() == unit.test_to_run_count())
        return 77;
    return result;
}
