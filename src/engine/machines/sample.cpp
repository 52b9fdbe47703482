#include "engine/machines/sample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "core/decode.hpp"
#include "core/text.hpp"

namespace ks_engine::machines::sample {

namespace {

constexpr std::size_t BLOCK = 65536;

std::string too_long(std::uint64_t seconds) {
    return ks_core::text::tr("longer than {seconds} s", {{"seconds", std::to_string(seconds)}});
}

std::expected<Sample, std::string> load(ks_core::decode::Decoder& decoder) {
    Sample s;
    s.rate = decoder.sample_rate();
    // The limit in frames: rate x 120, saturating, at a rate of at most
    // LIMIT_RATE.
    const std::uint32_t limit_rate = std::min(s.rate, LIMIT_RATE);
    const double limit_d = static_cast<double>(limit_rate) * MAX_SECONDS;
    const std::uint64_t limit = limit_d >= 1.8e19
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : static_cast<std::uint64_t>(std::max(limit_d, 0.0));
    const std::uint64_t seconds =
        s.rate > LIMIT_RATE ? limit / s.rate : static_cast<std::uint64_t>(MAX_SECONDS);
    // A file that says it is longer is refused before anything is read.
    const auto declared = decoder.frames();
    if (declared && *declared > limit) return std::unexpected(too_long(seconds));
    if (declared) s.samples.reserve(static_cast<std::size_t>(2 * *declared));
    for (;;) {
        const std::size_t before = s.samples.size();
        const auto got = decoder.read(s.samples, BLOCK);
        if (!got) return std::unexpected(got.error().display());
        if (*got == 0 || s.samples.size() == before) break;
        if (s.samples.size() / 2 > limit) return std::unexpected(too_long(seconds));
    }
    if (s.samples.empty()) return std::unexpected(ks_core::text::tr("no audio"));
    s.samples.shrink_to_fit();
    return s;
}

}  // namespace

std::expected<Sample, std::string> load_sample_file(const std::filesystem::path& path) {
    auto decoder = ks_core::decode::Decoder::open(path);
    if (!decoder) return std::unexpected(decoder.error().display());
    // A failed allocation ends the load with its reason like any other
    // failure, so that whoever waits for it hears of it.
    try {
        return load(*decoder);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ks_core::text::tr("not enough memory"));
    } catch (const std::length_error&) {
        return std::unexpected(ks_core::text::tr("not enough memory"));
    }
}

}  // namespace ks_engine::machines::sample
