#pragma once
// What the playlist side uses of the rest of the application, each behind a
// small interface so that the playlist logic runs (and is tested) without a
// window and without the application object: the engine, the notice list,
// the clocks, the persistence writer, and the subsystems the playlist
// actions reach into (radio, the player's loops and cue, tagging, the DJ
// decks, the shell's windows...). The application object implements them.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/jobs.hpp"
#include "library/db/track.hpp"

namespace ks_engine {
class EngineHandle;
}
namespace ks_engine::engine {
struct EngineCommand;
}
namespace ks_core::analysis {
class TempoMap;
}

namespace kestruneplayer::playback {

// Where commands for the engine's player go.
class EnginePort {
  public:
    virtual ~EnginePort() = default;
    virtual void send(ks_engine::engine::EngineCommand command) = 0;
};

// The running engine's handle as an EnginePort.
class EngineHandlePort final : public EnginePort {
  public:
    explicit EngineHandlePort(ks_engine::EngineHandle& handle) : handle_(handle) {}
    void send(ks_engine::engine::EngineCommand command) override;

  private:
    ks_engine::EngineHandle& handle_;
};

// A notice for the user: plain, or with the error flag; `detail` is its
// second part (the written path of an export).
struct Notice {
    std::string text;
    std::optional<std::string> detail;
    bool error = false;
    bool operator==(const Notice&) const = default;
};

class NoticeSink {
  public:
    virtual ~NoticeSink() = default;
    virtual void push(Notice notice) = 0;

    void plain(std::string text) { push({std::move(text), std::nullopt, false}); }
    void error(std::string text) { push({std::move(text), std::nullopt, true}); }
};

// The notices pushed so far, in order.
class NoticeList final : public NoticeSink {
  public:
    void push(Notice notice) override { notices.push_back(std::move(notice)); }
    std::vector<Notice> notices;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Nanoseconds since 1970-01-01 00:00 UTC (negative before).
    virtual std::int64_t wall_nanos() = 0;
};

class SystemClock final : public Clock {
  public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    std::int64_t wall_nanos() override;
};

// What the library's persistence writer is sent: a playlist's rows to store
// and application-state values.
class RowStore {
  public:
    virtual ~RowStore() = default;
    // The tab's rows; `done_notes` names the import notes whose tracks they
    // now hold (removed with the rows, see library/db/import_notes.hpp).
    virtual void store_rows(std::int64_t playlist_id, std::vector<ks_library::EntryData> rows,
                            std::vector<std::string> done_notes) = 0;
    virtual void store_value(std::string key, std::string value) = 0;
};

// A request to write one edited tag field into a track's file.
struct TagFieldJob {
    std::filesystem::path path;
    std::string text;
    std::int64_t track_id = 0;
    ks_library::meta::TagField field = ks_library::meta::TagField::Title;
    bool operator==(const TagFieldJob&) const = default;
};

// The other subsystems, as far as the playlist side calls them. No hook has a
// body here: whoever stands in for the application fills every one, so a
// hook left unfilled stops the build.
class Neighbours {
  public:
    virtual ~Neighbours() = default;

    // Radio: listening to a station, and stopping it.
    virtual bool listening_to_radio() const = 0;
    virtual void stop_radio() = 0;

    // Stems: the stem set loaded with the player's previous track, and the stem tools.
    virtual void drop_player_stems() = 0;
    virtual void refresh_stem_tools() = 0;
    virtual void open_stems_window() = 0;
    virtual void queue_stem_jobs(const std::vector<std::int64_t>& tracks) = 0;
    // Audio-to-MIDI jobs for the stems the tracks already have.
    virtual void convert_stems_to_midi(const std::vector<std::int64_t>& tracks) = 0;
    virtual void play_current_stems() = 0;

    // The player's cue point, loops and headphone preview. The player is
    // given another track than the one it had.
    virtual void forget_cue_point() = 0;
    virtual void beat_loop(double beats) = 0;
    virtual void time_loop(double milliseconds) = 0;
    virtual void toggle_loop() = 0;
    virtual void resize_loop(double factor) = 0;
    // The loop-in point becomes the playhead snapped to the beat.
    virtual void loop_in() = 0;
    virtual void loop_out() = 0;
    virtual void export_loop() = 0;
    // The loop to re-engage after a move.
    virtual void remember_loop(double start, double end) = 0;
    virtual void cue_on_headphones(std::int64_t track) = 0;
    // The tempo map the player holds for this track, if any.
    virtual const ks_core::analysis::TempoMap* player_tempo_map(std::int64_t track) const = 0;

    // The background jobs that add outside files to the library: batches of
    // pasted files or of one playlist file's import (which then reports as
    // one). The UI thread never adds files itself.
    virtual void add_files(std::vector<jobs::AddFilesJob> batches) = 0;

    // Analysis, tag reading and tagging.
    virtual void tap_tempo() = 0;
    virtual void analyse(const std::vector<std::int64_t>& tracks) = 0;
    virtual void read_tags(
        const std::vector<std::pair<std::int64_t, std::filesystem::path>>& tracks) = 0;
    // The person asks for an unreadable track's file again: its tags are
    // read anew, also when the read journal left the file out.
    virtual void read_again(std::int64_t track, const std::filesystem::path& path) = 0;
    virtual void set_rating(const std::vector<std::int64_t>& tracks,
                            std::optional<std::uint8_t> stars) = 0;
    virtual void set_intensity(const std::vector<std::int64_t>& tracks,
                               std::optional<std::int8_t> level) = 0;
    virtual void queue_tag_write(std::int64_t track, bool forced) = 0;
    virtual void write_tag_field(TagFieldJob job) = 0;

    // The shell: windows, the file manager, the clipboard.
    virtual void open_settings() = 0;
    virtual void show_help() = 0;
    virtual void reveal_in_file_manager(const std::filesystem::path& path) = 0;
    virtual void set_clipboard(const std::string& text) = 0;

    // DJ decks.
    virtual bool dj_mode() const = 0;
    virtual std::optional<std::size_t> first_free_deck() = 0;
    virtual void load_into_deck(std::size_t deck, std::int64_t track) = 0;
    virtual std::array<std::optional<std::int64_t>, 4> deck_tracks() const = 0;
    virtual void set_deck_gain(std::size_t deck, float factor) = 0;

    // Sharing with listeners, MIDI parts.
    virtual void share_file(const std::filesystem::path& path, bool share) = 0;
    virtual void choose_midi_file(std::int64_t track) = 0;
};

}  // namespace kestruneplayer::playback
