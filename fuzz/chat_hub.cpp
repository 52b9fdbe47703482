// Fuzz target: the station's chat hub fed what four listeners might send
// (and the host's user might do) in any order and at any pace. Every text it
// sends reads back as a message of the station's, a message for one listener
// or for all but one names a listener, and no two listeners of a roster read
// as the same name.
// KS_FUZZ_LINK: ks_stream
//
// An input is a run of records: an operation byte, a length byte, then that
// many bytes of text.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/text_case.hpp"
#include "stream/host/chat_hub.hpp"

namespace {

using namespace ks_stream;
using namespace ks_stream::host;

void check(const HubOutput& out) {
    for (const Outgoing& o : out.outgoing) {
        const auto down = chat::decode_down(o.text);
        if (!down) __builtin_trap();
        if (o.target != Target::All && o.id == 0) __builtin_trap();
        if (const auto* roster = std::get_if<chat::down::Roster>(&*down)) {
            std::set<std::string> names;
            for (const auto& p : roster->people)
                if (p.id != chat::HOST_ID && p.id != chat::BOT_ID &&
                    !names.insert(ks_core::name_key(p.nick)).second)
                    __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ChatHub hub;
    HubInstant now = HubInstant{} + std::chrono::hours(1);
    std::uint64_t wall = 1'700'000'000'000;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t op = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::string_view text(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        const std::uint64_t id = (op >> 4) % 4 + 1;
        now += std::chrono::milliseconds(37 * (op & 3));
        wall += 37;
        switch ((op >> 2) & 3) {
            case 0:
                check(hub.handle_up(id, text, now, wall));
                break;
            case 1:
                check(hub.greet(id));
                break;
            case 2:
                switch (op & 3) {
                    case 0:
                        check(hub.leave(id));
                        break;
                    case 1:
                        check(hub.set_voice(id, length % 2 == 0));
                        break;
                    case 2:
                        check(hub.set_muted(id, length % 2 == 0));
                        break;
                    default:
                        check(hub.remove(id));
                        break;
                }
                break;
            default: {
                HubSettings s;
                s.host.nick = std::string(text.substr(0, length / 2));
                if (length % 3 != 0)
                    s.bot =
                        chat::Person{0, std::string(text.substr(length / 2)), 3, "", false, false};
                s.avatars.assign(length % 4, "QUJD");
                s.slow = static_cast<std::uint32_t>(length % 11);
                s.chat_on = op % 5 != 0;
                check(hub.apply_settings(s));
                check(hub.host_say(text, wall));
                check(hub.bot_say(text, wall));
                break;
            }
        }
    }
    return 0;
}
