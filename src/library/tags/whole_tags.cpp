// Telling whether TagLib read a file's tags whole, writing changed ID3v2
// frames into a tag's own bytes, and keeping MP4 items' bytes across a save.
#include "library/tags/whole_tags.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/apefooter.h>
#include <taglib/mp4coverart.h>

#include "core/text.hpp"

namespace ks_library::tags {

namespace {

namespace ID3 = TagLib::ID3v2;
using Bytes = std::vector<std::uint8_t>;

// The largest tag or atom read into memory whole.
constexpr std::uint64_t MAX_READ = 300ull << 20;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
std::uint32_t syncsafe(const std::uint8_t* p) {
    return (std::uint32_t(p[0] & 0x7f) << 21) | (std::uint32_t(p[1] & 0x7f) << 14) | (std::uint32_t(p[2] & 0x7f) << 7) |
           (p[3] & 0x7f);
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}
void put_le32(std::uint8_t* p, std::uint32_t v) {
    p[3] = std::uint8_t(v >> 24), p[2] = std::uint8_t(v >> 16), p[1] = std::uint8_t(v >> 8), p[0] = std::uint8_t(v);
}

TagLib::ByteVector byte_vector(std::span<const std::uint8_t> b) {
    return TagLib::ByteVector(reinterpret_cast<const char*>(b.data()), static_cast<unsigned>(b.size()));
}
std::span<const std::uint8_t> span_of(const TagLib::ByteVector& v) {
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size()};
}

// A file read raw, by position.
class RawFile {
  public:
    explicit RawFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~RawFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::uint64_t size() const { return size_; }
    // `n` bytes at `at`, or none when the file holds fewer.
    std::optional<Bytes> read(std::uint64_t at, std::uint64_t n) const {
        if (at > size_ || n > size_ - at || n > MAX_READ) return std::nullopt;
        Bytes out(static_cast<std::size_t>(n));
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t r = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            got += static_cast<std::size_t>(r);
        }
        return out;
    }

  private:
    int fd_;
    std::uint64_t size_ = 0;
};

// ---------------------------------------------------------------- chunks (RIFF and AIFF)

struct Chunk {
    std::string id;
    std::uint64_t data_at = 0;  // the chunk's data
    std::uint32_t size = 0;     // as its header says
};

// The top-level chunks of a WAV (little-endian sizes) or AIFF file.
std::vector<Chunk> chunks_of(const RawFile& file, bool big_endian) {
    std::vector<Chunk> out;
    std::uint64_t at = 12;
    while (at + 8 <= file.size() && out.size() < 10000) {
        const auto head = file.read(at, 8);
        if (!head) break;
        Chunk c;
        c.id.assign(reinterpret_cast<const char*>(head->data()), 4);
        c.size = big_endian ? be32(head->data() + 4) : le32(head->data() + 4);
        c.data_at = at + 8;
        out.push_back(c);
        at = c.data_at + c.size + (c.size & 1);
    }
    return out;
}

bool is_id3_chunk(const std::string& id) { return id == "ID3 " || id == "id3 "; }

// ---------------------------------------------------------------- ID3v2

bool frame_id_char(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool walkable_id_char(std::uint8_t c) { return frame_id_char(c) || (c >= 'a' && c <= 'z'); }

bool valid_frame_id(std::span<const std::uint8_t> d, std::size_t at, std::size_t n) {
    if (at + n > d.size()) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!frame_id_char(d[at + i])) return false;
    return true;
}

// Where a file's ID3v2 tag lies: its first bytes, and for a chunk its place.
struct Id3Place {
    std::uint64_t at = 0;
    std::uint64_t length = 0;  // the tag's bytes (for a chunk: the chunk's data)
    bool chunk = false;
    bool big_endian = false;
    int chunks = 0;  // ID3 chunks in the file
};

std::optional<Id3Place> find_id3(const RawFile& raw, FileKind kind) {
    switch (kind) {
        case FileKind::Mpeg:
        case FileKind::Aac:
        case FileKind::Flac: {
            const auto head = raw.read(0, 10);
            if (!head || std::memcmp(head->data(), "ID3", 3) != 0) return std::nullopt;
            const std::uint64_t n = 10 + std::uint64_t(syncsafe(head->data() + 6)) + (((*head)[5] & 0x10) ? 10 : 0);
            return Id3Place{0, std::min<std::uint64_t>(n, raw.size()), false, false, 1};
        }
        case FileKind::Wav:
        case FileKind::Aiff: {
            const bool be = kind == FileKind::Aiff;
            std::optional<Id3Place> out;
            int count = 0;
            for (const Chunk& c : chunks_of(raw, be)) {
                if (!is_id3_chunk(c.id)) continue;
                ++count;
                if (!out) out = Id3Place{c.data_at, std::min<std::uint64_t>(c.size, raw.size() - std::min(raw.size(), c.data_at)), true, be, 0};
            }
            if (out) out->chunks = count;
            return out;
        }
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<Id3Walk> walk_id3v2(std::span<const std::uint8_t> tag) {
    if (tag.size() < 10 || std::memcmp(tag.data(), "ID3", 3) != 0) return std::nullopt;
    Id3Walk w;
    w.major = tag[3];
    w.flags = tag[5];
    if (w.major < 2 || w.major > 4) return std::nullopt;
    const std::size_t declared = syncsafe(tag.data() + 6);
    w.data_end = 10 + std::min(declared, tag.size() - 10);
    w.tail = w.data_end;

    // What TagLib parses: the tag's data, without the tag-wide
    // unsynchronisation of the older versions.
    const TagLib::ByteVector header_bytes = byte_vector(tag.subspan(0, 10));
    const ID3::Header header(header_bytes);
    const bool decoded = w.major <= 3 && (w.flags & 0x80);
    TagLib::ByteVector data = byte_vector(tag.subspan(10, w.data_end - 10));
    if (decoded) data = ID3::SynchData::decode(data);
    const std::span<const std::uint8_t> d = span_of(data);
    const std::size_t n = d.size();
    const std::size_t h = w.major == 2 ? 6 : 10;
    const std::size_t id_len = w.major == 2 ? 3 : 4;

    std::size_t pos = 0;
    if ((w.flags & 0x40) && w.major >= 3 && n >= 4) pos = syncsafe(d.data());  // as TagLib skips it
    bool whole = true;
    while (n > h && pos < n - h) {
        if (d[pos] == 0) {
            // Padding: whole unless what follows it looks like more frames.
            std::size_t q = pos;
            while (q < n && d[q] == 0) ++q;
            if (q < n && valid_frame_id(d, q, id_len)) {
                whole = false;
                w.tail = decoded ? w.data_end : 10 + pos;
            }
            pos = n;
            break;
        }
        std::size_t size;
        if (w.major == 2)
            size = (std::size_t(d[pos + 3]) << 16) | (std::size_t(d[pos + 4]) << 8) | d[pos + 5];
        else if (w.major == 3)
            size = be32(d.data() + pos + 4);
        else {
            size = syncsafe(d.data() + pos + 4);
            // Some writers put plain sizes into 2.4 tags: TagLib takes the
            // plain size where only it leads to the next frame.
            if (size > 127 && !valid_frame_id(d, pos + size + 10, 4)) {
                const std::size_t plain = be32(d.data() + pos + 4);
                if (valid_frame_id(d, pos + plain + 10, 4)) size = plain;
            }
        }
        bool walkable = size <= n - pos - h;
        for (std::size_t i = 0; i < id_len && walkable; ++i) walkable = walkable_id_char(d[pos + i]);
        if (!walkable) {
            whole = false;
            w.tail = decoded ? w.data_end : 10 + pos;
            pos = n;
            break;
        }
        Id3Walk::Frame f{10 + pos, h + size, false};
        if (ID3::Frame* parsed = ID3::FrameFactory::instance()->createFrame(data.mid(static_cast<unsigned>(pos)), &header)) {
            f.parses = parsed->size() > 0;
            delete parsed;
        }
        if (!f.parses) whole = false;
        w.frames.push_back(f);
        pos += h + size;
    }
    // Fewer bytes than a frame header at the end are no frame.
    w.whole = whole;
    return w;
}

namespace {

std::optional<Bytes> read_id3(const RawFile& raw, const Id3Place& place) { return raw.read(place.at, place.length); }

bool id3_whole(const RawFile& raw, FileKind kind) {
    const auto place = find_id3(raw, kind);
    if (!place) return true;  // none where the writer looks; TagLib makes a new one
    if (place->chunks > 1) return false;
    const auto bytes = read_id3(raw, *place);
    if (!bytes) return false;
    const auto w = walk_id3v2(*bytes);
    return !w || w->whole;
}

// The ID3v2 tag can take changed frames into its own bytes.
bool id3_spliceable(const RawFile& raw, FileKind kind) {
    if (kind != FileKind::Mpeg && kind != FileKind::Aac && kind != FileKind::Wav && kind != FileKind::Aiff) return false;
    const auto place = find_id3(raw, kind);
    if (!place || place->chunks > 1) return false;
    const auto bytes = read_id3(raw, *place);
    if (!bytes) return false;
    const auto w = walk_id3v2(*bytes);
    // Tag-wide unsynchronisation and an extended header change what every
    // frame's bytes mean or where they start.
    return w && (w->major == 3 || w->major == 4) && (w->flags & 0xc0) == 0;
}

// ---------------------------------------------------------------- APE, Xiph, RIFF INFO

bool ape_whole(TagLib::APE::Tag* tag) {
    return !tag || !tag->footer() || tag->footer()->itemCount() == tag->itemListMap().size();
}

// A comment block: every field it declares lies within it, and TagLib holds
// as many (fields and pictures).
bool xiph_data_whole(std::span<const std::uint8_t> d, TagLib::Ogg::XiphComment* tag) {
    if (d.size() < 8) return d.empty() && tag->fieldCount() == 0;
    std::size_t pos = 0;
    const std::uint32_t vendor = le32(d.data());
    if (vendor > d.size() - 4) return false;
    pos = 4 + vendor;
    if (pos + 4 > d.size()) return false;
    const std::uint32_t count = le32(d.data() + pos);
    pos += 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pos + 4 > d.size()) return false;
        const std::uint32_t len = le32(d.data() + pos);
        pos += 4;
        if (len > d.size() - pos) return false;
        pos += len;
    }
    return count == tag->fieldCount();
}

bool xiph_whole(TaggedFile::Impl& f, const RawFile& raw) {
    auto* tag = f.vorbis(false);
    if (!tag) return true;
    if (f.kind == FileKind::Flac) {
        if (!dynamic_cast<TagLib::FLAC::File*>(f.file)) return true;  // Ogg FLAC: its own packet layout
        std::uint64_t at = 0;
        if (const auto head = raw.read(0, 10); head && std::memcmp(head->data(), "ID3", 3) == 0)
            at = 10 + std::uint64_t(syncsafe(head->data() + 6)) + (((*head)[5] & 0x10) ? 10 : 0);
        const auto magic = raw.read(at, 4);
        if (!magic || std::memcmp(magic->data(), "fLaC", 4) != 0) return true;
        at += 4;
        for (int blocks = 0; blocks < 1000; ++blocks) {
            const auto head = raw.read(at, 4);
            if (!head) return true;
            const std::uint32_t len = (std::uint32_t((*head)[1]) << 16) | (std::uint32_t((*head)[2]) << 8) | (*head)[3];
            if (((*head)[0] & 0x7f) == 4) {
                const auto block = raw.read(at + 4, len);
                return block && xiph_data_whole(*block, tag);
            }
            if ((*head)[0] & 0x80) return true;
            at += 4 + len;
        }
        return true;
    }
    std::size_t skip = 0;
    if (f.kind == FileKind::Vorbis) skip = 7;
    else if (f.kind == FileKind::Opus) skip = 8;
    else if (f.kind != FileKind::Speex) return true;
    const TagLib::ByteVector packet = static_cast<TagLib::Ogg::File*>(f.file)->packet(1);
    if (packet.size() < skip) return false;
    return xiph_data_whole(span_of(packet).subspan(skip), tag);
}

bool info_whole(TaggedFile::Impl& f, const RawFile& raw) {
    auto* info = static_cast<TagLib::RIFF::Info::Tag*>(f.tag_of(TagKind::RiffInfo));
    if (!info) return true;
    std::size_t fields = 0;
    for (const Chunk& c : chunks_of(raw, false)) {
        if (c.id != "LIST") continue;
        const auto data = raw.read(c.data_at, c.size);
        if (!data) return false;
        if (data->size() < 4 || std::memcmp(data->data(), "INFO", 4) != 0) continue;
        std::size_t p = 4;
        while (p + 8 <= data->size()) {
            const std::uint32_t size = le32(data->data() + p + 4);
            if (size > data->size() - p - 8) return false;
            bool text = false;
            for (std::size_t i = 0; i < size && !text; ++i) text = (*data)[p + 8 + i] != 0;
            if (text) ++fields;
            p += 8 + size + (size & 1);
        }
    }
    std::size_t read = 0;
    for (const auto& [id, text] : info->fieldListMap())
        if (!text.isEmpty()) ++read;
    return read >= fields;
}

// ---------------------------------------------------------------- MP4 atoms

struct Atom {
    std::string name;
    std::uint64_t at = 0;  // the header's first byte
    std::uint64_t size = 0;
    std::uint64_t body = 0;  // the first byte after the header
};

// The atoms in [from, to) of `d`.
std::vector<Atom> atoms_in(std::span<const std::uint8_t> d, std::uint64_t from, std::uint64_t to, std::uint64_t base = 0) {
    std::vector<Atom> out;
    std::uint64_t at = from;
    while (at + 8 <= to && out.size() < 100000) {
        Atom a;
        a.at = base + at;
        std::uint64_t size = be32(d.data() + at);
        a.name.assign(reinterpret_cast<const char*>(d.data() + at + 4), 4);
        std::uint64_t header = 8;
        if (size == 1) {
            if (at + 16 > to) break;
            size = (std::uint64_t(be32(d.data() + at + 8)) << 32) | be32(d.data() + at + 12);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < header || size > to - at) break;
        a.size = size;
        a.body = base + at + header;
        out.push_back(a);
        at += size;
    }
    return out;
}

// The `ilst` atom of a file and what lies after it in `meta`.
struct Ilst {
    Bytes moov;                  // the `moov` atom's bytes
    std::uint64_t moov_at = 0;   // in the file
    Atom ilst;                   // positions within `moov`
    std::vector<Atom> items;     // ilst's children, positions within `moov`
    std::optional<Atom> free_after;  // a `free` atom right after ilst in meta
};

std::optional<Ilst> read_ilst(const RawFile& raw) {
    std::uint64_t at = 0;
    std::optional<Atom> moov;
    while (at + 8 <= raw.size()) {
        const auto head = raw.read(at, 16 <= raw.size() - at ? 16 : 8);
        if (!head) return std::nullopt;
        std::uint64_t size = be32(head->data());
        if (size == 1 && head->size() == 16) size = (std::uint64_t(be32(head->data() + 8)) << 32) | be32(head->data() + 12);
        else if (size == 0) size = raw.size() - at;
        if (size < 8) return std::nullopt;
        if (std::memcmp(head->data() + 4, "moov", 4) == 0) {
            moov = Atom{"moov", at, size, 0};
            break;
        }
        at += size;
    }
    if (!moov) return std::nullopt;
    Ilst out;
    out.moov_at = moov->at;
    auto bytes = raw.read(moov->at, moov->size);
    if (!bytes) return std::nullopt;
    out.moov = std::move(*bytes);
    const std::span<const std::uint8_t> d = out.moov;
    auto child = [&](const Atom& parent, std::string_view name, std::uint64_t skip = 0) -> std::optional<Atom> {
        for (const Atom& a : atoms_in(d, parent.body + skip, parent.at + parent.size))
            if (a.name == name) return a;
        return std::nullopt;
    };
    const Atom top{"moov", 0, out.moov.size(), 8};
    const auto udta = child(top, "udta");
    if (!udta) return std::nullopt;
    const auto meta = child(*udta, "meta");
    if (!meta) return std::nullopt;
    // A full box (version and flags) unless a child begins right away.
    const std::uint64_t skip = (meta->body + 8 <= d.size() && std::memcmp(d.data() + meta->body + 4, "hdlr", 4) == 0) ? 0 : 4;
    const auto children = atoms_in(d, meta->body + skip, meta->at + meta->size);
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].name != "ilst") continue;
        out.ilst = children[i];
        if (i + 1 < children.size() && children[i + 1].name == "free") out.free_after = children[i + 1];
        out.items = atoms_in(d, out.ilst.body, out.ilst.at + out.ilst.size);
        return out;
    }
    return std::nullopt;
}

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) out += static_cast<char>(c);
        else out += static_cast<char>(0xc0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

// An item's key as TagLib names it (UTF-8): the atom's name, or for a
// freeform item "----:" + mean + ":" + name.
std::string item_key(std::span<const std::uint8_t> d, const Atom& a) {
    if (a.name != "----") return latin1_to_utf8(a.name);
    std::string mean, name;
    for (const Atom& c : atoms_in(d, a.body, a.at + a.size)) {
        if (c.body + 4 > c.at + c.size) continue;
        const std::string text(reinterpret_cast<const char*>(d.data() + c.body + 4), c.at + c.size - c.body - 4);
        if (c.name == "mean") mean = text;
        else if (c.name == "name") name = text;
    }
    return "----:" + mean + ":" + name;
}

bool mp4_whole(TaggedFile::Impl& f, const RawFile& raw) {
    auto* tag = static_cast<TagLib::MP4::Tag*>(f.tag_of(TagKind::Mp4));
    if (!tag) return true;
    const auto ilst = read_ilst(raw);
    if (!ilst) return true;
    std::set<std::string> keys;
    for (const Atom& a : ilst->items) keys.insert(item_key(ilst->moov, a));
    // Two items of one key are one in TagLib's map: the second would be lost.
    if (keys.size() != ilst->items.size()) return false;
    for (const std::string& k : keys)
        if (!tag->contains(from_utf8(k))) return false;
    return true;
}

// The number an item holds, read as the kind TagLib gives the items of its
// key. TagLib keeps the number in one field of several over the same bytes:
// read as another kind it is whatever those bytes happen to be, and a truth
// value read from an item holding 120 is no truth value at all (reading one
// so is undefined). An item of texts, data or pictures holds no number.
std::string item_number(const std::string& key, const TagLib::MP4::Item& item) {
    static const std::set<std::string, std::less<>> pairs{"trkn", "disk"};
    static const std::set<std::string, std::less<>> bytes{"cpil", "pgap", "pcst", "hdvd", "shwm", "stik", "rtng", "akID"};
    static const std::set<std::string, std::less<>> unsigned_ints{"tvsn", "tves", "cnID", "sfID", "atID", "geID", "cmID"};
    static const std::set<std::string, std::less<>> long_longs{"plID"};
    if (!item.toStringList().isEmpty() || !item.toByteVectorList().isEmpty() || !item.toCoverArtList().isEmpty())
        return {};
    if (pairs.contains(key)) {
        const auto pair = item.toIntPair();
        return std::to_string(pair.first) + '/' + std::to_string(pair.second);
    }
    if (bytes.contains(key)) return std::to_string(static_cast<unsigned>(item.toByte()));
    if (unsigned_ints.contains(key)) return std::to_string(item.toUInt());
    if (long_longs.contains(key)) return std::to_string(item.toLongLong());
    return std::to_string(item.toInt());
}

// What an item holds, to tell an item a change touched.
std::string item_signature(const std::string& key, const TagLib::MP4::Item& item) {
    std::string s = std::to_string(static_cast<int>(item.atomDataType())) + '\x1f';
    s += std::to_string(item.isValid()) + '\x1f';
    s += to_utf8(item.toStringList().toString("\x1e")) + '\x1f';
    s += item_number(key, item) + '\x1f';
    for (const auto& c : item.toCoverArtList()) s += std::to_string(static_cast<int>(c.format())) + ':' + std::string(c.data().data(), c.data().size());
    for (const auto& b : item.toByteVectorList()) s += std::string(b.data(), b.size());
    return s;
}

std::map<std::string, std::string> mp4_signatures(TagLib::MP4::Tag* tag) {
    std::map<std::string, std::string> out;
    if (!tag) return out;
    for (const auto& [key, item] : tag->itemMap()) {
        std::string k = to_utf8(key);
        std::string signature = item_signature(k, item);
        out.emplace(std::move(k), std::move(signature));
    }
    return out;
}

// After TagLib's save: each item the change left gets its bytes from
// before back, the room taken from or given to the `free` atom after ilst.
TagResult<void> keep_mp4_items(const std::filesystem::path& path, const Ilst& before, const std::set<std::string>& changed) {
    std::optional<Ilst> after;
    std::uint64_t file_size = 0;
    {
        RawFile raw(path);
        if (!raw.ok()) return std::unexpected(TagError::file_errno(errno));
        after = read_ilst(raw);
        file_size = raw.size();
    }
    if (!after) return {};
    const std::span<const std::uint8_t> old_d = before.moov, new_d = after->moov;
    std::map<std::string, std::vector<const Atom*>> old_items;
    for (const Atom& a : before.items) old_items[item_key(old_d, a)].push_back(&a);
    std::map<std::string, std::size_t> seen;
    Bytes body;
    bool differs = false;
    for (const Atom& a : after->items) {
        const std::string key = item_key(new_d, a);
        const std::size_t nth = seen[key]++;
        const auto it = old_items.find(key);
        const Atom* old = (!changed.contains(key) && it != old_items.end() && nth < it->second.size()) ? it->second[nth] : nullptr;
        const auto& from = old ? old_d : new_d;
        const Atom& src = old ? *old : a;
        const auto bytes = from.subspan(src.at, src.size);
        if (old && !std::equal(bytes.begin(), bytes.end(), new_d.begin() + static_cast<std::ptrdiff_t>(a.at),
                               new_d.begin() + static_cast<std::ptrdiff_t>(a.at + a.size)))
            differs = true;
        if (old && bytes.size() != a.size) differs = true;
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    if (!differs) return {};
    // The ilst atom and the free atom after it are rewritten in the room they take.
    const std::uint64_t room = after->ilst.size + (after->free_after ? after->free_after->size : 0);
    const std::uint64_t ilst_size = 8 + body.size();
    if (ilst_size > 0xffffffffu || after->ilst.body - after->ilst.at != 8 ||
        !(ilst_size == room || ilst_size + 8 <= room))
        return std::unexpected(partial_tag_error());
    Bytes out(8);
    put_be32(out.data(), static_cast<std::uint32_t>(ilst_size));
    std::memcpy(out.data() + 4, "ilst", 4);
    out.insert(out.end(), body.begin(), body.end());
    if (room > ilst_size) {
        Bytes free(static_cast<std::size_t>(room - ilst_size), 0);
        put_be32(free.data(), static_cast<std::uint32_t>(free.size()));
        std::memcpy(free.data() + 4, "free", 4);
        out.insert(out.end(), free.begin(), free.end());
    }
    const std::uint64_t at = after->moov_at + after->ilst.at;
    if (at + out.size() > file_size) return std::unexpected(partial_tag_error());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(TagError::file_errno(errno));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t w = ::pwrite(fd, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(TagError::file_errno(err ? err : EIO));
        }
        done += static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) return std::unexpected(TagError::file_errno(errno));
    return {};
}

// ---------------------------------------------------------------- the ID3v2 splice

// The frames of a rendered tag.
std::vector<Bytes> frames_of(std::span<const std::uint8_t> tag) {
    std::vector<Bytes> out;
    const auto w = walk_id3v2(tag);
    if (!w) return out;
    for (const auto& f : w->frames) out.emplace_back(tag.begin() + f.at, tag.begin() + f.at + f.size);
    return out;
}

// The tag `bytes` with `change` applied to the frames TagLib parses on
// their own, the others kept as they are.
std::expected<Bytes, TagError> spliced_tag(std::span<const std::uint8_t> bytes,
                                           const std::function<TagResult<void>(ID3::Tag*)>& change) {
    const auto w = walk_id3v2(bytes);
    if (!w) return std::unexpected(partial_tag_error());
    const ID3::Header header(byte_vector(bytes.subspan(0, 10)));
    const TagLib::ByteVector data = byte_vector(bytes.subspan(10, w->data_end - 10));

    ID3::Tag tag;
    std::unordered_map<const ID3::Frame*, std::pair<std::size_t, TagLib::ByteVector>> own;  // frame: index, rendered
    for (std::size_t i = 0; i < w->frames.size(); ++i) {
        if (!w->frames[i].parses) continue;
        ID3::Frame* frame = ID3::FrameFactory::instance()->createFrame(data.mid(static_cast<unsigned>(w->frames[i].at - 10)), &header);
        if (!frame) continue;
        own[frame] = {i, frame->render()};
        tag.addFrame(frame);
    }
    if (auto changed = change(&tag); !changed) return std::unexpected(changed.error());

    auto append = [](Bytes& out, std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); };
    Bytes body;
    ID3::Tag fresh;
    // A plain copy: a copy of TagLib's list would share its deleting of the frames.
    const std::vector<ID3::Frame*> frames(tag.frameList().begin(), tag.frameList().end());
    for (ID3::Frame* frame : frames) {
        const auto it = own.find(frame);
        if (it != own.end() && frame->render() == it->second.second) {
            const auto& f = w->frames[it->second.first];
            append(body, bytes.subspan(f.at, f.size));
        } else {
            tag.removeFrame(frame, false);
            fresh.addFrame(frame);
        }
    }
    if (!fresh.frameList().isEmpty()) {
        const TagLib::ByteVector rendered = fresh.render(w->major == 4 ? ID3::v4 : ID3::v3);
        for (const Bytes& f : frames_of(span_of(rendered))) append(body, f);
    }
    // What TagLib cannot read goes last, so that it reads everything else.
    for (const auto& f : w->frames)
        if (!f.parses) append(body, bytes.subspan(f.at, f.size));
    const bool tail = w->tail < w->data_end;
    if (tail) append(body, bytes.subspan(w->tail, w->data_end - w->tail));
    // Padding: the room the tag had, or some more when it has grown; none
    // after bytes that no walk reaches, which keep their place before the audio.
    std::size_t padding = 0;
    if (!tail) padding = body.size() <= w->data_end - 10 ? w->data_end - 10 - body.size() : 1024;
    const std::size_t size = body.size() + padding;
    if (size >= (1u << 28)) return std::unexpected(partial_tag_error());
    Bytes out{'I', 'D', '3', static_cast<std::uint8_t>(w->major), 0, 0,
              static_cast<std::uint8_t>((size >> 21) & 0x7f), static_cast<std::uint8_t>((size >> 14) & 0x7f),
              static_cast<std::uint8_t>((size >> 7) & 0x7f), static_cast<std::uint8_t>(size & 0x7f)};
    append(out, body);
    out.resize(out.size() + padding, 0);
    // A chunk that held more than its tag keeps the rest.
    if (w->data_end < bytes.size() && !(w->flags & 0x10)) append(out, bytes.subspan(w->data_end));
    return out;
}

// `before_write` runs once the new tag is made, before its bytes go in
// (it may move the tag within the file, not change it).
TagResult<void> splice_id3v2(const std::filesystem::path& path, FileKind kind,
                             const std::function<TagResult<void>(ID3::Tag*)>& change,
                             const std::function<TagResult<void>()>& before_write) {
    auto find = [&](std::optional<Id3Place>& place, std::optional<Bytes>& bytes) -> TagResult<void> {
        RawFile raw(path);
        if (!raw.ok()) return std::unexpected(TagError::file_errno(errno));
        place = find_id3(raw, kind);
        if (place) bytes = read_id3(raw, *place);
        if (!place || !bytes) return std::unexpected(partial_tag_error());
        return {};
    };
    std::optional<Id3Place> place;
    std::optional<Bytes> old;
    if (auto found = find(place, old); !found) return found;
    auto tag = spliced_tag(*old, change);
    if (!tag) return std::unexpected(tag.error());
    if (auto done = before_write(); !done) return done;
    {
        std::optional<Bytes> now;
        if (auto found = find(place, now); !found) return found;
        if (*now != *old) return std::unexpected(TagError::tag("saving: the ID3v2 tag changed while it was written"));
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(TagError::file_errno(errno));
    FdStream stream(fd, false);
    if (!place->chunk) {
        stream.insert(byte_vector(*tag), 0, static_cast<unsigned long>(place->length));
    } else {
        const std::uint64_t old_padded = place->length + (place->length & 1);
        Bytes data = *tag;
        if (data.size() & 1) data.push_back(0);
        if (tag->size() > 0xfffffff0u) return std::unexpected(partial_tag_error());
        // The container's size first, while the chunk's header is where it was.
        stream.seek(4);
        const TagLib::ByteVector container = stream.readBlock(4);
        if (container.size() != 4) return std::unexpected(partial_tag_error());
        const std::uint32_t old_size = place->big_endian ? be32(span_of(container).data()) : le32(span_of(container).data());
        const std::int64_t grown = static_cast<std::int64_t>(data.size()) - static_cast<std::int64_t>(old_padded);
        std::uint8_t sizes[8];
        const auto put = place->big_endian ? put_be32 : put_le32;
        put(sizes, static_cast<std::uint32_t>(static_cast<std::int64_t>(old_size) + grown));
        put(sizes + 4, static_cast<std::uint32_t>(tag->size()));
        stream.insert(byte_vector(data), static_cast<unsigned long>(place->at), static_cast<unsigned long>(old_padded));
        stream.seek(4);
        stream.writeBlock(byte_vector(std::span<const std::uint8_t>(sizes, 4)));
        stream.seek(static_cast<long>(place->at - 4));
        stream.writeBlock(byte_vector(std::span<const std::uint8_t>(sizes + 4, 4)));
    }
    if (stream.error() != 0) return std::unexpected(TagError::file_errno(stream.error()));
    return {};
}

}  // namespace

TagError partial_tag_error() {
    return {TagError::Kind::Unread, {},
            ks_core::text::tr("This file's tag can't be read whole: writing would lose what can't be read")};
}

Coverage coverage(TaggedFile::Impl& f, const std::filesystem::path& path) {
    const RawFile raw(path);
    if (!raw.ok()) return Coverage::Partial;
    try {
        bool others = true;  // every tag but the ID3v2 one read whole
        switch (f.kind) {
            case FileKind::Mpeg:
            case FileKind::Aac: others = ape_whole(static_cast<TagLib::APE::Tag*>(f.tag_of(TagKind::Ape))); break;
            case FileKind::Ape:
            case FileKind::Mpc:
            case FileKind::WavPack: others = ape_whole(f.ape(false)); break;
            case FileKind::Flac:
            case FileKind::Vorbis:
            case FileKind::Opus:
            case FileKind::Speex: others = xiph_whole(f, raw); break;
            case FileKind::Wav: others = info_whole(f, raw); break;
            case FileKind::Mp4: others = mp4_whole(f, raw); break;
            default: break;
        }
        const bool id3 = id3_whole(raw, f.kind);
        if (others && id3) return Coverage::Whole;
        if (others && id3_spliceable(raw, f.kind)) return Coverage::Id3Splice;
    } catch (const std::exception&) {
    }
    return Coverage::Partial;
}

TagResult<void> save_changes(const std::filesystem::path& path, TaggedFile file, const Change& change) {
    auto& f = file.impl();
    const FileKind kind = f.kind;
    switch (coverage(f, path)) {
        case Coverage::Partial: return std::unexpected(partial_tag_error());
        case Coverage::Id3Splice: {
            // TagLib's view of the file stays open for the other tags a change
            // may take values from or write a field into (ID3v1 and APE after
            // an MP3's audio, a WAV file's RIFF INFO). Those, when the change
            // left them otherwise, are saved by TagLib alone first; the ID3v2
            // tag it read part-way never is.
            try {
                std::vector<TagLib::ByteVector> beside_before;
                auto beside = [&] {
                    std::vector<TagLib::ByteVector> out;
                    for (const TagKind k : {TagKind::Id3v1, TagKind::Ape, TagKind::RiffInfo}) {
                        TagLib::Tag* t = f.tag_of(k);
                        if (!t) out.emplace_back();
                        else if (k == TagKind::Id3v1) out.push_back(static_cast<TagLib::ID3v1::Tag*>(t)->render());
                        else if (k == TagKind::Ape) out.push_back(static_cast<TagLib::APE::Tag*>(t)->render());
                        else out.push_back(static_cast<TagLib::RIFF::Info::Tag*>(t)->render());
                    }
                    return out;
                };
                return splice_id3v2(
                    path, kind,
                    [&](ID3::Tag* t) {
                        beside_before = beside();
                        return change(f, t);
                    },
                    [&]() -> TagResult<void> {
                        if (beside() == beside_before) return {};
                        bool saved = false;
                        if (kind == FileKind::Mpeg || kind == FileKind::Aac)
                            saved = static_cast<TagLib::MPEG::File*>(f.file)->save(
                                TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::APE, TagLib::File::StripNone,
                                f.id3v24 ? ID3::v4 : ID3::v3, TagLib::File::DoNotDuplicate);
                        else if (kind == FileKind::Wav)
                            saved = static_cast<TagLib::RIFF::WAV::File*>(f.file)->save(
                                TagLib::RIFF::WAV::File::Info, TagLib::File::StripNone, f.id3v24 ? ID3::v4 : ID3::v3);
                        if (f.stream && f.stream->error() != 0)
                            return std::unexpected(TagError::file_errno(f.stream->error()));
                        if (!saved) return std::unexpected(TagError::tag("saving: the file could not be written"));
                        return {};
                    });
            } catch (const std::exception& e) {
                return std::unexpected(TagError::tag(std::string("saving: ") + e.what()));
            }
        }
        case Coverage::Whole: break;
    }
    std::optional<Ilst> items;
    std::map<std::string, std::string> signatures;
    if (kind == FileKind::Mp4) {
        RawFile raw(path);
        items = read_ilst(raw);
        signatures = mp4_signatures(f.mp4());
    }
    // A FLAC file's ID3v2 tag is not its own tag, and TagLib renders it anew
    // as 2.4 whatever it was. A change that leaves it as it renders (most
    // do) leaves its bytes as they were; one that wrote a field into it too
    // (the editor's fields go into every tag of the file) gets it rendered
    // in the version it had. The tag was read whole, or the save would have
    // been refused.
    auto flac_id3_render = [&](ID3::Version version) -> std::optional<TagLib::ByteVector> {
        if (kind != FileKind::Flac) return std::nullopt;
        auto* t = static_cast<ID3::Tag*>(f.tag_of(TagKind::Id3v2));
        if (!t) return std::nullopt;
        return t->render(version);
    };
    std::optional<TagLib::ByteVector> flac_id3_before;
    try {
        flac_id3_before = flac_id3_render(ID3::v4);
        if (auto changed = change(f, nullptr); !changed) return changed;
    } catch (const std::exception& e) {
        return std::unexpected(TagError::tag(std::string("saving: ") + e.what()));
    }
    std::set<std::string> changed;
    if (kind == FileKind::Mp4) {
        const auto now = mp4_signatures(f.mp4());
        for (const auto& [k, s] : now)
            if (auto it = signatures.find(k); it == signatures.end() || it->second != s) changed.insert(k);
        for (const auto& [k, s] : signatures)
            if (!now.contains(k)) changed.insert(k);
    }
    std::optional<Bytes> flac_id3;
    if (flac_id3_before) {
        RawFile raw(path);
        const auto place = find_id3(raw, kind);
        std::optional<Bytes> old;
        if (place) old = read_id3(raw, *place);
        const auto walk = old ? walk_id3v2(*old) : std::nullopt;
        try {
            if (walk && flac_id3_render(ID3::v4) == flac_id3_before) {
                flac_id3 = std::move(old);
            } else if (walk) {
                const auto rendered = flac_id3_render(walk->major == 4 ? ID3::v4 : ID3::v3);
                if (rendered) flac_id3 = Bytes(rendered->begin(), rendered->end());
            }
        } catch (const std::exception& e) {
            return std::unexpected(TagError::tag(std::string("saving: ") + e.what()));
        }
    }
    if (auto saved = f.save(); !saved) return saved;
    { const TaggedFile closing = std::move(file); }  // closed before the bytes are looked at
    if (items) return keep_mp4_items(path, *items, changed);
    if (flac_id3) {
        std::optional<Id3Place> now;
        {
            RawFile raw(path);
            now = find_id3(raw, kind);
        }
        if (!now) return {};
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return std::unexpected(TagError::file_errno(errno));
        FdStream stream(fd, false);
        stream.insert(byte_vector(*flac_id3), 0, static_cast<unsigned long>(now->length));
        if (stream.error() != 0) return std::unexpected(TagError::file_errno(stream.error()));
    }
    return {};
}

}  // namespace ks_library::tags
