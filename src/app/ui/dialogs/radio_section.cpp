/*
 * Draws the settings' Radio page as three cards, each frame anew, and writes the station's and
 * server's edits straight into app.settings.radio with settings_changed set, so no pending copy is
 * involved. Opening the page makes a new CoverPicker and starts a listing; a background task reads
 * the pictures, a step it returns stores them in the picker, and the next cover_row turns them
 * into textures and tiles. Tuning in and out goes through the RadioSide and the radio ports, and a
 * refusal comes back as text for an error toast.
 */
#include "app/ui/dialogs/radio_section.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/chat_ports.hpp"
#include "app/app/radio_ports.hpp"
#include "app/chat/host_chat.hpp"
#include "app/desktop/links.hpp"
#include "app/radio/radio_side.hpp"
#include "app/radio/server_address.hpp"
#include "app/ui/chat/more_menu.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "app/update/update_paths.hpp"
#include "app/ports/tasks.hpp"
#include "core/white_space.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs::radio {

namespace gui = ks_platform::gui;
namespace logic = kestruneplayer::radio;

namespace {

// Shared by the one-line fields and the Links box, so their right edges line up; the station code
// field sets its own width.
constexpr float FIELD_WIDTH = 360.0f;

// Edits value in place and returns true in a frame where the text changed, so the callers mark the
// settings as changed while typing goes on. The label is not drawn: it only names the field for
// describe_last.
bool field(const char* id, std::string& value, std::string_view hint_text, std::string_view label) {
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    // ImGui needs a zero-terminated string, which a string_view does not promise; hence the copy.
    const std::string shown(hint_text);
    const bool changed = ImGui::InputTextWithHint(id, shown.c_str(), &value);
    describe_last(gui::WidgetKind::TextEdit, label);
    return changed;
}

// The radio server program beside this one.
std::filesystem::path server_program() {
    // An unknown program location gives an empty path, which server_section tests for before it
    // asks the file system.
    const auto self = update::program_path();
    if (!self) return {};
    return self->parent_path() / "ks-radio-server";
}

// A tile of the cover picker: the picture fitted into its middle.
constexpr float COVER_TILE = 136.0f;

// The textures of the pictures that arrived, made on this thread; the old
// tiles' textures are freed first.
void take_arrived_covers(App& app, CoverPicker& picker) {
    // Called every frame, so it leaves at once unless a listing has finished. An empty result
    // still counts as arrived: it clears the old tiles.
    if (!picker.arrived) return;
    // Has to run before picker.free is replaced below, so that the old textures are released by
    // the function that was stored with them.
    picker.free_textures();
    const auto& maker = views(app).player_view.pictures.textures;
    // Kept in the picker so that its destructor can release the textures without reaching the app.
    picker.free = maker.free;
    for (kestruneplayer::radio::CoverThumbnail& t : *picker.arrived) {
        CoverTile tile{std::move(t.path), std::move(t.name), nullptr, t.picture.width, t.picture.height};
        // Without a texture maker, or with a side of zero, the texture stays null; the tile is
        // listed all the same, drawn as a plain panel, and can still be chosen.
        if (maker.make && tile.width > 0 && tile.height > 0)
            tile.texture = maker.make(tile.width, tile.height, t.picture.rgba);
        picker.tiles.push_back(std::move(tile));
    }
    // Moving the elements out leaves the optional set; without this reset the next frame would
    // free the new textures and rebuild the tiles from emptied entries.
    picker.arrived.reset();
}

// One tile; true when clicked.
bool cover_tile(const CoverTile& tile, bool chosen) {
    // The invisible button takes the clicks and the space in the layout; panel, picture and border
    // are then painted over its rectangle through the draw list.
    const theme::Palette& pal = theme::active_palette();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The buttons share the id "##cover", so the path pushed here is what tells one tile from
    // another.
    ImGui::PushID(tile.path.c_str());
    const bool clicked = ImGui::InvisibleButton("##cover", {COVER_TILE, COVER_TILE});
    ImGui::PopID();
    describe_last(gui::WidgetKind::Button, tile.name, true, chosen);
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) show_hover_text(tile.name);
    const gui::Rect box = gui::Rect::from_min_max({at.x, at.y}, {at.x + COVER_TILE, at.y + COVER_TILE});
    const gui::Painter p(ImGui::GetWindowDrawList(), box);
    p.rect_filled(box, 6.0f, pal.panel_hi);
    if (tile.texture && tile.width > 0 && tile.height > 0) {
        // The longer side is scaled to COVER_THUMBNAIL_SIDE and the proportions are kept: for a
        // picture 200 wide and 100 high, w is the full side and h half of it. What is left of the
        // tile is split evenly on both sides. The test above rules out a division by zero.
        const float side = static_cast<float>(kestruneplayer::radio::COVER_THUMBNAIL_SIDE);
        const float scale = side / static_cast<float>(std::max(tile.width, tile.height));
        const float w = static_cast<float>(tile.width) * scale;
        const float h = static_cast<float>(tile.height) * scale;
        const float x = at.x + (COVER_TILE - w) * 0.5f;
        const float y = at.y + (COVER_TILE - h) * 0.5f;
        p.image(tile.texture, gui::Rect::from_min_max({x, y}, {x + w, y + h}),
                gui::Rect::from_min_max({0, 0}, {1, 1}), gui::Colour::white(), 3.0f);
    }
    // The accent border of the chosen tile wins over the thin one for hovering.
    if (chosen)
        p.rect_stroke(box, 6.0f, {3.0f, pal.accent});
    else if (hovered)
        p.rect_stroke(box, 6.0f, {1.0f, pal.line});
    return clicked;
}

}  // namespace

// Runs when the last shared pointer goes. The listing task holds only a weak one, so a slow
// listing does not keep the textures alive.
CoverPicker::~CoverPicker() {
    free_textures();
}

// Each handle is set to null as it is handed to free, and the tiles are cleared afterwards, so a
// second call finds nothing to release.
void CoverPicker::free_textures() {
    for (CoverTile& tile : tiles)
        if (tile.texture && free) free(std::exchange(tile.texture, nullptr));
    tiles.clear();
}

// One listing at a time: the flag is set before the task starts and cleared by the step that
// delivers the pictures, or below when no task could be started.
void list_covers(App& app, const std::shared_ptr<CoverPicker>& picker) {
    if (picker->listing) return;
    picker->listing = true;
    // The folder is worked out here, on the calling thread, and the worker gets just that path and
    // a weak pointer, so it never touches the App.
    const bool started = app::run_in_background(
        app::task_port(app), "ks-cover-list",
        [folder = kestruneplayer::radio::covers_folder(app.dirs),
         weak = std::weak_ptr<CoverPicker>(picker)]() mutable -> app::UiStep {
            auto found = kestruneplayer::radio::cover_thumbnails(folder);
            return [weak = std::move(weak), found = std::move(found)]() mutable {
                // If the picker was dropped while the listing ran, lock gives null and the
                // pictures are discarded.
                if (const auto open = weak.lock()) {
                    open->listing = false;
                    // Only stored here; take_arrived_covers makes the textures when the row is
                    // next drawn.
                    open->arrived = std::move(found);
                }
            };
        });
    // With no task there is no step to clear the flag; left set, it would block later listings and
    // keep "Look again" disabled.
    if (!started) picker->listing = false;
}

// Takes the shared pointer, not just the picker, because "Look again" passes it on to list_covers,
// which needs it for its weak pointer.
void cover_row(App& app, const std::shared_ptr<CoverPicker>& shared) {
    CoverPicker& picker = *shared;
    // Comes before the tiles are drawn, so this frame's draw list refers to the new textures and
    // not to ones just freed.
    take_arrived_covers(app, picker);
    auto& cover = app.settings.radio.show_cover;
    row(tx("Cover"), [&] {
        ImGui::BeginGroup();
        // Read at the group's left edge, before a tile moves the cursor: the cursor's x plus the
        // room from there is the card's inner right edge on the screen.
        const float right = ImGui::GetCursorScreenPos().x + card_room();
        bool shown_chosen = false;
        for (std::size_t i = 0; i < picker.tiles.size(); ++i) {
            const CoverTile& tile = picker.tiles[i];
            if (i > 0) {
                // The row wraps where the next tile would pass the card's edge.
                ImGui::SameLine();
                // With the edge at 600, a tile starting at 464 ends exactly on it and stays; one
                // starting at 465 goes to the next line.
                if (ImGui::GetCursorScreenPos().x + COVER_TILE > right) ImGui::NewLine();
            }
            const bool chosen = cover && *cover == tile.path;
            shown_chosen |= chosen;
            // A click on the tile already chosen changes nothing, so it does not mark the
            // settings.
            if (cover_tile(tile, chosen) && !chosen) {
                cover = tile.path;
                app.settings_changed = true;
            }
        }
        if (picker.tiles.empty()) {
            ImGui::AlignTextToFramePadding();
            const std::string none = picker.listing ? tx("Looking…") : tx("No pictures there yet.");
            coloured_text(none, theme::active_palette().text_dim);
        }
        // A cover chosen outside the folder still shows what it is.
        if (cover && !cover->empty() && !shown_chosen) {
            gui::FontScope mono({gui::MONOSPACE, 11.5f});
            path_text(*cover, theme::active_palette().text_dim);
        }
        if (button(tx("No cover"), cover.has_value())) {
            cover.reset();
            app.settings_changed = true;
        }
        ImGui::SameLine();
        const std::filesystem::path folder = kestruneplayer::radio::covers_folder(app.dirs);
        if (button(tx("Open the folder"))) {
            // The folder may not exist yet. The error_code form keeps a failed creation from
            // throwing in the middle of the frame.
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            reveal_in_explorer(folder.string(), notice_from_thread(app));
        }
        ImGui::SameLine();
        if (button(tx("Look again"), !picker.listing)) list_covers(app, shared);
        ImGui::EndGroup();
    });
    hint(tx("Put .jpg or .png pictures in the covers folder; the one you choose is shown to your "
            "listeners with the show."));
}

// White space alone counts as no address: "  " puts Server first. Other text puts it last, even
// when it is not a valid address.
std::array<RadioGroup, 3> group_order(std::string_view server) {
    if (ks_core::trim_white_space(server).empty())
        return {RadioGroup::Server, RadioGroup::Station, RadioGroup::Listen};
    return {RadioGroup::Station, RadioGroup::Listen, RadioGroup::Server};
}

void station_section(App& app, const std::shared_ptr<CoverPicker>& covers) {
    auto& radio = app.settings.radio;
    // Collected while the card is drawn and acted on after it, so the push below happens at most
    // once a frame and with both chat values already stored.
    bool chat_changed = false;
    group_card(tx("Your station"), [&] {
        row(tx("Name"), [&] {
            if (field("##radio-name", radio.name, tx("Night Shift FM"), tx("Station name")))
                app.settings_changed = true;
        });
        const std::string show(ks_core::text::translate_sense("Show ‹the radio show›"));
        row(show, [&] {
            if (field("##radio-show", radio.show_name, tx("Friday warm-up"), show))
                app.settings_changed = true;
        });
        row(tx("About the show"), [&] {
            if (field("##radio-about", radio.show_description, {}, tx("About the show")))
                app.settings_changed = true;
        });
        // The default argument is an empty pointer; the card is then drawn without its cover row.
        if (covers) cover_row(app, covers);
        row(tx("About the station"), [&] {
            if (field("##radio-bio", radio.profile_bio, {}, tx("About the station")))
                app.settings_changed = true;
        });
        row(tx("Genres"), [&] {
            if (field("##radio-genres", radio.profile_genres, tx("house, disco, techno"),
                      tx("Genres")))
                app.settings_changed = true;
        });
        row(tx("Where"), [&] {
            if (field("##radio-location", radio.profile_location, tx("Lisbon"), tx("Where")))
                app.settings_changed = true;
        });
        row(tx("Links"), [&] {
            // Three lines of text plus the frame's padding above and below.
            const ImVec2 size{FIELD_WIDTH, ImGui::GetTextLineHeight() * 3.0f +
                                               ImGui::GetStyle().FramePadding.y * 2.0f};
            if (ImGui::InputTextMultiline("##radio-links", &radio.profile_links, size))
                app.settings_changed = true;
            describe_last(gui::WidgetKind::TextEdit, tx("Links"));
        });
        hint(
            tx("Links: one a line, a name and then its https:// address (\"Mixes https://…\"). "
               "What the station "
               "is about reaches listeners and the server's list when it goes on the air."));
        row(tx("Code"), [&] {
            ImGui::AlignTextToFramePadding();
            const std::string code =
                radio.code.empty() ? tx("made when you first go on the air") : radio.code;
            ImGui::TextUnformatted(code.c_str());
            describe_last(gui::WidgetKind::Label, code);
        });
        space(4.0f);
        if (toggle(radio.is_public, tx("List the station on the radio server")))
            app.settings_changed = true;
        hint(
            tx("Listed, anyone can find it among the server's stations; unlisted, only those you "
               "give its code or "
               "listen link can tune in."));
        space(6.0f);
        chat_changed |= toggle(radio.chat_on, tx("Chat with the listeners"));
        // Greyed while the chat is off. ImGui does not report disabled items as hovered by
        // default, hence the flag below, which keeps the explanation available.
        ImGui::BeginDisabled(!radio.chat_on);
        kestruneplayer::ui::chat::slow_mode_row(radio.chat_slow, chat_changed, "radio-chat-slow");
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            show_hover_text(tx("How long each listener waits between messages"));
        ImGui::EndDisabled();
    });
    if (chat_changed) {
        app.settings_changed = true;
        auto ports = app::chat_ports(app);
        kestruneplayer::chat::push_host_chat(ports);
    }
}

// app.radio is dereferenced without a test, so it must be set before this card is drawn. The typed
// code lives in the RadioSide and not in the settings, so typing here marks nothing as changed.
void listen_section(App& app) {
    logic::RadioSide& side = *app.radio;
    group_card(tx("Listen to a station"), [&] {
        hint(
            tx("A station's code, or its listen link: its sound plays here and its chat opens in "
               "the chat panel."));
        space(6.0f);
        ImGui::SetNextItemWidth(260.0f);
        ImGui::InputTextWithHint("##radio-listen", "G3F8X-1IA8G", &side.typed_code);
        describe_last(gui::WidgetKind::TextEdit, tx("Station code or listen link"));
        // True when the field was left with Enter; leaving it by a click elsewhere does not tune
        // in. It asks about ImGui's last item, so it has to stay ahead of the button.
        const bool entered =
            ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
        ImGui::SameLine();
        // The button stands first in the condition so that it is drawn every frame; after "entered
        // ||" it would be skipped in the frame Enter is pressed.
        if (button(tx("Listen")) || entered) {
            auto ports = app::radio_ports(app);
            if (auto refused = logic::listen(side, ports, side.typed_code))
                push_error_toast(app, std::move(*refused));
        }
        if (side.listener) {
            if (const auto status = logic::status_text(side)) {
                ImGui::AlignTextToFramePadding();
                coloured_text(*status, theme::active_palette().text_dim);
                ImGui::SameLine();
            }
            // A connection lost on the way: the same station again.
            if (logic::can_tune_in_again(side)) {
                if (button(tx("Tune in again"))) {
                    auto ports = app::radio_ports(app);
                    if (auto refused = logic::tune_in_again(side, ports))
                        push_error_toast(app, std::move(*refused));
                }
                ImGui::SameLine();
            }
            if (button(tx("Stop listening"))) {
                auto ports = app::radio_ports(app);
                logic::stop_listening(side, ports);
            }
        }
    });
}

// The address is stored as typed even when it has a problem; the check runs again each frame and
// only adds a line below the field.
void server_section(App& app) {
    auto& radio = app.settings.radio;
    group_card(tx("Radio server"), [&] {
        row(tx("Address"), [&] {
            if (field("##radio-server", radio.server, "https://radio.example.org",
                      tx("Radio server")))
                app.settings_changed = true;
        });
        // Said as it is written, before anything uses it.
        if (const auto problem = logic::server_address_problem(radio.server)) problem_hint(*problem);
        hint(
            tx("Stations and listeners find each other through a radio server; the sound goes "
               "straight from the "
               "station to each listener, never through it. Run the radio server on a computer the "
               "others can "
               "reach (ks-radio-server --listen 0.0.0.0:8080) and write its address here."));
        space(6.0f);
        const std::filesystem::path program = server_program();
        std::error_code ec;
        // Looked up every frame, so a program put there while the page is open is noticed. A
        // lookup that fails counts as not there instead of throwing.
        const bool there = !program.empty() && std::filesystem::is_regular_file(program, ec);
        {
            gui::FontScope mono({gui::MONOSPACE, 11.5f});
            path_text(
                there ? program.string() : tx("The radio server isn't beside KestrunePlayer."),
                theme::active_palette().text_dim);
        }
        // A disabled button returns false, so the reveal is not reached with an empty or missing
        // path.
        if (button(tx("Show the server program"), there,
                   tx("Copy it to the computer that is to run it")))
            reveal_in_explorer(program.string(), notice_from_thread(app));
    });
}

}  // namespace kestruneplayer::ui::dialogs::radio

namespace kestruneplayer::ui::dialogs {

void show_radio_section(App& app, SettingsWindow& window) {
    // drawn still holds the section of the frame before, so this block runs once, as the page
    // opens.
    if (window.drawn != SettingsSection::Radio) {
        // Opened with no address, the page keeps Server on top even after a full address is typed;
        // it moves to the end the next time the page opens.
        window.radio_server_at_open = app.settings.radio.server;
        // The covers folder is listed afresh each time the page opens.
        window.cover_picker = std::make_shared<radio::CoverPicker>();
        radio::list_covers(app, window.cover_picker);
    }
    bool first = true;
    for (const radio::RadioGroup group : radio::group_order(window.radio_server_at_open)) {
        if (!first) space(GROUP_GAP);
        first = false;
        switch (group) {
            case radio::RadioGroup::Station:
                radio::station_section(app, window.cover_picker);
                break;
            case radio::RadioGroup::Listen:
                radio::listen_section(app);
                break;
            case radio::RadioGroup::Server:
                radio::server_section(app);
                break;
        }
    }
}

}  // namespace kestruneplayer::ui::dialogs
