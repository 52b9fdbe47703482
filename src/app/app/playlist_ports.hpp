#pragma once
// What the playlist side reaches of the application object: the engine
// handle, the notice list, the persistence writer and the clock, each as the
// small interface the playlist model calls. They read App's parts at the
// moment of each call, so a part replaced during start-up (the persistence
// writer, the engine) is the one used.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/playback/services.hpp"

namespace kestruneplayer {

struct App;

namespace app {

// Commands go to the running engine; without one they are dropped.
class AppEnginePort final : public playback::EnginePort {
  public:
    explicit AppEnginePort(App& app) : app_(app) {}
    void send(ks_engine::engine::EngineCommand command) override;

  private:
    App& app_;
};

// Notices become toasts; a notice's second part is the file it is about.
class AppNotices final : public playback::NoticeSink {
  public:
    explicit AppNotices(App& app) : app_(app) {}
    void push(playback::Notice notice) override;

  private:
    App& app_;
};

// Rows and session values go to the library's persistence writer.
class AppRowStore final : public playback::RowStore {
  public:
    explicit AppRowStore(App& app) : app_(app) {}
    void store_rows(std::int64_t playlist_id, std::vector<ks_library::EntryData> rows,
                    std::vector<std::string> done_notes) override;
    void store_value(std::string key, std::string value) override;

  private:
    App& app_;
};

// The application's clock (App::clock, which tests replace).
class AppClock final : public playback::Clock {
  public:
    explicit AppClock(App& app) : app_(app) {}
    std::chrono::steady_clock::time_point now() override;
    std::int64_t wall_nanos() override;

  private:
    App& app_;
};

// The other subsystems as the playlist side reaches them: the radio
// listener, the player's cue point, loops and headphone cue, the shortcuts
// list, the settings, the system clipboard, the file manager, the tap
// tempo, the metadata loader, the analysis queue, the tag writer, the
// stems, the DJ decks, the chat's shares and the MIDI parts.
class AppNeighbours final : public playback::Neighbours {
  public:
    explicit AppNeighbours(App& app) : app_(app) {}
    // The station listened to, through the radio's listener.
    bool listening_to_radio() const override;
    void stop_radio() override;
    // Another track is loaded: the own cue point stays with the track it
    // was set on (the player uses it only while that track is current, and
    // a cue set on another track replaces it).
    void forget_cue_point() override;
    void show_help() override;
    // The settings' Updates page, until the settings window holds it with
    // its other pages.
    void open_settings() override;
    // Through the window's clipboard; nothing while no window draws.
    void set_clipboard(const std::string& text) override;
    void reveal_in_file_manager(const std::filesystem::path& path) override;
    // Through the player: the track from its start on the monitor output,
    // or the notice that asks for one.
    void cue_on_headphones(std::int64_t track) override;
    // The player's loops (keys and mapped controls).
    void beat_loop(double beats) override;
    void time_loop(double milliseconds) override;
    void toggle_loop() override;
    void resize_loop(double factor) override;
    void loop_in() override;
    void loop_out() override;
    void remember_loop(double start, double end) override;
    // Into the Loops library.
    void export_loop() override;
    // The map the player holds for the track, if it is that track's.
    const ks_core::analysis::TempoMap* player_tempo_map(std::int64_t track) const override;
    // One tap of the tap tempo (the key T).
    void tap_tempo() override;
    // The stems: the player's set dropped for another track, the tools'
    // state read again, the rows' tracks queued for separation.
    void drop_player_stems() override;
    void refresh_stem_tools() override;
    void open_stems_window() override;
    void queue_stem_jobs(const std::vector<std::int64_t>& tracks) override;
    void convert_stems_to_midi(const std::vector<std::int64_t>& tracks) override;
    void play_current_stems() override;
    // Tracks added while the program runs: their tags go to "ks-meta", and
    // the loaded ones to the analysis queue.
    void read_again(std::int64_t track, const std::filesystem::path& path) override;
    void read_tags(
        const std::vector<std::pair<std::int64_t, std::filesystem::path>>& tracks) override;
    void analyse(const std::vector<std::int64_t>& tracks) override;
    // Through the tag writer.
    void set_rating(const std::vector<std::int64_t>& tracks, std::optional<std::uint8_t> stars) override;
    void set_intensity(const std::vector<std::int64_t>& tracks, std::optional<std::int8_t> level) override;
    void queue_tag_write(std::int64_t track, bool forced) override;
    // Through the background jobs ("ks-register").
    void add_files(std::vector<jobs::AddFilesJob> batches) override;
    void write_tag_field(playback::TagFieldJob job) override;
    // The DJ decks, through the DJ actions.
    bool dj_mode() const override;
    std::optional<std::size_t> first_free_deck() override;
    void load_into_deck(std::size_t deck, std::int64_t track) override;
    std::array<std::optional<std::int64_t>, 4> deck_tracks() const override;
    void set_deck_gain(std::size_t deck, float factor) override;
    // Among the station's chat shares, or out of them.
    void share_file(const std::filesystem::path& path, bool share) override;
    // The file dialog of the row menu's "Add a MIDI file…".
    void choose_midi_file(std::int64_t track) override;

  private:
    App& app_;
};

// The adapters together, one set per application object.
struct PlaylistPorts {
    explicit PlaylistPorts(App& app)
        : engine(app), notices(app), rows(app), clock(app), neighbours(app) {}
    AppEnginePort engine;
    AppNotices notices;
    AppRowStore rows;
    AppClock clock;
    AppNeighbours neighbours;
};

// Builds the playlist model over the application's library, tracks and
// settings and the ports above (the library must be open). Its tabs are
// loaded by the caller.
void make_playlists(App& app);

}  // namespace app
}  // namespace kestruneplayer
