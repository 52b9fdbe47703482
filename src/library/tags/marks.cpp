// Marks: the intensity-level table, the stored forms of rating and
// intensity, and reading and writing them in each kind's own tag.
#include "library/tags/marks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>

#include "core/settings/records/ui_settings.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "library/tags/tag_io.hpp"
#include "library/tags/whole_tags.hpp"

namespace ks_library::marks {

using tags::TagError;
using tags::TagResult;

namespace {

// The order runs from the highest code down, the same order set_intensity_levels gives an
// installed table. These English names go into files through intensity_label and are looked up by
// parse_intensity, so changing one changes what new files hold and which older texts are still
// understood by name.
const std::vector<Level> BUILTIN = {
    {12, "+160"}, {11, "Psycho"}, {10, "Hard"}, {9, "High"}, {8, "Flying"}, {7, "Groovy"}, {6, "Mid"},
    {5, "Driving"}, {4, "Warm"}, {3, "Low"}, {2, "Downtempo"}, {1, "Bad"}, {0, "Dubious"}, {-1, "Broken"},
};

// The built-in steps' names as the language shows them: each looked up
// with its sense, since "High", "Low" or "Warm" name other things elsewhere.
// i18n: no texts in tables
// i18n: "Psycho ‹intensity step›" "Hard ‹intensity step›" "High ‹intensity step›" "Flying ‹intensity step›"
// i18n: "Groovy ‹intensity step›" "Mid ‹intensity step›" "Driving ‹intensity step›" "Warm ‹intensity step›"
// i18n: "Low ‹intensity step›" "Downtempo ‹intensity step›" "Bad ‹intensity step›" "Dubious ‹intensity step›"
// i18n: "Broken ‹intensity step›"
constexpr std::string_view STEP_SENSE = " ‹intensity step›";

// Setting bit 0x20 folds upper case onto lower, so one range test finds a Latin letter of either
// case. A name without letters skips the lookup.
std::string shown_builtin_name(std::string_view english) {
    // "+160" reads the same in every language.
    if (std::none_of(english.begin(), english.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }))
        return std::string(english);
    // The key must equal one of the texts listed for translation above, sense included: "High" is
    // looked up as "High ‹intensity step›".
    const std::string key = std::string(english) + std::string(STEP_SENSE);
    return std::string(ks_core::text::translate_sense(key));
}

// The comparison is exact, case included. A level the user renamed no longer counts as built-in
// and is therefore shown as it stands instead of translated.
bool is_builtin_name(std::string_view name) {
    return std::any_of(BUILTIN.begin(), BUILTIN.end(), [&](const Level& l) { return l.name == name; });
}

// The lock guards levels: readers hold it shared, set_intensity_levels holds it exclusively. No
// value means the built-in levels apply, which is not the same as an installed table that is
// empty: with that one no code has a name.
struct Table {
    std::shared_mutex lock;
    std::optional<std::vector<Level>> levels;
};

// The static local is built at the first call, and the language makes that safe when several
// threads call at once.
Table& table() {
    static Table t;
    return t;
}

std::string trimmed(std::string_view s) { return std::string(ks_core::trim_white_space(s)); }

std::string opt_text(const auto& v) { return v ? fmt::format("Some({})", static_cast<int>(*v)) : std::string("None"); }

}  // namespace

std::string_view file_kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::Aac: return "Aac";
        case FileKind::Aiff: return "Aiff";
        case FileKind::Ape: return "Ape";
        case FileKind::Flac: return "Flac";
        case FileKind::Mpeg: return "Mpeg";
        case FileKind::Mp4: return "Mp4";
        case FileKind::Mpc: return "Mpc";
        case FileKind::Opus: return "Opus";
        case FileKind::Vorbis: return "Vorbis";
        case FileKind::Speex: return "Speex";
        case FileKind::Wav: return "Wav";
        case FileKind::WavPack: return "WavPack";
        case FileKind::Custom: return "Custom";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when a kind is added.
    return "Custom";
}

std::string Marks::to_text() const {
    return fmt::format("Marks {{ rating: {}, intensity: {} }}", opt_text(rating), opt_text(intensity));
}

std::span<const Level> builtin_levels() { return BUILTIN; }

// The list is returned as a copy made under the lock, so a caller can walk it while another thread
// installs a new table.
std::vector<Level> intensity_levels() {
    std::shared_lock guard(table().lock);
    return table().levels ? *table().levels : BUILTIN;
}

void set_intensity_levels(std::optional<std::vector<Level>> levels) {
    if (levels) {
        // The sort must be stable: entries with equal codes keep the order they were given in, and
        // std::unique then keeps the first of them. Codes 3 "Low", 7 "Groovy", 3 "Calm" become 7,
        // 3 "Low", 3 "Calm", and "Calm" is dropped. Without the sort, equal codes that are not
        // neighbours would both stay.
        std::stable_sort(levels->begin(), levels->end(), [](const Level& a, const Level& b) { return a.code > b.code; });
        levels->erase(std::unique(levels->begin(), levels->end(),
                                  [](const Level& a, const Level& b) { return a.code == b.code; }),
                      levels->end());
    }
    // Sorting is done before the lock is taken, so readers wait just for the move of the finished
    // list.
    std::unique_lock guard(table().lock);
    table().levels = std::move(levels);
}

void set_intensity_levels(std::span<const ks_core::settings::IntensityLevel> levels) {
    // An empty list goes on as no table, which brings the built-in levels back; passed on as an
    // empty vector it would leave the codes without names.
    if (levels.empty()) return set_intensity_levels(std::nullopt);
    std::vector<Level> list;
    // Names are trimmed here because parse_intensity trims the text it compares them with; a name
    // kept with outer spaces could not be found again.
    for (const auto& l : levels) list.push_back({static_cast<std::int8_t>(l.code), trimmed(l.name)});
    set_intensity_levels(std::move(list));
}

std::optional<std::string> intensity_name(std::int8_t code) {
    std::shared_lock guard(table().lock);
    // The reference points into the shared table, so it is good just while the guard is held. The
    // name is therefore returned as a copy.
    const auto& list = table().levels ? *table().levels : BUILTIN;
    for (const auto& l : list)
        if (l.code == code) return l.name;
    return std::nullopt;
}

// The code in brackets is what carries the value: parse_intensity reads the number and does not
// need the name. A file written as "(7) Groovy" still gives 7 after level 7 is renamed or removed.
// An empty name counts as no name.
std::string intensity_label(std::int8_t code) {
    const auto name = intensity_name(code);
    if (name && !name->empty()) return fmt::format("({}) {}", static_cast<int>(code), *name);
    return fmt::format("({})", static_cast<int>(code));
}

std::string shown_intensity_name(std::string_view name) {
    return is_builtin_name(name) ? shown_builtin_name(name) : std::string(name);
}

// Undoes shown_intensity_name: both the English name and its translation lead back to the English
// one, so a built-in step stays recognisable when the language changes. Should two steps share a
// translation, the one with the higher code wins, as BUILTIN is walked from the top.
std::string stored_intensity_name(std::string_view shown) {
    for (const Level& l : BUILTIN)
        if (l.name == shown || shown_builtin_name(l.name) == shown) return l.name;
    return std::string(shown);
}

std::string shown_intensity_label(std::int8_t code) {
    const auto name = intensity_name(code);
    if (name && !name->empty())
        return fmt::format("({}) {}", static_cast<int>(code), shown_intensity_name(*name));
    return fmt::format("({})", static_cast<int>(code));
}

// Accepts three scales and tells them apart by size alone: up to 5 is stars, above 5 up to 10 is
// half stars, above 10 is a percentage.
std::optional<std::uint8_t> parse_rating(std::string_view text) {
    std::string t = trimmed(text);
    // Lets a decimal comma through, so "3,5" is read as 3.5 and rounds to 4 stars.
    std::replace(t.begin(), t.end(), ',', '.');
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The whole text must be the number: "4 stars" leaves a rest and gives none. strtod also
    // accepts "inf" and "nan", which the second test turns away.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    double stars = v;
    // "4" stays 4, "8" becomes 8 / 2 = 4 and "80" becomes 80 / 20 = 4. The writers store
    // percentages of 20 and above, so what they write falls on the last scale.
    if (v > 5) stars = v <= 10 ? v / 2 : v / 20;
    stars = std::round(stars);  // half away from zero
    // Values under 0.5, zero and negative ones included, round to less than one star and count as
    // unrated.
    if (stars < 1) return std::nullopt;
    // The cap comes before the cast, as a large number would not fit the byte: "255" gives 12.75,
    // rounds to 13 and ends as 5.
    return static_cast<std::uint8_t>(std::min(stars, 5.0));
}

namespace {
// Reads an optional sign and decimal digits that must fill the whole text and fit a signed byte.
// None tells parse_intensity to try the text as a level name instead.
std::optional<std::int8_t> whole_code(std::string_view t) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // Catches the empty text and a lone sign, which would otherwise come out as 0, a valid code.
    if (i == t.size()) return std::nullopt;
    long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        v = v * 10 + (t[i] - '0');
        // Stopping past 1000 keeps the next step at 10009 or less, so a long run of digits cannot
        // overflow.
        if (v > 1000) return std::nullopt;
    }
    if (negative) v = -v;
    // The range test also lets the built-in name "+160" work: it parses as 160, does not fit, and
    // parse_intensity then finds it by name as code 12.
    if (v < -128 || v > 127) return std::nullopt;
    return static_cast<std::int8_t>(v);
}
}  // namespace

std::optional<std::int8_t> parse_intensity(std::string_view text) {
    // Cuts at the first NUL, so a value with several NUL-separated parts counts by its first.
    // Without a NUL, find gives npos and substr keeps the whole text.
    const auto nul = text.find('\0');
    const std::string first = trimmed(text.substr(0, nul));
    std::string_view inner = first;
    if (!inner.empty() && inner.front() == '(') {
        const auto close = inner.find(')');
        // Takes what stands between the brackets: "(7) Groovy" leaves "7". Without a closing
        // bracket the text stays whole.
        if (close != std::string_view::npos) inner = ks_core::trim_white_space(inner.substr(1, close - 1));
    }
    // A number is taken as it is, whether or not the table has that code, so "(42)" gives 42. It
    // comes before the lock because it needs no table.
    if (auto code = whole_code(inner)) return code;
    std::shared_lock guard(table().lock);
    const auto& list = table().levels ? *table().levels : BUILTIN;
    // Names are compared with the whole trimmed text, not with the part in brackets, and without
    // regard to case. Table names are tried before translated ones, so a user's own name wins over
    // a translation that reads the same.
    for (const auto& l : list)
        if (tags::equals_ci(l.name, first)) return l.code;
    // A built-in step's name as the language shows it, too.
    for (const auto& l : list)
        if (is_builtin_name(l.name) && tags::equals_ci(shown_builtin_name(l.name), first)) return l.code;
    return std::nullopt;
}

std::optional<std::uint8_t> popm_stars(std::uint8_t byte, std::string_view email) {
    // A zero byte stands for "not rated" in a POPM frame, not for the lowest rating.
    if (byte == 0) return std::nullopt;
    std::string lower(email);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // This writer spaces its stars 51 apart, and adding 25 before the division rounds to the
    // nearest step: 204 gives 229 / 51 = 4. A byte of 1 gives 26 / 51 = 0, which max lifts to one
    // star, since a byte other than zero is a rating.
    if (lower.find("traktor") != std::string::npos) return static_cast<std::uint8_t>(std::max(1, (byte + 25) / 51));
    // The bands are wide enough to take in the bytes popm_byte writes: 1, 64, 128, 196 and 255
    // fall into bands 1 to 5 in turn. Moving a limit past one of them would make write_marks fail
    // its read-back.
    if (byte <= 31) return 1;
    if (byte <= 95) return 2;
    if (byte <= 159) return 3;
    if (byte <= 223) return 4;
    return 5;
}

std::uint8_t popm_byte(std::uint8_t stars) {
    static constexpr std::uint8_t BYTES[] = {0, 1, 64, 128, 196, 255};
    return BYTES[std::min<std::uint8_t>(stars, 5)];
}

// ---------------------------------------------------------------- reading

namespace {

// A frame with this program's e-mail decides the rating even when its byte is 0, and foreign
// frames are then not looked at. write_id3v2_marks relies on this to clear a rating that another
// program's frame still holds.
Marks id3v2_marks(TagLib::ID3v2::Tag* tag) {
    Marks m;
    const auto& popms = tag->frameListMap()["POPM"];
    bool ours = false;
    for (auto* f : popms) {
        auto* p = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(f);
        if (p && tags::to_utf8(p->email()) == POPM_EMAIL) {
            ours = true;
            // The clamp comes before the cast to a byte, where a value such as 256 would wrap to 0
            // and read as unrated.
            m.rating = popm_stars(static_cast<std::uint8_t>(std::clamp(p->rating(), 0, 255)), POPM_EMAIL);
        }
    }
    if (!ours) {
        for (auto* f : popms) {
            auto* p = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(f);
            // Among foreign frames the first with a rating counts; frames with a zero rating are
            // passed over.
            if (p && p->rating() != 0) {
                m.rating = popm_stars(static_cast<std::uint8_t>(std::clamp(p->rating(), 0, 255)), tags::to_utf8(p->email()));
                break;
            }
        }
    }
    for (auto* f : tag->frameListMap()["TXXX"]) {
        auto* t = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f);
        if (!t || !tags::equals_ci(tags::to_utf8(t->description()), "intensity")) continue;
        const auto fields = t->fieldList();
        // The first field is the description itself.
        std::string value = fields.size() > 1 ? tags::to_utf8(fields[1]) : std::string();
        // A value that cannot be understood does not end the search, so a later INTENSITY frame
        // can still supply the code.
        if (auto code = parse_intensity(value)) {
            m.intensity = code;
            break;
        }
    }
    return m;
}

Marks vorbis_marks(TagLib::Ogg::XiphComment* tag) {
    Marks m;
    const auto& map = tag->fieldListMap();  // keys upper-cased
    // A plain RATING field settles the matter even if it parses to none. The "0" that
    // write_vorbis_marks leaves there hides the "RATING:" fields this way.
    if (map.contains("RATING") && !map["RATING"].isEmpty()) {
        m.rating = parse_rating(tags::to_utf8(map["RATING"].front()));
    } else {
        for (const auto& [key, values] : map)
            if (tags::starts_with_ci(tags::to_utf8(key), "RATING:") && !values.isEmpty()) {
                m.rating = parse_rating(tags::to_utf8(values.front()));
                break;
            }
    }
    if (map.contains("INTENSITY") && !map["INTENSITY"].isEmpty())
        m.intensity = parse_intensity(tags::to_utf8(map["INTENSITY"].front()));
    return m;
}

// Text is preferred; an item without text is read as an integer and handed on as decimal digits,
// so the same parsers serve both forms. An integer 80 becomes "80" and then 4 stars.
std::optional<std::string> mp4_value(const TagLib::MP4::Item& item) {
    const auto strings = item.toStringList();
    if (!strings.isEmpty()) return tags::to_utf8(strings.front());
    if (item.isValid()) return std::to_string(item.toInt());
    return std::nullopt;
}

Marks mp4_marks(TagLib::MP4::Tag* tag) {
    Marks m;
    if (tag->contains("rate"))
        if (auto v = mp4_value(tag->item("rate"))) m.rating = parse_rating(*v);
    if (tag->contains("----:com.apple.iTunes:INTENSITY"))
        if (auto v = mp4_value(tag->item("----:com.apple.iTunes:INTENSITY"))) m.intensity = parse_intensity(*v);
    return m;
}

// Both write_marks and save_marks refuse the kinds listed here before changing anything.
bool has_marks(FileKind k) {
    return k != FileKind::Ape && k != FileKind::Mpc && k != FileKind::WavPack && k != FileKind::Custom;
}

}  // namespace

// The false argument asks for a tag the file already has, where the writer passes true to have one
// made. The first tag found is the one read: marks missing from an ID3v2 tag are not sought in a
// Vorbis comment.
static Marks marks_of(tags::TaggedFile::Impl& f) {
    if (auto* t = f.id3v2(false)) return id3v2_marks(t);
    if (auto* t = f.vorbis(false)) return vorbis_marks(t);
    if (f.kind == FileKind::Mp4) return mp4_marks(f.mp4());
    return {};
}

// Hands back the open file along with the marks, so that read_tags can go on with the same file
// and need not open it a second time.
std::expected<std::pair<tags::TaggedFile, Marks>, TagError> read_with_marks(const std::filesystem::path& path) {
    auto file = tags::open_tagged(path, false);
    if (!file) return std::unexpected(file.error());
    Marks m;
    try {
        m = marks_of(file->impl());
    } catch (const std::exception& e) {
        // Exceptions become an error value here, so callers have one way to handle failure. The
        // "reading: " prefix is taken off again where the reason is shown to the user.
        return std::unexpected(TagError::tag(std::string("reading: ") + e.what()));
    }
    return std::pair<tags::TaggedFile, Marks>(std::move(*file), m);
}

std::expected<Marks, TagError> read_file_marks(const std::filesystem::path& path) {
    auto r = read_with_marks(path);
    if (!r) return std::unexpected(r.error());
    return r->second;
}

// ---------------------------------------------------------------- writing

namespace {

void write_id3v2_marks(TagLib::ID3v2::Tag* tag, const Marks& marks) {
    bool foreign = false;
    unsigned counter = 0;
    bool counter_found = false;
    // Frames are gathered first and removed afterwards, because removing one changes the list the
    // loop is walking.
    std::vector<TagLib::ID3v2::Frame*> ours;
    for (auto* f : tag->frameListMap()["POPM"]) {
        auto* p = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(f);
        if (!p) continue;
        if (tags::to_utf8(p->email()) == POPM_EMAIL) {
            // Writing a rating replaces the frame, so its play counter is carried over. With
            // several own frames, the counter of the first is kept.
            if (!counter_found) counter = p->counter(), counter_found = true;
            ours.push_back(f);
        } else {
            foreign = true;
        }
    }
    for (auto* f : ours) tag->removeFrame(f, true);
    // A frame is also written without a rating in two cases: a foreign frame exists, whose rating
    // would show again unless an own frame with 0 stands before it, or a play count has to be
    // kept. Otherwise an unrated file gets no frame.
    if (marks.rating || foreign || counter != 0) {
        auto* p = new TagLib::ID3v2::PopularimeterFrame();
        p->setEmail(tags::from_utf8(POPM_EMAIL));
        p->setRating(marks.rating ? popm_byte(*marks.rating) : 0);
        p->setCounter(counter);
        // The tag takes ownership of the frame with addFrame, so it must not be deleted here.
        tag->addFrame(p);
    }
    std::vector<TagLib::ID3v2::Frame*> old;
    for (auto* f : tag->frameListMap()["TXXX"]) {
        auto* t = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f);
        if (t && tags::equals_ci(tags::to_utf8(t->description()), "intensity")) old.push_back(f);
    }
    for (auto* f : old) tag->removeFrame(f, true);
    if (marks.intensity) {
        auto* t = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
        t->setDescription("INTENSITY");
        t->setText(tags::from_utf8(intensity_label(*marks.intensity)));
        tag->addFrame(t);
    }
}

void write_vorbis_marks(TagLib::Ogg::XiphComment* tag, const Marks& marks) {
    tag->removeFields("RATING");
    if (marks.rating) {
        // Stars are stored as a percentage, so 4 becomes "80" and parse_rating divides by 20
        // again. "Not rated" has to come as no value: a 0 held in rating would be written as "0",
        // read back as none and fail the check in write_marks.
        tag->addField("RATING", TagLib::String(std::to_string(std::min<int>(*marks.rating, 5) * 20)), false);
    } else {
        for (const auto& [key, values] : tag->fieldListMap())
            if (tags::starts_with_ci(tags::to_utf8(key), "RATING:")) {
                // The explicit "0" is read before the "RATING:" fields and parses to none, so the
                // cleared rating stays cleared while the other programs' fields are left alone.
                // One is enough, and the loop ends at once as the map has just changed.
                tag->addField("RATING", "0", false);
                break;
            }
    }
    tag->removeFields("INTENSITY");
    if (marks.intensity) tag->addField("INTENSITY", tags::from_utf8(intensity_label(*marks.intensity)), false);
}

void write_mp4_marks(TagLib::MP4::Tag* tag, const Marks& marks) {
    tag->removeItem("rate");
    if (marks.rating)
        tag->setItem("rate", TagLib::StringList(TagLib::String(std::to_string(std::min<int>(*marks.rating, 5) * 20))));
    tag->removeItem("----:com.apple.iTunes:INTENSITY");
    if (marks.intensity)
        tag->setItem("----:com.apple.iTunes:INTENSITY",
                     TagLib::StringList(tags::from_utf8(intensity_label(*marks.intensity))));
}

}  // namespace

std::expected<void, TagError> write_marks(const std::filesystem::path& path, const Marks& marks) {
    auto file = tags::open_tagged(path, true);
    if (!file) {
        // The wording is compared in full, so it has to stay in step with the message open_tagged
        // gives; if they differ, the user sees the general reading error instead.
        if (file.error().kind == TagError::Kind::Tag && file.error().why == "reading: the kind of file is not recognised")
            return std::unexpected(TagError::tag("These files have no place for a rating here"));
        return std::unexpected(file.error());
    }
    if (!has_marks(file->kind()))
        return std::unexpected(
            TagError::tag(fmt::format("{} files have no place for a rating here", file_kind_name(file->kind()))));
    auto saved = tags::save_changes(path, std::move(*file),
                                    [&](tags::TaggedFile::Impl& f, TagLib::ID3v2::Tag* spliced) -> tags::TagResult<void> {
        // With a spliced tag, the marks go into that one and the file's own tag objects are left
        // out of it. In both branches the chosen tag's content is adopted first and the marks are
        // written last, so the marks have the final word.
        if (spliced) {
            tags::adopt_chosen_tag_into(f, spliced);
            write_id3v2_marks(spliced, marks);
            return {};
        }
        tags::adopt_chosen_tag(f);
        // MP4 is settled by kind. For the rest the true argument lets the file make the tag it
        // lacks, with ID3v2 asked before Vorbis, the same order marks_of reads them in.
        if (f.kind == FileKind::Mp4)
            write_mp4_marks(f.mp4(), marks);
        else if (auto* t = f.id3v2(true))
            write_id3v2_marks(t, marks);
        else if (auto* x = f.vorbis(true))
            write_vorbis_marks(x, marks);
        else
            return std::unexpected(TagError::tag("no tag"));
        return {};
    });
    if (!saved) return saved;
    // Reads the saved file afresh, through the same path a later reader takes, so a value that was
    // stored but cannot be parsed is caught too.
    auto back = read_file_marks(path);
    if (!back) return std::unexpected(back.error());
    // The rating is compared after capping at 5, as the writers cap it: marks with 7 stars pass
    // when 5 is read back. The has_value test comes first, so the dereference on the next line is
    // reached with both present or not needed.
    const bool same = back->rating.has_value() == marks.rating.has_value() &&
                      (!marks.rating || *back->rating == std::min<std::uint8_t>(*marks.rating, 5)) &&
                      back->intensity == marks.intensity;
    if (!same) return std::unexpected(TagError::verify("the marks read back as " + back->to_text()));
    return {};
}

std::expected<void, TagError> save_marks(const std::filesystem::path& path, const Marks& marks) {
    // A kind without marks fails before any copy is made.
    {
        // The file object ends with this block, before the copy is begun. A failed open is passed
        // over here, since write_marks opens the copy and reports its own error.
        auto file = tags::open_tagged(path, false);
        if (file && !has_marks(file->kind()))
            return std::unexpected(
                TagError::tag(fmt::format("{} files have no place for a rating here", file_kind_name(file->kind()))));
    }
    return tags::run_through_copy(path, [&](const std::filesystem::path& copy) { return write_marks(copy, marks); });
}

}  // namespace ks_library::marks
