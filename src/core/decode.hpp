#pragma once
// Streaming audio decoder: any audio file in, interleaved stereo f32 out.
//
// Whatever the file holds (mono, stereo or more channels, any sample
// format), reading yields frames of two f32 samples, left then right, at the
// file's own sample rate: a mono file is doubled, channels past the second
// are dropped. Resampling is the caller's business. Seeking is exact to the
// frame. A Decoder is used by one thread at a time and may be moved between
// threads; opening may block (up to 2 s), so never open on an audio thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace ks_core::decode {

class DecodeError {
  public:
    enum class Kind {
        Open,         // the file could not be opened (operating-system error)
        Unsupported,  // not recognised, no audio track, or no decoder for its codec
        Decode,       // reading or seeking failed
    };

    static DecodeError open(std::error_code os_error);
    static DecodeError unsupported(std::string why);
    static DecodeError decode(std::string why);

    Kind kind() const noexcept { return kind_; }
    // The operating-system error of an Open error (empty otherwise).
    std::error_code os_error() const noexcept { return os_error_; }
    // The carried reason: the OS error's text for Open, the text otherwise.
    std::string why() const;
    // The sentence shown to the user, translated and filled.
    std::string display() const;

  private:
    DecodeError(Kind kind, std::error_code os_error, std::string why)
        : kind_(kind), os_error_(os_error), why_(std::move(why)) {}

    Kind kind_;
    std::error_code os_error_;
    std::string why_;
};

class Decoder {
  public:
    // Opens `path` and picks its default audio track.
    static std::expected<Decoder, DecodeError> open(const std::filesystem::path& path);

    // A moved-from Decoder may only be destroyed or assigned to.
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder();

    // Frame count that reading from the start delivers, where the file
    // declares its length exactly; none where it declares none, or one that
    // decoding does not deliver to the frame (a guess from the bit rate,
    // milliseconds, padding the codec trims or keeps).
    std::optional<std::uint64_t> frames() const noexcept;
    // Frames per second of the track; never 0.
    std::uint32_t sample_rate() const noexcept;
    // Channels the file declares (2 when it declares no layout). Only
    // informational: the output is always stereo.
    std::uint16_t channels() const noexcept;

    // Appends up to `wanted` stereo frames (2 × frames samples) to `out`,
    // never clearing it. Fewer than wanted means the end of the audio was
    // reached; 0 means nothing is left. On an error the frames appended so
    // far stay in `out`.
    std::expected<std::size_t, DecodeError> read(std::vector<float>& out, std::size_t wanted);

    // Same as read() but writes into caller-owned memory: up to
    // out.size() / 2 frames, returning the count written.
    std::expected<std::size_t, DecodeError> read_into(std::span<float> out);

    // The next read starts exactly at `frame`. A failed seek leaves the
    // decoder as it was.
    std::expected<void, DecodeError> seek(std::uint64_t frame);

  private:
    struct Impl;
    explicit Decoder(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ks_core::decode
