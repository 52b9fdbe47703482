/*
 * Draws the state of the stem tools and the defaults tracks are split with, and stores what was
 * edited. The widgets of the defaults work on a copy of the stem settings made for that one call;
 * once they are drawn, same_stem_settings compares the copy with the live settings, and a
 * difference is written back and marked for saving. A folder picked in the file dialog takes
 * another path: its completion writes straight into the live settings. Button presses only set
 * flags while the groups are drawn; the file dialog and the Stems window are opened after that.
 */
#include "app/ui/dialogs/stems_section.hpp"

#include <imgui.h>

#include <array>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/stems_ports.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::dialogs::stems {

namespace settings = ks_core::settings;
using settings::StemFormat;
using settings::StemModel;
using settings::StemQuality;
using settings::StemSplit;

// Looked up where the choices are drawn:
// i18n: "Best quality (htdemucs_ft)" "Fast (htdemucs)" "Six stems, + guitar and piano (htdemucs_6s)"
// i18n: "Normal" "High (2 passes)" "Maximum (5 passes, more overlap)" "All stems"
// i18n: "Vocals + instrumental" "WAV, 24-bit" "FLAC, 24-bit" "WAV, 32-bit float"
std::string_view model_text(StemModel m) {
    // The English text is returned as it is: option_row passes it through tx for display and also
    // hands the untranslated text to choice. Keep the texts in step with the i18n list above.
    switch (m) {
        case StemModel::Best: return "Best quality (htdemucs_ft)";
        case StemModel::Fast: return "Fast (htdemucs)";
        case StemModel::SixStems: return "Six stems, + guitar and piano (htdemucs_6s)";
    }
    // Reached only by a value that no case names; its label is then empty.
    return "";
}

std::string_view quality_text(StemQuality q) {
    switch (q) {
        case StemQuality::Normal: return "Normal";
        case StemQuality::High: return "High (2 passes)";
        case StemQuality::Maximum: return "Maximum (5 passes, more overlap)";
    }
    return "";
}

std::string_view split_text(StemSplit s) {
    switch (s) {
        case StemSplit::All: return "All stems";
        case StemSplit::VocalsInstrumental: return "Vocals + instrumental";
    }
    return "";
}

std::string_view format_text(StemFormat f) {
    switch (f) {
        case StemFormat::Wav24: return "WAV, 24-bit";
        case StemFormat::Flac24: return "FLAC, 24-bit";
        case StemFormat::Wav32: return "WAV, 32-bit float";
    }
    return "";
}

std::filesystem::path stems_folder(const settings::StemSettings& stems,
                                   const std::filesystem::path& app_folder) {
    // A chosen folder is used as stored. With none, an application folder of /opt/app gives
    // /opt/app/Stems; nothing is created here.
    if (stems.folder) return *stems.folder;
    return app_folder / "Stems";
}

// Also compares fields this section has no widget for, such as midi and language. A new field that
// the section edits must be added here, or a change to it alone would be dropped with the copy.
bool same_stem_settings(const settings::StemSettings& a, const settings::StemSettings& b) {
    if (a.model != b.model || a.quality != b.quality || a.split != b.split || a.format != b.format ||
        a.midi != b.midi || a.lyrics != b.lyrics || a.lyrics_model != b.lyrics_model ||
        a.language != b.language)
        return false;
    // A folder set on one side only counts as a difference, even if it names the default place, so
    // "Use the app folder" gets stored.
    if (a.folder.has_value() != b.folder.has_value()) return false;
    // Both sides agree on having a folder by now, so testing one is enough before both are read.
    return !a.folder || same_folder(*a.folder, *b.folder);
}

void on_stems_folder_chosen(App& app, file_dialogs::DialogPaths paths) {
    // Must come before back(), which is undefined on an empty list.
    if (paths.empty()) return;
    app.settings.stems.folder = paths.back().string();
    app.settings_changed = true;
}

namespace {

// Draws one labelled drop-down over a fixed list of values. The closed box takes its text before
// the list runs, so a new pick shows there from the next frame. Picking the current value again
// assigns nothing.
template <typename T, std::size_t N>
void option_row(std::string_view label, const char* id, T& value, const std::array<T, N>& values,
                std::string_view (*text)(T)) {
    row(label, [&] {
        combo(id, tx(text(value)), 300.0f, [&] {
            for (const T v : values)
                if (choice(tx(text(v)), v == value, text(v)) && v != value) value = v;
        });
    });
}

}  // namespace

bool stems_section(App& app) {
    const theme::Palette pal = theme::active_palette();
    bool open_window = false;
    // "Demucs" is a name; it is not looked up.
    group_card("Demucs", [&] {
        const kestruneplayer::stems::StemToolState& tools = app.stems->tool;
        // Kept outside the row because the button below needs it too; inside the row, a pointer of
        // the same name hides it.
        const bool ready = std::holds_alternative<kestruneplayer::stems::ToolReady>(tools);
        row(tx("Status"), [&] {
            if (std::holds_alternative<kestruneplayer::stems::ToolInstalling>(tools)) {
                coloured_text(tx("Installing…"), pal.accent);
            } else if (const auto* ready = std::get_if<kestruneplayer::stems::ToolReady>(&tools)) {
                coloured_text(ready->installed.cuda
                                  ? ks_core::text::fill(tx("Ready on {device}"), {{"device", ready->installed.device}})
                                  : tx("Ready (on the processor, slow)"),
                              pal.ok);
            } else {
                coloured_text(tx("Not installed"), pal.text);
            }
        });
        row("", [&] {
            if (button(ready ? tx("Open the Stems window") : tx("Set up in the Stems window…"))) open_window = true;
        });
        space(4.0f);
        hint(tx("Right-click any track and choose Separate stems. Python, PyTorch and the models live in the demucs "
                "folder next to the app."));
    });
    space(GROUP_GAP);
    settings::StemSettings work = app.settings.stems;
    bool choose_folder = false;
    group_card(tx("Defaults"), [&] {
        option_row(tx("Model"), "set-stem-model", work.model,
                   std::array{StemModel::Best, StemModel::Fast, StemModel::SixStems}, &model_text);
        option_row(tx("Quality"), "set-stem-quality", work.quality,
                   std::array{StemQuality::Normal, StemQuality::High, StemQuality::Maximum}, &quality_text);
        option_row(tx("Stems"), "set-stem-split", work.split,
                   std::array{StemSplit::All, StemSplit::VocalsInstrumental}, &split_text);
        option_row(tx("Format"), "set-stem-format", work.format,
                   std::array{StemFormat::Wav24, StemFormat::Flac24, StemFormat::Wav32}, &format_text);
        row(tx("Saved to"), [&] {
            path_text(stems_folder(app.settings.stems, app.dirs.root()).string(), pal.text_dim);
        });
        row("", [&] {
            if (button(tx("Change…"))) choose_folder = true;
            // Offered only while a folder is chosen. Clearing it in the copy is enough, as the
            // comparison below sees the difference and stores it.
            if (work.folder) {
                ImGui::SameLine();
                if (button(tx("Use the app folder"))) work.folder.reset();
            }
        });
        space(4.0f);
        hint(tx("Best quality with Maximum takes about a minute per track on a recent NVIDIA card."));
    });
    if (!same_stem_settings(work, app.settings.stems)) {
        app.settings.stems = work;
        app.settings_changed = true;
    }
    // Comes after the copy was stored, so writing the copy back can't undo a folder set by the
    // dialog's completion.
    if (choose_folder) {
        file_dialogs::DialogRequest request;
        request.title = tx("Where to save stems");
        request.place = "stems-folder";
        file_dialogs::open_file_dialog(app, std::move(request),
                                       file_dialogs::DialogKind::PickFolder, &on_stems_folder_chosen);
    }
    // The settings window closes (its caller closes it on the answer), the
    // tool state is read again and the Stems window shows.
    if (open_window) app::open_stems_window(app);
    return open_window;
}

}  // namespace kestruneplayer::ui::dialogs::stems
