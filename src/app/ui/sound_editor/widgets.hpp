#pragma once
// The sound editor's building blocks, drawn at fixed places inside the
// rectangles the editor gives them: the knob grid with its modulation rings
// and drop targets, choice buttons, source chips, the page tabs, pills in
// the editor's fixed colours and the panels' text boxes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/sound_editor/editor_state.hpp"
#include "app/ui/theme/pill.hpp"
#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/rack_settings.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}
namespace kestruneplayer::machines {
struct RackContext;
}

namespace kestruneplayer::ui::sound_editor {

namespace gui = ks_platform::gui;
using ks_core::settings::NoteMachineKey;

inline constexpr gui::Colour PANEL{29, 29, 29, 255};
inline constexpr gui::Colour EDGE{65, 65, 65, 255};
inline constexpr gui::Colour WELL{11, 11, 11, 255};
inline constexpr gui::Colour BOX_EDGE{6, 6, 6, 255};
inline constexpr gui::Colour TEXT{224, 224, 224, 255};
inline constexpr gui::Colour DIM{90, 90, 90, 255};
inline constexpr gui::Colour GREY{144, 144, 144, 255};
inline constexpr gui::Colour ROSE{255, 0, 77, 255};
inline constexpr gui::Colour MINT{109, 255, 158, 255};
inline constexpr gui::Colour AMBER{255, 194, 77, 255};
inline constexpr gui::Colour DARK_TEXT{16, 16, 16, 255};
inline constexpr gui::Colour CHIP{49, 49, 49, 255};
inline constexpr gui::Colour CHIP_HOVER{62, 62, 62, 255};

// The pills' colours whatever the theme.
extern const theme::PillColours FIXED_PILL_COLORS;

gui::Colour with_alpha(gui::Colour c, std::uint8_t a);
gui::Colour scaled(gui::Colour c, float f);

// One frame of the editor for one machine: what every part draws with.
struct Ed {
    App& app;
    gui::Ui& ui;
    machines::RackContext& rack;
    NoteMachineKey m;
    gui::Colour accent;
    SoundEditorState& st;

    gui::Painter painter() const;
    std::vector<float>& knobs() const;
    ks_core::settings::SoundMeta& meta() const;
    float value(std::size_t p) const;
    void set(std::size_t p, float v) const;
    // The routing levels the rack publishes (16).
    float live_level(std::size_t slot) const;
    float shared_cell(std::size_t offset) const;  // in the machine's block
};

gui::Response fixed_pill(Ed& e, gui::Rect r, std::string_view text, bool lit, gui::Colour colour,
                         std::string_view tooltip = {});
// A dark text box with its text centred.
void text_box(const gui::Painter& p, gui::Rect r, std::string_view text, gui::FontId font, gui::Colour colour);
// A plot's frame.
void picture_frame(const gui::Painter& p, gui::Rect r);
// A panel box with its title; returns the content rectangle.
gui::Rect panel(const gui::Painter& p, gui::Rect r, std::string_view title);

gui::Response choice_button(Ed& e, gui::Rect r, std::size_t p, gui::Colour accent);
void page_tabs(Ed& e, float top, float right);
gui::Response source_chip(Ed& e, gui::Rect r, std::uint8_t source, std::string_view label);
void mod_drop_target(Ed& e, gui::Rect r, std::size_t p);
// Rows of parameter numbers laid out 46 px a row.
void knob_grid(Ed& e, gui::Rect r, std::span<const std::vector<std::size_t>> rows, gui::Colour accent);

// The knob text of parameter p at its current value.
std::string value_text(Ed& e, std::size_t p);

// The MIDI learn menu of a control of the machine (a knob p, a preset slot).
void learn_note_control(Ed& e, const gui::Response& r, ks_core::settings::NoteCtlKind kind, std::size_t value);
void learn_knob(Ed& e, const gui::Response& r, std::size_t p);

// A one-line text field at `r`; true when it changed.
bool line_field(gui::Rect r, const char* id, std::string& text, std::string_view hint);

// --- the panels ----------------------------------------------------------------
void oscillator_panel(Ed& e, gui::Rect r, std::size_t osc);
void filter_panel(Ed& e, gui::Rect r, std::size_t base);
void osc_c_panel(Ed& e, gui::Rect r);
void sub_noise_panel(Ed& e, gui::Rect r);
void macros_voice_panel(Ed& e, gui::Rect r);
void effects_page(Ed& e, gui::Rect r);
void arp_page(Ed& e, gui::Rect r);
void matrix_page(Ed& e, gui::Rect r);
void modulators_panel(Ed& e, gui::Rect r);
void keyboard_strip(Ed& e, gui::Rect r);
void sounds_browser(Ed& e, gui::Rect r);

}  // namespace kestruneplayer::ui::sound_editor
