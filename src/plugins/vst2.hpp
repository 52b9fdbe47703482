#pragma once
// VST2 hosting: the host context a plugin calls back into, the host
// callback, the processor that runs a VST2 effect on the audio thread, and
// the open sequence that turns a loaded library into an instance.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/edit_ring.hpp"
#include "plugins/instance.hpp"
#include "plugins/vst2_abi.hpp"

namespace ks_plugins::win {
class EditorWindow;
}

namespace ks_plugins::vst2 {

inline constexpr int32_t BLOCK = 2048;
inline constexpr std::size_t MAX_EVENTS = 512;
inline constexpr std::size_t MAX_AUTOMATION = 256;

// One per opened effect, shared by the instance, its processor and the
// host callback (through the effect's `user` field).
struct HostContext {
    std::string folder;  // the plugin's folder, handed out by audioMasterGetDirectory
    double sample_rate = 48000.0;

    abi::VstTimeInfo live{};       // the audio thread's (and resume's while none runs)
    // A copy for other threads, kept as atomic words under `sequence` so a
    // reader racing the audio thread's publish reads no torn value unseen.
    static constexpr std::size_t PUBLISHED_WORDS = (sizeof(abi::VstTimeInfo) + 7) / 8;
    std::array<std::atomic<std::uint64_t>, PUBLISHED_WORDS> published{};
    std::atomic<uint32_t> sequence{0};

    std::atomic<bool> changed{false};
    // The parameter changes the plugin reported, from whatever thread it
    // reports them on (the audio thread too): at most MAX_AUTOMATION wait,
    // a report past them is dropped.
    EditRing automation{MAX_AUTOMATION};

    std::array<NoteEvent, MAX_EVENTS> outgoing{};
    std::size_t outgoing_count = 0;  // audio thread only

    win::EditorWindow* editor = nullptr;  // the open editor's window (owning thread)

    HostContext(std::string folder_text, double rate);
    // Copies the live time info into the published one.
    void publish() noexcept;
    // A consistent copy of the published time info, or `fallback` after 64 tries.
    abi::VstTimeInfo read_published(const abi::VstTimeInfo& fallback) const noexcept;
};

// The callback handed to the plugin's entry point.
intptr_t host_callback(abi::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                       void* ptr, float opt);

// Sets the rate and starts the effect: effSetSampleRate, effSetBlockSize
// 2048, effMainsChanged 1, effStartProcess.
void resume(abi::AEffect* effect, HostContext& context, double rate);

// Opens the VST2 plugin at `ref.path` (the caller holds the working-folder lock).
std::expected<std::unique_ptr<Instance>, PluginError> open(const PluginRef& ref, double rate,
                                                           bool instrument);

// True while the calling thread runs a processor's call into the plugin.
bool on_audio_thread() noexcept;

}  // namespace ks_plugins::vst2
