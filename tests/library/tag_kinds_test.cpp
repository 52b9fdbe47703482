// Every kind of tag the readers know in every container the program opens,
// alone and together (tags made with python3-mutagen, or byte by byte where
// it writes none): which tag is read, then BPM and key, a rating and an
// edited field written and read back, the values read before still there,
// and every tag of the file otherwise the same as an outside reader sees it.
#include "library/tags/marks.hpp"
#include "library/tags/meta.hpp"
#include "library/tags/tags.hpp"
#include "library/tags_test_util.hpp"

namespace {

using namespace ks_test;
using ks_library::marks::Marks;
using ks_library::meta::read_tags;
using ks_library::meta::TagField;
namespace tags = ks_library::tags;
namespace marks = ks_library::marks;

// Helpers for the fixtures' Python: each tag kind with a title and an artist
// of its own, so that the title read names the tag chosen.
const char* const TAG_KIND_MAKERS = R"PY(
import struct
import mutagen.id3, mutagen.apev2, mutagen.flac, mutagen.wave, mutagen.aiff, mutagen.mp4
from mutagen.id3 import ID3, TIT2, TPE1, APIC
from mutagen.apev2 import APEv2, APEValue, BINARY
COVER = b'\xff\xd8\xff\xe0' + b'cover' * 8
def strip():
    mutagen.id3.delete(p, delete_v1=True, delete_v2=True)
    try: mutagen.apev2.delete(p)
    except Exception: pass
def v1(name):
    def f(s, n): return s.encode('latin-1')[:n].ljust(n, b'\0')
    with open(p, 'ab') as o:
        o.write(b'TAG' + f(name + ' title', 30) + f(name + ' artist', 30) + f('', 30) + b'2001' + f('', 28) + b'\0\x07\xff')
def v2(version, name):
    t = ID3()
    t.add(TIT2(encoding=3, text=name + ' title')); t.add(TPE1(encoding=3, text=name + ' artist'))
    t.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='front', data=COVER))
    t.save(p, v2_version=version, v1=1)
def v22(name):
    def frame(fid, text):
        body = b'\0' + text.encode('latin-1')
        return fid + struct.pack('>I', len(body))[1:] + body
    frames = frame(b'TT2', name + ' title') + frame(b'TP1', name + ' artist')
    n = len(frames)
    size = bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
    d = open(p, 'rb').read()
    open(p, 'wb').write(b'ID3\x02\x00\x00' + size + frames + d)
def ape(name):
    a = APEv2()
    a['Title'] = name + ' title'; a['Artist'] = name + ' artist'
    a['Cover Art (Front)'] = APEValue(b'front.jpg\0' + COVER, BINARY)
    a.save(p)
def xiph(name):
    f = mutagen.File(p)
    f['title'] = name + ' title'; f['artist'] = name + ' artist'
    f.save()
def no_xiph():
    mutagen.flac.FLAC(p).delete()
def bare_xiph(*encoder):
    f = mutagen.flac.FLAC(p)
    f.clear()
    for e in encoder: f['encoder'] = e
    f.save()
def bare_v2(*encoder):
    t = ID3()
    for e in encoder: t.add(mutagen.id3.TSSE(encoding=3, text=e))
    t.save(p, v2_version=3, v1=1)
def chunk_id3(cls, name):
    f = cls(p)
    if f.tags is None: f.add_tags()
    f.tags.add(TIT2(encoding=3, text=name + ' title')); f.tags.add(TPE1(encoding=3, text=name + ' artist'))
    f.save()
def mp4(name):
    f = mutagen.mp4.MP4(p)
    f['\xa9nam'] = name + ' title'; f['\xa9ART'] = name + ' artist'
    f.save()
)PY";

struct TagKindCase {
    const char* name;
    const char* ext;
    const char* ffmpeg;  // metadata given to the encoder (RIFF INFO)
    const char* python;  // after TAG_KIND_MAKERS
    std::optional<std::string> title;  // names the tag read
    bool cover = false;                // the chosen tag holds the cover
    bool has_bpm_and_marks = true;     // the primary tag has a place for them
    // Why no write can be verified (the decoder cannot read the file), or none.
    const char* refusal = nullptr;
};

// FFmpeg reads a WavPack file's APE tag only at the very end: with ID3v1
// after it (or after the last block) the file does not decode, so that no
// write can show that its audio stays the same.
constexpr const char* WAVPACK_ID3V1 = "verification failed: decoding failed: Invalid data found when processing input";

const TagKindCase TAG_KIND_CASES[] = {
    {"mp3 untagged", "mp3", "", "strip()", std::nullopt},
    {"mp3 id3v1", "mp3", "", "strip(); v1('v1')", "v1 title"},
    {"mp3 id3v2.2", "mp3", "", "strip(); v22('v22')", "v22 title"},
    {"mp3 id3v2.3", "mp3", "", "strip(); v2(3, 'v23')", "v23 title", true},
    {"mp3 id3v2.4", "mp3", "", "strip(); v2(4, 'v24')", "v24 title", true},
    {"mp3 ape", "mp3", "", "strip(); ape('ape')", "ape title", true},
    {"mp3 ape and id3v1", "mp3", "", "strip(); ape('ape'); v1('v1')", "ape title", true},
    {"mp3 id3v2.3 and id3v1", "mp3", "", "strip(); v2(3, 'v23'); v1('v1')", "v23 title", true},
    {"mp3 id3v2.4, ape and id3v1", "mp3", "", "strip(); v2(4, 'v24'); ape('ape'); v1('v1')", "v24 title", true},
    {"mp3 id3v2.2 and ape", "mp3", "", "strip(); ape('ape'); v22('v22')", "v22 title"},
    {"mp3 ape and an empty id3v2", "mp3", "", "strip(); bare_v2(); ape('ape'); v1('v1')", "ape title", true},
    {"mp3 id3v1 and an encoder's id3v2", "mp3", "", "strip(); bare_v2('Lavf59'); v1('v1')", "v1 title"},
    {"flac xiph", "flac", "", "xiph('xiph')", "xiph title"},
    {"flac id3v2 alone", "flac", "", "no_xiph(); v2(3, 'v23')", "v23 title", true},
    {"flac id3v1 alone", "flac", "", "no_xiph(); v1('v1')", "v1 title"},
    {"flac xiph and id3v2", "flac", "", "xiph('xiph'); v2(3, 'v23')", "xiph title"},
    // The comment block every FLAC encoder writes, empty or naming only the
    // encoder, beside the ID3v2 tag that holds the values.
    {"flac id3v2 and an empty xiph", "flac", "", "bare_xiph(); v2(3, 'v23')", "v23 title", true},
    {"flac id3v2 and an encoder's xiph", "flac", "", "bare_xiph('Lavf59'); v2(3, 'v23')", "v23 title", true},
    {"flac untagged", "flac", "", "no_xiph()", std::nullopt},
    {"ogg vorbis xiph", "ogg", "", "xiph('xiph')", "xiph title"},
    {"opus xiph", "opus", "", "xiph('xiph')", "xiph title"},
    {"m4a atoms", "m4a", "", "mp4('mp4')", "mp4 title"},
    {"m4a untagged", "m4a", "-map_metadata -1 -fflags +bitexact", "", std::nullopt},
    {"wav riff info", "wav", "-metadata title='info title' -metadata artist='info artist'", "", "info title"},
    {"wav id3 chunk", "wav", "-fflags +bitexact", "chunk_id3(mutagen.wave.WAVE, 'v23')", "v23 title"},
    {"wav riff info and id3 chunk", "wav", "-metadata title='info title' -metadata artist='info artist'",
     "chunk_id3(mutagen.wave.WAVE, 'v23')", "v23 title"},
    {"wav untagged", "wav", "-fflags +bitexact", "", std::nullopt},
    {"aiff id3 chunk", "aiff", "-fflags +bitexact", "chunk_id3(mutagen.aiff.AIFF, 'v23')", "v23 title"},
    {"aiff untagged", "aiff", "-fflags +bitexact", "", std::nullopt},
    {"wavpack ape", "wv", "", "ape('ape')", "ape title", true, false},
    {"wavpack id3v1 alone", "wv", "", "strip(); v1('v1')", "v1 title", false, false, WAVPACK_ID3V1},
    {"wavpack ape and id3v1", "wv", "", "strip(); ape('ape'); v1('v1')", "ape title", true, false, WAVPACK_ID3V1},
};

std::string kind_artist(const std::optional<std::string>& title) {
    if (!title) return "";
    return title->substr(0, title->size() - 5) + "artist";
}

TEST(TagKinds, EveryTagKindInEveryContainerReadsWritesAndReadsBack) {
    TempDir dir;
    int n = 0;
    for (const auto& c : TAG_KIND_CASES) {
        SCOPED_TRACE(c.name);
        const auto file = make_audio(dir.path(), "kind" + std::to_string(n++), c.ext, c.ffmpeg);
        ASSERT_EQ(mutagen(file, std::string(TAG_KIND_MAKERS) + c.python + "\n"), "");
        // The whole of every tag, as an outside reader sees it.
        const auto whole_before = dump(file);

        // The tag read, and its cover.
        auto m = read_tags(file);
        ASSERT_TRUE(m) << m.error().display();
        EXPECT_EQ(m->title, c.title);
        if (c.title) {
            EXPECT_EQ(m->artist, kind_artist(c.title));
        }
        EXPECT_TRUE(m->duration_secs && *m->duration_secs > 0.5);
        const auto cover = tags::read_cover(file);
        EXPECT_EQ(cover.has_value(), c.cover);
        EXPECT_TRUE(tags::read_bpm_key(file).has_value());

        // BPM and key.
        auto bpm = tags::save_bpm_key(file, true, 128.0, std::string("Am"));
        if (c.has_bpm_and_marks) {
            ASSERT_TRUE(bpm) << bpm.error().display();
            const auto back = tags::read_bpm_key(file);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->bpm, "128");
            EXPECT_EQ(back->key, "Am");
        } else {
            ASSERT_FALSE(bpm);
            EXPECT_EQ(bpm.error().display(), "verification failed: BPM reads back as None");
        }

        // A rating.
        auto rated = marks::save_marks(file, Marks{4, std::nullopt});
        if (c.has_bpm_and_marks) {
            ASSERT_TRUE(rated) << rated.error().display();
        } else {
            ASSERT_FALSE(rated);
            EXPECT_EQ(rated.error().display(), "tag error: WavPack files have no place for a rating here");
        }

        // The tag editor: a field set, another cleared.
        auto edited = tags::save_field(file, TagField::Album, "Edited");
        if (c.refusal) {
            ASSERT_FALSE(edited);
            EXPECT_EQ(edited.error().display(), c.refusal);
            m = read_tags(file);
            ASSERT_TRUE(m) << m.error().display();
            EXPECT_EQ(m->title, c.title);
            EXPECT_EQ(m->artist, kind_artist(c.title));
            EXPECT_EQ(m->album, std::nullopt);
            expect_kept(whole_before, dump(file), {"bpm", "rating"});
            continue;
        }
        ASSERT_TRUE(edited) << edited.error().display();
        if (c.title) {
            edited = tags::save_field(file, TagField::Artist, "");
            ASSERT_TRUE(edited) << edited.error().display();
        }

        // Read back: what was written, and what was read before.
        m = read_tags(file);
        ASSERT_TRUE(m) << m.error().display();
        EXPECT_EQ(m->title, c.title);
        EXPECT_EQ(m->artist, std::nullopt);
        EXPECT_EQ(m->album, "Edited");
        if (c.has_bpm_and_marks) {
            EXPECT_EQ(m->rating, 4);
        }
        EXPECT_EQ(tags::read_cover(file), cover);
        // Nothing but what was written differs in any tag of the file.
        expect_kept(whole_before, dump(file), {"bpm", "rating", "album", "artist"});
    }
}

// The values move into the primary tag at the first write; what that tag
// held before (the encoder's name) stays, and so does the other tag.
TEST(TagKinds, AWriteFillsAnEncodersOwnTagWithTheChosenTagsValuesAndKeepsItsOwn) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "encoded", "flac");
    ASSERT_EQ(mutagen(file, std::string(TAG_KIND_MAKERS) + "bare_xiph('Lavf59'); v2(3, 'v23')\n"), "");
    ASSERT_TRUE(tags::save_bpm_key(file, true, 128.0, std::string("Am")));
    EXPECT_EQ(mutagen(file, "import mutagen.flac, mutagen.id3\nf = mutagen.flac.FLAC(p)\n"
                            "print(f['encoder'][0], f['title'][0], f['artist'][0], f['bpm'][0], len(f.pictures))\n"
                            "print(mutagen.id3.ID3(p)['TIT2'])\n"),
              "Lavf59 v23 title v23 artist 128 1\nv23 title\n");
}

// Every value the chosen tag held is still read after the first write
// into the primary tag, not only the few every kind of tag has.
TEST(TagKinds, AWriteIntoAFileTaggedInAnotherKindKeepsAllOfItsValues) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "ape", "mp3");
    ASSERT_EQ(mutagen(file, std::string(TAG_KIND_MAKERS) +
                                "strip(); a = APEv2(); a['Title'] = 'T'; a['Album Artist'] = 'AA'\n"
                                "a['Composer'] = 'C'; a['Label'] = 'L'; a['Genre'] = 'G'; a['Track'] = '3/9'\n"
                                "a['Year'] = '1997'; a.save(p)\n"),
              "");
    const auto before = read_tags(file);
    ASSERT_TRUE(before) << before.error().display();
    ASSERT_EQ(before->album_artist, "AA");
    ASSERT_TRUE(tags::save_bpm_key(file, true, 128.0, std::string("Am")));
    const auto after = read_tags(file);
    ASSERT_TRUE(after) << after.error().display();
    for (const auto field : {TagField::Title, TagField::AlbumArtist, TagField::Composer, TagField::Label,
                             TagField::Genre, TagField::TrackNo, TagField::Year})
        EXPECT_EQ(after->field_text(field), before->field_text(field)) << static_cast<int>(field);
    EXPECT_EQ(mutagen_read(file)["id3"], "2.3");
}

}  // namespace
