/*
 * Draws the two cards of the chat bot's settings straight onto a BotSettings: what the bot says by
 * itself, and the AI service that answers for it. The controls write into that object as they are
 * drawn and report whether something changed; a value brought back into its range counts as a
 * change too. The local helpers describe a field right after drawing it, while it is still ImGui's
 * last item. Each card greys what follows its own switch and must close that block before it
 * returns. The Test button only sets a flag: the request and its result belong to the caller.
 */
#include "app/ui/dialogs/bot_cards.hpp"
#include "core/text.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "app/chatbot/bot.hpp"
#include "app/chatbot/bot_settings.hpp"
#include "app/ui/avatar.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/records/value_labels.hpp"
#include "core/utf8.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs::bot {

namespace gui = ks_platform::gui;
namespace settings = ks_core::settings;
using settings::BotApi;
using settings::BotSettings;

namespace {

constexpr float PICTURE_SIZE = 30.0f;
// Eight tiles of 28 and seven gaps of 4 take 252, which has to fit in the chooser's 272 less its
// side padding; a larger tile or another column needs that width changed too.
constexpr float TILE = 28.0f;
constexpr int TILES_A_ROW = 8;

// Keeps the field's text to the bot's name length, in characters.
int keep_name_short(ImGuiInputTextCallbackData* data) {
    // ImGui hands over bytes, so the walk goes character by character and `at` is the byte where
    // the next one starts. The limit is checked before decoding: a name of exactly that length
    // ends the loop untouched, and a longer one is cut at `at`, between two characters.
    std::size_t at = 0;
    for (std::size_t chars = 0; at < static_cast<std::size_t>(data->BufTextLen); ++chars) {
        if (chars == chatbot::BOT_NAME_CHARS) {
            data->DeleteChars(static_cast<int>(at), data->BufTextLen - static_cast<int>(at));
            break;
        }
        const auto c = ks_core::decode_utf8(std::string_view(data->Buf, data->BufTextLen), at);
        // A decoded length of 0 would leave `at` where it is and the loop without an end, so at
        // least one byte is passed.
        at += std::max<std::size_t>(c.length, 1);
    }
    return 0;
}

// The hint is copied because ImGui wants a terminated string, which a string_view does not
// promise. The field is still ImGui's last item on return; the API key row depends on that to
// notice Enter and the loss of focus.
bool text_field(const char* id, std::string& value, float width, std::string_view hint_text,
                std::string_view label, ImGuiInputTextFlags flags = 0,
                ImGuiInputTextCallback callback = nullptr) {
    ImGui::SetNextItemWidth(width);
    const std::string shown_hint(hint_text);
    const bool changed = ImGui::InputTextWithHint(id, shown_hint.c_str(), &value, flags, callback);
    describe_last(gui::WidgetKind::TextEdit, label);
    return changed;
}

// A text box `rows` lines high; a hint shows in the dim colour while it is
// empty. Its lines wrap at its width, but for the monospaced JSON's.
bool text_box(const char* id, std::string& value, float width, int rows, std::string_view hint_text,
              std::string_view label, bool monospace = false) {
    // Measured before the monospaced font is set, so `rows` counts lines of the surrounding font
    // in either case.
    const float line = ImGui::GetTextLineHeight();
    const ImVec2 size{width,
                      line * static_cast<float>(rows) + ImGui::GetStyle().FramePadding.y * 2.0f};
    std::optional<gui::FontScope> mono;
    if (monospace) mono.emplace(gui::FontId{gui::MONOSPACE, 12.5f});
    ImGuiInputTextFlags flags = monospace ? ImGuiInputTextFlags_AllowTabInput : 0;
    // Taken before the box is drawn, since drawing it moves the cursor; the hint is painted over
    // the box from here.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool changed = monospace ? ImGui::InputTextMultiline(id, &value, size, flags)
                                   : wrapped_text_box(id, value, size.x, size.y, flags);
    describe_last(gui::WidgetKind::TextEdit, label);
    if (value.empty() && !hint_text.empty() && !ImGui::IsItemActive()) {
        const theme::Palette pal = theme::active_palette();
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        const std::string shown(hint_text);
        ImGui::GetWindowDrawList()->PushClipRect(at, {at.x + size.x, at.y + size.y}, true);
        ImGui::GetWindowDrawList()->AddText(nullptr, 0.0f, {at.x + pad.x, at.y + pad.y},
                                            gui::to_imgui_colour(pal.text_dim), shown.c_str(),
                                            nullptr, width - pad.x * 2.0f);
        ImGui::GetWindowDrawList()->PopClipRect();
    }
    return changed;
}

// A number box dragged to change, a wheel notch a step within its range.
bool number_box(const char* id, std::uint32_t& value, std::uint32_t lo, std::uint32_t hi,
                std::string_view unit, std::string_view label, std::string_view hover = {}) {
    const std::uint32_t was = value;
    const std::string format = "%u" + std::string(unit);
    ImGui::SetNextItemWidth(120.0f);
    ImGui::DragScalar(id, ImGuiDataType_U32, &value, 0.25f, &lo, &hi, format.c_str(),
                      ImGuiSliderFlags_AlwaysClamp);
    describe_last(gui::WidgetKind::Slider, label);
    if (!hover.empty() && ImGui::IsItemHovered())
        show_hover_text(std::string(hover));
    if (!in_disabled_block())
        if (const int steps = item_wheel_steps())
            value = chatbot::step_within(value, steps, lo, hi);
    // A stored value outside the range is brought in just by drawing the box: with a range of 1 to
    // 50 a 0 becomes 1, and the function returns true without any input.
    value = std::clamp(value, lo, hi);
    return value != was;
}

// A small arc turning while the Test runs.
void spinner() {
    const float r = 7.0f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({r * 2.0f + 2.0f, ImGui::GetFrameHeight()});
    const ImVec2 c{at.x + r + 1.0f, at.y + ImGui::GetFrameHeight() * 0.5f};
    // The clock gives the angle, at 6 radians a second or nearly one turn; the arc spans 4.2
    // radians, about two thirds of the circle.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(c, r, start, start + 4.2f, 16);
    draw->PathStroke(gui::to_imgui_colour(theme::active_palette().accent), 0, 2.0f);
    // Asks for the next frame itself, about 30 a second, so the arc keeps turning while there is
    // no input.
    gui::Context::current().request_repaint_after(1.0 / 30.0);
}

// The tiles of the picture chooser; true when one was picked.
bool picture_chooser(std::uint8_t& avatar, std::size_t station_pictures) {
    bool picked = false;
    ImGui::Dummy({272.0f - ImGui::GetStyle().WindowPadding.x * 2.0f, 0.0f});
    const auto tile = [&](std::uint8_t number, int column) {
        if (column != 0) ImGui::SameLine(0.0f, 4.0f);
        ImGui::PushID(number);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const bool clicked = ImGui::InvisibleButton("##tile", {TILE, TILE});
        describe_last(gui::WidgetKind::Button, "picture " + std::to_string(number), true,
                      number == avatar);
        ImGui::PopID();
        gui::Ui ui;
        const gui::Pos2 centre{at.x + TILE * 0.5f, at.y + TILE * 0.5f};
        avatar::draw_avatar(ui.painter(), centre, TILE - 4.0f, number);
        if (number == avatar)
            ui.painter().circle_stroke(centre, 16.0f, {2.0f, theme::active_palette().accent});
        if (clicked) {
            avatar = number;
            picked = true;
            ImGui::CloseCurrentPopup();
        }
    };
    // A picture's number is one byte, and the station's start at FIRST_PICTURE, so only the
    // numbers left up to 255 can be used; past that the cast would wrap round to the ones below
    // FIRST_PICTURE.
    const std::size_t own = std::min<std::size_t>(station_pictures, 256 - avatar::FIRST_PICTURE);
    for (std::size_t i = 0; i < own; ++i)
        tile(static_cast<std::uint8_t>(avatar::FIRST_PICTURE + i),
             static_cast<int>(i % TILES_A_ROW));
    // The column starts at 0 again, so the numbers below FIRST_PICTURE begin a row of their own
    // even after a part-filled one.
    for (int i = 0; i < static_cast<int>(avatar::FIRST_PICTURE); ++i)
        tile(static_cast<std::uint8_t>(i), i % TILES_A_ROW);
    return picked;
}

// The switch of a part of a card, and under it, greyed while it is off,
// the part's text box, hint and the button that writes the suggestion.
bool suggestion_block(bool& on, std::string_view label, const char* id, std::string& text, int rows,
                      const std::string& suggested, std::string_view hint_text,
                      std::string_view button_label) {
    // The switch stays outside the block it greys: inside, it could not be turned on again.
    bool changed = toggle(on, label);
    ImGui::BeginDisabled(!on);
    if (rows == 1) {
        // The suggestion doubles as the dim placeholder, so an empty field shows it without
        // storing it; the button below stores it over whatever was written.
        changed |= text_field(id, text, card_room(), suggested, label);
    } else {
        changed |= text_box(id, text, card_room(), rows, suggested, label);
    }
    hint(hint_text);
    if (button(button_label)) {
        text = suggested;
        changed = true;
    }
    ImGui::EndDisabled();
    return changed;
}

}  // namespace

// Changes are gathered with |=, which runs its right side each time; with || the controls after
// the first change would not be drawn in that frame.
bool bot_card(BotSettings& bot, std::size_t station_pictures) {
    bool changed = toggle(bot.on, tx("A bot in your station's chat"));
    hint(
        tx("It's one of the room, marked as a bot: it welcomes everyone who joins and asks them to "
           "introduce themselves, says what starts playing, and, with an AI service below, answers "
           "whoever writes its name. It talks only while you're on air."));
    space(8.0f);
    ImGui::BeginDisabled(!bot.on);

    // Its picture, which opens the chooser, and its name.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##bot-picture", {PICTURE_SIZE, PICTURE_SIZE}))
        ImGui::OpenPopup("bot-pictures");
    describe_last(gui::WidgetKind::Button, tx("Its picture: click to choose"));
    if (ImGui::IsItemHovered()) show_hover_text(tx("Its picture: click to choose"));
    {
        gui::Ui ui;
        const gui::Pos2 centre{at.x + PICTURE_SIZE * 0.5f, at.y + PICTURE_SIZE * 0.5f};
        avatar::draw_avatar(ui.painter(), centre, PICTURE_SIZE, bot.avatar);
        // Greyed with the rest of the card while the bot is off.
        if (in_disabled_block()) {
            gui::Colour veil = theme::active_palette().bg;
            // The disc is as opaque as the style's alpha falls short of 1: an alpha of 0.5 gives
            // 127, and about half of the picture shows through.
            veil.a = static_cast<std::uint8_t>(255.0f * (1.0f - ImGui::GetStyle().Alpha));
            ui.painter().circle_filled(centre, PICTURE_SIZE * 0.5f + 0.5f, veil);
        }
    }
    if (ImGui::BeginPopup("bot-pictures")) {
        changed |= picture_chooser(bot.avatar, station_pictures);
        ImGui::EndPopup();
    }
    ImGui::SameLine(0.0f, 10.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tx("Name").c_str());
    ImGui::SameLine();
    // The edit flag is what makes ImGui call keep_name_short, at each change of the text, so the
    // limit holds for a pasted name too.
    changed |= text_field("##bot-name", bot.name, 200.0f, {}, tx("Name"),
                          ImGuiInputTextFlags_CallbackEdit, keep_name_short);
    hint(ks_core::text::tr("People call it by this name to get an answer (\"{name}, what's this track?\").",
                           {{"name", bot.name.empty() ? std::string("KestruneBot") : bot.name}}));

    space(10.0f);
    changed |= suggestion_block(
        bot.welcome, tx("Welcome everyone who joins"), "##bot-welcome", bot.welcome_lines, 3,
        chatbot::suggested_welcome_lines(),
        tx("One line per welcome, one picked at random. {nick} is who joined, {station} your "
           "station."),
        tx("Use the suggested lines"));
    space(10.0f);
    changed |= suggestion_block(
        bot.now_playing, tx("Say what starts playing"), "##bot-now-playing", bot.now_playing_line,
        1, chatbot::suggested_now_playing_line(),
        tx("{track} is \"Artist – Title\"; also {artist}, {title}, {album}, {year}, {genre}, "
           "{bpm}, {key}, and {details} (BPM · key · year)."),
        tx("Use the suggested line"));
    ImGui::EndDisabled();
    return changed;
}

AiCardResult ai_card(BotSettings& bot, bool test_running,
                     const std::optional<chatbot::BotResult>& test_result) {
    AiCardResult out;
    bool& changed = out.changed;
    const theme::Palette pal = theme::active_palette();
    changed |= toggle(bot.ai, tx("Answer whoever writes the bot's name"));
    hint(tx(
        "Any service that answers over HTTP: OpenAI and the many that speak its format "
        "(OpenRouter, Groq, "
        "Mistral, Ollama, LM Studio…), Anthropic, or any other written out below. What goes to it: "
        "the system "
        "prompt and the last public messages. Never a private one: those are sealed end to end."));
    space(8.0f);
    ImGui::BeginDisabled(!bot.ai);

    row(tx("Format"), [&] {
        // choice comes first in the condition because it draws the entry; the other way round, the
        // current format would be missing from the list. Picking the current one again does not
        // call choose_api.
        combo("bot-format", settings::label(bot.api), 270.0f, [&] {
            for (const BotApi api : {BotApi::OpenAi, BotApi::Anthropic, BotApi::Custom})
                if (choice(settings::label(api), bot.api == api) && bot.api != api) {
                    chatbot::choose_api(bot, api);
                    changed = true;
                }
        });
    });
    row(tx("Address"), [&] {
        changed |= text_field("##bot-address", bot.endpoint, 270.0f,
                              chatbot::usual_endpoint(bot.api), tx("Address"));
        if (chatbot::offers_usual_endpoint(bot)) {
            ImGui::SameLine();
            if (button(tx("The usual one"))) {
                bot.endpoint = std::string(chatbot::usual_endpoint(bot.api));
                changed = true;
            }
        }
    });
    row(tx("Model"), [&] {
        changed |=
            text_field("##bot-model", bot.model, 240.0f, chatbot::model_hint(bot.api), tx("Model"));
    });
    row(tx("API key"), [&] {
        // A saved key is not put back into a field: the row says only that there is one, and it
        // has to be removed before another can be entered. The return below leaves the lambda and
        // not the card, so EndDisabled is still reached.
        if (!bot.key.empty()) {
            ImGui::AlignTextToFramePadding();
            coloured_text(tx("Saved, sealed for this user account"), pal.ok);
            ImGui::SameLine();
            if (button(tx("Remove"))) {
                bot.key = settings::SecretString();
                changed = true;
            }
            return;
        }
        // What is being written stays in this buffer only until it is
        // taken: at once when it came in one piece (pasted), else when Enter
        // is pressed or the box is left. It is never shown.
        static thread_local std::string written;
        const std::size_t before = written.size();
        const bool edited = text_field("##bot-key", written, 270.0f,
                                       tx("Paste it here (none for a service at home)"),
                                       tx("API key"), ImGuiInputTextFlags_Password);
        // Growth by more than one byte in a frame counts as pasted: from 0 to 40 does, from 10 to
        // 11 does not. `before` has to be read ahead of the field for this.
        const bool pasted = edited && written.size() > before + 1;
        const bool done =
            ImGui::IsItemDeactivated() ||
            (ImGui::IsItemActive() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)));
        if (pasted || done) {
            if (chatbot::take_key(bot, written)) {
                changed = true;
                // While a box is active ImGui edits a copy of its own; ending the edit keeps the
                // taken key from being written back into `written`.
                ImGui::ClearActiveID();
            }
            // clear() only sets the length to 0, so the characters are overwritten first. This
            // also runs when take_key returns false, and the next attempt starts empty.
            std::fill(written.begin(), written.end(), '\0');
            written.clear();
        }
    });
    if (bot.api == BotApi::Custom) {
        row(tx("Headers"), [&] {
            changed |= text_box("##bot-headers", bot.headers, 370.0f, 2,
                                "Authorization: Bearer {key}", tx("Headers"));
        });
        row(tx("Body"), [&] {
            changed |= text_box("##bot-body", bot.body, 370.0f, 3, chatbot::SUGGESTED_BODY,
                                tx("Body"), true);
        });
        row(tx("Answer at"), [&] {
            changed |= text_field("##bot-answer-at", bot.reply_path, 260.0f,
                                  "choices.0.message.content", tx("Answer at"));
        });
    }
    row(tx("Creativity"), [&] {
        const float was = bot.temperature;
        if (value_slider("##bot-creativity", bot.temperature, 0.0f, 1.5f, fmt::format("{:.2f}", bot.temperature),
                         240.0f))
            bot.temperature = std::round(bot.temperature * 100.0f) / 100.0f;
        describe_last(gui::WidgetKind::Slider, tx("Creativity"));
        if (ImGui::IsItemHovered())
            show_hover_text(tx("Lower: steadier answers; higher: livelier ones"));
        // This has to come before the clamp: std::clamp lets NaN through, as comparisons with it
        // are false. The result then differs from `was`, so the repair is reported as a change,
        // like that of a stored 2.0 to 1.5.
        if (!std::isfinite(bot.temperature)) bot.temperature = 0.8f;
        bot.temperature = std::clamp(bot.temperature, 0.0f, 1.5f);
        changed |= bot.temperature != was;
    });
    row(tx("Answers up to"), [&] {
        changed |= number_box("##bot-tokens", bot.max_tokens, 32, 2000, tx(" tokens"),
                              tx("Answers up to"));
    });
    row(tx("Remembers"), [&] {
        changed |= number_box("##bot-context", bot.context, 1, 50, {}, tx("Remembers"),
                              tx("The last public messages sent along with each question"));
    });
    row(tx("Same person again after"), [&] {
        changed |= number_box("##bot-cooldown", bot.cooldown, 0, 600, tx(" s"),
                              tx("Same person again after"));
    });
    if (bot.api == BotApi::Custom)
        hint(
            tx("In the headers, {key} is the API key. The body is JSON with {model}, {system}, "
               "{messages}, {prompt}, "
               "{max_tokens} and {temperature} filled in (as JSON values). \"Answer at\" is where "
               "the answer is in "
               "the reply: keys and positions, with dots."));

    space(10.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tx("System prompt").c_str());
    ImGui::SameLine();
    // A menu of actions rather than a choice: no entry is marked as current, and picking one
    // replaces the whole prompt. The template's text is stored as it stands; only its name goes
    // through tx here.
    combo("bot-template", tx("Start from a template…"), 200.0f, [&] {
        for (const auto& t : chatbot::prompt_templates())
            if (choice(tx(t.name), false)) {
                bot.system_prompt = std::string(t.text);
                changed = true;
            }
    });
    hint(
        tx("Who the bot is and how it talks, told to the AI first. Filled in each time: {bot}, "
           "{station}, {show}, "
           "{host}, {now_playing}, {people}, {people_count}, {date}, {time}. Empty: the Club host "
           "template."));
    // Comes before the copy for the box is made, so what it fills in shows in the same frame; it
    // can report a change without input.
    changed |= chatbot::fill_blank_prompt(bot);
    // A template's text reads in the language shown until it is edited.
    std::string prompt = chatbot::shown_prompt(bot.system_prompt);
    // The box edits a copy made anew each frame. Storing it only after an edit keeps the
    // translated text of an untouched template out of the settings.
    if (text_box("##bot-system", prompt, card_room(), 12, {}, tx("System prompt"))) {
        bot.system_prompt = chatbot::stored_prompt(prompt);
        changed = true;
    }

    space(8.0f);
    if (button(tx("Test"), !test_running, tx("Asks the service for a hello, with these settings")))
        out.test = true;
    if (test_running) {
        ImGui::SameLine();
        spinner();
    }
    // The result holds either an answer or an error, both as text, and shows for as long as the
    // caller passes one. `text` refers into it without a copy.
    if (test_result) {
        const bool answer = test_result->has_value();
        const std::string& text = answer ? test_result->value() : test_result->error();
        ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(answer ? pal.ok : pal.danger));
        kestruneplayer::ui::text_wrapped(text);
        ImGui::PopStyleColor();
        describe_last(gui::WidgetKind::Label, text);
    }
    ImGui::EndDisabled();
    return out;
}

}  // namespace kestruneplayer::ui::dialogs::bot
