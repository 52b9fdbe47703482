/*
 * Reads, checks, writes and lists sound files. read_sound_file takes a path through the size
 * limit, the UTF-8 check and SoundFile::from_json, and turns each failure into a SoundLoadError
 * whose display() gives the reason. Reading does not judge machine or version; sound_numbers_for
 * does that and brings layout 3 up to layout 4. complete_numbers then fits the list to a machine's
 * defaults, and it must come second, because the inserted value shifts those after it.
 */
#include "formats/sounds/sound_file.hpp"

#include <cmath>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/folder_list.hpp"
#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ks_formats::sounds {

namespace {

using ks_core::json::Field;
using ks_core::json::field;
using ks_core::json::RecordShape;
using ks_core::settings::SoundMeta;

constexpr std::size_t MAX_SOUND_BYTES = 16u << 20;
// The index layout 4 inserted a value at, shifting the later ones.
constexpr std::size_t LAYOUT_4_INSERT_AT = 187;

constexpr Field<SoundMeta> META_FIELDS[] = {
    field<SoundMeta, &SoundMeta::name>("name", false),
    field<SoundMeta, &SoundMeta::category>("category", false),
    field<SoundMeta, &SoundMeta::macros>("macros", false),
    field<SoundMeta, &SoundMeta::tables>("tables", false),
    field<SoundMeta, &SoundMeta::sample>("sample", false),
};

// A number that is not finite is written as 0 (JSON has no form for it).
void write_numbers(ks_core::json::Writer& w, const SoundFile& file) {
    w.begin_array();
    for (float n : file.numbers) w.f32(std::isfinite(n) ? n : 0.0f);
    w.end_array();
}

// The numbers have their own writer, which puts 0 in place of NaN and infinities; reading uses the
// ordinary member reader.
constexpr Field<SoundFile> FILE_FIELDS[] = {
    field<SoundFile, &SoundFile::machine>("machine", true),
    field<SoundFile, &SoundFile::version>("version", true),
    field<SoundFile, &SoundFile::meta>("meta", true),
    {"numbers", true, &ks_core::json::read_member<SoundFile, &SoundFile::numbers>, &write_numbers},
};

// `ext` must be given in lower case and without its dot, since only the path's side is folded. For
// "kssound" the path's extension must have 7 + 1 = 8 characters, so ".KsSound" matches and
// ".kssounds" does not. Only ASCII letters are folded, whatever the locale.
bool has_extension_ci(const std::filesystem::path& path, std::string_view ext) {
    const std::string e = path.extension().string();
    if (e.size() != ext.size() + 1) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = e[i + 1];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view machine_key(SoundMachine m) {
    return m == SoundMachine::Bass ? "bass" : "synth";
}

std::expected<SoundFile, ks_core::json::Error> SoundFile::from_json(std::string_view text) {
    // A byte-order mark that an editor put in front is no part of the
    // document.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return ks_core::json::read_document(text, RecordShape{"struct SoundFile", true}, FILE_FIELDS);
}

std::string sound_file_text(const SoundFile& file) {
    ks_core::json::Writer w;
    ks_core::json::write_record(w, FILE_FIELDS, file);
    return w.take();
}

std::expected<void, std::error_code> write_sound_file(const std::filesystem::path& path,
                                                      const SoundFile& file) {
    return ks_core::file_io::replace_file(path, sound_file_text(file));
}

// Io and Form fall to the default because their detail is already a finished text. The other kinds
// build a translated sentence here, and of those only OtherMachine uses its detail.
std::string SoundLoadError::display() const {
    namespace text = ks_core::text;
    switch (kind) {
        case Kind::OtherMachine:
            return text::tr("it is a sound for {machine}", {{"machine", detail}});
        case Kind::OldVersion:
            return text::tr("it was made for another version of the sound");
        case Kind::NoMachine:
            return text::tr("it is a sound for neither {bass} nor {synth}",
                            {{"bass", "KESTRUNEBASS"}, {"synth", "KESTRUNESYNTH"}});
        default:
            return detail;
    }
}

std::string SoundLoadError::sentence() const {
    return ks_core::text::tr("Could not open the sound: {error}", {{"error", display()}});
}

std::expected<SoundFile, SoundLoadError> read_sound_file(const std::filesystem::path& path) {
    using K = SoundLoadError::Kind;
    auto bytes = ks_core::file_io::read_regular_file(path, MAX_SOUND_BYTES);
    if (!bytes)
        return std::unexpected(SoundLoadError{K::Io, ks_core::file_io::refusal_text(bytes.error(), MAX_SOUND_BYTES)});
    // Checked before parsing, so bad bytes are reported as a reading failure (Io) and not as a
    // fault of form with a line and column.
    if (!ks_core::valid_utf8(*bytes))
        return std::unexpected(SoundLoadError{
            K::Io, std::string(ks_core::text::translate("stream did not contain valid UTF-8"))});
    auto file = SoundFile::from_json(*bytes);
    if (!file) return std::unexpected(SoundLoadError{K::Form, file.error().display()});
    return std::move(*file);
}

std::expected<std::vector<float>, SoundLoadError> sound_numbers_for(SoundMachine machine,
                                                                    const SoundFile& file) {
    using K = SoundLoadError::Kind;
    // The machine is checked before the version, so an old file for the other machine is refused
    // for its machine. The comparison is exact: "Bass" with a capital is neither key and gives
    // NoMachine.
    if (file.machine != machine_key(machine)) {
        if (file.machine != machine_key(SoundMachine::Bass) && file.machine != machine_key(SoundMachine::Synth))
            return std::unexpected(SoundLoadError{K::NoMachine, {}});
        return std::unexpected(SoundLoadError{
            K::OtherMachine, file.machine == "bass" ? "KESTRUNEBASS" : "KESTRUNESYNTH"});
    }
    if (file.version < 3) return std::unexpected(SoundLoadError{K::OldVersion, {}});
    std::vector<float> numbers = file.numbers;
    // A layout 3 list of 545 values becomes 546: the new 0 takes index 187 and the old value there
    // moves to 188. A list of only 100 values gets the 0 at index 100, since inserting past the
    // end would be undefined.
    if (file.version == 3) {
        const std::size_t at = std::min(LAYOUT_4_INSERT_AT, numbers.size());
        numbers.insert(numbers.begin() + static_cast<std::ptrdiff_t>(at), 0.0f);
    }
    return numbers;
}

// With 5 defaults, a list of 3 keeps its own values and takes defaults 3 and 4, while a list of 7
// loses its last two. The result always has the length of `defaults`, and an empty list gives the
// defaults themselves.
std::vector<float> complete_numbers(std::vector<float> numbers, std::span<const float> defaults) {
    if (numbers.size() > defaults.size()) numbers.resize(defaults.size());
    for (std::size_t i = numbers.size(); i < defaults.size(); ++i) numbers.push_back(defaults[i]);
    return numbers;
}

}  // namespace ks_formats::sounds

namespace ks_formats::sounds {

// Returning nullopt leaves an entry out of the list. The extension is tested first, so files of
// other kinds are never opened; each match is read and parsed whole, and its content travels in
// the listing.
std::vector<SoundListing> list_sound_files(const std::filesystem::path& folder) {
    return ks_core::list_folder(
        folder, [](const std::filesystem::directory_entry& entry) -> std::optional<SoundListing> {
            const auto& path = entry.path();
            // ".kssound" alone has no extension: its stem is the whole name.
            if (!has_extension_ci(path, "kssound")) return std::nullopt;
            auto file = read_sound_file(path);
            if (!file) return std::nullopt;
            std::string label = file->meta.name;
            // A sound without a name in its meta is shown by its file name, "Lead.kssound" as
            // "Lead".
            if (label.empty()) label = path.stem().string();
            return SoundListing{path, std::move(label), std::move(*file)};
        });
}

}  // namespace ks_formats::sounds

namespace ks_core::json {

// Fills a local first, so `out` changes only when the whole record was read. META_FIELDS serves
// this and the write below, which keeps the keys of both directions the same.
Status Codec<settings::SoundMeta>::read(const Value& v, settings::SoundMeta& out) {
    settings::SoundMeta m;
    auto r = read_record(v, RecordShape{"struct SoundMeta", true},
                         ks_formats::sounds::META_FIELDS, m);
    if (r) out = std::move(m);
    return r;
}

void Codec<settings::SoundMeta>::write(Writer& w, const settings::SoundMeta& in) {
    write_record(w, ks_formats::sounds::META_FIELDS, in);
}

}  // namespace ks_core::json
