/*
 * Saves a built font atlas to disk and brings it back. On the way out keep_atlas copies ImGui's
 * data into plain structs, encode_atlas turns them into bytes and write_kept_atlas stores them; on
 * the way in read_kept_atlas loads the file, decode_atlas checks it and restore_atlas fills an
 * ImGui atlas. The file is a magic, the key, the payload's length and CRC-32, then the payload.
 * write_payload and read_payload must name the same fields in the same order, since nothing in the
 * payload labels them. Values are stored as they lie in memory, so the bytes depend on the build's
 * type layouts.
 */
#include "app/ui/theme/kept_atlas.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <type_traits>

#include "core/logging.hpp"

namespace kestruneplayer::ui::theme {

namespace {

namespace fs = std::filesystem;

const ks_core::logging::Logger& atlas_log() {
    return ks_core::logging::module<"kestruneplayer::ui::theme">();
}

// Compared before anything else is read, so a file of another kind is refused at its first eight
// bytes.
constexpr char MAGIC[8] = {'K', 'S', 'A', 'T', 'L', 'A', 'S', '1'};
// Bounds a sound file stays within.
constexpr int MOST_TEXELS_ACROSS = 16384;
// Also bounds the number of families and the sizes of each. Counts are checked before the vectors
// are resized, so a wrong one cannot ask for a huge allocation.
constexpr std::uint32_t MOST_FONTS = 4096;
// Bounds the glyphs of one font, and the free blocks as well.
constexpr std::uint32_t MOST_GLYPHS = 1u << 20;
constexpr std::uint32_t MOST_NAME = 256;
// The largest texture allowed, 16384 × 16384 at one byte a texel, takes 256 MiB, half of this.
constexpr std::uintmax_t MOST_FILE_BYTES = 512ull << 20;

// Glyphs go to the file and back as raw memory; the build stops here if ImGui's type no longer
// allows that.
static_assert(std::is_trivially_copyable_v<ImFontGlyph>);

// Appends values one after another in the machine's byte order, with no padding or labels between
// them.
class Writer {
  public:
    template <typename T>
    void put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        out.insert(out.end(), p, p + sizeof(T));
    }
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + n);
    }
    // The length goes first as four bytes, with no terminator after the text: "Inter" takes 4 + 5
    // = 9 bytes.
    void text(std::string_view s) {
        put(static_cast<std::uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    std::vector<std::uint8_t> out;
};

// The counterpart of Writer. at_ never passes the end of in_, so the remaining size can be had by
// subtraction without wrapping, and each read compares its need with that remainder before it
// copies.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    template <typename T>
    bool get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (in_.size() - at_ < sizeof(T)) return false;
        // Copied rather than read through a cast pointer, because at_ need not be aligned for T.
        std::memcpy(&value, in_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    bool bytes(void* to, std::size_t n) {
        if (in_.size() - at_ < n) return false;
        // An empty vector may give a null pointer, which memcpy must not be handed even for zero
        // bytes.
        if (n > 0) std::memcpy(to, in_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool text(std::string& s, std::uint32_t most) {
        std::uint32_t n = 0;
        if (!get(n) || n > most || in_.size() - at_ < n) return false;
        s.assign(reinterpret_cast<const char*>(in_.data() + at_), n);
        at_ += n;
        return true;
    }
    bool count(std::uint32_t& n, std::uint32_t most) { return get(n) && n <= most; }
    // Bytes left over mean the payload was not laid out as the reader expects.
    bool done() const { return at_ == in_.size(); }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

std::uint32_t checksum(std::span<const std::uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t at = 0;
    while (at < bytes.size()) {
        // zlib takes the length as an unsigned int, so longer input is fed in pieces of at most 1
        // GiB, with the running value carried from one to the next.
        const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
        crc = crc32(crc, bytes.data() + at, n);
        at += n;
    }
    return static_cast<std::uint32_t>(crc);
}

// Any change here needs the same change in read_payload. Each list is preceded by its count,
// except the pixels.
void write_payload(Writer& w, const KeptAtlas& k) {
    w.put(k.flags);
    w.put(k.width);
    w.put(k.height);
    w.put(k.uv_scale);
    w.put(k.uv_white_pixel);
    w.put(k.uv_lines);
    // The reader takes width × height bytes here, so `pixels` has to hold exactly that many.
    w.bytes(k.pixels.data(), k.pixels.size());
    w.put(static_cast<std::uint32_t>(k.fonts.size()));
    for (const KeptFont& f : k.fonts) {
        w.put(f.font_size);
        w.put(f.scale);
        w.put(f.ascent);
        w.put(f.descent);
        w.put(f.metrics_surface);
        w.put(f.fallback_char);
        w.put(f.ellipsis_char);
        w.put(f.dot_char);
        w.put(static_cast<std::uint32_t>(f.glyphs.size()));
        w.bytes(f.glyphs.data(), f.glyphs.size() * sizeof(ImFontGlyph));
    }
    w.put(static_cast<std::uint32_t>(k.families.size()));
    for (const KeptFamily& f : k.families) {
        w.text(f.name);
        w.put(f.em);
        w.put(static_cast<std::uint32_t>(f.sizes.size()));
        for (const KeptSize& s : f.sizes) {
            w.put(s.size);
            w.put(s.font);
        }
    }
    w.put(static_cast<std::uint32_t>(k.blocks.size()));
    for (const KeptBlock& b : k.blocks) w.put(b);
    w.put(k.pixels_per_point);
    w.put(k.body);
}

// Fills `k` field by field and stops at the first value out of bounds; on false, `k` is left
// partly filled and is not to be used.
bool read_payload(Reader& r, KeptAtlas& k) {
    if (!r.get(k.flags) || !r.get(k.width) || !r.get(k.height) || !r.get(k.uv_scale) ||
        !r.get(k.uv_white_pixel) || !r.get(k.uv_lines))
        return false;
    // Checked before the product sizes the pixel buffer: a negative side would turn into an
    // enormous std::size_t.
    if (k.width < 1 || k.height < 1 || k.width > MOST_TEXELS_ACROSS ||
        k.height > MOST_TEXELS_ACROSS)
        return false;
    k.pixels.resize(static_cast<std::size_t>(k.width) * static_cast<std::size_t>(k.height));
    if (!r.bytes(k.pixels.data(), k.pixels.size())) return false;
    std::uint32_t fonts = 0;
    if (!r.count(fonts, MOST_FONTS) || fonts == 0) return false;
    k.fonts.resize(fonts);
    for (KeptFont& f : k.fonts) {
        std::uint32_t glyphs = 0;
        if (!r.get(f.font_size) || !r.get(f.scale) || !r.get(f.ascent) || !r.get(f.descent) ||
            !r.get(f.metrics_surface) || !r.get(f.fallback_char) || !r.get(f.ellipsis_char) ||
            !r.get(f.dot_char) || !r.count(glyphs, MOST_GLYPHS))
            return false;
        f.glyphs.resize(glyphs);
        if (!r.bytes(f.glyphs.data(), f.glyphs.size() * sizeof(ImFontGlyph))) return false;
        // BuildLookupTable sizes its table by the largest codepoint, so one out of range must not
        // reach it.
        for (const ImFontGlyph& g : f.glyphs)
            if (g.Codepoint > IM_UNICODE_CODEPOINT_MAX) return false;
    }
    std::uint32_t families = 0;
    if (!r.count(families, MOST_FONTS)) return false;
    k.families.resize(families);
    for (KeptFamily& f : k.families) {
        std::uint32_t sizes = 0;
        if (!r.text(f.name, MOST_NAME) || !r.get(f.em) || !r.count(sizes, MOST_FONTS))
            return false;
        f.sizes.resize(sizes);
        // A size refers to its font by index, so the index has to fall inside the list read above.
        for (KeptSize& s : f.sizes)
            if (!r.get(s.size) || !r.get(s.font) || s.font >= fonts) return false;
    }
    std::uint32_t blocks = 0;
    if (!r.count(blocks, MOST_GLYPHS)) return false;
    k.blocks.resize(blocks);
    for (KeptBlock& b : k.blocks) {
        if (!r.get(b)) return false;
        // Compared by subtraction so that x + width cannot overflow. In a texture 512 wide, a
        // block 100 wide may start at 412 at most; one wider than the texture makes the right side
        // negative and is refused.
        if (b.x < 0 || b.y < 0 || b.width < 0 || b.height < 0 || b.x > k.width - b.width ||
            b.y > k.height - b.height)
            return false;
    }
    if (!r.get(k.pixels_per_point) || !r.get(k.body)) return false;
    // -1 stands for no default font; anything else must index the fonts.
    if (k.body < -1 || k.body >= static_cast<std::int32_t>(fonts)) return false;
    return r.done();
}

}  // namespace

KeptAtlas keep_atlas(const ImFontAtlas& atlas) {
    KeptAtlas k;
    k.flags = atlas.Flags;
    k.width = atlas.TexWidth;
    k.height = atlas.TexHeight;
    k.uv_scale = atlas.TexUvScale;
    k.uv_white_pixel = atlas.TexUvWhitePixel;
    std::copy(std::begin(atlas.TexUvLines), std::end(atlas.TexUvLines), k.uv_lines.begin());
    // Without an alpha texture `pixels` stays empty.
    if (atlas.TexPixelsAlpha8 != nullptr && k.width > 0 && k.height > 0)
        k.pixels.assign(atlas.TexPixelsAlpha8,
                        atlas.TexPixelsAlpha8 + static_cast<std::size_t>(k.width) * k.height);
    // The order of the fonts is kept, because sizes and the default font name them by index.
    for (const ImFont* font : atlas.Fonts) {
        KeptFont f;
        f.font_size = font->FontSize;
        f.scale = font->Scale;
        f.ascent = font->Ascent;
        f.descent = font->Descent;
        f.metrics_surface = font->MetricsTotalSurface;
        f.fallback_char = font->FallbackChar;
        f.ellipsis_char = font->EllipsisChar;
        f.dot_char = font->DotChar;
        f.glyphs.assign(font->Glyphs.begin(), font->Glyphs.end());
        k.fonts.push_back(std::move(f));
    }
    return k;
}

void restore_atlas(const KeptAtlas& kept, ImFontAtlas& atlas) {
    // Frees the fonts and texture the atlas held, so ImFont pointers taken from it earlier are no
    // longer valid.
    atlas.Clear();
    atlas.Flags = kept.flags;
    atlas.TexWidth = kept.width;
    atlas.TexHeight = kept.height;
    atlas.TexUvScale = kept.uv_scale;
    atlas.TexUvWhitePixel = kept.uv_white_pixel;
    std::copy(kept.uv_lines.begin(), kept.uv_lines.end(), std::begin(atlas.TexUvLines));
    // The atlas frees its texture and fonts with ImGui's allocator, so they have to come from
    // IM_ALLOC and IM_NEW.
    atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(kept.pixels.size()));
    std::memcpy(atlas.TexPixelsAlpha8, kept.pixels.data(), kept.pixels.size());
    atlas.TexPixelsUseColors = false;
    for (const KeptFont& f : kept.fonts) {
        ImFont* font = IM_NEW(ImFont);
        font->ContainerAtlas = &atlas;
        font->FontSize = f.font_size;
        font->Scale = f.scale;
        font->Ascent = f.ascent;
        font->Descent = f.descent;
        font->MetricsTotalSurface = f.metrics_surface;
        font->FallbackChar = f.fallback_char;
        font->EllipsisChar = f.ellipsis_char;
        font->DotChar = f.dot_char;
        font->Glyphs.resize(static_cast<int>(f.glyphs.size()));
        if (!f.glyphs.empty())
            std::memcpy(font->Glyphs.Data, f.glyphs.data(), f.glyphs.size() * sizeof(ImFontGlyph));
        // Builds the index by codepoint and finds the fallback glyph from FallbackChar, so the
        // glyphs and characters have to be set before it.
        font->BuildLookupTable();
        atlas.Fonts.push_back(font);
    }
    // Set last: ImGui takes an atlas for built by this flag together with its fonts.
    atlas.TexReady = true;
}

std::vector<std::uint8_t> encode_atlas(const KeptAtlas& kept, std::string_view key) {
    // Encoded first, because its length and checksum stand ahead of it in the file.
    Writer payload;
    write_payload(payload, kept);
    Writer w;
    w.bytes(MAGIC, sizeof MAGIC);
    w.text(key);
    w.put(static_cast<std::uint64_t>(payload.out.size()));
    w.put(checksum(payload.out));
    w.out.insert(w.out.end(), payload.out.begin(), payload.out.end());
    // `out` is a member of a local, which a plain return would copy.
    return std::move(w.out);
}

// Runs the cheap tests first: magic, key, length, then the checksum over the payload, and only
// then the parsing with its own bounds.
std::optional<KeptAtlas> decode_atlas(std::span<const std::uint8_t> bytes, std::string_view key) {
    Reader head(bytes);
    char magic[sizeof MAGIC] = {};
    std::string stored_key;
    std::uint64_t length = 0;
    std::uint32_t sum = 0;
    if (!head.bytes(magic, sizeof magic) || std::memcmp(magic, MAGIC, sizeof MAGIC) != 0)
        return std::nullopt;
    // The key's length is bounded by the file's own size. The whole key is compared, so two keys
    // that share a file name are still told apart.
    if (!head.text(stored_key, static_cast<std::uint32_t>(std::min<std::size_t>(
                                   bytes.size(), std::numeric_limits<std::uint32_t>::max()))) ||
        stored_key != key)
        return std::nullopt;
    if (!head.get(length) || !head.get(sum)) return std::nullopt;
    // With a key of 10 bytes the header is 8 + 4 + 10 + 8 + 4 = 34 bytes. The reads above have
    // consumed exactly that many, so the subtraction below cannot wrap.
    const std::size_t header = sizeof MAGIC + sizeof(std::uint32_t) + stored_key.size() +
                               sizeof(std::uint64_t) + sizeof(std::uint32_t);
    // Equality catches a file with bytes appended as well as one cut short.
    if (length != bytes.size() - header) return std::nullopt;
    const auto payload = bytes.subspan(header);
    if (checksum(payload) != sum) return std::nullopt;
    Reader r(payload);
    KeptAtlas kept;
    if (!read_payload(r, kept)) return std::nullopt;
    return kept;
}

std::string kept_atlas_name(std::string_view key) {
    // FNV-1a: the name only spreads keys over files; the key inside decides.
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : key) {
        // The cast keeps a byte above 127 from being sign-extended into the upper bits where char
        // is signed.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char name[32];
    // Always 16 digits, zero-padded, so the name has 26 characters and fits the buffer.
    // write_kept_atlas knows its files by this prefix and suffix.
    std::snprintf(name, sizeof name, "atlas-%016llx.bin", static_cast<unsigned long long>(h));
    return name;
}

std::optional<KeptAtlas> read_kept_atlas(const fs::path& folder, std::string_view key) {
    const fs::path path = folder / kept_atlas_name(key);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    // No file yet is the ordinary case of a first start, so it passes without a warning.
    if (ec) return std::nullopt;
    std::optional<KeptAtlas> kept;
    if (size <= MOST_FILE_BYTES) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        std::ifstream in(path, std::ios::binary);
        if (in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) &&
            in.gcount() == static_cast<std::streamsize>(size))
            kept = decode_atlas(bytes, key);
    }
    // Reached by an oversized file, a short read, another key or a failed check alike: the file is
    // removed so that it is not tried again.
    if (!kept) {
        atlas_log().warn("the kept font atlas {} is damaged or out of date: it is built again",
                         path.string());
        fs::remove(path, ec);
    }
    return kept;
}

bool write_kept_atlas(const fs::path& folder, std::string_view key,
                      std::span<const std::uint8_t> bytes, std::size_t keep) {
    std::error_code ec;
    // A failure is not looked at here: opening the temporary file then fails and is reported
    // below.
    fs::create_directories(folder, ec);
    const fs::path path = folder / kept_atlas_name(key);
    static std::atomic<unsigned> written{0};
    // The process id separates running copies of the program and the counter separates calls
    // within one, so no two write to the same name.
    const fs::path temporary = path.string() + ".new-" + std::to_string(::getpid()) + "-" +
                               std::to_string(written.fetch_add(1));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Closed before the state is tested, because buffered bytes may only fail to reach the
        // disk now. The same test catches a file that never opened.
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            atlas_log().warn("the font atlas could not be kept in {}", folder.string());
            return false;
        }
    }
    // Within one folder the rename replaces the old file in a single step: a reader opens either
    // the old atlas or the new one.
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        atlas_log().warn("the font atlas could not be kept in {}: {}", folder.string(), ec.message());
        return false;
    }
    // The most recent few stay (a language with fonts of its own has an
    // atlas of its own); older ones go.
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("atlas-", 0) != 0) continue;
        // Left by a copy of the program that ended while writing it.
        if (name.find(".bin.new-") != std::string::npos &&
            name.find(".new-" + std::to_string(::getpid()) + "-") == std::string::npos) {
            fs::remove(entry.path(), ec);
            continue;
        }
        // This process's own temporary files, perhaps still being written by another thread, end
        // in a number and are passed over here.
        if (name.size() < 4 ||
            name.compare(name.size() - 4, 4, ".bin") != 0)
            continue;
        std::error_code time_ec;
        const auto time = entry.last_write_time(time_ec);
        // A file whose time cannot be read is left alone.
        if (!time_ec) files.emplace_back(time, entry.path());
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Newest first: with `keep` at 4 and six files, those at 4 and 5 go. The file just written
    // stays whatever its place.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (i >= keep && files[i].second != path) fs::remove(files[i].second, ec);
    // The atlas is stored by now, so trouble while clearing old files does not change the result.
    return true;
}

// Size and clock count joined by "@", such as "1000@5" for 1000 bytes at count 5. The count is in
// the file clock's own ticks, good for telling stamps apart but not as a date.
std::string file_stamp(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return "missing";
    const auto time = fs::last_write_time(path, ec);
    if (ec) return "missing";
    return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

}  // namespace kestruneplayer::ui::theme
