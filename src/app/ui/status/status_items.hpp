#pragma once
// The status items at the end of the main bar: what runs in the background
// and the state of the output. The items are made from a snapshot of the
// application (StatusInputs) by a pure function, then drawn; a click on an
// item becomes a request that the frame applies after drawing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::status {

// What the items show. A field is empty when its subsystem is absent or
// idle.
struct ExportProgress {
    std::string name;
    std::uint64_t done = 0;
    std::uint64_t planned = 0;
    bool operator==(const ExportProgress&) const = default;
};

struct StemJob {
    std::string title;
    std::optional<float> fraction;  // known progress 0..1
    std::size_t waiting = 0;        // jobs queued after it
    // It waits to start itself (for the tools, or for the pump), none runs.
    bool queued = false;
    bool operator==(const StemJob&) const = default;
};

struct StatusInputs {
    // The library is still being opened.
    bool library_loading = false;
    std::size_t tags_left = 0;
    // Tracks whose tag writes wait for the player to let go of their files.
    std::size_t tag_writes_waiting = 0;
    std::optional<ExportProgress> export_job;
    std::optional<std::string> radio_text;
    std::size_t analysis_left = 0;
    std::optional<StemJob> stem_job;
    std::optional<std::size_t> stem_install_step;  // counted from 0
    std::optional<std::uint16_t> remote_port;
    std::string output_name;
    std::uint32_t latency_us = 0;
    std::vector<std::string> midi_ports;  // display names; empty: no item
    std::uint32_t dropouts = 0;
    bool operator==(const StatusInputs&) const = default;
};

enum class Tone : std::uint8_t { Dim, Accent };

// What a click on an item asks for.
enum class ItemAction : std::uint8_t {
    None,
    CancelExport,     // the "×" after the export item
    OpenSettingsPage,  // `page` of the settings window
    StemJobs,   // click: the Stems window; right-click: the menu that stops the jobs
    StemTools,  // click: the Stems window
    Midi,  // click: settings page 1; right-click: the rescan menu
};

struct StatusItem {
    std::string text;
    Tone tone = Tone::Dim;
    std::string hover;
    ItemAction action = ItemAction::None;
    int page = 0;
    bool separator_before = false;
    bool separator_after = false;
    // The stem jobs queued after the running one.
    std::size_t waiting = 0;
};

// The settings window's pages the items open.
inline constexpr int PAGE_MIDI = 1;
inline constexpr int PAGE_REMOTE = 9;
inline constexpr int PAGE_RADIO = 10;
inline constexpr int STEM_INSTALL_STEPS = 8;

// Whole percent of an export, halves away from zero, at most 100.
int export_percent(std::uint64_t done, std::uint64_t planned);
// "Opening the audio output…" until the output has a name; the latency in
// milliseconds with one decimal once measured.
std::string output_text(const std::string& name, std::uint32_t latency_us);

// The items to show, in drawing order.
std::vector<StatusItem> status_items(const StatusInputs& in);

// status_items() of the last inputs, kept between frames: the items are
// made again only when the inputs or the active language change.
class StatusItemsCache {
  public:
    const std::vector<StatusItem>& items(StatusInputs in);

  private:
    std::optional<StatusInputs> inputs_;
    const void* language_ = nullptr;
    std::vector<StatusItem> items_;
};

// What the items asked for this frame.
struct StatusRequests {
    bool cancel_export = false;
    std::optional<int> settings_page;
    // Stop the running stem job; with `stop_waiting_stem_jobs` the queued
    // ones too.
    bool stop_stem_job = false;
    bool stop_waiting_stem_jobs = false;
    bool open_stems_window = false;
    bool rescan_midi = false;
};

// Draws the items left to right in `ui` and collects the clicks.
StatusRequests show_status_items(ks_platform::gui::Ui& ui, const std::vector<StatusItem>& items);

}  // namespace kestruneplayer::ui::status
