// Opening audio files for the tag reader and writer, and the copy, verify and
// replace procedure of every write.
#include "library/tags/tag_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <taglib/fileref.h>
#include <taglib/textidentificationframe.h>

#include "core/file_io.hpp"
#include "core/leftovers.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "library/tags/ogg_view.hpp"
#include "library/utf8.hpp"

namespace ks_library::tags {

namespace {

// Recognises an audio file by its first bytes, opens the matching TagLib class on it and gives
// typed access to its tags. open_tagged ties this together: it sniffs the kind on a raw
// descriptor, hands that descriptor to a stream and builds the TagLib file over it. The recorded
// kind then decides every later cast, so kind and file object must agree. The text helpers read
// single fields as UTF-8. Writes go through run_through_copy, which lets the caller change a copy
// and replaces the original only when the audio fingerprints of both agree.
constexpr std::size_t JUNK_ALLOWANCE = 1024;

// Sole owner of a descriptor, with -1 for none. It closes the descriptor on every early return
// until release() hands it on.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

// Reaching the end of the file is success here, with `got` telling how much was read; false means
// a read error with errno still set for the caller.
bool pread_all(int fd, std::uint8_t* out, std::size_t n, off_t at, std::size_t& got) {
    got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, at + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Compares only when the whole signature lies within the n bytes read, so short files need no
// checks of their own.
bool has(const std::uint8_t* p, std::size_t n, std::size_t at, std::string_view sig) {
    return at + sig.size() <= n && std::memcmp(p + at, sig.data(), sig.size()) == 0;
}

// What the first bytes tell. An empty `kind` means that no signature matched, which open_tagged
// answers by letting TagLib try.
struct Sniffed {
    std::optional<FileKind> kind;
    bool id3v24 = false;
    // File offsets of the second and later ID3v2 tags; the first tag is not listed.
    std::vector<long> stacked_id3v2;
    // Set only when the file holds several streams and one has a known codec; open_tagged then
    // reads through a view.
    std::optional<std::uint32_t> ogg_serial;
};

// Tags a file may begin with one after the other (a tagger that put a new
// tag before the old one, again and again), looked at up to this many.
constexpr int STACKED_TAGS_LIMIT = 16;

// Recognises the kind from the first bytes, past every ID3v2 tag at the start.
std::expected<Sniffed, TagError> sniff(int fd) {
    Sniffed out;
    std::array<std::uint8_t, 10> head{};
    std::size_t got = 0;
    off_t start = 0;
    for (int n = 0; n < STACKED_TAGS_LIMIT; ++n) {
        if (!pread_all(fd, head.data(), head.size(), start, got)) return std::unexpected(TagError::file_errno(errno));
        // An ID3v2 header never has 0xff in its version bytes nor the top bit set in its four size
        // bytes. Anything else is taken as the start of the audio, and `start` stays there.
        if (got != 10 || !has(head.data(), got, 0, "ID3") || head[3] == 0xff || head[4] == 0xff ||
            ((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0)
            break;
        if (n == 0) out.id3v24 = head[3] == 4;
        else out.stacked_id3v2.push_back(static_cast<long>(start));
        // The size carries seven bits per byte: the bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257.
        const std::uint32_t size = (std::uint32_t(head[6] & 0x7f) << 21) | (std::uint32_t(head[7] & 0x7f) << 14) |
                                   (std::uint32_t(head[8] & 0x7f) << 7) | std::uint32_t(head[9] & 0x7f);
        // The size leaves out the 10 header bytes and the 10 footer bytes that flag 0x10
        // announces. A first tag of size 257 without a footer puts the next look at offset 267.
        start += 10 + static_cast<off_t>(size) + ((head[5] & 0x10) ? 10 : 0);
    }
    std::array<std::uint8_t, JUNK_ALLOWANCE + 64> buf{};
    if (!pread_all(fd, buf.data(), buf.size(), start, got)) return std::unexpected(TagError::file_errno(errno));
    const std::uint8_t* p = buf.data();
    if (has(p, got, 0, "fLaC")) out.kind = FileKind::Flac;
    else if (has(p, got, 0, "OggS") && start == 0) {
        // The first audio stream the reader knows among the file's streams.
        const OggStreams streams = ogg_streams(fd);
        // Stays empty when none of the streams has a known codec, and the file then goes to
        // TagLib's generic detection.
        out.kind = streams.kind;
        // A file with a single stream needs no view and stays writable; the serial is what makes
        // open_tagged refuse a write.
        if (streams.kind && streams.count > 1) out.ogg_serial = streams.serial;
    } else if (has(p, got, 0, "OggS")) {
        // Here the Ogg data follows an ID3v2 tag. ogg_streams reads from offset 0 and would find
        // no page there, so the codec's signature is searched for near the start of the first page
        // instead.
        for (std::size_t i = 0; i + 8 <= got && i < 128; ++i) {
            if (has(p, got, i, "\x01vorbis")) { out.kind = FileKind::Vorbis; break; }
            if (has(p, got, i, "OpusHead")) { out.kind = FileKind::Opus; break; }
            if (has(p, got, i, "Speex   ")) { out.kind = FileKind::Speex; break; }
            if (has(p, got, i, "\x7f" "FLAC")) { out.kind = FileKind::Flac; break; }
        }
    } else if (has(p, got, 0, "RIFF") && has(p, got, 8, "WAVE")) out.kind = FileKind::Wav;
    else if (has(p, got, 0, "FORM") && (has(p, got, 8, "AIFF") || has(p, got, 8, "AIFC"))) out.kind = FileKind::Aiff;
    else if (has(p, got, 4, "ftyp")) out.kind = FileKind::Mp4;
    else if (has(p, got, 0, "MAC ")) out.kind = FileKind::Ape;
    else if (has(p, got, 0, "MPCK") || has(p, got, 0, "MP+")) out.kind = FileKind::Mpc;
    else if (has(p, got, 0, "wvpk")) out.kind = FileKind::WavPack;
    else {
        // MPEG audio or ADTS, after at most the junk allowance.
        for (std::size_t i = 0; i + 4 <= got && i <= JUNK_ALLOWANCE; ++i) {
            // A frame header starts with eleven set bits: a 0xff byte and the top three bits of
            // the next.
            if (p[i] != 0xff || (p[i + 1] & 0xe0) != 0xe0) continue;
            const int version = (p[i + 1] >> 3) & 3, layer = (p[i + 1] >> 1) & 3;
            // ADTS has the same sync pattern but layer bits of zero, which MPEG audio reserves.
            // 0xff 0xf1 passes here, since 0xf1 & 0xf6 is 0xf0, so this test must come before the
            // MPEG one.
            if (layer == 0 && (p[i + 1] & 0xf6) == 0xf0) { out.kind = FileKind::Aac; break; }
            const int rate_bits = (p[i + 2] >> 2) & 3, bitrate_bits = p[i + 2] >> 4;
            // Reserved version, layer, sample rate and bitrate values are refused, as is bitrate
            // index 0, so that stray 0xff bytes are less often taken for a frame. 0xff 0xfb 0x90
            // passes: version 3, layer 1, bitrate index 9, rate index 0.
            if (version != 1 && layer != 0 && rate_bits != 3 && bitrate_bits != 15 && bitrate_bits != 0) {
                out.kind = FileKind::Mpeg;
                break;
            }
        }
    }
    return out;
}

}  // namespace

TagError TagError::file(std::error_code ec) { return {Kind::File, ec, ec.message()}; }
// Callers pass errno straight after the failed call, before anything else can change it.
TagError TagError::file_errno(int err) { return file(std::error_code(err, std::generic_category())); }
TagError TagError::tag(std::string why) { return {Kind::Tag, {}, std::move(why)}; }
TagError TagError::verify(std::string why) { return {Kind::Verify, {}, std::move(why)}; }

TaggedFile::TaggedFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TaggedFile::TaggedFile(TaggedFile&&) noexcept = default;
TaggedFile& TaggedFile::operator=(TaggedFile&&) noexcept = default;
TaggedFile::~TaggedFile() {
    // A moved-from object has no Impl and nothing to release.
    if (impl_) {  // the file before the stream it reads
        impl_->file = nullptr;
        impl_->owned.reset();
        impl_->ref = TagLib::FileRef();
    }
}
// Must not be called on a moved-from object, which has no Impl to ask.
FileKind TaggedFile::kind() const { return impl_->kind; }

TagResult<TaggedFile> open_tagged(const std::filesystem::path& path, bool write) {
    // A write refuses a symbolic link as the last part of the path, while a read follows it.
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer.
    Fd fd(::open(path.c_str(), (write ? O_RDWR | O_NOFOLLOW : O_RDONLY) | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(TagError::file_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(TagError::file_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(TagError::tag("reading: not a regular file"));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Only a regular file gets this far, so the flag has done its work and is cleared before the
    // reads.
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    auto sniffed = sniff(fd.get());
    if (!sniffed) return std::unexpected(sniffed.error());

    auto impl = std::make_unique<TaggedFile::Impl>();
    impl->id3v24 = sniffed->id3v24;
    impl->stacked_id3v2 = std::move(sniffed->stacked_id3v2);
    // Tags written into one stream of several would have to be laid out
    // again across the pages of the others: such a file is read only.
    if (write && sniffed->ogg_serial)
        return std::unexpected(
            TagError::tag(ks_core::text::tr("This Ogg file holds more than one stream; no tags are written into it.")));
    try {
        // release() leaves `fd` at -1, so the descriptor the stream now uses is not closed when
        // this function returns.
        impl->stream = std::make_unique<FdStream>(fd.release(), !write);
        TagLib::IOStream* s = impl->stream.get();
        if (sniffed->ogg_serial) {
            // The view keeps a plain pointer to the stream; both belong to the same Impl, which
            // keeps the stream in place when the TaggedFile moves.
            impl->view = std::make_unique<OggStreamView>(impl->stream.get(), *sniffed->ogg_serial);
            s = impl->view.get();
        }
        const auto props = TagLib::AudioProperties::Average;
        if (!sniffed->kind) {
            // Other kinds TagLib knows by their content: read through its generic interface.
            impl->ref = TagLib::FileRef(s, true, props);
            if (impl->ref.isNull() || !impl->ref.file()->isValid())
                return std::unexpected(TagError::tag("reading: the kind of file is not recognised"));
            impl->kind = FileKind::Custom;
            // For this kind `ref` owns the file and `owned` stays empty; for the others it is the
            // reverse. `file` points at whichever is in use and owns nothing.
            impl->file = impl->ref.file();
            return TaggedFile(std::move(impl));
        }
        impl->kind = *sniffed->kind;
        switch (impl->kind) {
            case FileKind::Mpeg:
            case FileKind::Aac:
                impl->owned = std::make_unique<TagLib::MPEG::File>(s, TagLib::ID3v2::FrameFactory::instance(), true, props);
                break;
            case FileKind::Flac: {
                // FileKind::Flac stands for both native FLAC and FLAC in Ogg pages, which are
                // different TagLib classes; the first four bytes tell them apart. Reading through
                // `s` makes this work for a view as well.
                TagLib::ByteVector first = (s->seek(0), s->readBlock(4));
                if (first == "OggS")
                    impl->owned = std::make_unique<TagLib::Ogg::FLAC::File>(s, true, props);
                else
                    impl->owned = std::make_unique<TagLib::FLAC::File>(s, TagLib::ID3v2::FrameFactory::instance(), true, props);
                break;
            }
            case FileKind::Vorbis: impl->owned = std::make_unique<TagLib::Ogg::Vorbis::File>(s, true, props); break;
            case FileKind::Opus: impl->owned = std::make_unique<TagLib::Ogg::Opus::File>(s, true, props); break;
            case FileKind::Speex: impl->owned = std::make_unique<TagLib::Ogg::Speex::File>(s, true, props); break;
            case FileKind::Wav: impl->owned = std::make_unique<TagLib::RIFF::WAV::File>(s, true, props); break;
            case FileKind::Aiff: impl->owned = std::make_unique<TagLib::RIFF::AIFF::File>(s, true, props); break;
            case FileKind::Mp4: impl->owned = std::make_unique<TagLib::MP4::File>(s, true, props); break;
            case FileKind::Ape: impl->owned = std::make_unique<TagLib::APE::File>(s, true, props); break;
            case FileKind::Mpc: impl->owned = std::make_unique<TagLib::MPC::File>(s, true, props); break;
            case FileKind::WavPack: impl->owned = std::make_unique<TagLib::WavPack::File>(s, true, props); break;
            // sniff never gives this kind. Were it to arrive, `owned` would stay empty and the
            // check below would report an invalid file.
            case FileKind::Custom: break;
        }
    } catch (const std::exception& e) {
        // No exception derived from std::exception leaves the opening: it becomes an error value,
        // and `impl` releases what was built so far.
        return std::unexpected(TagError::tag(std::string("reading: ") + e.what()));
    }
    impl->file = impl->owned.get();
    if (!impl->file || !impl->file->isValid())
        return std::unexpected(
            TagError::tag("reading: not a valid " + std::string(marks::file_kind_name(impl->kind)) + " file"));
    // A WAV or AIFF file's ID3 chunk keeps the version its tag has, as a file that begins with one does.
    if (impl->kind == FileKind::Wav || impl->kind == FileKind::Aiff)
        if (auto* t = impl->id3v2(false)) impl->id3v24 = t->header()->majorVersion() == 4;
    return TaggedFile(std::move(impl));
}

// Gives the ID3v2 tag of the kinds that use it as their main tag, else null. Without `create`, a
// tag the file does not have is null too, although TagLib could hand out an empty one. The static
// casts rely on open_tagged having built the class that belongs to `kind`.
TagLib::ID3v2::Tag* TaggedFile::Impl::id3v2(bool create) {
    switch (kind) {
        case FileKind::Mpeg:
        case FileKind::Aac: {
            auto* f = static_cast<TagLib::MPEG::File*>(file);
            return (create || f->hasID3v2Tag()) ? f->ID3v2Tag(true) : nullptr;
        }
        case FileKind::Wav: {
            auto* f = static_cast<TagLib::RIFF::WAV::File*>(file);
            return (create || f->hasID3v2Tag()) ? f->ID3v2Tag() : nullptr;
        }
        case FileKind::Aiff: {
            auto* f = static_cast<TagLib::RIFF::AIFF::File*>(file);
            return (create || f->hasID3v2Tag()) ? f->tag() : nullptr;
        }
        default: return nullptr;
    }
}

// Only native FLAC can be without a comment block, so `create` matters there alone; the Ogg
// formats hand out their tag either way.
TagLib::Ogg::XiphComment* TaggedFile::Impl::vorbis(bool create) {
    switch (kind) {
        case FileKind::Flac:
            // The cast fails for FLAC in Ogg pages, which leaves Ogg::FLAC::File as the only class
            // the next return can meet.
            if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file))
                return (create || f->hasXiphComment()) ? f->xiphComment(true) : nullptr;
            return static_cast<TagLib::Ogg::FLAC::File*>(file)->tag();
        case FileKind::Vorbis: return static_cast<TagLib::Ogg::Vorbis::File*>(file)->tag();
        case FileKind::Opus: return static_cast<TagLib::Ogg::Opus::File*>(file)->tag();
        case FileKind::Speex: return static_cast<TagLib::Ogg::Speex::File*>(file)->tag();
        default: return nullptr;
    }
}

// Does not tell whether the file really has the tag; tag_of asks hasMP4Tag for that.
TagLib::MP4::Tag* TaggedFile::Impl::mp4() {
    return kind == FileKind::Mp4 ? static_cast<TagLib::MP4::File*>(file)->tag() : nullptr;
}

// Covers the kinds whose main tag is APE. One at the end of MPEG audio is found by tag_of and is
// never created here.
TagLib::APE::Tag* TaggedFile::Impl::ape(bool create) {
    switch (kind) {
        case FileKind::Ape: {
            auto* f = static_cast<TagLib::APE::File*>(file);
            return (create || f->hasAPETag()) ? f->APETag(true) : nullptr;
        }
        case FileKind::Mpc: {
            auto* f = static_cast<TagLib::MPC::File*>(file);
            return (create || f->hasAPETag()) ? f->APETag(true) : nullptr;
        }
        case FileKind::WavPack: {
            auto* f = static_cast<TagLib::WavPack::File*>(file);
            return (create || f->hasAPETag()) ? f->APETag(true) : nullptr;
        }
        default: return nullptr;
    }
}

// The tag format that belongs to each kind. It depends on the kind alone and says nothing of
// whether the file has such a tag.
TagKind TaggedFile::Impl::primary_tag_kind() const {
    switch (kind) {
        case FileKind::Aac:
        case FileKind::Aiff:
        case FileKind::Mpeg:
        case FileKind::Wav: return TagKind::Id3v2;
        case FileKind::Mp4: return TagKind::Mp4;
        case FileKind::Flac:
        case FileKind::Opus:
        case FileKind::Vorbis:
        case FileKind::Speex: return TagKind::Vorbis;
        case FileKind::Ape:
        case FileKind::Mpc:
        case FileKind::WavPack: return TagKind::Ape;
        case FileKind::Custom: return TagKind::Generic;
    }
    return TagKind::None;
}

// Finds a tag of the given format if the file has one, and never asks for one to be created. The
// pointer belongs to the TagLib file and must not outlive it. Null means that the format is absent
// or cannot occur in this kind of file.
TagLib::Tag* TaggedFile::Impl::tag_of(TagKind k) {
    switch (k) {
        case TagKind::Id3v2:
            if (auto* t = id3v2(false)) return t;
            // FLAC may carry one before its own blocks, where it is not the primary tag.
            if (kind == FileKind::Flac)
                if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file); f && f->hasID3v2Tag()) return f->ID3v2Tag();
            return nullptr;
        case TagKind::Vorbis: return vorbis(false);
        case TagKind::Mp4:
            if (kind == FileKind::Mp4) {
                auto* f = static_cast<TagLib::MP4::File*>(file);
                return f->hasMP4Tag() ? f->tag() : nullptr;
            }
            return nullptr;
        case TagKind::Ape:
            if (auto* t = ape(false)) return t;
            // MPEG audio may end in one (gain tools and some taggers write it), beside or instead of ID3v2.
            if (kind == FileKind::Mpeg || kind == FileKind::Aac) {
                auto* f = static_cast<TagLib::MPEG::File*>(file);
                return f->hasAPETag() ? f->APETag() : nullptr;
            }
            return nullptr;
        case TagKind::RiffInfo:
            if (kind == FileKind::Wav) {
                auto* f = static_cast<TagLib::RIFF::WAV::File*>(file);
                return f->hasInfoTag() ? f->InfoTag() : nullptr;
            }
            return nullptr;
        case TagKind::Id3v1:
            switch (kind) {
                case FileKind::Mpeg:
                case FileKind::Aac: {
                    auto* f = static_cast<TagLib::MPEG::File*>(file);
                    return f->hasID3v1Tag() ? f->ID3v1Tag() : nullptr;
                }
                case FileKind::Ape: {
                    auto* f = static_cast<TagLib::APE::File*>(file);
                    return f->hasID3v1Tag() ? f->ID3v1Tag() : nullptr;
                }
                case FileKind::Mpc: {
                    auto* f = static_cast<TagLib::MPC::File*>(file);
                    return f->hasID3v1Tag() ? f->ID3v1Tag() : nullptr;
                }
                case FileKind::WavPack: {
                    auto* f = static_cast<TagLib::WavPack::File*>(file);
                    return f->hasID3v1Tag() ? f->ID3v1Tag() : nullptr;
                }
                case FileKind::Flac:
                    // FLAC in Ogg pages fails the cast and gives null, as it has no ID3v1 tag to
                    // offer.
                    if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) return f->hasID3v1Tag() ? f->ID3v1Tag() : nullptr;
                    return nullptr;
                default: return nullptr;
            }
        case TagKind::Generic: return file->tag();
        case TagKind::None: return nullptr;
    }
    return nullptr;
}

// The casts are unchecked: `kind` must be the one under which tag_of returned `tag`, and except
// for None the tag must not be null.
TagLib::PropertyMap properties_of(TagKind kind, const TagLib::Tag* tag) {
    switch (kind) {
        case TagKind::Id3v2: return static_cast<const TagLib::ID3v2::Tag*>(tag)->properties();
        case TagKind::Vorbis: return static_cast<const TagLib::Ogg::XiphComment*>(tag)->properties();
        case TagKind::Mp4: return static_cast<const TagLib::MP4::Tag*>(tag)->properties();
        case TagKind::Ape: return static_cast<const TagLib::APE::Tag*>(tag)->properties();
        case TagKind::RiffInfo:
        case TagKind::Id3v1:
        case TagKind::Generic: return tag->properties();
        case TagKind::None: break;
    }
    return {};
}

// The name of the encoding program does not count as a value. A tag with nothing but ENCODER set
// is treated as empty, so another tag with a title can win over it.
bool holds_values(TagKind kind, const TagLib::Tag* tag) {
    for (const auto& [key, values] : properties_of(kind, tag))
        if (!values.isEmpty() && key != "ENCODER" && key != "ENCODING" && key != "ENCODEDBY") return true;
    return false;
}

// Decides which tag to read. An MPEG file with an empty ID3v2 tag and an APE tag holding a title
// gives Ape; if the APE tag is empty as well, it gives Id3v2. None is returned only when no tag
// was found.
TagKind TaggedFile::Impl::chosen_tag() {
    // A kind is chosen only when `tag_of` gives its tag, so that every
    // reader may go through the tag it is handed.
    const TagKind primary = primary_tag_kind();
    // May be null, so it is tested before holds_values, which would use it.
    TagLib::Tag* own = tag_of(primary);
    if (own && holds_values(primary, own)) return primary;
    // The other tags in the order the reader lists them: the first that
    // holds values, else the primary tag that is there, else the first there.
    static constexpr TagKind others[] = {TagKind::Id3v2, TagKind::Ape, TagKind::RiffInfo, TagKind::Id3v1};
    for (TagKind k : others)
        if (auto* t = k != primary ? tag_of(k) : nullptr; t && holds_values(k, t)) return k;
    if (own) return primary;
    // Reached only when the primary tag is absent and the others hold no values, so an empty tag
    // is better than none.
    for (TagKind k : others)
        if (k != primary && tag_of(k)) return k;
    return TagKind::None;
}

// Saves in the ID3v2 version the file was found with. A file whose tag was not 2.4, or which had
// none, gets 2.3.
TagResult<void> TaggedFile::Impl::save() {
    const auto version = id3v24 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3;
    bool saved = false;
    switch (kind) {
        case FileKind::Mpeg:
        case FileKind::Aac:
            // StripNone keeps the tags that are not being written, and DoNotDuplicate stops TagLib
            // from copying values between the ID3v1 and ID3v2 tags.
            saved = static_cast<TagLib::MPEG::File*>(file)->save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone,
                                                                  version, TagLib::File::DoNotDuplicate);
            break;
        case FileKind::Wav:
            saved = static_cast<TagLib::RIFF::WAV::File*>(file)->save(TagLib::RIFF::WAV::File::AllTags,
                                                                       TagLib::File::StripNone, version);
            break;
        case FileKind::Aiff: saved = static_cast<TagLib::RIFF::AIFF::File*>(file)->save(version); break;
        // These kinds are saved without a choice of ID3v2 version.
        default: saved = file->save(); break;
    }
    // The stream's error first: a write that failed (a full disk) is the cause
    // of whatever else went wrong.
    if (stream && stream->error() != 0) return std::unexpected(TagError::file_errno(stream->error()));
    if (!saved) return std::unexpected(TagError::tag("saving: the file could not be written"));
    return {};
}

// Trims white space at both ends; text that is blank or empty becomes nullopt, so callers need
// only one test for "no value".
std::optional<std::string> clean(std::string_view s) {
    const auto t = ks_core::trim_white_space(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// The converted text lives until the end of this statement and the result is a copy of it, so no
// view is left pointing at freed memory.
std::optional<std::string> clean(const TagLib::String& s) { return clean(std::string_view(to_utf8(s))); }

namespace {
// Changes ASCII letters only and ignores the locale, so the bytes of other UTF-8 characters pass
// unaltered.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ci(text.substr(0, prefix.size()), prefix);
}

// Equal up to the case of ASCII letters; "É" and "é" differ. The size test also keeps the loop
// within both texts.
bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Nullopt means that there is no such frame or that its first one is not a text frame; a text
// frame without values gives an empty string. Only the first frame of the id is looked at.
std::optional<std::string> id3_text(TagLib::ID3v2::Tag* tag, const char* id) {
    const auto& list = tag->frameListMap()[id];
    if (list.isEmpty()) return std::nullopt;
    // A frame of several values (ID3v2.4 separates them by NUL) gives its first,
    // as every other kind of tag does.
    if (auto* t = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(list.front())) {
        const auto values = t->fieldList();
        return values.isEmpty() ? std::string() : to_utf8(values.front());
    }
    return std::nullopt;
}

// Searches the user text frames by description, ignoring ASCII case. The first matching frame in
// the tag's order wins, whatever the order of `names`.
std::optional<std::string> id3_user_text(TagLib::ID3v2::Tag* tag, std::initializer_list<std::string_view> names) {
    for (auto* f : tag->frameListMap()["TXXX"]) {
        auto* t = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f);
        if (!t) continue;
        const std::string d = to_utf8(t->description());
        for (auto n : names)
            if (equals_ci(d, n)) {
                // The first field is the description itself.
                const auto fields = t->fieldList();
                // A frame with a description but no value gives an empty string, so it still
                // counts as present.
                return fields.size() > 1 ? to_utf8(fields[1]) : std::string();
            }
    }
    return std::nullopt;
}

// Here the order of `keys` is the order of preference, unlike in id3_user_text. TagLib stores the
// field names in upper case and the lookup is exact, so keys must be given in upper case.
std::optional<std::string> xiph_text(TagLib::Ogg::XiphComment* tag, std::initializer_list<const char*> keys) {
    const auto& map = tag->fieldListMap();
    for (const char* k : keys) {
        auto it = map.find(k);
        if (it != map.end() && !it->second.isEmpty()) return to_utf8(it->second.front());
    }
    return std::nullopt;
}

// An item that yields no strings counts as absent, the same as a missing key.
std::optional<std::string> mp4_text(TagLib::MP4::Tag* tag, const char* key) {
    if (!tag->contains(key)) return std::nullopt;
    const auto list = tag->item(key).toStringList();
    if (list.isEmpty()) return std::nullopt;
    return to_utf8(list.front());
}

std::optional<std::string> ape_text(TagLib::APE::Tag* tag, std::initializer_list<const char*> keys) {
    const auto& map = tag->itemListMap();
    for (const char* k : keys) {
        // TagLib keeps APE keys in upper case, so the key is raised to match and callers may write
        // it in any case.
        auto it = map.find(TagLib::String(k).upper());
        if (it == map.end()) continue;
        // A binary or link item under a matching key ends the search; the keys after it are not
        // tried.
        if (it->second.type() != TagLib::APE::Item::Text) return std::nullopt;
        const auto values = it->second.values();
        return values.isEmpty() ? std::string() : to_utf8(values.front());
    }
    return std::nullopt;
}

// An INFO field holds a single string, so there is no list to pick from.
std::optional<std::string> info_text(TagLib::RIFF::Info::Tag* tag, const char* id) {
    const auto map = tag->fieldListMap();
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return to_utf8(it->second);
}

// The copy is a hidden file in the same folder: "/music/a.flac" gives "/music/.a.flac.kstmp".
std::filesystem::path temp_path(const std::filesystem::path& path) {
    return path.parent_path() / ("." + lossy_path(path.filename()) + ".kstmp");
}

// Copies the file, runs `write` on the copy, compares the audio of both and only then commits.
// `write` must work on the path it is given and not on the original. A failure at any step before
// the commit returns with the original's content untouched.
TagResult<void> run_through_copy(const std::filesystem::path& given,
                                 const std::function<TagResult<void>(const std::filesystem::path&)>& write) {
    // A link is written through: the copy goes beside the file it names and replaces that file.
    std::error_code ec;
    // When the path cannot be resolved, the given one is used and the open below reports what is
    // wrong with it.
    const auto resolved = std::filesystem::canonical(given, ec);
    const auto& path = ec ? given : resolved;
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) return std::unexpected(TagError::file_errno(errno));
    struct stat original {};
    if (::fstat(in.get(), &original) != 0) return std::unexpected(TagError::file_errno(errno));
    if (!S_ISREG(original.st_mode)) return std::unexpected(TagError::file_errno(EINVAL));
    // The copy would replace a file its owner made read-only, and the folder's
    // permission alone would allow that: refuse, as a write in place would fail.
    if ((original.st_mode & S_IWUSR) == 0)
        return std::unexpected(TagError{TagError::Kind::File, std::error_code(EACCES, std::generic_category()),
                                        ks_core::text::tr("The file is read-only.")});
    // Asks with the effective user's rights, which covers what the mode bits above do not show,
    // such as a file of another owner or a file system mounted read-only.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(TagError::file_errno(errno));
    // The copy replaces one name only; the file's other names would keep the
    // old tags and no longer be the same file.
    if (original.st_nlink > 1)
        return std::unexpected(TagError{
            TagError::Kind::File, std::error_code(EMLINK, std::generic_category()),
            ks_core::text::tr("The file has more than one name (hard links), and the other names would keep the old "
                              "tags, so it is left unchanged.")});
    const int flags = ::fcntl(in.get(), F_GETFL);
    if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);

    // The copy is readable by the owner only until it replaces the file and
    // takes on the file's owner and mode.
    ks_core::file_io::ReplaceOptions options;
    options.temp_name = temp_path(path).filename().native();
    options.mode = 0600;
    options.final_ownership = ks_core::file_io::Ownership{original.st_uid, original.st_gid, original.st_mode};
    // The copy is noted in the data folder while it is written, so that the
    // start after a run killed meanwhile removes it; the file put in place
    // finishes the job, and nothing is removed then.
    auto note = ks_core::leftovers::Note::open();
    options.note = &note;
    options.finishes_job = true;
    auto copy = ks_core::file_io::PendingFile::create(path, std::move(options));
    if (!copy) return std::unexpected(TagError::file(copy.error()));
    // One MiB on the heap, reused for every block.
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t r = ::read(in.get(), buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(TagError::file_errno(errno));
        }
        // Zero bytes mean the end of the file. An empty file leaves the loop at once with an empty
        // copy.
        if (r == 0) break;
        if (auto w = copy->write({buf.data(), static_cast<std::size_t>(r)}); !w)
            return std::unexpected(TagError::file(w.error()));
    }

    if (auto r = write(copy->temp_path()); !r) return r;
    // Both fingerprints are taken after `write` has returned, so the comparison covers what it
    // really left in the copy. A fingerprint that cannot be made stops the replacement too.
    auto a = audio_fingerprint(path);
    if (!a) return std::unexpected(a.error());
    auto b = audio_fingerprint(copy->temp_path());
    if (!b) return std::unexpected(b.error());
    if (*a != *b) return std::unexpected(TagError::verify("the audio would change"));
    // The last step, and the one that puts the copy in the original's place; nothing that can fail
    // may follow it, or an error would be reported for a file already changed.
    if (auto r = copy->commit(); !r) return std::unexpected(TagError::file(r.error()));
    return {};
}

}  // namespace ks_library::tags
