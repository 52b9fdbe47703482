// The plug-in host's answers before any plugin is loaded: every request
// that has an answer gets one, the questions answer nothing found and the
// orders that need a plugin say there is none.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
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

// The host's command line: five descriptor numbers after "bridge", words
// that are no number skipped, "quiet" anywhere; fewer than five numbers is
// the exit with code 2.
TEST(PlugInHost, TheCommandLineGivesFiveDescriptorsOrNone) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        std::optional<std::array<int, 5>> fds;
        bool quiet;
    };
    const std::vector<Case> cases{
        {{"plughost", "quiet", "bridge", "1", "2", "3", "4", "5", "dpi=-4"}, {{1, 2, 3, 4, 5}}, true},
        {{"plughost", "bridge", "1", "2", "x", "3", "4", "5"}, {{1, 2, 3, 4, 5}}, false},
        {{"plughost", "bridge", "1", "2", "3", "4", "5", "6"}, {{1, 2, 3, 4, 5}}, false},
        {{"plughost", "bridge", "1", "2", "3", "4"}, std::nullopt, false},
        {{"plughost", "bridge"}, std::nullopt, false},
        {{"plughost", "1", "2", "3", "4", "5"}, std::nullopt, false},
        {{"plughost", "bridge", "1", "2", "3", "4", "99999999999"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto args = server::parse_args(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_EQ(args.has_value(), c.fds.has_value()) << shown;
        if (!args) continue;
        EXPECT_EQ((std::array<int, 5>{args->memory, args->event_a, args->event_b, args->requests,
                                      args->answers}),
                  *c.fds)
            << shown;
        EXPECT_EQ(args->quiet, c.quiet) << shown;
    }
    EXPECT_EQ(server::run(std::vector<std::string>{"plughost", "bridge"}), 2);
}

// The application closing its end of the requests pipe ends the host the
// same way as a Shutdown: a damaged frame before it is skipped.
TEST(PlugInHost, TheEndOfTheRequestsPipeIsAShutdown) {
    Pipe requests;
    const std::vector<uint8_t> damaged{0xEE, 0xEE, 0xEE};
    ASSERT_TRUE(wire::write_frame(requests.fds[1], damaged));
    ::close(requests.fds[1]);
    requests.fds[1] = -1;
    server::RequestQueue queue;
    auto wake = Event::make();
    ASSERT_TRUE(wake);
    queue.wake = std::move(*wake);
    server::read_requests(requests.fds[0], queue);
    const auto first = queue.pop();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<req::Shutdown>(first->second));
    EXPECT_FALSE(queue.pop());
}

}  // namespace
