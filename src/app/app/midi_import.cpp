/*
 * Carries a Traktor mapping from the file dialog into the MIDI settings in three stages: the
 * dialog's callback, a background task that reads and parses, and a closure the task returns that
 * does the work on the application. The task itself changes no settings and shows no notice; it
 * only captures the application's reference to pass it on. A refused read or a failed parse ends
 * in an error toast before the mappings are touched.
 */
#include "app/app/midi_import.hpp"
#include "app/app/midi_ports.hpp"

#include <string_view>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/midi/midi_side.hpp"
#include "control/tsi/import.hpp"
#include "control/tsi/tsi.hpp"
#include "core/file_read.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace kestruneplayer::app {

namespace fs = std::filesystem;

void choose_traktor_file(App& app) {
    file_dialogs::DialogRequest request;
    request.title = std::string(ks_core::text::translate("Import a Traktor mapping"));
    request.place = "traktor-mappings";
    request.filter(std::string(ks_core::text::translate("Traktor (TSI)")), {"tsi"});
    // The callback captures nothing, since the dialog hands the application back together with the
    // chosen paths.
    file_dialogs::open_file_dialog(app, std::move(request), file_dialogs::DialogKind::OpenFile,
                                   [](App& a, file_dialogs::DialogPaths paths) {
                                       import_traktor_file(a, paths);
                                   });
}

namespace {

// A mapping file of the largest controllers is a few megabytes.
constexpr std::size_t MAX_TSI_BYTES = 32u << 20;
// Shown to the user when a file is refused, so it must change together with MAX_TSI_BYTES: 32u <<
// 20 is 33,554,432 bytes, or 32 MB.
constexpr std::string_view MAX_TSI_TEXT = "32 MB";

}  // namespace

void import_traktor_file(App& app, const std::vector<fs::path>& paths) {
    if (paths.empty()) return;
    const fs::path path = paths.back();
    // Read and parsed on a task: a regular file only (a pipe is not waited
    // on), of a mapping file's size.
    const bool started =
        run_in_background(task_port(app), "ks-tsi-read", [path, &app]() -> UiStep {
            auto bytes = ks_core::file_io::read_regular_file(path, MAX_TSI_BYTES);
            if (!bytes) {
                std::string why = ks_core::file_io::refusal_text(bytes.error(), MAX_TSI_TEXT);
                return [&app, path, why = std::move(why)] { traktor_file_unreadable(app, path, why); };
            }
            // Lossy decoding means bytes that are not valid UTF-8 don't stop the import by
            // themselves. A parse error isn't handled here but travels inside devices to
            // apply_traktor_devices.
            auto devices = ks_control::tsi::import_tsi(ks_core::lossy_utf8(*bytes));
            return [&app, path, devices = std::move(devices)] { apply_traktor_devices(app, path, devices); };
        });
    // A task that never started returns no closure, so the failure has to be told from here.
    if (!started) traktor_file_unreadable(app, path, ks_core::text::tr("no thread could be started"));
}

void traktor_file_unreadable(App& app, const fs::path& path, const std::string& why) {
    push_error_toast(app, ks_core::text::tr("Couldn't read {file}: {why}",
                                            {{"file", ks_core::path_text(path)}, {"why", why}}));
}

void apply_traktor_devices(App& app, const fs::path& path, const TsiDevices& devices) {
    if (!devices) {
        push_error_toast(app, ks_core::text::tr("That Traktor mapping can't be read: {why}",
                                                {{"why", devices.error()}}));
        return;
    }
    std::vector<std::string> inputs;
    // Without a running MIDI input the list stays empty, and the translation gets no input names
    // to match.
    if (app.midi->input)
        for (const auto& port : app.midi->input->ports()) inputs.push_back(port.name);
    std::vector<std::string> outputs;
    for (const auto& port : output_ports(app)) outputs.push_back(port.name);

    auto translated = ks_control::tsi::translate_devices(*devices, inputs, outputs);
    // The rows come in as one step of the mappings editor's history, picked,
    // and the editor opens on them.
    midi_editor::EditorPorts editor = editor_ports(app);
    // Taken before add_mappings changes the settings, because the history step needs the state to
    // go back to.
    midi_editor::MappingsSnapshot before = midi_editor::snapshot(app.settings.midi);
    std::vector<midi_editor::MappingRow> rows;
    // The rows are copies: translated.mappings and translated.outs are still needed whole for the
    // report, which takes them by move further down.
    for (const auto& m : translated.mappings) rows.emplace_back(m);
    for (const auto& m : translated.outs) rows.emplace_back(m);
    midi_editor::add_mappings(editor, std::move(rows));
    midi_editor::record_step(app.midi->editor, std::move(before), true);
    forget_sent_feedback(app);
    app.midi->editor.open = true;
    app.midi->editor.tab = midi_editor::EditorTab::Mappings;
    midi::TraktorImport report;
    // A path that ends in a separator has no file name, and the report then carries an empty one.
    report.file_name = path.has_filename() ? ks_core::path_text(path.filename()) : std::string();
    report.mappings = std::move(translated.mappings);
    report.outs = std::move(translated.outs);
    report.conditional = translated.conditional;
    report.skipped = std::move(translated.skipped);
    app.midi->traktor_import = std::move(report);
}

}  // namespace kestruneplayer::app
