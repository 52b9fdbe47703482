#pragma once
// Headless views drawn in each built-in language with the looking for
// untranslated texts on (app/ui/untranslated.hpp): the texts each language
// left in English, named with where they were drawn. The list is also kept
// as <tests' build folder>/untranslated/<view>.txt, a line a text:
// code, English and where, tab-separated.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/ui/untranslated.hpp"
#include "common/test_paths.hpp"
#include "common/ui_fixture.hpp"
#include "core/text.hpp"
#include "platform/gui/popup_walk.hpp"

namespace ks_test::app {

inline constexpr const char* BUILT_IN_LANGUAGES[] = {"es", "pt-BR", "fr", "de", "it", "ja", "zh-CN", "ko"};

// Rests the pointer a frame on each control the last frame described, then
// takes it away: the hover texts made only while the pointer is over a
// control are drawn too. `frame` draws one frame of the view.
inline void hover_every_control(ks_test::UiFixture& ui, const std::function<void()>& frame) {
    std::vector<ks_platform::gui::Pos2> points;
    for (const auto& w : ui.ctx().described())
        if (w.rect.width() > 0.0f && w.rect.height() > 0.0f) points.push_back(w.rect.center());
    for (const auto& p : points) {
        ui.move_to(p);
        frame();
        frame();
    }
    ui.leave();
    frame();
}

// Opens every popup of the view one after another (the combos' lists, the
// drop-down menus, the submenus, the controls' own menus:
// platform/gui/popup_walk.hpp), `frame` drawing one frame of it, so that
// the items they hold are drawn and looked up too. Gives how many opened.
inline std::size_t open_every_popup(const std::function<void()>& frame, int most_frames = 4000) {
    namespace gui = ks_platform::gui;
    gui::walk_popups(true);
    int frames = 0;
    for (; frames < most_frames && !gui::popup_walk().finished; ++frames) frame();
    const std::size_t opened = gui::popup_walk().opened;
    gui::walk_popups(false);
    frame();
    EXPECT_LT(frames, most_frames) << "the walk through the popups did not end";
    return opened;
}

// Runs `draw` (the frames of the view) once in each built-in language and
// gives the lines "code\tEnglish\twhere" of every text left untranslated.
inline std::string untranslated_in_every_language(std::string_view view, const std::function<void()>& draw) {
    namespace i18n = kestruneplayer::i18n;
    ks_core::text::set_translator(&i18n::translate);
    const i18n::Language* kept = &i18n::active_language();
    std::string listed;
    for (const char* code : BUILT_IN_LANGUAGES) {
        const i18n::Language* language = i18n::resolve_setting(code);
        if (language == nullptr || language->code != code) {
            ADD_FAILURE() << code << " is not loaded";
            continue;
        }
        i18n::set_active_language(language);
        kestruneplayer::ui::watch_untranslated(true);
        i18n::forget_untranslated();
        draw();
        kestruneplayer::ui::watch_untranslated(false);
        const auto one_line = [](std::string text) {
            for (std::size_t at = 0; (at = text.find_first_of("\t\n", at)) != std::string::npos; at += 2)
                text.replace(at, 1, text[at] == '\t' ? "\\t" : "\\n");
            return text;
        };
        for (const auto& u : i18n::take_untranslated())
            listed += u.language + "\t" + one_line(u.english) + "\t" + std::string(view) + ": " + u.where +
                      (u.looked_up ? "" : " (drawn without a lookup)") + "\n";
    }
    i18n::forget_untranslated();
    i18n::set_active_language(kept);
    const auto folder = ks_test::binary_dir() / "untranslated";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (std::string(view) + ".txt"), std::ios::trunc) << listed;
    return listed;
}

}  // namespace ks_test::app
