/*
 * Turns picture bytes into RGBA pixels, scales and encodes them, and carries them between
 * background tasks and the drawing code. Received bytes pass stated_size before any pixels are
 * allocated, then wait in a DecodeQueue or go to a task of their own, whose result lands in a
 * ChatPicture. That object goes from Waiting to Pixels to Texture, or to Failed, under its own
 * mutex. Tasks hold it weakly, so dropping the handle cancels work not yet begun. The user's own
 * pictures go through prepare, which shrinks them until the JPEG is small enough to send.
 */
#include "app/chat/pictures.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/file_read.hpp"

namespace kestruneplayer::chat::pictures {

namespace {

// Memory from stb_image has to go back through stbi_image_free; unique_ptr calls this only for a
// non-null pointer.
struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

// The stb writers hand over their output in pieces, so each call appends. The context has to be a
// vector of bytes, as both encoders here pass it.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Drops alpha without blending: a transparent pixel shows up with whatever colour is stored in it.
// The picture must still hold its width * height * 4 bytes; 2 by 1 pixels turn 8 bytes into 6.
std::vector<std::uint8_t> rgb_of(const Rgba& picture) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
        rgb[j] = picture.pixels[i];
        rgb[j + 1] = picture.pixels[i + 1];
        rgb[j + 2] = picture.pixels[i + 2];
    }
    return rgb;
}

}  // namespace

// Goes by the leading bytes alone, so a file's name or a claimed type plays no part. Each test
// checks the length before it reads, so empty input gives false.
bool known_picture(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t PNG[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return true;
    if (b.size() >= sizeof PNG && std::equal(std::begin(PNG), std::end(PNG), b.begin())) return true;
    return b.size() >= 2 && b[0] == 'B' && b[1] == 'M';
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> stated_size(std::span<const std::uint8_t> bytes,
                                                                   const DecodeLimits& limits) {
    // stb_image takes the length as an int, so longer input is refused before the casts here and
    // in decode.
    if (!known_picture(bytes) || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels))
        return std::nullopt;
    if (w <= 0 || h <= 0) return std::nullopt;
    const auto width = static_cast<std::uint32_t>(w);
    const auto height = static_cast<std::uint32_t>(h);
    if (width > limits.max_side || height > limits.max_side) return std::nullopt;
    // Counts 4 bytes a pixel, as decode asks for, in 64 bits so that the product can't wrap: 5000
    // by 5000 needs 100,000,000 bytes.
    if (std::uint64_t{width} * height * 4 > limits.max_memory) return std::nullopt;
    return std::pair{width, height};
}

std::optional<Rgba> decode(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    // The header first: a picture past the limits is refused before its
    // pixels are allocated.
    const auto size = stated_size(bytes, limits);
    if (!size) return std::nullopt;
    const auto [width, height] = *size;
    const auto length = static_cast<int>(bytes.size());
    const auto w = static_cast<int>(width);
    const auto h = static_cast<int>(height);
    int dw = 0, dh = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds; channels only receives the file's own
    // count.
    std::unique_ptr<unsigned char, StbFree> pixels(
        stbi_load_from_memory(bytes.data(), length, &dw, &dh, &channels, 4));
    // The copy below reads as many bytes as the header's size implies, so a decoded size that
    // differs must not get there.
    if (!pixels || dw != w || dh != h) return std::nullopt;
    Rgba out{width, height, {}};
    out.pixels.assign(pixels.get(), pixels.get() + std::size_t{width} * height * 4);
    return out;
}

// Keeps the proportions and never enlarges: 1600 by 900 into 800 scales by 0.5 to 800 by 450. The
// clamp keeps a thin picture alive: 3000 by 2 into 300 would round to a height of 0 and gets 1.
// The side must be at least 1, since the clamp runs from 1 to side.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t side) {
    if (width <= side && height <= side) return {width, height};
    const double scale =
        std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
    auto fit = [&](std::uint32_t n) {
        return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(n * scale)), 1, side);
    };
    return {fit(width), fit(height)};
}

namespace {

Rgba resized(const Rgba& picture, std::uint32_t nw, std::uint32_t nh) {
    Rgba out{nw, nh, std::vector<std::uint8_t>(std::size_t{nw} * nh * 4)};
    // Strides of 0 mean tightly packed rows, and 4, 3 mean four channels with alpha last. Without
    // the premultiplied flag, colours are weighted by their alpha, so hidden colours of
    // transparent pixels don't bleed into the edges. A failed resize gives a fully transparent
    // picture of the asked size, not an error.
    const bool ok = stbir_resize_uint8_generic(
        picture.pixels.data(), static_cast<int>(picture.width), static_cast<int>(picture.height), 0,
        out.pixels.data(), static_cast<int>(nw), static_cast<int>(nh), 0, 4, 3, 0,
        STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) std::fill(out.pixels.begin(), out.pixels.end(), 0);
    return out;
}

}  // namespace

// Takes the size as given, so unlike fit_within it can enlarge or distort.
Rgba resize(const Rgba& picture, std::uint32_t width, std::uint32_t height) {
    return resized(picture, width, height);
}

// Taken by value so that a picture that already fits is passed on without copying its pixels.
Rgba fit_within(Rgba picture, std::uint32_t side) {
    const auto [nw, nh] = fitted_size(picture.width, picture.height, side);
    if (nw == picture.width && nh == picture.height) return picture;
    return resized(picture, nw, nh);
}

std::optional<Rgba> decode_scaled(std::span<const std::uint8_t> bytes, std::uint32_t side,
                                  const DecodeLimits& limits) {
    auto decoded = decode(bytes, limits);
    // Side 0 has to stop here, as fitted_size can't work with it.
    if (!decoded || side == 0) return std::nullopt;
    return fit_within(std::move(*decoded), side);
}

// Looks at the fourth byte of each pixel; a single alpha of 254 is enough. A picture without
// pixels counts as opaque.
bool has_transparency(const Rgba& picture) {
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
        if (picture.pixels[i] != 255) return true;
    return false;
}

// Transparency is lost on the way through rgb_of. A quality outside 1 to 100 is pulled to the
// nearer end, so 0 encodes as 1.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const Rgba& picture, int quality) {
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    const std::vector<std::uint8_t> rgb = rgb_of(picture);
    std::vector<std::uint8_t> out;
    if (!stbi_write_jpg_to_func(append_bytes, &out, static_cast<int>(picture.width),
                                static_cast<int>(picture.height), 3, rgb.data(),
                                std::clamp(quality, 1, 100)))
        return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> encode_png(const Rgba& picture) {
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    // The last argument is the length of a row in bytes: 100 pixels wide gives 400.
    if (!stbi_write_png_to_func(append_bytes, &out, static_cast<int>(picture.width),
                                static_cast<int>(picture.height), 4, picture.pixels.data(),
                                static_cast<int>(picture.width * 4)))
        return std::nullopt;
    return out;
}

// ---- the shared picture ---------------------------------------------------

std::shared_ptr<ChatPicture> ChatPicture::with_pixels(Rgba pixels) {
    // The longer side becomes the picture's side, 320 for 320 by 200. An empty picture ends up
    // Failed, since fill refuses it.
    auto picture = std::make_shared<ChatPicture>(std::max(pixels.width, pixels.height));
    picture->fill(std::move(pixels));
    return picture;
}

ChatPicture::~ChatPicture() {
    // free_ is stored together with the texture, so a picture that never got one has nothing to
    // release.
    if (texture_ && free_) free_(texture_);
}

PictureState ChatPicture::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::pair<std::uint32_t, std::uint32_t> ChatPicture::size() const {
    std::lock_guard lock(mutex_);
    // The size is still right in the Texture state, because texture() empties only the bytes and
    // leaves width and height.
    if (state_ == PictureState::Pixels || state_ == PictureState::Texture)
        return {pixels_.width, pixels_.height};
    return {0, 0};
}

std::uint64_t ChatPicture::memory_bytes() const {
    std::lock_guard lock(mutex_);
    switch (state_) {
        case PictureState::Waiting:
            // While waiting, the largest possible result is counted, as decoding fits the picture
            // into side by side. With side 200 that is 160,000 bytes, which falls to 80,000 once a
            // 200 by 100 picture arrives.
            return std::uint64_t{side_} * side_ * 4;
        case PictureState::Pixels:
        case PictureState::Texture:
            return std::uint64_t{pixels_.width} * pixels_.height * 4;
        case PictureState::Failed:
            break;
    }
    return 0;
}

void ChatPicture::fill(std::optional<Rgba> pixels) {
    std::lock_guard lock(mutex_);
    // The first result wins; a later one is ignored, so pixels can't change under a finished
    // texture.
    if (state_ != PictureState::Waiting) return;
    if (pixels && pixels->width > 0 && pixels->height > 0) {
        pixels_ = std::move(*pixels);
        state_ = PictureState::Pixels;
    } else {
        state_ = PictureState::Failed;
    }
}

// Makes the texture once, from the first call that finds pixels; later calls return the same id
// and ignore both arguments. If make fails, the state stays Pixels and the next call tries again.
// make runs while the lock is held.
std::optional<ChatPicture::TextureId> ChatPicture::texture(const MakeTexture& make, FreeTexture free) {
    std::lock_guard lock(mutex_);
    if (state_ == PictureState::Texture) return texture_;
    if (state_ != PictureState::Pixels || !make) return std::nullopt;
    TextureId made = make(pixels_.width, pixels_.height, pixels_.pixels.data());
    if (!made) return std::nullopt;
    texture_ = made;
    free_ = std::move(free);
    state_ = PictureState::Texture;
    // The size stays known; the pixels live in the texture now.
    pixels_.pixels.clear();
    // clear keeps the capacity, so this asks for the memory itself to be given back.
    pixels_.pixels.shrink_to_fit();
    return texture_;
}

// ---- workers ---------------------------------------------------------------

void decode_worker(std::vector<std::uint8_t> bytes, std::uint32_t side, const PictureHandle& picture,
                   const std::function<void()>& repaint) {
    std::optional<Rgba> shown = decode_scaled(bytes, side, PEER_PICTURE_LIMITS);
    bytes.clear();
    if (picture) picture->fill(std::move(shown));
    // Comes after fill, so the redraw it asks for finds the result. A failed decode repaints as
    // well.
    if (repaint) repaint();
}

// Gives the picture a task of its own, without the turns, limits and pixel allowance of
// DecodeQueue::submit.
PictureHandle spawn_worker(std::vector<std::uint8_t> bytes, std::uint32_t side,
                           const app::TaskPort& tasks, std::function<void()> repaint) {
    auto picture = std::make_shared<ChatPicture>(side);
    std::weak_ptr<ChatPicture> weak = picture;
    const bool started = app::spawn_task(
        tasks, "ks-chat-picture",
        [bytes = std::move(bytes), side, weak, repaint = std::move(repaint)]() mutable {
            // A picture the chat let go of meanwhile is not decoded.
            if (auto held = weak.lock()) decode_worker(std::move(bytes), side, held, repaint);
        });
    // Without a task nothing would fill the picture, so it is marked Failed instead of staying
    // Waiting.
    if (!started) picture->fill(std::nullopt);
    return picture;
}

DecodeQueue::DecodeQueue(app::TaskPort tasks, std::function<void()> repaint, Decode decode,
                         std::size_t threads)
    : tasks_(std::move(tasks)), shared_(std::make_shared<Shared>()), threads_(std::max<std::size_t>(1, threads)) {
    if (!decode)
        decode = [](std::span<const std::uint8_t> bytes, std::uint32_t side) {
            return decode_scaled(bytes, side, PEER_PICTURE_LIMITS);
        };
    // The tasks reach the decoder and repaint through Shared, which they co-own, so they can
    // finish after the queue object is gone.
    shared_->decode = std::move(decode);
    shared_->repaint = std::move(repaint);
}

DecodeQueue::~DecodeQueue() {
    // Declared before the lock and so destroyed after it: the waiting bytes are freed once the
    // mutex is released. Running tasks aren't waited for; they see closed at their next turn.
    std::deque<Job> dropped;
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    // The bytes go with the queue; the threads find nothing more to take.
    for (auto& [sender, jobs] : shared_->queues)
        for (Job& job : jobs) dropped.push_back(std::move(job));
    shared_->queues.clear();
    shared_->held.clear();
}

// Checks the header, then the sender's count, then the allowance, so a picture refused early uses
// up nothing. Null means refused; a handle may still turn out Failed.
PictureHandle DecodeQueue::submit(std::uint64_t sender, std::vector<std::uint8_t> bytes,
                                  std::uint32_t side, Clock::time_point now, bool counted,
                                  std::size_t limit) {
    const auto size = stated_size(bytes, PEER_PICTURE_LIMITS);
    if (!size || side == 0) return nullptr;
    {
        std::lock_guard lock(shared_->mutex);
        const auto it = shared_->held.find(sender);
        // held covers waiting jobs and the one being decoded, since run lowers it only after the
        // decode.
        if (it != shared_->held.end() && it->second >= limit) return nullptr;
    }
    if (counted) {
        const double pixels = static_cast<double>(size->first) * size->second;
        // A new sender starts with the full allowance, which refills with time up to that same
        // amount. With 1,000,000 pixels left, an 800 by 600 picture takes 480,000 and leaves
        // 520,000. The map is used outside the lock, so calls to submit must not overlap.
        auto [it, fresh] = allowances_.try_emplace(sender, Allowance{SENDER_PIXELS, now});
        Allowance& a = it->second;
        if (!fresh && now > a.at)
            a.pixels = std::min(SENDER_PIXELS,
                                a.pixels + std::chrono::duration<double>(now - a.at).count() *
                                               SENDER_PIXELS_PER_SECOND);
        // The time never moves back, so an earlier now can't earn the same seconds twice.
        a.at = std::max(a.at, now);
        if (pixels > a.pixels) return nullptr;
        a.pixels -= pixels;
    }
    auto picture = std::make_shared<ChatPicture>(side);
    bool start = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queues[sender].push_back(Job{sender, std::move(bytes), side, picture});
        ++shared_->held[sender];
        if (shared_->running < threads_) {
            // Counted under the lock before the task starts, so the limit on threads holds. When
            // the limit is reached, a running task picks the job up.
            ++shared_->running;
            start = true;
        }
    }
    if (start && !app::spawn_task(tasks_, "ks-chat-picture", [shared = shared_] { run(shared); })) {
        std::lock_guard lock(shared_->mutex);
        // Takes back the count made above. If other tasks still run, the job stays queued for
        // them.
        --shared_->running;
        // With no thread running at all, nothing would ever take it.
        if (shared_->running == 0) {
            for (auto& [s, jobs] : shared_->queues)
                for (Job& job : jobs)
                    if (auto held = job.picture.lock()) held->fill(std::nullopt);
            shared_->queues.clear();
            shared_->held.clear();
        }
    }
    return picture;
}

// Counts queued jobs only; those being decoded have already left the queue.
std::size_t DecodeQueue::waiting() const {
    std::lock_guard lock(shared_->mutex);
    std::size_t n = 0;
    for (const auto& [sender, jobs] : shared_->queues) n += jobs.size();
    return n;
}

std::size_t DecodeQueue::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

void DecodeQueue::run(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        Job job;
        {
            std::lock_guard lock(shared->mutex);
            // The count drops under the same lock that found the queues empty. A submit therefore
            // either adds its job before this check, or sees the lower count and starts a new
            // task; no job is left behind.
            if (shared->closed || shared->queues.empty()) {
                --shared->running;
                return;
            }
            // The next sender after the one served last, in turn.
            auto it = shared->queues.upper_bound(shared->last_sender);
            // With senders 3, 7 and 9 waiting and 7 served last, 9 comes next, then the search
            // wraps to 3. One sender's long queue can't hold up the others.
            if (it == shared->queues.end()) it = shared->queues.begin();
            shared->last_sender = it->first;
            job = std::move(it->second.front());
            it->second.pop_front();
            // A sender with no jobs must not stay in the map: front() above and the empty check
            // rely on it.
            if (it->second.empty()) shared->queues.erase(it);
        }
        // A picture the chat let go of meanwhile is not decoded.
        if (auto held = job.picture.lock()) {
            // Runs without the lock, so other tasks and submit go on meanwhile.
            std::optional<Rgba> shown = shared->decode(job.bytes, job.side);
            job.bytes = {};
            held->fill(std::move(shown));
        }
        {
            std::lock_guard lock(shared->mutex);
            // The entry may be gone already, as the destructor clears held while a decode is
            // running.
            if (auto it = shared->held.find(job.sender); it != shared->held.end() && --it->second == 0)
                shared->held.erase(it);
        }
        if (shared->repaint) shared->repaint();
    }
}

// Takes pasted bytes as they are and reads a path up to the file limit. It then walks
// PREPARE_TRIES in order and keeps the first JPEG within MAX_SENT_JPEG. None comes back for an
// unreadable file, a failed encoding, or when no try is small enough.
Prepared prepare(const PendingPicture& pending) {
    std::vector<std::uint8_t> file_bytes;
    std::span<const std::uint8_t> bytes;
    if (const auto* pasted = std::get_if<std::vector<std::uint8_t>>(&pending)) {
        bytes = *pasted;
    } else {
        auto read = ks_core::file_io::read_regular_file(std::get<std::filesystem::path>(pending),
                                                        MAX_PICTURE_FILE);
        if (!read) return std::nullopt;
        file_bytes.assign(read->begin(), read->end());
        bytes = file_bytes;
    }
    std::optional<Rgba> picture = decode(bytes, OWN_PICTURE_LIMITS);
    if (!picture) return std::nullopt;
    // The decoded picture is all that is needed from here, so the file's bytes go before the
    // tries. bytes points into them and must not be read after this.
    file_bytes.clear();
    file_bytes.shrink_to_fit();

    std::optional<std::vector<std::uint8_t>> chosen;
    for (const PrepareTry& t : PREPARE_TRIES) {
        const auto [w, h] = fitted_size(picture->width, picture->height, t.side);
        std::optional<std::vector<std::uint8_t>> jpeg;
        // Each try scales the original, never an earlier try's result.
        if (w == picture->width && h == picture->height)
            jpeg = encode_jpeg(*picture, t.quality);
        else
            jpeg = encode_jpeg(resized(*picture, w, h), t.quality);
        // A failed encoding ends the whole attempt, while one that is merely too large moves on to
        // the next try.
        if (!jpeg) return std::nullopt;
        if (jpeg->size() <= MAX_SENT_JPEG) {
            chosen = std::move(jpeg);
            break;
        }
    }
    if (!chosen) return std::nullopt;
    // The own copy comes from what is sent, read as a peer reads it.
    auto shown = decode_scaled(*chosen, SHOWN_SIDE, PEER_PICTURE_LIMITS);
    if (!shown) return std::nullopt;
    return PreparedPicture{std::move(*chosen), ChatPicture::with_pixels(std::move(*shown))};
}

void prepare_picture(const PendingPicture& pending, ks_core::Sender<Prepared> sender,
                     const std::function<void()>& repaint) {
    // A failure is sent too, as none, so the receiver gets an answer either way. The repaint
    // follows, so the drawing it triggers can find that answer.
    sender.send(prepare(pending));
    if (repaint) repaint();
}

}  // namespace kestruneplayer::chat::pictures
