#pragma once
// The settings' Stem separation section: the tools' state, and the defaults
// tracks are split with (model, quality, stems, format) and the folder the
// stems go to. Every change is stored at once.

#include <filesystem>
#include <string_view>

#include "core/settings/records/ui_settings.hpp"
#include "app/file_dialogs/file_dialog.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs::stems {

// The texts of the values, in the order they are offered.
std::string_view model_text(ks_core::settings::StemModel model);
std::string_view quality_text(ks_core::settings::StemQuality quality);
std::string_view split_text(ks_core::settings::StemSplit split);
std::string_view format_text(ks_core::settings::StemFormat format);

// The folder the stems go to: the chosen one, else "Stems" in the
// application folder.
std::filesystem::path stems_folder(const ks_core::settings::StemSettings& stems,
                                   const std::filesystem::path& app_folder);
// Stored when the copy differs (the folder compared component by component).
bool same_stem_settings(const ks_core::settings::StemSettings& a,
                        const ks_core::settings::StemSettings& b);

// The "Where to save stems" dialog's completion: the last folder chosen
// becomes the stems folder (a cancelled dialog changes nothing).
void on_stems_folder_chosen(App& app, file_dialogs::DialogPaths paths);

// Draws the section; true when its button asked for the Stems window (the
// settings window then closes; the Stems window is already asked for).
bool stems_section(App& app);

}  // namespace kestruneplayer::ui::dialogs::stems
