#pragma once
// MIDI templates in the application: a device's mappings saved as a
// template file in the folder "MIDI templates" of the application folder,
// the folder's templates listed (read again at most every 2 s), a template
// loaded onto a device in place of that device's mappings, and a template
// file from elsewhere imported into the folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/file_dialogs/file_dialog.hpp"
#include "app/ports/tasks.hpp"
#include "core/settings/records/midi_settings.hpp"
#include "formats/midi_templates/template_file.hpp"

namespace kestruneplayer::midi_editor {
struct EditorState;
}

namespace kestruneplayer::midi_templates {

using ks_formats::midi_templates::MidiTemplate;
using ks_formats::midi_templates::TemplateFile;

// What the templates card keeps for the run.
struct TemplatesState {
    std::string name;         // the name field
    std::string save_device;  // the device chosen for saving; empty: none
    // Its output port (its lights and screens), which has a name of its own on
    // JACK; empty: none, and the template is saved without output mappings.
    // Guessed again when the device changes.
    std::string save_out_device;
    std::string save_out_for;  // the device save_out_device was chosen for
    // The device chosen in each template's row, by file path, and its output.
    std::map<std::filesystem::path, std::string> row_devices;
    std::map<std::filesystem::path, std::string> row_out_devices;
    struct Listing {
        std::chrono::steady_clock::time_point read_at;
        std::shared_ptr<const std::vector<TemplateFile>> entries;
    };
    std::optional<Listing> listing;
    // A save that would replace a file waits for the user's answer.
    std::optional<std::filesystem::path> replace_asked;
};

inline constexpr std::chrono::seconds LISTING_AGE{2};

std::filesystem::path templates_folder(const std::filesystem::path& app_root);

// The devices of the input mappings, sorted by bytes, each once.
std::vector<std::string> mapped_devices(const ks_core::settings::MidiSettings& midi);
// The input ports given with the mapped devices, sorted by bytes, each once.
std::vector<std::string> offered_devices(const std::vector<std::string>& ports,
                                         const ks_core::settings::MidiSettings& midi);

// The output ports given with those the output mappings and messages name,
// sorted by bytes, each once.
std::vector<std::string> offered_outputs(const std::vector<std::string>& outputs,
                                         const ks_core::settings::MidiSettings& midi);
// The port the settings' output mappings already light `device` on: the
// port of most of those that send the channel and message of one of its
// input mappings; empty when none does, or two ports as many.
std::string lights_port(const std::string& device, const ks_core::settings::MidiSettings& midi);
// The output port of the controller whose input port is `device`: the port
// its lights already go to (lights_port), else among `outputs` the port of
// the same name (ALSA's), else the one port of the same JACK client
// ("client:port"), else the one the settings' output mappings of that
// client name; empty when none or several could be it.
std::string output_of(const std::string& device, const std::vector<std::string>& outputs,
                      const ks_core::settings::MidiSettings& midi);

// The template of `device`'s mappings: its input mappings without their
// port, the output mappings of its output port `out_device` (empty: the
// port of the same name), and the messages it owns or its mappings send
// (without their port), the mappings' message numbers following them. The
// output port is kept in the template when its name is another.
MidiTemplate template_of(const ks_core::settings::MidiSettings& midi, const std::string& device,
                         const std::string& name, const std::string& out_device = {});

// `t` onto `device` and its output port `out_device` (empty: the port of
// the same name): the device's mappings and the output port's output
// mappings go, the template's come in at the ends of the lists; its messages
// overwrite the output port's of the same name or are appended, and its
// mappings' message numbers follow. A mapping whose message the template
// does not hold (or that lands past the 256 a mapping can name) comes in
// switched off with a comment saying so.
void load_template(ks_core::settings::MidiSettings& midi, const MidiTemplate& t, const std::string& device,
                   const std::string& out_device = {});

// The listing read again when there is none or it is LISTING_AGE old:
// "ksmidi" files of the folder, sorted by name in lower case (stably).
void refresh_listing(TemplatesState& state, const std::filesystem::path& folder,
                     std::chrono::steady_clock::time_point now);

// The name an imported template takes: its own when not blank, else the
// file's name without its extension, else "template".
std::string settled_name(const MidiTemplate& t, const std::filesystem::path& file);

// --- in the application ------------------------------------------------------

// What the templates use of the rest of the program, read and changed at
// the moment of each call.
struct TemplatePorts {
    ks_core::settings::MidiSettings& midi;
    // The settings changed and are to be saved.
    bool& settings_changed;
    // The application folder, which holds the templates folder.
    std::filesystem::path app_root;
    // The mappings editor: a load is one step of its history.
    midi_editor::EditorState& editor;
    // The templates card's state, which an import's answer updates.
    TemplatesState& templates;
    // Every output mapping sends its value again.
    std::function<void()> send_feedback_again;
    std::function<void(std::string)> notice;
    std::function<void(std::string)> error_notice;
    file_dialogs::OpenDialog open_dialog;
    app::TaskPort tasks;
};

// Saves `device`'s mappings under the name field's text (trimmed): a notice
// says it is done, or why not. A file of that name already there is
// replaced only when `replace` (else the card asks first).
void save_template(const TemplatePorts& ports, TemplatesState& state, const std::string& device,
                   bool replace);
// The load onto `device`: one undo step of the mappings editor, every
// output sends again, and a notice.
void load_template_onto(const TemplatePorts& ports, const MidiTemplate& t, const std::string& device,
                        const std::string& out_device = {});
// The import of the last chosen file into the templates folder.
void import_template(const TemplatePorts& ports, TemplatesState& state,
                     const file_dialogs::DialogPaths& paths);
// The file dialog of the import.
void request_template_import(const TemplatePorts& ports);
// The templates folder made when missing and shown by the desktop's
// file manager (xdg-open, the folder as its one argument), off the UI thread.
void open_templates_folder(const TemplatePorts& ports);

}  // namespace kestruneplayer::midi_templates
