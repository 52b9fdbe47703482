#pragma once
// The playlist toolbar: the one-line strip under the tab row that belongs
// to the active tab. From the left, a summary of the tab (tracks, time, the
// selected part), the tab's three play-mode switches, and, against the
// right edge, the buttons that add files, a folder or a playlist file,
// export the tab and bring the playing track into view. The strip's width
// decides how much of that is shown. Drawing only records what was
// clicked; show_toolbar carries it out once everything is drawn.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/playback/playlists.hpp"
#include "app/tabs/tab.hpp"
#include "app/ui/playlist/table_state.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "library/db/track.hpp"
#include "core/settings/records/midi_target.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::playlist {

// The counts of `tab` (SummaryCounts): a track the map does not hold, or
// without a duration, counts as 0 seconds; selected label rows are not
// counted.
SummaryCounts summary_counts(const tabs::PlaylistTab& tab, const ks_library::TrackMap& tracks);

// The same counts, taken again only when the tab's rows (`stamp`), the
// track map's revision or the selection differ from those `kept` holds them
// for; `kept` then holds the new ones.
const SummaryCounts& kept_summary_counts(std::optional<KeptSummary>& kept, const RowsStamp& stamp,
                                         const tabs::PlaylistTab& tab,
                                         const ks_library::TrackMap& tracks);

// Whole seconds rounded (halves away from zero) from a sum of durations:
// below 0 and NaN give 0, past the largest count the largest count.
std::uint64_t whole_seconds(double seconds);

struct SummaryTexts {
    std::string plain;  // "12 tracks · 47:03", or "No tracks yet"
    std::string full;   // the selected part in front of the plain one, from 2 picked
    std::string brief;  // "12 · 47:03" in every language, or the plain one
};
SummaryTexts summary_texts(const SummaryCounts& counts);

enum class SummaryForm : std::uint8_t { Full, Brief, None };

// What the strip's width leaves room for this frame.
struct ToolbarFit {
    SummaryForm summary = SummaryForm::Full;
    bool compact = false;     // the add buttons folded into "Add"
    bool show_reveal = true;  // the "◎" button
    bool operator==(const ToolbarFit&) const = default;
};

// The widths the fit rule compares with the strip's.
struct ToolbarWidths {
    float full_summary = 0.0f;
    float brief_summary = 0.0f;
    float switches = 0.0f;
    float wide_buttons = 0.0f;
    float compact_buttons = 0.0f;
};

// The widths from the texts' measures: `chip_text` measures a switch or
// button text as its chip shows it (in whole points), `summary_text` a
// summary as its label shows it. The texts are the translated ones.
struct ToolbarLabels {
    std::string stop_after, repeat, random, add_files, add_folder, import, export_, reveal, add;
};
ToolbarLabels toolbar_labels();
// Each label's width in the chips' font, unrounded.
struct LabelWidths {
    float stop_after, repeat, random, add_files, add_folder, import, export_, reveal, add;
};

// The chips' tooltips, in this order.
enum class ToolbarTip : std::uint8_t {
    StopAfter, Repeat, Random, Export, Add, Import, AddFolder, AddFiles, Reveal, Count
};
using ToolbarTips = std::array<std::string, static_cast<std::size_t>(ToolbarTip::Count)>;
ToolbarTips toolbar_tips();

// Every text of the toolbar for its counts, in the active language.
struct ToolbarTexts {
    SummaryTexts summary;
    ToolbarLabels labels;
    ToolbarTips tips;
    const std::string& tip(ToolbarTip which) const { return tips[static_cast<std::size_t>(which)]; }
};

// The texts of the last counts, kept between frames: made again only when
// the counts or the active language change.
class ToolbarTextsCache {
  public:
    const ToolbarTexts& texts(const SummaryCounts& counts);
    // The texts as last made, and how many times they have been made.
    const ToolbarTexts& kept() const { return texts_; }
    std::uint64_t generation() const { return generation_; }

  private:
    std::optional<SummaryCounts> counts_;
    const void* language_ = nullptr;
    ToolbarTexts texts_;
    std::uint64_t generation_ = 0;
};
ToolbarWidths toolbar_widths(const ToolbarLabels& labels, const SummaryTexts& texts,
                             const std::function<float(std::string_view)>& chip_text,
                             const std::function<float(std::string_view)>& summary_text);

// The first of the four layouts that fits `width` (a strip exactly as wide
// as a layout needs takes it).
ToolbarFit choose_fit(float width, const ToolbarWidths& widths);

// The deferred action of a frame.
enum class ToolbarAction : std::uint8_t {
    AddFiles,
    AddFolder,
    OpenPlaylistAsNewTab,
    ImportPlaylistIntoTab,
    ExportWithMusic,
    ExportTabAsNml,
    ExportAllTabsAsNml,
    ShowPlaying,
};

// The import entries of the "Import" and "Add" menus: into this tab, as a
// new tab, and a note on the kinds of file read. A click records its action.
void import_menu_items(std::optional<ToolbarAction>& action);

// What the toolbar's row reads of the application for one frame.
struct ToolbarInputs {
    SummaryCounts counts;
    ks_core::settings::PlayModes modes;
    bool playing = false;  // a row plays ("◎" is clickable)
};

// What a frame's row recorded: the switch and the action clicked (a later
// click replaces an earlier one), and the fit it drew.
struct ToolbarOutcome {
    std::optional<playback::PlaySwitch> switch_clicked;
    std::optional<ToolbarAction> action;
    ToolbarFit fit;
    // The MIDI-learnable controls drawn, in the order drawn: the three
    // switches, then "◎" when it is drawn.
    std::vector<std::pair<ks_platform::gui::Response, ks_core::settings::MidiTargetKind>> learnable;
};

// Draws the row (summary and switches, then the button group with its
// menus) over `strip`, clipped to it.
ToolbarOutcome toolbar_row(ks_platform::gui::Ui& ui, ks_platform::gui::Rect strip,
                           const ToolbarInputs& in);

// The whole toolbar for one frame into the area the ui stands for: the
// background and its top line, the row for the active tab, then the
// switch toggled and the action carried out; each learnable control gets
// its MIDI learn menu and marker.
void show_toolbar(App& app, ks_platform::gui::Ui& ui);

// Carries out `action` for the active tab.
void carry_out(App& app, ToolbarAction action);

// The handlers of the "Add music files" and "Add a folder of music"
// dialogs: the files go to the end of the tab active when the answer comes
// (as files dropped there), the folder's music is found by a scan and added
// to that tab; nothing plays. Without an active tab the answer is dropped.
void add_files_done(App& app, file_dialogs::DialogPaths chosen);
void add_folder_done(App& app, file_dialogs::DialogPaths chosen);

}  // namespace kestruneplayer::ui::playlist
