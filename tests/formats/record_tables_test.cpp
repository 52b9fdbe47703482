// Every JSON record of the application's files is written from the table of
// fields it is read with: a record written and read again is the record,
// whether its values are the defaults (whose keys the writer may leave
// out) or all different from them.

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.hpp"
#include "formats/midi_templates/mapping_json.hpp"
#include "formats/midi_templates/target_json.hpp"
#include "formats/sounds/sound_file.hpp"

namespace {

namespace ks = ks_core::settings;
namespace json = ks_core::json;
namespace mt = ks_formats::midi_templates;

// Works for a record type T that has a json::Codec specialisation. take() hands over the finished
// text, so the writer is made afresh for each record and nothing carries over between calls.
template <class T>
std::string written(const T& record) {
    json::Writer w;
    json::Codec<T>::write(w, record);
    return w.take();
}

// Writes the record, reads the text back and compares the two whole records with T's own ==. The
// ASSERT must come before the dereference of back, and it returns from this helper only: after a
// failed read the calling test goes on with its next record, and `what` tells which one failed.
template <class T>
void expect_round_trip(const T& record, const char* what) {
    const std::string text = written(record);
    const auto back = json::read_document<T>(text);
    ASSERT_TRUE(back.has_value()) << what << ": " << back.error().display() << "\n" << text;
    EXPECT_EQ(*back, record) << what << "\n" << text;
}

// Beyond the round trip, the key test below depends on these values: comment, enabled and
// lsb_first have to differ from their defaults here, or the writer would leave their keys out. The
// quotes inside the port name make the text depend on escaping.
ks::MidiMapping changed_mapping() {
    ks::MidiMapping m;
    m.port = "Pad \"In\"";
    m.channel = 15;
    m.control = {ks::MidiControlKind::Cc14, 7};
    m.target = ks::MidiTarget::dj_deck(1, {ks::DeckCtlKind::Play, 0});
    m.mode = ks::ControlMode::RelativeTwos;
    m.comment = "fine";
    m.enabled = false;
    m.lsb_first = true;
    return m;
}

// The braces fill TemplateMapping by position, so this list has to follow the order of its
// members. The port is the one value of the mapping that is not passed on.
mt::TemplateMapping changed_template_mapping() {
    const ks::MidiMapping m = changed_mapping();
    return {m.channel, m.control, m.target, m.mode, m.comment, m.enabled, m.lsb_first};
}

ks::MidiOutMapping changed_out() {
    ks::MidiOutMapping o;
    o.port = "Pad Out";
    o.channel = 3;
    // The braces in the message are plain characters to the JSON writer and have to come back
    // unchanged.
    o.message = {ks::OutMessageKind::SysEx, 0, "F0 {text} F7"};
    o.source.kind = ks::OutSourceKind::Text;
    o.source.text = {ks::OutTextKind::DjTitle, 2};
    o.lo = 5;
    o.hi = 100;
    o.invert = true;
    o.comment = "screen";
    o.enabled = false;
    return o;
}

TEST(RecordTables, MidiMappingsOutputsAndSendsReadBackAsWritten) {
    expect_round_trip(ks::MidiMapping{}, "default mapping");
    expect_round_trip(changed_mapping(), "mapping");
    expect_round_trip(mt::TemplateMapping{}, "default template mapping");
    expect_round_trip(changed_template_mapping(), "template mapping");
    expect_round_trip(ks::MidiOutMapping{}, "default output");
    expect_round_trip(changed_out(), "output");
    expect_round_trip(ks::MidiSend{}, "default send");
    expect_round_trip(ks::MidiSend{"Lights", "Pad Out", "B0 10 {value}", true}, "send");
}

// The keys are searched with their quotes, so a word inside a longer value does not count as a
// key. A default mapping must lack the three optional keys, and the changed one must show all
// eight.
TEST(RecordTables, KeysWithTheirDefaultValuesAreLeftOutAndTheOthersWritten) {
    const std::string plain = written(ks::MidiMapping{});
    for (const char* key : {"\"comment\"", "\"enabled\"", "\"lsb_first\""})
        EXPECT_EQ(plain.find(key), std::string::npos) << key;
    const std::string changed = written(changed_mapping());
    for (const char* key : {"\"port\"", "\"channel\"", "\"control\"", "\"target\"", "\"mode\"",
                            "\"comment\"", "\"enabled\"", "\"lsb_first\""})
        EXPECT_NE(changed.find(key), std::string::npos) << key;
    // An output differs from its other optional keys in its range: lo and hi are written even when
    // they hold their defaults, while invert, comment and enabled are left out.
    const std::string out = written(ks::MidiOutMapping{});
    for (const char* key : {"\"lo\"", "\"hi\""}) EXPECT_NE(out.find(key), std::string::npos) << key;
    for (const char* key : {"\"invert\"", "\"comment\"", "\"enabled\""})
        EXPECT_EQ(out.find(key), std::string::npos) << key;
}

TEST(RecordTables, SoundFilesReadBackAsWritten) {
    using ks_formats::sounds::SoundFile;
    // The second file comes from a lambda called on the spot, so both live in the loop's own list.
    // Version 9 and the machine name pass through reading unchecked.
    for (const SoundFile& file : {SoundFile{}, [] {
                                      SoundFile f;
                                      f.machine = "synth";
                                      f.version = 9;
                                      f.meta.name = "Glass \"pad\"";
                                      f.meta.category = "pad";
                                      f.meta.macros = {"Bright", "Air"};
                                      f.meta.tables = {"tables/a.wav"};
                                      f.meta.sample = "s.wav";
                                      f.numbers = {0.0f, 1.0f, -3.0f, 0.1f, 1e20f};
                                      return f;
                                  }()}) {
        const std::string text = ks_formats::sounds::sound_file_text(file);
        const auto back = SoundFile::from_json(text);
        ASSERT_TRUE(back.has_value()) << back.error().display() << "\n" << text;
        // Compared member by member, so a failure names the part that changed.
        EXPECT_EQ(back->machine, file.machine);
        EXPECT_EQ(back->version, file.version);
        EXPECT_EQ(back->meta, file.meta);
        EXPECT_EQ(back->numbers, file.numbers);
    }
}

}  // namespace
