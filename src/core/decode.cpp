#include "core/decode.hpp"

#include "core/ffmpeg_library.hpp"
#include "core/logging.hpp"
#include "core/shared_file.hpp"
#include "core/text.hpp"


#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace ks_core::decode {

// ---------------------------------------------------------------- errors

DecodeError DecodeError::open(std::error_code os_error) {
    return DecodeError(Kind::Open, os_error, {});
}
DecodeError DecodeError::unsupported(std::string why) {
    return DecodeError(Kind::Unsupported, {}, std::move(why));
}
DecodeError DecodeError::decode(std::string why) {
    return DecodeError(Kind::Decode, {}, std::move(why));
}

std::string DecodeError::why() const {
    if (kind_ == Kind::Open) return os_error_.message();
    return why_;
}

std::string DecodeError::display() const {
    switch (kind_) {
        case Kind::Open:
            return text::tr("cannot open the file: {why}", {{"why", why()}});
        case Kind::Unsupported:
            return text::tr("unsupported or corrupt audio: {why}", {{"why", why_}});
        case Kind::Decode:
            return text::tr("decoding failed: {why}", {{"why", why_}});
    }
    return why_;
}

namespace {

constexpr int IO_BUFFER_SIZE = 65536;
// Probing looks at the first 2 MiB and 5 s of the file at most.
constexpr std::int64_t PROBE_BYTES = 2 << 20;
constexpr std::int64_t PROBE_DURATION = 5 * AV_TIME_BASE;
// How much of the file the demuxer may read without handing over a packet:
// FFmpeg's parsers keep what they read until they find a frame, so a file
// of junk or zeros would otherwise be read (and held) whole. Past the limit
// a read ends as the file's end would. The header may take more (an index
// of many hours, a large cover picture before the audio) than the stretch
// between two packets after it.
constexpr std::int64_t HEADER_READ_LIMIT = 64 << 20;
constexpr std::int64_t READ_WITHOUT_PACKET_LIMIT = 16 << 20;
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

// FFmpeg's readers allocate, and zero, what a size field inside the file
// claims before they find out whether the file holds it: one entry of a
// WAV file's INFO list may claim up to 4 GiB, bounded only by the list's own
// size field and not by the file. No single allocation of FFmpeg's may
// exceed this, which leaves room for the largest real need (the packet
// index of a 40-hour audiobook, cover pictures of tens of megabytes); the
// reader that asked for more fails as on any allocation failure.
constexpr std::size_t FFMPEG_ALLOCATION_LIMIT = std::size_t{256} << 20;

// Opens FFmpeg's libraries (once; a thread that comes while another opens
// them waits for that) and sets them up; why they could not be opened.
std::expected<void, DecodeError> prepare_ffmpeg() {
    if (auto loaded = ffmpeg::load(); !loaded)
        return std::unexpected(DecodeError::decode(
            text::tr("FFmpeg could not be loaded: {why}", {{"why", loaded.error()}})));
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback(forward_av_log);
        av_max_alloc(FFMPEG_ALLOCATION_LIMIT);
    });
    return {};
}

// The decoder reads the one file it was given and nothing else: a playlist
// or reference inside a container never makes it open another file or URL.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// A read position of its own on the shared descriptor, so that a second
// demuxer can be opened on the file while the first still stands, and the
// bytes read since the demuxer last handed over a packet.
struct FileCursor {
    int fd = -1;
    std::int64_t pos = 0;
    std::int64_t since_packet = 0;
    std::int64_t limit = HEADER_READ_LIMIT;  // of since_packet
};

int read_fd(void* opaque, std::uint8_t* buf, int size) {
    auto* cur = static_cast<FileCursor*>(opaque);
    if (cur->since_packet >= cur->limit) return AVERROR_EOF;
    for (;;) {
        const ssize_t got =
            ::pread(cur->fd, buf, static_cast<size_t>(size), static_cast<off_t>(cur->pos));
        if (got > 0) {
            cur->pos += got;
            cur->since_packet += got;
            return static_cast<int>(got);
        }
        if (got == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
    auto* cur = static_cast<FileCursor*>(opaque);
    if (whence & AVSEEK_SIZE) return file_size(cur->fd);
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = cur->pos;
            break;
        case SEEK_END:
            base = file_size(cur->fd);
            if (base < 0) return base;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0 && base + offset < 0) return AVERROR(EINVAL);
    cur->pos = base + offset;
    return cur->pos;
}

// One demultiplexer on the file: its byte source, buffer and format reader.
struct Demuxer {
    FileCursor cursor;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;

    Demuxer() = default;
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;
    ~Demuxer() {
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Probes the file; `hint_name` carries the extension hint (or is empty).
    int open(int fd, const std::string& hint_name) {
        cursor.fd = fd;
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER_SIZE));
        if (!buffer) return AVERROR(ENOMEM);
        io = avio_alloc_context(buffer, IO_BUFFER_SIZE, 0, &cursor, read_fd, nullptr, seek_fd);
        if (!io) {
            av_free(buffer);
            return AVERROR(ENOMEM);
        }
        format = avformat_alloc_context();
        if (!format) return AVERROR(ENOMEM);
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuse_nested_open;
        format->probesize = PROBE_BYTES;
        format->max_analyze_duration = PROBE_DURATION;
        const int ret = avformat_open_input(&format, hint_name.c_str(), nullptr, nullptr);
        cursor.since_packet = 0;
        cursor.limit = READ_WITHOUT_PACKET_LIMIT;
        return ret;
    }

    // av_read_frame, counting a packet handed over as the end of a stretch
    // read without one.
    int read_packet(AVPacket* packet) {
        const int ret = av_read_frame(format, packet);
        if (ret >= 0) cursor.since_packet = 0;
        return ret;
    }
};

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
    const T* src =
        reinterpret_cast<const T*>(f->data[0]) + static_cast<std::size_t>(pos) * channels;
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
void fold(const AVFrame* f, bool planar, int channels, int pos, std::size_t n, float* dst,
          Conv conv) {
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
            fold<std::uint8_t>(f, planar, ch, pos, n, dst, [](std::uint8_t v) {
                return (static_cast<int>(v) - 0x80) * (1.0f / (1 << 7));
            });
            return true;
        case AV_SAMPLE_FMT_S16:
            fold<std::int16_t>(f, planar, ch, pos, n, dst,
                               [](std::int16_t v) { return v * (1.0f / (1 << 15)); });
            return true;
        case AV_SAMPLE_FMT_S32:
            fold<std::int32_t>(f, planar, ch, pos, n, dst,
                               [](std::int32_t v) { return v * (1.0f / (1U << 31)); });
            return true;
        case AV_SAMPLE_FMT_S64:
            fold<std::int64_t>(f, planar, ch, pos, n, dst, [](std::int64_t v) {
                return static_cast<float>(v * (1.0 / (UINT64_C(1) << 63)));
            });
            return true;
        case AV_SAMPLE_FMT_FLT:
            fold<float>(f, planar, ch, pos, n, dst, [](float v) { return v; });
            return true;
        case AV_SAMPLE_FMT_DBL:
            fold<double>(f, planar, ch, pos, n, dst,
                         [](double v) { return static_cast<float>(v); });
            return true;
        default:
            return false;
    }
}

// A codec error that leaves the stream usable: the packet is dropped and
// decoding goes on with the next one. Only running out of memory stops it;
// a stream that never decodes is caught by counting failures in a row.
bool is_damaged_packet(int err) {
    return err != AVERROR(ENOMEM);
}

// ---- packet lengths read from the packets themselves, without decoding ----

// How the frame count of a packet is read where container timestamps are
// too coarse to place a packet to the frame.
enum class PacketLengths {
    None,   // not without decoding
    Opus,   // the table-of-contents byte
    Flac,   // the frame header's block size
    Pcm,    // the byte count
    Mpeg,   // MPEG audio: the frame header's version and layer
    Fixed,  // the same count in every packet (AAC-LC, AC-3)
};

// Frames an Opus packet decodes to at 48 kHz; 0 when unreadable.
int opus_packet_frames(const std::uint8_t* d, int size) {
    if (size < 1) return 0;
    const int config = d[0] >> 3;
    int per_frame = 0;
    if (config < 12)
        per_frame = std::array{480, 960, 1920, 2880}[config & 3];  // SILK: 10, 20, 40, 60 ms
    else if (config < 16)
        per_frame = (config & 1) ? 960 : 480;  // hybrid: 10, 20 ms
    else
        per_frame = 120 << (config & 3);  // CELT: 2.5, 5, 10, 20 ms
    int count = 0;
    switch (d[0] & 3) {
        case 0:
            count = 1;
            break;
        case 1:
        case 2:
            count = 2;
            break;
        default:
            if (size < 2) return 0;
            count = d[1] & 0x3f;
    }
    const int frames = per_frame * count;
    return frames > 0 && frames <= 5760 ? frames : 0;
}

// Block size of a FLAC frame from its header; 0 when unreadable.
int flac_packet_frames(const std::uint8_t* d, int size) {
    if (size < 6 || d[0] != 0xFF || (d[1] & 0xFE) != 0xF8) return 0;
    const int code = d[2] >> 4;
    // Skip the frame or sample number, coded like UTF-8 in 1 to 7 bytes.
    const std::uint8_t lead = d[4];
    int len = 0;
    if (lead < 0x80)
        len = 1;
    else if (lead >= 0xC0 && lead < 0xFF)
        len = std::countl_one(lead);
    else
        return 0;
    const int at = 4 + len;
    switch (code) {
        case 0:
            return 0;
        case 1:
            return 192;
        case 2:
        case 3:
        case 4:
        case 5:
            return 576 << (code - 2);
        case 6:
            return at < size ? d[at] + 1 : 0;
        case 7:
            return at + 1 < size ? ((d[at] << 8) | d[at + 1]) + 1 : 0;
        default:
            return 256 << (code - 8);
    }
}

// Frames of an MPEG audio frame from its header; 0 when unreadable.
int mpeg_packet_frames(const std::uint8_t* d, int size) {
    if (size < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) return 0;
    const int version = (d[1] >> 3) & 3;  // 3: MPEG-1
    const int layer = (d[1] >> 1) & 3;    // 3: I, 2: II, 1: III
    if (version == 1 || layer == 0) return 0;
    if (layer == 3) return 384;
    if (layer == 1 && version != 3) return 576;
    return 1152;
}

// Bytes per frame of the PCM codecs, all channels; 0 for others.
int pcm_frame_bytes(const AVCodecParameters* par) {
    const AVCodecID id = par->codec_id;
    if (id < AV_CODEC_ID_PCM_S16LE || id >= AV_CODEC_ID_ADPCM_IMA_QT) return 0;
    const int bits = av_get_bits_per_sample(id);
    const int channels = par->ch_layout.nb_channels;
    return bits > 0 && bits % 8 == 0 && channels > 0 ? bits / 8 * channels : 0;
}

// AAC-LC (audio object type 2) decodes 1,024 frames from every packet.
bool is_aac_lc(const AVCodecParameters* par) {
    return par->codec_id == AV_CODEC_ID_AAC && par->extradata_size >= 2 &&
           (par->extradata[0] >> 3) == 2;
}

PacketLengths packet_lengths_for(const AVCodecParameters* par) {
    const AVCodecID id = par->codec_id;
    if (id == AV_CODEC_ID_OPUS && par->sample_rate == 48000) return PacketLengths::Opus;
    if (id == AV_CODEC_ID_FLAC) return PacketLengths::Flac;
    if (id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1)
        return PacketLengths::Mpeg;
    if (is_aac_lc(par) || id == AV_CODEC_ID_AC3) return PacketLengths::Fixed;
    if (pcm_frame_bytes(par) > 0) return PacketLengths::Pcm;
    return PacketLengths::None;
}

// ---- declared lengths ----

// The total sample count of a FLAC stream's STREAMINFO block (0: unknown).
std::uint64_t flac_total_frames(const std::uint8_t* d, int size) {
    // Either the bare 34-byte block or "fLaC" and a metadata block header first.
    if (size >= 42 && std::memcmp(d, "fLaC", 4) == 0) {
        d += 8;
        size -= 8;
    }
    if (size < 34) return 0;
    const std::uint8_t* t = d + 13;  // 4 bits of the total, then 32
    return (static_cast<std::uint64_t>(t[0] & 0x0f) << 32) | (std::uint64_t(t[1]) << 24) |
           (std::uint64_t(t[2]) << 16) | (std::uint64_t(t[3]) << 8) | t[4];
}

bool read_at(int fd, std::int64_t at, std::uint8_t* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got =
            ::pread(fd, buf + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
        if (got > 0)
            done += static_cast<std::size_t>(got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

// The frames FFmpeg trims from an MP3 file: the encoder delay and padding of
// a LAME-style information frame (LAME, or FFmpeg's own encoder), 0 for an
// information frame without them; none when no information frame is found.
std::optional<std::uint32_t> mp3_trimmed_frames(int fd) {
    std::int64_t at = 0;
    std::uint8_t head[10];
    // Skip leading ID3v2 tags (a few; a file of nothing but tag headers is
    // not read to its end ten bytes at a time).
    for (int tags = 0;
         tags < 16 && read_at(fd, at, head, sizeof head) && std::memcmp(head, "ID3", 3) == 0;
         ++tags) {
        const std::int64_t size = (std::int64_t(head[6] & 0x7f) << 21) |
                                  (std::int64_t(head[7] & 0x7f) << 14) |
                                  (std::int64_t(head[8] & 0x7f) << 7) | (head[9] & 0x7f);
        at += 10 + size + ((head[5] & 0x10) ? 10 : 0);
    }
    std::array<std::uint8_t, 4096> buf{};
    std::size_t got = buf.size();
    while (got > 0 && !read_at(fd, at, buf.data(), got)) got /= 2;
    if (got < 64) return std::nullopt;
    for (std::size_t i = 0; i + 4 < got; ++i) {
        const std::uint8_t* h = buf.data() + i;
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) continue;
        const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int layer = (h[1] >> 1) & 3;    // 1: Layer III
        if (version == 1 || layer != 1 || (h[2] >> 4) == 15 || ((h[2] >> 2) & 3) == 3) continue;
        const bool mono = (h[3] >> 6) == 3;
        const std::size_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const std::size_t tag = i + 4 + side;
        if (tag + 8 > got) return std::nullopt;
        const std::uint8_t* x = buf.data() + tag;
        if (std::memcmp(x, "Xing", 4) != 0 && std::memcmp(x, "Info", 4) != 0) {
            if (i + 4 + 32 + 4 <= got && std::memcmp(h + 4 + 32, "VBRI", 4) == 0) return 0;
            return std::nullopt;
        }
        const std::uint32_t flags = (std::uint32_t(x[4]) << 24) | (x[5] << 16) | (x[6] << 8) | x[7];
        std::size_t p = tag + 8;
        if (flags & 1) p += 4;    // frame count
        if (flags & 2) p += 4;    // byte count
        if (flags & 4) p += 100;  // seek table
        if (flags & 8) p += 4;    // quality
        // Encoder version (9 bytes), then 12 bytes of other fields, then
        // the delay and padding, 12 bits each.
        if (p + 9 + 12 + 3 > got) return 0;
        const std::uint8_t* v = buf.data() + p;
        if (std::memcmp(v, "LAME", 4) != 0 && std::memcmp(v, "Lavf", 4) != 0 &&
            std::memcmp(v, "Lavc", 4) != 0)
            return 0;
        const std::uint8_t* pads = v + 9 + 12;
        const std::uint32_t both = (std::uint32_t(pads[0]) << 16) | (pads[1] << 8) | pads[2];
        return (both >> 12) + (both & 0xfff);
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- decoder

struct Decoder::Impl {
    SharedFile file;
    std::string hint_name;
    bool needs_stream_info = false;
    std::unique_ptr<Demuxer> demuxer;
    AVFormatContext* format = nullptr;  // demuxer->format
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    // A packet read ahead by a seek, sent to the codec before any other.
    AVPacket* held = nullptr;
    bool have_held = false;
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
    // placed after a seek (container timestamps may be coarser than one frame).
    std::optional<std::int64_t> next_pos;
    // An error met while opening primed the codec, reported by the next read.
    std::optional<DecodeError> deferred_error;

    // Where the container's timestamps are coarser than a frame (Matroska
    // counts milliseconds), packets are placed by adding up their lengths
    // from a packet whose place is known. `anchors` holds such packets,
    // ordered, the stream's first packet first; seeks add to it.
    struct Anchor {
        std::int64_t ts;   // the packet's timestamp
        std::int64_t pos;  // frame index of its first frame (negative while trimmed)
    };
    bool coarse = false;
    PacketLengths lengths = PacketLengths::None;
    std::vector<Anchor> anchors;
    // Packets sent to a fresh codec until its first frame is placed, and
    // the place of the next one (while `clock` runs).
    bool clock = false;
    std::int64_t clock_pos = 0;
    std::array<Anchor, 8> sent{};
    std::size_t sent_count = 0;
    // Codec errors since the last decoded frame.
    int damaged_in_a_row = 0;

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
        av_packet_free(&held);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        demuxer.reset();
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

    int packet_frames(const AVPacket* p) const {
        switch (lengths) {
            case PacketLengths::Opus:
                return opus_packet_frames(p->data, p->size);
            case PacketLengths::Flac:
                return flac_packet_frames(p->data, p->size);
            case PacketLengths::Pcm: {
                const int bytes = pcm_frame_bytes(format->streams[stream]->codecpar);
                return bytes > 0 && p->size > 0 && p->size % bytes == 0 ? p->size / bytes : 0;
            }
            case PacketLengths::Mpeg:
                return mpeg_packet_frames(p->data, p->size);
            case PacketLengths::Fixed:
                return format->streams[stream]->codecpar->codec_id == AV_CODEC_ID_AC3 ? 1536 : 1024;
            case PacketLengths::None:
                break;
        }
        return 0;
    }

    void note_anchor(std::int64_t ts, std::int64_t pos) {
        constexpr std::int64_t SPACING_SECONDS = 1;
        if (anchors.empty()) return;
        const Anchor& last = anchors.back();
        if (ts > last.ts &&
            pos >= last.pos + SPACING_SECONDS * static_cast<std::int64_t>(sample_rate))
            anchors.push_back({ts, pos});
    }

    // Puts the codec back to its state at the start of the file and forgets
    // the frames in flight.
    void reset_codec();
    int open_demuxer(std::unique_ptr<Demuxer>& out) const;
    std::expected<void, DecodeError> seek_demuxer(std::int64_t ts, bool from_start);
    std::expected<void, DecodeError> restart_from_start();
    std::expected<bool, DecodeError> seek_by_packet_lengths(std::int64_t target,
                                                            std::int64_t decode_from);

    // Makes `frame` hold the next decoded audio at or after the seek target.
    // Returns false at the end of the audio.
    std::expected<bool, DecodeError> next_frame();
    std::expected<void, DecodeError> next_frame_from_start();
    std::expected<void, DecodeError> read(float* dst, std::size_t wanted, std::size_t& done);
    std::optional<std::uint64_t> declared_frames() const;
};

std::expected<bool, DecodeError> Decoder::Impl::next_frame() {
    constexpr int MAX_DAMAGED_IN_A_ROW = 256;
    int last_error = 0;
    auto damaged = [&](int err) -> std::expected<void, DecodeError> {
        last_error = err;
        if (!is_damaged_packet(err) || ++damaged_in_a_row > MAX_DAMAGED_IN_A_ROW)
            return std::unexpected(DecodeError::decode(av_text(err)));
        return {};
    };
    for (;;) {
        int ret = avcodec_receive_frame(codec, frame);
        if (ret == 0) {
            const int nb = frame->nb_samples;
            if (nb <= 0 || frame->ch_layout.nb_channels <= 0) {
                av_frame_unref(frame);
                continue;
            }
            damaged_in_a_row = 0;
            // Where this frame lies: counted on from the previous one, else
            // from the packet that made it, else from its timestamp (the
            // presentation time of its first delivered sample, after any
            // trimming by the codec).
            std::optional<std::int64_t> pos = next_pos;
            if (!pos && clock && sent_count > 0) {
                // The frame comes from the last packet sent. A fresh codec
                // may trim the start of its first frame (Opus drops its
                // pre-skip again) and moves the timestamp by a rounded
                // amount; the end of the packet stays where it was.
                const Anchor& last = sent[sent_count - 1];
                pos = frame->pts == last.ts ? last.pos : clock_pos - nb;
            }
            if (!pos) {
                std::int64_t t0 = frame->pts;
                if (t0 == AV_NOPTS_VALUE) t0 = frame->best_effort_timestamp;
                if (t0 != AV_NOPTS_VALUE)
                    pos = round_to_i64((static_cast<double>(t0) - static_cast<double>(origin)) *
                                       tick_factor);
            }
            clock = false;
            sent_count = 0;
            if (!pos && seek_target) {
                // Nothing tells where this audio lies: count from the start.
                av_frame_unref(frame);
                auto r = restart_from_start();
                if (!r) return std::unexpected(std::move(r.error()));
                continue;
            }
            if (pos) next_pos = saturating_add(*pos, nb);
            int skip = 0;
            if (seek_target && pos) {
                const std::int64_t s =
                    std::clamp<std::int64_t>(saturating_sub(*seek_target, *pos), 0, nb);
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
            auto r = damaged(ret);
            if (!r) return std::unexpected(std::move(r.error()));
            continue;
        }
        if (draining) return false;

        if (have_held) {
            av_packet_move_ref(packet, held);
            have_held = false;
        } else {
            ret = demuxer->read_packet(packet);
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
        }
        if (!first_packet_ts && packet->pts != AV_NOPTS_VALUE) first_packet_ts = packet->pts;
        if (clock) {
            const int n = packet_frames(packet);
            if (n > 0 && packet->pts != AV_NOPTS_VALUE && sent_count < sent.size()) {
                sent[sent_count++] = {packet->pts, clock_pos};
                clock_pos += n;
            } else {
                clock = false;
            }
        }
        ret = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
            auto r = damaged(ret);
            if (!r) return std::unexpected(std::move(r.error()));
        }
    }
}

std::expected<void, DecodeError> Decoder::Impl::next_frame_from_start() {
    next_pos = 0;
    // Count the packets sent up to the first frame: what the codec trims
    // from the start places the first packet before frame 0.
    clock = coarse && lengths != PacketLengths::None;
    clock_pos = 0;
    sent_count = 0;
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
    if (coarse && lengths != PacketLengths::None && first_packet_ts && clock_pos > 0)
        anchors.push_back({*first_packet_ts, frame->nb_samples - clock_pos});
    return {};
}

std::expected<void, DecodeError> Decoder::Impl::read(float* dst, std::size_t wanted,
                                                     std::size_t& done) {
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
            const std::size_t n =
                std::min(wanted - done, static_cast<std::size_t>(frame->nb_samples - frame_pos));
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

void Decoder::Impl::reset_codec() {
    // A fresh codec rather than a flushed one: some codecs keep state across
    // a flush, and then the audio after the seek would differ from the
    // audio of a decode from the start.
    AVCodecContext* fresh = nullptr;
    if (new_codec(&fresh) == 0) {
        avcodec_free_context(&codec);
        codec = fresh;
    } else {
        avcodec_flush_buffers(codec);
    }
    av_frame_unref(frame);
    av_packet_unref(held);
    have_held = false;
    have_frame = false;
    frame_pos = 0;
    draining = false;
    ended = false;
    next_pos.reset();
    clock = false;
    sent_count = 0;
    damaged_in_a_row = 0;
    deferred_error.reset();
}

int Decoder::Impl::open_demuxer(std::unique_ptr<Demuxer>& out) const {
    auto dm = std::make_unique<Demuxer>();
    int ret = dm->open(file.fd(), hint_name);
    if (ret >= 0 && needs_stream_info) ret = avformat_find_stream_info(dm->format, nullptr);
    if (ret < 0) return ret;
    const auto* old = format->streams[stream]->codecpar;
    if (static_cast<unsigned>(stream) >= dm->format->nb_streams ||
        dm->format->streams[stream]->codecpar->codec_id != old->codec_id)
        return AVERROR_INVALIDDATA;
    for (unsigned i = 0; i < dm->format->nb_streams; ++i)
        if (static_cast<int>(i) != stream) dm->format->streams[i]->discard = AVDISCARD_ALL;
    out = std::move(dm);
    return 0;
}

// Moves the demuxer to the packet at or before `ts`. Ogg's reader places
// packets wrongly once it has met the last page, so there every seek starts
// on a newly opened reader. A failure leaves the demuxer where it was.
std::expected<void, DecodeError> Decoder::Impl::seek_demuxer(std::int64_t ts, bool from_start) {
    const bool reopen = std::strcmp(format->iformat->name, "ogg") == 0;
    if (reopen) {
        std::unique_ptr<Demuxer> fresh;
        int ret = open_demuxer(fresh);
        if (ret < 0) return std::unexpected(DecodeError::decode(av_text(ret)));
        // A new reader stands at the start already.
        if (!from_start) {
            ret = avformat_seek_file(fresh->format, stream,
                                     std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
            if (ret < 0) return std::unexpected(DecodeError::decode(av_text(ret)));
        }
        demuxer = std::move(fresh);
        format = demuxer->format;
        return {};
    }
    const int ret =
        avformat_seek_file(format, stream, std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
    if (ret < 0) return std::unexpected(DecodeError::decode(av_text(ret)));
    // Reading starts afresh at the new place.
    demuxer->cursor.since_packet = 0;
    return {};
}

std::expected<void, DecodeError> Decoder::Impl::restart_from_start() {
    const std::int64_t start = first_packet_ts ? std::min(origin, *first_packet_ts) : origin;
    auto r = seek_demuxer(start, true);
    if (!r) return r;
    const auto target = seek_target;
    reset_codec();
    seek_target = target;
    next_pos = 0;
    return {};
}

// Places the demuxer on the packet where decoding for `target` starts, at
// or before `decode_from`, by adding up packet lengths from the nearest
// anchor: exact where timestamps are not. Returns false when the packets do
// not allow it (an unreadable length, a missing anchor); the caller then
// seeks by timestamp. The packet found is held for the codec.
std::expected<bool, DecodeError> Decoder::Impl::seek_by_packet_lengths(std::int64_t target,
                                                                       std::int64_t decode_from) {
    auto it = std::upper_bound(anchors.begin(), anchors.end(), decode_from,
                               [](std::int64_t f, const Anchor& a) { return f < a.pos; });
    const std::size_t index =
        it == anchors.begin() ? 0 : static_cast<std::size_t>(it - anchors.begin()) - 1;
    const Anchor anchor = anchors[index];
    auto moved = seek_demuxer(anchor.ts, index == 0);
    if (!moved) return std::unexpected(std::move(moved.error()));
    reset_codec();

    std::int64_t pos = anchor.pos;
    bool found = false;
    for (;;) {
        const int ret = demuxer->read_packet(held);
        if (ret < 0) {
            if (ret == AVERROR(EAGAIN)) continue;
            if ((ret == AVERROR_EOF || avio_feof(format->pb)) && found) {
                // The end lies before the audio wanted.
                ended = true;
                return true;
            }
            return false;
        }
        if (held->stream_index != stream || held->pts == AV_NOPTS_VALUE ||
            (!found && held->pts < anchor.ts)) {
            av_packet_unref(held);
            continue;
        }
        if (!found) {
            if (held->pts != anchor.ts) break;
            found = true;
        }
        const int n = packet_frames(held);
        if (n <= 0) break;
        if (pos + n <= decode_from) {
            note_anchor(held->pts, pos);
            pos += n;
            av_packet_unref(held);
            continue;
        }
        have_held = true;
        clock = true;
        clock_pos = pos;
        sent_count = 0;
        // From the stream's first packet the codec makes frame 0 first,
        // however much of it it trims.
        if (index == 0 && pos == anchor.pos) next_pos = 0;
        seek_target = target;
        return true;
    }
    av_packet_unref(held);
    return false;
}

Decoder::Decoder(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

std::optional<std::uint64_t> Decoder::frames() const noexcept {
    return impl_->frames;
}
std::uint32_t Decoder::sample_rate() const noexcept {
    return impl_->sample_rate;
}
std::uint16_t Decoder::channels() const noexcept {
    return impl_->channels;
}

// The length the file declares, where it is the count of frames that
// decoding delivers; none where the two may differ.
std::optional<std::uint64_t> Decoder::Impl::declared_frames() const {
    AVStream* st = format->streams[stream];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id == AV_CODEC_ID_FLAC) {
        // STREAMINFO counts the samples exactly, whatever the container.
        const std::uint64_t total = flac_total_frames(par->extradata, par->extradata_size);
        if (total > 0) return total;
        if (coarse) return std::nullopt;
    }
    // A length guessed from the file size and the bit rate is not one the
    // file declares, and one in milliseconds is not exact.
    if (coarse || format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return std::nullopt;
    std::optional<std::uint64_t> declared;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        declared = static_cast<std::uint64_t>(
            round_to_i64(static_cast<double>(st->duration) * tick_factor));
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        declared = static_cast<std::uint64_t>(
            round_to_i64(static_cast<double>(format->duration) *
                         (static_cast<double>(sample_rate) / AV_TIME_BASE)));
    if (!declared) return std::nullopt;

    const std::string_view container = format->iformat->name;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
    const bool lossless = desc && (desc->props & AV_CODEC_PROP_LOSSLESS);
    if (container == "mp3" && par->codec_id == AV_CODEC_ID_MP3) {
        // The information frame counts every frame; FFmpeg trims the
        // encoder's delay and padding that it records.
        const auto trimmed = mp3_trimmed_frames(file.fd());
        if (!trimmed || *trimmed > *declared) return std::nullopt;
        return *declared - *trimmed;
    }
    if (container.starts_with("mov,") && is_aac_lc(par)) {
        // The edit list's end is not applied: the last packet decodes whole.
        const int count = avformat_index_get_entries_count(st);
        const AVIndexEntry* last = count > 0 ? avformat_index_get_entry(st, count - 1) : nullptr;
        if (!last) return std::nullopt;
        const std::int64_t end =
            round_to_i64((static_cast<double>(last->timestamp) - origin) * tick_factor) + 1024;
        return end > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(end))
                       : std::nullopt;
    }
    // Ogg's granule positions are exact, and decoding trims to them; they
    // count Opus's pre-skip too.
    if (container == "ogg") {
        const auto skip = static_cast<std::uint64_t>(std::max(par->initial_padding, 0));
        return skip < *declared ? std::optional<std::uint64_t>(*declared - skip) : std::nullopt;
    }
    if (lossless) return declared;
    return std::nullopt;
}

std::expected<Decoder, DecodeError> Decoder::open(const std::filesystem::path& path) {
    if (auto ready = prepare_ffmpeg(); !ready) return std::unexpected(std::move(ready.error()));
    auto file = open_shared_with_retry(path, OPEN_RETRY_LIMIT);
    if (!file) return std::unexpected(DecodeError::open(file.error()));

    auto d = std::make_unique<Impl>();
    d->file = std::move(*file);

    // The probe sees only a made-up name carrying the extension as a hint.
    const auto ext = extension_hint(path);
    d->hint_name = ext ? "audio." + *ext : std::string();
    d->demuxer = std::make_unique<Demuxer>();
    int ret = d->demuxer->open(d->file.fd(), d->hint_name);
    if (ret < 0) return std::unexpected(DecodeError::unsupported(av_text(ret)));
    d->format = d->demuxer->format;

    auto audio_stream = [&]() -> const AVStream* {
        const int idx = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        return idx >= 0 ? d->format->streams[idx] : nullptr;
    };
    const AVStream* st = audio_stream();
    const bool streams_known = !(d->format->ctx_flags & AVFMTCTX_NOHEADER);
    // A container that lists its streams in its header and has no audio
    // among them is refused at once, without reading further.
    const bool has_audio = std::any_of(
        d->format->streams, d->format->streams + d->format->nb_streams,
        [](const AVStream* s) { return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; });
    if (!has_audio && streams_known)
        return std::unexpected(DecodeError::unsupported("no audio track"));
    if (!st || st->codecpar->sample_rate <= 0 || !streams_known) {
        // Some containers only reveal their streams, or their rate, once
        // read: within the probing limits.
        d->needs_stream_info = true;
        ret = avformat_find_stream_info(d->format, nullptr);
        if (ret < 0) return std::unexpected(DecodeError::unsupported(av_text(ret)));
        st = audio_stream();
    }
    if (!st) return std::unexpected(DecodeError::unsupported("no audio track"));
    const AVCodecParameters* par = st->codecpar;
    if (!par) return std::unexpected(DecodeError::unsupported("missing codec parameters"));
    if (par->sample_rate <= 0)
        return std::unexpected(DecodeError::unsupported("unknown sample rate"));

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
    d->coarse = d->tick_factor > 1.0;
    d->lengths = packet_lengths_for(par);

    if (!avcodec_find_decoder(par->codec_id))
        return std::unexpected(DecodeError::unsupported(av_text(AVERROR_DECODER_NOT_FOUND)));
    ret = d->new_codec(&d->codec);
    if (ret < 0) return std::unexpected(DecodeError::unsupported(av_text(ret)));

    d->packet = av_packet_alloc();
    d->held = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->held || !d->frame)
        return std::unexpected(DecodeError::unsupported(av_text(AVERROR(ENOMEM))));

    // Decode the first frame now: its timestamp is where frame 0 lies, which
    // seeking needs (priming samples and container start offsets vary).
    auto first = d->next_frame_from_start();
    if (!first) d->deferred_error = std::move(first.error());
    d->frames = d->declared_frames();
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
    const std::int64_t target =
        static_cast<std::int64_t>(std::min<std::uint64_t>(frame, INT64_MAX));
    const AVCodecParameters* par = d.format->streams[d.stream]->codecpar;
    std::uint64_t preroll_frames = std::max<std::uint64_t>(
        PREROLL_FRAMES, static_cast<std::uint64_t>(std::max(par->seek_preroll, 0)));
    // Opus's decoder takes about half a second after a reset before its
    // output matches that of a decode from the start.
    if (par->codec_id == AV_CODEC_ID_OPUS)
        preroll_frames = std::max<std::uint64_t>(preroll_frames, d.sample_rate);
    const std::uint64_t preroll = frame >= preroll_frames ? frame - preroll_frames : 0;

    if (d.coarse && !d.anchors.empty()) {
        auto placed = d.seek_by_packet_lengths(target, static_cast<std::int64_t>(preroll));
        if (!placed) return std::unexpected(std::move(placed.error()));
        if (*placed) return {};
    }

    std::int64_t ts = saturating_add(d.origin, d.to_ticks(preroll));
    // From the very start, include the packets before frame 0 that prime the codec.
    const bool from_start = preroll == 0;
    if (from_start && d.first_packet_ts) ts = std::min(ts, *d.first_packet_ts);
    auto moved = d.seek_demuxer(ts, from_start);
    if (!moved && !from_start) {
        // Some demuxers refuse a seek they cannot place (a missing index, a
        // state after the end); from the start, the audio up to the target
        // is decoded and dropped like any pre-roll.
        const std::int64_t start =
            d.first_packet_ts ? std::min(d.origin, *d.first_packet_ts) : d.origin;
        moved = d.seek_demuxer(start, true);
    }
    if (!moved) return std::unexpected(std::move(moved.error()));
    d.reset_codec();
    d.seek_target = target;
    return {};
}

}  // namespace ks_core::decode
