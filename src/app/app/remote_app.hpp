#pragma once
// The phone remote inside the application object: the UI thread's answers
// to the calls the server threads queue (state, playlists, commands, pads,
// covers, listening), the server kept in line with the settings, and the
// address shown to the user.

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/remote/routes.hpp"

namespace kestruneplayer {
struct App;
}
namespace kestruneplayer::ui::theme {
struct Palette;
}

namespace kestruneplayer::app {

// The pump's step: the server in line with the settings, then every call
// waiting now answered in arrival order.
void apply_commands(App& app);

// One call's answer (what apply_commands sends back).
remote::RemoteReply answer_request(App& app, remote::RemoteRequest request);

// The server in line with the remote settings (also right after the
// settings window changed them).
void start_remote_server(App& app);
// The address a phone opens, while the server runs.
std::optional<std::string> remote_address(App& app);
// Why the server is not running, when it failed to start.
std::optional<std::string> remote_status(const App& app);
// The port the running server listens on.
std::optional<std::uint16_t> remote_port(const App& app);

// The pump's upkeep of the phone's scratch: a hold that was not renewed
// for 1.5 s is let go.
void release_remote_scratch(App& app);

// The JSON bodies the pages read.
nlohmann::json state_json(App& app);
nlohmann::json tabs_json(App& app);
nlohmann::json tab_rows_json(App& app, std::size_t index);
nlohmann::json pad_json(App& app);
nlohmann::json theme_json(const ui::theme::Palette& palette);
// The decimal text of the tab-list hash, made again only when the track
// map's revision, a tab's rows, names or the tab list changed.
std::string tabs_rev(App& app);

}  // namespace kestruneplayer::app
