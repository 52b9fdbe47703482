#include "common/test_paths.hpp"

namespace ks_test {

std::filesystem::path binary_dir() {
    return KS_TEST_BINARY_DIR;
}

}  // namespace ks_test
