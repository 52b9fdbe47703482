#pragma once
// A text made from a few plain values, made again only when they change.
// A frame draws the same readouts, captions and tooltips as the frame
// before it; formatting and translating them anew each time costs more
// than comparing what they are made of. The values are compared as bytes,
// so that 0.0 and −0.0 (which format differently) count as different and
// a NaN as itself. A text that depends on the interface's language takes
// the active language (memo_language()) among its values: languages are
// never destroyed, so one address stands for one language.

#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "app/i18n/i18n.hpp"

namespace kestruneplayer::ui {

template <class Key>
class TextMemo {
    static_assert(std::is_trivially_copyable_v<Key>);

  public:
    // The text of `key`, made with `make()` when the key differs from the
    // last one.
    template <class Make>
    const std::string& get(const Key& key, Make&& make) {
        if (!text_ || std::memcmp(&key_, &key, sizeof(Key)) != 0) {
            text_ = make();
            std::memcpy(&key_, &key, sizeof(Key));
        }
        return *text_;
    }

  private:
    Key key_{};
    std::optional<std::string> text_;
};

// The active language, as a memo's value.
inline const void* memo_language() { return &i18n::active_language(); }

}  // namespace kestruneplayer::ui
