#pragma once
// The jog wheels: wheel 0 for the main player, wheels 1 to 4 for the DJ
// decks. A learned MIDI controller (touch, turn, outer ring) or the mouse
// on a platter drives a wheel; its input becomes timed jog events in the
// player's or the deck's jog queue, where the audio side's platter moves
// the record, or a bend speed that decays and that the per-frame step
// turns into the player's bend or the deck's nudge.
//
// JogWheels is shared by the MIDI input thread (on_midi) and the UI thread
// behind one lock; the events leave through the lock-free jog queues.

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/settings/records/audio_settings.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace ks_engine::shared {
class Shared;
}
namespace ks_engine::scratch {
class JogQueue;
}
namespace ks_dj {
struct DjShared;
}
namespace ks_core::settings {
struct Settings;
}

namespace kestruneplayer::jog {

inline constexpr std::size_t WHEELS = 5;
// A first half of a 14-bit value waits this long for its second.
inline constexpr std::uint64_t PAIR_WAIT_NS = 5'000'000;
// The bend speed's time constant.
inline constexpr double BEND_DECAY_S = 0.15;

enum class JogRole : std::uint8_t { Touch, Turn, Ring };

// A controller value as it reached a binding.
struct JogValue {
    enum class Form : std::uint8_t { Cc7, Note, Wide, Steps };
    Form form = Form::Cc7;
    int value = 0;  // 0..127, 0..16383, or a signed step count
};

struct Remembered {
    bool known = false;
    int value = 0;
};

struct WheelState {
    ks_core::settings::JogSettings settings{};
    bool touched = false;
    double bend_speed = 0.0;
    std::uint64_t bend_time = 0;
    std::array<Remembered, 2> last7{};   // turn, ring
    std::array<Remembered, 2> last14{};  // turn, ring
};

struct Touch {
    bool touched = false;
};
struct Move {
    double seconds = 0.0;
};
using Decoded = std::variant<std::monostate, Touch, Move>;

// What one controller value does to a wheel; updates the wheel's state.
Decoded decode_controller_value(WheelState& wheel, JogRole role,
                                ks_core::settings::ControlMode mode, JogValue value,
                                std::uint64_t time_ns, bool playing);

// One learned jog control.
struct JogBinding {
    std::optional<std::size_t> deck;  // none: the main player
    std::string port;
    ks_core::settings::MidiControl control{};
    std::uint8_t channel = 0;
    JogRole role = JogRole::Turn;
    ks_core::settings::ControlMode mode = ks_core::settings::ControlMode::Absolute;
    bool lsb_first = false;
    bool operator==(const JogBinding&) const = default;
};

// The jog bindings among the enabled mappings, in their order.
std::vector<JogBinding> jog_bindings(const std::vector<ks_core::settings::MidiMapping>& mappings);

class JogWheels {
  public:
    // The player's shared state and the DJ mixer's; either may be absent.
    JogWheels(std::shared_ptr<ks_engine::shared::Shared> player,
              std::shared_ptr<ks_dj::DjShared> decks);

    // A MIDI message from `port` received at `time_ns` (jog clock); true
    // when a jog binding took it.
    bool on_midi(const std::string& port, std::span<const std::uint8_t> message,
                 std::uint64_t time_ns);
    // Completes the halves that waited more than 5 ms by `now_ns`; true
    // while a half still waits (the caller asks for a frame 5 ms on).
    bool complete_late_halves(std::uint64_t now_ns);
    // 1 + the wheel's decayed bend speed (0.5..1.5); 1 for a deck above 3.
    double bend_factor(std::optional<std::size_t> deck, std::uint64_t time_ns);
    bool is_touched(std::size_t deck);
    // Whether any wheel still bends.
    bool any_bending();
    // Once a frame and at start: wheel settings, bindings, touch clean-up,
    // scratch feel and flux from the settings.
    void sync(const ks_core::settings::Settings& settings, std::uint64_t now_ns);

    // For tests: a copy of a wheel's state.
    WheelState wheel(std::size_t index);
    std::vector<JogBinding> bindings();

  private:
    struct Half {
        bool waiting = false;
        int value = 0;
        std::uint64_t time = 0;
    };
    struct CcPair {
        std::uint8_t channel = 0;
        std::uint8_t msb = 0;  // 0..31; the LSB is msb + 32
        bool lsb_first = false;
        Half half;
        int last_msb = 0;
        int last_lsb = 0;
    };
    struct NrpnUse {
        std::uint8_t channel = 0;
        std::uint16_t parameter = 0;
        bool lsb_first = false;
    };
    struct NrpnChannel {
        std::optional<std::uint16_t> parameter;
        int param_msb = 0;
        int param_lsb = 0;
        Half half;
        bool half_is_lsb = false;
        int data_msb = 0;
        int data_lsb = 0;
    };
    struct Tracker {
        std::string port;
        std::vector<CcPair> pairs;
        std::vector<NrpnUse> nrpn;
        std::array<NrpnChannel, 16> channels{};
        std::array<bool, 16> pitch_bend{};
    };
    struct Event {
        std::optional<std::size_t> deck;
        Decoded what;
        std::uint64_t time = 0;
    };

    void rebuild_trackers();
    void dispatch(const std::string& port, std::uint8_t channel,
                  const ks_core::settings::MidiControl& control, JogValue value,
                  std::uint64_t time_ns);
    void dispatch_wide(const std::string& port, std::uint8_t channel,
                       const ks_core::settings::MidiControl& control, JogValue value,
                       std::uint64_t time_ns);
    void complete_pair(Tracker& t, CcPair& pair);
    void complete_nrpn(Tracker& t, std::uint8_t channel);
    void cc_in_tracker(Tracker& t, std::uint8_t channel, std::uint8_t number, int value,
                       std::uint64_t time_ns, bool& taken);
    bool playing(std::optional<std::size_t> deck) const;
    void queue(std::optional<std::size_t> deck, const Decoded& what, std::uint64_t time_ns);
    ks_engine::scratch::JogQueue* queue_of(std::optional<std::size_t> deck) const;

    std::mutex mutex_;
    std::shared_ptr<ks_engine::shared::Shared> player_;
    std::shared_ptr<ks_dj::DjShared> decks_;
    std::vector<JogBinding> bindings_;
    std::vector<Tracker> trackers_;
    std::array<WheelState, WHEELS> wheels_{};
};

// Which wheel the mouse holds, and where the pointer was.
struct MouseWheel {
    std::optional<std::size_t> deck;  // none: the player
    float last_x = 0.0f;
};

// What a platter or waveform widget reports of the pointer this frame.
struct PlatterPointer {
    bool pressed = false;   // the drag started with the primary button on the widget
    bool dragged = false;   // still dragged
    bool released = false;  // the primary button went up
    float press_x = 0.0f;
    float x = 0.0f;
};

// The mouse on a platter or waveform of the player (deck none) or a deck:
// touch on press, moves while dragged (to the left moves the record
// forward), release when the button goes up. `held` remembers the wheel.
// A deck is touched and released through `deck_touch` (which also wakes its
// reader), its moves go into its jog queue in `decks`.
void drag_platter(std::optional<MouseWheel>& held, const PlatterPointer& pointer,
                  std::optional<std::size_t> deck, double seconds_per_point,
                  ks_engine::scratch::JogQueue* player_queue, ks_dj::DjShared* decks,
                  const std::function<void(std::size_t, bool)>& deck_touch);

}  // namespace kestruneplayer::jog
