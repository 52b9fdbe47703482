/*
 * Wraps libopus encoder and decoder states in owning handles, which `new_encoder` and
 * `new_decoder` make. A default-made handle holds no state, and `encode`, `decode` and `reset`
 * then refuse instead of calling libopus. Coder state carries over from packet to packet, so one
 * handle serves one stream, in order.
 */
#include "stream/opus/opus.hpp"

#include <opus/opus.h>

#include <algorithm>

#include <fmt/core.h>

namespace ks_stream::opus {

// 6000 becomes 16000, 128000 stays, 600000 becomes 510000.
std::uint32_t encoder_bitrate(std::uint32_t requested) {
    return std::clamp(requested, MIN_BITRATE, MAX_BITRATE);
}

void Encoder::Free::operator()(OpusEncoder* e) const {
    opus_encoder_destroy(e);
}
void Decoder::Free::operator()(OpusDecoder* d) const {
    opus_decoder_destroy(d);
}

int Encoder::encode(std::span<const float> frame, std::span<std::uint8_t> packet) {
    // 960 samples for 2 channels need 1920 floats; a longer frame is accepted, but only its first
    // 1920 are read.
    if (!state_ || frame.size() < static_cast<std::size_t>(FRAME_SAMPLES * CHANNELS))
        return OPUS_BAD_ARG;
    return opus_encode_float(
        state_.get(), frame.data(), FRAME_SAMPLES, packet.data(),
        static_cast<opus_int32>(std::min<std::size_t>(packet.size(), MAX_PACKET_BYTES)));
}

bool Encoder::reset() {
    return state_ && opus_encoder_ctl(state_.get(), OPUS_RESET_STATE) == OPUS_OK;
}

std::expected<Encoder, std::string> new_encoder(std::uint32_t bitrate) {
    int error = OPUS_OK;
    OpusEncoder* raw = opus_encoder_create(SAMPLE_RATE, CHANNELS, OPUS_APPLICATION_AUDIO, &error);
    if (raw == nullptr || error != OPUS_OK) {
        if (raw != nullptr) opus_encoder_destroy(raw);
        return std::unexpected(fmt::format("Opus encoder: error {}", error));
    }
    Encoder encoder;
    // From here the handle owns `raw`, so a refused setting below frees it on return.
    encoder.state_.reset(raw);
    const auto rate = static_cast<opus_int32>(encoder_bitrate(bitrate));
    struct Setting {
        int request;
        int result;
    };
    const Setting settings[] = {
        {OPUS_SET_BITRATE_REQUEST, opus_encoder_ctl(raw, OPUS_SET_BITRATE(rate))},
        {OPUS_SET_VBR_REQUEST, opus_encoder_ctl(raw, OPUS_SET_VBR(1))},
        {OPUS_SET_COMPLEXITY_REQUEST, opus_encoder_ctl(raw, OPUS_SET_COMPLEXITY(10))},
        {OPUS_SET_INBAND_FEC_REQUEST, opus_encoder_ctl(raw, OPUS_SET_INBAND_FEC(1))},
        {OPUS_SET_PACKET_LOSS_PERC_REQUEST, opus_encoder_ctl(raw, OPUS_SET_PACKET_LOSS_PERC(5))},
    };
    // The settings have all been tried by now; the first refusal in list order is the one
    // reported.
    for (const auto& s : settings)
        if (s.result != OPUS_OK)
            return std::unexpected(
                fmt::format("Opus encoder setting {}: error {}", s.request, s.result));
    return encoder;
}

int Decoder::decode(std::span<const std::uint8_t> packet, std::span<float> pcm, int frame_size,
                    bool fec) {
    if (frame_size < 1) return -1;
    if (!state_) return OPUS_INVALID_STATE;
    // 1920 floats give room for 960 samples a channel, so a larger frame_size is cut to 960 and
    // libopus can't write past `pcm`.
    const int room = static_cast<int>(pcm.size() / CHANNELS);
    frame_size = std::min(frame_size, room);
    if (frame_size < 1) return OPUS_BUFFER_TOO_SMALL;
    // libopus takes a null packet as a lost one; an empty span may still carry a non-null pointer,
    // so null is passed explicitly.
    return opus_decode_float(state_.get(), packet.empty() ? nullptr : packet.data(),
                             static_cast<opus_int32>(packet.size()), pcm.data(), frame_size,
                             fec ? 1 : 0);
}

std::expected<Decoder, std::string> new_decoder() {
    int error = OPUS_OK;
    OpusDecoder* raw = opus_decoder_create(SAMPLE_RATE, CHANNELS, &error);
    if (raw == nullptr || error != OPUS_OK) {
        if (raw != nullptr) opus_decoder_destroy(raw);
        return std::unexpected(fmt::format("Opus decoder: error {}", error));
    }
    Decoder decoder;
    decoder.state_.reset(raw);
    return decoder;
}

std::string decode_error(int code) {
    return fmt::format("Opus decode: error {}", code);
}

}  // namespace ks_stream::opus
