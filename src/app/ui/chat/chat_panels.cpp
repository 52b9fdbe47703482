/*
 * Connects the chat's drawing pieces to the application. The panels here follow one pattern:
 * gather an input from the shown chat, let the piece draw and fill a request struct, then carry
 * the requests out after drawing, so the lists being drawn don't change under it. Effects go out
 * through ports built on the spot from the App. State that must outlive a frame sits in
 * ChatViewState, which the background clipboard read also uses to allow one paste at a time.
 */
#include "app/ui/chat/chat_panels.hpp"

#include <imgui.h>

#include <algorithm>
#include <set>

#include "app/app/app.hpp"
#include "app/app/chat_ports.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/radio_ports.hpp"
#include "app/chat/chat_side.hpp"
#include "app/chat/host_chat.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/chat/private_view.hpp"
#include "app/ui/views.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"
#include "stream/e2e/crypto.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
namespace kc = kestruneplayer::chat;
namespace cmd = ks_stream::host::command;
using ks_core::text::tr;

namespace {

kc::Chat* shown_chat(App& app) {
    return app.chat->shown ? &*app.chat->shown : nullptr;
}

std::shared_ptr<ks_stream::host::Host> running_host(App& app) {
    // A host object counts only while the radio itself is there; the shared pointer returned keeps
    // it alive for the caller's use.
    return app.radio->radio ? app.radio->host : nullptr;
}

PictureTextures textures_of(App& app) {
    const TextureMaker& maker = views(app).player_view.pictures.textures;
    PictureTextures t;
    if (maker.make)
        t.make = [make = maker.make](std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) {
            // Four bytes for each pixel; the multiplication starts from size_t so that large sizes
            // don't wrap in 32 bits.
            return make(w, h, std::span<const std::uint8_t>(rgba, std::size_t{w} * h * 4));
        };
    t.free = maker.free;
    return t;
}

std::uint64_t my_id_of(const kc::Chat& chat) {
    // Before the chat has an id of its own, UNKNOWN_ID stands in, so the comparisons with "my id"
    // need no separate case.
    return chat.own_id().value_or(kc::UNKNOWN_ID);
}

// A listener put on the air: the radio gives it a guest slot (asked, not
// yet joined), whose console strip plays its voice.
std::optional<std::size_t> claim_guest_slot(App& app, const Person& person) {
    auto ports = app::radio_ports(app);
    return radio::put_on_air(*app.radio, ports, person.id, person.nick, app.settings.inputs);
}

RosterPorts roster_ports(App& app) {
    RosterPorts ports;
    auto chat = app::chat_ports(app);
    ports.host = kc::chat_senders(chat).host_command;
    // These closures hold the App by reference and build the radio's ports when called, so they
    // must not outlive the App.
    ports.drop_guest = [&app](std::uint64_t id) {
        auto radio = app::radio_ports(app);
        radio::drop_guest(*app.radio, radio, id, app.settings.inputs);
    };
    ports.put_on_air = [&app](const Person& person) { return claim_guest_slot(app, person); };
    ports.toast = [&app](std::string text) { push_toast(app, std::move(text)); };
    return ports;
}

}  // namespace

ChatViewState& chat_view_state(App& app) {
    auto& slot = views(app).chat_view;
    // Made on first use and kept in the views without its type. The cast below holds only while
    // nothing but a ChatViewState is put in this slot.
    if (!slot) slot = std::make_shared<ChatViewState>();
    return *static_cast<ChatViewState*>(slot.get());
}

// Each request is optional and handled on its own, so several can be carried out in one call, in
// the order below. Empty ports skip their part, which lets the function run without a radio.
void apply_roster_requests(kc::Chat& chat, const RosterRequests& requests, RosterPorts& ports, bool centre) {
    if (requests.write_to) {
        chat.switch_conversation(*requests.write_to);
        // In the narrow layout the list covers the conversation, so it has to close for the chosen
        // one to show.
        if (centre) chat.people_shown = false;
    }
    if (requests.mute && ports.host) {
        const auto [id, on] = *requests.mute;
        // The command goes to the host and the chat's own set is changed alongside it, so the next
        // drawn list shows the new state without waiting for an answer.
        ports.host(cmd::SetMuted{id, on});
        if (on)
            chat.muted.insert(id);
        else
            chat.muted.erase(id);
    }
    if (requests.remove) {
        // The guest voice is ended before the removal is sent, while the person is still known to
        // the host.
        if (ports.drop_guest) ports.drop_guest(*requests.remove);
        if (ports.host) ports.host(cmd::RemovePerson{*requests.remove});
    }
    // Someone without a microphone is passed over without a message. Without a running host no
    // slot is claimed either, since nothing could carry the invitation.
    if (requests.put_on_air && ports.host && requests.put_on_air->mic) {
        const Person& person = *requests.put_on_air;
        const auto slot = ports.put_on_air ? ports.put_on_air(person) : std::nullopt;
        if (slot) {
            // Written to the conversation with everyone (no partner), whichever one is on screen.
            chat.add_message(std::nullopt, tr("{nick} is asked to go on the air.", {{"nick", person.nick}}));
        } else if (ports.toast) {
            ports.toast(tr("{n} guests are on the air already: take a voice back first.",
                           {{"n", GUEST_SLOT_COUNT}}));
        }
    }
    if (requests.take_back && ports.drop_guest) ports.drop_guest(*requests.take_back);
}

void roster_panel(App& app, gui::Ui& ui, bool listener, bool side_panel) {
    kc::Chat* chat = shown_chat(app);
    if (!chat) return;
    const std::uint64_t my_id = my_id_of(*chat);
    std::optional<Person> host_entry;
    // The host's own record is handed over apart from the people; `roster_order` adds it only when
    // the list has no entry with id 0. A listener passes none.
    if (!chat->listener) host_entry = chat->host_person;
    const std::vector<Person> people = roster_order(chat->people, my_id, host_entry);
    std::vector<GuestSlotState> slots;
    bool free = false;
    // One pass gives both the taken slots and whether one is free. `live` becomes `joined`: false
    // means asked but not yet on the air.
    for (const auto& slot : app.radio->guests) {
        if (slot)
            slots.push_back({slot->peer, slot->live});
        else
            free = true;
    }
    const std::set<std::uint64_t> muted = chat->muted;
    // The input refers to the local `muted` copy, so it has to stay alive until the list has been
    // drawn.
    RosterInput input{people, my_id, listener, &muted, slots, free};
    RosterRequests requests;
    roster_header(ui, people.size());
    ImGui::BeginChild("chat-roster", {0.0f, 0.0f}, false);
    gui::Ui inner;
    people_list(inner, input, requests);
    ImGui::EndChild();
    RosterPorts ports = roster_ports(app);
    // A list that isn't at the side stands in the centre, so the flag is turned round.
    apply_roster_requests(*chat, requests, ports, !side_panel);
}

void private_panel(App& app, gui::Ui& ui) {
    kc::Chat* chat = shown_chat(app);
    if (!chat || !chat->view) return;
    const std::uint64_t id = *chat->view;
    // The partner from the people list; the host's own record for the host.
    std::optional<Person> present;
    if (const Person* partner = chat->find_person(id)) present = *partner;

    PrivateRowsInput in;
    in.partner_present = present.has_value();
    // Searched from the newest entry back, so the latest name the log has for this partner wins.
    // It also names someone who has left; the people list is used only when the log has no name.
    for (auto it = chat->log.rbegin(); it != chat->log.rend(); ++it)
        if (it->with && it->with->first == id && !it->with->second.empty()) {
            in.nick = it->with->second;
            break;
        }
    if (in.nick.empty() && present) in.nick = present->nick;
    if (present) {
        in.shared_fingerprint = chat->keyring.pair_fingerprint(*present);
        // A key that is empty or doesn't decode leaves the partner's fingerprint unset.
        if (const auto bytes = ks_stream::base64_decode(present->key); bytes && !present->key.empty())
            in.partner_fingerprint = ks_stream::e2e::key_fingerprint(*bytes);
        // Notes the key this person shows now beside the one first seen.
        (void)chat->keyring.person_key(*present);
        in.first_fingerprint = chat->keyring.first_fingerprint(id);
    }
    if (chat->keyring.has_key_pair()) in.own_fingerprint = chat->keyring.own_fingerprint();

    bool erase = false;
    ImGui::PushID("chat-pm");
    private_rows(ui, in, erase);
    ImGui::PopID();
    if (!erase) return;
    // Erases the entries in both directions, since `with` names the partner and not the sender.
    // `in.nick` was copied beforehand, so the notice below can still use it.
    std::erase_if(chat->log, [id](const kc::ChatEntry& e) { return e.with && e.with->first == id; });
    chat->unsaved = true;
    // Back to everyone before the notice is added, because the conversation on screen has just
    // been emptied.
    chat->switch_conversation(std::nullopt);
    // With the partner gone nothing is sent, and the notice says that only this side was erased.
    if (!present) {
        chat->add_message(std::nullopt,
                          tr("{nick} isn't in the chat now: the conversation is erased here only.", {{"nick", in.nick}}));
        return;
    }
    // A listener asks the station with an Unpm message, while the host ends the conversation
    // directly on the running host.
    if (chat->listener) {
        auto ports = app::chat_ports(app);
        const kc::ChatSenders senders = kc::chat_senders(ports);
        if (const auto& send = senders.chat_sender(*chat))
            send(ks_stream::chat::encode_up(ks_stream::chat::up::Unpm{id}));
    } else if (auto host = running_host(app)) {
        host->end_private(id);
    }
}

void conversation_view(App& app, gui::Ui& ui) {
    kc::Chat* chat = shown_chat(app);
    if (!chat) return;
    ChatViewState& state = chat_view_state(app);
    const auto entries = conversation_entries(chat->log, chat->view);
    std::vector<std::pair<std::uint64_t, std::string>> people;
    people.reserve(chat->people.size());
    for (const Person& p : chat->people) people.emplace_back(p.id, p.nick);
    // Entries and people are handed over as locals of this function, so the input is good for this
    // frame only.
    MessageInput in{entries, chat->view, people, my_id_of(*chat), !chat->listener, &state.viewer,
                    textures_of(app), local_clock_now()};
    MessageRequests requests;
    message_list(ui, in, requests, state.messages);
    if (requests.erase) {
        auto ports = app::chat_ports(app);
        // Carried out after the list is drawn, because erasing changes the log its entries were
        // picked from.
        kc::erase_message(*chat, kc::chat_senders(ports), *requests.erase);
    }
    if (requests.write_to) chat->switch_conversation(*requests.write_to);
}

void send_message(App& app, kc::Chat& chat) {
    kc::Sender me;
    auto ports = app::chat_ports(app);
    me.nick = kc::host_identity(ports).first;
    me.avatar = app.settings.radio.chat_avatar;
    me.now_ms = ports.clock->wall_ms();
    kc::send_composed(chat, kc::chat_senders(ports), me);
}

void paste_picture(App& app, PasteFrom from, bool is_private, std::uint64_t to) {
    ChatViewState& state = chat_view_state(app);
    // Needs a clipboard reader and no paste under way. `pasting` is set before the task starts and
    // cleared in its final step, or below if it couldn't start.
    if (!state.clipboard || state.pasting) return;
    state.pasting = true;
    const bool started = app::run_in_background(
        app::task_port(app), "ks-clipboard",
        [read = state.clipboard, from, is_private, to, &app]() -> app::UiStep {
            // Runs on the background task and touches only its captured copies. The App is used
            // again in the returned step, which runs in the frame, so the chat needs no lock.
            PasteOutcome out = paste_outcome(from, read());
            return [out = std::move(out), is_private, to, &app]() mutable {
                chat_view_state(app).pasting = false;
                if (out.nothing_copied)
                    push_error_toast(
                        app, tr("No picture is copied: copy one first (in a browser or an image "
                                "editor, or a screenshot)."));
                // The chat may have ended while the clipboard was read.
                if (out.picture && shown_chat(app)) {
                    auto ports = app::chat_ports(app);
                    kc::start_share_transfer(ports, std::move(*out.picture), is_private, to);
                }
            };
        });
    if (!started) state.pasting = false;
}

void composer_row(App& app, gui::Ui& ui) {
    kc::Chat* chat = shown_chat(app);
    if (!chat) return;
    auto& radio = app.settings.radio;
    ComposerInput in;
    in.own_picture = radio.chat_avatar;
    in.own_name = radio.chat_nick;
    in.private_open = chat->view.has_value();
    if (chat->view) {
        const std::uint64_t id = *chat->view;
        // Id 0, the host, counts as present without being in the people list. Anyone else must be
        // in it, as a record alone may be found for someone who has left.
        const bool there = id == 0 || std::any_of(chat->people.begin(), chat->people.end(),
                                                  [id](const Person& p) { return p.id == id; });
        if (const Person* p = chat->find_person(id); p && there) in.private_person = p->nick;
    }
    // The composer edits the chat's draft through this pointer, so the typed text lives in the
    // chat and not in the view.
    in.unsent = &chat->draft;
    in.can_write = writing_possible(*chat);
    in.listener = chat->listener;
    in.clipboard = chat_view_state(app).clipboard;
    ComposerRequests requests;
    composer(ui, in, requests);

    // Opening the dialog only fills `name_dialog` with the saved name and picture; the panel shows
    // it as its name step.
    if (requests.open_identity) chat->name_dialog.emplace(radio.chat_nick, radio.chat_avatar);
    if (requests.send) send_message(app, *chat);
    const bool is_private = chat->view.has_value();
    // `to` is 0 both for the host and when no private conversation is open, so `is_private` has to
    // travel with it.
    const std::uint64_t to = chat->view.value_or(0);
    if (requests.paste) paste_picture(app, *requests.paste, is_private, to);
    if (requests.choose_picture) {
        file_dialogs::DialogRequest request;
        request.title = tr("Share a picture");
        request.place = "pictures";
        request.filter(tr("Pictures"), {"png", "jpg", "jpeg", "bmp"});
        // The dialog answers later through the callback, which builds new ports from the App it is
        // given; nothing from this frame is captured.
        file_dialogs::open_file_dialog(app, std::move(request), file_dialogs::DialogKind::OpenFile,
                                       [](App& a, file_dialogs::DialogPaths paths) {
                                           auto ports = app::chat_ports(a);
                                           kc::share_file_chosen(ports, paths);
                                       });
    }
}

void picture_viewer(App& app) {
    enlarged_picture(chat_view_state(app).viewer, textures_of(app));
}

}  // namespace kestruneplayer::ui::chat
