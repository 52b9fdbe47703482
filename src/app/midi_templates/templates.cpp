/*
 * Moves MIDI mappings between the live settings and template files. template_of gathers what
 * belongs to one device into a template without ports, and load_template puts one back onto a
 * device; both renumber the messages that mappings name by position. save_template,
 * import_template and load_template_onto wrap this with names, notices and undo. TemplatesState
 * holds the cached folder listing, which a save or an import drops so that the next
 * refresh_listing reads the folder again.
 */
#include "app/midi_templates/templates.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/midi_editor/editor.hpp"
#include "app/midi_templates/template_names.hpp"
#include "app/ports/tasks.hpp"
#include "core/path_text.hpp"
#include "core/sort_orders.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/process/spawn.hpp"

namespace kestruneplayer::midi_templates {

namespace fs = std::filesystem;
using namespace ks_core::settings;
namespace mt = ks_formats::midi_templates;

namespace {

// Sorting comes first because std::unique removes only equal neighbours.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// A mapping names its message by a one-byte index, so only positions 0 to 255 can be reached.
constexpr std::size_t SEND_LIMIT = 256;

// Keeps the mapping in the list but switched off, and adds the reason behind the user's own
// comment instead of replacing it.
void disable_for_missing_send(MidiMapping& m) {
    m.enabled = false;
    const std::string note(ks_core::text::translate("its MIDI message is not in the template"));
    m.comment = m.comment.empty() ? note : m.comment + " · " + note;
}

}  // namespace

fs::path templates_folder(const fs::path& app_root) { return app_root / "MIDI templates"; }

std::vector<std::string> mapped_devices(const MidiSettings& midi) {
    std::vector<std::string> out;
    for (const auto& m : midi.mappings) out.push_back(m.port);
    return sorted_unique(std::move(out));
}

std::vector<std::string> offered_devices(const std::vector<std::string>& ports, const MidiSettings& midi) {
    std::vector<std::string> out = ports;
    for (const auto& m : midi.mappings) out.push_back(m.port);
    return sorted_unique(std::move(out));
}

// Ports that are not connected now but are used by output mappings or messages are offered too.
// Empty names are dropped, as they name no port.
std::vector<std::string> offered_outputs(const std::vector<std::string>& outputs, const MidiSettings& midi) {
    std::vector<std::string> out = outputs;
    for (const auto& o : midi.outs) out.push_back(o.port);
    for (const auto& s : midi.sends) out.push_back(s.port);
    std::erase_if(out, [](const std::string& p) { return p.empty(); });
    return sorted_unique(std::move(out));
}

namespace {

// Whether an output mapping sends the message of a control: the same kind
// and number (a pitch bend has no number).
bool same_message(const OutMessage& out, const MidiControl& control) {
    switch (out.kind) {
        case OutMessageKind::Cc: return control.kind == MidiControlKind::Cc && control.number == out.number;
        case OutMessageKind::Note: return control.kind == MidiControlKind::Note && control.number == out.number;
        case OutMessageKind::Cc14: return control.kind == MidiControlKind::Cc14 && control.number == out.number;
        case OutMessageKind::Nrpn: return control.kind == MidiControlKind::Nrpn && control.number == out.number;
        case OutMessageKind::PitchBend: return control.kind == MidiControlKind::PitchBend;
        // No control kind stands for a SysEx message, so such an output never counts as a match.
        case OutMessageKind::SysEx: return false;
    }
    return false;
}

}  // namespace

// Works out which output lights a device from the settings alone: the port whose output mappings
// most often send a message that the device itself has mapped. Returns an empty string when
// nothing matches or when two ports share the highest count.
std::string lights_port(const std::string& device, const MidiSettings& midi) {
    if (device.empty()) return {};
    std::map<std::string, std::size_t> lit;
    for (const auto& o : midi.outs) {
        if (o.port.empty()) continue;
        // Port, channel, kind and number must all agree; one matching mapping is enough, so each
        // output mapping counts at most once.
        const bool own = std::any_of(midi.mappings.begin(), midi.mappings.end(), [&](const MidiMapping& m) {
            return m.port == device && m.channel == o.channel && same_message(o.message, m.control);
        });
        if (own) ++lit[o.port];
    }
    std::string best;
    std::size_t most = 0;
    bool tied = false;
    // A tie matters only at the top. Counts of 3, 3 and 5 set tied at the second port and clear it
    // at the third, which wins; 2, 5 and 5 end tied and give no port.
    for (const auto& [port, count] : lit) {
        if (count > most) {
            best = port;
            most = count;
            tied = false;
        } else if (count == most) {
            tied = true;
        }
    }
    return tied ? std::string() : best;
}

// Tries the strongest evidence first: the port that lights the device, then an output of the same
// name, then a single output of the same client, and last a single mapped port of that client. An
// empty result means that no output could be told.
std::string output_of(const std::string& device, const std::vector<std::string>& outputs, const MidiSettings& midi) {
    if (device.empty()) return {};
    if (std::string port = lights_port(device, midi); !port.empty()) return port;
    if (std::find(outputs.begin(), outputs.end(), device) != outputs.end()) return device;
    const std::size_t colon = device.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    // The colon stays in the prefix, so "Pad:" matches "Pad:MIDI 2" but not "Pad XL:MIDI 1".
    const std::string_view client = std::string_view(device).substr(0, colon + 1);
    // Answers only when exactly one distinct name is left, since choosing among several would be a
    // guess.
    const auto one_of = [&](std::vector<std::string> names) -> std::string {
        std::erase_if(names, [&](const std::string& n) { return !n.starts_with(client); });
        names = sorted_unique(std::move(names));
        return names.size() == 1 ? names.front() : std::string();
    };
    // When several outputs share the client, this gives nothing and the mapped ports below may
    // still settle it.
    if (std::string port = one_of(outputs); !port.empty()) return port;
    std::vector<std::string> mapped;
    for (const auto& o : midi.outs) mapped.push_back(o.port);
    return one_of(std::move(mapped));
}

// An empty out_device means that the output has the device's own name; the template records an
// output only when it differs.
MidiTemplate template_of(const MidiSettings& midi, const std::string& device, const std::string& name,
                         const std::string& out_device) {
    MidiTemplate t;
    t.name = name;
    t.device = device;
    const std::string& out = out_device.empty() ? device : out_device;
    if (out != device) t.out_device = out;
    std::vector<const MidiMapping*> own;
    for (const auto& m : midi.mappings)
        if (m.port == device) own.push_back(&m);
    // The messages: the device's own and the ones its mappings send, in list order.
    std::map<std::size_t, std::size_t> renumbered;
    // Messages that are kept close up, so their positions change and renumbered remembers old to
    // new. If only messages 1 and 4 are kept, they become 0 and 1, and a mapping that sends
    // message 4 is stored with index 1.
    for (std::size_t i = 0; i < midi.sends.size(); ++i) {
        const bool used = std::any_of(own.begin(), own.end(), [&](const MidiMapping* m) {
            return m->target.kind == MidiTargetKind::Send && m->target.index == i;
        });
        // A message on some other port is still taken when one of the device's mappings sends it;
        // without it that mapping would have nothing to name.
        if (midi.sends[i].port != device && midi.sends[i].port != out && !used) continue;
        renumbered[i] = t.sends.size();
        MidiSend s = midi.sends[i];
        // The port is left out because load_template fills in the one it is loading onto.
        s.port.clear();
        t.sends.push_back(std::move(s));
    }
    for (const MidiMapping* m : own) {
        mt::TemplateMapping tm{m->channel, m->control, m->target, m->mode, m->comment, m->enabled, m->lsb_first};
        if (tm.target.kind == MidiTargetKind::Send)
            if (const auto it = renumbered.find(tm.target.index); it != renumbered.end())
                tm.target.index = static_cast<std::uint8_t>(std::min<std::size_t>(it->second, SEND_LIMIT - 1));
        t.mappings.push_back(std::move(tm));
    }
    for (const auto& o : midi.outs)
        if (o.port == out) t.outs.push_back(o);
    return t;
}

// Replaces the device's mappings and the output mappings of its output port, but never removes a
// message. Mappings of other devices name messages by position, and erasing one would shift those
// behind it.
void load_template(MidiSettings& midi, const MidiTemplate& t, const std::string& device,
                   const std::string& out_device) {
    // Messages and output mappings go to the output port: the one of the
    // same name unless another is given.
    const std::string& out = out_device.empty() ? device : out_device;
    std::erase_if(midi.mappings, [&](const MidiMapping& m) { return m.port == device; });
    std::erase_if(midi.outs, [&](const MidiOutMapping& m) { return m.port == out; });
    // Position in midi.sends of each template message, in template order. With three messages
    // present, a template whose first matches position 1 and whose second is new gives 1 and 3, so
    // a mapping with index 1 ends up with index 3.
    std::vector<std::size_t> written;
    for (const MidiSend& s : t.sends) {
        // A message counts as the same when port and name agree; it is then overwritten where it
        // stands, so its position holds. Two template messages with one name end in a single entry
        // with the later one's content.
        const auto it = std::find_if(midi.sends.begin(), midi.sends.end(),
                                     [&](const MidiSend& have) { return have.port == out && have.name == s.name; });
        MidiSend in{s.name, out, s.hex, s.on_open};
        if (it != midi.sends.end()) {
            *it = std::move(in);
            written.push_back(static_cast<std::size_t>(it - midi.sends.begin()));
        } else {
            midi.sends.push_back(std::move(in));
            written.push_back(midi.sends.size() - 1);
        }
    }
    for (const mt::TemplateMapping& tm : t.mappings) {
        MidiMapping m;
        m.port = device;
        m.channel = tm.channel;
        m.control = tm.control;
        m.mode = tm.mode;
        m.comment = tm.comment;
        m.enabled = tm.enabled;
        m.lsb_first = tm.lsb_first;
        m.target = tm.target;
        if (m.target.kind == MidiTargetKind::Send) {
            // Never onto another message: one the template does not hold, or
            // that a mapping's one byte cannot name, leaves the mapping off.
            if (m.target.index < written.size() && written[m.target.index] < SEND_LIMIT)
                m.target.index = static_cast<std::uint8_t>(written[m.target.index]);
            else
                disable_for_missing_send(m);
        }
        midi.mappings.push_back(std::move(m));
    }
    // Taken by value, as the port is rewritten and the template must stay as it is.
    for (MidiOutMapping o : t.outs) {
        o.port = out;
        midi.outs.push_back(std::move(o));
    }
}

// Reads the folder at most once per LISTING_AGE, unless the listing was reset. The caller passes
// the time, which is also kept as the age of the new listing.
void refresh_listing(TemplatesState& state, const fs::path& folder, std::chrono::steady_clock::time_point now) {
    if (state.listing && now - state.listing->read_at < LISTING_AGE) return;
    std::vector<TemplateFile> entries = mt::list_template_files(folder);
    std::stable_sort(entries.begin(), entries.end(), [](const TemplateFile& a, const TemplateFile& b) {
        return ks_core::cmp_lowercase_lt(a.templ.name, b.templ.name);
    });
    // The list is shared and const: someone still holding the previous one keeps it unchanged
    // while the state moves on to the new one.
    state.listing = TemplatesState::Listing{now, std::make_shared<const std::vector<TemplateFile>>(std::move(entries))};
}

// The first usable name wins: the template's own unless it is blank, then the file's, so "My
// Pad.ksmidi" gives "My Pad", then a fixed word. White space only decides whether the name is
// blank; it is not cut from the result.
std::string settled_name(const MidiTemplate& t, const fs::path& file) {
    if (!ks_core::trim_white_space(t.name).empty()) return t.name;
    if (const auto stem = ks_core::file_stem_of(file); stem && !stem->empty()) return ks_core::lossy_utf8(*stem);
    return "template";
}

// With replace false, an existing file is not written over: the path is put into replace_asked and
// the function ends, and a later call with replace true does the writing. The typed name is
// cleared only after a successful save, so it survives a refusal.
void save_template(const TemplatePorts& ports, TemplatesState& state, const std::string& device,
                   bool replace) {
    const std::string name(ks_core::trim_white_space(state.name));
    if (name.empty()) {
        ports.error_notice(std::string(ks_core::text::translate("Give the template a name.")));
        return;
    }
    // The chosen output counts only for the device it was chosen for. For another device it is
    // left empty, and template_of then falls back to the device's own name.
    const std::string out = state.save_out_for == device ? state.save_out_device : std::string();
    MidiTemplate t = template_of(ports.midi, device, name, out);
    // "no output" chosen for the device: its lights stay out of the file.
    if (state.save_out_for == device && out.empty()) t.outs.clear();
    // Messages alone do not make a template; there must be at least one mapping or one light.
    if (t.mappings.empty() && t.outs.empty()) {
        ports.error_notice(std::string(
            ks_core::text::translate("That device has no mappings yet: learn some first.")));
        return;
    }
    const fs::path path = templates_folder(ports.app_root) / sanitize_file_name(name);
    std::error_code ec;
    // The error_code overload does not throw; if the check itself fails, it answers false and the
    // save goes on to write_template, which reports its own errors.
    if (!replace && fs::exists(path, ec)) {
        state.replace_asked = path;
        return;
    }
    state.replace_asked.reset();
    if (auto written = mt::write_template(path, t); !written) {
        ports.error_notice(written.error().display());
        return;
    }
    state.listing.reset();
    ports.notice(ks_core::text::tr("Saved the template “{name}”.", {{"name", name}}));
    state.name.clear();
}

void load_template_onto(const TemplatePorts& ports, const MidiTemplate& t, const std::string& device,
                        const std::string& out_device) {
    // One step of the editor's history, also while its window is closed.
    auto& editor = ports.editor;
    // Must be taken before load_template changes the settings, as it is the state that the
    // recorded step returns to.
    kestruneplayer::midi_editor::MappingsSnapshot before =
        kestruneplayer::midi_editor::snapshot(ports.midi);
    load_template(ports.midi, t, device, out_device);
    kestruneplayer::midi_editor::record_step(editor, std::move(before), true);
    // The load removes rows and appends others, so a selection or a learning row from before may
    // no longer mean the same mapping.
    editor.selection.clear();
    editor.learn_row.reset();
    ports.settings_changed = true;
    ports.send_feedback_again();
    ports.notice(
        ks_core::text::tr("“{name}” is on {device} now.", {{"name", t.name}, {"device", device}}));
}

// Reads the chosen file, settles its name and writes it into the templates folder; the settings
// are not touched. If several paths are given, only the last is used.
void import_template(const TemplatePorts& ports, TemplatesState& state,
                     const file_dialogs::DialogPaths& paths) {
    if (paths.empty()) return;
    const fs::path& file = paths.back();
    const auto refuse = [&ports](const mt::TemplateError& e) {
        ports.error_notice(e.import_refusal());
    };
    // A template from elsewhere sends nothing by itself when a device opens.
    auto t = mt::parse_template(file, mt::SendsOnOpen::Hold);
    if (!t) return refuse(t.error());
    // The name must be settled before the next line, which builds the file name from it; a
    // template without a name would otherwise lose the name of its source file.
    t->name = settled_name(*t, file);
    const fs::path to = templates_folder(ports.app_root) / sanitize_file_name(t->name);
    if (auto written = mt::write_template(to, *t); !written) return refuse(written.error());
    state.listing.reset();
    ports.notice(ks_core::text::tr("Imported the template “{name}”.", {{"name", t->name}}));
}

void request_template_import(const TemplatePorts& ports) {
    file_dialogs::DialogRequest request;
    request.title = std::string(ks_core::text::translate("Import a template"));
    request.place = "midi-templates";
    request.filter(std::string(ks_core::text::translate("MIDI templates")), {"ksmidi", "json"});
    // The handler keeps its own copy of ports, but the state behind ports.templates is passed on
    // by reference and must still exist when the answer comes.
    ports.open_dialog(std::move(request), file_dialogs::DialogKind::OpenFile,
                      [ports](file_dialogs::DialogPaths paths) {
                          import_template(ports, ports.templates, paths);
                      });
}

void open_templates_folder(const TemplatePorts& ports) {
    const fs::path folder = templates_folder(ports.app_root);
    std::error_code ec;
    // Creates the folder before the first template is saved, so that there is something to open.
    // An error is not reported.
    fs::create_directories(folder, ec);
    // The launch runs as a background task with its own copy of the folder path, so the caller
    // does not wait for it. The step it returns is empty, as there is nothing to show afterwards.
    app::run_in_background(ports.tasks, "ks-tpl-folder", [folder]() -> app::UiStep {
        const std::array<std::string, 2> argv{"xdg-open", folder.native()};
        (void)ks_platform::process::launch(argv, std::chrono::seconds(2));
        return [] {};
    });
}

}  // namespace kestruneplayer::midi_templates
