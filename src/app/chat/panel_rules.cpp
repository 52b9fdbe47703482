/*
 * Decides what the chat panel shows and carries out what the user asks of it, apart from any
 * drawing. panel_step gates the rest through the stored age, which confirm_age writes, and may
 * itself open the name dialog. The tab functions derive their result from the chat's log, view and
 * closed set, so there is no separate tab list to keep in step. Erasing and clearing go out
 * through a ChatSenders and also change the local chat. The listener and guest senders point into
 * ports, so a set must not be used after its link has gone, for example through leave_guest_chat.
 */
#include "app/chat/panel_rules.hpp"

#include <cmath>
#include <ctime>
#include <memory>
#include <utility>

#include "app/chat/host_chat.hpp"
#include "app/chat/shares.hpp"
#include "app/radio/radio_side.hpp"
#include "core/text.hpp"
#include "stream/chat/messages.hpp"
#include "stream/host/host.hpp"

namespace kestruneplayer::chat {

using ks_core::settings::ChatAge;

PanelStep panel_step(Chat* chat, const ks_core::settings::RadioSettings& settings) {
    if (!chat) return PanelStep::Nothing;
    if (settings.chat_age != ChatAge::Adult) return PanelStep::AgeCheck;
    // The dialog is opened only when none is open yet, so the text being typed isn't emptied by
    // the next call. A name that clean_name reduces to nothing counts as missing.
    if (chat->listener && ks_stream::chat::clean_name(settings.chat_nick, NAME_CHARS).empty() &&
        !chat->name_dialog)
        chat->name_dialog.emplace(std::string(), settings.chat_avatar);
    return chat->name_dialog ? PanelStep::NameStep : PanelStep::Chat;
}

std::optional<std::uint64_t> hidden_unread(const ChatSide& side, bool panel_shown) {
    if (!side.shown || side.shown->unread_count == 0 || panel_shown) return std::nullopt;
    return side.shown->unread_count;
}

LocalDate local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return {};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 mean January 2026. If the
    // conversion failed, the default of 1 January 1970 stands, and judge_birth_date calls later
    // birth dates future ones.
    return {local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
            static_cast<unsigned>(local.tm_mday)};
}

// The errors are looked up where the age check draws them:
// i18n: "Enter your full date of birth." "That date doesn't exist." "That date is in the future."
std::expected<ChatAge, std::string> judge_birth_date(const BirthForm& form, LocalDate today) {
    if (!form.day || !form.month || !form.year) return std::unexpected("Enter your full date of birth.");
    const std::uint32_t day = *form.day;
    const std::uint32_t month = *form.month;
    const long year = *form.year;
    const std::string no_such_date = "That date doesn't exist.";
    if (year < 1900 || month < 1 || month > 12 || day == 0) return std::unexpected(no_such_date);
    std::uint32_t length = 31;
    if (month == 4 || month == 6 || month == 9 || month == 11)
        length = 30;
    else if (month == 2)
        length = leap_year(year) ? 29 : 28;
    if (day > length) return std::unexpected(no_such_date);
    const long ty = today.year;
    // Today itself passes and gives age 0, a Minor.
    if (year > ty || (year == ty && month > today.month) ||
        (year == ty && month == today.month && day > today.day))
        return std::unexpected("That date is in the future.");
    // A birthday on 29 February comes on 1 March in other years.
    std::uint32_t bmonth = month;
    std::uint32_t bday = day;
    if (month == 2 && day == 29 && !leap_year(ty)) {
        bmonth = 3;
        bday = 1;
    }
    // Born on 29 February 2008, on 28 February 2026: 2026 - 2008 is 18, but the birthday falls on
    // 1 March this year, so the age drops to 17 and the result is Minor. One day later it is
    // Adult.
    long age = ty - year;
    if (today.month < bmonth || (today.month == bmonth && today.day < bday)) --age;
    return age < 18 ? ChatAge::Minor : ChatAge::Adult;
}

std::vector<std::uint32_t> birth_years(int current_year) {
    std::vector<std::uint32_t> years;
    for (int y = current_year; y >= 1900; --y) years.push_back(static_cast<std::uint32_t>(y));
    // A clock set before 1900 skips the loop; the list still gets one entry to choose.
    if (years.empty()) years.push_back(1900);
    return years;
}

bool confirm_age(BirthForm& form, LocalDate today, ks_core::settings::RadioSettings& settings,
                 bool& settings_changed) {
    // A minor's date counts as judged too: chat_age becomes Minor, the result is true, and
    // panel_step goes on answering AgeCheck. On failure the settings stay untouched.
    auto judged = judge_birth_date(form, today);
    if (!judged) {
        form.error = std::move(judged.error());
        return false;
    }
    settings.chat_age = *judged;
    settings_changed = true;
    // Only the outcome is kept; the date and an earlier error go with the form.
    form = BirthForm{};
    return true;
}

std::string slow_label(std::uint32_t seconds) {
    // "off" of the mode: a feminine word in Italian ("modalità").
    if (seconds == 0) return std::string(ks_core::text::translate_sense("off ‹slow mode›"));
    return std::to_string(seconds) + " s";
}

std::vector<PrivateTab> private_tabs(const Chat& chat) {
    std::vector<PrivateTab> tabs;
    const auto has_tab = [&](std::uint64_t id) {
        for (const PrivateTab& t : tabs)
            if (t.id == id) return true;
        return false;
    };
    for (const ChatEntry& e : chat.log) {
        if (!e.with || e.notice) continue;
        const std::uint64_t id = e.with->first;
        // The shown conversation keeps its tab even when its id is closed, or the view would have
        // no tab.
        if (chat.closed.contains(id) && chat.view != Conversation(id)) continue;
        if (has_tab(id)) continue;
        tabs.push_back({id, e.with->second});
    }
    // A conversation without a log entry takes its name from the people list.
    if (chat.view && !has_tab(*chat.view))
        if (const Person* p = chat.find_person(*chat.view)) tabs.push_back({p->id, p->nick});
    return tabs;
}

void close_tab(Chat& chat, std::uint64_t id) {
    chat.closed.insert(id);
    chat.unread.erase(Conversation(id));
    // The view has to change as well, since private_tabs goes on listing a closed id while it is
    // the view.
    if (chat.view == Conversation(id)) chat.switch_conversation(std::nullopt);
}

ChatSenders chat_senders(ChatPorts& ports) {
    ChatSenders s;
    if (auto host = ports.radio.host) {
        s.host_say = [host](std::string text) { host->say(std::move(text)); };
        s.host_private = [host](std::uint64_t to, std::string iv, std::string data) {
            host->send_private(to, std::move(iv), std::move(data));
        };
        s.host_command = [host](ks_stream::host::HostCommand c) { host->send(std::move(c)); };
    }
    if (ports.radio.listener) {
        // A plain pointer into the optional, valid only until the listener is reset or replaced.
        ks_stream::listener::Listener* link = &*ports.radio.listener;
        s.listener = [link](std::string text) { link->send_chat(std::move(text)); };
    }
    if (ports.side.guest && ports.side.guest->listener) {
        ks_stream::listener::Listener* link = &*ports.side.guest->listener;
        s.guest = [link](std::string text) { link->send_chat(std::move(text)); };
    }
    return s;
}

void request_download(Chat& chat, const ChatSenders& senders, std::uint32_t id) {
    if (!chat.listener) return;
    auto get = ask_for_share(chat, id);
    if (!get) return;
    if (const auto& send = senders.chat_sender(chat)) send(std::move(*get));
}

void stop_sharing(ChatPorts& ports, std::uint32_t id) {
    std::vector<std::filesystem::path> paths;
    // The id is matched against the paths in the settings as they are now; one that matches none
    // does nothing.
    for (const auto& p : ports.radio_settings.shared) paths.emplace_back(p);
    if (auto path = shared_path(paths, id)) share_file(ports, *path, false);
}

void erase_message(Chat& chat, const ChatSenders& senders, std::uint64_t id) {
    if (senders.host_command) senders.host_command(ks_stream::host::command::DeleteMessage{id});
    chat.delete_message(id);
}

void clear_for_everyone(ChatPorts& ports, const ChatSenders& senders) {
    if (senders.host_command) senders.host_command(ks_stream::host::command::ClearChat{});
    if (ports.side.shown) ports.side.shown->clear_public();
}

std::optional<std::string> submit_guest_code(ChatPorts& ports, std::string& code) {
    std::string typed = std::exchange(code, std::string());
    auto refused = join_as_guest(ports, typed);
    if (refused) code = std::move(typed);
    return refused;
}

void share_file_chosen(ChatPorts& ports, std::span<const std::filesystem::path> paths) {
    if (paths.empty() || !ports.side.shown) return;
    const Conversation view = ports.side.shown->view;
    // In the public conversation the id is 0 and means nothing; is_private tells the two cases
    // apart.
    start_share_transfer(ports, paths.back(), view.has_value(), view.value_or(0));
}

void leave_guest_chat(ChatPorts& ports) {
    if (!ports.side.guest) return;
    if (ports.side.guest->listener) {
        // The link is moved out before guest is reset, as resetting it in place would run the
        // link's end on this thread.
        auto held = std::make_shared<ks_stream::listener::Listener>(std::move(*ports.side.guest->listener));
        if (!app::spawn_task(ports.tasks, "ks-guest-end", [held]() mutable { held.reset(); })) held.reset();
    }
    ports.side.guest.reset();
}

std::string guest_station_name(const ChatSide& side) {
    if (!side.guest || !side.guest->listener) return {};
    return side.guest->listener->station();
}

}  // namespace kestruneplayer::chat
