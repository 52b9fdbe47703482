// Tag sets: reading them from files, field access by number, storing them,
// and the "ks-meta" loader thread.
#include "library/tags/meta.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <taglib/commentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>

#include "core/decode.hpp"
#include "core/logging.hpp"
#include "core/read_journal.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "library/db/sqlite_util.hpp"
#include "library/tags/flac_tail.hpp"
#include "library/tags/tag_io.hpp"
#include "library/utf8.hpp"

namespace ks_library::meta {

using tags::ape_text;
using tags::clean;
using tags::id3_text;
using tags::id3_user_text;
using tags::mp4_text;
using tags::TagError;
using tags::TagKind;
using tags::to_utf8;
using tags::xiph_text;

namespace {

// Diagnostics of this module.
constexpr auto log = ks_core::logging::module<"ks_library::meta">;

// The reason shown on the row of a file that could not be read.
std::string unreadable_reason(const TagError& error) {
    std::string_view why = error.why;
    // The 9 is the length of "reading: ", the prefix that read_tags and the marks reader put
    // before an exception's text.
    if (why.starts_with("reading: ")) why.remove_prefix(9);
    return std::string(why);
}

// An optional "+" then digits only, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view t) {
    // One plus sign is allowed and a minus is not, so negative numbers give none. A lone "+" is
    // caught by the next test.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit sum cannot overflow however long the text is.
        if (v > 0xffffffffull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// The year of a lenient ISO 8601 timestamp (YYYY, then anything of -MM-DDTHH:MM:SS).
std::optional<std::uint16_t> timestamp_year(std::string_view t) {
    t = ks_core::trim_white_space(t);
    if (t.size() < 4) return std::nullopt;
    int y = 0;
    for (int i = 0; i < 4; ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        y = y * 10 + (t[i] - '0');
    }
    // After the four digits the text must end or go on with a separator: "2024-05-01" gives 2024,
    // while "20240501" gives none. What follows the separator is not checked.
    if (t.size() > 4 && t[4] != '-' && t[4] != 'T' && t[4] != ' ') return std::nullopt;
    // A year of "0000" is taken as unset.
    if (y == 0) return std::nullopt;
    return static_cast<std::uint16_t>(y);
}

std::optional<float> parse_gain(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string_view t = ks_core::trim_white_space(*text);
    // Takes the unit off the end, together with the blanks before it: "-7.35 dB" becomes "-7.35".
    // Words such as "inf" or "nan" vanish entirely and end as none at the empty test.
    while (!t.empty()) {
        const char c = t.back();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '\t' || c == '\r' || c == '\n')
            t.remove_suffix(1);
        else
            break;
    }
    std::string s(ks_core::trim_white_space(t));
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const float v = std::strtof(s.c_str(), &end);
    // What is left must be a number to its last character, so "-7.35 dB (album)" gives none.
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

// The number before a "/" (as in "3/12", the track and the count of tracks),
// in every kind of tag.
std::optional<std::uint32_t> track_number(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    t = ks_core::trim_white_space(t.substr(0, t.find('/')));
    auto v = parse_u32(t);
    // Zero counts as no track number. The MP4 reader depends on this, as it passes the first
    // number of the pair on even when that is 0.
    if (!v || *v == 0) return std::nullopt;
    return v;
}

// The text fields of the chosen tag, as the fields' items map onto its keys.
struct Items {
    // Values stay as the tag's text here; cleaning and parsing wait until read_tags has merged the
    // tags. Related fields such as label and publisher, or date and year, are kept apart so the
    // choice between them is made once, after merging. A new member must also be added to the list
    // in fill_from, or other tags will not supply it.
    std::optional<std::string> title, artist, album, album_artist, genre, composer, remixer, label, publisher, grouping,
        grouping2, comment, date, year, track, gain;
};

namespace ID3 = TagLib::ID3v2;

Items id3_items(ID3::Tag* t) {
    Items i;
    i.title = id3_text(t, "TIT2");
    i.artist = id3_text(t, "TPE1");
    i.album = id3_text(t, "TALB");
    i.album_artist = id3_text(t, "TPE2");
    // The dedicated frame comes first; the user-defined ones step in just when it gives nothing.
    if (!i.album_artist) i.album_artist = id3_user_text(t, {"ALBUMARTIST", "ALBUM ARTIST"});
    i.genre = id3_text(t, "TCON");
    i.composer = id3_text(t, "TCOM");
    i.remixer = id3_text(t, "TPE4");
    // An ID3v2 tag fills publisher and leaves label empty; read_tags then shows the publisher as
    // the label.
    i.publisher = id3_text(t, "TPUB");
    i.grouping = id3_text(t, "TIT1");
    i.grouping2 = id3_text(t, "GRP1");
    for (auto* f : t->frameListMap()["COMM"]) {
        auto* c = dynamic_cast<ID3::CommentsFrame*>(f);
        // Comments whose description begins with "iTun" carry a program's own data rather than
        // words for the listener. The first other comment with text left after cleaning is taken.
        if (!c || tags::starts_with_ci(to_utf8(c->description()), "iTun")) continue;
        if (auto text = clean(c->text())) {
            i.comment = text;
            break;
        }
    }
    i.date = id3_text(t, "TDRC");
    // TDRC is the ID3v2.4 frame for the date, TYER the year frame of earlier versions.
    if (!i.date) i.date = id3_text(t, "TYER");
    i.track = id3_text(t, "TRCK");
    i.gain = id3_user_text(t, {"REPLAYGAIN_TRACK_GAIN"});
    return i;
}

Items vorbis_items(TagLib::Ogg::XiphComment* t) {
    const auto& m = t->fieldListMap();
    Items i;
    i.title = xiph_text(t, {"TITLE"});
    i.artist = xiph_text(t, {"ARTIST"});
    i.album = xiph_text(t, {"ALBUM"});
    i.album_artist = xiph_text(t, {"ALBUMARTIST", "ALBUM ARTIST"});
    i.genre = xiph_text(t, {"GENRE"});
    i.composer = xiph_text(t, {"COMPOSER"});
    i.remixer = xiph_text(t, {"REMIXER", "MIXARTIST"});
    i.label = xiph_text(t, {"LABEL", "ORGANIZATION"});
    i.publisher = xiph_text(t, {"PUBLISHER"});
    i.grouping = xiph_text(t, {"GROUPING"});
    auto it = m.find("COMMENT");
    // A comment field may occur several times, so the values are walked until one has text left
    // after cleaning.
    if (it != m.end())
        for (const auto& v : it->second)
            if (auto c = clean(v)) {
                i.comment = c;
                break;
            }
    i.date = xiph_text(t, {"DATE"});
    i.year = xiph_text(t, {"YEAR"});
    i.track = xiph_text(t, {"TRACKNUMBER"});
    i.gain = xiph_text(t, {"REPLAYGAIN_TRACK_GAIN"});
    return i;
}

Items mp4_items(TagLib::MP4::Tag* t) {
    Items i;
    // The escape \251 is octal for the single byte 0xA9 that begins these MP4 atom names. It is
    // written as an escape because the same sign typed in a UTF-8 source would be two bytes and
    // match nothing.
    i.title = mp4_text(t, "\251nam");
    i.artist = mp4_text(t, "\251ART");
    i.album = mp4_text(t, "\251alb");
    i.album_artist = mp4_text(t, "aART");
    i.genre = mp4_text(t, "\251gen");
    i.composer = mp4_text(t, "\251wrt");
    i.remixer = mp4_text(t, "----:com.apple.iTunes:REMIXER");
    i.label = mp4_text(t, "----:com.apple.iTunes:LABEL");
    i.grouping = mp4_text(t, "\251grp");
    if (auto c = mp4_text(t, "\251cmt")) i.comment = clean(*c);
    i.date = mp4_text(t, "\251day");
    // The item is a pair of track and track count, and the first number is passed on as text so
    // that track_number can treat it like the other kinds.
    if (t->contains("trkn") && t->item("trkn").isValid()) i.track = std::to_string(t->item("trkn").toIntPair().first);
    i.gain = mp4_text(t, "----:com.apple.iTunes:replaygain_track_gain");
    return i;
}

Items ape_items(TagLib::APE::Tag* t) {
    Items i;
    i.title = ape_text(t, {"Title"});
    i.artist = ape_text(t, {"Artist"});
    i.album = ape_text(t, {"Album"});
    i.album_artist = ape_text(t, {"Album Artist", "ALBUMARTIST"});
    i.genre = ape_text(t, {"Genre"});
    i.composer = ape_text(t, {"Composer"});
    i.remixer = ape_text(t, {"MixArtist"});
    i.label = ape_text(t, {"Label"});
    i.grouping = ape_text(t, {"Grouping"});
    if (auto c = ape_text(t, {"Comment"})) i.comment = clean(*c);
    // The Year item goes into date, not year: timestamp_year reads a bare "1999" just as well as a
    // full date.
    i.date = ape_text(t, {"Year"});
    i.track = ape_text(t, {"Track"});
    i.gain = ape_text(t, {"REPLAYGAIN_TRACK_GAIN"});
    return i;
}

// RIFF INFO has no entry here for album artist, remixer, label, grouping or gain. Those stay
// empty, to be filled from another tag of the file.
Items info_items(TagLib::RIFF::Info::Tag* t) {
    auto f = [&](const char* id) { return tags::info_text(t, id); };
    Items i;
    i.title = f("INAM");
    i.artist = f("IART");
    i.album = f("IPRD");
    i.genre = f("IGNR");
    i.composer = f("IMUS");
    if (auto c = f("ICMT")) i.comment = clean(*c);
    i.date = f("ICRD");
    i.track = f("IPRT");
    // Two ids are in use for the track number; ITRK is asked when IPRT is absent.
    if (!i.track) i.track = f("ITRK");
    return i;
}

// The chosen tag over the file's other tags: every item the chosen tag lacks
// (or holds only white space in) comes from the next tag that holds it, so
// that a tag read only in part (or one added for a value the old tag cannot
// hold, as ID3v2 beside a WAV file's RIFF INFO) hides nothing another tag of
// the file shows.
void fill_from(Items& items, const Items& other) {
    // Walking pointers to members applies one rule to the whole struct. As filled items are left
    // alone, the order of calls sets the precedence: what an earlier tag supplied is not replaced
    // by a later one.
    for (auto member : {&Items::title, &Items::artist, &Items::album, &Items::album_artist, &Items::genre,
                        &Items::composer, &Items::remixer, &Items::label, &Items::publisher, &Items::grouping,
                        &Items::grouping2, &Items::comment, &Items::date, &Items::year, &Items::track, &Items::gain}) {
        auto& mine = items.*member;
        if ((!mine || !clean(*mine)) && other.*member) mine = other.*member;
    }
}

// An AIFF file's text chunks: NAME (title), AUTH (artist), ANNO and COMT
// (comment), read from the chunks after the FORM header. Texts that are not
// UTF-8 are taken as Latin-1.
Items aiff_text_items(TagLib::File* file) {
    Items i;
    // The FORM header is the id, a 4-byte size and a 4-byte form type, so the first chunk begins
    // at byte 12.
    constexpr long HEADER = 12;
    // A text chunk larger than 1 MiB is stepped over without being read, so a damaged size field
    // cannot ask for a huge block.
    constexpr unsigned long TEXT_LIMIT = 1u << 20;
    const long length = file->length();
    auto text_of = [](const TagLib::ByteVector& bytes) -> std::optional<std::string> {
        std::string_view raw(bytes.data(), bytes.size());
        // Text may be padded with NULs, so it ends at the first one.
        if (const auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
        std::string text = ks_core::valid_utf8(raw) ? std::string(raw) : ks_core::latin1_to_utf8(raw);
        return clean(text);
    };
    long at = HEADER;
    // Runs while a whole 8-byte chunk header still fits. It comes to an end because at grows by at
    // least those 8 bytes per round.
    while (at + 8 <= length) {
        file->seek(at);
        const TagLib::ByteVector head = file->readBlock(8);
        if (head.size() < 8) break;
        const std::string id(head.data(), 4);
        const unsigned long size = head.toUInt(4, true);
        const long body = at + 8;
        // Compared with the bytes left instead of adding size to body, which could overflow with a
        // damaged size. A chunk that claims more than the file holds ends the walk, and the texts
        // found before it are kept.
        if (size > static_cast<unsigned long>(length - body)) break;
        const bool wanted = id == "NAME" || id == "AUTH" || id == "ANNO" || id == "COMT";
        if (wanted && size <= TEXT_LIMIT) {
            const TagLib::ByteVector data = file->readBlock(size);
            // The first chunk with usable text wins for title and artist. ANNO and COMT share the
            // comment, so whichever comes first in the file supplies it.
            if (id == "NAME" && !i.title) i.title = text_of(data);
            else if (id == "AUTH" && !i.artist) i.artist = text_of(data);
            else if (id == "ANNO" && !i.comment) i.comment = text_of(data);
            else if (id == "COMT" && !i.comment && data.size() >= 2) {
                // A count of comments, each: time stamp, marker, length, text.
                const unsigned count = data.toUShort(0, true);
                // Starts after the 2-byte count. The 8 bytes before a comment's text are a 4-byte
                // time stamp, a 2-byte marker and a 2-byte length, which is why the length is read
                // at p + 6.
                unsigned long p = 2;
                for (unsigned n = 0; n < count && p + 8 <= data.size() && !i.comment; ++n) {
                    const unsigned long len = data.toUShort(static_cast<unsigned>(p + 6), true);
                    p += 8;
                    // The loop condition made sure that p is still within the data after the 8
                    // bytes, so this subtraction cannot go below zero. A length beyond the chunk
                    // ends the search.
                    if (len > data.size() - p) break;
                    i.comment = text_of(data.mid(static_cast<unsigned>(p), static_cast<unsigned>(len)));
                    // Texts are padded to an even length: one of 5 bytes moves p on by 6.
                    p += len + (len & 1);
                }
            }
        }
        // Chunks are padded to an even size, and the pad byte is not counted in size. A chunk of 7
        // bytes is followed by the next header 8 bytes after its body starts; without the added
        // bit the walk would read headers one byte off.
        at = body + static_cast<long>(size) + static_cast<long>(size & 1);
    }
    return i;
}

// Works through TagLib's property map, which gives different tag types the same key names. It
// serves ID3v1 and the tags without a reader of their own, and takes the first value of a key.
Items generic_items(TagLib::Tag* t) {
    const auto props = t->properties();
    auto first = [&](const char* key) -> std::optional<std::string> {
        auto it = props.find(key);
        if (it == props.end() || it->second.isEmpty()) return std::nullopt;
        return to_utf8(it->second.front());
    };
    Items i;
    i.title = first("TITLE");
    i.artist = first("ARTIST");
    i.album = first("ALBUM");
    i.genre = first("GENRE");
    if (auto c = first("COMMENT")) i.comment = clean(*c);
    i.date = first("DATE");
    i.track = first("TRACKNUMBER");
    return i;
}

// Whether the file's bytes fall well short of what its declared length
// needs: a file cut short (a download or copy that stopped) still declares
// the whole length in its header. A FLAC file's bit rate is worked out from
// its size, so it is measured against its raw PCM instead: music does not
// compress to a fifth of it (silence or a tone may: such a file is whole when
// its last frame ends where the header says, and decoded to check otherwise).
bool looks_cut_short(TagLib::File* file, const TagLib::AudioProperties& p, std::uintmax_t size) {
    // Answers true on suspicion alone: read_tags then decodes the file to find the real length. A
    // wrong true costs time, while a wrong false leaves a length on show that the file does not
    // hold.
    const double seconds = p.lengthInMilliseconds() / 1000.0;
    // Up to one second the header and tags weigh too much for a comparison of sizes. Written as a
    // negation so that a value that is not a number leaves here as well.
    if (!(seconds > 1.0)) return false;
    const double bits = static_cast<double>(size) * 8.0;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        const auto* fp = flac->audioProperties();
        if (fp == nullptr || fp->bitsPerSample() <= 0) return false;
        // Raw size in bits: 100 seconds at 44100 Hz, 2 channels and 16 bits make 141,120,000. A
        // fifth of that is 28,224,000 bits, so such a file is looked at more closely when it is
        // smaller than 3,528,000 bytes.
        const double raw = seconds * fp->sampleRate() * fp->channels() * fp->bitsPerSample();
        if (!(bits < 0.2 * raw)) return false;
        // The last bytes hold the last frames (and perhaps a tag after them).
        constexpr long tail_bytes = 256 * 1024;
        const long length = flac->length();
        // A file shorter than the tail is read from its beginning.
        const long from = length > tail_bytes ? length - tail_bytes : 0;
        flac->seek(from);
        const TagLib::ByteVector tail = flac->readBlock(static_cast<unsigned long>(length - from));
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size());
        return !tags::flac_tail_ends_at(bytes, fp->sampleFrames());
    }
    // Without a bit rate there is nothing to measure the size against, so the declared length is
    // believed.
    if (p.bitrate() <= 0) return false;
    // The bit rate is in kilobits, hence the 1000. For 200 seconds at 320 the audio needs
    // 64,000,000 bits, or 8,000,000 bytes; the file counts as short below 7,200,000. The tenth of
    // slack allows for rounding in the bit rate and the length.
    return bits < 0.9 * seconds * p.bitrate() * 1000.0;
}

// How many seconds of audio the file gives when decoded to its end (none
// when it cannot be opened for decoding).
std::optional<double> decoded_seconds(const std::filesystem::path& path) {
    auto decoder = ks_core::decode::Decoder::open(path);
    if (!decoder) return std::nullopt;
    std::vector<float> buffer(2 * 16384);
    std::uint64_t frames = 0;
    for (;;) {
        auto got = decoder->read_into(buffer);
        // A read error ends the count just as the end of the audio does, so the part decoded
        // before it still gives a length.
        if (!got || *got == 0) break;
        frames += *got;
    }
    return static_cast<double>(frames) / decoder->sample_rate();
}

std::optional<std::string> cleaned(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return clean(std::string_view(*s));
}

}  // namespace

// The work goes in order: the marks, the audio properties, the chosen tag, the gaps filled from
// the file's other tags, and last the cleaning and parsing of the merged texts. An error means
// that the file could not be read; a file without tags succeeds with empty fields.
std::expected<TrackMeta, TagError> read_tags(const std::filesystem::path& path) {
    auto read = marks::read_with_marks(path);
    if (!read) return std::unexpected(read.error());
    auto& f = read->first.impl();
    TrackMeta m;
    std::error_code size_error;
    // This form of file_size reports failure through size_error instead of throwing. Without a
    // size the check for a cut-short file is skipped and the declared length stands.
    const std::uintmax_t size = std::filesystem::file_size(path, size_error);
    try {
        if (auto* p = f.file->audioProperties()) {
            double secs = p->lengthInMilliseconds() / 1000.0;
            // A file cut short shows the length that decodes, not the one its
            // header declares (or none, when its header no longer adds up);
            // one of which nothing decodes is unreadable.
            if (!(secs > 0) || (!size_error && looks_cut_short(f.file, *p, size))) {
                const auto decoded = decoded_seconds(path);
                // The negated comparison also refuses a result that is not a number, as 0 / 0
                // would give.
                if (!decoded || !(*decoded > 0.0))
                    return std::unexpected(TagError::tag("no audio could be decoded"));
                secs = *decoded;
            }
            if (secs > 0) m.duration_secs = secs;
            // TagLib gives 0 for a property it does not know, so values of zero or less leave the
            // field empty instead of storing a false number.
            if (p->bitrate() > 0) m.bitrate = static_cast<std::uint32_t>(p->bitrate());
            if (p->sampleRate() > 0) m.sample_rate = static_cast<std::uint32_t>(p->sampleRate());
            // Capped before the cast to a byte, where 256 channels would wrap to 0.
            if (p->channels() > 0) m.channels = static_cast<std::uint8_t>(std::min(p->channels(), 255));
        }
        const TagKind k = f.chosen_tag();
        TagLib::Tag* tag = f.tag_of(k);
        Items i;
        // The static casts rely on tag_of returning an object of the type that belongs to k, so a
        // new TagKind needs both its case and the matching type here.
        switch (k) {
            case TagKind::Id3v2: i = id3_items(static_cast<ID3::Tag*>(tag)); break;
            case TagKind::Vorbis: i = vorbis_items(static_cast<TagLib::Ogg::XiphComment*>(tag)); break;
            case TagKind::Mp4: i = mp4_items(static_cast<TagLib::MP4::Tag*>(tag)); break;
            case TagKind::Ape: i = ape_items(static_cast<TagLib::APE::Tag*>(tag)); break;
            case TagKind::RiffInfo: i = info_items(static_cast<TagLib::RIFF::Info::Tag*>(tag)); break;
            case TagKind::Id3v1:
            case TagKind::Generic: i = generic_items(tag); break;
            // Without a chosen tag the items start out empty, and the steps below may still fill
            // them.
            case TagKind::None: break;
        }
        // What the chosen tag lacks, from the file's other tags: the ID3v2
        // tags stacked after the first, then the others in the reader's order;
        // an AIFF file's text chunks last.
        if (k == TagKind::Id3v2 && (f.kind == marks::FileKind::Mpeg || f.kind == marks::FileKind::Aac))
            for (const long at : f.stacked_id3v2) {
                // Reads the further ID3v2 tag at this offset of the same open file. It lives for
                // one round of the loop, which is enough because id3_items copies its texts into
                // strings.
                ID3::Tag stacked(f.file, at);
                fill_from(i, id3_items(&stacked));
            }
        // The order is the precedence: an item missing from the chosen tag comes from the first
        // tag in this list that has it. The chosen kind is skipped, as its items are there
        // already.
        for (const TagKind other : {TagKind::Id3v2, TagKind::Ape, TagKind::RiffInfo, TagKind::Id3v1}) {
            if (other == k) continue;
            TagLib::Tag* t = f.tag_of(other);
            if (!t) continue;
            switch (other) {
                case TagKind::Id3v2: fill_from(i, id3_items(static_cast<ID3::Tag*>(t))); break;
                case TagKind::Ape: fill_from(i, ape_items(static_cast<TagLib::APE::Tag*>(t))); break;
                case TagKind::RiffInfo: fill_from(i, info_items(static_cast<TagLib::RIFF::Info::Tag*>(t))); break;
                default: fill_from(i, generic_items(t)); break;
            }
        }
        if (f.kind == marks::FileKind::Aiff) fill_from(i, aiff_text_items(f.file));
        // Cleaning waits until the merge is done, and turns a text with nothing left in it into
        // none.
        m.title = cleaned(i.title);
        m.artist = cleaned(i.artist);
        m.album = cleaned(i.album);
        m.genre = cleaned(i.genre);
        m.album_artist = cleaned(i.album_artist);
        m.composer = cleaned(i.composer);
        m.remixer = cleaned(i.remixer);
        m.label = cleaned(i.label);
        // A real label wins over the publisher, which stands in when there is none. For a file
        // with just an ID3v2 tag this is how TPUB reaches the label.
        if (!m.label) m.label = cleaned(i.publisher);
        m.grouping = cleaned(i.grouping);
        if (!m.grouping) m.grouping = cleaned(i.grouping2);
        // Needs no further cleaning, since the readers that fill comment have cleaned it already.
        m.comment = i.comment;
        // A date, where there is one, decides the year by itself. The separate year item, which
        // comes from Vorbis comments alone, is used when the date is absent.
        if (i.date)
            m.year = timestamp_year(*i.date);
        else if (i.year)
            m.year = timestamp_year(*i.year);
        m.track_no = track_number(i.track);
        m.replaygain_db = parse_gain(i.gain);
    } catch (const std::exception& e) {
        return std::unexpected(TagError::tag(std::string("reading: ") + e.what()));
    }
    // The marks come from read_with_marks and not from the merged items, so they follow the rules
    // of the kind's own tag.
    m.rating = read->second.rating;
    m.intensity = read->second.intensity;
    return m;
}

// For callers that can do without the reason: a failure is logged and comes back as an empty set,
// which looks the same as a file without tags. Use read_tags where the two must be told apart.
TrackMeta read_meta(const std::filesystem::path& path) {
    auto r = read_tags(path);
    if (r) return *r;
    log().info("no readable tags in {}: {}", lossy_path(path), r.error().why);
    return {};
}

// Missing values become an empty string, and set_field turns an empty string back into a missing
// value, so a field can go through an edit box and return unchanged.
std::string TrackMeta::field_text(TagField field) const {
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string(); };
    switch (field) {
        case TagField::Title: return text(title);
        case TagField::Artist: return text(artist);
        case TagField::Album: return text(album);
        case TagField::AlbumArtist: return text(album_artist);
        case TagField::Genre: return text(genre);
        case TagField::Composer: return text(composer);
        case TagField::Remixer: return text(remixer);
        case TagField::Label: return text(label);
        case TagField::Grouping: return text(grouping);
        case TagField::Comment: return text(comment);
        case TagField::Year: return year ? std::to_string(*year) : std::string();
        case TagField::TrackNo: return track_no ? std::to_string(*track_no) : std::string();
    }
    return {};
}

// Returns none when the input was accepted, and otherwise a text naming the field and the input,
// such as "year: abc"; the field then keeps its old value. Blank input clears the field.
std::optional<std::string> TrackMeta::set_field(TagField field, std::string_view input) {
    const std::string_view t = ks_core::trim_white_space(input);
    const std::optional<std::string> v = t.empty() ? std::nullopt : std::optional<std::string>(std::string(t));
    switch (field) {
        case TagField::Title: title = v; break;
        case TagField::Artist: artist = v; break;
        case TagField::Album: album = v; break;
        case TagField::AlbumArtist: album_artist = v; break;
        case TagField::Genre: genre = v; break;
        case TagField::Composer: composer = v; break;
        case TagField::Remixer: remixer = v; break;
        case TagField::Label: label = v; break;
        case TagField::Grouping: grouping = v; break;
        case TagField::Comment: comment = v; break;
        case TagField::Year: {
            if (!v) {
                year.reset();
                break;
            }
            auto n = parse_u32(*v);
            if (!n) return "year: " + *v;
            // The year is held in 16 bits. A larger number is not reported as an error but clears
            // the field, as casting it would store a different year: 65536 would become 0.
            if (*n <= 65535) year = static_cast<std::uint16_t>(*n);
            else year.reset();
            break;
        }
        case TagField::TrackNo: {
            if (!v) {
                track_no.reset();
                break;
            }
            auto n = parse_u32(*v);
            if (!n) return "track: " + *v;
            track_no = *n;
            break;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- the loader thread

namespace {

// Runs on the loader's own thread, and so do the calls to results and repaint: both must be fit to
// be called from there.
void run(ks_core::Receiver<MetaRequest>& requests, ks_core::StopToken stop,
         const std::optional<std::filesystem::path>& library, const MetaLoader::ResultSink& results,
         const MetaLoader::Repaint& repaint) {
    // The database is optional. Without a path, or when opening fails, db stays empty and the tags
    // are still read and sent, but not stored.
    std::optional<db::Library> db;
    if (library) {
        auto conn = db::open_connection(*library);
        if (conn) {
            // The application opened (and checked) the file before it
            // started the loader.
            auto lib =
                db::Library::from_connection(*conn, db::BUSY_TIMEOUT, db::Library::Check::Skip);
            if (lib)
                db.emplace(std::move(*lib));
            else
                log().error("metadata loader cannot open the database: {}", lib.error().display());
        } else {
            log().error("metadata loader cannot open the database: {}", conn.error().display());
        }
    }
    auto send = [&](MetaResult r) {
        if (results) results(std::move(r));
    };
    auto paint = [&] {
        if (repaint) repaint();
    };
    std::optional<MetaRequest> request;
    // Waits for the next request, and ends the thread's work as soon as recv reports something
    // other than a message.
    while (requests.recv(request) == ks_core::RecvStatus::Message) {
        if (stop.stop_requested()) return;
        std::size_t n = 0;
        for (const auto& track : request->tracks) {
            // Tested before each file as well as before each request, so that a stop does not have
            // to wait for a long list, just for the file in hand.
            if (stop.stop_requested()) return;
            ++n;
            struct stat st {};
            if (::stat(track.path.c_str(), &st) != 0) {
                // On a recheck a file that is still missing changes nothing and sends nothing. On
                // a first read, state 3 is stored and sent.
                if (!request->recheck) {
                    if (db) (void)db->set_meta_state(track.id, 3);
                    send({track.id, MetaResult::State{3}});
                }
            } else {
                // A file that cannot be read now keeps its row as it was (and
                // its state), so that it is read again later; "no tags" is a
                // successful read with empty fields.
                // A file that cannot be read ends its step all the same, marked
                // with the reason in memory; its row keeps its state, so that
                // the next start reads it again.
                std::expected<TrackMeta, TagError> tags =
                    std::unexpected(TagError::tag("the file is empty"));
                // Has to come before the Note is made, because it is the Note that says whether
                // the journal refuses this path.
                if (request->read_left_out) (void)ks_core::read_journal::take_back(track.path);
                // An empty file is not opened at all; tags then keeps the error it was initialised
                // with.
                if (st.st_size != 0) {
                    // The note is a named object so that it lasts until the end of this block and
                    // spans the whole of read_tags. As an unnamed temporary it would be gone
                    // before the read began.
                    const ks_core::read_journal::Note note(track.path);
                    if (note.refused())
                        tags = std::unexpected(
                            TagError::tag(ks_core::text::tr(std::string(ks_core::read_journal::LEFT_OUT))));
                    else
                        tags = read_tags(track.path);
                }
                if (!tags) {
                    log().info("no readable tags in {}: {}", lossy_path(track.path), tags.error().why);
                    send({track.id, MetaResult::Unreadable{unreadable_reason(tags.error())}});
                } else if (request->recheck) {
                    if (db) {
                        // The state is set in a second step because store_meta moves it to 1 just
                        // from 0. A rechecked row can be in another state, such as 3 after its
                        // file was missing. It is set only after the tags were stored without
                        // error.
                        auto r = db->store_meta(track.id, *tags);
                        if (r) r = db->set_meta_state(track.id, 1);
                        if (!r) log().warn("storing metadata failed: {}", r.error().display());
                    }
                    // The tags are moved away here, so storing has to come first. The result goes
                    // out even when storing failed, so the screen shows what the file holds.
                    send({track.id, MetaResult::Found{std::move(*tags)}});
                } else {
                    // No separate state change is needed on this path: the statement in store_meta
                    // raises a state of 0 to 1 by itself.
                    if (db)
                        if (auto r = db->store_meta(track.id, *tags); !r)
                            log().warn("storing metadata failed: {}", r.error().display());
                    send({track.id, MetaResult::Tags{std::move(*tags)}});
                }
            }
            // Painting in steps keeps the display moving without a repaint per file. A request of
            // 60 tracks paints after 25, after 50 and once at its end.
            if (n % 25 == 0) paint();
        }
        paint();
        // Frees the finished track list now; otherwise it would stay in memory while recv waits
        // for the next request.
        request.reset();
    }
}

}  // namespace

std::expected<MetaLoader, std::system_error> MetaLoader::spawn(std::optional<std::filesystem::path> library,
                                                               ResultSink results, Repaint repaint) {
    // The path and both callbacks are moved into the function object the worker runs, so the
    // references handed to run point at its own copies and do not depend on the caller's
    // variables.
    auto worker = ks_core::Worker<MetaRequest>::spawn(
        "ks-meta", "ks_library::meta",
        [library = std::move(library), results = std::move(results), repaint = std::move(repaint)](
            ks_core::Receiver<MetaRequest>& requests, ks_core::StopToken stop) {
            run(requests, stop, library, results, repaint);
        });
    if (!worker) return std::unexpected(worker.error());
    MetaLoader loader;
    loader.worker_ = std::move(*worker);
    return loader;
}

MetaLoader::MetaLoader(MetaLoader&& o) noexcept : worker_(std::move(o.worker_)) {}

MetaLoader& MetaLoader::operator=(MetaLoader&& o) noexcept {
    // Without this test, assigning a loader to itself would stop its own worker.
    if (this != &o) {
        // The present worker is stopped before the other one takes its place, so the old thread is
        // not left running beside the new.
        worker_.stop();
        worker_ = std::move(o.worker_);
    }
    return *this;
}

// Stopping here means an owner need not call stop first; a loader that goes out of scope ends its
// thread.
MetaLoader::~MetaLoader() { stop(); }

void MetaLoader::stop() { worker_.stop(); }

void MetaLoader::send(MetaRequest request) { worker_.send(std::move(request)); }

std::optional<std::string> MetaLoader::failure() const { return worker_.failure(); }

}  // namespace ks_library::meta

namespace ks_library::db {

// Three columns depend on the row as it stands. Rating and intensity are taken from the file just
// while marks_dirty is 0, so marks changed in the library are not overwritten by older ones from
// the file. meta_state goes from 0 to 1 and otherwise stays. SQL evaluates these conditions on the
// values before the update.
Result<void> Library::store_meta(std::int64_t id, const meta::TrackMeta& m) {
    auto st = impl_->cached(
        "UPDATE tracks SET title = ?2, artist = ?3, album = ?4, duration_secs = ?5, sample_rate = ?6,\n"
        "                               channels = ?7, replaygain_db = ?8, genre = ?9, album_artist = ?10, year = ?11,\n"
        "                               track_no = ?12, composer = ?13, remixer = ?14, label = ?15, grouping = ?16,\n"
        "                               comment = ?17, bitrate = ?18,\n"
        "                               rating = CASE WHEN marks_dirty = 0 THEN ?19 ELSE rating END,\n"
        "                               intensity = CASE WHEN marks_dirty = 0 THEN ?20 ELSE intensity END,\n"
        "                               meta_state = CASE WHEN meta_state = 0 THEN 1 ELSE meta_state END WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    Result<void> r = st->bind(1, id);
    // Once a bind has failed the later ones are skipped, so r keeps the first error and the
    // statement is not run with values missing.
    auto b = [&](int i, const auto& v) {
        if (r) r = st->bind(i, v);
    };
    // The numbers must match the ?n places in the statement above. Two of them swapped would bind
    // without an error where the types agree, and file one field under another's column.
    b(2, m.title);
    b(3, m.artist);
    b(4, m.album);
    b(5, m.duration_secs);
    b(6, m.sample_rate);
    b(7, m.channels);
    b(8, m.replaygain_db);
    b(9, m.genre);
    b(10, m.album_artist);
    b(11, m.year);
    b(12, m.track_no);
    b(13, m.composer);
    b(14, m.remixer);
    b(15, m.label);
    b(16, m.grouping);
    b(17, m.comment);
    b(18, m.bitrate);
    b(19, m.rating);
    b(20, m.intensity);
    if (!r) return r;
    return st->run();
}

}  // namespace ks_library::db
