// MIDI templates in the application: a device's mappings saved under a
// name (a file already there is replaced only once the user agrees), the
// refusals, a template loaded onto a device as one undo step of the mappings
// editor while its window is closed, and a template file imported into the
// templates folder with its messages held back from sending by themselves.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app/logic_ports.hpp"
#include "app/midi/midi_side.hpp"
#include "app/midi_templates/templates.hpp"
#include "app_fixture.hpp"
#include "formats/midi_templates/template_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace mt = kestruneplayer::midi_templates;
using namespace ks_core::settings;

// Drives saving, loading and importing MIDI templates against a temporary application, then checks
// what each left behind: the file parsed back from the templates folder, the last toast, the
// mappings in the settings and the editor's undo history. The world gives each test its own
// application and folder, so a test starts without templates. Saving and importing share one
// templates state, which holds the typed name and the path of a file whose replacement awaits an
// answer. Loading takes a template in memory and a device name, and touches the settings rather
// than the folder.
struct TemplatesWorld : ks_test::app::AppWorld {
    mt::TemplatesState& st() { return app->midi->templates; }
    fs::path folder() { return mt::templates_folder(app->dirs.root()); }
    // Returns a reference, so the empty case needs a string that outlives the call, hence the
    // static one. A reference into the toast list holds until that list next changes, so take it
    // afresh after each operation.
    const std::string& last_toast() {
        static const std::string none;
        return app->toast_list.empty() ? none : app->toast_list.back().text;
    }
    // Appends without looking for an equal mapping: called twice, it leaves two on "Pad". The
    // tests use that count to tell an older file from a newer one. It writes to the settings
    // directly and leaves settings_changed alone.
    void pad_mapping() {
        MidiMapping m;
        m.port = "Pad";
        m.control = {MidiControlKind::Cc, 7};
        m.target = MidiTarget::of(MidiTargetKind::Volume);
        app->settings.midi.mappings.push_back(m);
    }
};

TEST(MidiTemplatesApp, SavingAsksBeforeReplacingAFileOfTheSameName) {
    TemplatesWorld w;
    w.pad_mapping();
    // The outer spaces are trimmed, and the rest is kept as the template's name. The file name is
    // stricter: the colon and the slash become underscores and the final dot goes, which gives
    // "My_ pad_1.ksmidi".
    w.st().name = "  My: pad/1.  ";
    mt::save_template(*w.app, w.st(), "Pad", false);
    const fs::path file = w.folder() / "My_ pad_1.ksmidi";
    ASSERT_TRUE(fs::exists(file)) << w.last_toast();
    EXPECT_EQ(w.last_toast(), "Saved the template “My: pad/1.”.");
    // A finished save empties the name field, so the next save has to set it again.
    EXPECT_TRUE(w.st().name.empty());
    auto read = ks_formats::midi_templates::parse_template(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "My: pad/1.");
    EXPECT_EQ(read->device, "Pad");

    // The same name again with another mapping: asked first, nothing written.
    w.pad_mapping();
    w.st().name = "My: pad/1.";
    const std::size_t toasts = w.app->toast_list.size();
    mt::save_template(*w.app, w.st(), "Pad", false);
    // With the last argument false and the file already there, the call records the path to ask
    // about and returns without a toast. The settings hold two mappings by now while the file
    // still holds one, which shows that nothing was written.
    EXPECT_EQ(w.st().replace_asked, file);
    EXPECT_EQ(w.app->toast_list.size(), toasts);
    EXPECT_EQ(ks_formats::midi_templates::parse_template(file)->mappings.size(), 1u) << "the old file is whole";
    // The name is not set again here: the call that asked has to leave it in place, or the agreed
    // save would have no name to work with.
    mt::save_template(*w.app, w.st(), "Pad", true);
    EXPECT_EQ(ks_formats::midi_templates::parse_template(file)->mappings.size(), 2u);
    EXPECT_FALSE(w.st().replace_asked);
    EXPECT_FALSE(w.app->settings_changed) << "saving changes no setting";

    // A name of nothing but spaces counts as no name. The device has mappings at this point, so
    // the refusal can come from the name alone.
    w.st().name = " ";
    mt::save_template(*w.app, w.st(), "Pad", false);
    EXPECT_EQ(w.last_toast(), "Give the template a name.");
    w.st().name = "Other";
    mt::save_template(*w.app, w.st(), "Nobody", false);
    EXPECT_EQ(w.last_toast(), "That device has no mappings yet: learn some first.");
}

TEST(MidiTemplatesApp, ALoadWithTheEditorClosedIsOneUndoStepAndAnImportHoldsItsMessagesBack) {
    TemplatesWorld w;
    w.pad_mapping();
    // The template names no device; the one it goes onto is the argument of the load.
    mt::MidiTemplate t;
    t.name = "Lights";
    ks_formats::midi_templates::TemplateMapping tm;
    tm.control = {MidiControlKind::Note, 36};
    tm.target = MidiTarget::of(MidiTargetKind::PlayPause);
    tm.mode = ControlMode::Button;
    t.mappings = {tm};
    ASSERT_FALSE(w.app->midi->editor.open);
    mt::load_template_onto(*w.app, t, "Pad");
    // There was one mapping before the load and there is one after it: the device's Cc 7 was
    // replaced by Note 36. Adding to the list would have given two.
    ASSERT_EQ(w.app->settings.midi.mappings.size(), 1u);
    EXPECT_EQ(w.app->settings.midi.mappings[0].control, (MidiControl{MidiControlKind::Note, 36}));
    EXPECT_TRUE(w.app->settings_changed);
    EXPECT_EQ(w.last_toast(), "“Lights” is on Pad now.");
    // One load makes one undo entry, and that entry holds the mappings as they were before it,
    // here Cc 7.
    ASSERT_EQ(w.app->midi->editor.history.undo.size(), 1u);
    EXPECT_EQ(w.app->midi->editor.history.undo[0].mappings[0].control, (MidiControl{MidiControlKind::Cc, 7}))
        << "the replaced mappings can be had back";

    const fs::path file = w.dir.path() / "From a friend.json";
    // The blank name makes the import fall back on the file's name without its extension. The
    // stream is a temporary, closed at the end of this statement, so the text is on disk before
    // the import reads it.
    std::ofstream(file) << R"({"name": " ", "mappings": [], "sends": [{"name": "Mode", "port": "", "hex": "F0 01 F7", "on_open": true}]})";
    mt::import_template(*w.app, w.st(), {file});
    EXPECT_EQ(w.last_toast(), "Imported the template “From a friend”.");
    // Keep asks for the flag as the file has it, so the false found below was written by the
    // import and is not the work of this read.
    auto imported = ks_formats::midi_templates::parse_template(w.folder() / "From a friend.ksmidi",
                                                               ks_formats::midi_templates::SendsOnOpen::Keep);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->name, "From a friend");
    ASSERT_EQ(imported->sends.size(), 1u);
    EXPECT_FALSE(imported->sends[0].on_open) << "not sent to the user's device unseen";

    // No mappings and no sends: refused. The file before it had no mappings either, but its one
    // send was enough.
    std::ofstream(w.dir.path() / "empty.ksmidi") << R"({"name": "x", "mappings": []})";
    mt::import_template(*w.app, w.st(), {w.dir.path() / "empty.ksmidi"});
    EXPECT_EQ(w.last_toast(), "That isn't a template KestrunePlayer can read: it holds no mappings");
    EXPECT_TRUE(w.app->toast_list.back().error);
    const std::size_t toasts = w.app->toast_list.size();
    mt::import_template(*w.app, w.st(), {});
    EXPECT_EQ(w.app->toast_list.size(), toasts) << "a cancelled dialog imports nothing";
}

// An imported template goes into the folder under a file name made safe
// from its own name, which it keeps; a second one of the same name takes the
// file's place without a question; the file is written anew, keys the
// format does not know left out.
TEST(MidiTemplatesApp, AnImportIsWrittenUnderASafeNameAndReplacesOneOfTheSameName) {
    TemplatesWorld w;
    // Writes a template to import and returns its path. The name stays the same from call to call
    // and the controller number differs, so the number tells which source the stored file came
    // from.
    const auto source = [&](const std::string& file, int cc) {
        const fs::path path = w.dir.path() / file;
        std::ofstream(path) << R"({"name": "DJ: A/B", "colour": "red", "device": "Pad", "mappings": [)"
                            << R"({"channel": 0, "control": {"cc": )" << cc
                            << R"(}, "target": "play_pause", "mode": "button", "glow": 1}]})";
        return path;
    };
    mt::import_template(*w.app, w.st(), {source("first.json", 7)});
    // The stored file is named after the template, not after first.json, which is why second.json
    // lands on the same path.
    const fs::path file = w.folder() / "DJ_ A_B.ksmidi";
    ASSERT_TRUE(fs::exists(file)) << w.last_toast();
    EXPECT_EQ(w.last_toast(), "Imported the template “DJ: A/B”.");
    mt::import_template(*w.app, w.st(), {source("second.json", 9)});
    EXPECT_FALSE(w.st().replace_asked) << "no question for an import";
    EXPECT_EQ(w.last_toast(), "Imported the template “DJ: A/B”.");
    const auto read = ks_formats::midi_templates::parse_template(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "DJ: A/B");
    ASSERT_EQ(read->mappings.size(), 1u);
    EXPECT_EQ(read->mappings[0].control, (MidiControl{MidiControlKind::Cc, 9})) << "the later one";
    // Read as plain text, since the parsed template has no place to show keys the format does not
    // know. One such key sits at the top level and one inside a mapping.
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("colour"), std::string::npos);
    EXPECT_EQ(text.find("glow"), std::string::npos);
    EXPECT_FALSE(w.app->settings_changed) << "an import changes no setting";
}

}  // namespace
