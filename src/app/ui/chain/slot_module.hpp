#pragma once
// A slot module: the card that stands for one plugin of an effect chain or a
// DJ effect unit. A 30-point header (drag grip, on/off lamp, name, EDIT or
// SHOW, remove) over a body: a card about a VST plugin (where it comes from
// and runs, its state, RESTART after a crash) or an own device's panel. A
// chain's module only gathers what the user asks for (SlotAction); the
// devices panel carries it out after drawing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/fx/catalog.hpp"
#include "app/fx/chains.hpp"
#include "core/settings/records/midi_target.hpp"
#include "devices/device.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}
namespace kestruneplayer::hosted {
class Hosted;
}

namespace kestruneplayer::ui::chain {

// The chain views' fixed colours.
namespace colours {
inline constexpr ks_platform::gui::Colour ACCENT = ks_platform::gui::Colour::rgb(0, 204, 255);
inline constexpr ks_platform::gui::Colour DANGER = ks_platform::gui::Colour::rgb(255, 0, 77);
inline constexpr ks_platform::gui::Colour INSTRUMENT = ks_platform::gui::Colour::rgb(255, 138, 0);
inline constexpr ks_platform::gui::Colour ON = ks_platform::gui::Colour::rgb(61, 220, 132);
inline constexpr ks_platform::gui::Colour SURFACE = ks_platform::gui::Colour::rgb(29, 29, 29);
inline constexpr ks_platform::gui::Colour SURFACE_HI = ks_platform::gui::Colour::rgb(39, 39, 39);
inline constexpr ks_platform::gui::Colour HOVERED = ks_platform::gui::Colour::rgb(62, 62, 62);
inline constexpr ks_platform::gui::Colour LINE = ks_platform::gui::Colour::rgb(65, 65, 65);
inline constexpr ks_platform::gui::Colour BRIGHT = ks_platform::gui::Colour::rgb(224, 224, 224);
inline constexpr ks_platform::gui::Colour DIM = ks_platform::gui::Colour::rgb(144, 144, 144);
}  // namespace colours

// The colour of DJ effect unit 0-3, and of own device kind 0-3.
ks_platform::gui::Colour unit_colour(std::size_t unit);
ks_platform::gui::Colour device_colour(ks_devices::DeviceKind kind);

// One request gathered while a chain is drawn.
struct SlotAction {
    struct SetBypass {
        std::size_t slot;
        bool bypass;
    };
    struct Remove {
        std::size_t slot;
    };
    struct OpenEditor {
        std::size_t slot;
    };
    struct Reorder {
        std::size_t slot;
        std::size_t position;
    };
    struct MoveFromChain {
        fx::ChainId source;
        std::size_t slot;
        std::size_t position;
    };
    struct AddDropped {
        fx::PluginRow row;
        std::size_t position;
    };
    struct MoveProcess {
        std::size_t slot;
        bool own_process;
    };
    struct Restart {
        std::size_t slot;
    };
    // Chosen in the module's menu: the plugin goes to the end of another chain.
    struct MoveToChain {
        std::size_t slot;
        fx::ChainId target;
    };
    // A MIDI learn choice on a learnable control of the module.
    struct Learn {
        ks_core::settings::MidiTarget target;
        int choice;
    };
    std::variant<SetBypass, Remove, OpenEditor, Reorder, MoveFromChain, AddDropped, MoveProcess,
                 Restart, Learn, MoveToChain>
        value;
};

// What a module shows of MIDI learn.
struct LearnView {
    std::vector<ks_core::settings::MidiTarget> mapped;
    std::optional<ks_core::settings::MidiTarget> learning;
    double time = 0.0;
};

enum class WindowPill : std::uint8_t { None, Edit, Show };

struct ModuleStatus {
    std::int32_t unprocessed = 0;  // blocks passed through unprocessed
    bool own_process_wish = false;
    bool in_host = false;
    bool crashed = false;
    bool apart = false;  // its window opened on its own
    bool not_answering = false;  // its host runs but does not answer
    bool hung = false;           // crashed: the watchdog ended a host that stopped answering
};

// What a module shows of where the plugin runs and how it fares.
ModuleStatus module_status(const hosted::Hosted& plugin);
// The text of a plugin in a plug-in host that crashed, was ended for not
// answering, or does not answer; none while it runs well.
std::optional<std::string> host_trouble_text(std::string_view name, const ModuleStatus& status);

// What one module shows, gathered from its slot each frame.
struct ModuleInputs {
    std::optional<ks_devices::DeviceKind> device;  // an own device
    ks_devices::SharedParams params;               // its parameter block
    hosted::Hosted* plugin = nullptr;              // for the device panel's changes
    float width = 236.0f;
    bool instrument = false;
    bool has_window = false;
    bool window_open = false;
    std::string name;
    std::string vendor;
    ks_plugins::PluginFormat format = ks_plugins::PluginFormat::Vst3;
    bool on = true;
    bool pending = false;
    fx::ChainId chain;
    std::size_t slot = 0;
    std::size_t position = 0;
    ModuleStatus status;
    // An entry kept for a plugin that could not be opened: its name.
    std::optional<std::string> unloaded;
    // The other chains its menu can move it to, with their labels.
    std::vector<std::pair<fx::ChainId, std::string>> move_targets;
};

struct HeaderResult {
    ks_platform::gui::Response header;
    ks_platform::gui::Response lamp;
    bool window_clicked = false;
    bool remove_clicked = false;
};

// The module widths of a chain shown in a row: 580 points for an own device
// in the app, 236 for any other plugin; in a column the area's width.
float module_width(bool side, float area_width, bool own_device);

// The first of these that applies: "Loading…", "Its window opened on its
// own, apart from the app's.", "Its controls are in its own window: EDIT.",
// "This plugin has no window of its own.".
std::string body_state_text(bool pending, bool apart, bool has_window);
// The body's bottom line and whether it is the warning (orange): the
// unprocessed blocks, else the missing host, else nothing.
std::optional<std::pair<std::string, bool>> body_bottom_line(std::int32_t unprocessed, bool own_wish,
                                                             bool in_host);
// "{vendor} · {format}" (the label alone without a vendor), " · own process"
// after it in a plug-in host.
std::string body_info_line(std::string_view vendor, ks_plugins::PluginFormat format, bool in_host);

// Whether the header's lamp is lit: a plugin switched on whose plug-in host
// has ended (crashed, or ended for not answering) processes nothing, and
// its lamp is out until RESTART.
bool lamp_lit(bool on, const ModuleStatus& status);

// `ended`: the plugin's host has ended; the lamp then shows so (out, in the
// warning colour, with its own hover text) whatever `on` says.
HeaderResult module_header(ks_platform::gui::Ui& ui, float width, ks_platform::gui::Colour stripe,
                           ks_platform::gui::Colour lamp, std::string_view name, bool on,
                           WindowPill window, bool dragged, ks_platform::gui::Id id, bool ended = false);
// The plugin card (112 points); true when RESTART was clicked.
bool plugin_body(ks_platform::gui::Ui& ui, float width, const ModuleInputs& in);
// The header's menu on a secondary click: "Run in its own process" for a
// plugin (none for an own device), and "Move to" with the other chains
// when there are any.
struct ModuleMenuChoice {
    std::optional<bool> own_process;
    std::optional<fx::ChainId> move_to;
};
ModuleMenuChoice module_menu(const ks_platform::gui::Response& header,
                             std::optional<bool> own_process_wish,
                             const std::vector<std::pair<fx::ChainId, std::string>>& move_targets,
                             ks_platform::gui::Id id);
// The plugin's part of it alone (a DJ unit's module).
std::optional<bool> process_menu(const ks_platform::gui::Response& header, bool own_process_wish,
                                 ks_platform::gui::Id id);

// A chain slot's module; its rectangle.
ks_platform::gui::Rect slot_module(ks_platform::gui::Ui& ui, const ModuleInputs& in, App& app,
                                   const LearnView& learn, std::vector<SlotAction>& actions);
// A loaded DJ effect unit's module; acts at once.
void unit_module(ks_platform::gui::Ui& ui, App& app, std::size_t unit, float width,
                 const LearnView& learn);

}  // namespace kestruneplayer::ui::chain
