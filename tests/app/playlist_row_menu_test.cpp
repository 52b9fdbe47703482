// The row context menu and its "Rating" submenu: the entries of a label row
// and of a track row, what each entry queues, and a real right-click,
// hover and click on headless frames; the queued actions applied as the
// table applies them.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/playback/row_actions.hpp"
#include "app/tabs/tab.hpp"
#include "app/ui/playlist/rating_menu.hpp"
#include "app/ui/playlist/row_menu.hpp"
#include "library/tags/marks.hpp"
#include "common/ui_fixture.hpp"
#include "core/text.hpp"
#include "hover_map.hpp"
#include "playlists_fixture.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace playlist_ui = kestruneplayer::ui::playlist;
using R = kestruneplayer::playback::RowAction;
using ks_library::EntryData;
using ks_library::TagState;
using ks_library::playlist::PlaylistEntry;

// An action as a short text: "Activate 7", "Click 7", "Copy", "Rating 7 3 sel".
std::string text_of(const R& action) {
    // Gives the tests a form that compares and prints easily. A set mark reads "Rating 9 3 sel",
    // an empty one "Rating 9 clear sel", and "sel" is left out when the action is not meant for
    // the selection. Copy, Cut and Paste carry no row in their text, so a test sees their row
    // through the Click queued before them.
    return std::visit(
        [](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            // if constexpr drops the branches that don't fit the type, so a field such as share or
            // stars need exist only in its own action. An action type without a branch here still
            // compiles and reads "other", which makes two such actions look equal to a test; give
            // a new type its own text.
            if constexpr (std::is_same_v<T, R::Activate>) return "Activate " + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::CueOnHeadphones>) return "Cue " + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::ShareWithListeners>)
                return (a.share ? "Share " : "Unshare ") + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::ShowInExplorer>) return "Show " + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::RemoveRows>) return "Remove " + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::Click>)
                return "Click " + std::to_string(a.row) + (a.ctrl ? " ctrl" : "") + (a.shift ? " shift" : "");
            else if constexpr (std::is_same_v<T, R::PlayStems>) return "PlayStems " + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::AddMidiFile>) return "AddMidiFile " + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::StemsToMidi>) return "StemsToMidi " + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::CopyRows>) return "Copy";
            else if constexpr (std::is_same_v<T, R::CutRows>) return "Cut";
            else if constexpr (std::is_same_v<T, R::PasteRows>) return "Paste";
            else if constexpr (std::is_same_v<T, R::WriteTags>) return "WriteTags " + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::KeepFileTags>) return "KeepFileTags " + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::ReadAgain>) return "ReadAgain " + std::to_string(a.row);
            else if constexpr (std::is_same_v<T, R::SetIntensity>)
                return "Intensity " + std::to_string(a.row) + " " +
                       (a.level ? std::to_string(*a.level) : "clear") + (a.to_selection ? " sel" : "");
            else if constexpr (std::is_same_v<T, R::SetRating>)
                return "Rating " + std::to_string(a.row) + " " +
                       (a.stars ? std::to_string(*a.stars) : "clear") + (a.to_selection ? " sel" : "");
            else return "other";
        },
        action.value);
}

// Keeps the order of the queue, which the tests rely on: a Click has to come before the Copy that
// works on the new selection.
std::vector<std::string> texts_of(const std::vector<R>& actions) {
    std::vector<std::string> out;
    for (const R& a : actions) out.push_back(text_of(a));
    return out;
}

// The menu's lines as "label" (a disabled one as "(label)"), "---" and "Rating >".
std::vector<std::string> lines_of(const std::vector<playlist_ui::RowMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        // Both submenus end in " >" and are told apart by their label. Whether an entry is enabled
        // shows for plain items alone.
        switch (e.kind) {
            case playlist_ui::RowMenuEntry::Kind::Separator:
                out.push_back("---");
                break;
            case playlist_ui::RowMenuEntry::Kind::RatingSubmenu:
            case playlist_ui::RowMenuEntry::Kind::IntensitySubmenu:
                out.push_back(e.label + " >");
                break;
            case playlist_ui::RowMenuEntry::Kind::Item:
                out.push_back(e.enabled ? e.label : "(" + e.label + ")");
                break;
        }
    }
    return out;
}

// A tab with a label row (id 1) and track rows 2 to 5 holding tracks 11 to 14.
struct MenuWorld {
    ks_library::TrackMap tracks;
    kestruneplayer::tabs::PlaylistTab tab;
    MenuWorld() {
        // Row ids count from 1 in a new playlist, so position, row id and track differ: position 2
        // is row id 3 and holds track 12. Expected texts such as "Click 3" name the row id.
        tab.playlist.insert_entries(0, {EntryData::label("Side B"), EntryData::track(11),
                                        EntryData::track(12), EntryData::track(13),
                                        EntryData::track(14)});
        for (std::int64_t id = 11; id <= 14; ++id) {
            ks_library::Track t;
            t.id = id;
            t.path = "/m/t" + std::to_string(id) + ".mp3";
            // State 1 marks the file as read. Without it the menu could not be told from that of
            // an unread or failed file, which the tests set up on purpose.
            t.meta_state = 1;
            tracks.insert(std::move(t));
        }
    }
    // Takes a position, not a row id: row(0) is the label, and row(i) holds track 10 + i for the
    // others.
    const PlaylistEntry& row(std::size_t i) const { return tab.playlist.entries[i]; }
};

TEST(RowMenu, TheEntriesOfALabelRowAndOfATrackRow) {
    MenuWorld w;
    // A label has no track, so cueing, sharing, marks, stems and MIDI are missing. Paste stands in
    // parentheses because the contexts below say that no rows were copied.
    const std::vector<std::string> label_row{"Play", "Show in the file manager", "Remove from playlist", "---",
                                             "Copy", "Cut", "(Paste)"};
    const std::vector<std::string> track_row{"Play",
                                             "Cue on the headphones",
                                             "Share with listeners",
                                             "Show in the file manager",
                                             "Remove from playlist",
                                             "---",
                                             "Copy",
                                             "Cut",
                                             "(Paste)",
                                             "---",
                                             "Rating >",
                                             "Intensity >",
                                             "---",
                                             "Separate stems…",
                                             "Add a MIDI file…"};
    // Takes the list by value and extends the copy, so track_row stays the same for the cases that
    // follow.
    auto with = [](std::vector<std::string> v, std::initializer_list<std::string> more) {
        v.insert(v.end(), more);
        return v;
    };
    struct Case {
        const char* what;
        std::size_t row;
        // Empty stands for a track that was not analysed; it has no tag section at all, not even
        // the separator.
        std::optional<TagState::Kind> tag_state;
        std::vector<std::string> want;
    };
    // Each of the four tag states adds the entry that writes the tags; the one where the file
    // differs also adds the choice to keep the file's own.
    const std::vector<Case> cases{
        {"label row", 0, std::nullopt, label_row},
        {"track not analysed", 1, std::nullopt, track_row},
        {"analysed, written", 1, TagState::Kind::Written,
         with(track_row, {"---", "Write BPM and key into the file"})},
        {"analysed, waiting", 2, TagState::Kind::Pending,
         with(track_row, {"---", "Write BPM and key into the file"})},
        {"file's tags differ", 3, TagState::Kind::FileDiffers,
         with(track_row, {"---", "Write BPM and key into the file", "Keep the file's tags"})},
        {"writing failed", 4, TagState::Kind::Failed,
         with(track_row, {"---", "Write BPM and key into the file"})},
    };
    for (const Case& c : cases) {
        const playlist_ui::RowMenuContext context{w.row(c.row), w.tracks, w.tab, false,
                                                  c.tag_state};
        EXPECT_EQ(lines_of(playlist_ui::row_menu_entries(context)), c.want) << c.what;
    }

    // A file that could not be read (or that stopped the program) is read
    // again from its menu; the other states have no such entry.
    w.tracks.set_unreadable(12, "Reading this file stopped the program; it is left out");
    // Track 13 gets a state that is neither read (1) nor unreadable. It is checked at the end of
    // the test, where its row must show the plain track menu with no entry to read it again.
    w.tracks.set_meta_state(13, 2);
    // Nothing is written into it either, analysed or not.
    const playlist_ui::RowMenuContext unreadable{w.row(2), w.tracks, w.tab, false, TagState::Kind::Written};
    const auto entries = playlist_ui::row_menu_entries(unreadable);
    EXPECT_EQ(lines_of(entries), with(track_row, {"---", "Read the file again"}));
    EXPECT_EQ(texts_of(entries.back().actions), std::vector<std::string>{"ReadAgain " + std::to_string(w.row(2).row_id)});
    // The MIDI file to play along goes to the row's track.
    const playlist_ui::RowMenuContext plain{w.row(1), w.tracks, w.tab, false, std::nullopt};
    // With no tag state the tag section is missing, so the MIDI entry is the last one and back()
    // finds it. A new entry after it would break this lookup and not the MIDI entry itself.
    const auto plain_entries = playlist_ui::row_menu_entries(plain);
    EXPECT_EQ(texts_of(plain_entries.back().actions),
              std::vector<std::string>{"AddMidiFile " + std::to_string(w.row(1).row_id)});
    EXPECT_EQ(plain_entries.back().tooltip,
              "A MIDI file to play along with this track, its parts on VST instruments");
    const playlist_ui::RowMenuContext undecodable{w.row(3), w.tracks, w.tab, false, std::nullopt};
    EXPECT_EQ(lines_of(playlist_ui::row_menu_entries(undecodable)), track_row);
}

TEST(RowMenu, ATrackAmongTheSharedFilesOffersToStopSharingItAndAnyOtherToShareIt) {
    MenuWorld w;
    // Paths compared as paths, component by component: a letter's case or
    // a "." component makes another path.
    const std::vector<std::string> shared{"/m/t12.mp3", "/m/T13.mp3", "/m/./t14.mp3"};
    const ks_library::TrackMap none;
    // The lambda reads this pointer at each call, so pointing it at the empty map later changes
    // what the same row's menu knows about its track.
    const ks_library::TrackMap* tracks = &w.tracks;
    const auto share_entry = [&](std::size_t row) {
        playlist_ui::RowMenuContext context{w.row(row), *tracks, w.tab, false, std::nullopt};
        context.shared = shared;
        // Finds the entry under either of its two labels and joins label and first action, so one
        // comparison covers what the user reads and what is queued. "none" means that the menu has
        // no such entry.
        for (const auto& e : playlist_ui::row_menu_entries(context))
            if (e.label == "Share with listeners" || e.label == "Stop sharing with listeners")
                return e.label + ": " + texts_of(e.actions).at(0);
        return std::string("none");
    };
    const std::string r2 = std::to_string(w.row(2).row_id);
    EXPECT_EQ(share_entry(2), "Stop sharing with listeners: Unshare " + r2);
    EXPECT_EQ(share_entry(1), "Share with listeners: Share " + std::to_string(w.row(1).row_id));
    EXPECT_EQ(share_entry(3), "Share with listeners: Share " + std::to_string(w.row(3).row_id));
    EXPECT_EQ(share_entry(4), "Share with listeners: Share " + std::to_string(w.row(4).row_id));
    EXPECT_EQ(share_entry(0), "none") << "a label row has no file";
    // A track that is not loaded can only be shared.
    tracks = &none;
    // The list still holds /m/t12.mp3, but without the track there is no path to compare with it,
    // so the row falls back to the offer to share.
    EXPECT_EQ(share_entry(2), "Share with listeners: Share " + r2);
    EXPECT_TRUE(playlist_ui::is_shared(shared, "/m/t12.mp3"));
    // The list holds T13 with a capital letter, so the lower-case path is another file.
    EXPECT_FALSE(playlist_ui::is_shared(shared, "/m/t13.mp3"));
}

// A track with a complete stem set offers to play it as its stems, after
// Play; in DJ mode (the decks have no stems) and without stems it does not.
TEST(RowMenu, ATrackWithStemsOffersToPlayThem) {
    MenuWorld w;
    const auto stems_entry = [&](std::size_t row, std::size_t decks) {
        playlist_ui::RowMenuContext context{w.row(row), w.tracks, w.tab, false, std::nullopt, decks};
        // Stands in for the lookup of finished stem sets: track 12, at position 2, has one and the
        // other tracks do not.
        context.has_stems = [](std::int64_t track) { return track == 12; };
        const auto entries = playlist_ui::row_menu_entries(context);
        // Goes by index so that the entry just before can be checked too: "Play stems" has to
        // follow "Play" directly.
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].label == "Play stems") {
                EXPECT_EQ(entries[i - 1].label, "Play");
                std::string out;
                for (const std::string& t : texts_of(entries[i].actions)) out += (out.empty() ? "" : ", ") + t;
                return out;
            }
        return std::string("none");
    };
    const std::string r2 = std::to_string(w.row(2).row_id);
    // Two actions in this order: the row is made the playing one first, then its stems are played.
    // Swapped, PlayStems would come before its own track was started.
    EXPECT_EQ(stems_entry(2, 0), "Activate " + r2 + ", PlayStems " + r2);
    EXPECT_EQ(stems_entry(3, 0), "none") << "no stems";
    EXPECT_EQ(stems_entry(0, 0), "none") << "a label row";
    // The same row that offered the entry above, now with two decks; the deck count alone takes it
    // away.
    EXPECT_EQ(stems_entry(2, 2), "none") << "DJ mode";
}

// A track whose stems exist offers to turn them into MIDI, right after
// "Separate stems…", in DJ mode too (the result is a file beside the
// stems); a track without stems does not.
TEST(RowMenu, ATrackWithStemsOffersToConvertThemToMidi) {
    MenuWorld w;
    // Returns the first action of the entry, or "none" when it is missing, and checks its
    // neighbour and tooltip on the way. The tooltip tells the user that the drums are left out.
    const auto midi_entry = [&](std::size_t row, std::size_t decks) {
        playlist_ui::RowMenuContext context{w.row(row), w.tracks, w.tab, false, std::nullopt, decks};
        context.has_stems = [](std::int64_t track) { return track == 12; };
        const auto entries = playlist_ui::row_menu_entries(context);
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].label == "Convert the stems to MIDI") {
                EXPECT_EQ(entries[i - 1].label, "Separate stems…");
                EXPECT_EQ(entries[i].tooltip, "Basic Pitch turns each stem but the drums into MIDI parts of this track");
                return texts_of(entries[i].actions).at(0);
            }
        return std::string("none");
    };
    const std::string r2 = std::to_string(w.row(2).row_id);
    EXPECT_EQ(midi_entry(2, 0), "StemsToMidi " + r2);
    // Same answer with two decks as with none, unlike "Play stems", which goes away in that case.
    EXPECT_EQ(midi_entry(2, 2), "StemsToMidi " + r2);
    EXPECT_EQ(midi_entry(3, 0), "none") << "no stems";
    EXPECT_EQ(midi_entry(0, 0), "none") << "a label row";
}

TEST(RowMenu, CopyAndCutTakeTheSelectionOnlyThroughASelectedRowAndPasteGoesAfterTheRow) {
    MenuWorld w;
    // Positions 1 to 3 are row ids 2, 3 and 4, which leaves the label (id 1) and the last track
    // (id 5) unselected.
    w.tab.selected = {w.row(1).row_id, w.row(2).row_id, w.row(3).row_id};
    // Collects the three entries under their labels, a disabled one in parentheses. Being a map,
    // the result doesn't depend on where the entries stand in the menu; that order is checked in
    // the first test.
    auto actions_of = [&](std::size_t row, bool copied) {
        std::map<std::string, std::vector<std::string>> out;
        const playlist_ui::RowMenuContext context{w.row(row), w.tracks, w.tab, copied,
                                                  std::nullopt};
        for (const auto& e : playlist_ui::row_menu_entries(context))
            if (e.label == "Copy" || e.label == "Cut" || e.label == "Paste")
                out[e.enabled ? e.label : "(" + e.label + ")"] = texts_of(e.actions);
        return out;
    };
    using Map = std::map<std::string, std::vector<std::string>>;
    // Row 4 (id 5) is not selected: it becomes the only selected row first.
    EXPECT_EQ(actions_of(4, true), (Map{{"Copy", {"Click 5", "Copy"}},
                                        {"Cut", {"Click 5", "Cut"}},
                                        {"Paste", {"Click 5", "Paste"}}}));
    // Row 2 (id 3) is selected: the selection stays; Paste still lands after it.
    EXPECT_EQ(actions_of(2, false), (Map{{"Copy", {"Copy"}},
                                         {"Cut", {"Cut"}},
                                         {"(Paste)", {"Click 3", "Paste"}}}));
}

// A row to right-click, its menu drawn by `body` in a context popup.
struct MenuHarness {
    // Set body before calling open(): draw calls it in each frame in which the popup is open, and
    // an empty std::function throws. draw also holds a pointer to this harness, so a copied or
    // moved harness would go on drawing the old one's body.
    ks_test::UiFixture f;
    std::function<void()> body;
    std::function<void(gui::Ui&)> draw = [this](gui::Ui&) {
        ImGui::Button("row", {300.0f, 26.0f});
        // The popup belongs to the item drawn just before it, the button, so nothing may come
        // between the two. ImGui wants EndPopup only when the Begin call returned true.
        if (ImGui::BeginPopupContextItem("row-menu")) {
            body();
            ImGui::EndPopup();
        }
    };

    // Moves the pointer onto the button and right-clicks it (button 1 in ImGui). Press and release
    // each get a frame of their own so that ImGui sees both, and the popup opens on the release.
    // The last frame is there because a new popup's size is known only after it was laid out once;
    // positions measured earlier would be wrong.
    void open() {
        f.pause(draw);
        f.move_to({20.0f, 10.0f});
        f.frame(draw);
        f.press(1);
        f.frame(draw);
        f.release(1);
        f.frame(draw);
        f.frame(draw);
    }
    // The menu itself (not a submenu), while open.
    ImGuiWindow* menu() const {
        ImGuiWindow* found = nullptr;
        // ImGui keeps the windows of closed popups in this list, so Active tells whether the menu
        // is open in the latest frame. A submenu has the popup flag as well and is left out by its
        // child-menu flag. The result is null when no menu is open, which the tests use to check
        // that a pick closed it.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) &&
                !(w->Flags & ImGuiWindowFlags_ChildMenu))
                found = w;
        return found;
    }
    // Where each entry of the open window lies, found by pointing down its left side.
    std::map<ImGuiID, gui::Pos2> entries_of(ImGuiWindow* window) {
        // A strip two pixels wide over the whole height of the window, set in from the border so
        // that it crosses the lines themselves. Entries are found by what ImGui reports under the
        // pointer and not from a computed layout, so the tests survive a change of font or
        // spacing.
        const ImRect r = ks_test::window_rect(window);
        return ks_test::hover_map(f, draw, {{r.Min.x + 24.0f, r.Min.y}, {r.Min.x + 26.0f, r.Max.y}},
                                  {4.0f, 2.0f});
    }
    // A click, then a frame in which a menu closed by it is gone.
    void click(gui::Pos2 p) {
        // Without the second frame the menu would still count as active right after the click, and
        // menu() would find it.
        f.click(p, draw);
        f.frame(draw);
    }
    // What was drawn, in drawing order, with a disabled widget in parentheses as in lines_of, so
    // both forms can be compared. Separators have no label and don't appear.
    std::vector<std::string> described() {
        std::vector<std::string> out;
        for (const auto& w : f.ctx().described())
            out.push_back(w.enabled ? w.label : "(" + w.label + ")");
        return out;
    }
};

TEST(RowMenu, ARightClickOpensItAndEachEntryQueuesItsActionsAndClosesIt) {
    MenuWorld w;
    for (const auto& [row, tag_state] :
         {std::pair<std::size_t, std::optional<TagState::Kind>>{0, std::nullopt},
          {2, TagState::Kind::FileDiffers}}) {
        MenuHarness h;
        std::vector<R> actions;
        // Rows count as copied here, so Paste is enabled and can be clicked like the others. With
        // FileDiffers the track row also has both tag entries.
        const playlist_ui::RowMenuContext context{w.row(row), w.tracks, w.tab, true, tag_state};
        h.body = [&] { playlist_ui::row_menu(context, actions); };
        const auto entries = playlist_ui::row_menu_entries(context);
        // The entries as drawn: in the active language.
        const auto shown = [](const std::string& english) {
            return std::string(ks_core::text::translate(english));
        };
        std::vector<std::string> items;
        for (const auto& e : entries)
            if (e.kind != playlist_ui::RowMenuEntry::Kind::Separator)
                items.push_back(shown(e.label));

        h.open();
        ASSERT_NE(h.menu(), nullptr) << "the right-click opened the menu";
        EXPECT_EQ(h.described(), items) << "drawn in order, all enabled once rows were copied";
        // Measured once and used for each click below. That holds because open() right-clicks the
        // same point each time, so the menu comes back in the same place.
        const auto where = h.entries_of(h.menu());

        for (const auto& e : entries) {
            // A click on a submenu line opens the submenu and queues nothing, so these have tests
            // of their own.
            if (e.kind != playlist_ui::RowMenuEntry::Kind::Item) continue;
            // The click of the round before closed the menu, so it is opened again for the next
            // entry.
            if (!h.menu()) h.open();
            const auto id = ks_test::described_id(h.f.ctx(), shown(e.label));
            ASSERT_TRUE(id && where.contains(*id)) << e.label;
            // Leaves just the actions of this click to compare; those of earlier entries would
            // pile up otherwise.
            actions.clear();
            h.click(where.at(*id));
            EXPECT_EQ(texts_of(actions), texts_of(e.actions)) << e.label;
            EXPECT_EQ(h.menu(), nullptr) << e.label << " closed the menu";
        }
    }
}

TEST(RowMenu, EveryEntryOfATrackRowIsDrawnInTheLanguage) {
    // Hooks the program's translations into the core text lookup; the labels could not come out in
    // German without it.
    ks_core::text::set_translator(&kestruneplayer::i18n::translate);
    // Remembers the active language when it is built, so it has to stand before the switch to
    // German. Its destructor puts that language back however the test ends, and the later tests,
    // which look for English labels, depend on it.
    struct Restore {
        const kestruneplayer::i18n::Language* language = &kestruneplayer::i18n::active_language();
        ~Restore() { kestruneplayer::i18n::set_active_language(language); }
    } restore;
    kestruneplayer::i18n::set_active_language(kestruneplayer::i18n::resolve_setting("de"));
    MenuWorld w;
    MenuHarness h;
    std::vector<R> actions;
    // Copied rows and differing tags bring out the conditional entries too, so their labels are
    // checked along with the fixed ones.
    const playlist_ui::RowMenuContext context{w.row(2), w.tracks, w.tab, true, TagState::Kind::FileDiffers};
    h.body = [&] { playlist_ui::row_menu(context, actions); };
    h.open();
    const auto described = h.described();
    for (const char* german : {"Aus der Playlist entfernen", "Kopieren", "Ausschneiden", "Einfügen",
                               "Stems trennen…", "BPM und Tonart in die Datei schreiben",
                               "Die Tags der Datei behalten"})
        EXPECT_NE(std::find(described.begin(), described.end(), german), described.end()) << german;
    // The reverse check: no item's English label may be among the drawn ones, which catches an
    // entry without a translation even if it isn't in the list above. Submenu lines and entries
    // with a number are passed over. A label spelled the same in both languages would fail here
    // and need an exception.
    for (const auto& e : playlist_ui::row_menu_entries(context)) {
        if (e.kind != playlist_ui::RowMenuEntry::Kind::Item || e.number) continue;
        EXPECT_EQ(std::find(described.begin(), described.end(), e.label), described.end())
            << e.label << " is drawn in English";
    }
}

TEST(RowMenu, PasteStaysDisabledUntilRowsWereCopiedAndSaysWhereTheyGo) {
    MenuWorld w;
    MenuHarness h;
    std::vector<R> actions;
    // A label row: no submenu opens while the entries are looked for.
    const playlist_ui::RowMenuContext context{w.row(0), w.tracks, w.tab, false, std::nullopt};
    h.body = [&] { playlist_ui::row_menu(context, actions); };
    h.open();
    const auto described = h.described();
    // The parentheses come from the enabled flag of the drawn widget, so this checks the menu on
    // screen and not just the entry list.
    EXPECT_NE(std::find(described.begin(), described.end(), "(Paste)"), described.end());
    // Point at the line below "Cut": the disabled entry still explains itself.
    const auto where = h.entries_of(h.menu());
    const gui::Pos2 cut = where.at(*ks_test::described_id(h.f.ctx(), "Cut"));
    // Paste is found from its neighbour: Cut's position plus one text line with its spacing is the
    // middle of the next line. This depends on Paste standing directly below Cut.
    const float line = ImGui::GetTextLineHeightWithSpacing();
    h.click({cut.x, cut.y + line});
    EXPECT_TRUE(actions.empty()) << "a disabled Paste queues nothing";

    // A click on an enabled entry closes the menu; on the disabled one it must stay, or there
    // would be nothing left to show the tooltip for.
    ASSERT_NE(h.menu(), nullptr) << "and leaves the menu open";
    h.f.frames(40, h.draw);  // past the tooltip's delay
    EXPECT_NE(ks_test::top_window(ImGuiWindowFlags_Tooltip), nullptr) << "its tooltip shows";
}

// Opens a submenu by pointing at it; the submenu's window.
ImGuiWindow* open_submenu(MenuHarness& h, std::string_view name = "Rating") {
    // Opens the menu, finds the named line and rests the pointer on it without a click; the three
    // frames give ImGui time to open the submenu. The result is null if none opened, so callers
    // assert on it before they measure the window. An unknown name fails at the lookup.
    h.open();
    const auto where = h.entries_of(h.menu());
    const gui::Pos2 rating = where.at(*ks_test::described_id(h.f.ctx(), name));
    h.f.move_to(rating);
    h.f.frames(3, h.draw);
    return ks_test::top_window(ImGuiWindowFlags_ChildMenu);
}

TEST(RowMenu, TheRatingSubmenuRatesTheSelectionThroughASelectedRow) {
    MenuWorld w;
    // All five rows, the label among them: the heading counts selected rows, not tracks, and so
    // says 5.
    w.tab.selected = {w.row(1).row_id, w.row(2).row_id, w.row(3).row_id, w.row(4).row_id,
                      w.row(0).row_id};
    // A changed copy put back under the same id takes the place of track 12, which gives the row
    // at position 2 a current rating of 2 stars.
    ks_library::Track rated = *w.tracks.get(12);
    rated.meta.rating = 2;
    w.tracks.insert(rated);

    struct Case {
        std::size_t row;
        bool selected;
        std::vector<std::string> heading;
    };
    // The same row inside and outside the selection. In the second case the other four rows stay
    // selected, which shows that the heading depends on the clicked row and not on whether there
    // is a selection.
    for (const Case& c : {Case{2, true, {"For the 5 selected rows"}}, Case{2, false, {}}}) {
        MenuHarness h;
        std::vector<R> actions;
        // A copy for each case, so that taking the row out of the selection doesn't reach the
        // other one.
        kestruneplayer::tabs::PlaylistTab tab = w.tab;
        if (!c.selected) tab.selected.erase(w.row(c.row).row_id);
        const playlist_ui::RowMenuContext context{w.row(c.row), w.tracks, tab, false, std::nullopt};
        h.body = [&] { playlist_ui::row_menu(context, actions); };
        ImGuiWindow* sub = open_submenu(h);
        ASSERT_NE(sub, nullptr) << "pointing at Rating opened it";
        std::vector<std::string> heading;
        std::vector<std::pair<std::string, bool>> stars;
        for (const auto& d : h.f.ctx().described()) {
            if (d.label.starts_with("For the")) heading.push_back(d.label);
            // The filter on "star" comes first because the selected state is optional and is read
            // here without a check; the star lines have one.
            if (d.label.find("star") != std::string::npos) stars.emplace_back(d.label, *d.selected);
        }
        EXPECT_EQ(heading, c.heading);
        EXPECT_EQ(stars, (std::vector<std::pair<std::string, bool>>{
                             {"5 stars", false}, {"4 stars", false}, {"3 stars", false},
                             {"2 stars", true}, {"1 star", false}}));
        const ImRect r = ks_test::window_rect(sub);
        // Measured in the submenu's own window; the positions in the main menu say nothing about
        // its lines.
        const auto where = ks_test::hover_map(
            h.f, h.draw, {{r.Min.x + 40.0f, r.Min.y}, {r.Min.x + 42.0f, r.Max.y}}, {4.0f, 2.0f});
        h.click(where.at(*ks_test::described_id(h.f.ctx(), "4 stars")));
        const std::string row = std::to_string(w.row(c.row).row_id);
        // Both cases queue the same action, marked for the selection. The menu doesn't decide whom
        // it reaches: that happens when it is applied, where an unselected row is rated alone.
        EXPECT_EQ(texts_of(actions), (std::vector<std::string>{"Rating " + row + " 4 sel"}));
        EXPECT_EQ(h.menu(), nullptr) << "the pick closed the whole menu";
    }
}

TEST(RowMenu, TheIntensitySubmenuHasTheHeadingThroughASelectedRowAndPicksALevel) {
    MenuWorld w;
    w.tab.selected = {w.row(1).row_id, w.row(2).row_id, w.row(3).row_id, w.row(4).row_id,
                      w.row(0).row_id};
    // Taken from the built-in table so that the test doesn't fix a code of its own; it has to
    // match the level drawn at the top of the submenu.
    const std::int8_t first = ks_library::marks::builtin_levels().front().code;
    for (const bool selected : {true, false}) {
        MenuHarness h;
        std::vector<R> actions;
        kestruneplayer::tabs::PlaylistTab tab = w.tab;
        if (!selected) tab.selected.erase(w.row(2).row_id);
        const playlist_ui::RowMenuContext context{w.row(2), w.tracks, tab, false, std::nullopt};
        h.body = [&] { playlist_ui::row_menu(context, actions); };
        ImGuiWindow* sub = open_submenu(h, "Intensity");
        ASSERT_NE(sub, nullptr) << "pointing at Intensity opened it";
        std::vector<std::string> heading;
        // Keeps the heading alone. The names of the levels are not checked here, so they can
        // change without touching this test.
        for (const auto& d : h.f.ctx().described())
            if (d.label.starts_with("For the")) heading.push_back(d.label);
        EXPECT_EQ(heading, selected ? std::vector<std::string>{"For the 5 selected rows"}
                                    : std::vector<std::string>{});
        // The first level is the topmost line that takes a click.
        const ImRect r = ks_test::window_rect(sub);
        const auto where = ks_test::hover_map(
            h.f, h.draw, {{r.Min.x + 30.0f, r.Min.y}, {r.Min.x + 32.0f, r.Max.y}}, {4.0f, 2.0f});
        ASSERT_FALSE(where.empty());
        // The map is ordered by widget id, which says nothing about place, so the smallest y is
        // searched for. The heading takes no click and is therefore not in the map, or it would be
        // the topmost line in the selected case.
        gui::Pos2 top = where.begin()->second;
        for (const auto& [id, p] : where)
            if (p.y < top.y) top = p;
        h.click(top);
        const std::string row = std::to_string(w.row(2).row_id);
        // As with the rating, the action is marked for the selection whether or not the row is in
        // it, and carries the level's code, not its place in the list.
        EXPECT_EQ(texts_of(actions),
                  (std::vector<std::string>{"Intensity " + row + " " + std::to_string(first) + " sel"}));
        EXPECT_EQ(h.menu(), nullptr) << "the pick closed the whole menu";
    }
}

TEST(RowMenu, CopyThroughTheMenuTakesTheRightClickedRowOrTheSelection) {
    using namespace ks_test::playlists;
    PlaylistWorld world;
    for (std::int64_t id = 1; id <= 4; ++id) world.add_track(id);
    const std::size_t t = world.make_tab("A", PlaylistWorld::tracks_of({1, 2, 3, 4}));
    world.p.active_tab = t;
    const auto ids = world.row_ids(t);
    auto& tab = world.p.tabs[t];
    // The first three rows; the fourth stays outside as the unselected one to right-click.
    const std::unordered_set<std::uint64_t> three{ids[0], ids[1], ids[2]};

    // Builds the context anew at each call, since the entries depend on the selection at that
    // moment. Actions are applied straight from the entry without drawing, which ties what the
    // menu queues to what the program does with it.
    auto copy_through_menu = [&](std::size_t row) {
        const playlist_ui::RowMenuContext context{tab.playlist.entries[row], world.tracks, tab,
                                                  false, std::nullopt};
        for (auto& e : playlist_ui::row_menu_entries(context))
            if (e.label == "Copy")
                kestruneplayer::playback::apply_row_actions(world.p, t, e.actions);
    };
    tab.selected = three;
    // Row 3 is outside the selection, so the entry queues Click and then Copy. The click replaces
    // the three rows by this one before the copy reads the selection, hence track 4 alone.
    copy_through_menu(3);
    EXPECT_EQ(world.p.copied_rows, (std::vector<EntryData>{EntryData::track(4)}));
    EXPECT_EQ(tab.selected, (std::unordered_set<std::uint64_t>{ids[3]}));

    // Selected again because the click of the first copy left just row 3 selected.
    tab.selected = three;
    copy_through_menu(1);
    // The copied rows come in playlist order, although the selection is an unordered set.
    EXPECT_EQ(world.p.copied_rows,
              (std::vector<EntryData>{EntryData::track(1), EntryData::track(2), EntryData::track(3)}));
    EXPECT_EQ(tab.selected, three) << "the selection is left alone";
}

TEST(RowMenu, TheShareEntryHandsTheTracksFileToTheStationsShares) {
    using namespace ks_test::playlists;
    PlaylistWorld world;
    world.add_track(1);
    // Track 9 has a row but was not added to the track map, so the menu can offer to share it
    // while no path is known.
    const std::size_t t = world.make_tab("A", PlaylistWorld::tracks_of({1, 9}));
    world.p.active_tab = t;
    auto& tab = world.p.tabs[t];
    std::vector<std::string> shared;
    // Reads the list of shared files at each call, so a change to it between two calls turns the
    // entry from sharing to stopping.
    auto share_through_menu = [&](std::size_t row) {
        playlist_ui::RowMenuContext context{tab.playlist.entries[row], world.tracks, tab, false,
                                            std::nullopt};
        context.shared = shared;
        for (auto& e : playlist_ui::row_menu_entries(context))
            if (e.label == "Share with listeners" || e.label == "Stop sharing with listeners")
                kestruneplayer::playback::apply_row_actions(world.p, t, e.actions);
    };
    share_through_menu(0);
    shared = {"/m/t1.mp3"};
    share_through_menu(0);
    // Track 9 isn't loaded: there is no file to share.
    share_through_menu(1);
    // Two calls for three uses of the entry: the one on track 9 was dropped when it was applied,
    // not in the menu.
    EXPECT_EQ(world.neighbours.calls,
              (std::vector<std::string>{"share /m/t1.mp3", "unshare /m/t1.mp3"}));
}

// --- the "Rating" submenu on its own -----------------------------------------

TEST(RatingMenu, StarsTheCurrentRatingAndClear) {
    struct Case {
        std::optional<std::uint8_t> rating;
        const char* pick;
        std::vector<std::string> lines;  // selected entries marked with "*"
        std::vector<std::string> queued;
    };
    // Without a rating there is nothing to clear, so the list ends at "1 star" and no line is
    // marked.
    const std::vector<std::string> unrated{"5 stars", "4 stars", "3 stars", "2 stars", "1 star"};
    // Three picks: a first rating, the current rating again, and Clear, whose empty value reads
    // "clear" in the queued text. Row 9 is a mere number here, as the submenu works without a
    // playlist.
    const std::vector<Case> cases{
        {std::nullopt, "1 star", unrated, {"Rating 9 1 sel"}},
        {3, "3 stars", {"5 stars", "4 stars", "*3 stars", "2 stars", "1 star", "Clear"},
         {"Rating 9 3 sel"}},  // choosing it again sets it, it does not clear
        {3, "Clear", {"5 stars", "4 stars", "*3 stars", "2 stars", "1 star", "Clear"},
         {"Rating 9 clear sel"}},
    };
    for (const Case& c : cases) {
        MenuHarness h;
        std::vector<R> actions;
        h.body = [&] { playlist_ui::marks_menu(1, c.rating, 9, actions); };
        h.open();
        std::vector<std::string> lines;
        // Clear may have no selected state, unlike the star lines; value_or makes it count as
        // unselected.
        for (const auto& d : h.f.ctx().described())
            lines.push_back((d.selected.value_or(false) ? "*" : "") + d.label);
        EXPECT_EQ(lines, c.lines);
        const auto where = h.entries_of(h.menu());
        // The submenu is drawn directly in the context popup here, so its lines lie in the window
        // that menu() finds and no pointing at a parent line is needed.
        h.click(where.at(*ks_test::described_id(h.f.ctx(), c.pick)));
        EXPECT_EQ(texts_of(actions), c.queued) << c.pick;
        EXPECT_EQ(h.menu(), nullptr);
    }
}

TEST(RatingMenu, ClosingWithoutAChoiceQueuesNothing) {
    MenuHarness h;
    std::vector<R> actions;
    // A current rating of 4 is given on purpose: closing must not queue it again.
    h.body = [&] { playlist_ui::marks_menu(3, 4, 9, actions); };
    h.open();
    ASSERT_NE(h.menu(), nullptr);
    h.f.frames(3, h.draw);  // pointing at nothing in it
    // Far from the button and the popup beside it, so that ImGui takes it as a click outside and
    // closes the popup.
    h.click({700.0f, 500.0f});
    EXPECT_EQ(h.menu(), nullptr) << "a click beside it closed it";
    EXPECT_TRUE(actions.empty());
}

TEST(RatingMenu, TheHeadingShowsForTwoRowsOrMore) {
    // Both sides of the limit: 0 and 1 rows draw nothing, 2 is the first count with a heading and
    // 3 shows that the number is filled in.
    for (const auto& [n, want] : std::vector<std::pair<std::uint64_t, std::vector<std::string>>>{
             {0, {}}, {1, {}}, {2, {"For the 2 selected rows"}}, {3, {"For the 3 selected rows"}}}) {
        // A new harness for each count, so that no popup is left open from the round before.
        MenuHarness h;
        h.body = [&] { playlist_ui::selection_heading(n); };
        h.open();
        EXPECT_EQ(h.described(), want) << n;
    }
}

}  // namespace
