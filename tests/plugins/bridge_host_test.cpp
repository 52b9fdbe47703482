// The plug-in host's answers before any plugin is loaded: every request
// that has an answer gets one, the questions answer nothing found and the
// orders that need a plugin say there is none.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <variant>
#include <vector>

#include "plugins/bridge/server.hpp"
#include "plugins/bridge/shared_block.hpp"
#include "plugins/bridge/wire.hpp"

namespace {

using namespace ks_plugins::bridge;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // Every message written so far.
    std::vector<HostMessage> read_all() const {
        std::vector<HostMessage> out;
        pollfd p{fds[0], POLLIN, 0};
        std::vector<uint8_t> payload;
        while (::poll(&p, 1, 0) > 0 && wire::read_frame(fds[0], payload) == wire::FrameStatus::Frame)
            if (auto message = decode_host_message(payload)) out.push_back(std::move(*message));
        return out;
    }
};

TEST(PlugInHost, BeforeALoadQuestionsFindNothingAndOrdersSayThereIsNoPlugin) {
    auto block = SharedBlock::make();
    ASSERT_TRUE(block);
    Pipe answers;
    auto slot = std::make_shared<server::AudioSlot>();
    server::Host host(*block, slot, answers.fds[1]);

    struct Case {
        Request request;
        Reply reply;
    };
    const std::vector<Case> cases{
        {req::ParamValue{3}, rep::Value{0.0f}},
        {req::ParamName{3}, rep::Text{}},
        {req::ParamText{3}, rep::Text{}},
        {req::ParamList{}, rep::Params{}},
        {req::TakeParamChanges{}, rep::ParamChanges{}},
        {req::GetState{}, rep::State{}},
        {req::PeekState{}, rep::State{}},
        {req::GetStatus{}, rep::Status{false, 0, false, 0}},
        {req::SetRate{44100.0}, rep::Error{"no plugin"}},
        {req::SetState{{'K', 'S', 'N', 'V', 0, 0, 0, 0}}, rep::Error{"no plugin"}},
        {req::OpenEditor{0, 0, "editor"}, rep::Error{"no plugin"}},
        {req::Start{}, rep::Error{"the plugin could not start"}},
        {req::CloseEditor{}, rep::Done{}},
    };
    uint32_t id = 0;
    for (const Case& c : cases) host.serve(++id, c.request);
    // Orders without an answer send nothing.
    host.serve(++id, req::SetParam{1, 0.5f});
    host.serve(++id, req::SetParamAutomated{1, 0.5f});
    host.serve(++id, req::SetEditorSize{30, 10});

    const std::vector<HostMessage> told = answers.read_all();
    ASSERT_EQ(told.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto* answer = std::get_if<Answer>(&told[i]);
        ASSERT_TRUE(answer) << "request " << i + 1;
        EXPECT_EQ(answer->id, i + 1);
        EXPECT_EQ(answer->reply, cases[i].reply) << "request " << i + 1;
    }
    // A Start that found no plugin leaves the audio thread nothing to run.
    std::lock_guard lock(slot->mutex);
    EXPECT_FALSE(slot->processor);
}

TEST(PlugInHost, APingBeforeALoadIsAnsweredWithAQuietPong) {
    auto block = SharedBlock::make();
    ASSERT_TRUE(block);
    Pipe answers;
    server::Host host(*block, std::make_shared<server::AudioSlot>(), answers.fds[1]);
    host.serve(1, req::Ping{});
    const std::vector<HostMessage> told = answers.read_all();
    ASSERT_EQ(told.size(), 1u);
    const auto* event = std::get_if<HostEvent>(&told[0]);
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, HostEvent(ev::Pong{false, 0, 0}));
}

}  // namespace
