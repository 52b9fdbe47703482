// Reading tag sets from files and the "ks-meta" loader against a library file.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "core/read_journal.hpp"
#include "library/db/db.hpp"
#include "library/tags/flac_tail.hpp"
#include "library/tags/meta.hpp"
#include "library/tags/tags.hpp"
#include "library/tags_test_util.hpp"

namespace {

using namespace ks_test;
using ks_library::meta::MetaLoader;
using ks_library::meta::MetaRequest;
using ks_library::meta::MetaResult;
using ks_library::meta::read_tags;

TEST(ReadTags, Id3ItemsAndTheirFallbacks) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "t", "mp3");
    // The Python text runs against the file, which it knows as p, and an empty answer is expected
    // from it. The values need some care from the reader: spaces around the title, a track number
    // with a total, a full date, and a gain without a space before dB.
    EXPECT_EQ(mutagen(file, "from mutagen.id3 import ID3, TIT2, TPUB, TRCK, TDRC, TXXX, GRP1, COMM, APIC\nt = ID3(p)\n"
                            "t.add(TIT2(encoding=3, text='  Song  '))\n"
                            "t.add(TPUB(encoding=3, text='Warp'))\n"
                            "t.add(TRCK(encoding=3, text='7/12'))\n"
                            "t.add(TDRC(encoding=3, text='2019-05-01'))\n"
                            "t.add(TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', text='+1.5dB'))\n"
                            "t.add(TXXX(encoding=3, desc='ALBUM ARTIST', text='Various'))\n"
                            "t.add(GRP1(encoding=3, text='Set'))\n"
                            "t.add(COMM(encoding=3, lang='eng', desc='iTunNORM', text='0001'))\n"
                            "t.add(COMM(encoding=3, lang='eng', desc='', text='  '))\n"
                            "t.save(p)\n"),
              "");
    // The result holds either a tag set or an error, so it is checked before the fields are used.
    auto m = read_tags(file);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->title, "Song");
    EXPECT_EQ(m->label, "Warp");
    EXPECT_EQ(m->track_no, 7u);
    EXPECT_EQ(m->year, 2019);
    EXPECT_EQ(m->replaygain_db, 1.5f);
    // This comes from a free text item named ALBUM ARTIST, as the file has no standard frame for
    // it; the grouping likewise comes from GRP1.
    EXPECT_EQ(m->album_artist, "Various");
    EXPECT_EQ(m->grouping, "Set");
    // Neither comment counts: the one described as iTunNORM is not the user's text, and the other
    // is blank.
    EXPECT_EQ(m->comment, std::nullopt);
    EXPECT_EQ(m->sample_rate, 44100u);
    EXPECT_EQ(m->channels, 2);
    ASSERT_TRUE(m->duration_secs);
    // The length is that of the generated sound, about one second; the tolerance allows for the
    // padding of MP3 frames.
    EXPECT_NEAR(*m->duration_secs, 1.0, 0.1);
    EXPECT_TRUE(m->bitrate && *m->bitrate > 0);

    mutagen(file, "from mutagen.id3 import ID3, TIT2, TPUB, TRCK, TDRC, TXXX, GRP1, COMM, APIC\nt = ID3(p)\nt.add(COMM(encoding=3, lang='eng', desc='x', text='nice'))\nt.save(p)\n");
    // With nothing better in the file, a comment that has a description of its own is taken. The
    // two unusable ones are still there and are passed over.
    EXPECT_EQ(read_tags(file)->comment, "nice");
}

// LABEL goes before PUBLISHER. YEAR is used when there is no DATE, but a DATE of 0000 does not
// fall back to it, so that row has no year. Track 07 is read as 7 and track 0 as none. A gain that
// is no number is left empty without failing the read.
TEST(ReadTags, VorbisItemsAndTheirFallbacks) {
    struct Case {
        const char* python;
        std::optional<std::string> label;
        std::optional<std::uint16_t> year;
        std::optional<std::uint32_t> track;
        std::optional<float> gain;
    };
    const Case cases[] = {
        {"f['LABEL'] = 'A'\nf['PUBLISHER'] = 'B'", "A", {}, {}, {}},
        {"f['PUBLISHER'] = 'B'\nf['YEAR'] = '1999'", "B", 1999, {}, {}},
        {"f['DATE'] = '0000'\nf['YEAR'] = '1999'\nf['TRACKNUMBER'] = '07'", {}, {}, 7, {}},
        {"f['TRACKNUMBER'] = '0'\nf['REPLAYGAIN_TRACK_GAIN'] = '-6.48 dB'", {}, {}, {}, -6.48f},
        {"f['REPLAYGAIN_TRACK_GAIN'] = 'loud'", {}, {}, {}, {}},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.python);
        // Each row gets a file of its own, so no tag can carry over from the row before.
        const auto file = make_audio(dir.path(), "v" + std::to_string(n++), "flac");
        EXPECT_EQ(mutagen(file, std::string("f = mutagen.File(p)\n") + c.python + "\nf.save()\n"), "");
        auto m = read_tags(file);
        ASSERT_TRUE(m) << m.error().display();
        EXPECT_EQ(m->label, c.label);
        EXPECT_EQ(m->year, c.year);
        EXPECT_EQ(m->track_no, c.track);
        EXPECT_EQ(m->replaygain_db, c.gain);
    }
}

TEST(ReadTags, UnreadableFilesAreErrorsNotEmptyTagSets) {
    TempDir dir;
    // The seed is fixed, so the noise is the same in each run.
    write_file(dir / "noise.mp3", random_bytes(4000, 3));
    EXPECT_FALSE(read_tags(dir / "noise.mp3"));
    EXPECT_FALSE(read_tags(dir / "missing.flac"));
    fs::create_directory(dir / "folder.mp3");
    EXPECT_FALSE(read_tags(dir / "folder.mp3"));
    // A file without tags reads fine, with its properties only.
    const auto bare = make_audio(dir.path(), "bare", "wav");
    // Having no tags is not an error: the title is empty while the sample rate still comes from
    // the sound itself.
    auto m = read_tags(bare);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->title, std::nullopt);
    EXPECT_EQ(m->sample_rate, 44100u);
}

// Collects the loader's results and repaints.
struct Sink {
    // The loader calls back on its own thread while the test reads the fields, so both take this
    // lock.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<MetaResult> results;
    int repaints = 0;

    // The returned function keeps a pointer to this object. The tests declare the sink before the
    // loader, so the loader is destroyed first.
    MetaLoader::ResultSink results_fn() {
        return [this](MetaResult r) {
            std::lock_guard g(lock);
            results.push_back(std::move(r));
            changed.notify_all();
        };
    }
    MetaLoader::Repaint repaint_fn() {
        return [this] {
            std::lock_guard g(lock);
            ++repaints;
            changed.notify_all();
        };
    }
    // Waits until at least n repaints have come in all, not n more. It gives false after 120
    // seconds, so a stuck loader fails the test instead of hanging it. More than n also passes,
    // which is why the exact count is checked separately where it matters.
    bool wait_repaints(int n) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(120), [&] { return repaints >= n; });
    }
};

// Makes a library row for the path and returns its id. The two numbers of the stamp are fixed and
// not taken from the disk, so the file need not exist.
std::int64_t add_track(ks_library::db::Library& lib, const fs::path& p) {
    ks_library::db::FileStamp stamp{p.string(), 1, 1};
    auto ids = lib.upsert_tracks(std::span(&stamp, 1));
    EXPECT_TRUE(ids) << ids.error().display();
    // One stamp goes in, so the first id is the one for this path.
    return ids->front();
}

TEST(MetaLoader, ReadsStoresAndReportsInOrderWithARepaintEvery25) {
    TempDir dir;
    const auto db_path = dir / "library.db";
    auto lib = must_open(db_path);
    const auto src = make_audio(dir.path(), "src", "mp3", "-metadata title=Tone");
    MetaRequest request;
    // Sixty copies of one file are enough to pass two marks of 25 and leave a remainder of 10.
    for (int i = 0; i < 60; ++i) {
        const auto p = dir / ("t" + std::to_string(i) + ".mp3");
        fs::copy_file(src, p);
        request.tracks.push_back({add_track(lib, p), p});
    }
    Sink sink;
    auto loader = MetaLoader::spawn(db_path, sink.results_fn(), sink.repaint_fn());
    ASSERT_TRUE(loader);
    // The request is passed as a copy because its ids are compared with the results afterwards.
    loader->send(request);
    // Repaints come after 25 and 50 results and once more at the end of the request. Waiting for
    // the third therefore means that all 60 results are in.
    ASSERT_TRUE(sink.wait_repaints(3));
    {
        // The lock is held in a block of its own, so the loader can report again as soon as the
        // checks are done.
        std::lock_guard g(sink.lock);
        ASSERT_EQ(sink.results.size(), 60u);
        for (std::size_t i = 0; i < 60; ++i) {
            EXPECT_EQ(sink.results[i].track_id, request.tracks[i].id);
            auto* tags = std::get_if<MetaResult::Tags>(&sink.results[i].value);
            ASSERT_TRUE(tags);
            EXPECT_EQ(tags->meta.title, "Tone");
        }
        EXPECT_EQ(sink.repaints, 3);
    }
    // The count goes through the test's own handle and not through the results, so it proves that
    // the loader wrote to the library file.
    EXPECT_EQ(one(lib.handle(), "SELECT COUNT(*) FROM tracks WHERE meta_state = 1 AND title = 'Tone'"), "60");

    // A missing file is marked missing; looking again while it is still gone does nothing.
    const auto gone = dir / "gone.mp3";
    const auto gone_id = add_track(lib, gone);
    // The false at the front makes this an ordinary request. The later ones carry true, which asks
    // for another look at a file already marked as missing.
    loader->send({false, {{gone_id, gone}}});
    ASSERT_TRUE(sink.wait_repaints(4));
    loader->send({true, {{gone_id, gone}}});
    // The request still ends with a repaint although it brings no new result, which gives the test
    // something to wait for.
    ASSERT_TRUE(sink.wait_repaints(5));
    {
        std::lock_guard g(sink.lock);
        // Sixty results from the first request and one for the missing file; the second look added
        // none.
        ASSERT_EQ(sink.results.size(), 61u);
        // State 3 stands for a missing file, and the same number is stored in the row below.
        EXPECT_EQ(std::get<MetaResult::State>(sink.results[60].value).meta_state, 3);
    }
    EXPECT_EQ(one(lib.handle(), "SELECT meta_state FROM tracks WHERE id = " + std::to_string(gone_id)), "3");

    // It comes back: found, read and stored as read.
    fs::copy_file(src, gone);
    loader->send({true, {{gone_id, gone}}});
    ASSERT_TRUE(sink.wait_repaints(6));
    {
        std::lock_guard g(sink.lock);
        ASSERT_EQ(sink.results.size(), 62u);
        // A file that has come back is reported as Found and not as plain Tags, so a receiver can
        // tell the two apart.
        EXPECT_TRUE(std::holds_alternative<MetaResult::Found>(sink.results[61].value));
    }
    EXPECT_EQ(one(lib.handle(), "SELECT meta_state, title FROM tracks WHERE id = " + std::to_string(gone_id)), "1|Tone");
}

// A file the read journal leaves out (its reading stopped the program) is not
// read: its step ends with the reason, its row keeps what it holds; asked
// for again it is read, and from then on it is read as any other.
TEST(MetaLoader, AFileLeftOutIsNotReadUntilAskedForAgain) {
    TempDir dir;
    const auto db_path = dir / "library.db";
    auto lib = must_open(db_path);
    const auto file = make_audio(dir.path(), "left", "mp3", "-metadata title=Kept");
    const auto id = add_track(lib, file);
    const fs::path journal = dir / "journal";
    fs::create_directories(journal);
    // A run that died while reading the file.
    {
        std::FILE* out = std::fopen((journal / "reading-left-out").c_str(), "wb");
        // The entry is the path followed by a zero byte. The byte is added as a string of length
        // one, because a plain literal would end before it and add nothing.
        const std::string text = file.string() + std::string(1, '\0');
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    // The journal is opened after the leftover entry was written, since opening is what takes up
    // the files left by earlier runs.
    ASSERT_TRUE(ks_core::read_journal::open(journal));
    // Closes the journal, which the whole program shares, when the test ends, also when a failed
    // ASSERT leaves it early. It is declared before the loader and so destroyed after it.
    struct Closed {
        ~Closed() { ks_core::read_journal::close(); }
    } closed;

    Sink sink;
    auto loader = MetaLoader::spawn(db_path, sink.results_fn(), sink.repaint_fn());
    ASSERT_TRUE(loader);
    loader->send({false, {{id, file}}});
    ASSERT_TRUE(sink.wait_repaints(1));
    {
        std::lock_guard g(sink.lock);
        ASSERT_EQ(sink.results.size(), 1u);
        const auto* why = std::get_if<MetaResult::Unreadable>(&sink.results[0].value);
        ASSERT_TRUE(why);
        EXPECT_EQ(why->why, "Reading this file stopped the program; it is left out");
    }
    // The file does have a title, Kept; the dash and state 0 show that nothing of it was read or
    // stored.
    EXPECT_EQ(one(lib.handle(), "SELECT meta_state, coalesce(title, '-') FROM tracks WHERE id = " + std::to_string(id)),
              "0|-");

    MetaRequest again{false, {{id, file}}};
    // The flag applies to this request and overrides the journal for its files.
    again.read_left_out = true;
    loader->send(again);
    ASSERT_TRUE(sink.wait_repaints(2));
    {
        std::lock_guard g(sink.lock);
        ASSERT_EQ(sink.results.size(), 2u);
        const auto* tags = std::get_if<MetaResult::Tags>(&sink.results[1].value);
        ASSERT_TRUE(tags);
        EXPECT_EQ(tags->meta.title, "Kept");
    }
    // Reading the file to the end clears it from the list in memory and also removes the journal's
    // leftover file, so a later run would not leave it out again.
    EXPECT_FALSE(ks_core::read_journal::left_out(file));
    EXPECT_FALSE(fs::exists(journal / "reading-left-out"));
}

// A file that cannot be read ends its step with the reason (the row shows
// it, the count of tracks left goes down), keeps its stored tags and state,
// and is read again later.
TEST(MetaLoader, AFileThatCannotBeReadKeepsItsStoredTagsAndIsTriedAgain) {
    TempDir dir;
    const auto db_path = dir / "library.db";
    auto lib = must_open(db_path);
    const auto file = make_audio(dir.path(), "x", "flac", "-metadata title=New");
    const auto id = add_track(lib, file);
    ks_library::meta::TrackMeta old;
    old.title = "Old";
    old.artist = "Someone";
    ASSERT_TRUE(lib.store_meta(id, old));
    // Storing tags sets the state to 1, read. It is set back to 0 so that the row looks like one
    // still to be read that already holds older tags.
    ASSERT_TRUE(lib.set_meta_state(id, 0));
    // The good bytes are kept to be put back further down, which plays the part of a copy that has
    // finished.
    const std::string good = read_file(file);
    write_file(file, std::string(100, '\0'));  // caught half-copied

    Sink sink;
    auto loader = MetaLoader::spawn(db_path, sink.results_fn(), sink.repaint_fn());
    ASSERT_TRUE(loader);
    const auto empty = dir / "empty.mp3";
    write_file(empty, "");
    const auto empty_id = add_track(lib, empty);
    // Both files go in one request, so one repaint at its end covers both results.
    loader->send({false, {{id, file}, {empty_id, empty}}});
    ASSERT_TRUE(sink.wait_repaints(1));
    {
        std::lock_guard g(sink.lock);
        ASSERT_EQ(sink.results.size(), 2u);
        const auto* damaged = std::get_if<MetaResult::Unreadable>(&sink.results[0].value);
        ASSERT_TRUE(damaged);
        EXPECT_EQ(sink.results[0].track_id, id);
        // The wording comes from whatever failed to read the bytes, so the test asks only that
        // there is a reason. The empty file has a fixed text of its own.
        EXPECT_FALSE(damaged->why.empty());
        const auto* nothing = std::get_if<MetaResult::Unreadable>(&sink.results[1].value);
        ASSERT_TRUE(nothing);
        EXPECT_EQ(nothing->why, "the file is empty");
    }
    EXPECT_EQ(one(lib.handle(), "SELECT meta_state FROM tracks WHERE id = " + std::to_string(empty_id)), "0");
    // The failed read changed neither the tags nor the state, and state 0 leaves the row open for
    // another try.
    EXPECT_EQ(one(lib.handle(), "SELECT meta_state, title, artist FROM tracks WHERE id = " + std::to_string(id)),
              "0|Old|Someone");

    write_file(file, good);
    loader->send({false, {{id, file}}});
    ASSERT_TRUE(sink.wait_repaints(2));
    // A successful read replaces the whole tag set. The new file has no artist, so the old one,
    // Someone, becomes NULL and is not kept beside the new title.
    EXPECT_EQ(one(lib.handle(), "SELECT meta_state, title, artist FROM tracks WHERE id = " + std::to_string(id)),
              "1|New|NULL");
}

// A file cut short (a copy that stopped) still declares its whole length in
// its header: the length read is the one that decodes. A whole file keeps
// the length its header gives; a cut file of which nothing decodes is
// unreadable.
TEST(ReadTags, AFileCutShortGetsTheLengthThatDecodes) {
    TempDir dir;
    // The three formats go through the same steps, so the rule does not hang on one kind of
    // header.
    for (const char* ext : {"flac", "mp3", "wav"}) {
        SCOPED_TRACE(ext);
        const fs::path whole = dir / (std::string("whole.") + ext);
        // Noise hardly compresses, so the bytes are spread evenly over the time. That is what
        // makes a tenth of the file come to about 2 of its 20 seconds, between the limits of 1 and
        // 3 below.
        const auto made = fixture_copy(
            "ffmpeg -nostdin -y -loglevel error -f lavfi -i anoisesrc=duration=20:amplitude=0.3 -ac 2 "
            "-ar 44100 " + encoder_for(ext) + " {out}",
            whole);
        ASSERT_TRUE(made) << made.error();
        const auto full = read_tags(whole);
        ASSERT_TRUE(full) << full.error().display();
        ASSERT_TRUE(full->duration_secs);
        EXPECT_NEAR(*full->duration_secs, 20.0, 0.1);

        // The first tenth of its bytes.
        const std::string bytes = read_file(whole);
        const fs::path cut = dir / (std::string("cut.") + ext);
        // The header is copied unchanged and still speaks of 20 seconds, so a reader that trusted
        // it would miss the upper limit by far.
        write_file(cut, bytes.substr(0, bytes.size() / 10));
        const auto shown = read_tags(cut);
        ASSERT_TRUE(shown) << shown.error().display();
        ASSERT_TRUE(shown->duration_secs);
        EXPECT_GT(*shown->duration_secs, 1.0);
        EXPECT_LT(*shown->duration_secs, 3.0);

        // Only the header.
        const fs::path header = dir / (std::string("header.") + ext);
        write_file(header, bytes.substr(0, 42));
        // The header alone would give a length, so a reader that went by it would wrongly succeed
        // here.
        EXPECT_FALSE(read_tags(header)) << "nothing decodes";
    }
}

// A FLAC file of a tone compresses far below what music does, as a file cut
// short would: its last frame tells a whole one from a cut one.
TEST(ReadTags, AToneFlacIsToldWholeOrCutByItsLastFrame) {
    TempDir dir;
    const fs::path whole = dir / "tone.flac";
    const auto made = fixture_copy(
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=20 -ac 2 -ar 44100 "
        "-c:a flac {out}",
        whole);
    ASSERT_TRUE(made) << made.error();
    const std::string bytes = read_file(whole);
    const auto full = read_tags(whole);
    ASSERT_TRUE(full) << full.error().display();
    ASSERT_TRUE(full->duration_secs);
    EXPECT_NEAR(*full->duration_secs, 20.0, 0.05);

    // Cut at a third, and cut a few bytes into its last frame.
    const struct {
        // How many bytes from the start are kept. A third of 20 seconds is about 6.7, inside 4 to
        // 8. Leaving out the last 40 bytes spoils the last frame alone, about a tenth of a second,
        // so the length stays between 19.8 and 20.
        std::size_t keep;
        double low, high;
    } cuts[] = {{bytes.size() / 3, 4.0, 8.0}, {bytes.size() - 40, 19.8, 20.0}};
    for (const auto& [keep, low, high] : cuts) {
        SCOPED_TRACE(keep);
        const fs::path cut = dir / "cut.flac";
        // The same name is written anew in each round, so the second cut replaces the first.
        write_file(cut, bytes.substr(0, keep));
        const auto shown = read_tags(cut);
        ASSERT_TRUE(shown) << shown.error().display();
        // The optional is checked before it is read below, since a file can be readable and still
        // have no length.
        ASSERT_TRUE(shown->duration_secs);
        EXPECT_GE(*shown->duration_secs, low);
        EXPECT_LE(*shown->duration_secs, high);
    }
}

TEST(FlacTail, TheLastFrameMustEndAtTheDeclaredLength) {
    TempDir dir;
    const fs::path file = dir / "tone.flac";
    const auto made = fixture_copy(
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=20 -ac 2 -ar 44100 "
        "-c:a flac {out}",
        file);
    ASSERT_TRUE(made) << made.error();
    const std::string bytes = read_file(file);
    const auto span_of = [](std::string_view s) {
        // The span points into the string's own memory and copies nothing, so the strings made
        // below have to live until the loop has ended.
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    const std::string_view all = bytes;
    const std::string zeros(4096, '\0');
    // An ID3v1 tag is 128 bytes long: the three letters and 125 more. It must not hide the last
    // frame that stands before it.
    const std::string tagged = bytes + "TAG" + std::string(125, ' ');  // an ID3v1 tag after the frames
    // The total is counted in samples: 20 seconds at 44100 give 882000. The tail may be the whole
    // file or just its last part. A declared length beyond the last frame means the file is cut,
    // and a declared length of 0 is never confirmed, even for a whole file.
    const struct {
        const char* what;
        std::string_view tail;
        std::uint64_t total;
        bool whole;
    } cases[] = {
        {"the whole file", all, 882000, true},
        {"its last 16 KiB", all.substr(all.size() - 16384), 882000, true},
        {"with a tag after it", tagged, 882000, true},
        {"a longer declared length", all, 882000 + 4608, false},
        {"no length declared", all, 0, false},
        {"cut at half", all.substr(0, all.size() / 2), 882000, false},
        {"no frames", zeros, 882000, false},
        {"nothing", std::string_view(), 882000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ks_library::tags::flac_tail_ends_at(span_of(c.tail), c.total), c.whole) << c.what;
}

TEST(MetaLoader, AnErrorEscapingTheLoadingEndsOnlyItsThreadAndIsReported) {
    TempDir dir;
    // Lets the test wait until the sink has really been called. It is declared before the loader,
    // whose callback refers to it.
    std::promise<void> reached;
    // The loader is started without a library file and with an empty repaint function; both are
    // allowed.
    auto loader = MetaLoader::spawn(
        std::nullopt,
        [&](MetaResult) {
            reached.set_value();
            // The exception leaves the callback on the loader's thread, where without a handler it
            // would end the whole program.
            throw std::runtime_error("the sink broke");
        },
        {});
    ASSERT_TRUE(loader);
    loader->send({false, {{1, dir / "gone.mp3"}}});  // a missing file: one result
    reached.get_future().wait();
    // The promise is set before the throw, so at this point the thread may still be on its way
    // out. Stopping the loader comes before the failure is read.
    loader->stop();
    EXPECT_EQ(loader->failure(), std::optional<std::string>("the sink broke"));
    // A second call of the sink would set the promise again, which throws; the send has to be
    // harmless after the thread has ended.
    loader->send({false, {{2, dir / "gone.mp3"}}});  // dropped: nothing is reached again
}

TEST(StoreMeta, KeepsUnwrittenMarksAndLaterStates) {
    TempDir dir;
    auto lib = must_open(dir / "library.db");
    const auto a = add_track(lib, dir / "a.mp3");
    const auto b = add_track(lib, dir / "b.mp3");
    // These marks are set in the library and are not in the file yet. Storing the tags must not
    // overwrite them with the 5 and -1 that the tag set carries.
    ASSERT_TRUE(lib.set_marks(a, 2, 3));
    // State 3 marks the track as missing, and storing tags must not turn it back to 1. This track
    // has no marks of its own, so it takes those of the tag set.
    ASSERT_TRUE(lib.set_meta_state(b, 3));
    ks_library::meta::TrackMeta m;
    m.title = "T";
    m.rating = 5;
    m.intensity = -1;
    m.replaygain_db = -6.5f;
    ASSERT_TRUE(lib.store_meta(a, m));
    ASSERT_TRUE(lib.store_meta(b, m));
    // No row has this id; storing for it counts as a success and changes nothing.
    ASSERT_TRUE(lib.store_meta(9999, m));
    // The title is new, the marks 2 and 3 are those set before, and the state has gone to 1.
    EXPECT_EQ(one(lib.handle(), "SELECT title, rating, intensity, meta_state FROM tracks WHERE id = " + std::to_string(a)),
              "T|2|3|1");
    EXPECT_EQ(one(lib.handle(), "SELECT title, rating, intensity, meta_state, replaygain_db FROM tracks WHERE id = " +
                                    std::to_string(b)),
              "T|5|-1|3|-6.5");
}

TEST(ReadCover, FrontCoverFirstElseTheFirstPicture) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "c", "mp3");
    EXPECT_EQ(read_tags(file).has_value(), true);
    // A file that reads well but has no picture gives nullopt.
    EXPECT_EQ(ks_library::tags::read_cover(file), std::nullopt);
    // Type 4 is the back cover and type 3 the front cover in ID3. With only a back cover in the
    // file, that one is returned.
    mutagen(file, "from mutagen.id3 import ID3, TIT2, TPUB, TRCK, TDRC, TXXX, GRP1, COMM, APIC\nt = ID3(p)\n"
                  "t.add(APIC(encoding=3, mime='image/png', type=4, desc='b', data=b'BACK'))\nt.save(p)\n");
    // The bytes come back as stored. They are not decoded, which is why plain letters can stand in
    // for an image.
    EXPECT_EQ(ks_library::tags::read_cover(file), (std::vector<std::uint8_t>{'B', 'A', 'C', 'K'}));
    // The second picture is added to the first, and the different descriptions keep them apart as
    // two frames. The front cover wins although it was added later.
    mutagen(file, "from mutagen.id3 import ID3, TIT2, TPUB, TRCK, TDRC, TXXX, GRP1, COMM, APIC\nt = ID3(p)\n"
                  "t.add(APIC(encoding=3, mime='image/png', type=3, desc='f', data=b'FRONT'))\nt.save(p)\n");
    EXPECT_EQ(ks_library::tags::read_cover(file), (std::vector<std::uint8_t>{'F', 'R', 'O', 'N', 'T'}));
}

}  // namespace
