// The `radio` section: the station profile and radio options. Its `secret`
// is a secret field.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Keys and member names mostly match, but the key `public` fills is_public, since public is a
// reserved word in C++ and cannot name a member. The key is what the file holds, so it is the one
// to keep stable.
template <>
const RecordDesc<RadioSettings>& record_desc<RadioSettings>() {
    using R = RadioSettings;
    // The secret is listed in the same form as its neighbours, so nothing in this list sets it
    // apart. Paths do name their codec: show_cover may hold no path and uses Opt, while shared
    // holds several and uses List. An entry without a codec takes the one that fits its member's
    // type.
    static const RecordDesc<R> d{"RadioSettings",
                                 {
                                     field("server", &R::server),
                                     field("code", &R::code),
                                     field("secret", &R::secret),
                                     field("name", &R::name),
                                     field("show_name", &R::show_name),
                                     field("show_description", &R::show_description),
                                     field<Opt<PathCodec>>("show_cover", &R::show_cover),
                                     field("public", &R::is_public),
                                     field("profile_bio", &R::profile_bio),
                                     field("profile_genres", &R::profile_genres),
                                     field("profile_location", &R::profile_location),
                                     field("profile_links", &R::profile_links),
                                     field<List<PathCodec>>("shared", &R::shared),
                                     field("chat_on", &R::chat_on),
                                     field("chat_slow", &R::chat_slow),
                                     field("chat_nick", &R::chat_nick),
                                     field("chat_avatar", &R::chat_avatar),
                                     field("chat_age", &R::chat_age),
                                     field("bitrate", &R::bitrate),
                                     field("recent", &R::recent),
                                 }};
    return d;
}

}  // namespace ks_core::settings
