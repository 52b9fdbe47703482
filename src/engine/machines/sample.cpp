#include "engine/machines/sample.hpp"

#include <cmath>
#include <limits>

#include "core/decode.hpp"
#include "core/text.hpp"

namespace ks_engine::machines::sample {

namespace {

constexpr std::size_t BLOCK = 65536;

std::string too_long() {
    return ks_core::text::tr("longer than {seconds} s", {{"seconds", "120"}});
}

}  // namespace

std::expected<Sample, std::string> load_sample_file(const std::filesystem::path& path) {
    auto decoder = ks_core::decode::Decoder::open(path);
    if (!decoder) return std::unexpected(decoder.error().display());
    Sample s;
    s.rate = decoder->sample_rate();
    // The limit in frames: rate x 120, saturating.
    const double limit_d = static_cast<double>(s.rate) * MAX_SECONDS;
    const std::uint64_t limit = limit_d >= 1.8e19
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : static_cast<std::uint64_t>(std::max(limit_d, 0.0));
    // A file that says it is longer is refused before anything is read.
    const auto declared = decoder->frames();
    if (declared && *declared > limit) return std::unexpected(too_long());
    if (declared) s.samples.reserve(static_cast<std::size_t>(2 * *declared));
    for (;;) {
        const std::size_t before = s.samples.size();
        const auto got = decoder->read(s.samples, BLOCK);
        if (!got) return std::unexpected(got.error().display());
        if (*got == 0 || s.samples.size() == before) break;
        if (s.samples.size() / 2 > limit) return std::unexpected(too_long());
    }
    if (s.samples.empty()) return std::unexpected(ks_core::text::tr("no audio"));
    s.samples.shrink_to_fit();
    return s;
}

}  // namespace ks_engine::machines::sample
