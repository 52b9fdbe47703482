#pragma once
// The Radio menu of the main bar: going on the air and off it, the radio's
// status, tuning in by a station's code or listen link, stopping, and the
// radio server's public stations.

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::radio {

void show_radio_menu(App& app);

}  // namespace kestruneplayer::ui::radio
