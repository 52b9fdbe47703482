/*
 * Turns the user's settings and files into what a hosted station's chat offers, and opens chats on
 * other stations. The centre is push_host_chat: it gathers pictures, bot, name and shares, mirrors
 * most of them into the local host chat and sends them to the host as one command. The pictures
 * come from station_pictures, which rescans a folder in the background and meanwhile returns the
 * last finished result. ChatSide is the shared state, holding the shown and parked chats, the
 * guest link and the pictures.
 */
#include "app/chat/host_chat.hpp"

#include <algorithm>

#include "app/radio/radio_side.hpp"
#include "app/radio/server_address.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"
#include "core/sort_orders.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"
#include "stream/host/host.hpp"
#include "stream/radio/radio.hpp"

namespace kestruneplayer::chat {

namespace {

namespace fs = std::filesystem;
namespace sr = ks_stream::radio;
using ks_core::text::tr;

const ks_core::logging::Logger& chat_log() {
    return ks_core::logging::module<"kestruneplayer::chat">();
}

// Cuts the largest square out of the middle, four bytes per pixel. A 5 by 3 picture gives side 3,
// x0 1 and y0 0, so the copy of row 1 starts at byte (1 * 5 + 1) * 4 = 24. An odd surplus leaves
// the extra column or row at the right or bottom.
pictures::Rgba centred_square(const pictures::Rgba& p) {
    const std::uint32_t side = std::min(p.width, p.height);
    const std::uint32_t x0 = (p.width - side) / 2, y0 = (p.height - side) / 2;
    pictures::Rgba out{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
    for (std::uint32_t y = 0; y < side; ++y)
        std::copy_n(p.pixels.begin() + ((std::size_t{y0 + y} * p.width + x0) * 4), std::size_t{side} * 4,
                    out.pixels.begin() + std::size_t{y} * side * 4);
    return out;
}

}  // namespace

// Makes the base64 text sent to listeners and the pixels shown here. Gives nothing when the
// picture can't be decoded or encoded, or when even the smallest size is too long.
std::optional<std::pair<std::string, pictures::Rgba>> encode_station_picture(
    std::span<const std::uint8_t> bytes) {
    auto decoded = pictures::decode(bytes, pictures::OWN_PICTURE_LIMITS);
    if (!decoded) return std::nullopt;
    const pictures::Rgba square = centred_square(*decoded);
    // Frees the full-size pixels before the resizing starts; only the square is needed from here
    // on.
    decoded.reset();
    const bool transparent = pictures::has_transparency(square);
    // Tries the largest size first and stops at the first whose text fits, so a picture shrinks
    // only as far as it must.
    for (std::uint32_t side : {96u, 80u, 64u, 48u}) {
        const pictures::Rgba sized = pictures::resize(square, side, side);
        std::optional<std::vector<std::uint8_t>> encoded;
        if (transparent)
            if (auto png = pictures::encode_png(sized); png && png->size() <= MAX_TRANSPARENT_PNG)
                encoded = std::move(png);
        // Reached by opaque pictures, and by transparent ones whose PNG failed or was over its
        // limit.
        if (!encoded) encoded = pictures::encode_jpeg(sized, 85);
        if (!encoded) return std::nullopt;
        std::string text = ks_stream::base64_encode(std::span<const std::uint8_t>(*encoded));
        if (text.size() > MAX_STATION_PICTURE_CHARS) continue;
        // Decoded from the encoded bytes, not taken from `sized`, so this user sees the same
        // losses as the listeners.
        auto shown = pictures::decode_scaled(*encoded, 96);
        if (!shown) return std::nullopt;
        return std::make_pair(std::move(text), std::move(*shown));
    }
    return std::nullopt;
}

// Reads the folder anew only if its listing differs from `previous`; no value means unchanged,
// which is not the same as a result without pictures.
std::optional<StationPictures> scan_station_pictures(const fs::path& folder,
                                                     const std::vector<AvatarFile>& previous) {
    std::vector<AvatarFile> listing = list_avatar_files(folder);
    // A fixed order makes the comparison with the previous listing meaningful, and decides which
    // files survive the cut to the maximum.
    std::sort(listing.begin(), listing.end(),
              [](const AvatarFile& a, const AvatarFile& b) { return ks_core::cmp_lowercase_lt(a.name, b.name); });
    if (listing.size() > MAX_STATION_PICTURES) listing.resize(MAX_STATION_PICTURES);
    if (listing == previous) return std::nullopt;
    StationPictures out;
    for (const AvatarFile& file : listing) {
        // Skipped files stay in the listing, so they use up a place under the maximum but don't
        // cause a new scan each time.
        if (file.size > MAX_STATION_PICTURE_FILE) continue;
        auto bytes = ks_core::file_io::read_regular_file(folder / file.name, MAX_STATION_PICTURE_FILE);
        if (!bytes) continue;
        auto made = encode_station_picture(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        if (!made) continue;
        out.encoded.push_back(std::move(made->first));
        out.shown.push_back(pictures::ChatPicture::with_pixels(std::move(made->second)));
    }
    out.listing = std::move(listing);
    return out;
}

// The chat without a listener is the host's own. It may be on screen or parked behind another one,
// and null means that there is none.
Chat* host_chat(ChatSide& side) {
    if (side.shown && !side.shown->listener) return &*side.shown;
    if (side.parked && !side.parked->listener) return &*side.parked;
    return nullptr;
}

// Returns at once with what is known now, which is empty before the first scan ends. A later call
// sees the new result.
const StationPictures& station_pictures(ChatPorts& ports) {
    StationPictures& current = ports.side.pictures;
    const auto now = ports.clock->now();
    if (current.last_scan && now - *current.last_scan <= STATION_PICTURES_RESCAN) return current;
    if (current.scanning) return current;
    // Set at the start, so a scan that fails to start isn't tried again before the rescan interval
    // has passed.
    current.last_scan = now;
    current.scanning = true;
    // The background step writes through this pointer, so the ChatSide must stay at its address
    // until that step has run.
    ChatSide* side = &ports.side;
    const bool started = app::run_in_background(
        ports.tasks, "ks-chat-avatars",
        [folder = ports.app_dir / "avatars", previous = current.listing, side]() -> app::UiStep {
            auto scanned = scan_station_pictures(folder, previous);
            return [side, scanned = std::move(scanned)]() mutable {
                side->pictures.scanning = false;
                if (!scanned) return;
                // The new result replaces the whole struct, so the scan time is carried over;
                // without it the next call would scan again at once.
                const auto last = side->pictures.last_scan;
                side->pictures = std::move(*scanned);
                side->pictures.last_scan = last;
                if (host_chat(*side)) side->pictures.changed = true;
            };
        });
    if (!started) current.scanning = false;
    return current;
}

// The default host name counts as no name, and the station's name is used instead. The result can
// still be empty, in which case push_host_chat puts the default name in.
std::pair<std::string, std::uint8_t> host_identity(const ChatPorts& ports) {
    std::string name = ks_stream::chat::clean_name(ports.radio_settings.chat_nick, 24);
    if (radio::is_default_host_nick(name)) name.clear();
    if (name.empty() && !ks_core::trim_white_space(ports.radio_settings.name).empty())
        name = ks_stream::chat::clean_name(ports.radio_settings.name, 24);
    return {name, ports.radio_settings.chat_avatar};
}

void push_host_chat(ChatPorts& ports) {
    const std::shared_ptr<ks_stream::host::Host> host = ports.radio.host;
    if (!host) return;
    ks_stream::host::HubSettings s;
    if (ports.chat_settings.share_avatars) s.avatars = station_pictures(ports).encoded;
    ports.side.pictures.changed = false;
    ports.side.resend_request = false;
    const auto& bot = ports.chat_settings.bot;
    if (bot.on)
        s.bot = ks_stream::chat::Person{ks_stream::chat::BOT_ID, ks_stream::chat::clean_name(bot.name, 24),
                                        bot.avatar, {}, false, false};
    std::string nick = host_identity(ports).first;
    if (nick.empty()) nick = radio::default_host_nick();
    // The highest picture number that exists: 47 plus the station's own. With 3 of them the limit
    // is 50 and a setting of 60 becomes 50; with none shared it is 47.
    const auto max_avatar = static_cast<std::uint32_t>(47 + s.avatars.size());
    const auto avatar = static_cast<std::uint8_t>(std::min<std::uint32_t>(ports.radio_settings.chat_avatar, max_avatar));
    std::vector<fs::path> paths(ports.radio_settings.shared.begin(), ports.radio_settings.shared.end());
    for (const ShareEntry& e : share_entries(paths)) s.shares.push_back(Share{e.id, e.name, e.size});
    // The chat opens only if it is switched on and the age setting says adult.
    s.chat_on = ports.radio_settings.chat_on && ports.radio_settings.chat_age == ks_core::settings::ChatAge::Adult;
    s.slow = ports.radio_settings.chat_slow;
    Chat* chat = host_chat(ports.side);
    if (!chat) return;
    s.host = ks_stream::chat::Person{0, nick, avatar, chat->keyring.public_key_text(), false, false};
    // The local copies are taken from `s` before it is moved into the command below, and keep this
    // window in step with what listeners are told.
    chat->open = s.chat_on;
    chat->slow = s.slow;
    chat->host_person = s.host;
    chat->shares = s.shares;
    host->send(ks_stream::host::command::ApplyChatSettings{std::move(s)});
}

void share_file(ChatPorts& ports, const fs::path& path, bool add) {
    // The shared files are kept in settings.toml, whose texts are UTF-8
    // only: a name of other bytes would make the whole file unreadable.
    if (add && !ks_core::valid_utf8(path.native())) {
        if (ports.error_notice)
            ports.error_notice(tr("“{name}” can't be shared: its name is not valid UTF-8, and the settings file, "
                                  "which keeps the shared files, can only hold UTF-8.",
                                  {{"name", ks_core::lossy_utf8(path.filename().native())}}));
        return;
    }
    auto& shared = ports.radio_settings.shared;
    // Removing the path first serves both cases: adding it again moves it to the end without a
    // duplicate, and taking it off needs nothing more.
    std::erase_if(shared, [&](const std::string& p) { return fs::path(p) == path; });
    if (add) shared.push_back(path.string());
    ports.settings_changed = true;
    push_host_chat(ports);
}

// Prepares a picture in the background and files the job with the chat that will send it. Chats
// joined as a guest are passed over, in favour of a parked one if there is any.
void start_share_transfer(ChatPorts& ports, pictures::PendingPicture picture, bool is_private,
                          std::uint64_t to) {
    Chat* chat = nullptr;
    if (ports.side.shown && !ports.side.shown->guest) chat = &*ports.side.shown;
    else if (ports.side.parked && !ports.side.parked->guest) chat = &*ports.side.parked;
    if (!chat) return;
    auto [sender, receiver] = ks_core::make_channel<pictures::Prepared>();
    const bool started = app::spawn_task(
        ports.tasks, "ks-chat-share",
        [picture = std::move(picture), sender = std::move(sender), repaint = ports.repaint]() mutable {
            pictures::prepare_picture(picture, std::move(sender), repaint);
        });
    // Without a task nothing would ever arrive on the channel, so no job is filed.
    if (!started) return;
    // The conversation in view is recorded now, as the user may have switched to another by the
    // time the picture is ready.
    chat->picture_shares.push_back(PictureJob{is_private, to, chat->view, std::move(receiver)});
}

// Returns the text of the problem, or no value once the new link has been started. All checks come
// before the old guest link is touched, so a mistyped code doesn't end a running chat.
std::optional<std::string> join_as_guest(ChatPorts& ports, std::string_view text) {
    const auto parsed = sr::parse_listen_link(text);
    if (!parsed) return tr("That isn't a station code: it looks like G3F8X-1IA8G.");
    const std::string configured = sr::server_base(ports.radio_settings.server);
    // A server named in the link wins over the configured one; a bare code falls back to the
    // settings.
    std::string server = parsed->server && !parsed->server->empty() ? sr::server_base(*parsed->server) : configured;
    if (server.empty())
        return tr("To find a station by its code, name a radio server (Settings → Radio), or paste "
                  "the station's listen link.");
    if (auto problem = radio::server_address_problem(server)) return problem;
    // Both must match, since the same code on another server is a different station.
    if (parsed->code == ports.radio_settings.code && server == configured) return tr("That's your own station.");

    ks_stream::listener::ListenerOptions options;
    options.stun_servers = radio::default_stun_servers();
    options.chat_only = true;
    const std::string code = parsed->code;
    // This and the signaller hold copies of the server and the code, because the listener may call
    // them after this function has returned.
    options.ice_source = [http = ports.http, server, code]() { return sr::fetch_ice_servers(*http, server, code); };
    ks_stream::listener::Signaller signaller =
        [http = ports.http, server, code](const std::string& offer) -> std::expected<std::string, std::string> {
        auto joined = sr::join_through_server(*http, server, code, offer);
        if (!joined) return std::unexpected(joined.error());
        return std::move(joined->answer);
    };
    // The sound goes nowhere: the ring's reading end is dropped at once.
    auto [producer, consumer] = ks_core::sample_ring_new(16);
    (void)consumer;
    auto rate = std::make_shared<const std::atomic<std::uint32_t>>(48000);
    if (ports.side.guest && ports.side.guest->listener) {
        auto held = std::make_shared<ks_stream::listener::Listener>(std::move(*ports.side.guest->listener));
        if (!app::spawn_task(ports.tasks, "ks-guest-end", [held]() mutable { held.reset(); }))
            chat_log().warn("ks-guest-end: no thread to end it on; it ends here");
    }
    ports.side.guest.reset();
    // The link is stored before its listener exists; link_of treats that state as not connected.
    ports.side.guest.emplace(GuestLink{code, server, std::nullopt});
    ports.side.guest->listener.emplace(ks_stream::listener::Listener::start(
        std::move(options), std::move(producer), rate, std::move(signaller), ports.repaint, ports.loopback));
    ports.side.show_guest_request = true;
    return std::nullopt;
}

}  // namespace kestruneplayer::chat
