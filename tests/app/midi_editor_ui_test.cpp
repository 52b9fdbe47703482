// The MIDI mappings editor drawn headless in the application and driven
// with a synthetic pointer and keys: rows added, edited, deleted, undone and
// redone with the toolbar and the keys; the search; a function picked in the
// Function column's picker; rows copied and pasted; the tabs.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>
#include <string>

#include "app/app/midi_ports.hpp"
#include "app/app/remote_app.hpp"
#include "app/midi_editor/pad_layout.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/theme/fonts.hpp"
#include "core/text.hpp"
#include "app/midi/midi_side.hpp"
#include "app/ui/dialogs/midi_section.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/midi_editor/editor_window.hpp"
#include "app/ui/midi_editor/widgets.hpp"
#include "app/app/logic_ports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app_fixture.hpp"
#include "control/tsi_fixture.hpp"
#include "common/fake_midi_ports.hpp"
#include "common/wait_until.hpp"
#include "app/app/midi_import.hpp"
#include "app/midi_templates/templates.hpp"
#include "formats/midi_templates/template_file.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"
#include "platform/gui/key_events.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ed = kestruneplayer::ui::midi_editor;
namespace me = kestruneplayer::midi_editor;
using namespace ks_core::settings;

struct EditorWorld : ks_test::app::AppWorld {
    ks_test::UiFixture ui{{1440.0f, 880.0f}};

    EditorWorld() {
        ed::open_editor(*app);
        frame();
        frame();
    }
    void frame() {
        ui.frame([&](gui::Ui&) { ed::show_window(*app, ui.ctx()); });
    }
    me::EditorState& st() { return app->midi->editor; }
    MidiSettings& midi() { return app->settings.midi; }
    // Where the widget of that label was drawn in the last frame.
    std::optional<gui::Rect> where(std::string_view label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label && w.rect.is_positive()) return w.rect;
        return std::nullopt;
    }
    void click(std::string_view label) {
        frame();
        const auto r = where(label);
        ASSERT_TRUE(r) << "no widget " << label;
        ui.click(r->center(), [&](gui::Ui&) { ed::show_window(*app, ui.ctx()); });
        frame();
    }
    // The n-th widget of that label drawn in the last frame (from 0).
    std::optional<gui::Rect> nth(std::string_view label, std::size_t n) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label && w.rect.is_positive() && n-- == 0) return w.rect;
        return std::nullopt;
    }
    void click_at(gui::Rect r) {
        ui.click(r.center(), [&](gui::Ui&) { ed::show_window(*app, ui.ctx()); });
        frame();
    }
    std::optional<bool> selected(std::string_view label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return w.selected;
        return std::nullopt;
    }
    bool enabled(std::string_view label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return w.enabled;
        return false;
    }
    // A Ctrl chord with the pointer over the window's toolbar row.
    void chord(int key, bool shift = false) {
        ui.move_to({400.0f, 500.0f});
        frame();
        gui::push_key_event(ui.ctx(), {.key = key, .physical = key, .ctrl = true, .shift = shift});
        frame();
        frame();
    }
};

TEST(MidiEditorUi, RowsAddedDeletedUndoneAndRedoneWithTheToolbar) {
    EditorWorld w;
    EXPECT_TRUE(w.where("No mappings yet: add one, learn one from a controller, or import a Traktor mapping."));
    EXPECT_FALSE(w.enabled("Undo"));
    w.click("+ In");
    ASSERT_EQ(w.midi().mappings.size(), 1u);
    EXPECT_EQ(w.midi().mappings[0].port, "KestrunePlayer Phone") << "the first device name";
    EXPECT_EQ(w.st().selection.size(), 1u);
    EXPECT_TRUE(w.app->settings_changed);
    w.click("+ Out");
    ASSERT_EQ(w.midi().outs.size(), 1u);
    EXPECT_EQ(w.st().history.undo.size(), 2u);
    EXPECT_TRUE(w.where("2 of 2"));
    w.click("Delete");
    EXPECT_TRUE(w.midi().outs.empty()) << "the picked output row went";
    w.click("Undo");
    EXPECT_EQ(w.midi().outs.size(), 1u);
    w.click("Redo");
    EXPECT_TRUE(w.midi().outs.empty());
    w.click("Undo");
    w.click("Undo");
    EXPECT_TRUE(w.midi().outs.empty());
    EXPECT_EQ(w.midi().mappings.size(), 1u);
}

// The report of a Traktor import is a compact panel above the table: the
// rows that came in show under it, with the list of what did not come in
// open too, and closing it gives the table its place back.
TEST(MidiEditorUi, TheTraktorReportSitsAboveTheRowsThatCameIn) {
    EditorWorld w;
    kestruneplayer::midi::TraktorImport report;
    report.file_name = "S4.tsi";
    for (int i = 0; i < 3; ++i) {
        MidiMapping m = me::new_input_row("Pad");
        report.mappings.push_back(m);
        w.midi().mappings.push_back(m);
    }
    report.conditional = 1;
    report.skipped[{"Deck Size", ks_control::tsi::SkipReason::UntranslatedCommand}] = 2;
    w.app->midi->traktor_import = std::move(report);
    const auto rows_shown = [&] {
        int n = 0;
        for (const auto& wi : w.ui.ctx().described())
            if (wi.label == "comment" && wi.rect.is_positive() && wi.rect.max.y < 880.0f) ++n;
        return n;
    };
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "with what didn't come in open" : "closed");
        if (opened) w.click("What didn't come in");
        w.frame();
        w.frame();
        const auto close = w.where("Close");
        ASSERT_TRUE(close);
        const auto first = w.where("comment");
        ASSERT_TRUE(first) << "no row shows under the report";
        EXPECT_GT(first->min.y, close->max.y);
        EXPECT_LT(first->min.y, close->min.y + (opened ? 240.0f : 140.0f)) << "the report is compact";
        EXPECT_EQ(rows_shown(), 3);
    }
    w.click("Close");
    EXPECT_FALSE(w.app->midi->traktor_import);
    EXPECT_EQ(rows_shown(), 3);
}

// The Import menu's Traktor entry asks for a .tsi file; the file chosen
// comes in as mappings with its report above them.
TEST(MidiEditorUi, TheImportMenuAsksForATraktorFileAndTheChosenOneComesIn) {
    using namespace tsi_fixture;
    EditorWorld w;
    w.click("Import \u25bc");
    w.click("A Traktor mapping (.tsi)\u2026");
    ASSERT_TRUE(w.app->pending_dialog);
    EXPECT_EQ(w.app->pending_dialog->request.title, "Import a Traktor mapping");
    EXPECT_EQ(w.app->pending_dialog->kind, kestruneplayer::file_dialogs::DialogKind::OpenFile);
    EXPECT_EQ(w.app->pending_dialog->request.filters,
              (std::vector<kestruneplayer::file_dialogs::DialogFilter>{{"Traktor (TSI)", {"tsi"}}}));

    const std::vector<ControlSpec> controls{{1, u"Ch01.Note.C3", 0, 0}};
    const std::vector<MappingSpec> maps{{1, false, 100, 1, 0, 0, u""}};
    const auto file = w.dir.path() / "pad.tsi";
    std::ofstream(file, std::ios::binary)
        << tsi_file(base64(diom({device(u"Pad", u"pad midi", u"all ports", controls, maps, false)}, false)));
    kestruneplayer::file_dialogs::finish_dialog(*w.app, {file});
    w.finish_tasks();
    ASSERT_EQ(w.midi().mappings.size(), 1u);
    EXPECT_EQ(w.midi().mappings[0].target, MidiTarget::dj_deck(0, {DeckCtlKind::Play, 0}));
    ASSERT_TRUE(w.app->midi->traktor_import);
    EXPECT_EQ(w.app->midi->traktor_import->file_name, "pad.tsi");
}

TEST(MidiEditorUi, TheSearchAndTheDeviceFilterChooseTheRows) {
    EditorWorld w;
    w.midi().mappings.push_back(me::new_input_row("Pad"));
    w.midi().outs.push_back(me::new_output_row("Box"));
    w.frame();
    EXPECT_TRUE(w.where("2 of 2"));
    w.click("Search: device, function, CC 7, note, comment…");
    w.ui.type("out");
    w.frame();
    w.frame();
    EXPECT_TRUE(w.where("1 of 2")) << "the search keeps the output row";
    w.st().search.clear();
    w.st().device_filter = {"Nobody"};
    w.frame();
    EXPECT_TRUE(w.where("No mapping matches."));
    EXPECT_TRUE(w.where("1 device \u25BC"));
}

// In every language, with the program's fonts, the search field holds its
// whole hint (French and Spanish run past the 240 points English takes).
TEST(MidiEditorUi, TheSearchFieldHoldsItsHintInEveryLanguage) {
    namespace i18n = kestruneplayer::i18n;
    EditorWorld w;
    kestruneplayer::ui::theme::install_fonts(w.ui.ctx(), std::nullopt, false);
    w.ui.build_fonts();
    // The program's translation hook, as its start-up sets it (once for
    // the process: with English active it hands back the English).
    ks_core::text::set_translator(&i18n::translate);
    struct Restore {
        const i18n::Language* language = &i18n::active_language();
        ~Restore() { i18n::set_active_language(language); }
    } restore;
    for (const char* code : {"en", "es", "pt-BR", "fr", "de", "it"}) {
        SCOPED_TRACE(code);
        const i18n::Language* language = i18n::resolve_setting(code);
        ASSERT_NE(language, nullptr);
        i18n::set_active_language(language);
        const std::string hint(i18n::translate("Search: device, function, CC 7, note, comment…"));
        float needed = 0.0f;
        w.ui.frame([&](gui::Ui&) {
            ed::show_window(*w.app, w.ui.ctx());
            needed = ImGui::CalcTextSize(hint.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x;
        });
        w.frame();
        const auto field = w.where(hint);
        ASSERT_TRUE(field) << hint;
        EXPECT_GE(field->width(), needed) << hint;
    }
}

TEST(MidiEditorUi, AFunctionPickedInThePickerSetsTheTargetAndTheMode) {
    EditorWorld w;
    w.midi().mappings.push_back(me::new_input_row("Pad"));
    w.frame();
    w.click("Play / pause");
    w.ui.type("master volume");
    w.frame();
    w.frame();
    EXPECT_EQ(w.st().function_search, "master volume");
    w.click("Master volume");
    EXPECT_EQ(w.midi().mappings[0].target, MidiTarget::of(MidiTargetKind::Volume));
    EXPECT_EQ(w.midi().mappings[0].mode, ControlMode::Absolute) << "a button row on a value target";
    EXPECT_TRUE(w.st().function_search.empty());
    ASSERT_FALSE(w.st().history.undo.empty());
    EXPECT_EQ(w.st().history.undo.back().mappings.at(0).target, MidiTarget::of(MidiTargetKind::PlayPause))
        << "the pick is one undo step";
}

TEST(MidiEditorUi, TheKeysUndoRedoCopyAndPasteOverTheWindow) {
    EditorWorld w;
    w.click("+ In");
    w.chord('Z');
    EXPECT_TRUE(w.midi().mappings.empty()) << "Ctrl+Z undoes";
    w.chord('Z', true);
    EXPECT_EQ(w.midi().mappings.size(), 1u) << "Ctrl+Shift+Z redoes";
    w.chord('A');
    EXPECT_EQ(w.st().selection.size(), 1u);
    w.chord('C');
    EXPECT_EQ(w.st().copied.size(), 1u);
    w.chord('V');
    EXPECT_EQ(w.midi().mappings.size(), 2u) << "the clipboard's rows came in";
    w.chord('D');
    EXPECT_EQ(w.midi().mappings.size(), 3u);
    // Outside the window the keys are not the editor's.
    w.ui.leave();
    w.frame();
    gui::push_key_event(w.ui.ctx(), {.key = 'Z', .physical = 'Z', .ctrl = true});
    w.frame();
    EXPECT_EQ(w.midi().mappings.size(), 3u);
}

TEST(MidiEditorUi, TheTabsAndTheCloseButton) {
    EditorWorld w;
    w.click("Messages");
    EXPECT_EQ(w.st().tab, me::EditorTab::Messages);
    w.click("+ Message");
    ASSERT_EQ(w.midi().sends.size(), 1u);
    EXPECT_EQ(w.midi().sends[0].name, "Message 1");
    EXPECT_EQ(w.midi().sends[0].port, "KestrunePlayer Phone");
    EXPECT_EQ(w.midi().sends[0].hex, "F0 F7");
    w.click("Phone controller");
    EXPECT_EQ(w.st().tab, me::EditorTab::PhoneController);
    EXPECT_EQ(w.midi().pad, default_pad_pages()) << "the default layout in place of none";
    w.click("+ Page");
    ASSERT_EQ(w.midi().pad.size(), 3u);
    EXPECT_EQ(w.midi().pad[2].name, "Page 3");
    w.st().learn_row = me::RowKey{me::RowKind::In, 0};
    w.st().open = false;
    w.frame();
    EXPECT_FALSE(w.st().history.baseline) << "a closed window keeps no baseline";
}

TEST(MidiEditorUi, ACommentTypedInItsCellAndADeviceTickedInTheFilterMenu) {
    EditorWorld w;
    w.midi().mappings.push_back(me::new_input_row("Pad"));
    w.midi().mappings.push_back(me::new_input_row("Box"));
    w.frame();
    w.click("comment");
    w.ui.type("kick");
    w.frame();
    w.frame();
    EXPECT_EQ(w.midi().mappings[0].comment, "kick") << "written back in the frame it was typed";
    w.ui.key(ImGuiKey_Escape, true);
    w.frame();
    w.ui.key(ImGuiKey_Escape, false);
    w.click("All devices \u25BC");
    w.click("Box");
    EXPECT_EQ(w.st().device_filter, (std::set<std::string>{"Box"}));
    EXPECT_TRUE(w.where("1 of 2"));
    EXPECT_TRUE(w.where("1 device \u25BC"));
    w.click("All devices");
    EXPECT_TRUE(w.st().device_filter.empty());
    EXPECT_FALSE(w.st().history.undo.empty());
}

TEST(MidiEditorUi, TheSettingsMidiSectionOpensTheEditorAndShowsTheTemplatesCard) {
    ks_test::app::AppWorld world;
    ks_test::UiFixture ui{{1000.0f, 1600.0f}};
    const auto draw = [&](gui::Ui&) { kestruneplayer::ui::dialogs::show_midi_section(*world.app); };
    ui.frame(draw);
    EXPECT_TRUE(ks_test::described(ui.ctx(), "Import a template…"));
    EXPECT_TRUE(ks_test::described(ui.ctx(), "Open the folder"));
    const auto save = ks_test::described(ui.ctx(), "Save the template");
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->enabled) << "no device mapped yet";
    ASSERT_TRUE(ks_test::click_described(ui, "Open the mapping editor…", draw));
    EXPECT_TRUE(world.app->midi->editor.open);
}

TEST(MidiEditorUi, LearnWaitsInThePickedRowUntilEscOrTheWindowCloses) {
    EditorWorld w;
    w.click("+ In");
    w.click("+ Out");
    EXPECT_TRUE(w.enabled("Learn")) << "one row picked";
    w.st().selection.insert({me::RowKind::In, 0});
    w.frame();
    EXPECT_FALSE(w.enabled("Learn")) << "two rows picked";
    w.st().selection = {{me::RowKind::In, 0}};
    w.click("Learn");
    ASSERT_EQ(w.st().learn_row, (me::RowKey{me::RowKind::In, 0}));
    EXPECT_TRUE(w.where("Move a control…"));
    EXPECT_TRUE(w.enabled("Waiting… (Esc)"));
    gui::push_key_event(w.ui.ctx(), {.key = gui::KEY_ESCAPE, .physical = gui::KEY_ESCAPE});
    w.frame();
    EXPECT_FALSE(w.st().learn_row) << "Esc ends it";
    w.click("Learn");
    ASSERT_TRUE(w.st().learn_row);
    w.click("Waiting… (Esc)");
    EXPECT_FALSE(w.st().learn_row) << "a second click ends it";
}

TEST(MidiEditorUi, EscapeClosesTheWindowWhenNothingInItTakesTheKeyFirst) {
    // The rule, for what Escape meets as the frame starts.
    using ed::EscapeContext;
    const struct {
        const char* what;
        bool escape;
        EscapeContext context;
        bool closes;
    } cases[] = {
        {"the window has the keys", true, {.focused = true}, true},
        {"no Escape", false, {.focused = true}, false},
        {"another window has the keys", true, {}, false},
        {"a learn waits: Escape ends it", true, {.focused = true, .learn_waiting = true}, false},
        {"a field is edited: Escape leaves it", true, {.focused = true, .editing_text = true}, false},
        {"a menu is open: Escape closes it", true, {.focused = true, .menu_open = true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ed::escape_closes(c.escape, c.context), c.closes) << c.what;

    // In the window: a learn ends at the first Escape, the window closes at
    // the next.
    EditorWorld w;
    w.click("+ In");
    w.click("Learn");
    ASSERT_TRUE(w.st().learn_row);
    // The key as the window layer gives it: to the toolkit's fields and in
    // the frame's key events.
    const auto escape = [&] {
        w.ui.key(ImGuiKey_Escape, true);
        gui::push_key_event(w.ui.ctx(), {.key = gui::KEY_ESCAPE, .physical = gui::KEY_ESCAPE});
        w.frame();
        w.ui.key(ImGuiKey_Escape, false);
        w.frame();
    };
    escape();
    EXPECT_FALSE(w.st().learn_row);
    EXPECT_TRUE(w.st().open);
    // A search being typed: Escape leaves the field, the next one closes.
    w.click("Search: device, function, CC 7, note, comment…");
    w.ui.type("pad");
    w.frame();
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    escape();
    EXPECT_TRUE(w.st().open) << "the field let go of the keys";
    w.frame();
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    escape();
    EXPECT_FALSE(w.st().open);
}

TEST(MidiEditorUi, ThePhoneKindMenuReportsOnlyAChosenOtherKind) {
    ks_test::UiFixture ui{{400.0f, 300.0f}};
    std::uint8_t kind = 0;
    bool changed = false;
    const auto draw = [&](gui::Ui&) { changed = ed::control_kind_menu(kind) || changed; };
    ASSERT_TRUE(ks_test::click_described(ui, "Pad", draw));
    EXPECT_FALSE(changed) << "the kind already chosen";
    ASSERT_TRUE(ks_test::click_described(ui, "Wheel", draw));
    EXPECT_TRUE(changed);
    EXPECT_EQ(kind, 3);
}

// With the phone remote off the tab shows no address, QR code or Copy, and
// its button opens the Settings window on Remote control.
TEST(MidiEditorUi, WithTheRemoteOffThePhoneTabLeadsToItsSettings) {
    EditorWorld w;
    w.st().tab = me::EditorTab::PhoneController;
    w.frame();
    EXPECT_FALSE(w.where("Copy"));
    w.click("Remote control settings…");
    const auto* slot = std::get_if<kestruneplayer::ui::Dialog::Settings>(&w.app->dialog.value);
    ASSERT_TRUE(slot && slot->window) << "the Settings window is open";
    EXPECT_EQ(slot->window->section, kestruneplayer::ui::dialogs::SettingsSection::Remote);
}

// With the remote running, the phone tab shows the pad page's address
// (the key kept, "/pad" in front of it) and "Copy" puts that address, not
// the remote's main page, on the clipboard.
TEST(MidiEditorUi, WithTheRemoteOnThePhoneTabShowsThePadAddressAndCopiesIt) {
    EditorWorld w;
    auto& remote = w.app->settings.remote;
    remote.enabled = true;
    remote.loopback_only = true;
    remote.port = 0;
    remote.key = ks_core::settings::SecretString("p4d");
    kestruneplayer::app::start_remote_server(*w.app);
    const auto address = kestruneplayer::app::remote_address(*w.app);
    ASSERT_TRUE(address) << "the server runs on loopback";
    const std::string pad = me::pad_address(*address);
    ASSERT_NE(pad.find("/pad?k=p4d"), std::string::npos) << pad;
    w.st().tab = me::EditorTab::PhoneController;
    w.frame();
    EXPECT_FALSE(w.where("Remote control settings\u2026"));
    ImGui::SetClipboardText("");
    w.click("Copy");
    w.frame();
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), pad);
    remote.enabled = false;
    kestruneplayer::app::start_remote_server(*w.app);
}

TEST(MidiEditorUi, APadAddedOnThePhoneTabTakesTheNextFreeNote) {
    EditorWorld w;
    w.st().tab = me::EditorTab::PhoneController;
    w.frame();
    w.click("+ Pad");
    ASSERT_EQ(w.midi().pad.size(), 2u);
    ASSERT_EQ(w.midi().pad[0].controls.size(), 17u);
    EXPECT_EQ(w.midi().pad[0].controls.back().number, 56) << "36 to 55 are the default pads of both pages";
    EXPECT_TRUE(w.app->settings_changed);
}

// The Messages tab: a new message goes to the first device; "Send now"
// sends its bytes with {v} as 00 and a text as spaces, and is refused for a
// template that does not read; "×" takes a message out and the mappings
// that sent by number follow.
TEST(MidiEditorUi, TheMessagesTabSendsChecksAndRemovesItsMessages) {
    EditorWorld w;
    auto ports = std::make_shared<ks_test::FakeMidiPorts>();
    ports->outs = {{"Lights", "o:1"}};
    w.app->repaint = [] {};
    ASSERT_TRUE(kestruneplayer::app::start_midi(*w.app, ports));
    w.click("Messages");
    EXPECT_FALSE(w.where("Send now")) << "an empty list shows only its titles";
    w.click("+ Message");
    ASSERT_EQ(w.midi().sends.size(), 1u);
    EXPECT_EQ(w.midi().sends[0].name, "Message 1");
    EXPECT_EQ(w.midi().sends[0].port, "KestrunePlayer Phone") << "the lowest device name";

    w.midi().sends[0] = {"Mode", "Lights", "F0 {v} {text:3} 7F F7", false};
    w.frame();
    EXPECT_EQ(w.selected("bytes 1"), true) << "the template reads";
    w.click("Send now");
    const std::vector<std::uint8_t> bytes{0xF0, 0x00, 0x20, 0x20, 0x20, 0x7F, 0xF7};
    ASSERT_TRUE(ks_test::wait_until([&] {
        std::lock_guard lock(ports->m);
        const auto& got = ports->sent["Lights"];
        return !got.empty() && got.back() == bytes;
    })) << "the message reached its device";

    for (const char* bad : {"", "F0 F F7", "F0 G1 F7", "F0 {text F7"}) {
        SCOPED_TRACE(bad);
        w.midi().sends[0].hex = bad;
        w.frame();
        EXPECT_EQ(w.selected("bytes 1"), false) << "drawn as not reading";
        EXPECT_FALSE(w.enabled("Send now"));
    }
    EXPECT_EQ(w.midi().sends[0].hex, "F0 {text F7") << "kept as typed";

    // Three messages, mappings sending the second and the third.
    w.midi().sends = {{"A", "Lights", "F0 01 F7", false},
                      {"B", "Lights", "F0 02 F7", false},
                      {"C", "Lights", "F0 03 F7", false}};
    for (std::uint8_t n : {1, 2}) {
        MidiMapping m = me::new_input_row("Pad");
        m.target = MidiTarget::of(MidiTargetKind::Send, n);
        w.midi().mappings.push_back(m);
    }
    w.frame();
    const auto second = w.nth("\u00D7", 1);
    ASSERT_TRUE(second);
    w.click_at(*second);
    ASSERT_EQ(w.midi().sends.size(), 2u);
    EXPECT_EQ(w.midi().sends[1].name, "C") << "the third became the second";
    EXPECT_FALSE(w.midi().mappings[0].enabled) << "it sent the message taken out";
    EXPECT_EQ(w.midi().mappings[1].target, MidiTarget::of(MidiTargetKind::Send, 1)) << "it follows its message";
    EXPECT_FALSE(w.st().history.undo.empty()) << "the removal is an undo step";
}

// "Paste" waits for a copy made in this run, whatever the system
// clipboard holds; a row added under a search that hides it is added and
// picked but not shown.
TEST(MidiEditorUi, PasteWaitsForACopyAndAHiddenNewRowCountsOnlyInTheWhole) {
    EditorWorld w;
    MidiMapping m = me::new_input_row("Pad");
    m.comment = "kick";
    w.midi().mappings.push_back(m);
    w.frame();
    w.st().selection = {{me::RowKind::In, 0}};
    auto p = kestruneplayer::app::editor_ports(*w.app);
    const auto text = me::copy_selection(p);
    ASSERT_TRUE(text);
    ImGui::SetClipboardText(text->c_str());
    w.st().copied.clear();
    w.frame();
    EXPECT_FALSE(w.enabled("Paste")) << "the clipboard holds rows, but none were copied in this run";
    w.click("Copy");
    EXPECT_TRUE(w.enabled("Paste"));

    w.st().search = "kick";
    w.frame();
    EXPECT_TRUE(w.where("1 of 1"));
    w.click("+ Out");
    ASSERT_EQ(w.midi().outs.size(), 1u);
    EXPECT_EQ(w.st().selection, (std::set<me::RowKey>{{me::RowKind::Out, 0}})) << "picked";
    EXPECT_TRUE(w.where("1 of 2")) << "counted in the whole, not shown";
}

// The search walks the inputs, then the outputs, over each row's line: a
// note name finds that note in every octave and in both lists, "14-bit"
// finds the 14-bit controls, and the device filter narrows it further.
TEST(MidiEditorUi, TheSearchFindsNotesByNameAndFourteenBitControlsInBothLists) {
    EditorWorld w;
    const auto in = [](std::string port, MidiControl control) {
        MidiMapping m = me::new_input_row(std::move(port));
        m.control = control;
        return m;
    };
    const auto out = [](std::string port, OutMessage message) {
        MidiOutMapping m = me::new_output_row(std::move(port));
        m.message = message;
        return m;
    };
    w.midi().mappings = {in("Pad", {MidiControlKind::Note, 61}), in("Pad", {MidiControlKind::Cc14, 7}),
                         in("Box", {MidiControlKind::Note, 60}), in("Box", {MidiControlKind::Note, 73})};
    w.midi().outs = {out("Pad", {OutMessageKind::Note, 49, {}}), out("Box", {OutMessageKind::Cc14, 2, {}})};
    using K = me::RowKind;
    w.st().search = "C#";
    w.frame();
    EXPECT_EQ(ed::visible_rows(*w.app, me::search_words(w.st().search)),
              (std::vector<me::RowKey>{{K::In, 0}, {K::In, 3}, {K::Out, 0}}));
    EXPECT_TRUE(w.where("3 of 6"));
    w.st().search = "14-bit";
    w.frame();
    EXPECT_EQ(ed::visible_rows(*w.app, me::search_words(w.st().search)),
              (std::vector<me::RowKey>{{K::In, 1}, {K::Out, 1}}));
    w.st().device_filter = {"Box"};
    EXPECT_EQ(ed::visible_rows(*w.app, me::search_words(w.st().search)), (std::vector<me::RowKey>{{K::Out, 1}}));
    w.st().search = "note 60 c4 ch1";
    EXPECT_EQ(ed::visible_rows(*w.app, me::search_words(w.st().search)), (std::vector<me::RowKey>{{K::In, 2}}));
}

// Escape ends a waiting learn only while the Mappings tab shows; closing
// the window with its title bar's button ends it too.
TEST(MidiEditorUi, EscapeOnAnotherTabKeepsTheLearnAndClosingTheWindowEndsIt) {
    EditorWorld w;
    w.click("+ In");
    w.click("Learn");
    ASSERT_TRUE(w.st().learn_row);
    w.click("Messages");
    gui::push_key_event(w.ui.ctx(), {.key = gui::KEY_ESCAPE, .physical = gui::KEY_ESCAPE});
    w.frame();
    EXPECT_TRUE(w.st().learn_row) << "Escape on the Messages tab";
    EXPECT_TRUE(w.st().open);
    w.click("Mappings");
    gui::push_key_event(w.ui.ctx(), {.key = gui::KEY_ESCAPE, .physical = gui::KEY_ESCAPE});
    w.frame();
    EXPECT_FALSE(w.st().learn_row) << "Escape on the Mappings tab";

    w.click("Learn");
    ASSERT_TRUE(w.st().learn_row);
    const ImGuiWindow* window = ImGui::FindWindowByName("###midi-editor");
    ASSERT_NE(window, nullptr);
    const ImRect bar = window->TitleBarRect();
    const float size = ImGui::GetFontSize();
    const ImVec2 close{bar.Max.x - ImGui::GetStyle().FramePadding.x - size * 0.5f, bar.GetCenter().y};
    w.ui.click({close.x, close.y}, [&](gui::Ui&) { ed::show_window(*w.app, w.ui.ctx()); });
    w.frame();
    EXPECT_FALSE(w.st().open) << "the title bar's close button";
    EXPECT_FALSE(w.st().learn_row);
    EXPECT_FALSE(w.app->midi->dispatch.learn_target()) << "nothing else waits for a message";
}

// The two pickers share their search: what was typed in an input row's
// picker closed without a pick is there when an output row's picker opens,
// and a source picked there empties it and changes only the source.
TEST(MidiEditorUi, ThePickersShareTheirSearchAndASourcePickedChangesOnlyTheSource) {
    EditorWorld w;
    w.midi().mappings.push_back(me::new_input_row("Pad"));
    w.midi().outs.push_back(me::new_output_row("Pad"));
    w.frame();
    const auto in_button = w.nth("Play / pause", 0);
    ASSERT_TRUE(in_button);
    w.click_at(*in_button);
    w.ui.type("deck 2 loaded");
    w.frame();
    w.frame();
    // Closed by a click beside it.
    w.click_at({{20.0f, 860.0f}, {24.0f, 864.0f}});
    w.frame();
    EXPECT_FALSE(w.where("Search the functions…")) << "the picker closed";
    EXPECT_EQ(w.midi().mappings[0].target, MidiTarget::of(MidiTargetKind::PlayPause)) << "closed without a pick";
    EXPECT_EQ(w.st().function_search, "deck 2 loaded");
    const MidiOutMapping before = w.midi().outs[0];
    const auto out_button = w.nth("Play / pause", 1);
    ASSERT_TRUE(out_button);
    w.click_at(*out_button);
    w.frame();
    EXPECT_TRUE(w.where("Search: a function's light or value, the beat, a level, a text…"));
    EXPECT_FALSE(w.where("Deck 1: a track loaded")) << "the shared search filters this list";
    w.click("Deck 2: a track loaded");
    const MidiOutMapping& after = w.midi().outs[0];
    EXPECT_EQ(after.source.kind, OutSourceKind::DjLoaded);
    EXPECT_EQ(after.source.index, 1);
    EXPECT_TRUE(w.st().function_search.empty());
    MidiOutMapping rest = after;
    rest.source = before.source;
    EXPECT_EQ(rest, before) << "nothing else of the row changed";
}

// The toolbar's menus on the picked rows: "Device ▼" moves rows of both
// kinds to another device and, in its submenu, to another channel, leaving
// the rest of each row; "Duplicate ▼" adds the next deck's copies, picked.
TEST(MidiEditorUi, TheDeviceAndDuplicateMenusActOnThePickedRows) {
    EditorWorld w;
    MidiMapping play = me::new_input_row("Pad");
    play.target = MidiTarget::dj_deck(1, {DeckCtlKind::Play, 0});
    play.comment = "deck 2";
    w.midi().mappings.push_back(play);
    w.midi().mappings.push_back(me::new_input_row("Box"));
    MidiOutMapping screen = me::new_output_row("Pad");
    screen.message = {OutMessageKind::SysEx, 0, "F0 01 {text:8} F7"};
    w.midi().outs.push_back(screen);
    w.st().selection = {{me::RowKind::In, 0}, {me::RowKind::Out, 0}};
    w.frame();
    w.click("Device \u25BC");
    w.click("Box");
    EXPECT_EQ(w.midi().mappings[0].port, "Box");
    EXPECT_EQ(w.midi().outs[0].port, "Box");
    MidiMapping moved = play;
    moved.port = "Box";
    EXPECT_EQ(w.midi().mappings[0], moved) << "only the device changed";
    EXPECT_EQ(w.midi().outs[0].message.sysex, "F0 01 {text:8} F7");
    EXPECT_EQ(w.midi().mappings[1].port, "Box") << "not picked, already there";

    w.click("Device \u25BC");
    const auto channel = w.where("MIDI channel");
    ASSERT_TRUE(channel);
    w.ui.move_to(channel->center());
    w.frame();
    w.frame();
    w.click("Channel 10");
    EXPECT_EQ(w.midi().mappings[0].channel, 9);
    EXPECT_EQ(w.midi().outs[0].channel, 9);
    EXPECT_EQ(w.midi().mappings[1].channel, 0);

    w.st().selection = {{me::RowKind::In, 0}};
    w.frame();
    w.click("Duplicate \u25BC");
    w.click("For the next deck");
    ASSERT_EQ(w.midi().mappings.size(), 3u);
    EXPECT_EQ(w.midi().mappings[2].target, MidiTarget::dj_deck(2, {DeckCtlKind::Play, 0}));
    EXPECT_EQ(w.midi().mappings[2].channel, 9) << "the same channel";
    EXPECT_EQ(w.st().selection, (std::set<me::RowKey>{{me::RowKind::In, 2}}));
    w.click("Undo");
    EXPECT_EQ(w.midi().mappings.size(), 2u) << "the copy was one step";
}

// The Traktor report's heading and notes follow what came in: no note for
// a file that came in whole, the singular and plural of the switched-off
// rows, the device note for an output row without a device.
TEST(MidiEditorUi, TheTraktorReportSaysWhatCameInAndWhatItNeeds) {
    EditorWorld w;
    const std::string singular =
        "1 needed a modifier or a state: it came in switched off, its condition in its comment.";
    const std::string plural =
        "2 needed a modifier or a state: they came in switched off, their condition in their comments.";
    const std::string device_note =
        "Traktor's mapping didn't name its device: pick the rows and choose one with \u201CDevice\u201D.";
    kestruneplayer::midi::TraktorImport report;
    report.file_name = "X1.tsi";
    report.mappings.push_back(me::new_input_row("X1"));
    w.app->midi->traktor_import = report;
    w.frame();
    EXPECT_TRUE(w.where("X1.tsi: 1 in and 0 out mappings came in, 0 didn't."));
    for (const std::string& none : {singular, plural, device_note, std::string("What didn't come in")})
        EXPECT_FALSE(w.where(none)) << none;

    for (const auto& [n, shown] : {std::pair{1u, singular}, std::pair{2u, plural}}) {
        w.app->midi->traktor_import->conditional = n;
        w.frame();
        EXPECT_TRUE(w.where(shown)) << shown;
    }
    w.app->midi->traktor_import->outs.push_back(me::new_output_row(""));
    w.frame();
    EXPECT_TRUE(w.where("X1.tsi: 1 in and 1 out mappings came in, 0 didn't."));
    EXPECT_TRUE(w.where(device_note)) << "one output row without a device";
}

// A file dialog that gives no answer of its own: the test answers it.
class NoAnswer final : public kestruneplayer::file_dialogs::DialogBackend {
  public:
    std::optional<kestruneplayer::file_dialogs::DialogPaths> show(
        const kestruneplayer::file_dialogs::DialogRequest&, kestruneplayer::file_dialogs::DialogKind) const override {
        return kestruneplayer::file_dialogs::DialogPaths{};
    }
};

// "Import ▼" asks for a .tsi file; cancelled, nothing changes; a file
// imported with the window open replaces the report, and one undo takes
// exactly its rows back.
TEST(MidiEditorUi, ATraktorFileImportedFromTheMenuIsOneStepAndReplacesTheReport) {
    namespace files = kestruneplayer::file_dialogs;
    using namespace tsi_fixture;
    EditorWorld w;
    w.app->dialog_backend = std::make_shared<NoAnswer>();
    w.midi().mappings.push_back(me::new_input_row("Pad"));
    kestruneplayer::midi::TraktorImport earlier;
    earlier.file_name = "old.tsi";
    w.app->midi->traktor_import = earlier;
    w.frame();
    w.frame();
    const auto steps = w.st().history.undo.size();
    w.click("Import \u25BC");
    w.click("A Traktor mapping (.tsi)\u2026");
    ASSERT_TRUE(w.app->pending_dialog);
    EXPECT_EQ(w.app->pending_dialog->request.title, "Import a Traktor mapping");
    ASSERT_EQ(w.app->pending_dialog->request.filters.size(), 1u);
    EXPECT_EQ(w.app->pending_dialog->request.filters[0].name, "Traktor (TSI)");
    files::finish_dialog(*w.app, {});
    w.finish_tasks();
    w.frame();
    EXPECT_EQ(w.midi().mappings.size(), 1u) << "cancelled";
    EXPECT_EQ(w.st().history.undo.size(), steps);
    EXPECT_EQ(w.app->midi->traktor_import->file_name, "old.tsi");

    const std::vector<ControlSpec> controls{{1, u"Ch01.Note.C3", 0, 0}, {2, u"Ch01.CC.020", 0, 0}};
    const std::vector<MappingSpec> maps{{1, false, 100, 1, 0, 0, u""}, {2, true, 2591, 1, 2, 0, u""}};
    const auto file = w.dir.path() / "pad.tsi";
    std::ofstream(file, std::ios::binary)
        << tsi_file(base64(diom({device(u"Pad", u"pad midi", u"all ports", controls, maps, false)}, false)));
    w.click("Import \u25BC");
    w.click("A Traktor mapping (.tsi)\u2026");
    ASSERT_TRUE(w.app->pending_dialog);
    files::finish_dialog(*w.app, {file});
    w.finish_tasks();
    w.frame();
    w.frame();
    ASSERT_EQ(w.midi().mappings.size(), 2u);
    ASSERT_EQ(w.midi().outs.size(), 1u);
    EXPECT_EQ(w.app->midi->traktor_import->file_name, "pad.tsi") << "the new report in place of the old";
    EXPECT_EQ(w.st().history.undo.size(), steps + 1) << "one step, though the window saw the change";
    w.click("Undo");
    EXPECT_EQ(w.midi().mappings.size(), 1u);
    EXPECT_EQ(w.midi().mappings[0].port, "Pad");
    EXPECT_TRUE(w.midi().outs.empty());
}

// The templates card in the settings' MIDI section: a device's mappings
// saved under a name show as a row in the next frame; its Load puts them
// back on the device; a template of a device that is not here takes the
// first device offered, and with no device at all its Load stays disabled.
TEST(MidiEditorUi, TheTemplatesCardSavesListsAndLoadsATemplate) {
    namespace mt = kestruneplayer::midi_templates;
    ks_test::app::AppWorld world;
    ks_test::UiFixture ui{{1000.0f, 1600.0f}};
    const auto draw = [&](gui::Ui&) { kestruneplayer::ui::dialogs::show_midi_section(*world.app); };
    auto& midi = world.app->settings.midi;
    MidiMapping fader = me::new_input_row("Pad");
    fader.control = {MidiControlKind::Cc, 7};
    fader.target = MidiTarget::of(MidiTargetKind::Volume);
    fader.mode = ControlMode::Absolute;
    midi.mappings.push_back(fader);
    ui.frame(draw);
    EXPECT_TRUE(ks_test::described(ui.ctx(), "No templates yet: save one above, or import a template file."));
    EXPECT_FALSE(ks_test::described(ui.ctx(), "Save the template")->enabled) << "no name yet";
    world.app->midi->templates.name = "  Live set ";
    ui.frame(draw);
    ASSERT_TRUE(ks_test::click_described(ui, "Save the template", draw));
    const auto folder = mt::templates_folder(world.app->dirs.root());
    ASSERT_TRUE(std::filesystem::exists(folder / "Live set.ksmidi"));
    EXPECT_TRUE(world.app->midi->templates.name.empty());
    EXPECT_FALSE(world.app->settings_changed) << "saving changes no setting";
    ui.frame(draw);
    EXPECT_TRUE(ks_test::described(ui.ctx(), "Live set")) << "its row, in the next frame";
    EXPECT_TRUE(ks_test::described(ui.ctx(), "1 mapping"));

    midi.mappings[0].control.number = 9;
    midi.mappings.push_back(me::new_input_row("Pad"));
    ASSERT_TRUE(ks_test::click_described(ui, "Load", draw));
    ASSERT_EQ(midi.mappings.size(), 1u) << "the device's mappings replaced";
    EXPECT_EQ(midi.mappings[0].control, (MidiControl{MidiControlKind::Cc, 7}));
    EXPECT_EQ(midi.mappings[0].port, "Pad");
    EXPECT_TRUE(world.app->settings_changed);
    ASSERT_FALSE(world.app->toast_list.empty());
    EXPECT_EQ(world.app->toast_list.back().text, "\u201CLive set\u201D is on Pad now.");

    // A fresh run with no device: the row shows "no device" and cannot load.
    ks_test::app::AppWorld bare;
    mt::MidiTemplate ghost;
    ghost.name = "Ghost";
    ghost.device = "Gone";
    ks_formats::midi_templates::TemplateMapping tm;
    tm.control = {MidiControlKind::Note, 36};
    ghost.mappings = {tm};
    ASSERT_TRUE(ks_formats::midi_templates::write_template(
        mt::templates_folder(bare.app->dirs.root()) / "Ghost.ksmidi", ghost));
    ks_test::UiFixture ui2{{1000.0f, 1600.0f}};
    const auto draw2 = [&](gui::Ui&) { kestruneplayer::ui::dialogs::show_midi_section(*bare.app); };
    ui2.frame(draw2);
    ui2.frame(draw2);
    EXPECT_TRUE(ks_test::described(ui2.ctx(), "Ghost"));
    EXPECT_TRUE(ks_test::described(ui2.ctx(), "no device"));
    const auto load = ks_test::described(ui2.ctx(), "Load");
    ASSERT_TRUE(load);
    EXPECT_FALSE(load->enabled);
    world.finish_tasks();
    bare.finish_tasks();
}

// Ctrl+X cuts the picked rows and Ctrl+V brings them back at the ends of
// their lists; Ctrl+A under a search picks only the rows shown and Delete
// then removes only them; Ctrl+Y redoes. While the search field is being
// typed in, or a toolbar menu is open under the pointer, no key acts.
TEST(MidiEditorUi, CutPasteSelectAllAndDeleteWithTheKeys) {
    EditorWorld w;
    for (const char* comment : {"kick", "snare", "kick two"}) {
        MidiMapping m = me::new_input_row("Pad");
        m.comment = comment;
        w.midi().mappings.push_back(m);
    }
    w.midi().outs.push_back(me::new_output_row("Pad"));
    w.frame();
    w.st().selection = {{me::RowKind::In, 0}, {me::RowKind::Out, 0}};
    w.chord('X');
    ASSERT_EQ(w.midi().mappings.size(), 2u);
    EXPECT_TRUE(w.midi().outs.empty());
    EXPECT_EQ(w.st().copied.size(), 2u);
    const char* clip = ImGui::GetClipboardText();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(std::string_view(clip).substr(0, 1), "[") << "the rows on the clipboard";
    w.chord('V');
    ASSERT_EQ(w.midi().mappings.size(), 3u);
    EXPECT_EQ(w.midi().mappings[2].comment, "kick") << "at the end of its list";
    EXPECT_EQ(w.midi().outs.size(), 1u);
    EXPECT_EQ(w.st().selection, (std::set<me::RowKey>{{me::RowKind::In, 2}, {me::RowKind::Out, 0}}));

    w.st().search = "kick";
    w.frame();
    w.chord('A');
    EXPECT_EQ(w.st().selection, (std::set<me::RowKey>{{me::RowKind::In, 1}, {me::RowKind::In, 2}}));
    gui::push_key_event(w.ui.ctx(), {.key = 261, .physical = 261});
    w.frame();
    w.frame();
    ASSERT_EQ(w.midi().mappings.size(), 1u);
    EXPECT_EQ(w.midi().mappings[0].comment, "snare");
    EXPECT_EQ(w.midi().outs.size(), 1u) << "hidden, not picked";
    w.chord('Z');
    EXPECT_EQ(w.midi().mappings.size(), 3u);
    w.chord('Y');
    EXPECT_EQ(w.midi().mappings.size(), 1u) << "Ctrl+Y redoes";
    w.chord('Z');

    // The search field has the keys: Ctrl+A and Delete are its own.
    w.st().search.clear();
    w.click("Search: device, function, CC 7, note, comment\u2026");
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    w.st().selection = {{me::RowKind::In, 0}};
    gui::push_key_event(w.ui.ctx(), {.key = 261, .physical = 261});
    w.frame();
    gui::push_key_event(w.ui.ctx(), {.key = 'A', .physical = 'A', .ctrl = true});
    w.frame();
    EXPECT_EQ(w.midi().mappings.size(), 3u) << "no row removed while the field has the keys";
    EXPECT_EQ(w.st().selection.size(), 1u);
    w.ui.key(ImGuiKey_Escape, true);
    w.frame();
    w.ui.key(ImGuiKey_Escape, false);
    w.frame();

    // A toolbar menu open under the pointer takes the keys away too.
    w.click("Import \u25BC");
    const auto entry = w.where("A Traktor mapping (.tsi)\u2026");
    ASSERT_TRUE(entry);
    w.ui.move_to(entry->center());
    w.frame();
    gui::push_key_event(w.ui.ctx(), {.key = 261, .physical = 261});
    w.frame();
    EXPECT_EQ(w.midi().mappings.size(), 3u) << "the pointer is over the menu";
}

// Each row's box picks or unpicks only its row, Ctrl held or not; a
// device chosen in a row's own cell changes nothing else of it.
TEST(MidiEditorUi, ARowsBoxPicksOnlyItAndItsDeviceCellChangesOnlyTheDevice) {
    EditorWorld w;
    w.midi().mappings.push_back(me::new_input_row("Box"));
    MidiOutMapping screen = me::new_output_row("Pad");
    screen.message = {OutMessageKind::SysEx, 0, "F0 01 {text:8} F7"};
    screen.comment = "screen";
    w.midi().outs.push_back(screen);
    w.frame();
    w.click("pick in1");
    EXPECT_EQ(w.st().selection, (std::set<me::RowKey>{{me::RowKind::In, 0}}));
    w.ui.ctrl(true);
    w.click("pick out1");
    w.ui.ctrl(false);
    w.frame();
    EXPECT_EQ(w.st().selection, (std::set<me::RowKey>{{me::RowKind::In, 0}, {me::RowKind::Out, 0}}));
    w.click("pick in1");
    EXPECT_EQ(w.st().selection, (std::set<me::RowKey>{{me::RowKind::Out, 0}})) << "only that row unpicked";

    w.click("device Pad");
    w.click("Box");
    MidiOutMapping moved = screen;
    moved.port = "Box";
    EXPECT_EQ(w.midi().outs[0], moved);
}

// The phone tab's page operations: "Duplicate" puts a copy with the same
// numbers after its page; "Remove" takes a page away at once, and with
// none left the default layout is back; a pad made a wheel keeps its
// number; a control's × removes only it.
TEST(MidiEditorUi, ThePhonePagesAreDuplicatedRemovedAndTheirControlsChanged) {
    EditorWorld w;
    w.st().tab = me::EditorTab::PhoneController;
    w.frame();
    w.click("+ Page");
    ASSERT_EQ(w.midi().pad.size(), 3u);
    w.app->settings_changed = false;
    const auto first_duplicate = w.nth("Duplicate", 0);
    ASSERT_TRUE(first_duplicate);
    w.click_at(*first_duplicate);
    ASSERT_EQ(w.midi().pad.size(), 4u);
    EXPECT_EQ(w.midi().pad[1].name, w.midi().pad[0].name + " 2");
    EXPECT_EQ(w.midi().pad[1].controls, w.midi().pad[0].controls) << "the same notes";
    EXPECT_EQ(w.midi().pad[2].name, "Mixer");
    EXPECT_TRUE(w.app->settings_changed);

    // The first pad of the first page made a wheel: its number stays.
    const std::uint8_t number = w.midi().pad[0].controls[0].number;
    const auto kind = w.nth("Pad", 0);
    ASSERT_TRUE(kind);
    w.click_at(*kind);
    w.click("Wheel");
    EXPECT_EQ(w.midi().pad[0].controls[0].kind, PadKind::Encoder);
    EXPECT_EQ(w.midi().pad[0].controls[0].number, number);
    const std::size_t controls = w.midi().pad[0].controls.size();
    const auto second = w.midi().pad[0].controls[1];
    w.click("remove control 1");
    ASSERT_EQ(w.midi().pad[0].controls.size(), controls - 1);
    EXPECT_EQ(w.midi().pad[0].controls[0], second);

    for (int left = 4; left > 1; --left) {
        w.click("Remove");
        ASSERT_EQ(w.midi().pad.size(), static_cast<std::size_t>(left - 1)) << "gone at once";
    }
    w.click("Remove");
    EXPECT_EQ(w.midi().pad, default_pad_pages()) << "none left: the first layout again";
    w.midi().pad[0].name = "Mine";
    w.frame();
    w.click("Back to the first layout");
    EXPECT_EQ(w.midi().pad, default_pad_pages());
}

// The channel field shows 1..16 and writes the stored channel only on a
// change, a stray stored value included; dragged, it stores 0..15. The
// 14-bit field offers no first controller above 31.
TEST(MidiEditorUi, TheChannelFieldWritesOnlyAChangeAndTheFourteenBitFieldStopsAt31) {
    ks_test::UiFixture ui{{400.0f, 200.0f}};
    std::uint8_t channel = 20;
    std::uint16_t msb = 31;
    bool changed = false;
    const auto draw = [&](gui::Ui&) {
        changed = ed::channel_field(channel, 60.0f) || changed;
        changed = ed::cc14_field(msb) || changed;
    };
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_EQ(channel, 20) << "shown, not written";
    EXPECT_FALSE(changed);
    const auto field = ks_test::described(ui.ctx(), "channel");
    ASSERT_TRUE(field);
    channel = 3;
    ui.press_and_carry(field->rect.center(), field->rect.center() + gui::Vec2{400.0f, 0.0f}, draw);
    ui.release();
    ui.frame(draw);
    EXPECT_TRUE(changed);
    EXPECT_EQ(channel, 15) << "dragged to the top: channel 16";
    const auto pair = ks_test::described(ui.ctx(), "##cc14");
    ASSERT_TRUE(pair);
    ui.press_and_carry(pair->rect.center(), pair->rect.center() + gui::Vec2{400.0f, 0.0f}, draw);
    ui.release();
    ui.frame(draw);
    EXPECT_EQ(msb, 31) << "no first controller above 31";
}

// The "LSB first" box shows on 14-bit CC and NRPN input rows only; a row
// turned into a CC row keeps what was ticked. An output row's SysEx text
// that does not read is marked as such.
TEST(MidiEditorUi, TheLsbFirstBoxShowsOnWideInputsOnlyAndABadSysExIsMarked) {
    EditorWorld w;
    MidiMapping wide = me::new_input_row("Pad");
    wide.control = {MidiControlKind::Cc14, 7};
    w.midi().mappings.push_back(wide);
    w.frame();
    w.click("LSB first");
    EXPECT_TRUE(w.midi().mappings[0].lsb_first);
    for (const MidiControl c : {MidiControl{MidiControlKind::Cc, 7}, MidiControl{MidiControlKind::Note, 7},
                                MidiControl{MidiControlKind::PitchBend, 0}}) {
        w.midi().mappings[0].control = c;
        w.frame();
        EXPECT_FALSE(w.where("LSB first"));
        EXPECT_TRUE(w.midi().mappings[0].lsb_first) << "kept";
    }
    w.midi().mappings[0].control = {MidiControlKind::Nrpn, 300};
    w.frame();
    EXPECT_TRUE(w.where("LSB first"));

    MidiOutMapping screen = me::new_output_row("Pad");
    screen.message = {OutMessageKind::SysEx, 0, "F0 {text F7"};
    w.midi().outs.push_back(screen);
    w.frame();
    EXPECT_EQ(w.selected("sysex"), false) << "an unclosed text";
    w.midi().outs[0].message.sysex = "F0 01 {text:16} {v} F7";
    w.frame();
    EXPECT_EQ(w.selected("sysex"), true);
}

}  // namespace
