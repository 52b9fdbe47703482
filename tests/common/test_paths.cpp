#include "common/test_paths.hpp"

namespace ks_test {

std::filesystem::path binary_dir() {
    return KS_TEST_BINARY_DIR;
}

std::filesystem::path source_dir() {
    return KS_TEST_SOURCE_DIR;
}

}  // namespace ks_test
