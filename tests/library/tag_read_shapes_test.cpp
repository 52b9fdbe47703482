// Shapes of files whose tags other readers find and a reader that looks only
// at the first tag it knows would miss: ID3v2 tags stacked one after the
// other, a primary tag that lacks what an ID3v1 or APE tag of the file holds,
// AIFF text chunks, and an Ogg file with more than one logical stream. The
// fixtures are made here (python3-mutagen, ffmpeg, bytes by hand).
#include "library/tags/meta.hpp"
#include "library/tags/tags.hpp"
#include "library/tags_test_util.hpp"

namespace {

using namespace ks_test;
using ks_library::meta::read_tags;
using ks_library::meta::TagField;
using ks_library::meta::TrackMeta;
namespace tags = ks_library::tags;

// Fixture helpers for the Python below, `p` the file.
const char* const SHAPE_MAKERS = R"PY(
import struct
import mutagen.id3, mutagen.apev2
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCON, TDRC, TRCK, COMM, TXXX
from mutagen.apev2 import APEv2
def strip():
    mutagen.id3.delete(p, delete_v1=True, delete_v2=True)
    try: mutagen.apev2.delete(p)
    except Exception: pass
def id3_bytes(version, frames):
    # An ID3v2 tag made in memory, as a tagger puts it before the file.
    import io, tempfile, os
    fd, tmp = tempfile.mkstemp(); os.close(fd)
    t = ID3()
    for f in frames: t.add(f)
    t.save(tmp, v2_version=version, v1=0, padding=lambda info: 64)
    data = open(tmp, 'rb').read(); os.remove(tmp)
    return data
def prepend(data):
    d = open(p, 'rb').read()
    open(p, 'wb').write(data + d)
def v1(title, artist, album, year, comment, track):
    def f(s, n): return s.encode('latin-1')[:n].ljust(n, b'\0')
    with open(p, 'ab') as o:
        o.write(b'TAG' + f(title, 30) + f(artist, 30) + f(album, 30) + year.encode() + f(comment, 28) + b'\0' + bytes([track]) + b'\x11')
def ape(**items):
    a = APEv2()
    for k, v in items.items(): a[k] = v
    a.save(p)
def v2(version, frames):
    t = ID3()
    for f in frames: t.add(f)
    t.save(p, v2_version=version, v1=1)
)PY";

struct Shown {
    std::string title, artist, album, genre, comment, year, track;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "{" << s.title << " | " << s.artist << " | " << s.album << " | " << s.genre << " | " << s.comment
               << " | " << s.year << " | " << s.track << "}";
}

Shown shown(const TrackMeta& m) {
    return {m.field_text(TagField::Title), m.field_text(TagField::Artist),  m.field_text(TagField::Album),
            m.field_text(TagField::Genre), m.field_text(TagField::Comment), m.field_text(TagField::Year),
            m.field_text(TagField::TrackNo)};
}

struct ShapeCase {
    const char* name;
    const char* python;  // after SHAPE_MAKERS, on a one-second MP3 with no tags
    Shown expected;
};

const ShapeCase SHAPE_CASES[] = {
    // A tagger that put a new tag before the old one: the new one's fields
    // first, the old one's for what the new one lacks.
    {"two id3v2 tags one after the other",
     "strip()\n"
     "old = id3_bytes(3, [TIT2(encoding=1, text='\\uc61b \\ub178\\ub798'), TPE1(encoding=1, text='Old Artist'),"
     " TALB(encoding=1, text='Old Album'), TCON(encoding=1, text='Ballad')])\n"
     "new = id3_bytes(4, [TIT2(encoding=3, text='\\uc0c8 \\ub178\\ub798'), TDRC(encoding=3, text='2011-09-26')])\n"
     "prepend(new + old)\n",
     {"\uc0c8 \ub178\ub798", "Old Artist", "Old Album", "Ballad", "", "2011", ""}},
    {"three id3v2 tags, the last holds the track",
     "strip()\n"
     "a = id3_bytes(3, [TIT2(encoding=3, text='First')])\n"
     "b = id3_bytes(3, [TPE1(encoding=3, text='Second')])\n"
     "c = id3_bytes(3, [TPE1(encoding=3, text='Third'), TRCK(encoding=3, text='4/9')])\n"
     "prepend(a + b + c)\n",
     {"First", "Second", "", "", "", "", "4"}},
    // An ID3v2 tag that holds less than the ID3v1 tag at the end.
    {"id3v2 that lacks what id3v1 holds",
     "strip(); v2(3, [TCON(encoding=3, text='Techno')])\n"
     "v1('V1 Title', 'V1 Artist', 'V1 Album', '1999', 'v1 note', 7)\n",
     {"V1 Title", "V1 Artist", "V1 Album", "Techno", "v1 note", "1999", "7"}},
    {"id3v2 over id3v1: the primary tag wins where both hold a field",
     "strip(); v2(4, [TIT2(encoding=3, text='V2 Title')])\n"
     "v1('V1 Title', 'V1 Artist', '', '2003', '', 0)\n",
     {"V2 Title", "V1 Artist", "", "Rock", "", "2003", ""}},
    {"id3v2 that lacks what an ape tag holds",
     "strip(); v2(3, [TIT2(encoding=3, text='V2 Title')])\n"
     "ape(Artist='Ape Artist', Album='Ape Album', Comment='ape note')\n",
     {"V2 Title", "Ape Artist", "Ape Album", "", "ape note", "", ""}},
};

TEST(TagReadShapes, EveryTagOfTheFileFillsWhatTheTagsBeforeItLack) {
    for (const auto& c : SHAPE_CASES) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = make_audio(dir.path(), "shape", "mp3");
        ASSERT_EQ(mutagen(file, std::string(SHAPE_MAKERS) + c.python), "");
        auto m = read_tags(file);
        ASSERT_TRUE(m) << m.error().why;
        EXPECT_EQ(shown(*m), c.expected);
        // The file is recognised whole: its length is there too.
        ASSERT_TRUE(m->duration_secs);
        EXPECT_NEAR(*m->duration_secs, 1.0, 0.1);
    }
}

// A field edited in a file with ID3v1 or APE beside ID3v2 goes into every
// tag that holds it: set, it shows; cleared, no other tag brings it back. An
// outside reader (mutagen) sees the same in each tag.
TEST(TagReadShapes, AFieldWrittenOrClearedGoesIntoEveryTagThatHoldsIt) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "both", "mp3");
    ASSERT_EQ(mutagen(file, std::string(SHAPE_MAKERS) +
                                "strip(); v2(3, [TCON(encoding=3, text='Techno')])\n"
                                "ape(Title='Ape Title', Comment='ape note')\n"
                                "v1('V1 Title', 'V1 Artist', 'V1 Album', '1999', 'v1 note', 7)\n"),
              "");
    ASSERT_TRUE(tags::save_field(file, TagField::Title, "Edited"));
    ASSERT_TRUE(tags::save_field(file, TagField::Comment, ""));
    ASSERT_TRUE(tags::save_field(file, TagField::Artist, ""));
    auto m = read_tags(file);
    ASSERT_TRUE(m) << m.error().why;
    EXPECT_EQ(shown(*m), (Shown{"Edited", "", "V1 Album", "Techno", "", "1999", "7"}));
    EXPECT_EQ(mutagen(file, "from mutagen.id3 import ID3\nfrom mutagen.apev2 import APEv2\n"
                            "t = ID3(p); a = APEv2(p)\n"
                            "v1 = open(p, 'rb').read()[-128:]\n"
                            "print(t['TIT2'].text[0], 'TPE1' in t, len(t.getall('COMM')), t['TCON'].text[0])\n"
                            "print(str(a['Title']), 'Comment' in a)\n"
                            "print(v1[:3] == b'TAG', v1[3:33].rstrip(b'\\0').decode(), v1[33:63].rstrip(b'\\0') == b'',"
                            " v1[63:93].rstrip(b'\\0').decode(), v1[97:125].rstrip(b'\\0') == b'')\n"),
              "Edited False 0 Techno\nEdited False\nTrue Edited True V1 Album True\n");
}

// Bytes of an AIFF chunk, padded to an even length.
std::string chunk(const std::string& id, const std::string& body) {
    std::string out = id;
    const auto n = static_cast<std::uint32_t>(body.size());
    out += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    out += body;
    if (body.size() % 2) out.push_back('\0');
    return out;
}

// A COMT chunk of comments, each with its time stamp and marker.
std::string comments(const std::vector<std::string>& texts) {
    std::string body{static_cast<char>(texts.size() >> 8), static_cast<char>(texts.size())};
    for (const auto& t : texts) {
        body += std::string(6, '\0');  // time stamp, marker
        body += {static_cast<char>(t.size() >> 8), static_cast<char>(t.size())};
        body += t;
        if (t.size() % 2) body.push_back('\0');
    }
    return chunk("COMT", body);
}

// Puts `chunks` after the AIFF's own chunks and mends the FORM size.
void add_chunks(const fs::path& file, const std::string& chunks) {
    std::string bytes = read_file(file);
    ASSERT_GE(bytes.size(), 12u);
    bytes += chunks;
    const auto n = static_cast<std::uint32_t>(bytes.size() - 8);
    bytes[4] = static_cast<char>(n >> 24), bytes[5] = static_cast<char>(n >> 16);
    bytes[6] = static_cast<char>(n >> 8), bytes[7] = static_cast<char>(n);
    write_file(file, bytes);
}

TEST(TagReadShapes, AiffTextChunksGiveTitleArtistAndCommentWhereNoId3ChunkHoldsThem) {
    struct Case {
        const char* name;
        std::string chunks;
        const char* id3;  // mutagen code adding an ID3 chunk, or ""
        Shown expected;
    };
    const Case cases[] = {
        {"name, author and annotation", chunk("NAME", "Chunk Title") + chunk("AUTH", "Chunk Artist") +
                                            chunk("ANNO", "a note"),
         "", {"Chunk Title", "Chunk Artist", "", "", "a note", "", ""}},
        {"a comment chunk of two comments: the first", chunk("NAME", "T") + comments({"first one", "second"}), "",
         {"T", "", "", "", "first one", "", ""}},
        {"texts in Latin-1 and UTF-8, odd lengths padded", chunk("NAME", "Caf\xe9") + chunk("AUTH", "Bj\xc3\xb6rk"),
         "", {"Caf\u00e9", "Bj\u00f6rk", "", "", "", "", ""}},
        {"an ID3 chunk's title wins; its lacks come from the text chunks",
         chunk("NAME", "Chunk Title") + chunk("AUTH", "Chunk Artist"),
         "import mutagen.aiff\nfrom mutagen.id3 import TIT2\nf = mutagen.aiff.AIFF(p)\nf.add_tags()\n"
         "f.tags.add(TIT2(encoding=3, text='Id3 Title'))\nf.save()\n",
         {"Id3 Title", "Chunk Artist", "", "", "", "", ""}},
        {"a chunk whose size runs past the end is passed over", chunk("NAME", "Kept") + std::string("AUTH\x7f\0\0\0x", 9),
         "", {"Kept", "", "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = make_audio(dir.path(), "chunks", "aiff", "-fflags +bitexact");
        add_chunks(file, c.chunks);
        if (*c.id3) {
            ASSERT_EQ(mutagen(file, c.id3), "");
        }
        auto m = read_tags(file);
        ASSERT_TRUE(m) << m.error().why;
        EXPECT_EQ(shown(*m), c.expected);
        EXPECT_TRUE(m->duration_secs);
    }
}

// An Ogg file with more than one logical stream: the tags and the length of
// the first audio stream the reader knows, wherever its pages lie; such a
// file is read, and a write into it is refused with its reason, the file
// left as it was.
TEST(TagReadShapes, AnOggFileOfSeveralStreamsShowsItsAudioStreamsComments) {
    struct Case {
        const char* name;
        std::string ffmpeg;  // the inputs and maps before the output
        const char* title;
        const char* artist;
        double seconds;
    };
    const std::string video = "-f lavfi -i testsrc=size=64x48:rate=5:duration=2 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:duration=2 ";
    const std::string low = "-f lavfi -i sine=frequency=220:duration=3 ";
    const Case cases[] = {
        {"vorbis beside a video stream that comes first",
         video + tone + "-map 0 -map 1 -c:v libtheora -c:a libvorbis -metadata:s:a:0 title='Vorbis Title' "
                        "-metadata:s:a:0 artist='Vorbis Artist'",
         "Vorbis Title", "Vorbis Artist", 2.0},
        {"vorbis first, then an opus stream of another length",
         tone + low + "-map 0 -map 1 -c:a:0 libvorbis -c:a:1 libopus -metadata:s:a:0 title='First' "
                      "-metadata:s:a:1 title='Second'",
         "First", nullptr, 2.0},
        {"opus beside a video stream",
         video + tone + "-map 0 -map 1 -c:v libtheora -c:a libopus -metadata:s:a:0 title='Opus Title'",
         "Opus Title", nullptr, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "streams.ogg";
        const auto made = run_command("ffmpeg -nostdin -y -loglevel error " + c.ffmpeg + " " + sh_quote(file.string()));
        ASSERT_EQ(made.status, 0) << made.output;
        auto m = read_tags(file);
        ASSERT_TRUE(m) << m.error().why;
        EXPECT_EQ(m->title, std::optional<std::string>(c.title));
        EXPECT_EQ(m->artist, c.artist ? std::optional<std::string>(c.artist) : std::nullopt);
        ASSERT_TRUE(m->duration_secs);
        EXPECT_NEAR(*m->duration_secs, c.seconds, 0.15);
        EXPECT_TRUE(m->sample_rate);
        const std::string before = read_file(file);
        const auto written = tags::save_field(file, TagField::Album, "Edited");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().display(),
                  "tag error: This Ogg file holds more than one stream; no tags are written into it.");
        EXPECT_EQ(read_file(file), before);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"streams.ogg"});
    }
}

}  // namespace
