#include "app/ui/playlist/row_menu.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "app/ui/hover_text.hpp"
#include "app/ui/marks_widgets.hpp"
#include "app/ui/playlist/rating_menu.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;
using playback::RowAction;
using Kind = RowMenuEntry::Kind;

namespace {

// The label, tooltip and hint are looked up when drawn; the tooltips and
// hints are:
// i18n: "Plays on the monitor output while the master plays on (C)"
// i18n: "Your station's listeners won't see it in the chat any more"
// i18n: "Your station's listeners see it in the chat and can download it, straight from this computer, while you're on air"
// i18n: "After this row: the rows copied, from this playlist or another" "Separate the selected tracks"
// i18n: "Ctrl+C" "Ctrl+X" "Ctrl+V"
// i18n: "A MIDI file to play along with this track, its parts on VST instruments"
RowMenuEntry item(std::string_view english, std::vector<RowAction> actions, std::string tooltip = {},
                  std::string hint = {}, bool enabled = true) {
    return {Kind::Item, std::string(english), std::move(hint), std::move(tooltip), enabled,
            std::move(actions)};
}

RowMenuEntry separator() { return {Kind::Separator, {}, {}, {}, true, {}}; }

std::string translated(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

void tooltip_of(const RowMenuEntry& entry) {
    if (entry.tooltip.empty()) return;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        show_hover_text(translated(entry.tooltip));
}

}  // namespace

bool is_shared(std::span<const std::string> shared, const std::filesystem::path& path) {
    return std::any_of(shared.begin(), shared.end(),
                       [&](const std::string& p) { return std::filesystem::path(p) == path; });
}

std::uint64_t rows_chosen(const RowMenuContext& c) {
    return c.tab.selected.contains(c.entry.row_id) ? c.tab.selected.size() : 1;
}

std::vector<RowMenuEntry> row_menu_entries(const RowMenuContext& c) {
    const std::uint64_t row = c.entry.row_id;
    const bool track_row =
        std::holds_alternative<ks_library::EntryData::LibraryTrack>(c.entry.data.value);
    // Copy and Cut take the whole selection when the row belongs to it, and
    // this row alone otherwise (it becomes the only selected row first).
    const bool selected = c.tab.selected.contains(row);
    const auto on_selection = [&](RowAction action) {
        std::vector<RowAction> out;
        if (!selected) out.emplace_back(RowAction::Click{row, false, false});
        out.push_back(std::move(action));
        return out;
    };

    std::vector<RowMenuEntry> out;
    if (track_row && c.deck_count > 0) {
        for (std::size_t n = 1; n <= c.deck_count; ++n) {
            RowMenuEntry deck = item("Load into deck {n}", {RowAction::LoadIntoDeck{row, n - 1}});
            deck.number = n;
            out.push_back(std::move(deck));
        }
        out.push_back(separator());
    }
    out.push_back(item("Play", {RowAction::Activate{row}}));
    if (track_row && c.deck_count == 0 && c.has_stems) {
        const auto& t = std::get<ks_library::EntryData::LibraryTrack>(c.entry.data.value);
        if (c.has_stems(t.track_id))
            out.push_back(item("Play stems", {RowAction::Activate{row}, RowAction::PlayStems{row}},
                               "This track has stems: play them instead, with mute, solo and volume for each"));
    }
    if (track_row) {
        out.push_back(item("Cue on the headphones", {RowAction::CueOnHeadphones{row}},
                           "Plays on the monitor output while the master plays on (C)"));
        // Whether or not the station is on the air: what is shared is kept.
        const auto& t = std::get<ks_library::EntryData::LibraryTrack>(c.entry.data.value);
        const ks_library::Track* track = c.tracks.get(t.track_id);
        if (track && is_shared(c.shared, track->path))
            out.push_back(item("Stop sharing with listeners",
                               {RowAction::ShareWithListeners{row, false}},
                               "Your station's listeners won't see it in the chat any more"));
        else
            out.push_back(item("Share with listeners", {RowAction::ShareWithListeners{row, true}},
                               "Your station's listeners see it in the chat and can download it, "
                               "straight from this computer, while you're on air"));
    }
    out.push_back(item("Show in the file manager", {RowAction::ShowInExplorer{row}}));
    out.push_back(item("Remove from playlist", {RowAction::RemoveRows{row}}));
    out.push_back(separator());
    out.push_back(item("Copy", on_selection(RowAction::CopyRows{}), {}, "Ctrl+C"));
    out.push_back(item("Cut", on_selection(RowAction::CutRows{}), {}, "Ctrl+X"));
    // The pasted rows land right after this row.
    out.push_back(item("Paste", {RowAction::Click{row, false, false}, RowAction::PasteRows{}},
                       "After this row: the rows copied, from this playlist or another", "Ctrl+V",
                       c.rows_copied));
    if (track_row) {
        out.push_back(separator());
        out.push_back({Kind::RatingSubmenu, "Rating", {}, {}, true, {}});
        out.push_back({Kind::IntensitySubmenu, "Intensity", {}, {}, true, {}});
        out.push_back(separator());
        out.push_back(item("Separate stems…", {RowAction::QueueStems{row}}, "Separate the selected tracks"));
        const auto& t = std::get<ks_library::EntryData::LibraryTrack>(c.entry.data.value);
        if (c.has_stems && c.has_stems(t.track_id))
            out.push_back(item("Convert the stems to MIDI", {RowAction::StemsToMidi{row}},
                               "Basic Pitch turns each stem but the drums into MIDI parts of this track"));
        out.push_back(item("Add a MIDI file…", {RowAction::AddMidiFile{row}},
                           "A MIDI file to play along with this track, its parts on VST instruments"));
    }
    // A file that could not be read (or that the read journal leaves out
    // since reading it stopped the program) is read again on request.
    const ks_library::Track* unreadable = nullptr;
    if (track_row) {
        const auto& t = std::get<ks_library::EntryData::LibraryTrack>(c.entry.data.value);
        const ks_library::Track* track = c.tracks.get(t.track_id);
        if (track && track->meta_state == ks_library::META_UNREADABLE) unreadable = track;
    }
    if (unreadable) {
        out.push_back(separator());
        out.push_back(item("Read the file again", {RowAction::ReadAgain{row}}));
    }
    // A partial analysis (the file's audio ends early) is never written,
    // nor anything into a file that could not be read.
    if (c.tag_state && *c.tag_state != ks_library::TagState::Kind::Partial && !unreadable) {
        out.push_back(separator());
        out.push_back(item("Write BPM and key into the file", {RowAction::WriteTags{row}}));
        if (*c.tag_state == ks_library::TagState::Kind::FileDiffers)
            out.push_back(item("Keep the file's tags", {RowAction::KeepFileTags{row}}));
    }
    return out;
}

void row_menu(const RowMenuContext& c, std::vector<RowAction>& actions) {
    gui::Context& ctx = gui::Context::current();
    for (RowMenuEntry& entry : row_menu_entries(c)) {
        switch (entry.kind) {
            case Kind::Separator:
                ImGui::Separator();
                break;
            case Kind::RatingSubmenu:
            case Kind::IntensitySubmenu: {
                const std::string label = translated(entry.label);
                // Once the submenu opens, the last item is no longer its button.
                ctx.describe({ImGui::GetID(label.c_str()), gui::WidgetKind::Button, label, true,
                              {}, {}});
                if (!ImGui::BeginMenu(label.c_str())) break;
                const ks_library::Track* track = nullptr;
                if (const auto* t =
                        std::get_if<ks_library::EntryData::LibraryTrack>(&c.entry.data.value))
                    track = c.tracks.get(t->track_id);
                const std::uint64_t n = rows_chosen(c);
                if (entry.kind == Kind::RatingSubmenu) {
                    marks_menu(n, track ? track->meta.rating : std::nullopt, c.entry.row_id,
                               actions);
                } else {
                    selection_heading(n);
                    if (const auto pick = intensity_menu(track ? track->meta.intensity : std::nullopt))
                        actions.emplace_back(RowAction::SetIntensity{c.entry.row_id, pick->level, true});
                }
                ImGui::EndMenu();
                break;
            }
            case Kind::Item: {
                const std::string label =
                    entry.number ? ks_core::text::fill(ks_core::text::translate(entry.label), {{"n", *entry.number}})
                                 : translated(entry.label);
                // MenuItem closes the menu when clicked.
                // The key names of the hint are the keyboard's (Strg in German).
                const std::string hint = entry.hint.empty() ? std::string() : translated(entry.hint);
                const bool clicked =
                    ImGui::MenuItem(label.c_str(), hint.empty() ? nullptr : hint.c_str(), false,
                                    entry.enabled);
                ctx.describe({ImGui::GetItemID(), gui::WidgetKind::Button, label, entry.enabled,
                              {}, {}});
                tooltip_of(entry);
                if (clicked)
                    for (RowAction& action : entry.actions) actions.push_back(std::move(action));
                break;
            }
        }
    }
}

}  // namespace kestruneplayer::ui::playlist
