/*
 * Draws the row with the playlist's summary, the three play switches and the file buttons, and
 * carries out what was clicked. show_toolbar takes the counts from a kept summary and hands them
 * to toolbar_row, which turns them into texts, measures these and lets choose_fit decide which
 * parts fit the strip. Counts, texts and widths are each kept until what they were made from
 * changes, so an unchanged frame makes none of them again. toolbar_row only reports clicks;
 * show_toolbar applies them after drawing, and carry_out starts the dialogs, whose results come
 * back through add_files_done and add_folder_done.
 */
#include "app/ui/playlist/toolbar.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/drops/outside.hpp"
#include "app/i18n/i18n.hpp"
#include "app/drops/scan_worker.hpp"
#include "app/playback/texts.hpp"
#include "app/playlist_files/dialogs.hpp"
#include "app/playlist_files/export_with_music.hpp"
#include "app/shell/utilities.hpp"
#include "app/ui/field_helpers.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/playlist/measure_key.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/popup_walk.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;
using ks_core::text::tr;
using playback::PlaySwitch;

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::ui::playlist">();
}

constexpr gui::FontId CHIP_FONT{gui::SEMIBOLD, 11.5f};
constexpr float CHIP_HEIGHT = 24.0f;
// toolbar_widths adds this, MARKER and SPACING up by hand, so they have to agree with the width
// that toggle_chip_width gives a chip.
constexpr float CHIP_MARGIN = 18.0f;  // a chip's width beyond its text
constexpr float MARKER = 14.0f;       // the room of a drop-down marker
constexpr float SPACING = 4.0f;       // between the row's items
constexpr float AFTER_SUMMARY = 10.0f;
constexpr float BEFORE_REVEAL = 6.0f;
constexpr float WELL_OVERHANG = 8.0f;  // the background beyond the strip on each side

// The texts are views into the kept toolbar texts, so a spec must not outlive the frame it was
// made in.
struct SwitchSpec {
    PlaySwitch which;
    std::string_view label;
    float label_width;
    std::string_view tooltip;
    bool on;
};

// Whether the pointer is over `r` or a point from it: only then can the
// area there be hovered and show its tooltip.
bool pointer_near(gui::Rect r) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    // ImGui marks an absent mouse with an invalid position, which has to be ruled out before the
    // comparisons.
    return ImGui::IsMousePosValid(&p) && p.x >= r.min.x - 1.0f && p.x <= r.max.x + 1.0f &&
           p.y >= r.min.y - 1.0f && p.y <= r.max.y + 1.0f;
}

// A chip placed at the row's next place, `label_width` being its label's
// width in the chips' font; its response. The tooltip goes with it only
// where it can show.
gui::Response chip(gui::Ui& ui, gui::Row& row, std::string_view label, float label_width, bool on,
                   bool enabled, bool arrow, std::string_view tooltip) {
    const gui::Rect at = row.place({toggle_chip_width(label_width, arrow), CHIP_HEIGHT});
    return toggle_chip(ui, label, on, enabled, arrow,
                       pointer_near(at) ? std::optional(tooltip) : std::nullopt, label_width);
}

// A button's drop-down menu. A menu that is not open and that the pointer
// does not touch the button of leaves drop_down_menu nothing to do.
template <typename F>
void button_menu(gui::Ui& ui, const gui::Response& button, const char* name, F&& items) {
    const gui::Id menu = ui.make_id(name);
    // Skips the call in the usual frame. An open menu must still get it when the pointer has moved
    // off the button, or its entries would no longer be drawn and it would close.
    if (!button.contains_pointer() && !ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None) && !gui::walking_popups())
        return;
    drop_down_menu(ui, button, menu, false, std::forward<F>(items));
}

// A plain menu entry; true when clicked.
bool menu_entry(std::string_view label) {
    const std::string text(label);
    const bool clicked = ImGui::MenuItem(text.c_str());
    describe_last_item(gui::Context::current(), gui::WidgetKind::Button, label);
    return clicked;
}

// The action is written only by a clicked entry and otherwise left as it was, so several menus can
// share one variable in a frame.
void export_menu(std::optional<ToolbarAction>& action) {
    if (menu_entry(tr("Export this tab with its music…"))) action = ToolbarAction::ExportWithMusic;
    if (menu_entry(tr("Export this tab for Traktor (.nml)…")))
        action = ToolbarAction::ExportTabAsNml;
    if (menu_entry(tr("Export all tabs for Traktor (.nml)…")))
        action = ToolbarAction::ExportAllTabsAsNml;
}

void add_menu(std::optional<ToolbarAction>& action) {
    if (menu_entry(tr("Add files…"))) action = ToolbarAction::AddFiles;
    if (menu_entry(tr("Add folder…"))) action = ToolbarAction::AddFolder;
    ImGui::Separator();
    import_menu_items(action);
}

// The button group against the strip's right edge, right to left.
void toolbar_buttons(gui::Ui& ui, gui::Rect area, const ToolbarTexts& texts,
                     const LabelWidths& widths, const ToolbarFit& fit, bool playing,
                     std::optional<ToolbarAction>& action, ToolbarOutcome& out) {
    const ToolbarLabels& labels = texts.labels;
    // The group fills from the right, so the code's order is the reverse of what is read on
    // screen: Export comes first here and stands at the far right. A new button has to be added at
    // its mirrored place, and its width in toolbar_widths.
    gui::Row group(ui, gui::Row::Direction::RightToLeft, area, SPACING);
    const gui::Response exp = chip(ui, group, labels.export_, widths.export_, false, true, true,
                                   texts.tip(ToolbarTip::Export));
    button_menu(ui, exp, "playlist-export-menu", [&] { export_menu(action); });
    // In the compact form one Add menu replaces three chips. It offers the same actions, its last
    // entries coming from the same import_menu_items that the Import chip's menu uses.
    if (fit.compact) {
        const gui::Response add = chip(ui, group, labels.add, widths.add, false, true, true,
                                       texts.tip(ToolbarTip::Add));
        button_menu(ui, add, "playlist-add-menu", [&] { add_menu(action); });
    } else {
        const gui::Response imp = chip(ui, group, labels.import, widths.import, false, true, true,
                                       texts.tip(ToolbarTip::Import));
        button_menu(ui, imp, "playlist-import-menu", [&] { import_menu_items(action); });
        if (chip(ui, group, labels.add_folder, widths.add_folder, false, true, false,
                 texts.tip(ToolbarTip::AddFolder))
                .clicked)
            action = ToolbarAction::AddFolder;
        if (chip(ui, group, labels.add_files, widths.add_files, false, true, false,
                 texts.tip(ToolbarTip::AddFiles))
                .clicked)
            action = ToolbarAction::AddFiles;
    }
    if (fit.show_reveal) {
        group.add_space(BEFORE_REVEAL);
        // Disabled while nothing plays, but still drawn and still listed as learnable, so its MIDI
        // target can be assigned at any time the chip is shown.
        const gui::Response reveal = chip(ui, group, labels.reveal, widths.reveal, false, playing,
                                          false, texts.tip(ToolbarTip::Reveal));
        if (reveal.clicked) action = ToolbarAction::ShowPlaying;
        out.learnable.emplace_back(reveal, ks_core::settings::MidiTargetKind::ShowPlaying);
    }
}

// The measures of the kept texts, kept with them: taken again when the
// texts are made again or the fonts change.
struct ToolbarMeasures {
    std::uint64_t texts = 0;  // the generation of the texts measured
    MeasureKey key;
    const ImFont* chip_font = nullptr;
    // Needed for the first call, when the default values could equal a real generation or key and
    // unmeasured zero widths would be returned.
    bool taken = false;
    LabelWidths labels;
    ToolbarWidths widths;
};

// Reads the texts through cache.kept(), so the cache's texts() has to run before it in the frame.
// The reference points to this thread's single kept object, which a later call with other texts or
// fonts overwrites.
const ToolbarMeasures& toolbar_measures(const ToolbarTextsCache& cache) {
    thread_local ToolbarMeasures kept;
    const MeasureKey key = measure_key();
    const ImFont* chip_font = gui::Context::current().font(CHIP_FONT).font;
    if (kept.taken && kept.texts == cache.generation() && kept.key == key &&
        kept.chip_font == chip_font)
        return kept;
    const ToolbarTexts& all = cache.kept();
    const ToolbarLabels& l = all.labels;
    const auto raw = [](std::string_view t) { return gui::Painter::text_size(CHIP_FONT, t).x; };
    // Filled by position: the order must be that of the fields of LabelWidths, or a chip gets the
    // width of another label.
    kept.labels = {raw(l.stop_after), raw(l.repeat),  raw(l.random),
                   raw(l.add_files),  raw(l.add_folder), raw(l.import),
                   raw(l.export_),    raw(l.reveal),  raw(l.add)};
    // The fit is reckoned with rounded label widths, while the chips are handed the raw ones kept
    // above.
    const auto chip_text = [&](std::string_view t) { return std::round(raw(t)); };
    const auto summary_text = [](std::string_view t) {
        return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
    };
    // The summary is measured in ImGui's current font, unlike the chips, so this has to run with
    // the font that the summary is drawn in.
    kept.widths = toolbar_widths(l, all.summary, chip_text, summary_text);
    kept.texts = cache.generation();
    kept.key = key;
    kept.chip_font = chip_font;
    kept.taken = true;
    return kept;
}

}  // namespace

// Rounds to the nearest second, halves upwards: 2.5 gives 3 and 0.4 gives 0. Negative values and
// values that are not a number give 0, and infinity gives the largest count. The range is checked
// before the cast because converting a double that does not fit is undefined.
std::uint64_t whole_seconds(double seconds) {
    if (std::isnan(seconds) || seconds <= 0.0) return 0;
    // 2^64 as a double: from there on the count saturates.
    constexpr double LIMIT = 18446744073709551616.0;
    const double r = std::round(seconds);
    if (r >= LIMIT) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

// Label rows are skipped entirely. A track that is missing from the map or has no duration still
// counts as a track and adds no time. The durations are summed first and rounded once: two tracks
// of 1.4 seconds give 2.8 and so 3, where rounding each would give 2.
SummaryCounts summary_counts(const tabs::PlaylistTab& tab, const ks_library::TrackMap& tracks) {
    SummaryCounts c;
    double total = 0.0;
    double picked = 0.0;
    const bool any_selected = !tab.selected.empty();
    for (const auto& e : tab.playlist.entries) {
        const auto* row = std::get_if<ks_library::EntryData::LibraryTrack>(&e.data.value);
        if (row == nullptr) continue;
        ++c.tracks;
        double d = 0.0;
        if (const ks_library::Track* t = tracks.get(row->track_id); t && t->meta.duration_secs)
            d = *t->meta.duration_secs;
        total += d;
        // The lookup is made only when something is selected, which saves a hash search per row in
        // the common case. Selected ids whose rows are labels never get this far and are not
        // counted.
        if (any_selected && tab.selected.contains(e.row_id)) {
            ++c.picked;
            picked += d;
        }
    }
    c.seconds = whole_seconds(total);
    c.picked_seconds = whole_seconds(picked);
    return c;
}

// The counts depend on three things, and each has its own test: the rows through the stamp, the
// durations through the track map's revision, and the selection through a stored copy. A new input
// to summary_counts needs a test here as well, or old counts stay on screen. The result refers
// into `kept` and lasts until that is replaced.
const SummaryCounts& kept_summary_counts(std::optional<KeptSummary>& kept, const RowsStamp& stamp,
                                         const tabs::PlaylistTab& tab,
                                         const ks_library::TrackMap& tracks) {
    // Comparing the selections can mean looking up every selected id, so it comes after the
    // cheaper tests.
    if (!kept || kept->rows != stamp || kept->tracks_revision != tracks.revision() ||
        kept->selected != tab.selected)
        kept = KeptSummary{stamp, tracks.revision(), tab.selected, summary_counts(tab, tracks)};
    return kept->counts;
}

SummaryTexts summary_texts(const SummaryCounts& c) {
    SummaryTexts t;
    const std::string time = format_duration(static_cast<double>(c.seconds));
    // An empty tab shows a sentence in place of the numbers, and the brief form below uses the
    // same sentence.
    if (c.tracks >= 1)
        t.plain = playback::count_text(c.tracks, "{n} track · {time}", "{n} tracks · {time}",
                                       {{"time", time}});
    else
        t.plain = tr("No tracks yet");
    // A single selected row does not count as a selection for the summary: with one picked the
    // full text equals the plain one, and from two on it puts their number and time in front.
    if (c.picked >= 2)
        t.full = tr("{picked} selected · {time}   of   {summary}",
                    {{"picked", c.picked},
                     {"time", format_duration(static_cast<double>(c.picked_seconds))},
                     {"summary", t.plain}});
    else
        t.full = t.plain;
    t.brief = c.tracks >= 1 ? fmt::format("{} · {}", c.tracks, time) : t.plain;
    return t;
}

// Given by position, in the order stop after, repeat, random, add files, add folder, import,
// export, reveal, add. Inserting a label in the middle shifts all that follow.
ToolbarLabels toolbar_labels() {
    return {tr("STOP AFTER"), tr("REPEAT"), tr("RANDOM"), tr("Add files…"), tr("Add folder…"),
            tr("Import"),     tr("Export"), "◎",          tr("Add")};
}

// The order here differs from that of the labels: after the three switches come export, add,
// import, add folder, add files and reveal.
ToolbarTips toolbar_tips() {
    return {tr("Pause at the end of each track of this playlist"),
            tr("After the last track of this playlist, the first again"),
            tr("Play this playlist in a random order (each time it's switched on, another one)"),
            tr("Export this tab with its music, or for Traktor"),
            tr("Add music files or a folder to this tab, or import a playlist file"),
            tr("M3U, M3U8, PLS or Traktor NML"),
            tr("Add the music in a folder (and the ones inside it) to this tab"),
            tr("Add music files to this tab"),
            tr("Show the playing track")};
}

// The language is recognised by the address of the active language object, not by its contents.
// New counts remake only the summary; a new language remakes the labels and tips too. The returned
// reference stays the same object, whose texts change with a later call.
const ToolbarTexts& ToolbarTextsCache::texts(const SummaryCounts& counts) {
    const void* language = &i18n::active_language();
    if (counts_ != counts || language_ != language) {
        if (language_ != language) texts_ = {{}, toolbar_labels(), toolbar_tips()};
        texts_.summary = summary_texts(counts);
        counts_ = counts;
        language_ = language;
        // Tells toolbar_measures that its widths are out of date. Any further change to the kept
        // texts must raise it too, or chips are laid out with the widths of the old texts.
        ++generation_;
    }
    return texts_;
}

// Repeats in numbers what toolbar_row and toolbar_buttons lay out; a chip added there but not here
// makes choose_fit accept a form that does not fit. Switch labels 70, 46 and 52 wide give 88 + 64
// + 70 + 8 = 230. With add files 60, add folder 70, import 44, export 44 and reveal 10, the wide
// buttons take 78 + 88 + 76 + 76 + 16 + 34 = 368.
ToolbarWidths toolbar_widths(const ToolbarLabels& l, const SummaryTexts& texts,
                             const std::function<float(std::string_view)>& w,
                             const std::function<float(std::string_view)>& s) {
    ToolbarWidths out;
    out.full_summary = s(texts.full);
    out.brief_summary = s(texts.brief);
    out.switches = (w(l.stop_after) + CHIP_MARGIN) + (w(l.repeat) + CHIP_MARGIN) +
                   (w(l.random) + CHIP_MARGIN) + 2 * SPACING;
    const float reveal = w(l.reveal) + CHIP_MARGIN + BEFORE_REVEAL;
    const float exp = w(l.export_) + CHIP_MARGIN + MARKER;
    out.wide_buttons = (w(l.add_files) + CHIP_MARGIN) + (w(l.add_folder) + CHIP_MARGIN) +
                       (w(l.import) + CHIP_MARGIN + MARKER) + exp + 4 * SPACING + reveal;
    out.compact_buttons = reveal + exp + (w(l.add) + CHIP_MARGIN + MARKER) + 2 * SPACING;
    return out;
}

// Tries the forms from the roomiest down and takes the first that fits. With a full summary of
// 200, a brief one of 80, switches of 230, wide buttons of 368 and compact ones of 174, the limits
// are 826, 706 and 512. So a width of 750 gives the brief summary with all buttons, and 600 the
// brief one with the compact buttons.
ToolbarFit choose_fit(float width, const ToolbarWidths& w) {
    constexpr float GAP = 14.0f;  // after the summary, and before the buttons
    if (width >= w.full_summary + GAP + w.switches + GAP + w.wide_buttons)
        return {SummaryForm::Full, false, true};
    if (width >= w.brief_summary + GAP + w.switches + GAP + w.wide_buttons)
        return {SummaryForm::Brief, false, true};
    if (width >= w.brief_summary + GAP + w.switches + GAP + w.compact_buttons)
        return {SummaryForm::Brief, true, true};
    // The last form is taken whether it fits or not. It drops the summary, and in the example
    // above also the reveal button below 230 + 14 + 174 = 418.
    return {SummaryForm::None, true, width >= w.switches + GAP + w.compact_buttons};
}

void import_menu_items(std::optional<ToolbarAction>& action) {
    if (menu_entry(tr("Import playlist file into this tab…")))
        action = ToolbarAction::ImportPlaylistIntoTab;
    if (menu_entry(tr("Open playlist file…  (new tab)")))
        action = ToolbarAction::OpenPlaylistAsNewTab;
    ImGui::Separator();
    colour_label(tr("Reads M3U, M3U8, PLS and Traktor NML."), theme::active_palette().text_dim);
}

ToolbarOutcome toolbar_row(gui::Ui& ui, gui::Rect strip, const ToolbarInputs& in) {
    ToolbarOutcome out;
    // Room for the three switches and the reveal button.
    out.learnable.reserve(4);
    // The texts change only with the counts and the language, their widths
    // only with the texts and the fonts.
    thread_local ToolbarTextsCache cache;
    const ToolbarTexts& all = cache.texts(in.counts);
    // Must follow cache.texts(), whose generation tells whether the widths still hold.
    const ToolbarMeasures& measures = toolbar_measures(cache);
    const SummaryTexts& texts = all.summary;
    const ToolbarLabels& labels = all.labels;
    const LabelWidths& widths = measures.labels;
    out.fit = choose_fit(strip.width(), measures.widths);

    // In a strip narrower than the smallest form the chips run past the edge; the clip keeps them
    // from being painted over what lies beside it.
    ImGui::PushClipRect({strip.min.x, strip.min.y}, {strip.max.x, strip.max.y}, true);
    {
        gui::Row row(ui, gui::Row::Direction::LeftToRight, strip, SPACING);
        if (out.fit.summary != SummaryForm::None) {
            const bool full = out.fit.summary == SummaryForm::Full;
            const std::string& text = full ? texts.full : texts.brief;
            const float width = full ? measures.widths.full_summary : measures.widths.brief_summary;
            const gui::Rect at = row.place({width, ImGui::GetTextLineHeight()});
            colour_label(text, theme::active_palette().text_dim);
            const gui::Id id = ui.make_id("playlist-summary");
            gui::Response r = ui.interact(at, id, gui::Sense::hover());
            // The tooltip shows the plain summary, so the whole tab's numbers can be read when the
            // strip has the brief form.
            if (r.hovered) r.on_hover_text(texts.plain);
            ui.ctx().describe({id, gui::WidgetKind::Label, text, true, {}, {}, at});
            row.add_space(AFTER_SUMMARY);
        }
        const SwitchSpec switches[] = {
            {PlaySwitch::StopAfter, labels.stop_after, widths.stop_after,
             all.tip(ToolbarTip::StopAfter), in.modes.stop_after},
            {PlaySwitch::Repeat, labels.repeat, widths.repeat, all.tip(ToolbarTip::Repeat),
             in.modes.repeat},
            {PlaySwitch::Random, labels.random, widths.random, all.tip(ToolbarTip::Random),
             in.modes.random},
        };
        for (const SwitchSpec& s : switches) {
            const gui::Response r =
                chip(ui, row, s.label, s.label_width, s.on, true, false, s.tooltip);
            // Only the switch's name is reported. Its state is changed by show_toolbar after
            // drawing, so the chip shows the new state from the next frame.
            if (r.clicked) out.switch_clicked = s.which;
            using K = ks_core::settings::MidiTargetKind;
            out.learnable.emplace_back(r, s.which == playback::PlaySwitch::StopAfter ? K::StopAfterTrack
                                          : s.which == playback::PlaySwitch::Repeat  ? K::RepeatPlaylist
                                                                                     : K::RandomPlaylist);
        }
        // The group runs from the strip's right edge, whatever the switches left.
        const float rest = std::min(row.remaining().min.x, strip.max.x);
        toolbar_buttons(ui, {{rest, strip.min.y}, strip.max}, all, widths, out.fit, in.playing,
                        out.action, out);
    }
    ImGui::PopClipRect();
    return out;
}

void show_toolbar(App& app, gui::Ui& ui) {
    const gui::Rect strip = ui.available_rect();
    const theme::Palette pal = theme::active_palette();
    const gui::Painter painter = ui.painter();
    // The background and its top line are painted before the checks below, so the strip looks the
    // same when there is no playlist to show.
    painter.rect_filled(
        {{strip.min.x - WELL_OVERHANG, strip.min.y}, {strip.max.x + WELL_OVERHANG, strip.max.y}},
        0.0f, theme::well_colour(pal));
    painter.line_segment({strip.min.x - WELL_OVERHANG, strip.min.y + 0.5f},
                         {strip.max.x + WELL_OVERHANG, strip.min.y + 0.5f}, {1.0f, pal.line});
    if (!app.playlists) return;
    playback::Playlists& playlists = *app.playlists;
    const tabs::PlaylistTab* tab = playlists.active();
    if (tab == nullptr) return;

    // Copied before anything is applied, so the toggle below names the playlist that was drawn
    // without going through the tab again.
    const std::int64_t playlist_id = tab->playlist.id;
    ToolbarInputs in;
    in.counts = kept_summary_counts(views(app).playlist_table.summary,
                                    rows_stamp(*tab, playlists.rows_revision), *tab, app.track_map);
    in.modes = playlists.play_modes(playlist_id);
    in.playing = playlists.current.has_value();
    const ToolbarOutcome out = toolbar_row(ui, strip, in);
    learn::Learning learning = learn::learning_of(app);
    // The learnable controls are handed on after the row is complete, and the choice made in their
    // menus is applied once for all of them.
    for (const auto& [response, kind] : out.learnable)
        learning.control(ui, response, ks_core::settings::MidiTarget::of(kind));
    learn::apply_choice(app, learning);
    if (out.switch_clicked) playlists.toggle_play_mode(playlist_id, *out.switch_clicked);
    // Runs last, since an action may open a dialog or change the tabs, and `tab` is not used after
    // it.
    if (out.action) carry_out(app, *out.action);
}

// The tab's index is read when the action starts. The exports and the check for playlists use it
// or stand before it here, while the two add dialogs do not pass a tab at all: their callbacks
// look up the active one when they are called.
void carry_out(App& app, ToolbarAction action) {
    if (!app.playlists) return;
    const std::size_t active = app.playlists->active_tab;
    switch (action) {
        case ToolbarAction::AddFiles: {
            file_dialogs::DialogRequest request;
            request.title = tr("Add music files");
            request.place = "music-files";
            request.filter(tr("Audio files"),
                           {"mp3", "flac", "wav", "aif", "aiff", "m4a", "mp4", "ogg", "oga"});
            file_dialogs::open_file_dialog(app, std::move(request), file_dialogs::DialogKind::OpenFiles,
                                    add_files_done);
            break;
        }
        case ToolbarAction::AddFolder: {
            file_dialogs::DialogRequest request;
            request.title = tr("Add a folder of music");
            request.place = "music-folder";
            file_dialogs::open_file_dialog(app, std::move(request), file_dialogs::DialogKind::PickFolder,
                                    add_folder_done);
            break;
        }
        case ToolbarAction::OpenPlaylistAsNewTab:
            playlist_files::ask_import_file(app, false);
            break;
        case ToolbarAction::ImportPlaylistIntoTab:
            playlist_files::ask_import_file(app, true);
            break;
        case ToolbarAction::ExportWithMusic:
            playlist_files::open_export_with_music(app, active);
            break;
        case ToolbarAction::ExportTabAsNml:
            playlist_files::ask_export_file(app, active);
            break;
        case ToolbarAction::ExportAllTabsAsNml:
            playlist_files::ask_export_all_tabs(app);
            break;
        case ToolbarAction::ShowPlaying:
            app.playlists->reveal_playing_row();
            break;
    }
}

// Files go to the tab that is active when the dialog answers. The row index equals the number of
// entries, which places them after the last row. An empty choice, as from a cancelled dialog,
// changes nothing.
void add_files_done(App& app, file_dialogs::DialogPaths chosen) {
    if (chosen.empty() || !app.playlists) return;
    const tabs::PlaylistTab* tab = app.playlists->active();
    if (tab == nullptr) return;
    drops::handle_dropped_paths(app, drops::DropPlacement::AtRow, tab->playlist.entries.size(),
                                std::move(chosen));
}

// The empty check also guards back(), which must not be called on an empty list. Only the last
// path is scanned. The scan is given the playlist's id and not the tab's index, so it stays tied
// to that playlist when tabs are moved while it runs.
void add_folder_done(App& app, file_dialogs::DialogPaths chosen) {
    if (chosen.empty() || !app.playlists) return;
    const tabs::PlaylistTab* tab = app.playlists->active();
    if (tab == nullptr) return;
    auto& workers = app.import_workers;
    auto started = drops::spawn_scan(app.tasks.threads, {std::move(chosen.back())}, tab->playlist.id, false,
                                     workers.scan_in_flight, app.repaint, workers.scan_sender);
    // A scan that cannot be started is only logged; the tab keeps its rows as they were.
    if (!started) log().warn("could not start the folder scan: {}", started.error().what());
}

}  // namespace kestruneplayer::ui::playlist
