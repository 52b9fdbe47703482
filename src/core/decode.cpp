#include "core/decode.hpp"

#include "core/logging.hpp"
#include "core/shared_file.hpp"
#include "core/text.hpp"


#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

namespace ks_core::decode {

// ---------------------------------------------------------------- errors

DecodeError DecodeError::open(std::error_code os_error) { return DecodeError(Kind::Open, os_error, {}); }
DecodeError DecodeError::unsupported(std::string why) {
    return DecodeError(Kind::Unsupported, {}, std::move(why));
}
DecodeError DecodeError::decode(std::string why) { return DecodeError(Kind::Decode, {}, std::move(why)); }

std::string DecodeError::why() const {
    if (kind_ == Kind::Open) return os_error_.message();
    return why_;
}

std::string DecodeError::display() const {
    switch (kind_) {
        case Kind::Open: return text::tr("cannot open the file: {why}", {{"why", why()}});
        case Kind::Unsupported: return text::tr("unsupported or corrupt audio: {why}", {{"why", why_}});
        case Kind::Decode: return text::tr("decoding failed: {why}", {{"why", why_}});
    }
    return why_;
}

namespace {

constexpr int IO_BUFFER_SIZE = 65536;
constexpr std::uint64_t PREROLL_FRAMES = 4096;
constexpr auto OPEN_RETRY_LIMIT = std::chrono::milliseconds(2000);

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(err, buf, sizeof buf) < 0) return "unknown error";
    return buf;
}

// FFmpeg's own messages go to our log instead of stderr.
void forward_av_log(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int print_prefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &print_prefix);
    va_end(copy);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!text.empty()) ks_core::logging::module<"ks_core::decode">().debug("ffmpeg: {}", text);
}

void install_av_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(forward_av_log); });
}

// The decoder reads the one file it was given and nothing else: a playlist
// or reference inside a container never makes it open another file or URL.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

int read_fd(void* opaque, std::uint8_t* buf, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t got = ::read(fd, buf, static_cast<size_t>(size));
        if (got > 0) return static_cast<int>(got);
        if (got == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    const off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    if (pos < 0) return AVERROR(errno);
    return pos;
}

// The extension of the last path component, used as the format hint: a
// name without a dot, whose only dot leads, or "..", gives none.
std::optional<std::string> extension_hint(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    // Only a plain extension makes a useful hint; anything else probes unhinted.
    for (unsigned char c : ext)
        if (c < 0x20 || c >= 0x7f || c == '/' || c == '%') return std::nullopt;
    return ext;
}

// Rounds halves away from zero and saturates into i64 (NaN gives 0).
std::int64_t round_to_i64(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

std::uint16_t declared_channels(const AVChannelLayout& layout) {
    if (layout.nb_channels <= 0) return 2;
    int n = layout.nb_channels;
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) n = std::popcount(layout.u.mask);
    if (n <= 0) return 2;
    return static_cast<std::uint16_t>(std::min(n, 65535));
}

// --- sample conversion: the first two channels of a frame to stereo f32 ---

template <typename T, typename Conv>
void fold_planar(const AVFrame* f, int channels, int pos, std::size_t n, float* dst, Conv conv) {
    const T* left = reinterpret_cast<const T*>(f->extended_data[0]) + pos;
    const T* right = channels > 1 ? reinterpret_cast<const T*>(f->extended_data[1]) + pos : left;
    for (std::size_t i = 0; i < n; ++i) {
        dst[2 * i] = conv(left[i]);
        dst[2 * i + 1] = conv(right[i]);
    }
}

template <typename T, typename Conv>
void fold_packed(const AVFrame* f, int channels, int pos, std::size_t n, float* dst, Conv conv) {
    const T* src = reinterpret_cast<const T*>(f->data[0]) + static_cast<std::size_t>(pos) * channels;
    if (channels == 2) {
        for (std::size_t i = 0; i < 2 * n; ++i) dst[i] = conv(src[i]);
        return;
    }
    const std::size_t second = channels > 1 ? 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        dst[2 * i] = conv(src[i * channels]);
        dst[2 * i + 1] = conv(src[i * channels + second]);
    }
}

template <typename T, typename Conv>
void fold(const AVFrame* f, bool planar, int channels, int pos, std::size_t n, float* dst, Conv conv) {
    if (planar)
        fold_planar<T>(f, channels, pos, n, dst, conv);
    else
        fold_packed<T>(f, channels, pos, n, dst, conv);
}

// Same scale factors as FFmpeg's own converter, so results match it bit for bit.
bool fold_frame(const AVFrame* f, int pos, std::size_t n, float* dst) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const int ch = f->ch_layout.nb_channels;
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8:
            fold<std::uint8_t>(f, planar, ch, pos, n, dst,
                               [](std::uint8_t v) { return (static_cast<int>(v) - 0x80) * (1.0f / (1 << 7)); });
            return true;
        case AV_SAMPLE_FMT_S16:
            fold<std::int16_t>(f, planar, ch, pos, n, dst, [](std::int16_t v) { return v * (1.0f / (1 << 15)); });
            return true;
        case AV_SAMPLE_FMT_S32:
            fold<std::int32_t>(f, planar, ch, pos, n, dst, [](std::int32_t v) { return v * (1.0f / (1U << 31)); });
            return true;
        case AV_SAMPLE_FMT_S64:
            fold<std::int64_t>(f, planar, ch, pos, n, dst,
                               [](std::int64_t v) { return static_cast<float>(v * (1.0 / (UINT64_C(1) << 63))); });
            return true;
        case AV_SAMPLE_FMT_FLT:
            fold<float>(f, planar, ch, pos, n, dst, [](float v) { return v; });
            return true;
        case AV_SAMPLE_FMT_DBL:
            fold<double>(f, planar, ch, pos, n, dst, [](double v) { return static_cast<float>(v); });
            return true;
        default: return false;
    }
}

// A decoder error that only means this packet is damaged.
bool is_damaged_packet(int err) {
    return err == AVERROR_INVALIDDATA || err == AVERROR(EIO) || err == AVERROR(EINVAL);
}

}  // namespace

// ---------------------------------------------------------------- decoder

struct Decoder::Impl {
    SharedFile file;
    int fd = -1;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;

    std::optional<std::uint64_t> frames;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 2;
    double tick_factor = 1.0;  // frames per time-base tick
    // Timestamp of the first frame handed out from the start (frame 0), and
    // of the first packet read from the start (it may lie before frame 0 when
    // the codec trims its priming samples).
    std::int64_t origin = 0;
    std::optional<std::int64_t> first_packet_ts;
    // After a seek: the wanted first frame.
    std::optional<std::int64_t> seek_target;
    // Frame index of the next decoded frame, counted from the first frame
    // after a seek (container timestamps may be coarser than one frame).
    std::optional<std::int64_t> next_pos;
    // An error met while opening primed the codec, reported by the next read.
    std::optional<DecodeError> deferred_error;

    // The decoded frame being handed out, and the next frame index in it.
    bool have_frame = false;
    int frame_pos = 0;
    // The demuxer is exhausted and the codec was told to drain.
    bool draining = false;
    // Nothing is left until the next seek.
    bool ended = false;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // A codec instance for the track, opened as from the start of the file.
    int new_codec(AVCodecContext** out) const {
        const AVStream* st = format->streams[stream];
        const AVCodec* found = avcodec_find_decoder(st->codecpar->codec_id);
        if (!found) return AVERROR_DECODER_NOT_FOUND;
        AVCodecContext* c = avcodec_alloc_context3(found);
        if (!c) return AVERROR(ENOMEM);
        int ret = avcodec_parameters_to_context(c, st->codecpar);
        if (ret >= 0) {
            c->pkt_timebase = st->time_base;
            ret = avcodec_open2(c, found, nullptr);
        }
        if (ret < 0) {
            avcodec_free_context(&c);
            return ret;
        }
        *out = c;
        return 0;
    }

    std::int64_t to_ticks(std::uint64_t frame_index) const {
        return round_to_i64(static_cast<double>(frame_index) / tick_factor);
    }

    // Makes `frame` hold the next decoded audio at or after the seek target.
    // Returns false at the end of the audio.
    std::expected<bool, DecodeError> next_frame();
    std::expected<void, DecodeError> next_frame_from_start();
    std::expected<void, DecodeError> read(float* dst, std::size_t wanted, std::size_t& done);
};

std::expected<bool, DecodeError> Decoder::Impl::next_frame() {
    for (;;) {
        int ret = avcodec_receive_frame(codec, frame);
        if (ret == 0) {
            const int nb = frame->nb_samples;
            if (nb <= 0 || frame->ch_layout.nb_channels <= 0) {
                av_frame_unref(frame);
                continue;
            }
            // Where this frame lies: counted on from the previous one, else
            // from its timestamp (the presentation time of its first
            // delivered sample, after any trimming by the codec).
            std::optional<std::int64_t> pos = next_pos;
            if (!pos) {
                std::int64_t t0 = frame->pts;
                if (t0 == AV_NOPTS_VALUE) t0 = frame->best_effort_timestamp;
                if (t0 != AV_NOPTS_VALUE)
                    pos = round_to_i64((static_cast<double>(t0) - static_cast<double>(origin)) * tick_factor);
            }
            if (pos) next_pos = saturating_add(*pos, nb);
            int skip = 0;
            if (seek_target && pos) {
                const std::int64_t s = std::clamp<std::int64_t>(saturating_sub(*seek_target, *pos), 0, nb);
                if (s == nb) {
                    av_frame_unref(frame);
                    continue;
                }
                skip = static_cast<int>(s);
            }
            seek_target.reset();
            frame_pos = skip;
            have_frame = true;
            return true;
        }
        if (ret == AVERROR_EOF) return false;
        if (ret != AVERROR(EAGAIN)) {
            if (is_damaged_packet(ret)) continue;
            return std::unexpected(DecodeError::decode(av_text(ret)));
        }
        if (draining) return false;

        ret = av_read_frame(format, packet);
        if (ret < 0) {
            if (ret == AVERROR(EAGAIN)) continue;
            // The end of the data, also a file cut short in mid-packet.
            if (ret == AVERROR_EOF || avio_feof(format->pb)) {
                draining = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            return std::unexpected(DecodeError::decode(av_text(ret)));
        }
        if (packet->stream_index != stream) {
            av_packet_unref(packet);
            continue;
        }
        if (!first_packet_ts && packet->pts != AV_NOPTS_VALUE) first_packet_ts = packet->pts;
        ret = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
            if (is_damaged_packet(ret)) continue;
            return std::unexpected(DecodeError::decode(av_text(ret)));
        }
    }
}

std::expected<void, DecodeError> Decoder::Impl::next_frame_from_start() {
    next_pos = 0;
    auto got = next_frame();
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) {
        ended = true;
        return {};
    }
    if (frame->pts != AV_NOPTS_VALUE)
        origin = frame->pts;
    else if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        origin = frame->best_effort_timestamp;
    return {};
}

std::expected<void, DecodeError> Decoder::Impl::read(float* dst, std::size_t wanted, std::size_t& done) {
    done = 0;
    if (wanted == 0) return {};
    if (deferred_error) {
        DecodeError e = std::move(*deferred_error);
        deferred_error.reset();
        return std::unexpected(std::move(e));
    }
    if (ended) return {};
    while (done < wanted) {
        if (have_frame && frame_pos < frame->nb_samples) {
            const std::size_t n = std::min(wanted - done, static_cast<std::size_t>(frame->nb_samples - frame_pos));
            if (!fold_frame(frame, frame_pos, n, dst + 2 * done))
                return std::unexpected(DecodeError::decode("unsupported sample format"));
            frame_pos += static_cast<int>(n);
            done += n;
            continue;
        }
        if (have_frame) {
            av_frame_unref(frame);
            have_frame = false;
        }
        auto got = next_frame();
        if (!got) return std::unexpected(std::move(got.error()));
        if (!*got) {
            ended = true;
            break;
        }
    }
    return {};
}

Decoder::Decoder(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

std::optional<std::uint64_t> Decoder::frames() const noexcept { return impl_->frames; }
std::uint32_t Decoder::sample_rate() const noexcept { return impl_->sample_rate; }
std::uint16_t Decoder::channels() const noexcept { return impl_->channels; }

std::expected<Decoder, DecodeError> Decoder::open(const std::filesystem::path& path) {
    install_av_log();
    auto file = open_shared_with_retry(path, OPEN_RETRY_LIMIT);
    if (!file) return std::unexpected(DecodeError::open(file.error()));

    auto d = std::make_unique<Impl>();
    d->file = std::move(*file);
    d->fd = d->file.fd();

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER_SIZE));
    if (!buffer) return std::unexpected(DecodeError::unsupported(av_text(AVERROR(ENOMEM))));
    d->io = avio_alloc_context(buffer, IO_BUFFER_SIZE, 0, &d->fd, read_fd, nullptr, seek_fd);
    if (!d->io) {
        av_free(buffer);
        return std::unexpected(DecodeError::unsupported(av_text(AVERROR(ENOMEM))));
    }

    d->format = avformat_alloc_context();
    if (!d->format) return std::unexpected(DecodeError::unsupported(av_text(AVERROR(ENOMEM))));
    d->format->pb = d->io;
    d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    d->format->io_open = refuse_nested_open;

    // The probe sees only a made-up name carrying the extension as a hint.
    const auto ext = extension_hint(path);
    const std::string hint_name = ext ? "audio." + *ext : std::string();
    int ret = avformat_open_input(&d->format, hint_name.c_str(), nullptr, nullptr);
    if (ret < 0) return std::unexpected(DecodeError::unsupported(av_text(ret)));

    auto audio_stream = [&]() -> const AVStream* {
        const int idx = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        return idx >= 0 ? d->format->streams[idx] : nullptr;
    };
    const AVStream* st = audio_stream();
    if (!st || st->codecpar->sample_rate <= 0 || (d->format->ctx_flags & AVFMTCTX_NOHEADER)) {
        // Some containers only reveal their streams, or their rate, once read.
        ret = avformat_find_stream_info(d->format, nullptr);
        if (ret < 0) return std::unexpected(DecodeError::unsupported(av_text(ret)));
        st = audio_stream();
    }
    if (!st) return std::unexpected(DecodeError::unsupported("no audio track"));
    const AVCodecParameters* par = st->codecpar;
    if (!par) return std::unexpected(DecodeError::unsupported("missing codec parameters"));
    if (par->sample_rate <= 0) return std::unexpected(DecodeError::unsupported("unknown sample rate"));

    d->stream = st->index;
    for (unsigned i = 0; i < d->format->nb_streams; ++i)
        if (static_cast<int>(i) != d->stream) d->format->streams[i]->discard = AVDISCARD_ALL;

    d->sample_rate = static_cast<std::uint32_t>(par->sample_rate);
    d->channels = declared_channels(par->ch_layout);
    const AVRational tb = st->time_base;
    if (tb.num > 0 && tb.den > 0)
        d->tick_factor = d->sample_rate * (static_cast<double>(tb.num) / tb.den);
    else
        d->tick_factor = d->sample_rate * (1.0 / d->sample_rate);
    if (st->start_time != AV_NOPTS_VALUE) d->origin = st->start_time;
    // A length guessed from the file size and the bit rate is not one the
    // file declares.
    const bool guessed = d->format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (!guessed && st->duration != AV_NOPTS_VALUE && st->duration > 0)
        d->frames = static_cast<std::uint64_t>(round_to_i64(st->duration * d->tick_factor));
    else if (!guessed && d->format->duration != AV_NOPTS_VALUE && d->format->duration > 0)
        d->frames = static_cast<std::uint64_t>(
            round_to_i64(d->format->duration * (static_cast<double>(d->sample_rate) / AV_TIME_BASE)));

    if (!avcodec_find_decoder(par->codec_id))
        return std::unexpected(DecodeError::unsupported(av_text(AVERROR_DECODER_NOT_FOUND)));
    ret = d->new_codec(&d->codec);
    if (ret < 0) return std::unexpected(DecodeError::unsupported(av_text(ret)));

    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame) return std::unexpected(DecodeError::unsupported(av_text(AVERROR(ENOMEM))));

    // Decode the first frame now: its timestamp is where frame 0 lies, which
    // seeking needs (priming samples and container start offsets vary).
    auto first = d->next_frame_from_start();
    if (!first) d->deferred_error = std::move(first.error());
    return Decoder(std::move(d));
}

std::expected<std::size_t, DecodeError> Decoder::read(std::vector<float>& out, std::size_t wanted) {
    if (wanted == 0) return 0;
    const std::size_t start = out.size();
    out.resize(start + 2 * wanted);
    std::size_t done = 0;
    auto r = impl_->read(out.data() + start, wanted, done);
    out.resize(start + 2 * done);
    if (!r) return std::unexpected(std::move(r.error()));
    return done;
}

std::expected<std::size_t, DecodeError> Decoder::read_into(std::span<float> out) {
    std::size_t done = 0;
    auto r = impl_->read(out.data(), out.size() / 2, done);
    if (!r) return std::unexpected(std::move(r.error()));
    return done;
}

std::expected<void, DecodeError> Decoder::seek(std::uint64_t frame) {
    Impl& d = *impl_;
    const std::uint64_t preroll = frame >= PREROLL_FRAMES ? frame - PREROLL_FRAMES : 0;
    std::int64_t ts = saturating_add(d.origin, d.to_ticks(preroll));
    // From the very start, include the packets before frame 0 that prime the codec.
    if (preroll == 0 && d.first_packet_ts) ts = std::min(ts, *d.first_packet_ts);
    int ret = avformat_seek_file(d.format, d.stream, std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
    if (ret < 0 && preroll > 0) {
        // Some demuxers refuse a seek they cannot place (a missing index, a
        // state after the end); from the start, the audio up to the target
        // is decoded and dropped like any pre-roll.
        const std::int64_t start = d.first_packet_ts ? std::min(d.origin, *d.first_packet_ts) : d.origin;
        ret = avformat_seek_file(d.format, d.stream, std::numeric_limits<std::int64_t>::min(), start, start, 0);
    }
    if (ret < 0) return std::unexpected(DecodeError::decode(av_text(ret)));
    // A fresh codec rather than a flushed one: some codecs keep state across
    // a flush, and then the audio after the seek would differ from the
    // audio of a decode from the start.
    AVCodecContext* fresh = nullptr;
    if (d.new_codec(&fresh) == 0) {
        avcodec_free_context(&d.codec);
        d.codec = fresh;
    } else {
        avcodec_flush_buffers(d.codec);
    }
    av_frame_unref(d.frame);
    d.have_frame = false;
    d.frame_pos = 0;
    d.draining = false;
    d.ended = false;
    d.next_pos.reset();
    d.deferred_error.reset();
    d.seek_target = static_cast<std::int64_t>(std::min<std::uint64_t>(frame, INT64_MAX));
    return {};
}

}  // namespace ks_core::decode
