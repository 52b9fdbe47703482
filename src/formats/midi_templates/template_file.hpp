#pragma once
// MIDI template files (".ksmidi"): one controller's whole MIDI set-up, its
// input mappings, output mappings and named messages under a template name
// and the name of the device they were taken from.
//
//   {
//     "name": "My pad",
//     "device": "Pad MK2",
//     "out_device": "Pad MK2 MIDI in",      (only when not empty)
//     "mappings": [ ...TemplateMapping... ],
//     "outs": [ ...MidiOutMapping... ],     (only when not empty)
//     "sends": [ ...MidiSend... ]           (only when not empty)
//   }
//
// "name" and "mappings" must be there; "device", "out_device", "outs" and
// "sends" default to empty. "out_device" is the output port the outs and
// sends were taken from when it has another name than the input port
// "device" (as on JACK, where a controller's two ports are named apart). The text ends with the closing brace, without a line break.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats/midi_templates/mapping_json.hpp"
#include "core/json/error.hpp"

namespace ks_formats::midi_templates {

struct MidiTemplate {
    std::string name;
    std::string device;
    std::string out_device;  // empty: the output port has the name of `device`
    std::vector<TemplateMapping> mappings;
    std::vector<ks_core::settings::MidiOutMapping> outs;
    std::vector<ks_core::settings::MidiSend> sends;

    bool operator==(const MidiTemplate&) const = default;
};

// The codec: a template from the bytes of a whole file, and its text.
std::expected<MidiTemplate, ks_core::json::Error> read_template(std::string_view bytes);
std::string template_text(const MidiTemplate& t);

struct TemplateError {
    enum class Kind : std::uint8_t {
        Io,     // the file or its folder could not be read, made or written
        Form,   // the text is not a template
        Empty,  // it reads, but holds no mappings, outs or sends
    };
    Kind kind = Kind::Io;
    std::string detail;  // the system's or the JSON reader's description

    // The reason alone: the system's text, the reader's message with its
    // line and column, or "it holds no mappings".
    std::string display() const;
    // The import's sentence: "That isn't a template KestrunePlayer can read: {why}".
    std::string import_refusal() const;
};

// What happens to the sends a template marks to go out whenever the device
// opens. A template from someone else must not send bytes to the user's
// hardware unseen, so an import holds them back (on_open false) unless the
// user has confirmed them; the editor can read with Keep, show the sends
// that count_sends_on_open finds, and call hold_sends_on_open when the user
// declines.
enum class SendsOnOpen : std::uint8_t { Hold, Keep };

std::size_t count_sends_on_open(const MidiTemplate& t);
void hold_sends_on_open(MidiTemplate& t);

// Reads the file at `path` (at most 16 MiB, a regular file) as a template and
// refuses one whose three lists are all empty.
std::expected<MidiTemplate, TemplateError> parse_template(const std::filesystem::path& path,
                                                          SendsOnOpen on_open = SendsOnOpen::Hold);

// Writes the template's text to `path`, making the folder and any missing
// parents first; the file is replaced whole (a temporary file beside it is
// flushed and renamed over it).
std::expected<void, TemplateError> write_template(const std::filesystem::path& path,
                                                  const MidiTemplate& t);

struct TemplateFile {
    std::filesystem::path path;
    MidiTemplate templ;
};

}  // namespace ks_formats::midi_templates

namespace ks_formats::midi_templates {

// The templates in `folder`: entries whose extension is "ksmidi" in any
// letter case, in the order the system lists them, read with their sends as
// stored (the folder is the user's own); a file that cannot be read or is not
// a template is left out without a word.
std::vector<midi_templates::TemplateFile> list_template_files(const std::filesystem::path& folder);

}  // namespace ks_formats::midi_templates
