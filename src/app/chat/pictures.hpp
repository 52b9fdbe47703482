#pragma once
// The chat's pictures: decoding with limits on the side and on the memory a
// decode may take (checked from the header, before anything is allocated),
// fitting into a square, JPEG and PNG writing, the shared picture an entry
// of the log shows, and the two workers: "ks-chat-picture" decodes a
// picture that arrived, "ks-chat-share" prepares a picture the user shares.
//
// What arrives is decoded on a few threads at most, from a queue per sender
// that refuses a picture when full, and each sender's pictures are counted
// against an allowance of pixels: a stranger sending small files that
// state a huge size can neither fill the memory nor take every core.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/ports/tasks.hpp"
#include "core/channel.hpp"

namespace kestruneplayer::chat::pictures {

struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4
};

struct DecodeLimits {
    std::uint32_t max_side = 0;
    std::uint64_t max_memory = 0;  // width × height × 4
};
// A picture the user shares, a station picture of the avatars folder.
inline constexpr DecodeLimits OWN_PICTURE_LIMITS{16384, 671'088'640};
// Every picture a peer sent (station pictures and picture parts), and the
// JPEG prepared for sending read back.
inline constexpr DecodeLimits PEER_PICTURE_LIMITS{4096, 75'497'472};

inline constexpr std::uint32_t SHOWN_SIDE = 1600;
inline constexpr std::size_t MAX_SENT_JPEG = 575'936;
// The largest picture file read for sharing.
inline constexpr std::size_t MAX_PICTURE_FILE = 256u << 20;

// JPEG, PNG or BMP, recognised by their first bytes.
bool known_picture(std::span<const std::uint8_t> bytes);
// The width and height the picture's header states, read without decoding;
// none for what isn't a JPEG, PNG or BMP, a broken header, or a size past
// the limits.
std::optional<std::pair<std::uint32_t, std::uint32_t>> stated_size(std::span<const std::uint8_t> bytes,
                                                                   const DecodeLimits& limits);
// The picture as RGBA, or none: not a JPEG, PNG or BMP, broken, or past the
// limits (refused from its header alone).
std::optional<Rgba> decode(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
// The size after scaling down to fit `side` × `side`: each side rounded to
// the nearest pixel and at least 1; never enlarged.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t side);
// Scaled to exactly `width` × `height` (triangle filter).
Rgba resize(const Rgba& picture, std::uint32_t width, std::uint32_t height);
// Scaled down (triangle filter) to fit `side` × `side`; never enlarged.
Rgba fit_within(Rgba picture, std::uint32_t side);
// decode() with the peers' limits, then fit_within().
std::optional<Rgba> decode_scaled(std::span<const std::uint8_t> bytes, std::uint32_t side,
                                  const DecodeLimits& limits = PEER_PICTURE_LIMITS);
bool has_transparency(const Rgba& picture);
// JPEG of the picture's colours (alpha dropped) at `quality` 1 to 100.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const Rgba& picture, int quality);
std::optional<std::vector<std::uint8_t>> encode_png(const Rgba& picture);

// A picture of the log, shared with the worker that decodes it: waiting,
// pixels, a texture of the window (made from the pixels when first drawn)
// or failed.
enum class PictureState : std::uint8_t { Waiting, Pixels, Texture, Failed };

class ChatPicture {
  public:
    using TextureId = void*;
    using MakeTexture =
        std::function<TextureId(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba)>;
    using FreeTexture = std::function<void(TextureId)>;

    // Waiting for a decode that fits `side` × `side`.
    explicit ChatPicture(std::uint32_t side = SHOWN_SIDE) : side_(side) {}
    static std::shared_ptr<ChatPicture> with_pixels(Rgba pixels);
    ChatPicture(const ChatPicture&) = delete;
    ChatPicture& operator=(const ChatPicture&) = delete;
    // A texture is freed through the function that came with it (the UI
    // thread lets go of the last handle).
    ~ChatPicture();

    PictureState state() const;
    // Width and height while it holds pixels or a texture, else (0, 0).
    std::pair<std::uint32_t, std::uint32_t> size() const;
    // What it takes in memory: side² × 4 while waiting, width × height × 4
    // with pixels or a texture, 0 once failed.
    std::uint64_t memory_bytes() const;
    // The decode's outcome; only a waiting picture takes it.
    void fill(std::optional<Rgba> pixels);
    // The texture, made from the pixels on first use (the pixels are then
    // let go); none while waiting, after a failure, or when `make` gives
    // none.
    std::optional<TextureId> texture(const MakeTexture& make, FreeTexture free);

  private:
    mutable std::mutex mutex_;
    PictureState state_ = PictureState::Waiting;
    std::uint32_t side_ = SHOWN_SIDE;
    Rgba pixels_;
    TextureId texture_ = nullptr;
    FreeTexture free_;
};
using PictureHandle = std::shared_ptr<ChatPicture>;

inline std::pair<std::uint32_t, std::uint32_t> picture_size(const ChatPicture& picture) {
    return picture.size();
}

// The body of "ks-chat-picture": decodes with the peers' limits, fits into
// `side` and fills the picture; then asks for a frame.
void decode_worker(std::vector<std::uint8_t> bytes, std::uint32_t side, const PictureHandle& picture,
                   const std::function<void()>& repaint);
// A new waiting picture and its "ks-chat-picture" thread that fits it into
// `side` (the picture fails at once when no thread starts).
PictureHandle spawn_worker(std::vector<std::uint8_t> bytes, std::uint32_t side,
                           const app::TaskPort& tasks, std::function<void()> repaint);

// The pictures that arrived, decoded on at most DECODE_THREADS threads
// "ks-chat-picture" that take the senders' queues in turn.
inline constexpr std::size_t DECODE_THREADS = 2;
// Pictures of one sender waiting or being decoded; one more is refused.
inline constexpr std::size_t QUEUED_PER_SENDER = 2;
// A sender's allowance of stated pixels: two pictures of the largest size
// a peer may send at once, then one every eight seconds (a picture this
// program sends, 1,280 pixels on the longer side at most, about one every
// 0.8 s).
inline constexpr double SENDER_PIXELS = 2.0 * 4096 * 4096;
inline constexpr double SENDER_PIXELS_PER_SECOND = 4096.0 * 4096 / 8;

class DecodeQueue {
  public:
    using Clock = std::chrono::steady_clock;
    // What a thread does with one picture (tests hold it back).
    using Decode = std::function<std::optional<Rgba>(std::span<const std::uint8_t> bytes, std::uint32_t side)>;

    DecodeQueue(app::TaskPort tasks, std::function<void()> repaint, Decode decode = {},
                std::size_t threads = DECODE_THREADS);
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;
    // Waiting pictures are dropped; a decode under way finishes on its own.
    ~DecodeQueue();

    // A waiting picture fitted into `side` once decoded, or none: the header
    // states no picture within the peers' limits, the sender's allowance
    // at `now` doesn't cover its pixels (when `counted`), or `limit`
    // pictures of the sender wait already. A refused picture costs nothing.
    PictureHandle submit(std::uint64_t sender, std::vector<std::uint8_t> bytes, std::uint32_t side,
                         Clock::time_point now, bool counted = true,
                         std::size_t limit = QUEUED_PER_SENDER);

    // Pictures waiting for a thread; threads running.
    std::size_t waiting() const;
    std::size_t running() const;

  private:
    struct Job {
        std::uint64_t sender = 0;
        std::vector<std::uint8_t> bytes;
        std::uint32_t side = 0;
        std::weak_ptr<ChatPicture> picture;
    };
    struct Shared {
        mutable std::mutex mutex;
        std::map<std::uint64_t, std::deque<Job>> queues;
        // Per sender: waiting and being decoded.
        std::map<std::uint64_t, std::size_t> held;
        std::uint64_t last_sender = 0;
        std::size_t running = 0;
        bool closed = false;
        Decode decode;
        std::function<void()> repaint;
    };
    struct Allowance {
        double pixels = SENDER_PIXELS;
        Clock::time_point at{};
    };
    static void run(const std::shared_ptr<Shared>& shared);

    app::TaskPort tasks_;
    std::shared_ptr<Shared> shared_;
    std::size_t threads_;
    std::map<std::uint64_t, Allowance> allowances_;
};

// A picture the user shares: pasted bytes or a file.
using PendingPicture = std::variant<std::vector<std::uint8_t>, std::filesystem::path>;

struct PreparedPicture {
    std::vector<std::uint8_t> jpeg;  // what is sent
    PictureHandle shown;             // the own copy, with its pixels
};
// None: the picture can't be shared.
using Prepared = std::optional<PreparedPicture>;

// The tries of the preparation: largest side and JPEG quality.
struct PrepareTry {
    std::uint32_t side = 0;
    int quality = 0;
};
inline constexpr PrepareTry PREPARE_TRIES[] = {{1280, 82}, {1024, 76}, {800, 70}, {640, 62}, {480, 55}};

// The JPEG to send and the shown copy made from it, or none.
Prepared prepare(const PendingPicture& pending);
// The body of "ks-chat-share": prepare(), the result sent, then a frame asked.
void prepare_picture(const PendingPicture& pending, ks_core::Sender<Prepared> sender,
                     const std::function<void()>& repaint);

}  // namespace kestruneplayer::chat::pictures
