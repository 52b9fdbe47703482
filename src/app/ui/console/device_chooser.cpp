// The recording-device chooser of an own input: the device, then its
// channel or pair of channels. The devices are listed, and the output's
// multi-channel device asked for its inputs, on a background task the
// first time a chooser needs them; until the answer comes the chooser
// offers the default recording device.

#include <imgui.h>

#include <string>
#include <utility>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/ui/console/console.hpp"
#include "app/ui/console/strip_lists.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/views.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "engine/output/device.hpp"
#include "platform/audio_host.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui::console {

namespace gui = ks_platform::gui;
namespace output = ks_engine::output;
using ks_core::settings::AudioBackend;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// Makes each host on its first use and keeps it in the views, so the two background questions
// below and any later rescan work with the same pair. A rescan forgets the answers but not the
// hosts.
dialogs::DeviceHosts& hosts_of(App& app) {
    dialogs::DeviceHosts& hosts = views(app).device_hosts;
    if (!hosts.shared) hosts.shared = ks_platform::audio::make_shared_host();
    if (!hosts.multi) hosts.multi = ks_platform::audio::make_multi_host();
    return hosts;
}

// Runs on each frame that shows a chooser, so it returns at once when a list is there, even an
// empty one, or when a task is under way.
void list_devices(App& app) {
    ConsoleState& st = views(app).console;
    if (st.devices || st.listing) return;
    st.listing = true;
    dialogs::DeviceHosts& hosts = hosts_of(app);
    // The task carries the generation it was started in, which lets its answer be recognised as
    // outdated.
    const std::uint64_t generation = st.generation;
    const bool started = app::run_in_background(
        app::task_port(app), "ks-rec-devices",
        [shared = hosts.shared, multi = hosts.multi, generation, &app]() -> app::UiStep {
            // The task fills a list of its own and leaves the console's state alone; only the step
            // it returns writes there.
            std::vector<RecordingDevice> found;
            for (const auto& d : output::list_input_devices(output::OutputHosts{*shared, *multi}))
                found.push_back({d.id, d.name, d.channels});
            return [found = std::move(found), generation, &app]() mutable {
                ConsoleState& st = views(app).console;
                // A task started at generation 3 may end after a rescan has raised it to 4. Its
                // list is dropped, and `listing` is left alone because it may by now belong to a
                // newer task.
                if (st.generation != generation) return;
                st.listing = false;
                st.devices = std::move(found);
            };
        });
    // When no task could start, an empty list is stored as the answer. Otherwise every frame would
    // try again; a rescan clears it.
    if (!started) {
        st.listing = false;
        st.devices.emplace();
    }
}

// The inputs of the output's multi-channel device, when known.
std::optional<AsioInputs> asio_inputs(App& app) {
    const auto& audio = app.settings.audio;
    if (!ks_core::settings::multi_channel(audio.backend) || !audio.asio_driver) return std::nullopt;
    ConsoleState& st = views(app).console;
    const std::string& driver = *audio.asio_driver;
    // The answer is kept with the driver it was asked for. A driver that gave no inputs is
    // remembered too, so it isn't asked again on each frame.
    if (st.asio_driver == driver) {
        if (!st.asio_inputs) return std::nullopt;
        return AsioInputs{driver, *st.asio_inputs};
    }
    // One question at a time. If the driver changes from A to B meanwhile, A's answer is stored
    // first; the next frame sees that it isn't B's and asks for B.
    if (st.asking) return std::nullopt;
    st.asking = true;
    dialogs::DeviceHosts& hosts = hosts_of(app);
    const std::uint64_t generation = st.generation;
    const bool started = app::run_in_background(
        app::task_port(app), "ks-rec-driver",
        [shared = hosts.shared, multi = hosts.multi, driver, generation, &app]() -> app::UiStep {
            const auto inputs =
                output::asio_input_channels(output::OutputHosts{*shared, *multi}, driver);
            return [inputs, driver, generation, &app] {
                ConsoleState& st = views(app).console;
                if (st.generation != generation) return;
                st.asking = false;
                st.asio_driver = driver;
                st.asio_inputs = inputs;
            };
        });
    // As with the device list, a failed start is recorded as an answer without inputs, to keep the
    // next frame from asking again.
    if (!started) {
        st.asking = false;
        st.asio_driver = driver;
        st.asio_inputs.reset();
    }
    return std::nullopt;
}

}  // namespace

// Raising the generation disowns the tasks still running, and clearing both flags lets new ones
// start on the next frame without waiting for them.
void forget_recording_devices(App& app) {
    ConsoleState& st = views(app).console;
    ++st.generation;
    st.devices.reset();
    st.listing = false;
    st.asio_driver.reset();
    st.asio_inputs.reset();
    st.asking = false;
}

// Returns true when the device or the channel was changed. It doesn't mark the settings as changed
// itself, so the caller has to act on the result.
bool device_chooser(App& app, gui::Ui& ui, std::size_t strip, float width) {
    if (strip >= SLOT_STRIPS) return false;
    ks_core::settings::InputSettings& s = app.settings.inputs.slots[strip];
    list_devices(app);
    const std::optional<AsioInputs> asio = asio_inputs(app);
    // Stands in while no list has come. `devices` refers to it or to the stored list without a
    // copy, so it has to live as long as `devices` does.
    const std::vector<RecordingDevice> none;
    const auto& listed = views(app).console.devices;
    const std::vector<RecordingDevice>& devices = listed ? *listed : none;
    const DeviceChoice choice = device_choice(s.device, devices, asio);
    bool changed = false;

    ImGui::SetNextItemWidth(width);
    const bool open = ImGui::BeginCombo("##strip-device", choice.text.c_str());
    describe_last_item(ui.ctx(), gui::WidgetKind::Button,
                       tr("Recording device: {device}", {{"device", choice.text}}));
    if (ImGui::IsItemHovered() && !open)
        show_hover_text(tr("Recording device: {device}", {{"device", choice.text}}));
    if (open) {
        // EndCombo belongs inside this branch: ImGui allows it only after a BeginCombo that
        // returned true.
        device_list(ui, asio, s.device, devices, changed);
        ImGui::EndCombo();
    }

    const std::string channel = channel_text(s.channel, s.stereo);
    ImGui::SetNextItemWidth(width);
    const bool channels_open = ImGui::BeginCombo("##strip-channels", channel.c_str());
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, channel);
    if (ImGui::IsItemHovered() && !channels_open)
        show_hover_text(std::string(translate("Its channel (mono), or a pair of channels (stereo)")));
    if (channels_open) {
        // The channels of the device chosen now (a choice made above counts).
        const DeviceChoice now = device_choice(s.device, devices, asio);
        channel_list(ui, now.channels, s.channel, s.stereo, changed);
        ImGui::EndCombo();
    }
    return changed;
}

}  // namespace kestruneplayer::ui::console
