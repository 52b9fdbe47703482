// The waveform loader over a temporary library: id to waveform and tempo
// map, missing and malformed rows answered with none, answers in request
// order on the loader's own connection and thread, a library that cannot be
// opened answered with none until it can, and a tempo map that cannot be
// read told apart from none.

#include "app/analysis/waveform_loader.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "core/channel.hpp"
#include "core/logging.hpp"
#include "library/db/db.hpp"

namespace {

namespace fs = std::filesystem;
using kestruneplayer::analysis::WaveformLoaded;
using kestruneplayer::analysis::WaveformLoader;
using ks_library::TempoMap;
using ks_library::Waveform;
using ks_library::db::Library;
using namespace std::chrono_literals;

Library open_library(const fs::path& file) {
    auto conn = ks_library::db::open_connection(file);
    EXPECT_TRUE(conn);
    auto lib = Library::from_connection(*conn);
    EXPECT_TRUE(lib) << lib.error().display();
    return std::move(*lib);
}

// Track 1: waveform and tempo map; 2: waveform and a fixed grid (no map);
// 3: nothing stored; 4: blobs that do not decode.
void fill(Library& lib, const Waveform& wave, const TempoMap& map) {
    lib.execute("INSERT INTO tracks (id, path) VALUES (1, '/1'), (2, '/2'), (3, '/3'), (4, '/4')")
        .value();
    ks_library::TrackAnalysis fixed;
    fixed.grid = std::make_pair(0.1, 0.5);
    ASSERT_TRUE(lib.store_analysis(1, {}, map, wave, 4));
    ASSERT_TRUE(lib.store_analysis(2, fixed, std::nullopt, wave, 4));
    lib.execute(
           "INSERT INTO waveforms VALUES (4, x'0102'); INSERT INTO tempo_maps VALUES (4, x'0102')")
        .value();
}

// The loader with its answers on a channel, as the application keeps them.
struct Rig {
    explicit Rig(const fs::path& library) {
        auto [sender, receiver] = ks_core::make_channel<WaveformLoaded>();
        answers = std::move(receiver);
        auto spawned = WaveformLoader::spawn(
            library,
            [sender = std::move(sender), this](WaveformLoaded loaded) mutable {
                char name[16] = {};
                ::pthread_getname_np(::pthread_self(), name, sizeof name);
                {
                    std::lock_guard lock(mutex);
                    threads.emplace_back(name);
                }
                sender.send(std::move(loaded));
            },
            [this] { ++repaints; });
        EXPECT_TRUE(spawned);
        loader.emplace(std::move(*spawned));
    }
    WaveformLoaded next() {
        std::optional<WaveformLoaded> got;
        EXPECT_EQ(answers.recv_for(got, 20000ms), ks_core::RecvStatus::Message);
        return got.value_or(WaveformLoaded{-1, {}, {}});
    }
    std::mutex mutex;
    std::vector<std::string> threads;
    std::atomic<int> repaints{0};
    ks_core::Receiver<WaveformLoaded> answers;
    std::optional<WaveformLoader> loader;
};

TEST(WaveformLoader, AnswersEachIdInOrderWithWhatTheLibraryHolds) {
    ks_test::TempDir dir("ks-waves");
    const fs::path file = dir / "library.db";
    const Waveform wave{150.0, {{1, 2, 3}, {40, 50, 60}, {255, 0, 9}}};
    const TempoMap map = *TempoMap::create({0.1, 0.6, 1.1, 1.5}, -1);
    {
        Library lib = open_library(file);
        fill(lib, wave, map);
    }
    Rig rig(file);
    for (const std::int64_t id : {1, 2, 3, 4, 1, 999}) ASSERT_TRUE(rig.loader->request(id));
    struct Want {
        std::int64_t id;
        bool wave;
        bool map;
    };
    for (const Want& w : {Want{1, true, true}, Want{2, true, false}, Want{3, false, false},
                          Want{4, false, false}, Want{1, true, true}, Want{999, false, false}}) {
        SCOPED_TRACE(w.id);
        const WaveformLoaded got = rig.next();
        EXPECT_EQ(got.track_id, w.id);
        EXPECT_EQ(got.waveform.has_value(), w.wave);
        EXPECT_EQ(got.tempo_map.has_value(), w.map);
        EXPECT_TRUE(got.map_read) << "none stored is an answer";
        if (w.wave) {
            EXPECT_EQ(*got.waveform, wave);
        }
        if (w.map) {
            EXPECT_EQ(*got.tempo_map, map);
        }
    }
    rig.loader.reset();  // ends the thread
    EXPECT_EQ(rig.repaints.load(), 6);
    EXPECT_EQ(rig.threads, std::vector<std::string>(6, "ks-waveforms"));
}

TEST(WaveformLoader, ReadsOnItsOwnConnectionBesideAWriterOfTheUi) {
    ks_test::TempDir dir("ks-waves");
    const fs::path file = dir / "library.db";
    const Waveform old_wave{150.0, {{1, 1, 1}}};
    const Waveform new_wave{150.0, {{2, 2, 2}, {3, 3, 3}}};
    const TempoMap map = *TempoMap::create({0.0, 0.5}, 0);
    Library ui = open_library(file);
    fill(ui, old_wave, map);
    Rig rig(file);
    // The UI's connection is in the middle of a write: the loader reads the
    // library as it was, without waiting for it.
    std::string hex;
    for (const std::uint8_t b : new_wave.to_bytes()) hex += fmt::format("{:02x}", b);
    ui.execute("BEGIN IMMEDIATE; UPDATE waveforms SET data = x'" + hex + "' WHERE track_id = 1")
        .value();
    rig.loader->request(1);
    EXPECT_EQ(rig.next().waveform, old_wave);
    ui.execute("COMMIT").value();
    rig.loader->request(1);
    EXPECT_EQ(rig.next().waveform, new_wave);
}

TEST(WaveformLoader, AnUnreadableLibraryIsAnsweredWithNoneUntilItCanBeOpened) {
    ks_test::TempDir dir("ks-waves");
    std::optional<ks_core::logging::LogGuard> log;
    {
        auto guard = ks_core::logging::init(dir / "logs");
        ASSERT_TRUE(guard.has_value());
        log.emplace(std::move(*guard));
    }
    const fs::path file = dir / "library.db";
    ks_test::write_file(file, std::string(8192, 'x'));  // not a database
    const Waveform wave{100.0, {{7, 8, 9}}};
    const TempoMap map = *TempoMap::create({0.0, 0.5, 1.0}, 0);
    {
        Rig rig(file);
        rig.loader->request(1);
        rig.loader->request(2);
        for (const std::int64_t id : {1, 2}) {
            const WaveformLoaded got = rig.next();
            EXPECT_EQ(got.track_id, id);
            EXPECT_FALSE(got.waveform);
            EXPECT_FALSE(got.tempo_map);
            EXPECT_FALSE(got.map_read) << "not read: no answer about the map";
        }
        // Readable again: the next request opens it.
        fs::remove(file);
        {
            Library lib = open_library(file);
            fill(lib, wave, map);
        }
        rig.loader->request(1);
        const WaveformLoaded got = rig.next();
        EXPECT_EQ(got.waveform, wave);
        EXPECT_EQ(got.tempo_map, map);
        EXPECT_TRUE(got.map_read);
    }
    log.reset();
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir / "logs"))
        text += ks_test::read_file(entry.path());
    std::size_t warnings = 0;
    for (auto at = text.find("waveforms: could not open the library: "); at != std::string::npos;
         at = text.find("waveforms: could not open the library: ", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u) << text;
    EXPECT_NE(text.find("kestruneplayer::analysis"), std::string::npos) << text;
}

// The library opens but its tempo maps cannot be read (here their table is
// gone for a while): the answer says so instead of "none", and still
// carries the waveform; once they can be read again, the map comes.
TEST(WaveformLoader, ATempoMapThatCannotBeReadIsToldFromNone) {
    ks_test::TempDir dir("ks-waves");
    const fs::path file = dir / "library.db";
    const Waveform wave{150.0, {{1, 2, 3}}};
    const TempoMap map = *TempoMap::create({0.1, 0.6, 1.1, 1.5}, -1);
    Library lib = open_library(file);
    fill(lib, wave, map);
    lib.execute("ALTER TABLE tempo_maps RENAME TO tempo_maps_away").value();
    Rig rig(file);
    rig.loader->request(1);
    WaveformLoaded got = rig.next();
    EXPECT_EQ(got.waveform, wave);
    EXPECT_FALSE(got.tempo_map);
    EXPECT_FALSE(got.map_read);

    lib.execute("ALTER TABLE tempo_maps_away RENAME TO tempo_maps").value();
    rig.loader->request(1);
    got = rig.next();
    EXPECT_EQ(got.tempo_map, map);
    EXPECT_TRUE(got.map_read);
}

}  // namespace
