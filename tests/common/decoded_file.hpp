#pragma once
// A whole sound file as the program's decoder reads it: interleaved stereo
// at the file's own rate.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/decode.hpp"

namespace ks_test {

struct DecodedFile {
    std::vector<float> samples;  // left, right, left, right...
    std::uint32_t rate = 0;
};

// A file that cannot be opened is a test failure and gives no samples.
inline DecodedFile decode_whole_file(const std::filesystem::path& path) {
    DecodedFile file;
    auto decoder = ks_core::decode::Decoder::open(path);
    if (!decoder) {
        ADD_FAILURE() << path << ": " << decoder.error().display();
        return file;
    }
    file.rate = decoder->sample_rate();
    while (true) {
        const auto got = decoder->read(file.samples, 65536);
        if (!got || *got == 0) break;
    }
    return file;
}

}  // namespace ks_test
