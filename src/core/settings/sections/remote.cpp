// The `remote` section: the phone remote. Its `key` is a secret field.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

template <>
const RecordDesc<RemoteSettings>& record_desc<RemoteSettings>() {
    using R = RemoteSettings;
    static const RecordDesc<R> d{"RemoteSettings",
                                 {
                                     field("enabled", &R::enabled),
                                     field("port", &R::port),
                                     field("key", &R::key),
                                     field("loopback_only", &R::loopback_only),
                                 }};
    return d;
}

}  // namespace ks_core::settings
