// The `chat` section and its bot. The bot's `key` is a secret field.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Describes the chat settings and the bot nested in them as two records, each a list of keys bound
// to members. Each description is built once, on the first call for its type, and then shared by
// reference. The two levels stay apart: keys such as `name` or `context` belong to the bot's own
// table, so they cannot clash with a key of the chat table.
template <>
const RecordDesc<BotSettings>& record_desc<BotSettings>() {
    using B = BotSettings;
    // The key texts are what a stored file is matched by, while the member pointers are checked by
    // the compiler. Renaming a member is therefore harmless to existing files, but changing a key
    // text is not.
    static const RecordDesc<B> d{"BotSettings",
                                 {
                                     field("on", &B::on),
                                     field("name", &B::name),
                                     field("avatar", &B::avatar),
                                     field("welcome", &B::welcome),
                                     field("welcome_lines", &B::welcome_lines),
                                     field("now_playing", &B::now_playing),
                                     field("now_playing_line", &B::now_playing_line),
                                     field("ai", &B::ai),
                                     field("api", &B::api),
                                     field("endpoint", &B::endpoint),
                                     field("model", &B::model),
                                     field("key", &B::key),
                                     field("headers", &B::headers),
                                     field("body", &B::body),
                                     field("reply_path", &B::reply_path),
                                     field("system_prompt", &B::system_prompt),
                                     field("temperature", &B::temperature),
                                     field("max_tokens", &B::max_tokens),
                                     field("context", &B::context),
                                     field("cooldown", &B::cooldown),
                                 }};
    return d;
}

template <>
const RecordDesc<ChatSettings>& record_desc<ChatSettings>() {
    // `bot` is one field here, so a new bot option goes into the description above and this list
    // stays as it is.
    static const RecordDesc<ChatSettings> d{"ChatSettings",
                                            {
                                                field("share_avatars", &ChatSettings::share_avatars),
                                                field("bot", &ChatSettings::bot),
                                            }};
    return d;
}

}  // namespace ks_core::settings
