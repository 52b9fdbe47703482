/*
 * Decodes audio files for the machines and reduces them to what is played or drawn. A wavetable
 * file is checked, decoded, read a second time for its declared frame size, mixed to mono and cut
 * into cycles. Failures travel back as text, which load_notice can put into a sentence with the
 * file's name.
 */
#include "app/machines/assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/text.hpp"
#include "engine/machines/wavetable.hpp"

namespace kestruneplayer::machines {

namespace sample = ks_engine::machines::sample;

namespace {

// Owns a descriptor and closes it on whichever return is taken. It must not be copied, as both
// copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads exactly `size` bytes at `offset`; false at the end or on an error.
bool read_at(int fd, std::uint64_t offset, void* into, std::size_t size) {
    auto* out = static_cast<char*>(into);
    std::size_t have = 0;
    while (have < size) {
        // pread may deliver fewer bytes than asked, so the loop continues from what it has. An
        // interrupted call is repeated, while 0 means the file ended too early.
        const ssize_t n = ::pread(fd, out + have, size - have, static_cast<off_t>(offset + have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

// Assembling by bytes works for any host byte order and alignment. The casts come before the
// shifts so that a high top byte does not reach an int's sign bit.
std::uint32_t le32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

std::optional<std::string> refuse_audio_file(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows links, so a link is judged by what it points to.
    if (::stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return ks_core::text::tr("it is a folder");
    if (!S_ISREG(st.st_mode)) return ks_core::text::tr("it is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > MAX_AUDIO_FILE_BYTES)
        return ks_core::text::tr("it is larger than {size}", {{"size", "1 GB"}});
    return std::nullopt;
}

std::expected<sample::Sample, std::string> read_audio_file(const std::filesystem::path& path) {
    if (auto why = refuse_audio_file(path)) return std::unexpected(std::move(*why));
    return sample::load_sample_file(path);
}

std::vector<float> sample_overview(const sample::Sample& s) {
    std::vector<float> out(OVERVIEW_POINTS, 0.0f);
    const std::size_t w = s.frames();
    if (w == 0) return out;
    for (std::size_t k = 0; k < OVERVIEW_POINTS; ++k) {
        // With 400 frames, bucket 1 covers frames 2 to 4. With 80 frames, buckets 0 and 1 both
        // cover frame 0, because the end is kept at least one past the start.
        const std::size_t a = w * k / OVERVIEW_POINTS;
        const std::size_t b = std::min(std::max(w * (k + 1) / OVERVIEW_POINTS, a + 1), w);
        float peak = 0.0f;
        for (std::size_t f = a; f < b; ++f)
            for (std::size_t c = 0; c < 2; ++c) {
                // The samples are interleaved in pairs, so frame f sits at 2f and 2f + 1.
                const float v = std::fabs(s.samples[2 * f + c]);
                if (v > peak) peak = v;  // NaN compares false
            }
        out[k] = std::min(peak, 1.0f);
    }
    return out;
}

std::optional<std::uint32_t> declared_frame_size(const std::filesystem::path& path) {
    // Non-blocking, so that a pipe put in the file's place is not waited on.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    // Asks about the opened descriptor rather than the path, so the answer holds for the very file
    // that is read below.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    std::uint8_t head[12];
    if (!read_at(f.fd, 0, head, sizeof head)) return std::nullopt;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    // The first chunk follows the 12 bytes of RIFF id, length and WAVE id.
    std::uint64_t at = 12;
    for (std::size_t chunk = 0; chunk < MAX_HEADER_CHUNKS && at + 8 <= file_size; ++chunk) {
        std::uint8_t header[8];
        if (!read_at(f.fd, at, header, sizeof header)) return std::nullopt;
        const std::uint64_t size = le32(header + 4);
        if (std::memcmp(header, "clm ", 4) == 0) {
            // The chunk alone, as far as the limit goes, in a file of its own
            // that the engine's reader understands.
            const std::uint64_t take =
                std::min({size, MAX_HEADER_BYTES, file_size - std::min(file_size, at + 8)});
            // The 20 bytes in front are the 12-byte RIFF header, the chunk id and its size.
            std::vector<std::uint8_t> bytes(20 + take);
            std::memcpy(bytes.data(), "RIFF\0\0\0\0WAVEclm ", 16);
            const auto t = static_cast<std::uint32_t>(take);
            // The size written is the number of bytes taken, not the one declared, so the header
            // agrees with a shortened chunk.
            for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<std::uint8_t>(t >> (8 * i));
            if (take > 0 && !read_at(f.fd, at + 8, bytes.data() + 20, take)) return std::nullopt;
            return ks_engine::machines::wavetable::wav_frame_size(bytes);
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14. The 64-bit
        // sum cannot wrap on a huge declared size; it just ends the loop.
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

std::expected<ks_engine::machines::SharedWavetable, std::string> load_wavetable_file(const std::filesystem::path& path) {
    auto decoded = read_audio_file(path);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // A failure to find the frame size does not fail the load, as the default cycle takes its
    // place.
    const std::size_t cycle = declared_frame_size(path).value_or(DEFAULT_CYCLE);
    std::vector<float> mono(decoded->frames());
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = (decoded->samples[2 * i] + decoded->samples[2 * i + 1]) * 0.5f;
    auto table = ks_engine::machines::wavetable::build_wavetable(mono, cycle);
    if (!table) return std::unexpected(ks_core::text::tr("too short"));
    return table;
}

std::string load_notice(const std::filesystem::path& path, const std::string& error) {
    return ks_core::text::tr("Could not load {file}: {error}",
                             {{"file", path.filename().string()}, {"error", error}});
}

}  // namespace kestruneplayer::machines
