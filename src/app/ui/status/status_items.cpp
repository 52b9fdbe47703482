/*
 * Turns a snapshot of the player's state into a row of short texts and reports what the user asks
 * for by clicking them. status_items builds the list in display order, StatusItemsCache keeps it
 * until the snapshot or the language changes, and show_status_items draws it in each frame.
 * Drawing carries nothing out: clicks and menu entries only fill a StatusRequests, which the
 * caller has to act on in the same frame, as the next one starts empty.
 */
#include "app/ui/status/status_items.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "app/i18n/i18n.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::status {

namespace gui = ks_platform::gui;
using ks_core::text::tr;

namespace {

constexpr gui::FontId ITEM_FONT{gui::PROPORTIONAL, 12.5f};
constexpr float SEPARATOR_GAP = 6.0f;

// One decimal, as in "12.3".
std::string one_decimal(double value) {
    // Rounding to whole tenths before splitting lets a carry reach the whole part: 9.96 becomes
    // 100 tenths and so "10.0", not "9.10". 12.34 becomes 123 tenths, split into 12 and 3.
    const double tenths = std::round(value * 10.0);
    const auto whole = static_cast<long long>(tenths / 10.0);
    const auto frac = static_cast<long long>(std::fabs(tenths - static_cast<double>(whole) * 10.0));
    return std::to_string(whole) + "." + std::to_string(frac);
}

}  // namespace

// An export with nothing planned yet reads 0 instead of dividing by zero, and more done than
// planned stays at 100. The result is rounded, so 999 of 1000 already shows 100.
int export_percent(std::uint64_t done, std::uint64_t planned) {
    if (planned == 0) return 0;
    const double share = std::min(static_cast<double>(done) / static_cast<double>(planned), 1.0);
    return static_cast<int>(std::round(share * 100.0));
}

// An empty name means that no output is open yet. A latency of 0 counts as not known and is left
// out; 12340 microseconds show as "12.3 ms" after the name.
std::string output_text(const std::string& name, std::uint32_t latency_us) {
    if (name.empty()) return std::string(ks_core::text::translate("Opening the audio output…"));
    if (latency_us == 0) return name;
    return name + " · " + one_decimal(latency_us / 1000.0) + " ms";
}

// The order of the tests is the order on screen. Texts are translated while the list is built, so
// a list is good for one language only.
std::vector<StatusItem> status_items(const StatusInputs& in) {
    std::vector<StatusItem> out;
    // Separators follow one scheme: what comes before the audio output ends with a line, the
    // output has none, and what comes after it begins with one. As the output is in every list, no
    // line is doubled or left hanging at either end. A new item has to follow the same scheme.
    auto add = [&](StatusItem item) { out.push_back(std::move(item)); };

    if (in.library_loading)
        add({std::string(ks_core::text::translate("Loading the library…")), Tone::Dim, {},
             ItemAction::None, 0, false, true});
    if (in.tags_left > 0)
        add({tr("Reading tags · {n} left", {{"n", in.tags_left}}), Tone::Dim, {}, ItemAction::None,
             0, false, true});
    if (in.tag_writes_waiting > 0)
        add({tr("Tag writes waiting · {n}", {{"n", in.tag_writes_waiting}}), Tone::Dim,
             std::string(ks_core::text::translate(
                 "Written into the file as soon as the player lets go of it")),
             ItemAction::None, 0, false, true});
    // An export makes two items, because a click acts on a whole item: the text does nothing and
    // the cross cancels. The text asks for no separator, which keeps the cross beside it.
    if (in.export_job) {
        const int percent = export_percent(in.export_job->done, in.export_job->planned);
        add({tr("Exporting “{name}” · {percent} %",
                {{"name", in.export_job->name}, {"percent", percent}}),
             Tone::Accent, {}, ItemAction::None, 0, false, false});
        add({"×", Tone::Accent, std::string(ks_core::text::translate("Cancel the export")),
             ItemAction::CancelExport, 0, false, true});
    }
    if (in.radio_text)
        add({*in.radio_text, Tone::Accent,
             std::string(ks_core::text::translate("The radio: click for its page in Settings")),
             ItemAction::OpenSettingsPage, PAGE_RADIO, false, true});
    if (in.analysis_left > 0)
        add({tr("Analyzing BPM and key · {n} left", {{"n", in.analysis_left}}), Tone::Dim, {},
             ItemAction::None, 0, false, true});
    // Both lead to the Stems window; a running job's item, or that of the
    // first job waiting while none runs, stops it from its right-click menu
    // too.
    if (in.stem_job) {
        std::string text = tr("Separating stems · {title}", {{"title", in.stem_job->title}});
        // A queued job shows that it waits, even if it has a fraction. Otherwise a known fraction
        // is shown as a percentage, 0.42 as 42%, and an unknown one adds nothing.
        if (in.stem_job->queued)
            text += " · " + std::string(ks_core::text::translate("Waiting…"));
        else if (in.stem_job->fraction)
            text += " · " + std::to_string(static_cast<int>(std::round(*in.stem_job->fraction * 100.0f))) + "%";
        // The last value is the number of jobs waiting; it decides whether the right-click menu
        // offers to stop those as well.
        add({std::move(text), Tone::Accent, std::string(ks_core::text::translate("Open the Stems window")),
             ItemAction::StemJobs, 0, false, true, in.stem_job->waiting});
    } else if (in.stem_install_step) {
        // Reached only without a separation job, so the two never show together. The step counts
        // from 0, hence the 1 added: step 0 reads as "step 1".
        add({tr("Installing stem separation · step {step} of {steps}",
                {{"step", *in.stem_install_step + 1}, {"steps", STEM_INSTALL_STEPS}}),
             Tone::Accent, std::string(ks_core::text::translate("Open the Stems window")), ItemAction::StemTools, 0,
             false, true});
    }
    if (in.remote_port)
        add({tr("Remote on · port {port}", {{"port", *in.remote_port}}), Tone::Dim,
             std::string(ks_core::text::translate(
                 "Phones and tablets can control the player — click for the address and QR code")),
             ItemAction::OpenSettingsPage, PAGE_REMOTE, false, true});
    // Added without a condition: while nothing is open its text says that the output is being
    // opened.
    add({output_text(in.output_name, in.latency_us), Tone::Dim,
         std::string(ks_core::text::translate(
             "The output's latency, as measured: what plays is heard this long after. ASIO with a "
             "small buffer (Settings → Audio) is the quickest.")),
         ItemAction::None, 0, false, false});
    if (!in.midi_ports.empty()) {
        std::string ports;
        // The comma goes before each name but the first, so a single port has none.
        for (const std::string& p : in.midi_ports) ports += (ports.empty() ? "" : ", ") + p;
        add({tr("MIDI: {ports}", {{"ports", ports}}), Tone::Dim,
             std::string(ks_core::text::translate(
                 "MIDI controllers: click for their settings, right-click to rescan the devices")),
             ItemAction::Midi, PAGE_MIDI, true, false});
    }
    if (in.dropouts > 0) {
        // The English text is the key of the translation, so singular and plural are chosen before
        // the lookup and each has its own entry. The number is filled in afterwards.
        const std::string_view english = in.dropouts == 1 ? "{n} dropout" : "{n} dropouts";
        add({"⚠ " + tr(english, {{"n", in.dropouts}}), Tone::Accent,
             std::string(ks_core::text::translate(
                 "Decoding could not keep up for a moment; details are in the log")),
             ItemAction::None, 0, true, false});
    }
    return out;
}

// Rebuilds the list only when something in it could read differently, which spares the translating
// and joining in frames where nothing changed. The returned reference points into the cache, and
// the next rebuild replaces what it shows.
const std::vector<StatusItem>& StatusItemsCache::items(StatusInputs in) {
    // The language is recognised by the address of the active language object; its contents are
    // not compared.
    const void* language = &i18n::active_language();
    if (inputs_ != in || language_ != language) {
        // The list is built before the inputs are moved into the cache, since the move may leave
        // them empty.
        items_ = status_items(in);
        inputs_ = std::move(in);
        language_ = language;
    }
    return items_;
}

// Draws the items from left to right and collects the requests of this one frame. A field that
// nobody clicked keeps its initial value.
StatusRequests show_status_items(gui::Ui& ui, const std::vector<StatusItem>& items) {
    StatusRequests req;
    const theme::Palette pal = theme::active_palette();
    const float height = ui.available_size().y;
    gui::Row row(ui, gui::Row::Direction::LeftToRight, height, 6.0f);
    auto separator = [&] {
        const gui::Rect r = row.place({1.0f + SEPARATOR_GAP, height});
        // Rounding and adding a half puts the line in the middle of a pixel column, so one pixel
        // of width stays sharp: a centre of 100.3 gives 100.5.
        const float x = std::round(r.center().x) + 0.5f;
        ui.painter().line_segment({x, r.min.y + 6.0f}, {x, r.max.y - 6.0f}, {1.0f, pal.line});
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const StatusItem& item = items[i];
        if (item.separator_before) separator();
        // Measured with the font it is drawn in, so the clickable area matches the text.
        const gui::Vec2 size = gui::Painter::text_size(ITEM_FONT, item.text);
        const bool clickable = item.action != ItemAction::None;
        gui::Response r = row.allocate(
            size, clickable ? gui::Sense::click_only() : gui::Sense::hover());
        // Items without an action are announced as labels, so assistive technology does not offer
        // them as buttons.
        ui.ctx().describe({r.id, clickable ? gui::WidgetKind::Button : gui::WidgetKind::Label,
                           item.text, true, {}, {}, r.rect});
        gui::Colour colour = item.tone == Tone::Accent ? pal.accent : pal.text_dim;
        // Hovering brightens only dim items that can be clicked; accented ones keep their colour.
        if (clickable && r.hovered) colour = item.tone == Tone::Accent ? pal.accent : pal.text;
        ui.painter().text(r.rect.min, gui::Align2::left_top(), item.text, ITEM_FONT, colour);
        if (r.hovered && !item.hover.empty()) r.on_hover_text(item.hover);
        switch (item.action) {
            case ItemAction::None:
                break;
            case ItemAction::CancelExport:
                if (r.clicked) req.cancel_export = true;
                break;
            case ItemAction::OpenSettingsPage:
                if (r.clicked) req.settings_page = item.page;
                break;
            case ItemAction::StemTools:
                if (r.clicked) req.open_stems_window = true;
                break;
            case ItemAction::StemJobs: {
                if (r.clicked) req.open_stems_window = true;
                // The id comes from a fixed name and not from the item's text, which changes with
                // the percentage; an open menu would otherwise lose its id at the next percent. At
                // most one item of a list has this action, so the name is not used twice.
                const gui::Id popup = ui.make_id("stem-jobs");
                if (r.secondary_clicked) ImGui::OpenPopup(popup);
                // Runs in every frame and not just on the right click, because ImGui draws an open
                // popup only while it is submitted. EndPopup belongs to a true result alone.
                if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize |
                                                   ImGuiWindowFlags_NoTitleBar |
                                                   ImGuiWindowFlags_NoSavedSettings)) {
                    const std::string stop(ks_core::text::translate("Stop this separation"));
                    if (ImGui::MenuItem(stop.c_str())) {
                        req.stop_stem_job = true;
                        ImGui::CloseCurrentPopup();
                    }
                    describe_last_item(ui.ctx(), gui::WidgetKind::Button, stop);
                    // With nothing waiting, this entry would do the same as the first.
                    if (item.waiting > 0) {
                        const std::string all(ks_core::text::translate("Stop it and the tracks waiting"));
                        if (ImGui::MenuItem(all.c_str())) {
                            // Both requests are set, as the second alone would speak only of the
                            // waiting jobs and not of the current one.
                            req.stop_stem_job = true;
                            req.stop_waiting_stem_jobs = true;
                            ImGui::CloseCurrentPopup();
                        }
                        describe_last_item(ui.ctx(), gui::WidgetKind::Button, all);
                    }
                    ImGui::EndPopup();
                }
                break;
            }
            case ItemAction::Midi: {
                // The left button opens the item's settings page, the right one the menu. Neither
                // touches the devices: a rescan is just another request to the caller.
                if (r.clicked) req.settings_page = item.page;
                const gui::Id popup = ui.make_id("midi-rescan");
                if (r.secondary_clicked) ImGui::OpenPopup(popup);
                if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize |
                                                   ImGuiWindowFlags_NoTitleBar |
                                                   ImGuiWindowFlags_NoSavedSettings)) {
                    const std::string entry(ks_core::text::translate("Rescan MIDI devices"));
                    if (ImGui::MenuItem(entry.c_str())) {
                        req.rescan_midi = true;
                        ImGui::CloseCurrentPopup();
                    }
                    if (ImGui::IsItemHovered())
                        show_hover_text(std::string(ks_core::text::translate(
                                                    "Closes and reopens every MIDI input"))
                                                    );
                    ImGui::EndPopup();
                }
                break;
            }
        }
        if (item.separator_after) separator();
    }
    return req;
}

}  // namespace kestruneplayer::ui::status
