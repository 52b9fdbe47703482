/*
 * Turns the KS_DEV_OPEN variable into actions at start, such as opening windows, loading decks or
 * adding effects. dev_open_value fetches the text, parse_dev_open splits it into words with an
 * optional argument, and apply_dev_open carries them out from left to right. Each word is matched
 * by one branch that ends in `continue`; what no branch takes is tried as a rack sound request and
 * otherwise logged as unknown. Some words act at once, while others only leave a request in the
 * app's state for later code to pick up.
 */
#include "app/ui/dialogs/dev_open.hpp"
#include "app/ui/views.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <variant>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/app/machines_ports.hpp"
#include "app/app/midi_ports.hpp"
#include "app/app/parts_side.hpp"
#include "app/playback/track_entries.hpp"
#include "app/app/stems_ports.hpp"
#include "app/app/chat_ports.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/radio_ports.hpp"
#include "app/chat/host_chat.hpp"
#include "app/radio/radio_side.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/chain/adding.hpp"
#include "core/text_case.hpp"
#include "app/midi/midi_side.hpp"
#include "app/ui/midi_editor/editor_window.hpp"
#include "app/dj/actions.hpp"
#include "app/dj/dev_switches.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/dock/dock.hpp"
#include "plugins/plugin_ref.hpp"
#include "plugins/vst3.hpp"
#include "core/folder_list.hpp"
#include "app/ui/eq/eq_editor.hpp"
#include "core/logging.hpp"
#include "app/ui/untranslated.hpp"
#include "platform/gui/popup_walk.hpp"
#include "formats/midi_templates/target_json.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer::ui::dialogs {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::ui::dialogs">();
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (those of the form 10xxxxxx).
// "é" is the bytes C3 A9: C3 counts, A9 doesn't, so the result is 1. The text must be valid UTF-8,
// which dev_open_value checks.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// `index` is the machine's position in the `views` array of the "machine" branch, so the two
// orders must agree.
struct DevMachine {
    dock::DockPanel panel;
    std::size_t index;
    std::optional<fx::ChainId> chain;  // the sequencer has none
};

// The machine a "machine" word names: drum, loop, bass, synth or seq.
std::optional<DevMachine> dev_machine(std::string_view kind) {
    if (kind == "drum") return DevMachine{dock::DockPanel::Drum, 0, fx::ChainId{fx::ChainKind::Drum, 0}};
    if (kind == "loop") return DevMachine{dock::DockPanel::Looper, 1, fx::ChainId{fx::ChainKind::Looper, 0}};
    if (kind == "bass") return DevMachine{dock::DockPanel::Bass, 2, fx::ChainId{fx::ChainKind::Bass, 0}};
    if (kind == "synth") return DevMachine{dock::DockPanel::Synth, 3, fx::ChainId{fx::ChainKind::Synth, 0}};
    if (kind == "seq") return DevMachine{dock::DockPanel::Seq, 4, std::nullopt};
    return std::nullopt;
}

}  // namespace

// Accepts a whole, finite, non-negative number and gives 0 for anything else: "90.5" is 90.5,
// while "90s", "-3" and an empty argument start at the beginning.
double dev_start_seconds(std::string_view argument) {
    double seconds = 0.0;
    const char* end = argument.data() + argument.size();
    const auto [rest, error] = std::from_chars(argument.data(), end, seconds);
    // Comparing `rest` with `end` rejects trailing text. The finite test is needed because
    // from_chars also reads "inf" and "nan".
    if (argument.empty() || error != std::errc{} || rest != end || !std::isfinite(seconds) || seconds < 0.0)
        return 0.0;
    return seconds;
}

// Gives the machine's number (0 bass, 1 synth, 2 seq) and the sound's name, which is empty when
// none was given. Empty as a whole when the word is no such request or names an unknown machine.
std::optional<std::pair<std::size_t, std::string>> rack_sound_request(const DevWord& word) {
    // "sound:bass:ACID LINE", "sound:synth" (bass and synth only), and
    // "preset=bass:acid line", "preset=seq" (any machine).
    const auto machine = [](std::string_view name) -> std::optional<std::size_t> {
        if (name == "bass") return 0;
        if (name == "synth") return 1;
        if (name == "seq") return 2;
        return std::nullopt;
    };
    if (word.word == "sound") {
        // The word was cut at its first colon only, so the argument can hold another: "bass:ACID
        // LINE" has it at 4 and gives 0 with "ACID LINE". Without a colon, substr takes the whole
        // argument as the machine.
        const std::size_t colon = word.argument.find(':');
        const std::string_view kind = std::string_view(word.argument).substr(0, colon);
        const auto m = machine(kind);
        // The sequencer is known to the lambda but is reached only through "preset=".
        if (!m || *m == 2) return std::nullopt;
        return std::pair{*m, colon == std::string::npos ? std::string() : word.argument.substr(colon + 1)};
    }
    // In this form the machine is part of the word itself: "preset=bass:acid line" arrives as the
    // word "preset=bass" with the argument "acid line".
    constexpr std::string_view PRESET = "preset=";
    if (!word.word.starts_with(PRESET)) return std::nullopt;
    const auto m = machine(std::string_view(word.word).substr(PRESET.size()));
    if (!m) return std::nullopt;
    return std::pair{*m, word.argument};
}

// "machine:bass:fx+, help" gives "machine" with "bass:fx+", then "help" with an empty argument.
// Commas always separate, so an argument can't contain one. White space is trimmed around each
// piece but not around its colon.
std::vector<DevWord> parse_dev_open(std::string_view value) {
    std::vector<DevWord> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        // With no further comma the count is npos, which makes substr take the rest of the text.
        const std::string_view piece = ks_core::trim_white_space(
            value.substr(start, comma == std::string_view::npos ? comma : comma - start));
        const std::size_t colon = piece.find(':');
        DevWord word{
            std::string(piece.substr(0, colon)),
            colon == std::string_view::npos ? std::string() : std::string(piece.substr(colon + 1))};
        const std::size_t n = char_count(word.word);
        // Words outside 2 to 12 characters are dropped without a message, which also removes the
        // empty pieces of ",,". The upper limit is tight: "untranslated", "scan-plugins" and
        // "preset=synth" have exactly 12, so a longer new word needs a higher limit.
        if (n >= 2 && n <= 12) words.push_back(std::move(word));
        if (comma == std::string_view::npos) break;
        // May equal the text's length after a trailing comma; find and substr both allow that, and
        // the last piece is empty.
        start = comma + 1;
    }
    return words;
}

// Nothing when the variable is unset or isn't valid UTF-8. A variable set to an empty text still
// gives a value, one that holds no words.
std::optional<std::string> dev_open_value() {
    const char* value = std::getenv("KS_DEV_OPEN");
    if (!value || !ks_core::valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The order of the words matters, as later ones act on what earlier ones left behind. A word whose
// needs aren't met, such as "play" without playlists, is passed over and the next one still runs.
void apply_dev_open(App& app, std::string_view value) {
    log().warn("KS_DEV_OPEN is set to \"{}\": developer switches act at start", value);
    for (const DevWord& word : parse_dev_open(value)) {
        if (word.word == "eq") {
            // This toggles, so "eq" given twice leaves the window as it was.
            eq::set_eq_window_open(app, !app.eq_window_open);
            continue;
        }
        if (word.word == "untranslated") {
            // Texts the language lacks are logged as they are looked up or
            // drawn, every popup opened in turn so that its items are too.
            watch_untranslated(true);
            ks_platform::gui::walk_popups(true);
            continue;
        }
        if (word.word == "help") {
            // There is a single dialog slot: of "help" and "about", the one named last is shown.
            app.dialog = Dialog::Shortcuts{};
            continue;
        }
        if (word.word == "about") {
            app.dialog = Dialog::About{};
            continue;
        }
        if (word.word == "settings") {
            // "settings:key@200": opens on Keys & tags scrolled 200 points
            // down; a prefix no title begins with leaves it on Audio output.
            SettingsWindow& window = open_settings(app);
            const SettingsArgument arg = parse_settings_argument(word.argument);
            // Without a recognised section neither field is touched, so a scroll distance is never
            // applied to the wrong section.
            if (arg.section) {
                window.section = *arg.section;
                window.scroll_to = arg.scroll;
            }
            continue;
        }
        if (word.word == "stems") {
            app::open_stems_window(app);
            continue;
        }
        if (word.word == "columns") {
            views(app).playlist_table.open_column_menu = true;
            continue;
        }
        if (word.word == "dj") {
            // The first library tracks of the current tab, in stored row
            // order, one a deck.
            const std::size_t decks = kestruneplayer::dj::dev_dj_decks(word.argument);
            std::vector<std::int64_t> tracks;
            // The active tab can lie outside the list, so it is checked before use; `tracks` then
            // stays empty and dev_dj still gets the number of decks.
            if (app.playlists && app.playlists->active_tab < app.playlists->tabs.size())
                tracks = collect_track_entries(decks, app.playlists->tabs[app.playlists->active_tab].playlist.entries);
            app::with_dj(app, [&](kestruneplayer::dj::DjContext& c) { kestruneplayer::dj::dev_dj(c, tracks, decks); });
            continue;
        }
        if (word.word == "dj-play") {
            // Only the moment is noted here; code elsewhere works from it.
            app.dj.dev.dj_play = app.clock->now();
            continue;
        }
        if (word.word == "scratch") {
            const std::size_t deck = kestruneplayer::dj::dev_scratch_deck(word.argument);
            app.dj.dev.scratch = {app.clock->now(), deck, kestruneplayer::dj::DevScratch::Phase::Released, 0.0};
            const auto& flux = app.settings.dj.flux;
            // toggle_flux flips the setting, so it is skipped for a deck that has flux on already;
            // calling it then would switch flux off.
            if (deck >= flux.size() || !flux[deck])
                app::with_dj(app, [deck](kestruneplayer::dj::DjContext& c) { kestruneplayer::dj::toggle_flux(c, deck); });
            continue;
        }
        if (word.word == "fx") {
            // The devices panel on the master chain; "add" shows the list of
            // plugins to add even when the chain holds some.
            kestruneplayer::ui::chain::toggle_plugin_browser(app, 0, 0);
            // The call above is a toggle and may have closed the panel, so the list is asked for
            // only if the panel is open now.
            if (word.argument == "add" && app.fx.devices.open) app.fx.devices.chooser = true;
            continue;
        }
        if (word.word == "play") {
            // The current tab's first library track, from the given second.
            if (!app.playlists || app.playlists->active_tab >= app.playlists->tabs.size()) continue;
            const std::size_t tab = app.playlists->active_tab;
            // Entries that aren't library tracks are passed over. The row is handed on by its id,
            // and "play:30" starts it at 30 seconds.
            for (const auto& entry : app.playlists->tabs[tab].playlist.entries)
                if (std::holds_alternative<ks_library::EntryData::LibraryTrack>(entry.data.value)) {
                    app.playlists->play_row(tab, entry.row_id, true, dev_start_seconds(word.argument));
                    // Ends the loop so that only one track is played.
                    break;
                }
            continue;
        }
        if (word.word == "chat") {
            if (app.radio) {
                auto ports = app::radio_ports(app);
                (void)kestruneplayer::radio::go_on_air(*app.radio, ports);
            }
            // The panel is opened even when there is no radio side to go on air with.
            app.settings.ui.chat_panel = true;
            app.settings_changed = true;
            continue;
        }
        if (word.word == "guest") {
            // Joining needs both sides to exist. A refusal is only logged, and the panel opens in
            // either case.
            if (app.chat && app.radio) {
                auto ports = app::chat_ports(app);
                if (auto refused = kestruneplayer::chat::join_as_guest(ports, word.argument))
                    log().warn("guest: {}", *refused);
            }
            app.settings.ui.chat_panel = true;
            app.settings_changed = true;
            continue;
        }
        if (word.word == "export") {
            if (app.playlists) kestruneplayer::playlist_files::open_export_with_music(app, app.playlists->active_tab);
            continue;
        }
        if (word.word == "bpm-menu") {
            app.reanalyze_menu_request = true;
            continue;
        }
        if (word.word == "dj-unit") {
            // The DJ mixer on (in the settings only) and one of the program's
            // own devices in effect unit 1: the one named, else the first.
            app.settings.dj.on = true;
            app.settings_changed = true;
            // Kept in a local because `chosen` points into it until the reference below is filled.
            const auto devices = ks_plugins::own_devices();
            const ks_plugins::PluginRef* chosen = nullptr;
            // An empty argument matches at once and so takes the first device; a name is compared
            // without regard to ASCII case. An unknown name leaves `chosen` null and the word does
            // nothing more.
            for (const auto& [device, name] : devices)
                if (word.argument.empty() || ks_core::equal_ascii_case(name, word.argument)) {
                    chosen = &device;
                    break;
                }
            if (!chosen) continue;
            // The unit reference stores the device as text: its format's name and its class id in
            // hexadecimal, next to the path.
            kestruneplayer::dj::UnitRef ref;
            ref.path = chosen->path;
            ref.format = std::string(ks_plugins::format_text(chosen->format));
            ref.class_name = ks_plugins::class_id_hex(*chosen);
            std::optional<std::string> failed;
            // Two failures end up in `failed`: the lambda stores the loader's own message, and a
            // false result from with_dj means the lambda had no engine to work on. The 0 is effect
            // unit 1, as units count from zero here.
            if (!app::with_dj(app, [&](kestruneplayer::dj::DjContext& c) {
                    failed = kestruneplayer::dj::load_fx_unit(c, 0, ref, std::chrono::system_clock::now(),
                                                                       app.clock->now());
                }))
                failed = "no DJ engine";
            if (failed) log().warn("dj-unit: {}", *failed);
            continue;
        }
        if (word.word == "stems-play") {
            // The pump switches the current track to its stems once it can.
            app.stems->play_request = true;
            continue;
        }
        if (word.word == "lane-menu") {
            app.parts->open_lane_menu = true;
            continue;
        }
        if (word.word == "scan-plugins") {
            app::start_plugin_scan(app, false);
            continue;
        }
        if (word.word == "midi") {
            // The mappings editor; "phone" opens it on its Phone controller
            // tab, "demo" adds the demonstration set-up.
            midi_editor::open_editor(app);
            // Set after open_editor, so that the choice of tab isn't overwritten by the opening.
            if (word.argument == "phone") app.midi->editor.tab = kestruneplayer::midi_editor::EditorTab::PhoneController;
            if (word.argument == "demo") {
                auto ports = app::editor_ports(app);
                kestruneplayer::midi_editor::add_demo_setup(ports);
            }
            continue;
        }
        if (word.word == "learn") {
            // A target without data, named as in the settings ("play_pause").
            if (auto target = ks_formats::midi_templates::learn_switch_target(word.argument))
                app::start_learn(app, *target);
            else
                log().warn("KS_DEV_OPEN: \"learn:{}\" names no target and is ignored", word.argument);
            continue;
        }
        // Both "rack:demo" and plain "demo" ask for it. "rack" with another argument falls through
        // to the warning at the end.
        if ((word.word == "rack" && word.argument == "demo") || word.word == "demo") {
            app::request_rack_demo(app);
            continue;
        }
        if (word.word == "machine") {
            // "machine:bass:fx+": the machine's panel in the playlist's place,
            // its chain shown and a distortion added to it.
            const std::string_view argument = word.argument;
            // For "machine:bass:fx+" the argument is "bass:fx+": the colon is at 4, `kind` is
            // "bass" and `rest` is "fx+".
            const std::size_t colon = argument.find(':');
            const std::string_view kind = argument.substr(0, colon);
            const std::string_view rest = colon == std::string_view::npos ? "" : argument.substr(colon + 1);
            const auto machine = dev_machine(kind);
            if (!machine) continue;
            dock::set_panel_place(app, machine->panel, dock::DockPlace::Main);
            auto& rack = app.settings.rack;
            // In the order of DevMachine::index: drum 0, looper 1, bass 2, synth 3, sequencer 4. A
            // machine added to one must be added to the other at the same position.
            ks_core::settings::MachineView* views[] = {&rack.drum_view, &rack.looper_view, &rack.bass_view,
                                                       &rack.synth_view, &rack.seq_view};
            // Both "fx" and "fx+" show the chain; any other ending, or none, hides it.
            views[machine->index]->chain = rest.starts_with("fx");
            // The sequencer has no chain, so "seq:fx+" sets its view but adds no device.
            if (rest == "fx+" && machine->chain)
                app::with_fx(app, [&](fx::FxContext& c) {
                    // front() needs own_devices() to hold at least one device.
                    const auto added = fx::add_plugin_to_chain(c, *machine->chain, ks_plugins::own_devices().front().first,
                                                               std::nullopt);
                    if (!added) log().warn("machine: {}", added.error());
                });
            continue;
        }
        // The list of effects is gathered first and added in a second step, so the plug-in files
        // are read outside with_fx.
        if (word.word == "devices") {
            // The devices panel on the master chain with each own device
            // added to it, then ("devices:native" leaves them out) every
            // effect of the VST3 plug-ins in the application's "plugins"
            // folder.
            std::vector<ks_plugins::PluginRef> effects;
            for (const auto& [device, name] : ks_plugins::own_devices()) effects.push_back(device);
            // The word's argument goes to the listing, which is where "native" takes effect; the
            // program's own devices are added either way.
            for (const std::filesystem::path& entry :
                 ks_core::list_folder_except_native(app.dirs.root() / "plugins", word.argument)) {
                if (ks_plugins::guess_format(entry) != ks_plugins::PluginFormat::Vst3) continue;
                const auto classes = ks_plugins::vst3::effect_classes(entry);
                // A plug-in whose effects can't be listed is skipped without a message, and the
                // rest of the folder is still read.
                if (!classes) continue;
                // One file can hold several effects, and each becomes an entry of its own with the
                // same path and a different class id.
                for (const ks_plugins::PluginClass& cls : *classes)
                    effects.push_back({entry, cls.class_id, ks_plugins::PluginFormat::Vst3});
            }
            app::with_fx(app, [&](fx::FxContext& c) {
                for (const ks_plugins::PluginRef& effect : effects) {
                    const auto added = fx::add_plugin_to_chain(c, fx::ChainId::master(), effect, std::nullopt);
                    // A failed effect is logged and the next one is still tried, so one bad
                    // plug-in doesn't empty the chain.
                    if (!added) log().warn("devices: {}", added.error());
                }
                // The panel is pointed at the master chain, with any selected unit cleared, before
                // it is shown.
                c.devices.chain = fx::ChainId::master();
                c.devices.unit.reset();
                fx::show_devices(c.devices, c.settings.ui);
            });
            continue;
        }
        if (word.word == "sound-bass" || word.word == "sound-synth") {
            // The machine's sound editor, on the factory sound named after ":" when there is one.
            app::request_rack_preset(app, word.word == "sound-bass" ? 0 : 1, word.argument, true);
            continue;
        }
        // Comes after the fixed words because it matches by form ("sound" or a "preset=" prefix).
        // A malformed request, such as "sound:seq", returns nothing and so reaches the warning
        // below.
        if (auto request = rack_sound_request(word)) {
            app::request_rack_preset(app, request->first, std::move(request->second));
            continue;
        }
        log().warn("KS_DEV_OPEN: \"{}\" is not available and is ignored", word.word);
    }
}

}  // namespace kestruneplayer::ui::dialogs
