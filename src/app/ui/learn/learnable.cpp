/*
 * Draws the right-click menus and markers through which a control is tied to MIDI, using ImGui
 * popups opened and filled by hand. A Learning object serves one frame: its mapped targets and
 * running learn decide each mark, its menus feed take(), and the result is read from choice() once
 * the controls are drawn. The mappings are not changed here; a choice is only reported. A menu
 * stays on screen only while its call is repeated each frame under the same identity.
 */
#include "app/ui/learn/learnable.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::learn {

namespace gui = ks_platform::gui;
using namespace ks_core::settings;

namespace {

std::string translated(std::string_view english) { return std::string(ks_core::text::translate(english)); }

// An item the UI layer can find by its label (tests, the program's own checks).
// `fit`: only as wide as its text, so another item can follow on the line.
bool item(const std::string& label, bool fit = false) {
    const ImVec2 size = fit ? ImVec2(ImGui::CalcTextSize(label.c_str()).x, 0.0f) : ImVec2(0.0f, 0.0f);
    const bool clicked = ImGui::Selectable(label.c_str(), false, 0, size);
    // These queries refer to the item just submitted, so no other item may come between it and
    // them.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    gui::Context::current().describe({ImGui::GetItemID(), gui::WidgetKind::Button, label, true, {}, {},
                                      gui::Rect{{min.x, min.y}, {max.x, max.y}}});
    return clicked;
}

// A learnable control's menu under the identity `popup()` (made only when
// the menu may open or be open, as ImGui's own BeginPopup skips that work).
template <typename PopupId>
LearnChoice learn_menu(const gui::Response& response, PopupId popup, bool mapped) {
    // A control that is switched off for now learns all the same.
    const bool opens = response.secondary_clicked ||
                       (response.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right));
    if (!opens && !menu_may_be_open()) {
        skip_menu();
        return LearnChoice::None;
    }
    const gui::Id id = popup();
    if (opens) ImGui::OpenPopupEx(id);
    LearnChoice choice = LearnChoice::None;
    // EndPopup belongs only to a BeginPopupEx that returned true. A popup opened just above can
    // already begin in this same frame.
    if (ImGui::BeginPopupEx(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                    ImGuiWindowFlags_NoSavedSettings)) {
        choice = learn_menu_items(mapped);
        if (choice != LearnChoice::None) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return choice;
}

std::uint8_t scaled(std::uint8_t channel, int a) {
    // Adding 0.5 before the cast rounds to the nearest whole number: 200 at strength 128 is
    // 100.39, then 100.89, which truncates to 100.
    const double v = channel * (a / 255.0) + 0.5;
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
}

}  // namespace

int pulse(double t) {
    // The sum swings between 1 and 255, starting from 128 at t = 0, with one beat about every 1.05
    // seconds.
    const double a = std::sin(6.0 * t) * 127.0 + 128.0;
    return static_cast<int>(std::clamp(a, 0.0, 255.0));
}

bool menu_may_be_open() {
    const ImGuiContext& g = *GImGui;
    // OpenPopupStack holds the popups that are open, BeginPopupStack those being filled right now.
    // Inside one open menu both sizes are 1 and no deeper one can begin; 2 against 1 means one is
    // open at the next level, though it may be another control's.
    return g.OpenPopupStack.Size > g.BeginPopupStack.Size;
}

void skip_menu() {
    GImGui->NextWindowData.ClearFlags();
}

void paint_learn_marker(const gui::Painter& painter, gui::Rect rect, LearnMark mark, double t) {
    if (!mark.learning && !mark.mapped) return;
    const theme::Palette pal = theme::active_palette();
    if (mark.learning) {
        const int a = pulse(t);
        const gui::Colour c{scaled(pal.accent.r, a), scaled(pal.accent.g, a), scaled(pal.accent.b, a),
                            scaled(pal.accent.a, a)};
        const gui::Rect around{{rect.min.x - 2.0f, rect.min.y - 2.0f}, {rect.max.x + 2.0f, rect.max.y + 2.0f}};
        painter.rect_filled(around, 5.0f, c);
    }
    // Painted after the highlight, so the dot stays visible on a mapped control that is learning
    // again. With its centre 4 points in and a radius of 3, it keeps 1 point from the top and
    // right edges.
    if (mark.mapped) painter.circle_filled({rect.max.x - 4.0f, rect.min.y + 4.0f}, 3.0f, pal.playhead);
}

LearnChoice learn_menu_items(bool mapped) {
    LearnChoice choice = LearnChoice::None;
    if (item(translated("MIDI learn"))) choice = LearnChoice::Learn;
    // mapped is tested first because item() draws the line as well as reporting its click. Closing
    // the popup is left to the callers.
    if (mapped && item(translated("Forget MIDI mapping"))) choice = LearnChoice::Forget;
    return choice;
}

LearnChoice learnable(gui::Ui& ui, const gui::Response& response, const char* id, LearnMark mark,
                      double t) {
    // GetID hashes the string together with ImGui's current ID stack, so the call needs the same
    // stack around it each frame to find its open menu again.
    const LearnChoice choice = learn_menu(
        response, [id] { return ImGui::GetID(id); }, mark.mapped);
    paint_learn_marker(ui.painter(), response.rect, mark, t);
    return choice;
}

LearnChoice learnable(gui::Ui& ui, const gui::Response& response, gui::Id popup, LearnMark mark,
                      double t) {
    const LearnChoice choice = learn_menu(
        response, [popup] { return popup; }, mark.mapped);
    paint_learn_marker(ui.painter(), response.rect, mark, t);
    return choice;
}

Learning::Learning(std::vector<MidiTarget> mapped, std::optional<MidiTarget> learning, double time)
    : mapped_(std::move(mapped)), learning_(std::move(learning)), time_(time) {}

LearnMark Learning::mark(const MidiTarget& target) const {
    return {std::ranges::find(mapped_, target) != mapped_.end(), learning_ && *learning_ == target};
}

void Learning::take(const MidiTarget& target, LearnChoice choice) {
    // None leaves the frame's choice alone, and once a choice is held, later ones are dropped.
    if (choice != LearnChoice::None && !choice_) choice_.emplace(target, choice);
}

void Learning::control(gui::Ui& ui, const gui::Response& response, const MidiTarget& target) {
    const LearnMark m = mark(target);
    take(target,
         learn_menu(
             response, [&response] { return gui::id_with(response.id, "midi-learn"); }, m.mapped));
    paint_learn_marker(ui.painter(), response.rect, m, time_);
}

void Learning::menu_items(const MidiTarget& target) {
    ImGui::Separator();
    const LearnChoice choice = learn_menu_items(mark(target).mapped);
    if (choice != LearnChoice::None) ImGui::CloseCurrentPopup();
    take(target, choice);
}

void Learning::menu_item(const MidiTarget& target) {
    // Item identities come from their labels, so the repeated "Forget" of several lines would
    // collide without the target's own ID around them.
    ImGui::PushID(static_cast<int>(ImGui::GetID(target.label().c_str())));
    LearnChoice choice = LearnChoice::None;
    if (item(ks_core::text::tr("Learn: {target}", {{"target", target.label()}}), true))
        choice = LearnChoice::Learn;
    if (mark(target).mapped) {
        ImGui::SameLine();
        if (item(translated("Forget"), true)) choice = LearnChoice::Forget;
    }
    ImGui::PopID();
    if (choice != LearnChoice::None) ImGui::CloseCurrentPopup();
    take(target, choice);
}

void Learning::marker(gui::Ui& ui, gui::Rect rect, const MidiTarget& target) const {
    paint_learn_marker(ui.painter(), rect, mark(target), time_);
}

std::optional<MidiTarget> jog_learn_menu(gui::Ui& /*ui*/, const gui::Response& response,
                                         std::optional<std::uint8_t> deck) {
    std::array<MidiTarget, 3> targets;
    if (deck) {
        targets = {MidiTarget::dj_deck(*deck, {DeckCtlKind::JogTouch, 0}),
                   MidiTarget::dj_deck(*deck, {DeckCtlKind::JogTurn, 0}),
                   MidiTarget::dj_deck(*deck, {DeckCtlKind::JogBend, 0})};
    } else {
        targets = {MidiTarget::of(MidiTargetKind::PlayerJogTouch), MidiTarget::of(MidiTargetKind::PlayerJogTurn),
                   MidiTarget::of(MidiTargetKind::PlayerJogBend)};
    }
    std::optional<MidiTarget> picked;
    // The deck number is not part of the identity, so the menus of several platters are told apart
    // by the ID stack around the call.
    const ImGuiID popup = ImGui::GetID(deck ? "jog-learn-deck" : "jog-learn-player");
    if (response.secondary_clicked) ImGui::OpenPopupEx(popup);
    if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings)) {
        for (const MidiTarget& t : targets) {
            const std::string label = translated("MIDI learn") + " · " + t.label();
            if (item(label)) {
                picked = t;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    }
    return picked;
}

}  // namespace kestruneplayer::ui::learn
