// BPM, key and edited fields written into the primary tag through a verified
// copy; reading BPM and key back; the audio fingerprint; key texts; covers.
#include "library/tags/tags.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacpicture.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>

#include "core/decode.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "library/tags/tag_io.hpp"
#include "library/tags/whole_tags.hpp"

namespace ks_library::tags {

using meta::TagField;

// File, Tag and Verify errors are looked up as fixed templates, and the reason goes in through the
// {why} placeholder, so the text to translate does not vary with the reason. An Unread error shows
// its reason as it stands, with no prefix.
std::string TagError::display() const {
    switch (kind) {
        case Kind::File: return ks_core::text::tr("file error: {why}", {{"why", why}});
        case Kind::Tag: return ks_core::text::tr("tag error: {why}", {{"why", why}});
        case Kind::Verify: return ks_core::text::tr("verification failed: {why}", {{"why", why}});
        case Kind::Unread: return why;
    }
    return why;
}

// Writes a value so that an absent one and an empty one look different in a verification message:
// no value gives None, an empty text gives Some(""), and a"b gives Some("a\"b"). Quotes and
// backslashes are escaped so that the end of the value stays clear.
std::string debug_text(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(\"";
    for (char c : *text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

TagResult<TaggedFile> read_tagged_file(const std::filesystem::path& path) { return open_tagged(path, false); }

// ---------------------------------------------------------------- item access by tag kind

namespace {

namespace ID3 = TagLib::ID3v2;

// Goes through TagLib's property map, the one view that every kind of tag offers. Of several
// values the first is taken. The tag must not be null, since it is used without a check.
std::optional<std::string> generic_text(TagLib::Tag* tag, const char* key) {
    const auto props = tag->properties();
    auto it = props.find(key);
    if (it == props.end() || it->second.isEmpty()) return std::nullopt;
    return to_utf8(it->second.front());
}

// The primary tag (or the first tag) for BPM and key.
struct Chosen {
    // The kind says which concrete type `tag` may be cast to, so the two must be set together. The
    // pointer belongs to the opened file and is of no use once that file is gone.
    TagKind kind = TagKind::None;
    TagLib::Tag* tag = nullptr;
};

Chosen chosen(TaggedFile::Impl& f) {
    const TagKind k = f.chosen_tag();
    return {k, f.tag_of(k)};
}

// Turns blank text into no value, so that a caller can fall back to another source with a plain
// test: a BPM item of spaces counts as missing.
std::optional<std::string> nonempty(std::optional<std::string> s) {
    if (!s) return s;
    auto t = clean(*s);
    return t;
}

}  // namespace

// Picks one tag through chosen() and reads from that tag alone; BPM and key are not gathered from
// several tags. The result is text as stored, apart from trimming, and numbers are parsed later by
// bpm_differs and save_bpm_key. Exceptions thrown while reading become a Tag error.
TagResult<BpmKey> read_bpm_key(const std::filesystem::path& path) {
    auto file = open_tagged(path, false);
    if (!file) return std::unexpected(file.error());
    BpmKey out;
    try {
        auto c = chosen(file->impl());
        std::optional<std::string> decimal, integer, key;
        switch (c.kind) {
            case TagKind::Id3v2: {
                // The static casts in these cases are sound because chosen() asked tag_of for
                // exactly this kind.
                auto* t = static_cast<ID3::Tag*>(c.tag);
                integer = id3_text(t, "TBPM");
                key = id3_text(t, "TKEY");
                break;
            }
            case TagKind::Vorbis: {
                auto* t = static_cast<TagLib::Ogg::XiphComment*>(c.tag);
                decimal = xiph_text(t, {"BPM"});
                key = xiph_text(t, {"INITIALKEY"});
                break;
            }
            case TagKind::Mp4: {
                auto* t = static_cast<TagLib::MP4::Tag*>(c.tag);
                decimal = mp4_text(t, "----:com.apple.iTunes:BPM");
                // MP4 can hold the tempo twice: as free text with decimals and as the whole number
                // in tmpo. Both are collected here and the choice between them is made below the
                // switch.
                if (t->contains("tmpo") && t->item("tmpo").isValid()) integer = std::to_string(t->item("tmpo").toInt());
                key = mp4_text(t, "----:com.apple.iTunes:initialkey");
                break;
            }
            case TagKind::Generic:
                decimal = generic_text(c.tag, "BPM");
                key = generic_text(c.tag, "INITIALKEY");
                break;
            default: break;  // APE, RIFF INFO and ID3v1 have no BPM or key
        }
        // The decimal text wins because it is the more exact one. With "127.50" in the free-form
        // item and 128 in tmpo the result is "127.50"; when the decimal text is absent or blank,
        // the result is "128".
        out.bpm = nonempty(decimal);
        if (!out.bpm) out.bpm = nonempty(integer);
        out.key = nonempty(key);
    } catch (const std::exception& e) {
        return std::unexpected(TagError::tag(std::string("reading: ") + e.what()));
    }
    return out;
}

namespace {
// Accepts a number only when it fills the whole trimmed text. A decimal comma is read as a point,
// so "127,5" gives 127.5, while "128 BPM" gives none because strtod stops before the end. Infinity
// and NaN are refused too, as callers round and compare the result.
std::optional<double> parse_number(std::string_view text) {
    std::string t(ks_core::trim_white_space(text));
    std::replace(t.begin(), t.end(), ',', '.');
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}
}  // namespace

// Compares as whole numbers, because a tag such as ID3v2 is given only the rounded BPM by
// save_bpm_key. A file value of "127.8" against 128.2 is the same, since both round to 128. Text
// that is no number counts as different and is handed back trimmed.
BpmCompare bpm_differs(const std::optional<std::string>& file_bpm, double bpm) {
    if (!file_bpm) return {};
    const std::string t(ks_core::trim_white_space(*file_bpm));
    if (t.empty()) return {};
    const auto v = parse_number(t);
    // Zero or a negative number is treated like a missing BPM, so the default result is returned
    // and not a difference.
    if (v && *v <= 0) return {};
    if (v && std::round(*v) == std::round(bpm)) return {BpmCompare::Kind::Same, {}};
    return {BpmCompare::Kind::Differs, t};
}

// ---------------------------------------------------------------- keys

std::optional<std::uint8_t> parse_key(std::string_view text) {
    // Camelot and Open Key: a number 1-12 and one letter.
    if (text.size() >= 2) {
        // The last byte is taken as the letter and all before it as the number, so "12A" splits
        // into 12 and A. Text that fails the digit test or the range falls through to the note
        // names below.
        const std::string_view digits = text.substr(0, text.size() - 1);
        const char letter = text.back();
        bool all_digits = !digits.empty();
        int n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                all_digits = false;
                break;
            }
            // The cap keeps a long run of digits from overflowing int: once n is at 1000 it stays
            // there, far outside 1 to 12, and the text is refused by the range test.
            n = std::min(n * 10 + (c - '0'), 1000);
        }
        if (all_digits && n >= 1 && n <= 12) {
            // Camelot majors from 1B: B F# Db Ab Eb Bb F C G D A E; minors from 1A: Ab Eb Bb F C G D A E B F# Db.
            static constexpr std::uint8_t MAJOR[] = {11, 6, 1, 8, 3, 10, 5, 0, 7, 2, 9, 4};
            // Results are 0 to 11 for C to B major and 12 to 23 for C to B minor. A minor key
            // shares its number with the major key three semitones above it, which is nine
            // semitones up modulo 12. For 8A the root is MAJOR[7] = 0 (C), so the result is 12 + 9
            // = 21, A minor.
            auto camelot = [&](int number, bool major) -> std::uint8_t {
                const std::uint8_t root = MAJOR[number - 1];
                return major ? root : static_cast<std::uint8_t>(12 + (root + 9) % 12);
            };
            switch (letter) {
                case 'A': case 'a': return camelot(n, false);
                case 'B': case 'b': return camelot(n, true);
                case 'D': case 'd': case 'M': case 'm': {
                    // Open Key numbers run seven steps behind Camelot on the same circle, with d
                    // for major and m for minor. 1d becomes (1 + 7) % 12 = 8, so 8B, C major. 5d
                    // gives 12 % 12 = 0, which has to be turned into 12 because the circle has no
                    // 0.
                    int c = (n + 7) % 12;
                    if (c == 0) c = 12;
                    return camelot(c, letter == 'd' || letter == 'D');
                }
                default: break;
            }
        }
    }
    if (text.empty()) return std::nullopt;
    // Semitones above C, before any sharp or flat is applied. A text that begins with any other
    // character, such as the digit in "13A", is no key.
    int root;
    switch (text[0]) {
        case 'A': case 'a': root = 9; break;
        case 'B': case 'b': root = 11; break;
        case 'C': case 'c': root = 0; break;
        case 'D': case 'd': root = 2; break;
        case 'E': case 'e': root = 4; break;
        case 'F': case 'f': root = 5; break;
        case 'G': case 'g': root = 7; break;
        default: return std::nullopt;
    }
    std::string_view rest = text.substr(1);
    // A flat adds 11 instead of taking 1 away, so that the root never goes below zero before the
    // modulo: Cb is 0 + 11 = 11 (B), and Bb is 11 + 11 = 22, which becomes 10. The sharp and flat
    // signs take three bytes each in UTF-8, hence the longer prefix.
    if (rest.starts_with("#")) root += 1, rest.remove_prefix(1);
    else if (rest.starts_with("\u266f")) root += 1, rest.remove_prefix(3);
    else if (rest.starts_with("b")) root += 11, rest.remove_prefix(1);
    else if (rest.starts_with("\u266d")) root += 11, rest.remove_prefix(3);
    root %= 12;
    rest = ks_core::trim_white_space(rest);
    // A capital M means major and a small m minor, so this test has to come before the text is put
    // into lower case. A bare note such as "F#" is major.
    if (rest.empty() || rest == "M") return static_cast<std::uint8_t>(root);
    std::string lower(rest);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "m" || lower == "min" || lower == "moll" || lower == "minor") return static_cast<std::uint8_t>(12 + root);
    if (lower == "maj" || lower == "major") return static_cast<std::uint8_t>(root);
    return std::nullopt;
}

// Tries the whole text before any part of it, since a space is also a separator: "A minor" split
// first would match on "A" alone and give A major (9) instead of A minor (21). Only when the whole
// fails are the pieces tried, and the first one that parses wins: "8A - Am" gives 21 from "8A".
std::optional<std::uint8_t> parse_key_text(std::string_view text) {
    const std::string_view t = ks_core::trim_white_space(text);
    if (auto k = parse_key(t)) return k;
    std::size_t start = 0;
    // The loop runs one step past the last character so that the end of the text closes the last
    // piece as a separator would. Neighbouring separators give empty pieces, which are skipped.
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && std::string_view(" ,|-/").find(t[i]) == std::string_view::npos) continue;
        const auto piece = ks_core::trim_white_space(t.substr(start, i - start));
        start = i + 1;
        if (piece.empty()) continue;
        if (auto k = parse_key(piece)) return k;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- fingerprint

TagResult<std::uint64_t> audio_fingerprint(const std::filesystem::path& path) {
    // Hashes the decoded samples and not the bytes of the file, so that two files whose tags
    // differ but whose audio decodes alike get the same value. A file that cannot be opened or
    // decoded to its end gives a Verify error, never a hash of the part read so far.
    auto dec = ks_core::decode::Decoder::open(path);
    if (!dec) return std::unexpected(TagError::verify(dec.error().display()));
    std::vector<float> buf(32768);
    // The running value is a 64-bit FNV-1a hash: each byte is mixed in by xor and then multiplied.
    // It carries over from one read to the next, so the sizes in which the decoder delivers the
    // audio do not affect the result.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (;;) {
        // The count returned is in frames of two samples, so the buffer of 32768 floats holds
        // 16384 frames and the loop below covers n * 2 values.
        auto n = dec->read_into(std::span<float>(buf.data(), 16384 * 2));
        if (!n) return std::unexpected(TagError::verify(n.error().display()));
        if (*n == 0) break;
        for (std::size_t i = 0; i < *n * 2; ++i) {
            std::uint32_t bits;
            // The exact bits of each sample are hashed, with no tolerance for rounding. Taking the
            // bytes by shifts, lowest first, gives the same order on a machine of either byte
            // order.
            std::memcpy(&bits, &buf[i], 4);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xff;
                h *= 0x100000001b3ull;
            }
        }
    }
    return h;
}

// ---------------------------------------------------------------- writing

namespace {

// Sets or clears a text frame. All frames with the id go first, so a tag that held several ends
// with one, or with none when there is no text. The tag owns the new frame after addFrame, so it
// must not be deleted here.
void id3_set(ID3::Tag* tag, const char* id, const std::optional<std::string>& text) {
    tag->removeFrames(id);
    if (!text) return;
    auto* f = new ID3::TextIdentificationFrame(id, TagLib::String::UTF8);
    f->setText(from_utf8(*text));
    tag->addFrame(f);
}

// `remove` lists other names under which the same value may be stored. They go along with the key
// itself, so that an old value under another name cannot outlive the change. An absent text only
// removes.
void xiph_set(TagLib::Ogg::XiphComment* tag, std::initializer_list<const char*> remove, const char* key,
              const std::optional<std::string>& text) {
    for (const char* r : remove) tag->removeFields(r);
    tag->removeFields(key);
    if (text) tag->addField(key, from_utf8(*text), false);
}

void mp4_set(TagLib::MP4::Tag* tag, const char* key, const std::optional<std::string>& text) {
    tag->removeItem(key);
    if (text) tag->setItem(key, TagLib::StringList(from_utf8(*text)));
}

void ape_set(TagLib::APE::Tag* tag, std::initializer_list<const char*> remove, const char* key,
             const std::optional<std::string>& text) {
    for (const char* r : remove) tag->removeItem(r);
    tag->removeItem(key);
    if (text) tag->addValue(key, from_utf8(*text), true);
}

void info_set(TagLib::RIFF::Info::Tag* tag, const char* id, const std::optional<std::string>& text) {
    tag->removeField(id);
    if (text) tag->setFieldText(id, from_utf8(*text));
}

// setProperties replaces the tag's values as a set, so the present ones are read first and handed
// back with just this key changed. Passing the new key alone would drop the others.
void generic_set(TagLib::Tag* tag, const char* key, const std::optional<std::string>& text) {
    auto props = tag->properties();
    props.erase(key);
    if (text) props.insert(key, TagLib::StringList(from_utf8(*text)));
    tag->setProperties(props);
}

// The name of one field in each kind of tag. save_field picks the member that fits the concrete
// tag type it is called with.
struct Keys {
    const char* id3;
    const char* mp4;
    const char* vorbis;
    const char* ape;
    const char* generic;
    const char* info;  // RIFF INFO, or null where it has no field
};

Keys keys_of(TagField f) {
    switch (f) {
        case TagField::Title: return {"TIT2", "\251nam", "TITLE", "Title", "TITLE", "INAM"};
        case TagField::Artist: return {"TPE1", "\251ART", "ARTIST", "Artist", "ARTIST", "IART"};
        case TagField::Album: return {"TALB", "\251alb", "ALBUM", "Album", "ALBUM", "IPRD"};
        case TagField::AlbumArtist: return {"TPE2", "aART", "ALBUMARTIST", "Album Artist", "ALBUMARTIST", nullptr};
        case TagField::Genre: return {"TCON", "\251gen", "GENRE", "Genre", "GENRE", "IGNR"};
        case TagField::Composer: return {"TCOM", "\251wrt", "COMPOSER", "Composer", "COMPOSER", "IMUS"};
        case TagField::Remixer:
            return {"TPE4", "----:com.apple.iTunes:REMIXER", "REMIXER", "MixArtist", "REMIXER", nullptr};
        case TagField::Label: return {"TPUB", "----:com.apple.iTunes:LABEL", "LABEL", "Label", "LABEL", nullptr};
        case TagField::Grouping: return {"TIT1", "\251grp", "GROUPING", "Grouping", "GROUPING", nullptr};
        case TagField::Comment: return {"COMM", "\251cmt", "COMMENT", "Comment", "COMMENT", "ICMT"};
        case TagField::Year: return {"TDRC", "\251day", "DATE", "Year", "DATE", "ICRD"};
        case TagField::TrackNo: return {"TRCK", "trkn", "TRACKNUMBER", "Track", "TRACKNUMBER", "IPRT"};
    }
    return {};
}

// A track number written where the file keeps "number/total": the total stays.
std::string with_total(const std::string& number, const std::optional<std::string>& old) {
    // With "2/12" in the file and "3" to write, the result is "3/12". The total is kept only when
    // it is all digits: "2/" or "2/x" gives plain "3".
    if (!old) return number;
    const auto slash = old->find('/');
    if (slash == std::string::npos) return number;
    const std::string_view total = ks_core::trim_white_space(std::string_view(*old).substr(slash + 1));
    if (total.empty() || !std::all_of(total.begin(), total.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return number;
    return number + "/" + std::string(total);
}

// Whether a RIFF INFO list holds any of the fields the reader takes from it
// (not only, say, the name of the program that made the file).
bool keeps_fields(TagLib::RIFF::Info::Tag* info) {
    const auto map = info->fieldListMap();
    for (const char* id : {"INAM", "IART", "IPRD", "IGNR", "IMUS", "ICMT", "ICRD", "IPRT", "ITRK"})
        if (map.contains(id)) return true;
    return false;
}

// The kind of picture bytes by their first bytes, for a tag that names it.
const char* picture_mime(const TagLib::ByteVector& data) {
    // Needed for APE pictures, which carry no type of their own. Bytes that match none of these
    // beginnings, an empty picture included, are named JPEG.
    if (data.startsWith(TagLib::ByteVector("\x89PNG", 4))) return "image/png";
    if (data.startsWith(TagLib::ByteVector("GIF8", 4))) return "image/gif";
    if (data.startsWith(TagLib::ByteVector("BM", 2))) return "image/bmp";
    return "image/jpeg";
}

// A picture on its way from one kind of tag to another. Only front or not front is kept of its
// role, so an ID3v2 picture of any other type arrives as a back cover.
struct HeldPicture {
    bool front = false;
    TagLib::String mime;
    TagLib::String description;
    TagLib::ByteVector data;
};

// The pictures of a tag that is not the file's primary one.
std::vector<HeldPicture> pictures_of(TagKind kind, TagLib::Tag* tag) {
    std::vector<HeldPicture> out;
    if (kind == TagKind::Ape) {
        const auto& map = static_cast<TagLib::APE::Tag*>(tag)->itemListMap();
        // Upper case, because TagLib keys its APE item map that way whatever the file has.
        for (const char* key : {"COVER ART (FRONT)", "COVER ART (BACK)"}) {
            auto it = map.find(key);
            if (it == map.end() || it->second.type() != TagLib::APE::Item::Binary) continue;
            const auto data = it->second.binaryData();
            // An APE cover is a name, a zero byte and then the picture. An item without the zero
            // byte has no known start for its picture and is passed over.
            const int nul = data.find('\0');
            if (nul < 0) continue;
            HeldPicture p;
            // Character 11 is the first one inside the bracket: F in "(FRONT)", B in "(BACK)".
            p.front = key[11] == 'F';
            p.description = TagLib::String(data.mid(0, static_cast<unsigned>(nul)), TagLib::String::UTF8);
            p.data = data.mid(static_cast<unsigned>(nul) + 1);
            p.mime = picture_mime(p.data);
            out.push_back(std::move(p));
        }
    } else if (kind == TagKind::Id3v2) {
        // The cast is tested because a frame under this id need not have been parsed into an
        // AttachedPictureFrame.
        for (auto* fr : static_cast<ID3::Tag*>(tag)->frameListMap()["APIC"])
            if (auto* p = dynamic_cast<ID3::AttachedPictureFrame*>(fr))
                out.push_back({p->type() == ID3::AttachedPictureFrame::FrontCover, p->mimeType(), p->description(),
                               p->picture()});
    }
    return out;
}

// `props` must already contain what the tag is to keep, since setProperties replaces its values;
// both callers merge the tag's own values in first. Pictures are added only when the tag has none,
// and each frame belongs to the tag once added.
void fill_id3(ID3::Tag* t, const TagLib::PropertyMap& props, const std::vector<HeldPicture>& pictures) {
    t->setProperties(props);
    if (!t->frameListMap()["APIC"].isEmpty()) return;
    for (const auto& p : pictures) {
        auto* frame = new ID3::AttachedPictureFrame();
        frame->setType(p.front ? ID3::AttachedPictureFrame::FrontCover : ID3::AttachedPictureFrame::BackCover);
        frame->setMimeType(p.mime);
        frame->setDescription(p.description);
        frame->setPicture(p.data);
        t->addFrame(frame);
    }
}

}  // namespace

void adopt_chosen_tag_into(TaggedFile::Impl& f, ID3::Tag* target) {
    if (holds_values(TagKind::Id3v2, target)) return;
    const TagKind from = f.chosen_tag();
    // Nothing to carry over when ID3v2 is itself the chosen tag or the file has no tag. RIFF INFO
    // is left out because the reader goes on reading it beside ID3v2.
    if (from == TagKind::Id3v2 || from == TagKind::None || from == TagKind::RiffInfo) return;
    TagLib::PropertyMap props = properties_of(from, f.tag_of(from));
    // The target's own values overwrite the adopted ones, so an encoder name already there is not
    // replaced by one from the other tag.
    for (const auto& [key, values] : target->properties()) props[key] = values;
    fill_id3(target, props, pictures_of(from, f.tag_of(from)));
}

void adopt_chosen_tag(TaggedFile::Impl& f) {
    const TagKind primary = f.primary_tag_kind();
    if (primary == TagKind::Generic) return;
    const TagKind from = f.chosen_tag();
    // If the primary tag is the one already chosen, its values are the ones shown and nothing has
    // to move.
    if (from == primary || from == TagKind::None || from == TagKind::RiffInfo) return;
    TagLib::Tag* source = f.tag_of(from);
    TagLib::PropertyMap props = properties_of(from, source);
    // What the primary tag already holds (an encoder's name) stays.
    if (TagLib::Tag* own = f.tag_of(primary))
        for (const auto& [key, values] : properties_of(primary, own)) props[key] = values;
    // Taken before the primary tag is created or filled below, so that the source is read in full
    // while the file is still unchanged.
    const std::vector<HeldPicture> pictures = pictures_of(from, source);
    switch (primary) {
        case TagKind::Id3v2:
            if (auto* t = f.id3v2(true)) fill_id3(t, props, pictures);
            break;
        case TagKind::Vorbis:
            if (auto* t = f.vorbis(true)) {
                t->setProperties(props);
                auto* flac = dynamic_cast<TagLib::FLAC::File*>(f.file);
                // A FLAC file has picture blocks of its own, outside the comment; other
                // Vorbis-tagged files keep pictures inside the comment. The list tested here and
                // the one added to below must be the same, or a file with a cover would get a
                // second one.
                if (!(flac ? flac->pictureList() : t->pictureList()).isEmpty()) break;
                for (const auto& p : pictures) {
                    auto* picture = new TagLib::FLAC::Picture();
                    picture->setType(p.front ? TagLib::FLAC::Picture::FrontCover : TagLib::FLAC::Picture::BackCover);
                    picture->setMimeType(p.mime);
                    picture->setDescription(p.description);
                    picture->setData(p.data);
                    if (flac) flac->addPicture(picture);
                    else t->addPicture(picture);
                }
            }
            break;
        case TagKind::Ape:
            if (auto* t = f.ape(true)) t->setProperties(props);
            break;
        default: break;
    }
}

namespace {

// Opens the copy, finds or makes its primary tag, lets `put` change it and saves.
// A WAV file that keeps its tags in RIFF INFO gets a value that INFO has a
// field for (`info_field`) there too, so that INFO stays true for the programs
// that read only INFO (the reader fills what ID3v2 lacks from INFO). A field
// (`others`) goes into the file's other tags too (APE or ID3v1 beside ID3v2,
// ID3v2 beside a FLAC file's comments): the reader fills what the primary tag
// lacks from them, so a field cleared in one tag alone would still show.
// A tag not read whole gets only the changed frames (its ID3v2 tag), or
// nothing: the write is refused.
template <typename Put>
TagResult<void> put_and_save(const std::filesystem::path& copy, Put&& put, bool info_field = false,
                             bool others = false) {
    // Only tags opened for writing can be saved, and this is the copy, not the user's file. `put`
    // is called once for each tag that takes the value, so it must not keep state from one call to
    // the next.
    auto file = open_tagged(copy, true);
    if (!file) return std::unexpected(file.error());
    // The file's tags beside its primary one that take the field too.
    auto put_beside = [&](TaggedFile::Impl& f) {
        if (info_field && f.primary_tag_kind() == TagKind::Id3v2) {
            auto* info = static_cast<TagLib::RIFF::Info::Tag*>(f.tag_of(TagKind::RiffInfo));
            // An INFO list that holds none of the fields the reader uses is left alone, so a WAV
            // file with only a program name there does not begin to keep its tags in two places.
            if (info && keeps_fields(info)) put(info);
        }
        if (!others) return;
        for (const TagKind other : {TagKind::Id3v2, TagKind::Ape, TagKind::Id3v1}) {
            // The primary tag has been given the value already. Tags that are absent are not
            // created here; only those the file has are brought into line.
            if (other == f.primary_tag_kind()) continue;
            TagLib::Tag* t = f.tag_of(other);
            if (!t) continue;
            // The casts decide which overload of Visitor runs, and so which branch of `put`.
            // Without them an ID3v2 or APE tag would go through the generic property map; ID3v1 is
            // meant to, and is passed as a plain Tag.
            if (other == TagKind::Id3v2) put(static_cast<ID3::Tag*>(t));
            else if (other == TagKind::Ape) put(static_cast<TagLib::APE::Tag*>(t));
            else put(t);
        }
    };
    return save_changes(copy, std::move(*file), [&](TaggedFile::Impl& f, ID3::Tag* spliced) -> TagResult<void> {
        // When a spliced ID3v2 tag is given, the change goes into that tag and not into the
        // primary tag of `f`. The tags beside it are still changed through `f`.
        if (spliced) {
            adopt_chosen_tag_into(f, spliced);
            put(spliced);
            put_beside(f);
            return {};
        }
        // Must come before `put`. A title written into an empty primary tag would make that tag
        // the chosen one, and the artist and album shown until then from an APE tag would vanish.
        // Adopting first also lets the new value overwrite the adopted old one.
        adopt_chosen_tag(f);
        bool done = false;
        switch (f.primary_tag_kind()) {
            case TagKind::Id3v2:
                // The true creates the tag when the file has none, so a first value can be written
                // into an untagged file.
                if (auto* t = f.id3v2(true)) put(t), done = true;
                break;
            case TagKind::Vorbis:
                if (auto* t = f.vorbis(true)) put(t), done = true;
                break;
            case TagKind::Mp4:
                if (auto* t = f.mp4()) put(t), done = true;
                break;
            case TagKind::Ape:
                if (auto* t = f.ape(true)) put(t), done = true;
                break;
            default:
                if (auto* t = f.file->tag()) put(t), done = true;
                break;
        }
        // Reached when the file offers no tag to write into; the error leaves the lambda before
        // any tag beside the primary one is touched.
        if (!done) return std::unexpected(TagError::tag("no tag"));
        put_beside(f);
        return {};
    });
}

// Dispatches on the concrete tag type.
template <typename F>
struct Visitor {
    // The static type of the pointer picks the overload, and the generic lambda is then compiled
    // once for each type, so its `if constexpr` branches may use calls that only one kind of tag
    // has. A type without an overload of its own arrives as a plain Tag.
    F f;
    void operator()(ID3::Tag* t) { f(t); }
    void operator()(TagLib::Ogg::XiphComment* t) { f(t); }
    void operator()(TagLib::MP4::Tag* t) { f(t); }
    void operator()(TagLib::APE::Tag* t) { f(t); }
    void operator()(TagLib::RIFF::Info::Tag* t) { f(t); }
    void operator()(TagLib::Tag* t) { f(t); }
};
template <typename F>
Visitor(F) -> Visitor<F>;

}  // namespace

TagResult<void> save_bpm_key(const std::filesystem::path& path, bool write_bpm, double bpm,
                             const std::optional<std::string>& key) {
    // Two forms of the BPM are prepared. 127.25 gives the whole 127 and the decimal "127.25";
    // 127.996 lies within 0.005 of 128, so both are "128" and no needless decimals are stored.
    // ID3v2 gets the whole number, Vorbis comments the decimal one, and MP4 both.
    const double whole = std::round(bpm);
    const std::string integer = fmt::format("{}", static_cast<long long>(whole));
    const std::string decimal = std::fabs(bpm - whole) <= 0.005 ? integer : fmt::format("{:.2f}", bpm);
    auto put = Visitor{[&](auto* t) {
        using T = std::remove_pointer_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ID3::Tag>) {
            if (write_bpm) id3_set(t, "TBPM", integer);
            if (key) id3_set(t, "TKEY", *key);
        } else if constexpr (std::is_same_v<T, TagLib::Ogg::XiphComment>) {
            if (write_bpm) xiph_set(t, {}, "BPM", decimal);
            if (key) xiph_set(t, {}, "INITIALKEY", *key);
        } else if constexpr (std::is_same_v<T, TagLib::MP4::Tag>) {
            if (write_bpm) {
                // tmpo is a 16-bit number, so the value is held within 0 to 65535. The decimal
                // item beside it carries the fraction, and read_bpm_key prefers it.
                t->setItem("tmpo", TagLib::MP4::Item(static_cast<int>(std::clamp(whole, 0.0, 65535.0))));
                mp4_set(t, "----:com.apple.iTunes:BPM", decimal);
            }
            if (key) mp4_set(t, "----:com.apple.iTunes:initialkey", *key);
        } else if constexpr (std::is_same_v<T, TagLib::APE::Tag> || std::is_same_v<T, TagLib::RIFF::Info::Tag>) {
            // APE and RIFF INFO have no field for BPM or key: nothing is put, and verification says so.
        } else {
            if (write_bpm) generic_set(t, "BPM", decimal);
            if (key) generic_set(t, "INITIALKEY", *key);
        }
    }};
    return run_through_copy(path, [&](const std::filesystem::path& copy) -> TagResult<void> {
        // Neither RIFF INFO nor the other tags are asked for here, so BPM and key go into the
        // primary tag alone.
        if (auto r = put_and_save(copy, put); !r) return r;
        // Read back from the copy, before it can replace the original: an error returned here
        // fails the whole write.
        auto back = read_bpm_key(copy);
        if (!back) return std::unexpected(back.error());
        if (write_bpm) {
            const auto v = back->bpm ? parse_number(*back->bpm) : std::nullopt;
            // Whole numbers are compared because ID3v2 stored no more than that: 127.25 reads back
            // as "127" and agrees with the whole 127. In an APE file nothing was put, so a BPM
            // write ends here with "BPM reads back as None".
            if (!v || std::round(*v) != whole) return std::unexpected(TagError::verify("BPM reads back as " + debug_text(back->bpm)));
        } else if (key && back->key != *key) {
            return std::unexpected(TagError::verify("key reads back as " + debug_text(back->key)));
        }
        return {};
    });
}

TagResult<void> save_field(const std::filesystem::path& path, TagField field, std::string_view text) {
    // Used to check and normalise the text before any file is touched: set_field refuses what the
    // field cannot hold, and field_text gives the form that is written and later compared with
    // what reads back.
    meta::TrackMeta wanted;
    const std::string trimmed(ks_core::trim_white_space(text));
    if (auto err = wanted.set_field(field, trimmed)) return std::unexpected(TagError::tag(*err));
    const std::string value = wanted.field_text(field);
    // No text means the field is removed, not stored as an empty value. Each branch of `put` below
    // treats an absent `v` that way.
    const std::optional<std::string> v = value.empty() ? std::nullopt : std::optional<std::string>(value);
    const Keys k = keys_of(field);
    auto put = Visitor{[&](auto* t) {
        using T = std::remove_pointer_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ID3::Tag>) {
            if (field == TagField::Comment) {
                // Gathered first and removed afterwards, because removeFrame changes the very list
                // being walked. Comments whose description begins with "iTun" stay: iTunes keeps
                // data such as volume and gap values in them, not a comment of the user.
                std::vector<ID3::Frame*> old;
                for (auto* f : t->frameListMap()["COMM"]) {
                    auto* c = dynamic_cast<ID3::CommentsFrame*>(f);
                    if (!c || !starts_with_ci(to_utf8(c->description()), "iTun")) old.push_back(f);
                }
                for (auto* f : old) t->removeFrame(f, true);
                if (v) {
                    auto* c = new ID3::CommentsFrame(TagLib::String::UTF8);
                    c->setLanguage("eng");
                    c->setText(from_utf8(*v));
                    t->addFrame(c);
                }
                return;
            }
            // Grouping and year may also stand in a second frame, GRP1 or TYER. It is removed so
            // that an old value there cannot contradict the new one or show again after the field
            // is cleared.
            if (field == TagField::Grouping) t->removeFrames("GRP1");
            if (field == TagField::Year) t->removeFrames("TYER");
            // The old number is read while the arguments are built, before id3_set removes the
            // frame; its total would be lost otherwise. Clearing the field drops the total as
            // well.
            if (field == TagField::TrackNo && v) id3_set(t, k.id3, with_total(*v, id3_text(t, k.id3)));
            else id3_set(t, k.id3, v);
        } else if constexpr (std::is_same_v<T, TagLib::Ogg::XiphComment>) {
            switch (field) {
                case TagField::Label: xiph_set(t, {"ORGANIZATION", "PUBLISHER"}, k.vorbis, v); break;
                case TagField::Year: xiph_set(t, {"YEAR"}, k.vorbis, v); break;
                case TagField::AlbumArtist: xiph_set(t, {"ALBUM ARTIST"}, k.vorbis, v); break;
                case TagField::Remixer: xiph_set(t, {"MIXARTIST"}, k.vorbis, v); break;
                case TagField::TrackNo:
                    xiph_set(t, {}, k.vorbis, v ? std::optional(with_total(*v, xiph_text(t, {k.vorbis}))) : v);
                    break;
                default: xiph_set(t, {}, k.vorbis, v); break;
            }
        } else if constexpr (std::is_same_v<T, TagLib::MP4::Tag>) {
            if (field == TagField::TrackNo) {
                // MP4 keeps number and total as a pair of integers, so the total is carried over
                // as a number, 0 when there was none. The mask keeps the number from turning
                // negative as an int.
                const int total = t->contains("trkn") ? t->item("trkn").toIntPair().second : 0;
                t->removeItem("trkn");
                if (v) t->setItem("trkn", TagLib::MP4::Item(static_cast<int>(*wanted.track_no & 0x7fffffff), total));
            } else {
                mp4_set(t, k.mp4, v);
            }
        } else if constexpr (std::is_same_v<T, TagLib::APE::Tag>) {
            if (field == TagField::AlbumArtist) ape_set(t, {"ALBUMARTIST"}, k.ape, v);
            else if (field == TagField::TrackNo && v) ape_set(t, {}, k.ape, with_total(*v, ape_text(t, {k.ape})));
            else ape_set(t, {}, k.ape, v);
        } else if constexpr (std::is_same_v<T, TagLib::RIFF::Info::Tag>) {
            // A field without a place in RIFF INFO, such as the label, is left out of it without
            // an error.
            if (!k.info) return;
            if (field == TagField::TrackNo) {
                // Both track-number fields that are present (IPRT when none is).
                bool any = false;
                for (const char* id : {"IPRT", "ITRK"}) {
                    const auto old = info_text(t, id);
                    // Only a field already present is rewritten, each keeping its own total: IPRT
                    // "2/12" and ITRK "2" become "3/12" and "3".
                    if (!old) continue;
                    any = true;
                    info_set(t, id, v ? std::optional(with_total(*v, old)) : v);
                }
                if (!any) info_set(t, k.info, v);
            } else {
                info_set(t, k.info, v);
            }
        } else {
            generic_set(t, k.generic, v);
        }
    }};
    return run_through_copy(path, [&](const std::filesystem::path& copy) -> TagResult<void> {
        // INFO takes part when it has a field for this value, and the other tags take part in
        // every case. That is what lets the check below pass for a cleared field, as an old value
        // left in an APE tag would be read in its place.
        if (auto r = put_and_save(copy, put, k.info != nullptr, true); !r) return r;
        auto back = meta::read_tags(copy);
        if (!back) return std::unexpected(TagError::verify(back.error().why));
        const std::string got = back->field_text(field);
        // Compared with the normalised value, not with the text passed in, so spaces around the
        // input do not count as a difference. A cleared field must read back as empty text.
        if (got != value) return std::unexpected(TagError::verify("it reads back as " + debug_text(got)));
        return {};
    });
}

// ---------------------------------------------------------------- cover

std::optional<std::vector<std::uint8_t>> read_cover(const std::filesystem::path& path) {
    // Failures are not told apart from a file without a cover: an error in opening or reading
    // gives none as well.
    auto file = open_tagged(path, false);
    if (!file) return std::nullopt;
    auto& f = file->impl();
    auto bytes = [](const TagLib::ByteVector& v) {
        // The bytes are copied out because the picture belongs to the tag, which goes away with
        // `file` at the end of this function.
        return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()),
                                         reinterpret_cast<const std::uint8_t*>(v.data()) + v.size());
    };
    // The picture of one tag, or none.
    auto picture_in = [&](TagKind kind, TagLib::Tag* tag) -> std::optional<std::vector<std::uint8_t>> {
        switch (kind) {
            case TagKind::Id3v2: {
                const auto& list = static_cast<ID3::Tag*>(tag)->frameListMap()["APIC"];
                // Remembers the first picture of any type while the search for a front cover goes
                // on. With an artist photo first and a front cover second the cover is returned;
                // with the photo alone, the photo.
                const ID3::AttachedPictureFrame* first = nullptr;
                for (auto* fr : list) {
                    auto* p = dynamic_cast<ID3::AttachedPictureFrame*>(fr);
                    if (!p) continue;
                    if (p->type() == ID3::AttachedPictureFrame::FrontCover) return bytes(p->picture());
                    if (!first) first = p;
                }
                if (first) return bytes(first->picture());
                return std::nullopt;
            }
            case TagKind::Vorbis: {
                TagLib::List<TagLib::FLAC::Picture*> pics;
                // A FLAC file's own picture blocks come first, and the pictures inside the comment
                // are used only when there are no blocks.
                if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(f.file)) pics = flac->pictureList();
                if (pics.isEmpty()) pics = static_cast<TagLib::Ogg::XiphComment*>(tag)->pictureList();
                for (auto* p : pics)
                    if (p->type() == TagLib::FLAC::Picture::FrontCover) return bytes(p->data());
                if (!pics.isEmpty()) return bytes(pics.front()->data());
                return std::nullopt;
            }
            case TagKind::Mp4: {
                auto* t = static_cast<TagLib::MP4::Tag*>(tag);
                if (!t->contains("covr")) return std::nullopt;
                const auto list = t->item("covr").toCoverArtList();
                if (list.isEmpty()) return std::nullopt;
                return bytes(list.front().data());
            }
            case TagKind::Ape: {
                const auto& map = static_cast<TagLib::APE::Tag*>(tag)->itemListMap();
                for (const char* key : {"COVER ART (FRONT)", "COVER ART (BACK)"}) {
                    auto it = map.find(key);
                    if (it == map.end() || it->second.type() != TagLib::APE::Item::Binary) continue;
                    const auto data = it->second.binaryData();
                    const int nul = data.find('\0');
                    // Skips the name before the zero byte. An item without one does not end the
                    // search, so a usable back cover is still found after a malformed front cover.
                    if (nul >= 0) return bytes(data.mid(static_cast<unsigned>(nul) + 1));
                }
                return std::nullopt;
            }
            default: return std::nullopt;
        }
    };
    try {
        // The chosen tag's picture, else the primary tag's: one that holds a
        // picture and no values is passed over for the values, not the picture.
        auto c = chosen(f);
        // With no tag at all the kind is None, which falls to the default case and never touches
        // the null tag.
        if (auto found = picture_in(c.kind, c.tag)) return found;
        // A FLAC file may hold its cover in picture blocks beside an empty comment, with its title
        // in an ID3v2 tag. ID3v2 is then the chosen tag, and if it has no picture the cover is
        // found through the primary one.
        const TagKind primary = f.primary_tag_kind();
        if (primary != c.kind)
            if (TagLib::Tag* own = f.tag_of(primary)) return picture_in(primary, own);
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace ks_library::tags
