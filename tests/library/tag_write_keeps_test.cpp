// Writes into tags that TagLib reads only part-way (ID3v2 frames whose size
// runs past the tag, empty frames, broken frame names, a large cover), by
// the tag editor's path and by the BPM/key write: afterwards every frame an
// outside reader (python3-mutagen) read before is still there with its
// value and picture bytes, besides the ones written. Where the frames can't
// go into the tag's own bytes the write is refused and the file kept.
// Versions and MP4 item widths stay as the file had them.
#include "library/tagging/tag_writer.hpp"
#include "library/tags/marks.hpp"
#include "library/tags/meta.hpp"
#include "library/tags/tags.hpp"
#include "library/tags_test_util.hpp"

#include <fstream>
#include <iterator>

namespace {

using namespace ks_test;
using ks_library::meta::TagField;
namespace tags = ks_library::tags;
namespace tagging = ks_library::tagging;

const std::string UNREAD = "This file's tag can't be read whole: writing would lose what can't be read";

// Raw ID3v2 tags built frame by frame, put in front of the audio (MP3) or
// into the ID3 chunk (WAV, AIFF).
const char* const RAW_ID3 = R"PY(
import struct, hashlib
def ss(n): return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
def text(s): return b'\x03' + s.encode('utf-8')
def fr(fid, body, v=3, size=None):
    n = len(body) if size is None else size
    return fid + (struct.pack('>I', n) if v == 3 else ss(n)) + b'\0\0' + body
def tag(frames, v=3, pad=0, declared=None, flags=0):
    data = b''.join(frames) + b'\0' * pad
    n = len(data) if declared is None else declared
    return b'ID3' + bytes([v, 0, flags]) + ss(n) + data
def put(t):
    d = open(p, 'rb').read()
    if d[:4] == b'RIFF' or d[:4] == b'FORM':
        be = d[:4] == b'FORM'
        chunk = (b'ID3 ' if be else b'id3 ') + struct.pack('>I' if be else '<I', len(t)) + t + (b'\0' if len(t) & 1 else b'')
        d = d + chunk
        d = d[:4] + struct.pack('>I' if be else '<I', len(d) - 8) + d[8:]
    else:
        if d[:3] == b'ID3':
            n = (d[6] << 21) | (d[7] << 14) | (d[8] << 7) | d[9]
            d = d[10 + n:]
        d = t + d
    open(p, 'wb').write(d)
COVER = b'\xff\xd8\xff\xe0' + bytes((i * 7) % 251 for i in range(167000))
def thirteen(v, broken):
    f = [fr(b'TIT2', text('Old title'), v), fr(b'TPE1', text('Artist'), v), fr(b'TALB', text('Album'), v),
         fr(b'TRCK', text('3/12'), v), fr(b'COMM', b'\x03eng\x00first comment', v)]
    f += broken
    f += [fr(b'COMM', b'\x03eng\x00second\x00second comment', v), fr(b'TCON', text('House'), v),
          fr(b'APIC', b'\x00image/jpeg\x00\x03front\x00' + COVER, v), fr(b'TBPM', text('120'), v),
          fr(b'TCMP', text('1'), v), fr(b'TPE2', text('Album artist'), v), fr(b'TCOM', text('Composer'), v),
          fr(b'TXXX', b'\x03MOOD\x00calm', v)]
    return f
)PY";

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Shape {
    const char* name;
    const char* ext;
    const char* python;  // after RAW_ID3
};

// Each shape TagLib reads only part-way.
const Shape SHAPES[] = {
    {"a frame whose size runs past the tag's end", "mp3",
     "put(tag([fr(b'TPE1', text('Artist')), fr(b'TXXX', b'\\x03d\\x00v', size=100000), "
     "fr(b'TALB', text('Album')), fr(b'TCON', text('Jazz'))], pad=40))"},
    {"an empty frame before the others", "mp3",
     "put(tag([fr(b'TXXX', b''), fr(b'TPE1', text('Artist')), fr(b'TALB', text('Album'))], pad=40))"},
    {"an empty frame in a 2.4 tag", "mp3",
     "put(tag([fr(b'TPE1', text('Artist'), 4), fr(b'PRIV', b'', 4), fr(b'TALB', text('Album'), 4), "
     "fr(b'TDRC', text('2011-09-26'), 4)], v=4, pad=40))"},
    {"a broken frame name before the others", "mp3",
     "put(tag([fr(b'Tit2', text('x')), fr(b'TPE1', text('Artist')), fr(b'TALB', text('Album'))], pad=40))"},
    {"13 frames, a large cover and an empty frame after the fifth", "mp3",
     "put(tag(thirteen(3, [fr(b'TXXX', b'')]), pad=100))"},
    {"13 frames in 2.4 and a broken frame name after the fifth", "mp3",
     "put(tag(thirteen(4, [fr(b'tcon', text('x'), 4)]), v=4))"},
    {"the last frame a few bytes past the declared size", "mp3",
     "fs = [fr(b'TPE1', text('Artist')), fr(b'TALB', text('Album')), fr(b'TCON', text('House'))]\n"
     "put(tag(fs, declared=len(b''.join(fs)) - 3))"},
    {"an empty frame in a WAV file's ID3 chunk", "wav",
     "put(tag([fr(b'TXXX', b''), fr(b'TPE1', text('Artist')), fr(b'TALB', text('Album'))], pad=40))"},
    {"an empty frame in an AIFF file's ID3 chunk (2.4)", "aiff",
     "put(tag([fr(b'TXXX', b'', 4), fr(b'TPE1', text('Artist'), 4), fr(b'TALB', text('Album'), 4)], v=4, pad=40))"},
};

enum class Path { Editor, Analysis, Marks };

TEST(TagWriteKeeps, EveryFrameOfATagReadPartWayStaysAfterEachKindOfWrite) {
    TempDir dir;
    int n = 0;
    for (const auto& shape : SHAPES) {
        for (const Path path : {Path::Editor, Path::Analysis, Path::Marks}) {
            SCOPED_TRACE(std::string(shape.name) + (path == Path::Editor ? ", the tag editor"
                                                    : path == Path::Analysis ? ", the BPM/key write" : ", a rating"));
            const auto file = make_audio(dir.path(), "shape" + std::to_string(n++), shape.ext, "-fflags +bitexact");
            ASSERT_EQ(mutagen(file, std::string(RAW_ID3) + shape.python + "\n"), "");
            const auto before = dump(file);
            ASSERT_TRUE(before.contains("id3")) << before;
            const auto before_size = fs::file_size(file);

            tagging::FileTagRoutines routines;
            std::set<std::string> fields;
            if (path == Path::Editor) {
                const auto done = tagging::run_job(tagging::WriteField{file, "New title", 1, TagField::Title}, routines);
                const auto& field = std::get<tagging::FieldDone>(done);
                ASSERT_TRUE(field.outcome.written) << field.outcome.error;
                fields = {"title"};
            } else if (path == Path::Analysis) {
                tagging::WriteAnalysis job;
                job.write_bpm = true, job.bpm = 128, job.path = file, job.track = 1, job.key = 21, job.force = true;
                const auto done = tagging::run_job(job, routines);
                const auto& analysis = std::get<tagging::AnalysisDone>(done);
                ASSERT_EQ(analysis.state.kind, ks_library::TagState::Kind::Written) << analysis.state.note;
                fields = {"bpm"};
            } else {
                ASSERT_TRUE(ks_library::marks::save_marks(file, ks_library::marks::Marks{4, std::nullopt}));
                fields = {"rating"};
            }

            const auto after = dump(file);
            expect_kept(before, after, fields);
            // A cover of 167 KB stays, and so does the file's size, near enough.
            EXPECT_GT(fs::file_size(file) + 2048, before_size);
            const auto m = ks_library::meta::read_tags(file);
            ASSERT_TRUE(m) << m.error().display();
            if (path == Path::Editor) {
                EXPECT_EQ(m->title, "New title");
                EXPECT_EQ(after["id3"].value("TIT2", ""), "New title");
            } else if (path == Path::Analysis) {
                EXPECT_EQ(after["id3"].value("TBPM", ""), "128");
            }
            // The frames beyond what stopped TagLib are read now.
            EXPECT_EQ(m->artist, "Artist");
        }
    }
}

// Where the changed frames can't go into the tag's own bytes (a tag-wide
// unsynchronised 2.3 tag, an APE tag missing items, a comment block whose
// fields run past it, an MP4 file with one item twice) the write is refused
// with its reason, and the file stays byte for byte.
TEST(TagWriteKeeps, AWriteThatWouldLoseWhatCantBeReadIsRefusedAndTheFileKept) {
    struct Case {
        const char* name;
        const char* ext;
        const char* python;
    };
    const Case cases[] = {
        {"an unsynchronised 2.3 tag with an empty frame", "mp3",
         "put(tag([fr(b'TXXX', b''), fr(b'TPE1', text('Artist'))], pad=40, flags=0x80))"},
        {"a 2.2 tag with an empty frame", "mp3",
         "put(b'ID3\\x02\\x00\\x00' + ss(30) + b'TXX\\x00\\x00\\x00' + b'TP1\\x00\\x00\\x07\\x00Artist' + b'\\0' * 11)"},
        {"an APE tag with an item past its end", "wv",
         "import mutagen.apev2\na = mutagen.apev2.APEv2(); a['Title'] = 'T'; a['Artist'] = 'A'; a.save(p)\n"
         "d = bytearray(open(p, 'rb').read()); i = d.rfind(b'APETAGEX')\n"
         "d[i + 16:i + 20] = (3).to_bytes(4, 'little'); j = d.rfind(b'APETAGEX', 0, i)\n"
         "d[j + 16:j + 20] = (3).to_bytes(4, 'little') if j >= 0 else d[j + 16:j + 20]\nopen(p, 'wb').write(bytes(d))"},
        {"a FLAC comment block with a field without a name", "flac",
         "import mutagen.flac\nf = mutagen.flac.FLAC(p); f.clear(); f['title'] = 'T'; f['artist'] = 'A'; f.save()\n"
         "d = open(p, 'rb').read().replace(b'artist=A', b'noequal!')\nopen(p, 'wb').write(d)"},
        {"an MP4 file with one item twice", "m4a",
         "import mutagen.mp4\nf = mutagen.mp4.MP4(p); f['\\xa9nam'] = 'T'; f['\\xa9ART'] = 'A'; f.save()\n"
         "d = open(p, 'rb').read().replace(b'\\xa9ART', b'\\xa9nam')\nopen(p, 'wb').write(d)"},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = make_audio(dir.path(), "refused" + std::to_string(n++), c.ext, "-fflags +bitexact");
        ASSERT_EQ(mutagen(file, std::string(RAW_ID3) + c.python + "\n"), "");
        const std::string bytes = file_bytes(file);

        tagging::FileTagRoutines routines;
        const auto edited = tagging::run_job(tagging::WriteField{file, "New title", 1, TagField::Title}, routines);
        EXPECT_EQ(std::get<tagging::FieldDone>(edited).outcome.error, UNREAD);
        tagging::WriteAnalysis job;
        job.write_bpm = true, job.bpm = 128, job.path = file, job.track = 1, job.key = 21, job.force = true;
        const auto analysed = std::get<tagging::AnalysisDone>(tagging::run_job(job, routines));
        EXPECT_EQ(analysed.state.kind, ks_library::TagState::Kind::Failed);
        EXPECT_EQ(analysed.state.note, UNREAD);
        const auto rated = ks_library::marks::save_marks(file, ks_library::marks::Marks{4, std::nullopt});
        if (std::string_view(c.ext) != "wv") {
            ASSERT_FALSE(rated);
            EXPECT_EQ(rated.error().display(), UNREAD);
        }
        EXPECT_TRUE(file_bytes(file) == bytes) << "the file is unchanged";
        EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(n)) << "no copy is left";
    }
}

// A title typed and then cleared in the tag editor goes into every tag of
// the file that holds one: the ID3v1 or APE tag after an MP3's audio (beside
// an ID3v2 tag read whole, or read part-way, which gets only its changed
// frames), the ID3v2 tag before a FLAC file's comments, a WAV file's RIFF
// INFO beside an ID3 chunk read part-way. Cleared, no tag brings the old
// title back, and every other value of every tag stays.
TEST(TagWriteKeeps, AFieldClearedInTheEditorLeavesNoTagOfTheFileHoldingIt) {
    const std::string makers = std::string(RAW_ID3) + R"PY(
def v1(title, artist):
    def f(s, n): return s.encode('latin-1')[:n].ljust(n, b'\0')
    with open(p, 'ab') as o:
        o.write(b'TAG' + f(title, 30) + f(artist, 30) + f('V1 Album', 30) + b'1999' + f('', 28) + b'\0\x07\x11')
def ape(**items):
    import mutagen.apev2
    a = mutagen.apev2.APEv2()
    for k, v in items.items(): a[k] = v
    a.save(p)
def comments(**items):
    import mutagen.flac
    f = mutagen.flac.FLAC(p); f.clear()
    for k, v in items.items(): f[k] = v
    f.save()
def info(**items):
    body = b'INFO'
    for k, v in items.items():
        b = v.encode() + b'\0'
        body += k.encode() + struct.pack('<I', len(b)) + b + (b'\0' if len(b) & 1 else b'')
    d = open(p, 'rb').read() + b'LIST' + struct.pack('<I', len(body)) + body
    open(p, 'wb').write(d[:4] + struct.pack('<I', len(d) - 8) + d[8:])
PARTWAY = [fr(b'TXXX', b''), fr(b'TIT2', text('Old title')), fr(b'TPE1', text('Artist')), fr(b'TCON', text('House'))]
WHOLE = [fr(b'TIT2', text('Old title')), fr(b'TPE1', text('Artist')), fr(b'TCON', text('House'))]
)PY";
    struct Case {
        const char* name;
        const char* ext;
        const char* python;  // after `makers`
    };
    const Case cases[] = {
        {"an ID3v2 tag read part-way and an ID3v1 tag", "mp3", "put(tag(PARTWAY, pad=40)); v1('V1 Title', 'V1 Artist')"},
        {"an ID3v2 tag read part-way and an APE tag", "mp3",
         "put(tag(PARTWAY, pad=40)); ape(Title='Ape Title', Artist='Ape Artist')"},
        {"an ID3v2 tag read part-way, an APE tag and an ID3v1 tag", "mp3",
         "put(tag(PARTWAY, pad=40)); ape(Title='Ape Title', Comment='ape note'); v1('V1 Title', 'V1 Artist')"},
        {"an ID3v2 tag read whole and an ID3v1 tag", "mp3", "put(tag(WHOLE, pad=40)); v1('V1 Title', 'V1 Artist')"},
        {"an ID3v2 tag before a FLAC file's comments", "flac",
         "comments(title='Old title', artist='Artist'); put(tag(WHOLE, pad=40))"},
        {"an ID3v2 tag before a FLAC file's empty comments", "flac", "comments(); put(tag(WHOLE, pad=40))"},
        {"a WAV file's ID3 chunk read part-way and RIFF INFO", "wav",
         "put(tag(PARTWAY, pad=40)); info(INAM='Info Title', IART='Info Artist')"},
    };
    const auto titles = [](const nlohmann::json& d) {
        std::vector<std::string> out;
        for (const auto& [kind, key] : {std::pair{"id3", "TIT2"}, {"id3v1", "TIT2"}, {"ape", "title"}, {"xiph", "title"}})
            if (d.contains(kind) && d[kind].contains(key)) out.push_back(std::string(kind) + " " + d[kind][key].dump());
        return out;
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = make_audio(dir.path(), "cleared" + std::to_string(n++), c.ext, "-fflags +bitexact");
        ASSERT_EQ(mutagen(file, makers + c.python + "\n"), "");
        const auto before = dump(file);
        ASSERT_FALSE(titles(before).empty()) << before;

        tagging::FileTagRoutines routines;
        for (const char* text : {"New title", ""}) {
            SCOPED_TRACE(std::string("title \"") + text + "\"");
            const auto done = tagging::run_job(tagging::WriteField{file, text, 1, TagField::Title}, routines);
            const auto& field = std::get<tagging::FieldDone>(done);
            ASSERT_TRUE(field.outcome.written) << field.outcome.error;
            const auto after = dump(file);
            expect_kept(before, after, {"title"});
            const auto m = ks_library::meta::read_tags(file);
            ASSERT_TRUE(m) << m.error().display();
            EXPECT_EQ(m->title.value_or(""), text);
            // The ID3v2 tag's own artist (read whole now, where it was read part-way).
            EXPECT_EQ(m->artist, "Artist");
            if (*text) {
                for (const auto& t : titles(after)) EXPECT_NE(t.find("New title"), std::string::npos) << t;
            } else {
                EXPECT_EQ(titles(after), std::vector<std::string>{}) << after;
            }
            if (std::string_view(c.ext) == "wav") {
                const std::string info = mutagen(file, "d = open(p, 'rb').read(); i = d.find(b'INFO')\n"
                                                       "print(d.find(b'INAM', i) >= 0, d.find(b'Info Artist', i) >= 0)\n");
                EXPECT_EQ(info, *text ? "True True\n" : "False True\n");
            }
        }
    }
}

// An ID3v2.4 tag in a WAV or AIFF file's ID3 chunk stays 2.4: the release
// date keeps its day and the musician credits stay their own frame.
TEST(TagWriteKeeps, AnId3v24TagInAWavOrAiffChunkStays24) {
    TempDir dir;
    int n = 0;
    for (const char* ext : {"wav", "aiff", "mp3"}) {
        SCOPED_TRACE(ext);
        const auto file = make_audio(dir.path(), "v24_" + std::to_string(n++), ext, "-fflags +bitexact");
        ASSERT_EQ(mutagen(file, std::string(RAW_ID3) +
                                    "put(tag([fr(b'TIT2', text('Title'), 4), fr(b'TDRC', text('2011-09-26'), 4), "
                                    "fr(b'TMCL', b'\\x03piano\\x00Ann\\x00', 4)], v=4, pad=100))\n"),
                  "");
        const auto before = dump(file);
        ASSERT_EQ(before["id3 version"]["v"], "2.4");
        ASSERT_TRUE(tags::save_field(file, TagField::Album, "Album"));
        ASSERT_TRUE(tags::save_bpm_key(file, true, 128, std::string("Am")));
        const auto after = dump(file);
        expect_kept(before, after, {"album", "bpm"});
        EXPECT_EQ(after["id3"].value("TDRC", ""), "2011-09-26");
        EXPECT_TRUE(after["id3"].contains("TMCL")) << after;
    }
}

// The bytes of the `stik` item (media kind), as stored.
std::string stik_bytes(const fs::path& file) {
    const std::string d = file_bytes(file);
    const auto at = d.find("stik");
    if (at == std::string::npos || at < 4) return "<absent>";
    const auto size = (std::uint32_t(static_cast<unsigned char>(d[at - 4])) << 24) |
                      (std::uint32_t(static_cast<unsigned char>(d[at - 3])) << 16) |
                      (std::uint32_t(static_cast<unsigned char>(d[at - 2])) << 8) | static_cast<unsigned char>(d[at - 1]);
    return d.substr(at - 4, size);
}

// MP4 items the program leaves keep their bytes: a media kind stored in 2
// bytes holding 1 stays so, and so do the other items.
TEST(TagWriteKeeps, Mp4ItemsTheWriteLeavesKeepTheirBytesAndWidth) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "stik", "m4a");
    ASSERT_EQ(mutagen(file, "import mutagen.mp4, struct\nf = mutagen.mp4.MP4(p)\n"
                            "f['\\xa9nam'] = 'Title'; f['stik'] = [1]; f['cpil'] = True; f['tvsn'] = [3]\n"
                            "f['----:com.apple.iTunes:MOOD'] = [b'calm']; f.save()\n"
                            "d = open(p, 'rb').read()\n"
                            // mutagen stores stik in one byte: made two, as other writers store it
                            "i = d.find(b'stik')\n"
                            "old = d[i - 4:i + 4 + 16 + 1]\n"
                            "assert old[8:12] == b'\\x00\\x00\\x00\\x11', old\n"
                            "new = struct.pack('>I', 4 + 4 + 16 + 2) + b'stik' + struct.pack('>I', 18) + b'data'"
                            " + old[16:24] + b'\\x00\\x01'\n"
                            "assert len(old) == 25\n"
                            "d = d[:i - 4] + new + d[i + 21:]\n"
                            // the atoms around it one byte longer (the audio lies before them)
                            "for name in (b'ilst', b'meta', b'udta', b'moov'):\n"
                            "    j = d.rfind(name, 0, i) - 4\n"
                            "    d = d[:j] + struct.pack('>I', struct.unpack('>I', d[j:j + 4])[0] + 1) + d[j + 4:]\n"
                            "assert d.find(b'mdat') < d.find(b'moov')\n"
                            "open(p, 'wb').write(d)\n"
                            "assert mutagen.mp4.MP4(p)['stik'] == [1]\n"),
              "");
    const std::string stik = stik_bytes(file);
    ASSERT_EQ(stik.size(), 26u);
    const auto before = dump(file);
    ASSERT_TRUE(tags::save_field(file, TagField::Album, "Album"));
    ASSERT_TRUE(tags::save_bpm_key(file, true, 128, std::string("Am")));
    ASSERT_TRUE(ks_library::marks::save_marks(file, ks_library::marks::Marks{4, std::nullopt}));
    EXPECT_EQ(stik_bytes(file), stik);
    expect_kept(before, dump(file), {"album", "bpm", "rating"});
    const auto m = ks_library::meta::read_tags(file);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->album, "Album");
}

}  // namespace
