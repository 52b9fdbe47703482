#pragma once
// The settings' Radio section: the station ("Your station"), tuning in to
// another ("Listen to a station") and the radio server both go through
// ("Radio server"). Without a server the server's group comes first, since
// nothing else works before it is named.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/radio/profile_text.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs::radio {

enum class RadioGroup : std::uint8_t { Station, Listen, Server };
// The groups in the order they are drawn for this server address.
std::array<RadioGroup, 3> group_order(std::string_view server);

// The show's cover picker while the Radio page is open: the pictures of
// the covers folder, listed and made small on a worker, their textures made
// on the UI thread when they arrive and freed with the picker (the page
// left, the window closed, or the folder listed again).
struct CoverTile {
    std::string path;
    std::string name;
    ks_platform::gui::TextureId texture = nullptr;  // none without a window
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct CoverPicker {
    CoverPicker() = default;
    CoverPicker(const CoverPicker&) = delete;
    CoverPicker& operator=(const CoverPicker&) = delete;
    ~CoverPicker();

    // A listing is under way.
    bool listing = false;
    // What the last listing found, until the next frame makes its textures.
    std::optional<std::vector<kestruneplayer::radio::CoverThumbnail>> arrived;
    std::vector<CoverTile> tiles;
    // Frees the tiles' textures (the one that made them).
    std::function<void(ks_platform::gui::TextureId)> free;

    void free_textures();
};

// Lists the covers folder again on a worker; the pictures reach `picker`
// through the pump, unless it is gone by then.
void list_covers(App& app, const std::shared_ptr<CoverPicker>& picker);
// The "Cover" row of the station's card.
void cover_row(App& app, const std::shared_ptr<CoverPicker>& picker);

void station_section(App& app, const std::shared_ptr<CoverPicker>& covers = {});
void listen_section(App& app);
void server_section(App& app);

}  // namespace kestruneplayer::ui::dialogs::radio

namespace kestruneplayer::ui::dialogs {
struct SettingsWindow;
// The groups in the order the server address had when the page opened, so
// that typing an address moves nothing under the pointer.
void show_radio_section(App& app, SettingsWindow& window);
}
