#pragma once
// The rack's loader: at most two "ks-rack-load" threads that decode the
// files the rack asks for (drum samples, loops, a sound's wavetables and
// sample, sound files) and list the loop library, one job after the other
// in the order asked. Each job's result goes on one channel that the rack's
// frame update takes without waiting; the window is woken after each.
//
// A job may find it is no longer wanted (a newer request for its slot came)
// and give no result. Destroying the loader drops the jobs not started and
// waits a short while for those in hand; a decode still running then is
// left to end on its own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/sounds/browser.hpp"
#include "core/channel.hpp"
#include "engine/machines/commands.hpp"
#include "formats/sounds/sound_file.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer::machines {

inline constexpr std::size_t LOAD_WORKERS = 2;

// A drum channel's sample (kind 0) or a loop slot's file (kind 1), decoded.
struct LoadResult {
    std::uint8_t kind = 0;
    std::size_t index = 0;
    std::filesystem::path path;
    std::uint64_t generation = 0;
    std::expected<ks_engine::machines::SharedSample, std::string> sample;
};

// One of a note machine's files: slot 0 wavetable A, 1 wavetable B, 2 the
// sample (with its overview of 160 peaks).
struct SoundAssetResult {
    std::size_t machine = 0;  // 0 bass, 1 synth
    std::size_t slot = 0;
    std::string path;
    std::uint64_t generation = 0;
    std::expected<ks_engine::machines::SharedWavetable, std::string> table;
    std::expected<ks_engine::machines::SharedSample, std::string> sample;
    std::vector<float> overview;
};

// The loop library's files, listed.
struct LibraryListing {
    std::uint64_t generation = 0;
    std::vector<std::filesystem::path> files;
};

// A sound file read for a note machine.
struct SoundFileRead {
    std::size_t machine = 0;
    std::expected<ks_formats::sounds::SoundFile, ks_formats::sounds::SoundLoadError> file;
};

// The sounds folder's files, listed for the sounds browser.
struct SoundFilesListing {
    std::uint64_t generation = 0;
    std::vector<sounds::SoundFileEntry> entries;
};

// The demo's loops cut from a track: for each, its slot, file and length.
struct DemoLoop {
    std::size_t slot = 0;
    std::filesystem::path file;
    double beats = 0.0;
};
struct DemoLoopsCut {
    std::vector<DemoLoop> loops;
};

// A sound file written for machine `m` under `meta`'s name and category.
struct SoundSaved {
    ks_core::settings::NoteMachineKey m{};
    ks_core::settings::SoundMeta meta;
    sounds::SaveOutcome outcome;
};

using LoaderResult = std::variant<LoadResult, SoundAssetResult, LibraryListing, SoundFileRead,
                                  DemoLoopsCut, SoundFilesListing, SoundSaved>;

class RackLoader {
  public:
    using Job = std::move_only_function<std::optional<LoaderResult>()>;

    explicit RackLoader(std::function<void()> repaint = {}, std::size_t workers = LOAD_WORKERS);
    RackLoader(const RackLoader&) = delete;
    RackLoader& operator=(const RackLoader&) = delete;
    ~RackLoader();

    // Queues the job for the next free worker (a worker is started while
    // fewer than the limit run). False when no thread could be started and
    // none runs: the job is dropped.
    bool run(Job job);

    // Every result waiting, in the order the jobs finished; never waits.
    std::vector<LoaderResult> take_results();

    // Jobs queued or in hand.
    std::size_t pending() const;
    // Threads started.
    std::size_t threads() const;

  private:
    struct Shared;
    static void work(const std::shared_ptr<Shared>& shared);

    std::size_t limit_;
    std::size_t started_ = 0;  // under the shared mutex
    // What the threads share with the loader; a thread left running at the
    // end keeps it alive.
    std::shared_ptr<Shared> shared_;
    ks_core::Receiver<LoaderResult> results_;
    ks_platform::threads::ThreadSet threads_;  // last: closed first
};

}  // namespace kestruneplayer::machines
