#pragma once
// Saving the player's loop as a WAV file: the track's own file is decoded
// again over the loop's span (no effect, rate or gain of the player) and
// written as 24-bit stereo PCM at the file's own rate, with a descriptive
// name, by one short-lived thread per export.
//
// The file is written as "<name>.wav.tmp", created exclusively (a name
// another export holds, or a file that exists, moves on to "<name> (2)",
// "<name> (3)" and so on), in blocks, and put in place only once complete
// and flushed; a failed or cancelled export leaves nothing. An existing file
// is never overwritten, but the one the user chose in the save dialog,
// which the complete new file replaces by rename; a loop whose data would
// pass the 4 GiB limit of a WAV file is refused.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/player/player_context.hpp"

namespace kestruneplayer {

// `text` made usable as a file name: reserved and control characters become
// "_", white space at both ends and dots at the end go. May be empty.
std::string safe_file_name(std::string_view text);

// Why an export failed, as the user reads it.
struct LoopExportError {
    std::string text;
    const std::string& display() const { return text; }
};

// The most frames a WAV file of 24-bit stereo can hold.
inline constexpr std::uint64_t MAX_WAV_FRAMES = (0xFFFFFFFFull - 60) / 6;

// How the written file is named: "<name>.wav" or the first free
// "<name> (k).wav"; or exactly "<name>.wav", a file of that name replaced
// (the user chose it in a save dialog).
enum class LoopFileName : std::uint8_t { FirstFree, Exactly };

// Decodes `start` to `end` (seconds) of `track` and writes it into `folder`
// (created when missing) under the name `naming` gives. A loop past the end
// of the track gives the audio up to the end. Blocking; stops early, leaving
// nothing, once `stop` is requested.
std::expected<std::filesystem::path, LoopExportError> export_loop(
    const std::filesystem::path& track, double start, double end,
    const std::filesystem::path& folder, std::string_view name, std::stop_token stop = {},
    LoopFileName naming = LoopFileName::FirstFree);

}  // namespace kestruneplayer

namespace kestruneplayer::playback {

// One export: what to cut and where to put it (the name before it is made
// safe).
struct LoopExportJob {
    std::filesystem::path track;
    double start = 0.0;
    double end = 0.0;
    std::filesystem::path folder;
    std::string name;
    // The file the user chose: "<name>.wav" exactly, replaced when it exists.
    bool exact = false;
};

// The save dialog's completion: the chosen file's folder (the default
// folder without one) and its name without its extension (the job's name
// without one) go into the job, which then writes exactly that file. Nothing
// for a cancelled dialog (no path).
std::optional<LoopExportJob> chosen_loop_file(LoopExportJob job, const std::vector<std::filesystem::path>& chosen);
// Whether `folder` is to join the loop library's folders: not the Loops
// folder, and not one of them already (compared as paths).
bool joins_loop_folders(const std::filesystem::path& folder, const std::filesystem::path& loops,
                        std::span<const std::string> folders);

// The written file, or the error's text.
using LoopExportResult = std::expected<std::filesystem::path, std::string>;
using LoopExportSink = std::function<void(LoopExportResult)>;

// The descriptive name of a loop of `track`: "Artist - Title [128.00 BPM 8A]
// 4 beats @ 01m05.250s". The length is in beats for a beat loop that still
// spans its beats, in milliseconds for a time loop of its size, else in
// seconds; the tempo and key only for an analysed track (the loop's own
// tempo on a tempo map).
std::string loop_export_name(const ks_library::Track& track, LoopSpan loop,
                             std::optional<LoopKind> kind, double size,
                             const std::optional<TrackGrid>& grid,
                             ks_core::settings::KeyNotation notation);

// The export of the player's loop (the running one, else the remembered
// one) into `folder`: none after the notice "Set a loop first, then export
// it." when there is no loop, and none without a current track.
std::optional<LoopExportJob> loop_export_job(PlayerContext& player,
                                             const std::filesystem::path& folder);

// The name a save dialog proposes for the job: the safe name and ".wav".
std::string proposed_file_name(const LoopExportJob& job);

// The export as its thread runs it: cuts and writes, hands the result to
// `sink`, then asks for a repaint.
void run_loop_export(const LoopExportJob& job, const LoopExportSink& sink,
                     const std::function<void()>& repaint, std::stop_token stop = {});

// The notice of a result: "Loop saved: {name}" with the file, or the error
// notice "Could not export the loop: {error}".
struct LoopExportNotice {
    PlayerNotice notice;
    std::optional<std::filesystem::path> path;
};
LoopExportNotice loop_export_notice(const LoopExportResult& result);

// The running exports, one thread each; several may run at once. Destroying
// it cancels those still running (their unfinished files go) and waits for
// them.
class LoopExports {
  public:
    LoopExports() = default;
    LoopExports(const LoopExports&) = delete;
    LoopExports& operator=(const LoopExports&) = delete;
    ~LoopExports();

    // Starts the export on a thread of its own; when no thread can be
    // started the sink gets the failure at once.
    void spawn(LoopExportJob job, LoopExportSink sink, std::function<void()> repaint);
    // Exports not finished yet.
    std::size_t running() const;

  private:
    struct Running {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::vector<Running> threads_;
};

// The export action of the loop strip's SAVE: the loop goes into `folder`
// (the Loops library) under its descriptive name.
void export_loop(PlayerContext& player, LoopExports& exports, const std::filesystem::path& folder,
                 LoopExportSink sink, std::function<void()> repaint);

}  // namespace kestruneplayer::playback
