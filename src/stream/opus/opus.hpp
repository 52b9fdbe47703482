#pragma once
// The station's Opus codec: 48 kHz stereo, 20 ms frames. The encoder is made
// with the station's settings (general audio, variable bit rate, complexity
// 10, in-band forward error correction, 5 % expected loss); the decoder
// conceals lost packets and rebuilds one from the next packet's FEC data.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

struct OpusEncoder;
struct OpusDecoder;

namespace ks_stream::opus {

inline constexpr int SAMPLE_RATE = 48000;
inline constexpr int CHANNELS = 2;
inline constexpr int FRAME_SAMPLES = 960;       // 20 ms, per channel
inline constexpr int MAX_FRAME_SAMPLES = 5760;  // 120 ms, per channel
inline constexpr std::size_t MAX_PACKET_BYTES = 1500;
inline constexpr std::uint32_t MIN_BITRATE = 16000;
inline constexpr std::uint32_t MAX_BITRATE = 510000;

// The bit rate the encoder is set to for a requested one.
std::uint32_t encoder_bitrate(std::uint32_t requested);

class Encoder {
  public:
    Encoder() = default;
    // Encodes one frame of FRAME_SAMPLES interleaved stereo values into
    // `packet`: the packet's length, or the libopus error code (negative).
    int encode(std::span<const float> frame, std::span<std::uint8_t> packet);
    // Forgets the coder's state (request 4028); false when libopus refused.
    bool reset();
    OpusEncoder* raw() const { return state_.get(); }
    explicit operator bool() const { return state_ != nullptr; }

  private:
    friend std::expected<Encoder, std::string> new_encoder(std::uint32_t bitrate);
    struct Free {
        void operator()(OpusEncoder* e) const;
    };
    std::unique_ptr<OpusEncoder, Free> state_;
};

// "Opus encoder: error {}" when it can't be made, "Opus encoder setting {}:
// error {}" (the request and the code) when a setting is refused.
std::expected<Encoder, std::string> new_encoder(std::uint32_t bitrate);

class Decoder {
  public:
    Decoder() = default;
    // Decodes `packet` (empty: conceals a lost one) into `pcm`, at most
    // `frame_size` samples a channel, from the packet's FEC data when `fec`:
    // the samples a channel, or the libopus error code (negative). A frame
    // size below 1 is refused as error -1.
    int decode(std::span<const std::uint8_t> packet, std::span<float> pcm, int frame_size,
               bool fec);
    OpusDecoder* raw() const { return state_.get(); }

  private:
    friend std::expected<Decoder, std::string> new_decoder();
    struct Free {
        void operator()(OpusDecoder* d) const;
    };
    std::unique_ptr<OpusDecoder, Free> state_;
};

// A 48 kHz stereo decoder, or "Opus decoder: error {}".
std::expected<Decoder, std::string> new_decoder();

// "Opus decode: error {}" / "Opus encode: error {}" texts of a code.
std::string decode_error(int code);

}  // namespace ks_stream::opus
