// Tags as other programs write them (several values in one field, "3/12"
// track numbers, WAV files tagged only in RIFF INFO), read, written back and
// checked with python3-mutagen.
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

// The artist values of the file's main tag as mutagen lists them, as JSON.
std::string mutagen_artists(const fs::path& file) {
    return mutagen(file, R"PY(
from mutagen.id3 import ID3
t = mutagen.File(p).tags
if isinstance(t, ID3): v = [str(x) for x in t['TPE1'].text] if 'TPE1' in t else []
elif type(t).__name__ == 'MP4Tags': v = t.get('\xa9ART', [])
elif type(t).__name__ == 'APEv2': v = list(t['Artist']) if 'Artist' in t else []
else: v = t.get('artist', [])
print(json.dumps(v))
)PY");
}

// The track number item of the file's main tag as mutagen shows it.
std::string mutagen_track(const fs::path& file) {
    return mutagen(file, R"PY(
from mutagen.id3 import ID3
t = mutagen.File(p).tags
if isinstance(t, ID3): v = str(t['TRCK']) if 'TRCK' in t else None
elif type(t).__name__ == 'MP4Tags': v = '%d/%d' % t['trkn'][0] if 'trkn' in t else None
elif type(t).__name__ == 'APEv2': v = str(t['Track']) if 'Track' in t else None
else: v = t['tracknumber'][0] if 'tracknumber' in t else None
print(v)
)PY");
}

// A WAV file's chunks in order, the fields of its RIFF INFO list and the
// frames of its ID3v2 tag (through mutagen), as JSON.
nlohmann::json wav_layout(const fs::path& file) {
    const std::string text = mutagen(file, R"PY(
import struct
d = open(p, 'rb').read()
out = {'chunks': [], 'info': {}, 'id3': []}
pos = 12
while pos + 8 <= len(d):
    cid = d[pos:pos + 4]; size = struct.unpack('<I', d[pos + 4:pos + 8])[0]
    body = d[pos + 8:pos + 8 + size]
    out['chunks'].append(cid.decode('latin-1'))
    if cid == b'LIST' and body[:4] == b'INFO':
        q = 4
        while q + 8 <= len(body):
            n = struct.unpack('<I', body[q + 4:q + 8])[0]
            out['info'][body[q:q + 4].decode('latin-1')] = body[q + 8:q + 8 + n].rstrip(b'\0').decode('utf-8')
            q += 8 + n + (n & 1)
    pos += 8 + size + (size & 1)
t = mutagen.File(p).tags
if t is not None: out['id3'] = sorted(set(k[:4] for k in t.keys()))
print(json.dumps(out))
)PY");
    auto j = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j;
}

// ---------------------------------------------------------------- several values in one field

struct MultiCase {
    const char* name;
    const char* ext;
    const char* python;  // gives the file the artists A1 and A2; `p` is the path
};

TEST(OtherWriters, SeveralValuesReadAsTheFirstInEveryKindAndSurviveOtherWrites) {
    const std::string id3 =
        "from mutagen.id3 import TPE1\nf = mutagen.File(p)\nif f.tags is None: f.add_tags()\n"
        "f.tags.add(TPE1(encoding=3, text=['A1', 'A2']))\n";
    const std::vector<MultiCase> cases = {
        {"id3v24", "mp3",
         "from mutagen.id3 import ID3, TPE1\nt = ID3(p)\nt.add(TPE1(encoding=3, text=['A1', "
         "'A2']))\n"
         "t.save(p, v2_version=4)\n"},
        {"id3v23_nul", "mp3",
         "from mutagen.id3 import ID3, TPE1\nt = ID3(p)\nt.add(TPE1(encoding=1, text=['A1', "
         "'A2']))\n"
         "t.save(p, v2_version=3, v23_sep=None)\n"},
        {"wav_id3", "wav", ""},
        {"aiff_id3", "aiff", ""},
        {"flac", "flac", "f = mutagen.File(p)\nf['ARTIST'] = ['A1', 'A2']\nf.save()\n"},
        {"vorbis", "ogg", "f = mutagen.File(p)\nf['ARTIST'] = ['A1', 'A2']\nf.save()\n"},
        {"opus", "opus", "f = mutagen.File(p)\nf['ARTIST'] = ['A1', 'A2']\nf.save()\n"},
        {"mp4", "m4a", "f = mutagen.File(p)\nf['\\xa9ART'] = ['A1', 'A2']\nf.save()\n"},
        {"ape", "wv",
         "f = mutagen.File(p)\nif f.tags is None: f.add_tags()\nf['Artist'] = ['A1', "
         "'A2']\nf.save()\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = make_audio(dir.path(), c.name, c.ext);
        const std::string python = *c.python ? c.python : id3 + "f.save()\n";
        ASSERT_EQ(mutagen(file, python), "");
        ASSERT_EQ(mutagen_artists(file), "[\"A1\", \"A2\"]\n");

        auto m = read_tags(file);
        ASSERT_TRUE(m) << m.error().display();
        EXPECT_EQ(m->artist, "A1");

        // Writing another field leaves both values in the file.
        auto r = tags::save_field(file, TagField::Title, "Other");
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(mutagen_artists(file), "[\"A1\", \"A2\"]\n");
        EXPECT_EQ(read_tags(file)->artist, "A1");

        // Writing the field replaces every value.
        r = tags::save_field(file, TagField::Artist, "Solo");
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(mutagen_artists(file), "[\"Solo\"]\n");
        EXPECT_EQ(read_tags(file)->artist, "Solo");
    }
}

// ---------------------------------------------------------------- track numbers with the count of
// tracks

struct TrackCase {
    const char* name;
    const char* ext;
    const char* python;  // empty: made by ffmpeg with the track 3/12
    const char* after;   // the item after writing track 5, as mutagen shows it
};

TEST(OtherWriters, TrackNumberIsTheNumberBeforeTheCountAndWritingKeepsTheCount) {
    const std::vector<TrackCase> cases = {
        {"id3", "mp3",
         "from mutagen.id3 import ID3, TRCK\nt = ID3(p)\nt.add(TRCK(encoding=3, "
         "text='3/12'))\nt.save(p)\n",
         "5/12\n"},
        {"flac", "flac", "f = mutagen.File(p)\nf['TRACKNUMBER'] = '3/12'\nf.save()\n", "5/12\n"},
        {"vorbis", "ogg", "f = mutagen.File(p)\nf['TRACKNUMBER'] = '3/12'\nf.save()\n", "5/12\n"},
        {"mp4", "m4a", "f = mutagen.File(p)\nf['trkn'] = [(3, 12)]\nf.save()\n", "5/12\n"},
        {"ape", "wv",
         "f = mutagen.File(p)\nif f.tags is None: f.add_tags()\nf['Track'] = '3/12'\nf.save()\n",
         "5/12\n"},
        {"wav_info", "wav", "", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = *c.python ? make_audio(dir.path(), c.name, c.ext)
                                    : make_audio(dir.path(), c.name, c.ext, "-metadata track=3/12");
        if (*c.python) {
            ASSERT_EQ(mutagen(file, c.python), "");
        }

        auto m = read_tags(file);
        ASSERT_TRUE(m) << m.error().display();
        EXPECT_EQ(m->track_no, 3u);

        auto r = tags::save_field(file, TagField::TrackNo, "5");
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(read_tags(file)->track_no, 5u);
        if (*c.after) {
            EXPECT_EQ(mutagen_track(file), c.after);
        } else {
            const auto layout = wav_layout(file);
            EXPECT_EQ(layout["info"].value("IPRT", "<absent>"), "5/12") << layout.dump();
            EXPECT_EQ(mutagen_track(file), "5\n");
        }

        // Clearing removes the item, count and all.
        r = tags::save_field(file, TagField::TrackNo, "");
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(read_tags(file)->track_no, std::nullopt);
    }
}

// ---------------------------------------------------------------- WAV files tagged in RIFF INFO

TEST(OtherWriters, WavInfoTagsStayReadableAndAreWrittenWhereTheFileKeepsThem) {
    TempDir dir;
    const auto file =
        make_audio(dir.path(), "info", "wav",
                   "-metadata title=Tune -metadata artist=Ann -metadata album=Record "
                   "-metadata genre=Techno -metadata date=2019 -metadata comment=Nice");
    auto before = wav_layout(file);
    ASSERT_EQ(before["info"].value("IART", ""), "Ann") << before.dump();
    ASSERT_EQ(before["id3"], nlohmann::json::array());
    auto expect_info_fields = [&](const char* title) {
        auto m = read_tags(file);
        ASSERT_TRUE(m) << m.error().display();
        EXPECT_EQ(m->title, title);
        EXPECT_EQ(m->artist, "Ann");
        EXPECT_EQ(m->album, "Record");
        EXPECT_EQ(m->genre, "Techno");
        EXPECT_EQ(m->year, 2019);
        EXPECT_EQ(m->comment, "Nice");
    };
    expect_info_fields("Tune");

    // A field INFO has a place for goes into INFO and into ID3v2; the other
    // INFO fields still read beside the new ID3v2 tag.
    auto r = tags::save_field(file, TagField::Title, "Näme");
    ASSERT_TRUE(r) << r.error().display();
    auto layout = wav_layout(file);
    EXPECT_EQ(layout["info"].value("INAM", ""), "Näme") << layout.dump();
    EXPECT_EQ(layout["info"].value("IART", ""), "Ann") << layout.dump();
    EXPECT_EQ(layout["id3"], nlohmann::json{"TIT2"}) << layout.dump();
    EXPECT_EQ(json_text(mutagen_read(file), "title"), "Näme");
    expect_info_fields("Näme");

    // Marks and BPM go into ID3v2 alone.
    r = marks::save_marks(file, Marks{4, std::nullopt});
    ASSERT_TRUE(r) << r.error().display();
    r = tags::save_bpm_key(file, true, 124.0, std::string("8A"));
    ASSERT_TRUE(r) << r.error().display();
    layout = wav_layout(file);
    EXPECT_EQ(layout["id3"], (nlohmann::json{"POPM", "TBPM", "TIT2", "TKEY"})) << layout.dump();
    expect_info_fields("Näme");
    EXPECT_EQ(read_tags(file)->rating, 4);

    // A field INFO has no place for goes into ID3v2 only.
    ASSERT_TRUE(tags::save_field(file, TagField::AlbumArtist, "Various"));
    ASSERT_TRUE(tags::save_field(file, TagField::Artist, "Bea"));
    layout = wav_layout(file);
    EXPECT_EQ(layout["info"].value("IART", ""), "Bea") << layout.dump();
    EXPECT_EQ(layout["id3"], (nlohmann::json{"POPM", "TBPM", "TIT2", "TKEY", "TPE1", "TPE2"}))
        << layout.dump();
    auto m = read_tags(file);
    EXPECT_EQ(m->artist, "Bea");
    EXPECT_EQ(m->album_artist, "Various");
    EXPECT_EQ(m->album, "Record");

    // Clearing takes the field out of both.
    ASSERT_TRUE(tags::save_field(file, TagField::Year, ""));
    layout = wav_layout(file);
    EXPECT_FALSE(layout["info"].contains("ICRD")) << layout.dump();
    m = read_tags(file);
    EXPECT_EQ(m->year, std::nullopt);
    EXPECT_EQ(m->genre, "Techno");
}

}  // namespace
