/*
 * Loads, saves and lists MIDI template files. `parse_template` reads a file under a size limit,
 * has `read_template` turn the bytes into a record, refuses one that holds nothing and, if asked,
 * clears the flags of sends marked to go out on open. `write_template` goes the other way through
 * `template_text`, and `list_template_files` runs `parse_template` over a folder. Failures come
 * back as a `TemplateError`, whose kind tells file trouble, bad form and an empty template apart.
 */
#include "formats/midi_templates/template_file.hpp"

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/folder_list.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"

namespace ks_formats::midi_templates {

namespace {

using ks_core::json::Field;
using ks_core::json::field;
using ks_core::json::RecordShape;
using ks_core::json::Status;
using ks_core::json::Value;
using M = MidiTemplate;

// 16 × 1,048,576 = 16,777,216 bytes. The reader and the refusal text are given the same constant,
// so they cannot drift apart.
constexpr std::size_t MAX_TEMPLATE_BYTES = 16u << 20;

// This order governs the array form only; `template_text` sets the order of written keys by
// itself. A new field therefore needs an entry at the end here and a step there.
constexpr Field<M> TEMPLATE_FIELDS[] = {
    field<M, &M::name>("name", true),         field<M, &M::device>("device", false),
    field<M, &M::mappings>("mappings", true), field<M, &M::outs>("outs", false),
    field<M, &M::sends>("sends", false),
    // Last: a template written as an array by an earlier version reads as it did.
    field<M, &M::out_device>("out_device", false),
};

}  // namespace

// Judges the form alone: a template with three empty lists passes here and is turned away by
// `parse_template`.
std::expected<MidiTemplate, ks_core::json::Error> read_template(std::string_view bytes) {
    return ks_core::json::read_document(bytes, RecordShape{"struct MidiTemplate", true},
                                        TEMPLATE_FIELDS);
}

std::string template_text(const MidiTemplate& t) {
    using ks_core::json::Codec;
    ks_core::json::Writer w;
    w.begin_object();
    w.key("name");
    w.string(t.name);
    w.key("device");
    w.string(t.device);
    // An empty `out_device` is left out, as are empty `outs` and `sends` below; their table
    // entries are not marked as required, unlike "name" and "mappings".
    if (!t.out_device.empty()) {
        w.key("out_device");
        w.string(t.out_device);
    }
    // Written even when empty, as a template may hold only outputs or sends and the table marks
    // this key as required.
    w.key("mappings");
    w.begin_array();
    for (const auto& m : t.mappings) Codec<TemplateMapping>::write(w, m);
    w.end_array();
    if (!t.outs.empty()) {
        w.key("outs");
        w.begin_array();
        for (const auto& o : t.outs) Codec<ks_core::settings::MidiOutMapping>::write(w, o);
        w.end_array();
    }
    if (!t.sends.empty()) {
        w.key("sends");
        w.begin_array();
        for (const auto& s : t.sends) Codec<ks_core::settings::MidiSend>::write(w, s);
        w.end_array();
    }
    w.end_object();
    return w.take();
}

// `Kind::Empty` is created with no detail, so its text is made here and translated at the time of
// the call.
std::string TemplateError::display() const {
    if (kind == Kind::Empty) return std::string(ks_core::text::translate("it holds no mappings"));
    return detail;
}

std::string TemplateError::import_refusal() const {
    return ks_core::text::tr("That isn't a template KestrunePlayer can read: {why}",
                             {{"why", display()}});
}

// Gives 0 once the sends have been held, so a caller that wants to tell how many a file asks for
// must parse with `SendsOnOpen::Keep` and count before holding.
std::size_t count_sends_on_open(const MidiTemplate& t) {
    std::size_t n = 0;
    for (const auto& s : t.sends) n += s.on_open ? 1 : 0;
    return n;
}

// The sends themselves stay in the template; only the flag goes, and which ones had it is not
// remembered.
void hold_sends_on_open(MidiTemplate& t) {
    for (auto& s : t.sends) s.on_open = false;
}

std::expected<MidiTemplate, TemplateError> parse_template(const std::filesystem::path& path,
                                                          SendsOnOpen on_open) {
    auto bytes = ks_core::file_io::read_regular_file(path, MAX_TEMPLATE_BYTES);
    if (!bytes)
        return std::unexpected(TemplateError{TemplateError::Kind::Io,
                                             ks_core::file_io::refusal_text(bytes.error(), MAX_TEMPLATE_BYTES)});
    auto t = read_template(*bytes);
    if (!t) return std::unexpected(TemplateError{TemplateError::Kind::Form, t.error().display()});
    // Any one of the three lists is enough: a template with a single send and no mappings is
    // accepted.
    if (t->mappings.empty() && t->outs.empty() && t->sends.empty())
        return std::unexpected(TemplateError{TemplateError::Kind::Empty, {}});
    if (on_open == SendsOnOpen::Hold) hold_sends_on_open(*t);
    return std::move(*t);
}

std::expected<void, TemplateError> write_template(const std::filesystem::path& path,
                                                  const MidiTemplate& t) {
    std::error_code ec;
    // A bare file name has an empty parent path, and there is then no folder to create. For a
    // folder that already exists `create_directories` returns false without an error, which is why
    // `ec` is tested and not the result.
    if (const auto folder = path.parent_path(); !folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(TemplateError{TemplateError::Kind::Io, ec.message()});
    }
    auto written = ks_core::file_io::replace_file(path, template_text(t));
    if (!written)
        return std::unexpected(TemplateError{TemplateError::Kind::Io, written.error().message()});
    return {};
}

}  // namespace ks_formats::midi_templates

namespace ks_formats::midi_templates {

std::vector<midi_templates::TemplateFile> list_template_files(const std::filesystem::path& folder) {
    return ks_core::list_folder(
        folder, [](const std::filesystem::directory_entry& entry) -> std::optional<TemplateFile> {
            const auto& path = entry.path();
            const std::string ext = path.extension().string();
            // `extension()` keeps the dot, so ".KSMIDI" is compared as "KSMIDI" and matches. The
            // size test must come first, because `substr(1)` throws on an empty extension.
            if (ext.size() < 2 || !ks_core::equal_ascii_case(std::string_view(ext).substr(1), "ksmidi"))
                return std::nullopt;
            // A file that cannot be read, has a bad form or holds nothing is passed over without a
            // message. `Keep` leaves the flags as the file has them, so whoever puts a listed
            // template to use decides about holding its sends.
            auto t = parse_template(path, SendsOnOpen::Keep);
            if (!t) return std::nullopt;
            return TemplateFile{path, std::move(*t)};
        });
}

}  // namespace ks_formats::midi_templates
